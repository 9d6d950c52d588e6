/*
 * Checks how render hands out audio that the synth makes in whole frames of 128 stereo samples.
 * What a caller does not take stays in mainMix, with framesLeft counting it, and goes out first on
 * the next call. Several tests take part of a frame and then overwrite the stored rest with known
 * numbers, so each output value shows which sample it came from. The others cover the state after
 * init, the caller's floating-point mode, note timing and the level meters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "authoring/song_image.h"
#include "data/test_song.h"
#include "synth/base/synth_math.h"
#include "synth/engine/globals.h"
#include "synth/engine/synth_instance.h"
#include "synth/units/meter.h"

namespace {

using namespace synth;

struct Fixture {
    std::vector<uint8_t> patchMap = authoring::buildPatchMap({data::sinePatch()});
    std::unique_ptr<SynthInstance> s = std::make_unique<SynthInstance>();
    Fixture() { init(*s, patchMap.data(), 44100); }
};

TEST(RenderLoop, ZeroCountRendersNothing) {
    Fixture f;
    float out[2] = {9, 9};
    // Had a frame been rendered and none of it taken, framesLeft would be 128.
    render(*f.s, out, 0, nullptr, 0);
    EXPECT_EQ(f.s->framesLeft, 0);
    EXPECT_EQ(out[0], 9.0f);
}

TEST(RenderLoop, KeepsThePartOfAFrameTheCallerDidNotTake) {
    Fixture f;
    std::vector<float> out(2 * 128);
    render(*f.s, out.data(), 100, nullptr, 0);
    EXPECT_EQ(f.s->framesLeft, 28);
    // Mark the rest of the frame: the next 28 frames come from it, no new frame renders.
    for (int i = 200; i < 256; ++i) f.s->mainMix[i] = float(i);
    render(*f.s, out.data(), 28, nullptr, 0);
    EXPECT_EQ(f.s->framesLeft, 0);
    for (int i = 0; i < 56; ++i) ASSERT_EQ(out[i], float(200 + i));
}

TEST(RenderLoop, SecondDestinationSplitsAndAddFlagAdds) {
    Fixture f;
    std::vector<float> out(2 * 128);
    render(*f.s, out.data(), 1, nullptr, 0);
    // Stored frame k now holds 2k on the left and 2k + 1 on the right; frame 0 has already been
    // taken.
    for (int i = 2; i < 256; ++i) f.s->mainMix[i] = float(i);
    float left[4] = {1, 1, 1, 1}, right[4] = {2, 2, 2, 2};
    // Frames 1 and 2 go out here, adding 2 and 4 on the left and 3 and 5 on the right.
    render(*f.s, left, 2, right, 1);
    EXPECT_EQ(left[0], 1.0f + 2.0f);
    EXPECT_EQ(right[0], 2.0f + 3.0f);
    EXPECT_EQ(left[1], 1.0f + 4.0f);
    EXPECT_EQ(right[1], 2.0f + 5.0f);
    EXPECT_EQ(left[2], 1.0f);  // only the count asked for
    // With the flag at 0, frames 3 and 4 replace the earlier sums instead of adding to them.
    render(*f.s, left, 2, right, 0);
    EXPECT_EQ(left[0], 6.0f);
    EXPECT_EQ(right[1], 9.0f);
    float interleaved[4] = {10, 10, 10, 10};
    // With no second destination both channels go to the first one interleaved: frames 5 and 6,
    // samples 10 to 13.
    render(*f.s, interleaved, 2, nullptr, 1);
    EXPECT_EQ(interleaved[0], 10.0f + 10.0f);
    EXPECT_EQ(interleaved[3], 10.0f + 13.0f);
}

TEST(RenderLoop, ChannelWithoutVoicesMetersExactlyZero) {
    Fixture f;
    setMeterMode(*f.s, 0);
    // Old levels are planted so that the zeros must come from the render. A fall by the peak
    // factor alone would leave about 0.49 of the 0.5 after 128 frames.
    f.s->channelMeters[3][0] = 0.5f;
    f.s->channelMeters[3][1] = 0.25f;
    std::vector<float> out(2 * 128);
    render(*f.s, out.data(), 128, nullptr, 0);
    float l = 1, r = 1;
    getChannelLevel(*f.s, 3, &l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
}

TEST(RenderLoop, InitLaysOutTheInstance) {
    Fixture f;
    for (int v = 0; v < kVoiceCount; ++v) ASSERT_EQ(f.s->owner[v], -1);
    for (int ch = 0; ch < kChannelCount; ++ch) {
        EXPECT_EQ(f.s->controllers[ch][7], 127);
        EXPECT_EQ(f.s->controllers[ch][0], 0);
        // A mask one below a power of two wraps a position by a bitwise and, here at 2,048. The
        // line pointer leads into this same instance, so a byte copy would still point at the old
        // one.
        EXPECT_EQ(f.s->channels[ch].chorus.mask, 2047);
        EXPECT_EQ(f.s->channels[ch].chorus.lineL, f.s->channelDelayLines[ch][0]);
    }
    EXPECT_EQ(f.s->globalDelay.mask, 32767);
    EXPECT_EQ(getFrameLength(*f.s), 128);
    int32_t counts[17];
    getVoiceCounts(*f.s, counts);
    EXPECT_EQ(counts[16], 0);
    EXPECT_EQ(getStateSize(), sizeof(SynthInstance));
}

TEST(RenderLoop, RenderRestoresTheCallersNumericMode) {
    Fixture f;
    const unsigned before = _mm_getcsr();
    // The two rounding bits are cleared before round down is set, since the old mode could
    // otherwise mix with it. The check compares the whole register, exception flags included.
    _mm_setcsr((before & ~0x6000u) | 0x8040u | 0x2000u);  // round down, FTZ, DAZ
    const unsigned callers = _mm_getcsr();
    std::vector<float> out(2 * 200);
    render(*f.s, out.data(), 200, nullptr, 0);
    EXPECT_EQ(_mm_getcsr(), callers);
    // The mode belongs to the thread, so leaving it changed would affect the tests that run after
    // this one.
    _mm_setcsr(before);
}

TEST(RenderLoop, ANoteDeliveredInsideAFrameSoundsFromTheNextFrame) {
    Fixture f;
    const uint8_t globals[23] = {42, 119, 46, 98, 64, 71, 72, 85, 0, 0, 64, 0, 127, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0};
    setGlobals(*f.s, globals);
    std::vector<float> out(2 * 256);
    render(*f.s, out.data(), 100, nullptr, 0);
    const uint8_t noteOn[] = {0x90, 69, 127, 0xFD};
    // The 28 frames still stored were mixed before this note arrived, so they must stay silent.
    processMessages(*f.s, noteOn);
    render(*f.s, out.data(), 28, nullptr, 0);
    for (int i = 0; i < 56; ++i) ASSERT_EQ(out[i], 0.0f) << "sample " << i;
    render(*f.s, out.data(), 128, nullptr, 0);
    float peak = 0;
    for (int i = 0; i < 256; ++i) peak = std::max(peak, std::fabs(out[i]));
    EXPECT_GT(peak, 1e-3f);
}

TEST(Meter, PeakHoldsAndFallsByTheFactorPerSampleFrame) {
    float block[2 * 4] = {1.0f, -0.5f, 0, 0, 0, 0, 0, 0};
    float meter[2] = {0, 0};
    meterBlock(0, block, 1, meter);
    // The fall applies in the same frame as the peak, so even a single frame of 1.0 reads one
    // factor lower.
    EXPECT_EQ(meter[0], kPeakDecay);
    EXPECT_EQ(meter[1], 0.5f * kPeakDecay);
    meter[0] = meter[1] = 0;
    meterBlock(0, block, 4, meter);
    // The product is grouped in the order the meter multiplies, because float rounding depends on
    // it and the comparison is exact.
    EXPECT_EQ(meter[0], ((kPeakDecay * kPeakDecay) * kPeakDecay) * kPeakDecay);
    EXPECT_EQ(bitsFloat(0x3F7FF972u), kPeakDecay);
}

TEST(Meter, MeanSquareReplacesThePreviousValue) {
    std::vector<float> block(2 * 128);
    for (int i = 0; i < 128; ++i) block[2 * i] = 0.5f;
    // The 7s would show in the result if the old value were mixed in. The left mean is 0.5
    // squared, exactly 0.25.
    float meter[2] = {7, 7};
    meterBlock(1, block.data(), 128, meter);
    EXPECT_EQ(meter[0], 0.25f);
    EXPECT_EQ(meter[1], 0.0f);
}

}  // namespace
