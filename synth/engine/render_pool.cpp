// A job is published in one word that holds its generation, its part count and the next
// part to take; the caller and every helper take parts from it by compare-and-swap until
// none is left, so a part is never bound to a thread that the system has descheduled, and
// a helper that wakes late takes nothing of a job that is through (its word has moved on).
// Waiting spins only a few microseconds, the time in which the next job of a render
// usually follows, and then sleeps on a futex: helpers on the generation, the caller on
// the count of unfinished parts. A wake-up call is paid only when someone sleeps.
#include "synth/engine/render_pool.h"

#include <time.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace synth {

namespace {

// How long a waiting thread spins before it sleeps.
constexpr auto kSpinTime = std::chrono::microseconds(4);
// How long a part may stay untaken before a caller that waits for it runs it itself.
constexpr auto kStealAfter = std::chrono::microseconds(200);

// Spins until ready() or kSpinTime has passed; answers ready().
template <class Ready>
bool spinBriefly(Ready ready) {
    if (ready()) return true;
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            _mm_pause();
            if (ready()) return true;
        }
        if (std::chrono::steady_clock::now() >= until) return ready();
    }
}

void publish(RenderPool& pool) {
    // Sequentially consistent on both sides: either the caller sees a helper about to
    // sleep, or that helper's wait sees the new generation.
    pool.generation.fetch_add(1, std::memory_order_seq_cst);
    if (pool.sleepers.load(std::memory_order_seq_cst) != 0) pool.generation.notify_all();
}

// Whether every one of the first `below` parts of the job in claims word `word` is taken.
bool allTaken(uint64_t word, int below) {
    const uint32_t all = (1u << std::min(int((word >> 16) & 0xFFFFu), below)) - 1u;
    return (uint32_t(word) & all) == all;
}

