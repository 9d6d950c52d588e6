// The processors a render may use: cpu.max lines, the quotas on the way from a cgroup to
// the root of a hierarchy laid out in a scratch directory, and the affinity mask of a
// thread restricted as taskset restricts a process.
#include "app/thread_choice.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "synth/synth.h"

namespace {

TEST(ThreadChoice, QuotaLines) {
    const struct {
        const char* line;
        int processors;
    } cases[] = {
        {"max 100000", 0},      {"200000 100000", 2}, {"150000 100000", 2}, {"50000 100000", 1},
        {"100000 100000", 1},   {"1 1000000", 1},     {"0 100000", 0},      {"-1 100000", 0},
        {"200000 0", 0},        {"", 0},              {"max", 0},           {"300000 100000 7", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(app::quotaProcessors(c.line), c.processors) << "'" << c.line << "'";
}

TEST(ThreadChoice, TheSmallestQuotaOnTheWayToTheRootCounts) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(testing::TempDir()) / ("cgroups_" + std::to_string(getpid()));
    fs::create_directories(root / "user.slice" / "session" / "render");
    auto write = [&](const fs::path& dir, const char* line) { std::ofstream(root / dir / "cpu.max") << line << "\n"; };
    write("user.slice", "300000 100000");
    write("user.slice/session", "max 100000");
    write("user.slice/session/render", "max 100000");
    const std::string mount = root.string();
    EXPECT_EQ(app::cgroupProcessors("0::/user.slice/session/render\n", mount), 3);
    // A tighter quota below the top wins; the version 1 lines are not read.
    write("user.slice/session", "150000 100000");
    EXPECT_EQ(app::cgroupProcessors("4:cpu:/elsewhere\n0::/user.slice/session/render\n", mount), 2);
    // A cgroup without files of its own (or a missing one) leaves the quotas above it.
    EXPECT_EQ(app::cgroupProcessors("0::/user.slice/session/render/gone\n", mount), 2);
    EXPECT_EQ(app::cgroupProcessors("0::/\n", mount), 0);
    EXPECT_EQ(app::cgroupProcessors("1:name=systemd:/user.slice\n", mount), 0);
    fs::remove_all(root);
}

TEST(ThreadChoice, LimitFromMaskAndQuota) {
    const struct {
        int mask, quota, threads;
    } cases[] = {
        {15, 0, synth::kMaxRenderThreads}, {2, 0, 2}, {1, 0, 1}, {15, 3, 3}, {2, 6, 2}, {0, 0, 1}, {64, 12, 8},
    };
    for (const auto& c : cases) EXPECT_EQ(app::renderThreadLimit(c.mask, c.quota), c.threads) << c.mask << " " << c.quota;
}

// Restricted to two processors (as with taskset -c 0,1), the render starts two threads.
TEST(ThreadChoice, TheAffinityMaskLimitsTheThreads) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor";
    int seen = 0, limit = 0;
    std::thread restricted([&] {
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        }
        if (sched_setaffinity(0, sizeof two, &two) != 0) return;
        seen = app::affinityProcessors();
        limit = app::renderThreadLimit();
    });
    restricted.join();
    EXPECT_EQ(seen, 2);
    EXPECT_LE(limit, 2);
    EXPECT_GE(limit, 1);
}

// The running tasks of /proc/stat, and spare processors that a busy machine does not have.
TEST(ThreadChoice, RunningTasksAndSpareProcessors) {
    const struct {
        const char* stat;
        int running;
    } cases[] = {
        {"cpu  1 2 3\nprocs_running 3\nprocs_blocked 0\n", 3},
        {"procs_running 17", 17},
        {"procs_blocked 2\n", -1},
        {"procs_running \n", -1},
        {"procs_running x3\n", -1},
        {"procs_running 99999999999\n", -1},
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(app::runningTasks(c.stat), c.running) << "'" << c.stat << "'";
    const int spare = app::spareProcessors();
    EXPECT_GE(spare, 0);
    EXPECT_LT(spare, app::affinityProcessors());
    // A busy loop on every processor this process may run on leaves none spare.
    std::atomic<bool> stop{false};
    std::vector<std::thread> loops;
    for (int i = 0; i < app::affinityProcessors(); ++i)
        loops.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int busy = app::spareProcessors();
    stop = true;
    for (auto& t : loops) t.join();
    EXPECT_EQ(busy, 0);
}

}  // namespace
