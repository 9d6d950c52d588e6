/*
 * Checks the mono and stereo renderers of the distortion unit and of the DC filter against known
 * values, against each other and, for the filter modes, against the voice filter run on its own.
 * Settings go in through an init call followed by a set call, and the tests then read both the
 * derived fields and the rendered samples. Both units carry state from sample to sample, so a
 * comparison holds only when each side starts from a freshly set unit. Where signed zeros or the
 * last bit matter, samples are compared by their bits.
 */
#include "synth/units/distortion.h"

#include <cmath>

#include "synth/units/dc_filter.h"
#include "voice_test_util.h"

namespace {

using namespace synth;
using voicetest::kRate;

Distortion makeDist(float mode, float gain, float a, float b) {
    Distortion d{};
    distortionInit(d);
    const float p[4] = {mode, gain, a, b};
    distortionSet(d, p, kRate);
    return d;
}

// Renders in place, with the same pointer as input and output. The unit is taken by reference, so
// held samples, phase and filter state carry over into a later call on the same object.
std::vector<float> run(Distortion& d, std::vector<float> buf) {
    distortionRender(d, buf.data(), buf.data(), int(buf.size()));
    return buf;
}

// The unit is taken by value: state changes die with the copy, so repeated calls on one unit all
// start from the same state.
float one(Distortion d, float x) { return run(d, {x})[0]; }

class DistortionTest : public voicetest::RateFixture {};

// The four points fit 2^((gain - 32) / 16), a doubling every 16 steps: 48 gives 2^1 = 2, and 127
// gives 2^(95 / 16), about 61.29.
TEST_F(DistortionTest, InputGainCurve) {
    EXPECT_EQ(makeDist(0, 0, 0, 0).inGain, 0.25f);
    EXPECT_EQ(makeDist(0, 32, 0, 0).inGain, 1.0f);
    EXPECT_EQ(makeDist(0, 48, 0, 0).inGain, 2.0f);
    EXPECT_NEAR(makeDist(0, 127, 0, 0).inGain, 61.29f, 0.01f);
}

TEST_F(DistortionTest, OffCopiesOrLeavesTheBlock) {
    // 16 and 32 are 0 modulo 16, so they must be off as well. The other settings are far from
    // neutral, so any processing would show in the bits, as would a flushed denormal or a lost
    // sign of zero.
    for (float mode : {0.0f, 16.0f, 32.0f}) {
        Distortion d = makeDist(mode, 100, 100, 100);
        std::vector<float> block = {0.3f, -5.0f, 1e-40f, -0.0f};
        const std::vector<float> kept = block;
        EXPECT_TRUE(voicetest::sameBits(run(d, block), kept));
        std::vector<float> out(4, 7.0f);
        distortionRender(d, kept.data(), out.data(), 4);
        EXPECT_TRUE(voicetest::sameBits(out, kept));
    }
}

TEST_F(DistortionTest, OverdriveIsNormalisedByTheArctangentOfTheGain) {
    for (float gain : {0.0f, 20.0f, 32.0f, 64.0f, 127.0f}) {
        Distortion d = makeDist(1, gain, 128, 64);
        EXPECT_EQ(d.bias, 0.0f);
        // About 1: the shaper's arctangent is the fast one, the normalisation exact.
        EXPECT_NEAR(one(d, 1.0f), 1.0f, 5e-5f) << gain;
        EXPECT_NEAR(one(d, -1.0f), -1.0f, 5e-5f) << gain;
        // For large inputs the arctangent nears pi / 2, so the output nears that over the
        // normaliser. Gain 32 gives an input gain of 1, an arctangent of pi / 4 and a limit of 2.
        const float limit = 1.5707964f / std::atan(d.inGain);
        EXPECT_NEAR(one(d, 1e6f), limit, 1e-4f * limit) << gain;
        EXPECT_EQ(one(d, 0.0f), 0.0f);
    }
    // A halves the output; B shifts the curve by (B - 64) / 64 of the gain.
    EXPECT_NEAR(one(makeDist(1, 32, 64, 64), 1.0f), 0.5f, 1e-5f);
    // Gain 48 doubles the input and B = 96 is half the gain above centre, so the bias is 2 * 32 /
    // 64 = 1.
    Distortion biased = makeDist(1, 48, 128, 96);
    EXPECT_EQ(biased.bias, 1.0f);
    EXPECT_NEAR(one(biased, 0.0f), std::atan(1.0) / std::atan(2.0), 1e-5);
}

TEST_F(DistortionTest, ClipLimitsAfterGainAndBias) {
    Distortion d = makeDist(2, 32, 128, 127);
    EXPECT_EQ(d.bias, 0.984375f);
    EXPECT_EQ(one(d, 0.0f), 0.984375f);
    EXPECT_EQ(one(d, 0.5f), 1.0f);
    EXPECT_EQ(one(d, -3.0f), -1.0f);
    // A scales after the clip: 0.75 doubles to 1.5, clips to 1 and is halved to 0.5. Scaling first
    // would give 0.75.
    Distortion half = makeDist(2, 48, 64, 64);
    EXPECT_EQ(one(half, 0.25f), 0.25f);
    EXPECT_EQ(one(half, 0.75f), 0.5f);
    EXPECT_EQ(one(half, -0.75f), -0.5f);
}

TEST_F(DistortionTest, BitCrusherLevels) {
    const float lsb = 1.0f / 32768.0f;
    Distortion fine = makeDist(3, 32, 0, 0);
    EXPECT_EQ(fine.crushStep, 1);
    EXPECT_EQ(one(fine, 0.1f), 3277.0f * lsb);
    EXPECT_EQ(one(fine, -0.1f), -3277.0f * lsb);
    EXPECT_EQ(one(fine, 1.0f), 32767.0f * lsb);  // never reaches -1.0 or +1.0
    EXPECT_EQ(one(fine, -1.0f), -32767.0f * lsb);
    EXPECT_EQ(one(fine, -100.0f), -32767.0f * lsb);

    // A = 127: only 0, the coarse step and the limits remain.
    Distortion coarse = makeDist(3, 32, 127, 0);
    EXPECT_EQ(coarse.crushStep, 32513);
    for (float x = -1.0f; x <= 1.0f; x += 0.01f) {
        const float v = one(coarse, x) / lsb;
        EXPECT_TRUE(v == 0.0f || std::fabs(v) == 32513.0f || std::fabs(v) == 32767.0f) << x << " " << v;
    }
    // A wrapped product is still limited like any other.
    Distortion wrap = makeDist(3, 127, 127, 0);
    EXPECT_EQ(std::fabs(one(wrap, 0.9f)), 32767.0f * lsb);

    // B flips bits of the 16-bit result, which can leave the range.
    Distortion flip = makeDist(3, 32, 0, 127);
    EXPECT_EQ(flip.crushXor, 127 << 9);
    // The flip comes after the limiter: 32767 ^ 65024 is 33279, which is about 1.016 once scaled
    // back.
    EXPECT_EQ(one(flip, 1.0f), float(32767 ^ (127 << 9)) * lsb);
    EXPECT_GT(one(flip, 1.0f), 1.0f);
}

TEST_F(DistortionTest, DecimatorHoldsBetweenCarries) {
    // The phase is advanced before the output is chosen. With 2^22 added per sample, a 32-bit
    // phase first carries on the 1,024th sample, index 1023, and until then the initial held value
    // of 0 is heard.
    Distortion d = makeDist(4, 32, 0, 0);
    EXPECT_EQ(d.decimIncrement, 1u << 22);  // a new sample every 1,024
    std::vector<float> in(3000);
    for (int i = 0; i < 3000; ++i) in[i] = float(i);
    std::vector<float> out = run(d, in);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1022], 0.0f);
    EXPECT_EQ(out[1023], 1023.0f);
    EXPECT_EQ(out[2046], 1023.0f);
    EXPECT_EQ(out[2047], 2047.0f);

    Distortion fast = makeDist(4, 32, 127, 0);
    std::vector<float> f = run(fast, in);
    int changes = 0;
    // Every input value differs from the one before it, so each change in the output marks a newly
    // taken sample.
    for (int i = 1; i < 3000; ++i) changes += f[i] != f[i - 1];
    EXPECT_GT(changes, 2800);

    Distortion frozen = makeDist(4, 32, 128, 0);
    EXPECT_EQ(frozen.decimIncrement, 0u);  // 2^31 does not fit and shifts out to 0
    // The input holds only whole numbers, so 0.5 can come only from the held value.
    frozen.heldLeft = 0.5f;
    for (float v : run(frozen, in)) ASSERT_EQ(v, 0.5f);
}

