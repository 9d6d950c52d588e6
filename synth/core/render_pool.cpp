// A job is published by raising the generation; every helper, whether it has a part in the
// job or not, counts down the pending helpers when it is through with it, so no helper can
// still be looking at one job when the next is published. Helpers spin for a while before
// they sleep, since the next job of a render follows within microseconds; the caller
// spins until every helper is through.
#include "synth/core/render_pool.h"

#include <xmmintrin.h>

#include <atomic>
#include <thread>

namespace synth {

namespace {

struct Pool {
    int threads = 1;
    std::thread helpers[kMaxRenderThreads - 1];
    std::atomic<uint32_t> generation{0};
    std::atomic<int> pending{0};
    std::atomic<bool> quit{false};
    PoolJob job = nullptr;
    void* context = nullptr;
    int parts = 0;

    ~Pool() { stop(); }

    void stop() {
        if (threads == 1) return;
        quit.store(true, std::memory_order_release);
        generation.fetch_add(1, std::memory_order_release);
        generation.notify_all();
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
    for (;;) {
        uint32_t now = seen;
        for (int spin = 0; spin < kSpins && now == seen; ++spin) {
            _mm_pause();
            now = gPool.generation.load(std::memory_order_acquire);
        }
        while (now == seen) {
            gPool.generation.wait(seen, std::memory_order_acquire);
            now = gPool.generation.load(std::memory_order_acquire);
        }
        seen = now;
        if (gPool.quit.load(std::memory_order_acquire)) return;
        if (part < gPool.parts) gPool.job(gPool.context, part, gPool.parts);
        gPool.pending.fetch_sub(1, std::memory_order_acq_rel);
    }
}

}  // namespace

void setRenderThreads(int count) {
    if (count < 1) count = 1;
    if (count > kMaxRenderThreads) count = kMaxRenderThreads;
    if (count == gPool.threads) return;
    gPool.stop();
    const uint32_t now = gPool.generation.load(std::memory_order_acquire);
    for (int i = 0; i < count - 1; ++i) gPool.helpers[i] = std::thread(helperLoop, i + 1, now);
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
    gPool.pending.store(gPool.threads - 1, std::memory_order_relaxed);
    gPool.generation.fetch_add(1, std::memory_order_release);
    gPool.generation.notify_all();
    job(context, 0, parts);
    while (gPool.pending.load(std::memory_order_acquire) != 0) _mm_pause();
}

}  // namespace synth
