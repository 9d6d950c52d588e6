// The helper threads: every part of every job runs once, on a thread in the synthesis
// numeric mode, whatever the part counts of successive jobs (a helper without a part in
// one job must not run a part of the next under the old job).
#include "synth/engine/render_pool.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <atomic>
#include <thread>

namespace {

using namespace synth;

struct Tally {
    std::atomic<int> runs[kMaxRenderThreads];
    std::atomic<int> wrongParts{0};
    std::atomic<int> wrongMode{0};
    int expectedParts = 0;
};

void count(void* context, int part, int parts) {
    Tally& t = *static_cast<Tally*>(context);
    if (parts != t.expectedParts || part < 0 || part >= parts) t.wrongParts.fetch_add(1);
    else t.runs[part].fetch_add(1);
    if (part > 0 && _mm_getcsr() != 0x1F80u) t.wrongMode.fetch_add(1);
}

TEST(RenderPoolTest, EveryPartRunsOncePerJob) {
    RenderPool pool;
    for (int threads : {2, 3, 8}) {
        poolSetThreads(pool, threads);
        ASSERT_EQ(poolThreads(&pool), threads);
        for (int job = 0; job < 20000; ++job) {
            // Part counts that change from job to job, fewer than the threads and all.
            const int parts = 1 + (job * 7 + job / 3) % threads;
            Tally t;
            for (auto& r : t.runs) r = 0;
            t.expectedParts = parts;
            poolRun(&pool, count, &t, parts);
            ASSERT_EQ(t.wrongParts.load(), 0) << "threads " << threads << " job " << job;
            for (int p = 0; p < parts; ++p) ASSERT_EQ(t.runs[p].load(), 1) << "threads " << threads << " job " << job;
            for (int p = parts; p < kMaxRenderThreads; ++p) ASSERT_EQ(t.runs[p].load(), 0);
            ASSERT_EQ(t.wrongMode.load(), 0);
        }
    }
}

TEST(RenderPoolTest, ThreadCountsAreLimited) {
    RenderPool pool(0);
    EXPECT_EQ(poolThreads(&pool), 1);
    poolSetThreads(pool, kMaxRenderThreads + 5);
    EXPECT_EQ(poolThreads(&pool), kMaxRenderThreads);
    // More parts than threads run as many parts as there are threads.
    Tally t;
    for (auto& r : t.runs) r = 0;
    t.expectedParts = kMaxRenderThreads;
    poolRun(&pool, count, &t, kMaxRenderThreads + 3);
    EXPECT_EQ(t.wrongParts.load(), 0);
    poolSetThreads(pool, 1);
    EXPECT_EQ(poolThreads(&pool), 1);
    // Without helpers, or without a pool, the one part runs on the caller.
    for (RenderPool* p : {&pool, static_cast<RenderPool*>(nullptr)}) {
        t.expectedParts = 1;
        for (auto& r : t.runs) r = 0;
        poolRun(p, count, &t, 4);
        EXPECT_EQ(t.runs[0].load(), 1);
        EXPECT_EQ(t.wrongParts.load(), 0);
    }
}

// Two pools side by side run their jobs at once, each on its own helpers.
TEST(RenderPoolTest, PoolsAreIndependent) {
    auto jobs = [](RenderPool& pool, int parts) {
        for (int job = 0; job < 1000; ++job) {
            Tally t;
            for (auto& r : t.runs) r = 0;
            t.expectedParts = parts;
            poolRun(&pool, count, &t, parts);
            ASSERT_EQ(t.wrongParts.load(), 0);
            for (int p = 0; p < parts; ++p) ASSERT_EQ(t.runs[p].load(), 1) << "parts " << parts << " job " << job;
        }
    };
    RenderPool a(3), b(4);
    std::thread other([&] { jobs(b, 4); });
    jobs(a, 3);
    other.join();
}

}  // namespace