TEST_F(DistortionTest, FilterModesAreTheVoiceFilter) {
    std::vector<float> in(300);
    for (int i = 0; i < 300; ++i) in[i] = float(std::sin(0.07 * i)) + (i % 7 == 0 ? 0.5f : 0.0f);
    for (int mode = 5; mode <= 15; ++mode) {
        Distortion d = makeDist(float(mode), 32, 70, 90);
        VoiceFilter f{};
        filterInit(f);
        // Distortion modes 5 to 15 map to filter modes 1 to 11, with A and B passed on unchanged.
        // Gain 32 is an input gain of 1, so the reference needs no scaling.
        filterSet(f, float(mode - 4), 70, 90, kRate);
        std::vector<float> want = in;
        filterRender(f, want.data(), want.data(), 300);
        EXPECT_TRUE(voicetest::sameBits(run(d, in), want)) << mode;
    }
}

TEST_F(DistortionTest, ModesFrom16ActAsTheirValueModulo16) {
    std::vector<float> in(200);
    for (int i = 0; i < 200; ++i) in[i] = 1.3f * float(std::sin(0.05 * i));
    for (int mode = 1; mode < 16; ++mode) {
        Distortion low = makeDist(float(mode), 50, 80, 70);
        Distortion high = makeDist(float(mode + 16), 50, 80, 70);
        Distortion higher = makeDist(float(mode + 112), 50, 80, 70);
        const std::vector<float> want = run(low, in);
        EXPECT_TRUE(voicetest::sameBits(run(high, in), want)) << mode;
        EXPECT_TRUE(voicetest::sameBits(run(higher, in), want)) << mode;
    }
}

