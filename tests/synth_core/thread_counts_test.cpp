// Every thread count renders the bits one thread renders, and so does the automatic
// choice, which changes the count between stretches of frames in the middle of batches
// and render calls: the first 40 seconds of the built-in tune (channels that run ahead
// of the mix, and frames that must go one at a time) in calls of uneven length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "player/player.h"
#include "synth/engine/render_pool.h"
#include "synth/engine/synth_instance.h"

extern const unsigned char builtinSongImage[];

namespace {

constexpr uint32_t kFrames = 40 * 44100;

std::vector<float> renderTune(synth::RenderPool& pool) {
    auto p = std::make_unique<player::Player>();
    synth::setFixedSeed(p->synth, true, 1);
    synth::setRenderPool(p->synth, &pool);
    std::vector<float> out(2 * size_t(kFrames));
    if (!p->open(builtinSongImage, 44100)) return {};
    p->play(0);
    // The render command's pull, a call shorter than a frame, one of a few frames.
    const uint32_t kCalls[] = {5512, 77, 4096, 700, 5512, 300};
    for (uint32_t at = 0, call = 0; at < kFrames; ++call) {
        const uint32_t n = std::min(kCalls[call % 6], kFrames - at);
        p->render(out.data() + 2 * size_t(at), n, false);
        at += n;
    }
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

// A clock that never moves: no trial count ever pays, so the probes walk down from eight
// threads to two and start again, a count change every 128 frames.
double stoppedClock(bool) { return 0.0; }

TEST(ThreadCounts, EveryCountAndTheAutomaticChoiceGiveOneThreadsBits) {
    synth::RenderPool one(1);
    const std::vector<float> reference = renderTune(one);
    ASSERT_EQ(reference.size(), 2 * size_t(kFrames));
    for (int threads = 2; threads <= synth::kMaxRenderThreads; ++threads) {
        synth::RenderPool pool(threads);
        EXPECT_TRUE(sameBits(renderTune(pool), reference)) << threads << " threads";
    }
    for (auto clock : {static_cast<double (*)(bool)>(nullptr), stoppedClock}) {
        synth::RenderPool pool;
        synth::poolSetAutomatic(pool, synth::kMaxRenderThreads, clock);
        EXPECT_TRUE(sameBits(renderTune(pool), reference)) << (clock ? "stopped clock" : "system clock");
    }
}

}  // namespace
