// Helper threads for the synthesizer's frame: work that splits into independent parts
// (the voices of a frame, the strips of channels apart from each other) runs on the
// calling thread and on up to seven helpers at once. The helpers are started once, wait
// between jobs, and run in the synthesis numeric mode.
//
// A pool belongs to whoever makes it (the program's render command, a plugin's instance)
// and is handed to the synthesizer instances that may use it. It runs one job at a time:
// instances that share a pool take turns rendering.
//
// A pool either runs every job on as many threads as it was given, or chooses for itself
// (poolSetAutomatic): it then times stretches of frames on one thread and on a trial count
// of threads in turn, and keeps the trial count only where it renders clearly faster for
// less than two and a half times the processor time per frame (and tries twice as many
// next time); otherwise it
// goes back to the count that last paid, or halves the trial count and tries again, and
// when not even two threads pay it stays on one, longer each time. A trial that has taken
// as long as the one-thread stretch before it is given up at once, so that a probe on a
// busy machine costs little more than that stretch, and a count that holds is given up
// as soon as a stretch on it takes longer than one thread took. A busy machine or a light
// song thus renders on the caller's thread alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace synth {

inline constexpr int kMaxRenderThreads = 8;

using PoolJob = void (*)(void* context, int part, int parts);

// The automatic choice's timing: stretches of frames alternate between one thread and
// the trial count while it probes, then the winner holds for a while.
struct ThreadChoice {
    bool automatic = false;
    // Seconds by the wall clock (processor false) or of the process's processor time;
    // null: the system's clocks.
    double (*clock)(bool processor) = nullptr;
    // The processors with nothing to run (null: not asked): a probe whose helpers would
    // find none counts as lost without running.
    int (*spare)() = nullptr;
    int32_t trial = 1;        // the thread count the next probe tries against one thread
    int32_t best = 1;         // the count that paid in the last probe, 1 when none did
    int32_t hold = 0;         // stretches the last probe's winner holds
    int32_t idleHold = 0;     // stretches one thread holds when no count pays
    int32_t stretch = 0;      // stretches since the last probe began
    int32_t framesDone = 0;   // frames rendered in the current stretch
    double wall[2] = {};      // seconds of the probe's stretches on one thread and on trial
                              // threads, wall clock
    double cpu[2] = {};       // and the process's processor seconds
    int32_t frames[2] = {};   // and the frames they rendered
    double oneThread = 0.0;   // seconds a frame took on one thread in the probe that chose best
    double wallStart = 0.0;
    double cpuStart = 0.0;
};

struct RenderPool {
    int threads = 1;  // started: the caller and threads - 1 helpers
    int active = 1;   // threads a job may use now: threads, or the automatic choice
    std::thread helpers[kMaxRenderThreads - 1];
    // The parts of the current job: generation << 32 | parts << 16 | a bit for each part
    // taken. Whoever is free takes a part, its own first, the caller included, so a helper
    // that is not running holds up nothing it has not begun.
    alignas(64) std::atomic<uint64_t> claims{0};
    // Raised once per job; helpers sleep on it.
    alignas(64) std::atomic<uint32_t> generation{0};
    std::atomic<int> sleepers{0};
    std::atomic<bool> quit{false};
    std::atomic<bool> leading{false};  // the caller runs alongside the parts, not in them
    // Parts of the current job not yet finished; the caller sleeps on it.
    alignas(64) std::atomic<int> unfinished{0};
    std::atomic<int> callerSleeps{0};
    // Moved by parts that the caller running alongside them, or another part, may be
    // waiting for while it sleeps (waiters of them).
    alignas(64) std::atomic<uint32_t> progress{0};
    std::atomic<int> waiters{0};
    alignas(64) PoolJob job = nullptr;
    void* context = nullptr;
    ThreadChoice choice;

    RenderPool() = default;
    // count threads in all, as poolSetThreads takes them.
    explicit RenderPool(int count);
    ~RenderPool();
    RenderPool(const RenderPool&) = delete;
    RenderPool& operator=(const RenderPool&) = delete;
};

// count threads in all (the caller and count - 1 helpers), 1 to 8; 1 stops the helpers.
// Every job may use them all. Not to be called while a job is running.
void poolSetThreads(RenderPool& pool, int count);
// Up to limit threads (1 to 8), as many of them as pay: the pool starts on one thread and
// probes, timing itself by clock (null: the system's clocks), and asking spare (null: no
// one) before each probe whether the machine has processors free for its helpers. Not to
// be called while a job is running.
void poolSetAutomatic(RenderPool& pool, int limit, double (*clock)(bool processor) = nullptr,
                      int (*spare)() = nullptr);
// The threads a job may use now; 1 without a pool.
int poolThreads(const RenderPool* pool);
// The threads the pool has started; 1 without a pool.
int poolStartedThreads(const RenderPool* pool);
// Told by the render loop of every frame it renders (count frames at once, worthy when
// the frames had work enough to split): the automatic choice times its stretches of
// worthy frames and may change poolThreads for the frames that follow.
void poolFramesRendered(RenderPool* pool, int count, bool worthy);

// Runs job(context, part, parts) for part = 0 .. parts - 1 and returns when all have
// finished; each part runs once, on the caller or on a helper, whichever takes it first.
// parts is at most poolThreads; without a pool everything runs on the caller as one part.
void poolRun(RenderPool* pool, PoolJob job, void* context, int parts);

// Runs job's parts on the helpers while the caller runs lead(leadContext), and returns
// when lead has returned and every part has finished; the caller runs whatever parts are
// left untaken after lead. parts is at most poolThreads, which is 2 or more. lead waits
// for what the parts make through poolWaitOrHelp.
void poolRunAlongside(RenderPool* pool, PoolJob job, void* context, int parts, void (*lead)(void*),
                      void* leadContext);
// For a lead, or a part waiting for an earlier one: answers ready(context) after, when it
// is false, running one of the first `below` parts of the job if no helper has taken it
// for a while, or else waiting a little (spinning briefly, then asleep until a part calls
// poolProgress). The waiter calls it again until it answers true. A part waits only for
// parts before it and takes none but those, so that no part waits for itself.
bool poolWaitOrHelp(RenderPool* pool, bool (*ready)(void*), void* context, int below);
// For a part running alongside a lead: it has made something the lead may wait for
// (after storing it with release or stronger order).
void poolProgress(RenderPool* pool);

}  // namespace synth