TEST_F(DistortionTest, StereoRunsBothSides) {
    std::vector<float> stereo(400);
    std::vector<float> left(200), right(200);
    for (int i = 0; i < 200; ++i) {
        left[i] = stereo[2 * i] = float(std::sin(0.05 * i));
        right[i] = stereo[2 * i + 1] = 0.5f * float(std::cos(0.21 * i));
    }
    for (int mode : {1, 2, 3, 4, 5, 10, 11, 12}) {
        Distortion st = makeDist(float(mode), 40, 60, 75);
        // Each side needs its own mono unit, since rendering the left signal would leave its state
        // behind for the right.
        Distortion ml = makeDist(float(mode), 40, 60, 75), mr = makeDist(float(mode), 40, 60, 75);
        std::vector<float> out = stereo;
        distortionRenderStereo(st, out.data(), out.data(), 200);
        const std::vector<float> wl = run(ml, left), wr = run(mr, right);
        for (int i = 0; i < 200; ++i) {
            if (mode == 12) {  // filter mode 8 bypasses: the block stays as it was
                ASSERT_EQ(out[2 * i], left[i]);
                ASSERT_EQ(out[2 * i + 1], right[i]);
                continue;
            }
            ASSERT_EQ(floatBits(out[2 * i]), floatBits(wl[i])) << mode << " " << i;
            ASSERT_EQ(floatBits(out[2 * i + 1]), floatBits(wr[i])) << mode << " " << i;
        }
    }
    // Off copies all 2n floats between distinct blocks.
    Distortion off = makeDist(0, 32, 0, 0);
    std::vector<float> copy(400, 9.0f);
    distortionRenderStereo(off, stereo.data(), copy.data(), 200);
    EXPECT_EQ(copy, stereo);
}

