// The output's conversion and its refill cycle, driven step by step on a ring whose play
// cursor the test moves itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>
#include <xmmintrin.h>

#include "audio/audio_stream.h"
#include "tests/audio/audio_support.h"

namespace {

using audiotest::expectedRamp;
using audiotest::expectedSample;
using audiotest::RampSource;

TEST(Conversion, ScaleLimitAndOutOfRange) {
    struct Case {
        float x, scale;
        int16_t expected;
    };
    const float limitEdge = 32600.5f / 32768.0f;  // exact in float: scales to 32,600.5
    const Case cases[] = {
        {0.5f, 32768.0f, 16384},        {0.99f, 32768.0f, 32440},    {1.0f, 32768.0f, 32600},
        {-1.0f, 32768.0f, -32600},      {0.0f, 32768.0f, 0},          {-0.0f, 32768.0f, 0},
        {limitEdge, 32768.0f, 32600},   {-limitEdge, 32768.0f, -32600},
        {32601.0f / 32768.0f, 32768.0f, 32600},
        {0.5f / 32768.0f, 32768.0f, 0}, {1.5f / 32768.0f, 32768.0f, 2}, {2.5f / 32768.0f, 32768.0f, 2},
        {-2.5f / 32768.0f, 32768.0f, -2},
        {65535.99f, 32768.0f, 32600},   // just below 2^31 once scaled: in range, limited
        {65536.0f, 32768.0f, -32600},   // 2^31: outside the 32-bit range
        {-65536.0f, 32768.0f, -32600},  // -2^31 fits, and is limited
        {1e30f, 32768.0f, -32600},      {-1e30f, 32768.0f, -32600},
        {3e38f, 32768.0f, -32600},      // finite, but the product is infinite
        // Not a sound at all: silence, never a full-scale step.
        {INFINITY, 32768.0f, 0},        {-INFINITY, 32768.0f, 0},     {NAN, 32768.0f, 0},
        {-NAN, 32768.0f, 0},            {NAN, 0.0f, 0},
        {1.0f, 16384.0f, 16384},        {0.5f, 16384.0f, 8192},      {-1.0f, 16384.0f, -16384},
        {2.0f, 16384.0f, 32600},        {1.0f, 0.0f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(audio::convertSample(c.x, c.scale), c.expected) << c.x << " at scale " << c.scale;
        EXPECT_EQ(expectedSample(c.x, c.scale), c.expected) << "test reference, " << c.x;
    }
    // The block conversion is the same, whatever rounding mode its caller left behind, and
    // wherever a case falls in the groups it converts at once (each lead shifts the cases).
    for (size_t lead = 0; lead < 8; ++lead) {
        std::vector<float> in(lead, 0.25f);
        for (const Case& c : cases) in.push_back(c.x);
        std::vector<int16_t> out(in.size());
        const unsigned saved = _mm_getcsr();
        _mm_setcsr((saved & ~0x6000u) | 0x6000u);  // round toward zero
        audio::convertSamples(in.data(), out.data(), uint32_t(in.size()), 32768.0f);
        _mm_setcsr(saved);
        for (size_t i = 0; i < in.size(); ++i) {
            EXPECT_EQ(out[i], expectedSample(in[i], 32768.0f)) << in[i] << " after a lead of " << lead;
        }
    }
}

TEST(Conversion, VolumeSetsTheScale) {
    auto stream = std::make_unique<audio::AudioStream>();
    stream->setVolume(1.0f);
    EXPECT_EQ(stream->scale(), 32768.0f);
    stream->setVolume(0.5f);
    EXPECT_EQ(stream->scale(), 16384.0f);
    stream->setVolume(0.1f);
    EXPECT_EQ(stream->scale(), 0.1f * 32768.0f);
}

// A stream on the manual ring, without its thread: the test plays the device by moving the
// cursor and runs the cycles itself.
class Cycle : public ::testing::Test {
protected:
    void SetUp() override {
        stream = std::make_unique<audio::AudioStream>();
        audio::StreamOptions options;
        options.backend = sound::SoundBackend::Manual;
        options.startThread = false;
        ASSERT_TRUE(stream->open(RampSource::render, &source, options)) << stream->error();
    }
    void TearDown() override { stream->close(); }

    // The device plays bytes; what it played is kept.
    void play(uint32_t bytes) {
        const size_t at = played.size();
        played.resize(at + bytes / 2);
        sound::soundConsume(stream->device(), reinterpret_cast<uint8_t*>(played.data() + at), bytes);
    }
    const int16_t* ring() { return stream->device().ring; }

    RampSource source;
    std::unique_ptr<audio::AudioStream> stream;
    std::vector<int16_t> played;
};

TEST_F(Cycle, OpenLeavesASilentRingAndFullScale) {
    EXPECT_TRUE(stream->isOpen());
    EXPECT_EQ(stream->scale(), 32768.0f);
    EXPECT_EQ(stream->writePosition(), 0u);
    for (uint32_t i = 0; i < audio::kRingBytes / 2; ++i) ASSERT_EQ(ring()[i], 0) << i;
}

TEST_F(Cycle, NothingIsRenderedUntilTheCursorPassesA32ByteBoundary) {
    stream->runCycle();
    EXPECT_EQ(source.calls, 0u);
    play(28);
    stream->runCycle();
    EXPECT_EQ(source.calls, 0u);
    EXPECT_EQ(stream->writePosition(), 0u);
    EXPECT_EQ(stream->lastPlayCursor(), 28u);
    play(4);
    stream->runCycle();
    ASSERT_EQ(source.calls, 1u);
    EXPECT_EQ(source.counts[0], 8u);
    EXPECT_EQ(stream->writePosition(), 32u);
    // 100 bytes later the cursor stands at 132: the cycle fills up to 128 and keeps the rest.
    play(100);
    stream->runCycle();
    ASSERT_EQ(source.calls, 2u);
    EXPECT_EQ(source.counts[1], 24u);
    EXPECT_EQ(stream->writePosition(), 128u);
    const std::vector<int16_t> want = expectedRamp(0, 32, 32768.0f);
    EXPECT_EQ(std::vector<int16_t>(ring(), ring() + 64), want);
    EXPECT_EQ(ring()[64], 0);
}

TEST_F(Cycle, AStretchThatWrapsFillsTheRingsEndAndThenItsStart) {
    play(65504);
    stream->runCycle();
    ASSERT_EQ(source.calls, 1u);
    EXPECT_EQ(source.counts[0], 16376u);  // the largest refill: the whole ring less 8 frames
    EXPECT_EQ(stream->writePosition(), 65504u);
    play(96);  // the cursor wraps to 64
    EXPECT_EQ(stream->device().playCursor.load(), 64u);
    stream->runCycle();
    ASSERT_EQ(source.calls, 2u);
    EXPECT_EQ(source.counts[1], 24u);
    EXPECT_EQ(stream->writePosition(), 64u);
    const std::vector<int16_t> want = expectedRamp(16376, 24, 32768.0f);
    EXPECT_EQ(std::vector<int16_t>(ring() + 65504 / 2, ring() + 65536 / 2),
              std::vector<int16_t>(want.begin(), want.begin() + 16));
    EXPECT_EQ(std::vector<int16_t>(ring(), ring() + 32), std::vector<int16_t>(want.begin() + 16, want.end()));
    EXPECT_EQ(ring()[32], expectedRamp(16, 1, 32768.0f)[0]);  // the earlier lap from byte 64 on
}

// Whatever stretches the device plays between cycles (up to a ring less one unit), it
// hears one ring of silence and then the callback's frames in order, none lost or repeated.
TEST_F(Cycle, TheDeviceHearsEveryFrameOnceAndInOrder) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<uint32_t> step(0, 65504 / 4);
    uint32_t fullScaleCalls = 0;
    for (int i = 0; i < 400; ++i) {
        play(step(random) * 4);
        stream->runCycle();
        if (i == 200) {
            stream->setVolume(0.5f);
            fullScaleCalls = source.calls;
        }
    }
    ASSERT_GT(played.size(), 2 * 65536u);
    for (uint32_t i = 0; i < 65536 / 2; ++i) ASSERT_EQ(played[i], 0) << i;
    // The volume changed after cycle 200: what was rendered up to then is at full scale,
    // everything later at half.
    uint64_t fullScaleFrames = 0;
    for (uint32_t i = 0; i < fullScaleCalls; ++i) fullScaleFrames += source.counts[i];
    const uint64_t heard = (played.size() - 65536 / 2) / 2;
    ASSERT_LE(heard, source.next);
    for (uint64_t f = 0; f < heard; ++f) {
        const float scale = f < fullScaleFrames ? 32768.0f : 16384.0f;
        const std::vector<int16_t> want = expectedRamp(f, 1, scale);
        ASSERT_EQ(played[65536 / 2 + 2 * f], want[0]) << "frame " << f;
        ASSERT_EQ(played[65536 / 2 + 2 * f + 1], want[1]) << "frame " << f;
    }
}

TEST_F(Cycle, ALostCursorReadIsRestoredAndTheCycleGoesOn) {
    play(2048);
    sound::soundMarkLost(stream->device());
    stream->runCycle();
    EXPECT_FALSE(stream->device().lost.load());
    ASSERT_EQ(source.calls, 1u);
    EXPECT_EQ(source.counts[0], 512u);
    EXPECT_EQ(stream->writePosition(), 2048u);
}

TEST_F(Cycle, ALostLockSkipsTheStretchWithoutRenderingIt) {
    play(1024);
    stream->runCycle();
    ASSERT_EQ(source.calls, 1u);
    play(2048);
    sound::soundLoseAtNextLock(stream->device());
    stream->runCycle();
    EXPECT_FALSE(stream->device().lost.load());
    EXPECT_EQ(source.calls, 1u);                // nothing rendered for the lost stretch
    EXPECT_EQ(stream->writePosition(), 3072u);  // and the write position is not moved back
    for (uint32_t i = 1024 / 2; i < 3072 / 2; ++i) ASSERT_EQ(ring()[i], 0) << i;  // its old contents stay
    play(512);
    stream->runCycle();
    ASSERT_EQ(source.calls, 2u);
    EXPECT_EQ(source.counts[1], 128u);
    // The tune goes on from where it was, written after the skipped stretch.
    const std::vector<int16_t> want = expectedRamp(256, 128, 32768.0f);
    EXPECT_EQ(std::vector<int16_t>(ring() + 3072 / 2, ring() + 3584 / 2), want);
}

TEST_F(Cycle, CloseReleasesTheDeviceOnce) {
    const int live = sound::soundLiveDevices();
    stream->close();
    EXPECT_FALSE(stream->isOpen());
    EXPECT_EQ(sound::soundLiveDevices(), live - 1);
    stream->close();
    EXPECT_EQ(sound::soundLiveDevices(), live - 1);
}

// A stream whose thread sleeps long between cycles (as a song's does) is closed at once:
// close wakes the thread, which ends without another cycle, instead of waiting out the
// sleep (or giving up on the join after a second and leaving the thread behind).
TEST(StreamClose, CloseWakesAThreadInALongWait) {
    RampSource source;
    auto stream = std::make_unique<audio::AudioStream>();
    audio::StreamOptions options;
    options.backend = sound::SoundBackend::Manual;
    options.wakeMs = 10000;
    ASSERT_TRUE(stream->open(RampSource::render, &source, options)) << stream->error();
    // The cursor moves, so a cycle run at the close would render.
    sound::soundConsume(stream->device(), nullptr, 4096);
    const auto before = std::chrono::steady_clock::now();
    stream->close();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::milliseconds(900));
    EXPECT_EQ(source.calls, 0u);
    EXPECT_GT(stream->threadCpuSeconds(), 0.0);  // the thread ended and left its figure
}

}  // namespace
