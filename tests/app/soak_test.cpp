// Long runs: the built-in tune rendered many times in one process stays identical and the
// process does not grow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "player/player.h"
#include "synth/engine/synth_instance.h"

extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace {

// The resident set in kB from the page tables (smaps_rollup): the counters of statm are
// updated lazily and jitter by dozens of pages. Read with plain system calls, since stdio
// would allocate and so move what it measures.
long residentKb() {
    char text[4096] = {};
    int fd = open("/proc/self/smaps_rollup", O_RDONLY);
    if (fd < 0) return -1;
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return -1;
    const char* rss = std::strstr(text, "\nRss:");
    long kb = -1;
    if (!rss || std::sscanf(rss + 5, "%ld", &kb) != 1) return -1;
    return kb;
}

// FNV-1a over the float bits of a whole render.
uint64_t renderHash(player::Player& p, std::vector<float>& buffer) {
    uint64_t h = 1469598103934665603ull;
    p.play(0);
    while (p.isPlaying()) {
        p.render(buffer.data(), uint32_t(buffer.size() / 2), false);
        const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
        for (size_t i = 0; i < buffer.size() * sizeof(float); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    }
    return h;
}

TEST(Soak, TwentyRendersInOneProcessAreIdenticalAndMemoryStaysFlat) {
    auto p = std::make_unique<player::Player>();
    synth::setFixedSeed(p->synth, true, 11);
    ASSERT_TRUE(p->open(builtinSongImage, 44100));
    std::vector<float> buffer(2 * 4096);
    const uint64_t first = renderHash(*p, buffer);
    // Measured after every run: the first runs (and the first measurement itself) still
    // fault in code, library and allocator pages, so the comparison starts at the fifth.
    long kb[20] = {};
    for (int run = 1; run < 20; ++run) {
        ASSERT_EQ(renderHash(*p, buffer), first) << "run " << run;
        kb[run] = residentKb();
    }
    const long kbBefore = kb[4], kbAfter = kb[19];
    ASSERT_GT(kbBefore, 0);
    // A few pages of slack; growth per run would show as dozens.
    EXPECT_LE(kbAfter, kbBefore + 16) << "resident kB grew from " << kbBefore;
}

}  // namespace