TEST_F(DistortionTest, InitClearsTheRunningStates) {
    Distortion d = makeDist(4, 32, 100, 0);
    run(d, std::vector<float>(100, 1.0f));
    // Set by hand so that these fields are certain to be non-zero before the second init. The
    // stride must return to 1, not 0.
    d.filterA.low = d.filterB.band = 1.0f;
    d.filterB.stride = 2;
    distortionInit(d);
    EXPECT_EQ(d.decimPhase, 0u);
    EXPECT_EQ(d.heldLeft, 0.0f);
    EXPECT_EQ(d.heldRight, 0.0f);
    EXPECT_EQ(d.filterA.low, 0.0f);
    EXPECT_EQ(d.filterB.band, 0.0f);
    EXPECT_EQ(d.filterB.stride, 1);
    EXPECT_EQ(d.decimIncrement, makeDist(4, 32, 100, 0).decimIncrement);  // settings kept
}

class DcFilterTest : public voicetest::RateFixture {};

TEST_F(DcFilterTest, ConstantInputDecaysByThePolePerSample) {
    DcFilter dc{};
    dcInit(dc, kRate.dcPole);
    std::vector<float> buf(2000, 1.0f);
    dcFilterRender(dc, buf.data(), buf.data(), 2000);
    EXPECT_EQ(buf[0], 1.0f);
    // The output is the input's change plus the pole times the last output. The first sample steps
    // from 0 to 1 and gives 1; the second has no change and gives 0 + pole * 1.
    EXPECT_EQ(buf[1], kRate.dcPole);
    for (int i = 2; i < 2000; ++i) EXPECT_NEAR(buf[i] / buf[i - 1], kRate.dcPole, 1e-5f) << i;
    EXPECT_LT(buf[1999], 0.005f);
    EXPECT_EQ(dc.inPrevLeft, 1.0f);
    EXPECT_EQ(dc.outPrevLeft, buf[1999]);
}

TEST_F(DcFilterTest, TinyValuesFlushToExactZero) {
    DcFilter dc{};
    dcInit(dc, kRate.dcPole);
    std::vector<float> buf = {1e-13f, 0.0f, 0.0f, 2e-13f, 1e-13f};  // below half of 2^-41
    dcFilterRender(dc, buf.data(), buf.data(), 5);
    // A zero bit pattern means +0. Falling inputs give tiny negative differences, and those must
    // not leave -0 behind.
    for (float v : buf) EXPECT_EQ(floatBits(v), 0u);
    // Outputs are whole multiples of 2^-41.
    std::vector<float> s = {0.3f, 0.1f, -0.2f};
    dcFilterRender(dc, s.data(), s.data(), 3);
    // Widening to double and fmod are both exact, so a zero remainder proves the value lies on the
    // grid.
    for (float v : s) EXPECT_EQ(std::fmod(double(v), std::ldexp(1.0, -41)), 0.0) << v;
}

TEST_F(DcFilterTest, StereoSidesHaveTheirOwnStates) {
    DcFilter st{}, l{}, r{};
    dcInit(st, kRate.dcPole);
    dcInit(l, kRate.dcPole);
    dcInit(r, kRate.dcPole);
    std::vector<float> stereo(200), left(100), right(100);
    for (int i = 0; i < 100; ++i) {
        left[i] = stereo[2 * i] = 0.5f + 0.1f * float(i % 3);
        right[i] = stereo[2 * i + 1] = -0.25f;
    }
    dcFilterRenderStereo(st, stereo.data(), stereo.data(), 100);
    dcFilterRender(l, left.data(), left.data(), 100);
    dcFilterRender(r, right.data(), right.data(), 100);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(stereo[2 * i], left[i]);
        ASSERT_EQ(stereo[2 * i + 1], right[i]);
    }
    // A mono filter keeps its history in the left fields, so the stereo filter's right history is
    // matched with the left one of r.
    EXPECT_EQ(st.outPrevRight, r.outPrevLeft);
    dcClear(st);
    EXPECT_EQ(st.inPrevLeft, 0.0f);
    EXPECT_EQ(st.outPrevLeft, 0.0f);
    EXPECT_EQ(st.inPrevRight, 0.0f);
    EXPECT_EQ(st.outPrevRight, 0.0f);
}

}  // namespace
