// Helper threads for the synthesizer's frame: work that splits into independent parts
// (the voices of a frame, the strips of channels apart from each other) runs on the
// calling thread and on up to seven helpers at once. The helpers are started once, wait
// between jobs, and run in the synthesis numeric mode.
#pragma once

namespace synth {

inline constexpr int kMaxRenderThreads = 8;

// count threads in all (the caller and count - 1 helpers), 1 to 8; 1 stops the helpers.
// Not to be called while a render is running.
void setRenderThreads(int count);
int renderThreads();

// Runs job(context, part, parts) for part = 0 .. parts - 1, part 0 on the caller, the
// others on helpers, and returns when all have finished. parts is at most renderThreads().
using PoolJob = void (*)(void* context, int part, int parts);
void poolRun(PoolJob job, void* context, int parts);

}  // namespace synth