// Takes and runs one part of the published job, the thread's own part (home) when it is
// still there, else the first one left, of the first `below` parts only; false when none
// of them is left. A thread that keeps its part from job to job keeps that part's voices
// in its caches.
bool takePart(RenderPool& pool, int home, int below = 16) {
    uint64_t word = pool.claims.load(std::memory_order_acquire);
    for (;;) {
        if (allTaken(word, below)) return false;
        const int parts = int((word >> 16) & 0xFFFFu);
        const uint32_t taken = uint32_t(word & 0xFFFFu);
        const int part = home >= 0 && home < parts && !((taken >> home) & 1u) ? home : __builtin_ctz(~taken);
        if (pool.claims.compare_exchange_weak(word, word | (uint64_t(1) << part), std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
            // The job cannot end before this part does, so its fields stay as published.
            pool.job(pool.context, part, parts);
            if (pool.unfinished.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
                pool.callerSleeps.load(std::memory_order_seq_cst) != 0)
                pool.unfinished.notify_one();
            return true;
        }
    }
}

// Takes and runs parts of the published job until none is left.
void takeParts(RenderPool& pool, int home) {
    while (takePart(pool, home)) {
    }
}

void stop(RenderPool& pool) {
    if (pool.threads == 1) return;
    pool.quit.store(true, std::memory_order_release);
    publish(pool);
    for (int i = 0; i < pool.threads - 1; ++i) pool.helpers[i].join();
    pool.threads = 1;
    pool.active = 1;
    pool.quit.store(false, std::memory_order_relaxed);
}

// Helper i's own part: part i when the caller takes part 0, part i - 1 when the caller
// leads alongside the parts.
void helperLoop(RenderPool* owner, uint32_t seen, int index) {
    RenderPool& pool = *owner;
    // The synthesis numeric mode: round to nearest, every exception masked, no flushing.
    _mm_setcsr(0x1F80u);
    for (;;) {
        uint32_t now = seen;
        const auto published = [&] { return (now = pool.generation.load(std::memory_order_acquire)) != seen; };
        if (!spinBriefly(published)) {
            pool.sleepers.fetch_add(1, std::memory_order_seq_cst);
            while ((now = pool.generation.load(std::memory_order_seq_cst)) == seen)
                pool.generation.wait(seen, std::memory_order_seq_cst);
            pool.sleepers.fetch_sub(1, std::memory_order_relaxed);
        }
        seen = now;
        if (pool.quit.load(std::memory_order_acquire)) return;
        takeParts(pool, pool.leading.load(std::memory_order_relaxed) ? index - 1 : index);
    }
}

void start(RenderPool& pool, int count) {
    if (count < 1) count = 1;
    if (count > kMaxRenderThreads) count = kMaxRenderThreads;
    if (count != pool.threads) {
        stop(pool);
        const uint32_t now = pool.generation.load(std::memory_order_acquire);
        for (int i = 0; i < count - 1; ++i) pool.helpers[i] = std::thread(helperLoop, &pool, now, i + 1);
        pool.threads = count;
    }
    pool.active = count;
}

// The automatic choice. A probe is four stretches: one thread, the trial count twice, one
// thread, so that a song growing denser or lighter across the probe weighs on both sides
// alike.
constexpr int kStretchFrames = 128;
constexpr int kProbeStretches = 4;
// Stretches the winner holds before the next probe; after a round of probes in which no
// count paid, one thread holds twice as long as after the last such round, up to the
// longest hold, so that a song or machine on which threads never pay spends little on
// probing.
constexpr int kHoldStretches = 32;
constexpr int kLongestHold = 1024;
// More threads must render at least this much faster, for less than this much more
// processor time, per frame. A part that renders one group of lanes waits on its filters'
// chains as long as one thread does for three groups, and the processors run slower while
// several are busy, so a split that pays takes about twice the processor time even when
// nothing else runs; a busy machine gets no probe at all (spare).
constexpr double kGain = 0.85;
constexpr double kCpuLimit = 2.5;

double systemClock(bool processor) {
    if (!processor) return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

bool probing(const ThreadChoice& c) { return c.stretch < kProbeStretches; }

int probeSide(int stretch) { return stretch == 1 || stretch == 2 ? 1 : 0; }

void decide(RenderPool& pool, bool pays);
void endHold(ThreadChoice& c);

void beginStretch(RenderPool& pool) {
    ThreadChoice& c = pool.choice;
    // A probe's helpers need processors with nothing to run: on a machine that has none
    // they would only be waited for. Such a probe counts as lost without running.
    while (c.stretch == 0 && c.spare && c.spare() < c.trial - 1) {
        decide(pool, false);
        endHold(c);
    }
    c.framesDone = 0;
    if (probing(c)) {
        pool.active = probeSide(c.stretch) ? c.trial : 1;
        c.wallStart = c.clock(false);
        c.cpuStart = c.clock(true);
    } else if (pool.active > 1) {
        c.wallStart = c.clock(false);
    }
}

// One thread holds, each time twice as long, up to the longest hold.
void holdOneThread(ThreadChoice& c) {
    c.best = 1;
    c.hold = c.idleHold;
    c.idleHold = c.idleHold * 2 > kLongestHold ? kLongestHold : c.idleHold * 2;
}

// The probe's verdict: the trial count holds when it paid, else the count before it or one.
void decide(RenderPool& pool, bool pays) {
    ThreadChoice& c = pool.choice;
    if (pays) {
        // The winner holds; the next probe tries twice as many.
        c.oneThread = c.wall[0] / double(c.frames[0]);
        c.best = c.trial;
        c.hold = kHoldStretches;
        c.idleHold = kHoldStretches;
        c.trial = c.trial * 2 > pool.threads ? pool.threads : c.trial * 2;
    } else if (c.trial > c.best && c.best > 1) {
        // More than the last winner did not pay: back to it.
        c.trial = c.best;
        c.hold = kHoldStretches;
    } else if (c.trial > 2) {
        // Fewer threads may still pay where many contend: probe again at once.
        c.best = 1;
        c.trial = c.trial / 2 < 2 ? 2 : c.trial / 2;
        c.hold = 0;
    } else {
        holdOneThread(c);
    }
    pool.active = c.best;
    c.wall[0] = c.wall[1] = c.cpu[0] = c.cpu[1] = 0.0;
    c.frames[0] = c.frames[1] = 0;
    c.stretch = kProbeStretches;
}

void endHold(ThreadChoice& c) {
    if (c.stretch >= kProbeStretches + c.hold) c.stretch = 0;
}

// A held count that renders a stretch slower than one thread did in the probe that chose it
// is given up at once: the machine has become busy. One thread holds, and the next probe
// starts again from two.
bool holdLost(RenderPool& pool) {
    ThreadChoice& c = pool.choice;
    if (probing(c) || pool.active <= 1 || c.clock(false) - c.wallStart <= c.oneThread * c.framesDone) return false;
    c.trial = pool.threads < 2 ? pool.threads : 2;
    holdOneThread(c);
    pool.active = 1;
    c.stretch = kProbeStretches;
    return true;
}

void endStretch(RenderPool& pool) {
    ThreadChoice& c = pool.choice;
    if (holdLost(pool)) return;
    if (probing(c)) {
        const int side = probeSide(c.stretch);
        c.wall[side] += c.clock(false) - c.wallStart;
        c.cpu[side] += c.clock(true) - c.cpuStart;
        c.frames[side] += c.framesDone;
    }
    ++c.stretch;
    // Seconds per frame, compared across: a stretch holds whole batches, so the two sides'
    // stretches may hold different counts of frames.
    const double one = double(c.frames[0]), trial = double(c.frames[1]);
    if (c.stretch == kProbeStretches)
        decide(pool, c.wall[1] * one < kGain * c.wall[0] * trial && c.cpu[1] * one < kCpuLimit * c.cpu[0] * trial);
    endHold(c);
}

// Whether the trial count, part way through its stretches, can no longer pay. On a busy
// machine a helper that the system deschedules holds up a whole job, and one trial stretch
// can take many times the one-thread stretch before it: the probe gives up as soon as the
// trial has taken as long as that stretch (over both of its stretches, as long as it may
// at most to pay against two such), or twice the processor time it may use. The limits
// are counted in the one-thread stretch's seconds per frame, over a stretch's frames or
// the frames the trial has rendered, whichever are more.
bool trialLost(const ThreadChoice& c) {
    const double wall = c.wall[1] + (c.clock(false) - c.wallStart);
    const double cpu = c.cpu[1] + (c.clock(true) - c.cpuStart);
    const double frames = double(c.frames[1] + c.framesDone);
    const double perFrame = c.wall[0] / double(c.frames[0]), cpuPerFrame = c.cpu[0] / double(c.frames[0]);
    const double wallLimit = c.stretch == 1 ? perFrame * std::max(frames, double(kStretchFrames))
                                            : kGain * perFrame * std::max(frames, double(c.frames[1] + kStretchFrames));
    return wall > wallLimit || cpu > kCpuLimit * cpuPerFrame * std::max(frames, double(2 * kStretchFrames));
}

}  // namespace

RenderPool::RenderPool(int count) { poolSetThreads(*this, count); }

RenderPool::~RenderPool() { stop(*this); }

void poolSetThreads(RenderPool& pool, int count) {
    start(pool, count);
    pool.choice = ThreadChoice{};
}

void poolSetAutomatic(RenderPool& pool, int limit, double (*clock)(bool processor), int (*spare)()) {
    start(pool, limit);
    pool.choice = ThreadChoice{};
    pool.choice.automatic = pool.threads > 1;
    pool.choice.clock = clock ? clock : systemClock;
    pool.choice.spare = spare;
    pool.choice.trial = pool.threads;
    pool.choice.best = 1;
    pool.choice.idleHold = kHoldStretches;
    if (pool.choice.automatic) beginStretch(pool);
}

int poolThreads(const RenderPool* pool) { return pool ? pool->active : 1; }

int poolStartedThreads(const RenderPool* pool) { return pool ? pool->threads : 1; }

void poolFramesRendered(RenderPool* pool, int count, bool worthy) {
    if (!pool || !pool->choice.automatic || !worthy) return;
    ThreadChoice& c = pool->choice;
    // The frames of a call ran on the count of the stretch in progress, all of them: a
    // stretch ends with the call that brings it to kStretchFrames or more.
    c.framesDone += count;
    if (c.framesDone >= kStretchFrames) {
        endStretch(*pool);
        beginStretch(*pool);
    } else if (probing(c) && probeSide(c.stretch) && trialLost(c)) {
        decide(*pool, false);
        endHold(c);
        beginStretch(*pool);
    }
}

namespace {

void publishJob(RenderPool& p, PoolJob job, void* context, int parts, bool leading) {
    p.job = job;
    p.leading.store(leading, std::memory_order_relaxed);
    p.context = context;
    p.unfinished.store(parts, std::memory_order_relaxed);
    const uint64_t next = (p.claims.load(std::memory_order_relaxed) >> 32) + 1;
    p.claims.store((next << 32) | (uint64_t(parts) << 16), std::memory_order_release);
    publish(p);
}

// The caller's part of a job once it has nothing else to do: the parts nobody took yet,
// then waiting for the rest.
void finishJob(RenderPool& p) {
    takeParts(p, 0);
    const auto through = [&] { return p.unfinished.load(std::memory_order_acquire) == 0; };
    if (spinBriefly(through)) return;
    p.callerSleeps.store(1, std::memory_order_seq_cst);
    for (int left; (left = p.unfinished.load(std::memory_order_seq_cst)) != 0;)
        p.unfinished.wait(left, std::memory_order_seq_cst);
    p.callerSleeps.store(0, std::memory_order_relaxed);
}

}  // namespace

void poolRun(RenderPool* pool, PoolJob job, void* context, int parts) {
    if (parts > poolThreads(pool)) parts = poolThreads(pool);
    if (parts <= 1) {
        job(context, 0, 1);
        return;
    }
    publishJob(*pool, job, context, parts, false);
    finishJob(*pool);
}

void poolRunAlongside(RenderPool* pool, PoolJob job, void* context, int parts, void (*lead)(void*),
                      void* leadContext) {
    publishJob(*pool, job, context, parts, true);
    lead(leadContext);
    finishJob(*pool);
}

bool poolWaitOrHelp(RenderPool* pool, bool (*ready)(void*), void* context, int below) {
    RenderPool& p = *pool;
    const auto isReady = [&] { return ready(context); };
    if (isReady()) return true;
    // A helper asleep takes some tens of microseconds to wake: a part still untaken after
    // that is one whose helper the system has not run, and the caller takes it.
    const auto untaken = [&] { return !allTaken(p.claims.load(std::memory_order_acquire), below); };
    if (untaken()) {
        const auto until = std::chrono::steady_clock::now() + kStealAfter;
        while (untaken() && !isReady() && std::chrono::steady_clock::now() < until) {
            for (int i = 0; i < 16; ++i) _mm_pause();
        }
        if (isReady()) return true;
        if (takePart(p, -1, below)) return isReady();
    }
    if (spinBriefly(isReady)) return true;
    p.waiters.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t seen = p.progress.load(std::memory_order_seq_cst);
    // A part that makes progress after the count above sees a waiter and moves progress,
    // so that the wait returns; progress before it shows in ready().
    if (!isReady()) p.progress.wait(seen, std::memory_order_seq_cst);
    p.waiters.fetch_sub(1, std::memory_order_relaxed);
    return isReady();
}

void poolProgress(RenderPool* pool) {
    RenderPool& p = *pool;
    if (p.waiters.load(std::memory_order_seq_cst) == 0) return;
    p.progress.fetch_add(1, std::memory_order_seq_cst);
    p.progress.notify_all();
}

}  // namespace synth
