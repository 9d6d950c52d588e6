// Helper threads for the synthesizer's frame: work that splits into independent parts
// (the voices of a frame, the strips of channels apart from each other) runs on the
// calling thread and on up to seven helpers at once. The helpers are started once, wait
// between jobs, and run in the synthesis numeric mode.
//
// A pool belongs to whoever makes it (the program's render command, a plugin's instance)
// and is handed to the synthesizer instances that may use it. It runs one job at a time:
// instances that share a pool take turns rendering.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace synth {

inline constexpr int kMaxRenderThreads = 8;

using PoolJob = void (*)(void* context, int part, int parts);

struct alignas(64) PoolDone {
    std::atomic<uint32_t> generation{0};
};

struct RenderPool {
    int threads = 1;
    std::thread helpers[kMaxRenderThreads - 1];
    PoolDone done[kMaxRenderThreads - 1];
    alignas(64) std::atomic<uint32_t> generation{0};
    std::atomic<int> sleepers{0};
    std::atomic<bool> quit{false};
    PoolJob job = nullptr;
    void* context = nullptr;
    int parts = 0;

    RenderPool() = default;
    // count threads in all, as poolSetThreads takes them.
    explicit RenderPool(int count);
    ~RenderPool();
    RenderPool(const RenderPool&) = delete;
    RenderPool& operator=(const RenderPool&) = delete;
};

// count threads in all (the caller and count - 1 helpers), 1 to 8; 1 stops the helpers.
// Not to be called while a job is running.
void poolSetThreads(RenderPool& pool, int count);
// 1 without a pool.
int poolThreads(const RenderPool* pool);

// Runs job(context, part, parts) for part = 0 .. parts - 1, part 0 on the caller, the
// others on helpers, and returns when all have finished. parts is at most the pool's
// threads; without a pool everything runs on the caller as one part.
void poolRun(RenderPool* pool, PoolJob job, void* context, int parts);

}  // namespace synth
