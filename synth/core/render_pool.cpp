// A job is published by raising the generation. Every helper, whether it has a part in the
// job or not, writes the generation it is through with into a cache line of its own, so no
// helper can still be looking at one job when the next is published, and the helpers never
// queue on one shared counter. Helpers spin for a while before they sleep, since the next
// job of a render follows within microseconds; only when one sleeps does publishing pay for
// a wake-up call. The caller spins until every helper is through.
#include "synth/core/render_pool.h"

#include <xmmintrin.h>

#include <atomic>
#include <thread>

namespace synth {

namespace {

struct alignas(64) Done {
    std::atomic<uint32_t> generation{0};
};

struct Pool {
    int threads = 1;
    std::thread helpers[kMaxRenderThreads - 1];
    Done done[kMaxRenderThreads - 1];
    alignas(64) std::atomic<uint32_t> generation{0};
    std::atomic<int> sleepers{0};
    std::atomic<bool> quit{false};
    PoolJob job = nullptr;
    void* context = nullptr;
    int parts = 0;

    ~Pool() { stop(); }

    void publish() {
        // Sequentially consistent on both sides: either the caller sees a helper about to
        // sleep, or that helper's wait sees the new generation.
        generation.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) != 0) generation.notify_all();
    }

    void stop() {
        if (threads == 1) return;
        quit.store(true, std::memory_order_release);
        publish();
        for (int i = 0; i < threads - 1; ++i) helpers[i].join();
        threads = 1;
        quit.store(false, std::memory_order_relaxed);
    }
};

Pool gPool;

constexpr int kSpins = 20000;

void helperLoop(int part, uint32_t seen) {
    // The synthesis numeric mode: round to nearest, every exception masked, no flushing.
    _mm_setcsr(0x1F80u);
    Done& done = gPool.done[part - 1];
    for (;;) {
        uint32_t now = seen;
        for (int spin = 0; spin < kSpins && now == seen; ++spin) {
            _mm_pause();
            now = gPool.generation.load(std::memory_order_acquire);
        }
        if (now == seen) {
            gPool.sleepers.fetch_add(1, std::memory_order_seq_cst);
            while ((now = gPool.generation.load(std::memory_order_seq_cst)) == seen) gPool.generation.wait(seen, std::memory_order_seq_cst);
            gPool.sleepers.fetch_sub(1, std::memory_order_relaxed);
        }
        seen = now;
        if (gPool.quit.load(std::memory_order_acquire)) return;
        if (part < gPool.parts) gPool.job(gPool.context, part, gPool.parts);
        done.generation.store(seen, std::memory_order_release);
    }
}

}  // namespace

void setRenderThreads(int count) {
    if (count < 1) count = 1;
    if (count > kMaxRenderThreads) count = kMaxRenderThreads;
    if (count == gPool.threads) return;
    gPool.stop();
    const uint32_t now = gPool.generation.load(std::memory_order_acquire);
    for (int i = 0; i < count - 1; ++i) {
        gPool.done[i].generation.store(now, std::memory_order_relaxed);
        gPool.helpers[i] = std::thread(helperLoop, i + 1, now);
    }
    gPool.threads = count;
}

int renderThreads() { return gPool.threads; }

void poolRun(PoolJob job, void* context, int parts) {
    if (parts > gPool.threads) parts = gPool.threads;
    if (parts <= 1) {
        job(context, 0, 1);
        return;
    }
    gPool.job = job;
    gPool.context = context;
    gPool.parts = parts;
    const uint32_t next = gPool.generation.load(std::memory_order_relaxed) + 1;
    gPool.publish();
    job(context, 0, parts);
    // All the helpers' lines are read in each round, so their transfers overlap.
    for (;;) {
        bool through = true;
        for (int i = 0; i < gPool.threads - 1; ++i)
            through = through & (gPool.done[i].generation.load(std::memory_order_acquire) == next);
        if (through) break;
        _mm_pause();
    }
}

}  // namespace synth
