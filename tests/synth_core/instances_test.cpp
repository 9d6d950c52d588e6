// Synthesizer instances share nothing: two at different sample rates, each with its own
// lane table and thread pool, rendered at the same time on two threads, give the bits each
// gives alone. A rate constant, seed, table choice or speech constant kept for the whole
// process would let one instance's init or render change the other's output.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/player.h"
#include "synth/engine/render_pool.h"
#include "synth/engine/synth_instance.h"
#include "synth/lanes/lane_kernels.h"

namespace {

std::vector<uint8_t> readSong(const char* name) {
    std::ifstream in(std::string(PENDULUM_SOURCE_DIR) + "/tests/golden/songs/" + name + ".song", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RenderSetup {
    uint32_t rate;
    uint32_t seed;
    const synth::LaneKernels* lanes;
    int threads;
};

// The first frames of a song, rendered in calls of uneven length.
std::vector<float> renderSong(const std::vector<uint8_t>& image, const RenderSetup& setup, uint32_t frames) {
    synth::RenderPool pool(setup.threads);
    auto p = std::make_unique<player::Player>();
    synth::setFixedSeed(p->synth, true, setup.seed);
    synth::setLaneKernels(p->synth, setup.lanes);
    synth::setRenderPool(p->synth, &pool);
    std::vector<float> out(2 * size_t(frames));
    if (!p->open(image.data(), setup.rate)) return {};
    p->play(0);
    const uint32_t kCalls[] = {1000, 77, 4096, 128, 2500};
    for (uint32_t at = 0, call = 0; at < frames; ++call) {
        const uint32_t n = std::min(kCalls[call % 5], frames - at);
        p->render(out.data() + 2 * size_t(at), n, false);
        at += n;
    }
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

TEST(Instances, TwoRatesAtOnceGiveTheirSoloBits) {
    // The sung song exercises the speech voice, coverage_a every unit mode.
    for (const char* song : {"sung", "coverage_a"}) {
        const std::vector<uint8_t> image = readSong(song);
        ASSERT_FALSE(image.empty()) << song;
        const RenderSetup a{44100, 5, &synth::laneKernelsSse2(), 2};
        const RenderSetup b{48000, 9, &synth::laneKernelsBest(), 2};
        const uint32_t kFrames = 3 * 44100;
        const std::vector<float> soloA = renderSong(image, a, kFrames);
        const std::vector<float> soloB = renderSong(image, b, kFrames);
        ASSERT_FALSE(soloA.empty()) << song;
        // The renders differ from each other, so a mix-up between them would show.
        ASSERT_FALSE(sameBits(soloA, soloB)) << song;
        for (int round = 0; round < 2; ++round) {
            std::vector<float> bothA, bothB;
            std::thread other([&] { bothB = renderSong(image, b, kFrames); });
            bothA = renderSong(image, a, kFrames);
            other.join();
            EXPECT_TRUE(sameBits(bothA, soloA)) << song << " at 44,100 Hz, round " << round;
            EXPECT_TRUE(sameBits(bothB, soloB)) << song << " at 48,000 Hz, round " << round;
        }
    }
}

}  // namespace
