// Long runs: the built-in tune rendered many times in one process stays identical and the
// process does not grow.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "player/player.h"
#include "synth/voice/lfo.h"

extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace {

long residentPages() {
    long size = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident;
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
    synth::lfoSetFixedSeed(true, 11);
    auto p = std::make_unique<player::Player>();
    ASSERT_TRUE(p->open(builtinSongImage, 44100));
    std::vector<float> buffer(2 * 4096);
    const uint64_t first = renderHash(*p, buffer);
    // The first runs still fault in code and library pages; measure from the second on.
    ASSERT_EQ(renderHash(*p, buffer), first);
    const long pagesBefore = residentPages();
    ASSERT_GT(pagesBefore, 0);
    for (int run = 2; run < 20; ++run) ASSERT_EQ(renderHash(*p, buffer), first) << "run " << run;
    const long pagesAfter = residentPages();
    // A few pages of slack; growth per run would show as dozens.
    EXPECT_LE(pagesAfter, pagesBefore + 4) << "resident pages grew from " << pagesBefore;
    synth::lfoSetFixedSeed(false, 0);
}

}  // namespace
