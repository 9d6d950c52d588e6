// The helper threads: every part of every job runs once, on a thread in the synthesis
// numeric mode, whatever the part counts of successive jobs (a helper without a part in
// one job must not run a part of the next under the old job), also when helpers are slow
// or asleep; and the automatic choice of the thread count, on a clock of the test's own.
#include "synth/engine/render_pool.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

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
    // The mode's control bits; the exception flags below them are status that any earlier
    // arithmetic on the thread may have raised.
    if (part > 0 && (_mm_getcsr() & ~0x3Fu) != 0x1F80u) t.wrongMode.fetch_add(1);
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

// Parts that take long on some threads, jobs that follow one another at once and after
// pauses long enough for every waiter to sleep: a lost wake-up would hang the run, which
// the watchdog turns into a failure.
struct Slow {
    std::atomic<int> runs[kMaxRenderThreads];
    std::thread::id caller;
    int job = 0;
};

void slowPart(void* context, int part, int) {
    Slow& s = *static_cast<Slow*>(context);
    // A helper that is descheduled in the middle of its part, now and then.
    if (std::this_thread::get_id() != s.caller && (s.job + part) % 5 == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 100 * part));
    s.runs[part].fetch_add(1);
}

TEST(RenderPoolTest, SlowAndSleepingHelpersNeverHoldAJobForever) {
    auto work = std::async(std::launch::async, [] {
        RenderPool pool(4);
        Slow s;
        s.caller = std::this_thread::get_id();
        int wrong = 0;
        for (s.job = 0; s.job < 600; ++s.job) {
            const int parts = 2 + s.job % 3;
            for (auto& r : s.runs) r = 0;
            poolRun(&pool, slowPart, &s, parts);
            for (int p = 0; p < kMaxRenderThreads; ++p) wrong += s.runs[p].load() != (p < parts ? 1 : 0);
            // Past the brief spin: every helper and then the caller go to sleep.
            if (s.job % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return wrong;
    });
    ASSERT_EQ(work.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a job never finished";
    EXPECT_EQ(work.get(), 0);
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The test's clock: seconds by the wall and of processor time, advanced by the test.
double gWall = 0.0, gCpu = 0.0;
double testClock(bool processor) { return processor ? gCpu : gWall; }

// A machine on which a stretch of frames takes wall[n] seconds and cpu[n] processor
// seconds on n threads.
struct Machine {
    double wall[kMaxRenderThreads + 1];
    double cpu[kMaxRenderThreads + 1];
};

// Renders stretches of 128 worthy frames at the pool's current count, the clock advanced
// by what each costs; answers the thread counts the stretches ran on.
std::vector<int> runStretches(RenderPool& pool, const Machine& m, int stretches) {
    std::vector<int> counts;
    for (int i = 0; i < stretches; ++i) {
        const int n = poolThreads(&pool);
        counts.push_back(n);
        gWall += m.wall[n];
        gCpu += m.cpu[n];
        poolFramesRendered(&pool, 128, true);
    }
    return counts;
}

TEST(ThreadChoiceTest, ProbesOneThreadAgainstTheTrialCountAndKeepsTheWinner) {
    using Counts = std::vector<int>;
    struct Round {
        Counts probes;  // the stretches of the round's probes, in order
        int chosen;     // the count that holds after them
        int hold;       // for so many stretches
    };
    struct Case {
        const char* what;
        Machine machine;
        Round first, second;
    };
    // wall and cpu by thread count 0..8 (only 1, 2 and 4 are used).
    const Case cases[] = {
        {"threads pay", {{0, 10, 6, 0, 3.5}, {0, 10, 12, 0, 14}}, {{1, 4, 4, 1}, 4, 32}, {{1, 4, 4, 1}, 4, 32}},
        // No count pays: the second round tries two threads alone and holds one longer.
        {"busy machine", {{0, 10, 10.5, 0, 11}, {0, 10, 20, 0, 40}}, {{1, 4, 4, 1, 1, 2, 2, 1}, 1, 32}, {{1, 2, 2, 1}, 1, 64}},
        {"a gain too small", {{0, 10, 9, 0, 9}, {0, 10, 11, 0, 12}}, {{1, 4, 4, 1, 1, 2, 2, 1}, 1, 32}, {{1, 2, 2, 1}, 1, 64}},
        // Two pay and four do not: the second round tries four again and goes back to two.
        {"four cost too much processor time", {{0, 10, 6, 0, 3}, {0, 10, 12, 0, 25}}, {{1, 4, 4, 1, 1, 2, 2, 1}, 2, 32}, {{1, 4, 4, 1}, 2, 32}},
    };
    for (const Case& c : cases) {
        RenderPool pool;
        poolSetAutomatic(pool, 4, testClock);
        for (const Round& r : {c.first, c.second}) {
            EXPECT_EQ(runStretches(pool, c.machine, int(r.probes.size())), r.probes) << c.what;
            EXPECT_EQ(runStretches(pool, c.machine, r.hold), Counts(r.hold, r.chosen)) << c.what;
        }
        // The next probe begins on one thread.
        EXPECT_EQ(runStretches(pool, c.machine, 1), Counts{1}) << c.what;
    }
}

// On a busy machine a trial stretch can take many times the one-thread stretch: the probe
// gives up once the trial has taken as long as one thread took for a whole stretch, and
// the next, smaller trial begins on one thread.
TEST(ThreadChoiceTest, AHopelessTrialEndsAsSoonAsItHasTakenAOneThreadStretch) {
    struct Case {
        const char* what;
        double wall4, cpu4;  // a stretch on four threads; on one it takes 10 s and 10 s
        int framesOnFour;    // frames the trial renders before the probe gives up
    };
    const Case cases[] = {
        // 10 s of wall time reached after 16 frames of 80 s stretches: given up after the
        // 16-frame call that passes it.
        {"eight times slower", 80, 80, 32},
        {"twice slower", 20, 20, 80},
        // Fast enough, but seven times the processor time of two one-thread stretches.
        {"far too much processor time", 5, 140, 48},
    };
    for (const Case& c : cases) {
        RenderPool pool;
        poolSetAutomatic(pool, 4, testClock);
        const double wall[] = {0, 10, 10, 0, c.wall4}, cpu[] = {0, 10, 10, 0, c.cpu4};
        int onFour = 0;
        std::vector<int> counts;
        for (int call = 0; call < 8 + 8 + 8 + 8; ++call) {
            const int n = poolThreads(&pool);
            if (counts.empty() || counts.back() != n) counts.push_back(n);
            if (n == 4) onFour += 16;
            gWall += wall[n] / 8;
            gCpu += cpu[n] / 8;
            poolFramesRendered(&pool, 16, true);
        }
        EXPECT_EQ(onFour, c.framesOnFour) << c.what;
        // One thread, four given up on, one thread again, then two.
        EXPECT_EQ(counts, (std::vector<int>{1, 4, 1, 2})) << c.what;
    }
}

// A render call's batch ends a stretch only as a whole: with batches of 86 frames a
// stretch holds two of them, 172 frames. The probe compares seconds per frame, so that the
// choice is the one whole stretches of 128 frames would make.
TEST(ThreadChoiceTest, StretchesOfWholeBatchesAreComparedFrameByFrame) {
    struct Case {
        const char* what;
        Machine machine;  // seconds per 128 frames, as in runStretches
        int chosen;       // the count that holds after the first probe
    };
    const Case cases[] = {
        {"four pay", {{0, 10, 10.5, 0, 6}, {0, 10, 20, 0, 14}}, 4},
        {"four gain too little", {{0, 10, 10.5, 0, 9}, {0, 10, 20, 0, 14}}, 1},
    };
    for (const Case& c : cases) {
        RenderPool pool;
        poolSetAutomatic(pool, 4, testClock);
        std::vector<int> counts;
        // Four stretches of two calls each, then one call of the held count.
        for (int call = 0; call < 2 * 4 + 1; ++call) {
            const int n = poolThreads(&pool);
            counts.push_back(n);
            gWall += c.machine.wall[n] * 86 / 128;
            gCpu += c.machine.cpu[n] * 86 / 128;
            poolFramesRendered(&pool, 86, true);
        }
        EXPECT_EQ(counts, (std::vector<int>{1, 1, 4, 4, 4, 4, 1, 1, c.chosen})) << c.what;
    }
}

// A count that won its probe is given up after the first stretch on it that takes longer
// than a one-thread stretch took in that probe; one thread holds, then two are probed.
TEST(ThreadChoiceTest, AWinnerThatTurnsSlowIsGivenUpAtOnce) {
    using Counts = std::vector<int>;
    const Machine pays = {{0, 10, 6, 0, 3.5}, {0, 10, 12, 0, 14}};
    const Machine busy = {{0, 10, 6, 0, 10.5}, {0, 10, 12, 0, 14}};
    RenderPool pool;
    poolSetAutomatic(pool, 4, testClock);
    EXPECT_EQ(runStretches(pool, pays, 4), (Counts{1, 4, 4, 1}));
    // Slower than one thread, but not by more than noise on an idle machine would be: held.
    EXPECT_EQ(runStretches(pool, {{0, 10, 6, 0, 9.5}, {0, 10, 12, 0, 14}}, 3), Counts(3, 4));
    EXPECT_EQ(runStretches(pool, busy, 1), Counts{4});
    EXPECT_EQ(runStretches(pool, busy, 32), Counts(32, 1));
    EXPECT_EQ(runStretches(pool, busy, 4), (Counts{1, 2, 2, 1}));
}

// Before each probe the pool asks whether the machine has processors free for the trial's
// helpers: without them a probe counts as lost without running a stretch on them.
int gSpare = 0;
int testSpare() { return gSpare; }

TEST(ThreadChoiceTest, NoProbeRunsWithoutSpareProcessors) {
    using Counts = std::vector<int>;
    const Machine pays = {{0, 10, 6, 0, 3.5}, {0, 10, 12, 0, 14}};
    RenderPool pool;
    gSpare = 0;
    poolSetAutomatic(pool, 4, testClock, testSpare);
    // No probe: one thread holds for 32 stretches, then 64; the next probe is asked for
    // as the last of them ends.
    EXPECT_EQ(runStretches(pool, pays, 32 + 63), Counts(95, 1));
    // One spare processor lets two threads be probed, and they pay; four need three.
    gSpare = 1;
    EXPECT_EQ(runStretches(pool, pays, 1 + 4 + 32), Counts(2, 1) + Counts({2, 2, 1}) + Counts(32, 2));
    // Four are not probed without three spare: two hold on.
    EXPECT_EQ(runStretches(pool, pays, 32), Counts(32, 2));
}

TEST(ThreadChoiceTest, OnlyWorthyFramesCountAndAFixedCountStaysFixed) {
    const Machine pays = {{0, 10, 6, 0, 3.5}, {0, 10, 12, 0, 14}};
    RenderPool pool;
    poolSetAutomatic(pool, 4, testClock);
    EXPECT_EQ(poolStartedThreads(&pool), 4);
    // Frames too light to split move nothing, however many there are.
    for (int i = 0; i < 100; ++i) poolFramesRendered(&pool, 128, false);
    EXPECT_EQ(poolThreads(&pool), 1);
    // A stretch counts frames, whatever the calls that bring them.
    for (int i = 0; i < 127; ++i) poolFramesRendered(&pool, 1, true);
    EXPECT_EQ(poolThreads(&pool), 1);
    gWall += pays.wall[1];
    gCpu += pays.cpu[1];
    poolFramesRendered(&pool, 1, true);
    EXPECT_EQ(poolThreads(&pool), 4);
    runStretches(pool, pays, 3);
    EXPECT_EQ(poolThreads(&pool), 4);
    // A count asked for ends the choice.
    poolSetThreads(pool, 3);
    runStretches(pool, {{0, 10, 10, 10, 10}, {0, 10, 90, 90, 90}}, 40);
    EXPECT_EQ(poolThreads(&pool), 3);
    // With one thread to choose from there is nothing to choose.
    poolSetAutomatic(pool, 1, testClock);
    runStretches(pool, pays, 8);
    EXPECT_EQ(poolThreads(&pool), 1);
    EXPECT_EQ(poolStartedThreads(&pool), 1);
}

}  // namespace
