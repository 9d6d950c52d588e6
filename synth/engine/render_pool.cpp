// A job is published by raising the generation. Every helper, whether it has a part in the
// job or not, writes the generation it is through with into a cache line of its own, so no
// helper can still be looking at one job when the next is published, and the helpers never
// queue on one shared counter. Helpers spin for a while before they sleep, since the next
// job of a render follows within microseconds; only when one sleeps does publishing pay for
// a wake-up call. The caller spins until every helper is through.
#include "synth/engine/render_pool.h"

#include <xmmintrin.h>

#include <atomic>
#include <thread>

namespace synth {

namespace {

void publish(RenderPool& pool) {
    // Sequentially consistent on both sides: either the caller sees a helper about to
    // sleep, or that helper's wait sees the new generation.
    pool.generation.fetch_add(1, std::memory_order_seq_cst);
    if (pool.sleepers.load(std::memory_order_seq_cst) != 0) pool.generation.notify_all();
}

void stop(RenderPool& pool) {
    if (pool.threads == 1) return;
    pool.quit.store(true, std::memory_order_release);
    publish(pool);
    for (int i = 0; i < pool.threads - 1; ++i) pool.helpers[i].join();
    pool.threads = 1;
    pool.quit.store(false, std::memory_order_relaxed);
}

constexpr int kSpins = 20000;

void helperLoop(RenderPool* owner, int part, uint32_t seen) {
    RenderPool& pool = *owner;
    // The synthesis numeric mode: round to nearest, every exception masked, no flushing.
    _mm_setcsr(0x1F80u);
    PoolDone& done = pool.done[part - 1];
    for (;;) {
        uint32_t now = seen;
        for (int spin = 0; spin < kSpins && now == seen; ++spin) {
            _mm_pause();
            now = pool.generation.load(std::memory_order_acquire);
        }
        if (now == seen) {
            pool.sleepers.fetch_add(1, std::memory_order_seq_cst);
            while ((now = pool.generation.load(std::memory_order_seq_cst)) == seen) pool.generation.wait(seen, std::memory_order_seq_cst);
            pool.sleepers.fetch_sub(1, std::memory_order_relaxed);
        }
        seen = now;
        if (pool.quit.load(std::memory_order_acquire)) return;
        if (part < pool.parts) pool.job(pool.context, part, pool.parts);
        done.generation.store(seen, std::memory_order_release);
    }
}

}  // namespace

RenderPool::RenderPool(int count) { poolSetThreads(*this, count); }

RenderPool::~RenderPool() { stop(*this); }

void poolSetThreads(RenderPool& pool, int count) {
    if (count < 1) count = 1;
    if (count > kMaxRenderThreads) count = kMaxRenderThreads;
    if (count == pool.threads) return;
    stop(pool);
    const uint32_t now = pool.generation.load(std::memory_order_acquire);
    for (int i = 0; i < count - 1; ++i) {
        pool.done[i].generation.store(now, std::memory_order_relaxed);
        pool.helpers[i] = std::thread(helperLoop, &pool, i + 1, now);
    }
    pool.threads = count;
}

int poolThreads(const RenderPool* pool) { return pool ? pool->threads : 1; }

void poolRun(RenderPool* pool, PoolJob job, void* context, int parts) {
    if (parts > poolThreads(pool)) parts = poolThreads(pool);
    if (parts <= 1) {
        job(context, 0, 1);
        return;
    }
    RenderPool& p = *pool;
    p.job = job;
    p.context = context;
    p.parts = parts;
    const uint32_t next = p.generation.load(std::memory_order_relaxed) + 1;
    publish(p);
    job(context, 0, parts);
    // All the helpers' lines are read in each round, so their transfers overlap.
    for (;;) {
        bool through = true;
        for (int i = 0; i < p.threads - 1; ++i)
            through = through & (p.done[i].generation.load(std::memory_order_acquire) == next);
        if (through) break;
        _mm_pause();
    }
}

}  // namespace synth
