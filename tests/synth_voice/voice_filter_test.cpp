/*
 * Checks the voice filter from two sides: which coefficients a setting writes, and what a block
 * becomes once rendered with them. Tests typically build a filter with makeFilter, feed it a
 * constant, a sine, an impulse or silence through run, and judge the settled end of the output.
 * Filter states live in the VoiceFilter struct and carry on from one run to the next, so a
 * comparison needs a fresh filter or a copy taken before rendering. filterInit clears those states
 * but leaves the mode alone.
 */
#include "synth/units/voice_filter.h"

#include <cmath>

#include "voice_test_util.h"

namespace {

using namespace synth;
using voicetest::kRate;

VoiceFilter makeFilter(float mode, float cutoff, float resonance) {
    VoiceFilter f{};
    filterInit(f);
    filterSet(f, mode, cutoff, resonance, kRate);
    return f;
}

// The buffer comes in by value and is rendered in place, so the caller's input stays as it was
// while f keeps its new states. The frame count is floats over stride: 600 floats at stride 2 give
// 300 frames.
std::vector<float> run(VoiceFilter& f, std::vector<float> buf) {
    filterRender(f, buf.data(), buf.data(), int(buf.size()) / f.stride);
    return buf;
}

std::vector<float> sine(double cyclesPerSample, int n, float amp = 0.5f) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = amp * float(std::sin(2 * M_PI * cyclesPerSample * i));
    return v;
}

// Skipping the samples before from keeps the settling out of the measure. from must lie below
// v.size(), or the mean divides by zero.
double rms(const std::vector<float>& v, int from) {
    double s = 0;
    for (size_t i = from; i < v.size(); ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(v.size() - from));
}

// The base's NumericMode member is built before each test body, so filters are set and rendered
// under the synthesis numeric mode.
class VoiceFilterTest : public voicetest::RateFixture {};

TEST_F(VoiceFilterTest, CutoffCurve) {
    // The three points lie on 2^(10 (c - 128) / 128), ten octaves over the range: c = 0 gives
    // 2^-10 and c = 128 gives 1. Damping falls as 1 - resonance / 128, so 32 gives 0.75.
    EXPECT_EQ(makeFilter(1, 0, 0).svfF, 1.0f / 1024.0f);
    EXPECT_NEAR(makeFilter(1, 127, 0).svfF, std::exp2(-10.0 / 128.0), 1e-7);  // about 0.9473
    EXPECT_EQ(makeFilter(1, 128, 0).svfF, 1.0f);
    EXPECT_EQ(makeFilter(1, 0, 32).svfDamping, 0.75f);
    EXPECT_EQ(makeFilter(1, 0, 128).svfDamping, 0.0f);
    // The ladder at resonance 0 has no feedback and a loss-free pole pair: K = 1 - 2P.
    VoiceFilter l = makeFilter(6, 64, 0);
    EXPECT_EQ(l.ladderR, 0.0f);
    EXPECT_EQ(l.ladderK, -(2.0f * l.ladderP - 1.0f));
    EXPECT_GT(makeFilter(6, 64, 100).ladderR, 3.0f);
}

TEST_F(VoiceFilterTest, ModeFamilyByWholeValueRenderingByLowBits) {
    // Coefficients are chosen by the low byte of the whole rounded mode read as signed
    // (below 6 state-variable, else ladder); rendering goes by its low three bits.
    struct Case {
        // 134 shows the two rules parting: as a signed byte it is -122, below 6, so the
        // state-variable coefficients are written, yet its low three bits are 6 and it renders as
        // the ladder. 5.4 rounds to 5 and 5.5 to 6, which changes the family.
        float mode;
        bool setsSvf;
        int rendersAs;
    } cases[] = {
        {1, true, 1},   {5, true, 5},    {6, false, 6},  {7, false, 7},   {8, false, 0},
        {9, false, 1},  {13, false, 5},  {14, false, 6}, {15, false, 7},  {128, true, 0},
        {129, true, 1}, {134, true, 6},  {255, true, 7}, {5.4f, true, 5}, {5.5f, false, 6},
    };
    const std::vector<float> input = sine(0.01, 400);
    for (const Case& c : cases) {
        VoiceFilter f{};
        filterInit(f);
        // Both families first get values unlike the final 100 and 10, so a family left alone by
        // the last call can be told from one it has rewritten.
        filterSet(f, 1, 30, 40, kRate);   // earlier state-variable setting
        filterSet(f, 6, 90, 70, kRate);   // earlier ladder setting
        const VoiceFilter before = f;
        filterSet(f, c.mode, 100, 10, kRate);
        VoiceFilter svfNew = makeFilter(1, 100, 10), ladderNew = makeFilter(6, 100, 10);
        if (c.setsSvf) {
            EXPECT_EQ(f.svfF, svfNew.svfF) << c.mode;
            EXPECT_EQ(f.svfDamping, svfNew.svfDamping) << c.mode;
            EXPECT_EQ(f.ladderP, before.ladderP) << c.mode;
            EXPECT_EQ(f.ladderR, before.ladderR) << c.mode;
        } else {
            EXPECT_EQ(f.svfF, before.svfF) << c.mode;
            EXPECT_EQ(f.svfDamping, before.svfDamping) << c.mode;
            EXPECT_EQ(f.ladderP, ladderNew.ladderP) << c.mode;
            EXPECT_EQ(f.ladderK, ladderNew.ladderK) << c.mode;
            EXPECT_EQ(f.ladderR, ladderNew.ladderR) << c.mode;
        }
        // The copy has to be taken before run changes f. It shares f's coefficients and states and
        // differs in mode alone, so equal bits mean that both modes render alike.
        VoiceFilter ref = f;
        ref.mode = c.rendersAs;
        EXPECT_TRUE(voicetest::sameBits(run(f, input), run(ref, input))) << c.mode;
    }
}

TEST_F(VoiceFilterTest, SteadyResponseToAConstant) {
    // Small enough for the ladder's soft clip to stay out of the way.
    const float in = 0.05f;
    struct Case {
        float mode, resonance;
        // The last row accepts 0.0125 plus or minus 0.01, that is 0.0025 to 0.0225, so an output
        // at the full 0.05 fails.
        float settled;
        float tolerance;
    } cases[] = {
        {1, 20, in, 5e-5f},  {2, 20, 0.0f, 5e-5f}, {3, 20, 0.0f, 5e-5f}, {4, 20, in, 5e-5f},
        {5, 20, in, 5e-5f},  {6, 0, in, 1e-3f},    {7, 0, 0.0f, 1e-3f},
        // Ladder feedback lowers the pass band.
        {6, 64, 0.25f * in, 0.2f * in},
    };
    for (const Case& c : cases) {
        VoiceFilter f = makeFilter(c.mode, 80, c.resonance);
        std::vector<float> out = run(f, std::vector<float>(20000, in));
        EXPECT_NEAR(out.back(), c.settled, c.tolerance) << c.mode << " " << c.resonance;
    }
}

TEST_F(VoiceFilterTest, LowPassesCutAndHighPassesKeepHighFrequencies) {
    const int n = 40000, from = 20000;
    struct Case {
        float mode, cutoff;
        // The measured half holds whole cycles even of the slow tones, 2 at 0.0001 and 10 at
        // 0.0005, so their rms is not skewed by a part cycle.
        double pass, stop;  // cycles per sample kept and removed
    } cases[] = {
        {1, 40, 0.0001, 0.2}, {6, 40, 0.0001, 0.2}, {3, 80, 0.3, 0.0005}, {7, 80, 0.3, 0.0005},
    };
    for (const Case& c : cases) {
        const std::vector<float> pass = sine(c.pass, n, 0.05f), stop = sine(c.stop, n, 0.05f);
        // Each tone gets its own filter, as states left by the first run would leak into the
        // second.
        VoiceFilter a = makeFilter(c.mode, c.cutoff, 0), b = makeFilter(c.mode, c.cutoff, 0);
        EXPECT_GT(rms(run(a, pass), from), 0.8 * rms(pass, from)) << c.mode;
        EXPECT_LT(rms(run(b, stop), from), 0.2 * rms(stop, from)) << c.mode;
    }
    // A notch removes its own frequency, the band-pass keeps it. The state-variable filter
    // runs at twice the sample rate: F = 2 sin(pi fc / 2).
    VoiceFilter probe = makeFilter(2, 60, 100);
    // Solves that relation for fc. At cutoff 60, F is 2^-5.3125, about 0.0252, which gives about
    // 0.008 cycles per sample, or 353 Hz.
    const double fc = 2.0 * std::asin(probe.svfF / 2.0) / M_PI;
    const std::vector<float> atCutoff = sine(fc, n, 0.05f);
    VoiceFilter notch = makeFilter(4, 60, 100), band = makeFilter(2, 60, 100);
    EXPECT_LT(rms(run(notch, atCutoff), from), 0.1 * rms(atCutoff, from));
    EXPECT_GT(rms(run(band, atCutoff), from), 0.5 * rms(atCutoff, from));
}

TEST_F(VoiceFilterTest, ZeroDampingRingsOnAfterAnImpulse) {
    // Resonance 128 makes the damping 0, so the band-pass should go on ringing: the peak of the
    // last 2000 samples is held against that of the first 2000.
    VoiceFilter f = makeFilter(2, 40, 128);
    std::vector<float> in(40000, 0.0f);
    in[0] = 1.0f;
    std::vector<float> out = run(f, in);
    float early = 0, late = 0;
    for (int i = 0; i < 2000; ++i) early = std::max(early, std::fabs(out[i]));
    for (int i = 38000; i < 40000; ++i) late = std::max(late, std::fabs(out[i]));
    EXPECT_GT(late, 0.5f * early);
    EXPECT_TRUE(voicetest::allFinite(out));
}

TEST_F(VoiceFilterTest, SilenceSettlesOnTheAntiDenormalOffset) {
    VoiceFilter f{};
    filterInit(f);
    // Coefficients are written by hand, so this case does not rest on the cutoff curve. On zero
    // input a band-pass would decay towards subnormal values; the output has to stop at a small
    // constant instead.
    f.mode = 2;
    f.svfF = 0.2f;
    f.svfDamping = 0.5f;
    std::vector<float> out = run(f, std::vector<float>(5000, 0.0f));
    EXPECT_GT(out.back(), 3e-6f);
    EXPECT_LT(out.back(), 3e-5f);
    EXPECT_EQ(out.back(), out[out.size() - 2]);  // settled to a constant
}

TEST_F(VoiceFilterTest, BypassCopiesConsecutiveFloatsOrLeavesTheBlock) {
    VoiceFilter f = makeFilter(0, 64, 64);
    // -0.0 equals 0.0 in a float comparison and 1e-40 is subnormal, so the bits are compared to
    // show that both came through unchanged.
    std::vector<float> block = {1.0f, -2.0f, 1e-40f, -0.0f};
    const std::vector<float> kept = block;
    filterRender(f, block.data(), block.data(), 4);
    EXPECT_TRUE(voicetest::sameBits(block, kept));

    // Bypass does not follow the stride: 3 frames copy the floats 1, 2, 3 and not 1, 3, 5, and the
    // rest of out keeps its 9.
    f.stride = 2;
    std::vector<float> in = {1, 2, 3, 4, 5, 6}, out(6, 9.0f);
    filterRender(f, in.data(), out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 9, 9, 9}));
}

TEST_F(VoiceFilterTest, StrideTwoFiltersOneSideAsMono) {
    for (float mode : {1.0f, 5.0f, 6.0f, 7.0f}) {
        const std::vector<float> left = sine(0.03, 300), right = sine(0.11, 300, 0.3f);
        std::vector<float> stereo(600);
        for (int i = 0; i < 300; ++i) {
            stereo[2 * i] = left[i];
            stereo[2 * i + 1] = right[i];
        }
        VoiceFilter mono = makeFilter(mode, 70, 60), side = makeFilter(mode, 70, 60);
        // With stride 2, run passes 300 frames for the 600 floats. The left side must match the
        // mono result bit for bit and the right side must come back untouched.
        side.stride = 2;
        const std::vector<float> want = run(mono, left);
        const std::vector<float> got = run(side, stereo);
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(floatBits(got[2 * i]), floatBits(want[i])) << mode << " " << i;
            ASSERT_EQ(got[2 * i + 1], right[i]) << mode << " " << i;
        }
    }
}

TEST_F(VoiceFilterTest, EachFamilyKeepsItsStatesAcrossModeChanges) {
    VoiceFilter f = makeFilter(6, 70, 50);
    run(f, sine(0.02, 200));
    const VoiceFilter ladderDone = f;
    filterSet(f, 1, 70, 50, kRate);
    run(f, sine(0.02, 200));
    EXPECT_EQ(f.ladderY4, ladderDone.ladderY4);
    EXPECT_EQ(f.ladderIn, ladderDone.ladderIn);
    EXPECT_NE(f.low, ladderDone.low);

    filterInit(f);
    EXPECT_EQ(f.low, 0.0f);
    EXPECT_EQ(f.band, 0.0f);
    EXPECT_EQ(f.ladderY1, 0.0f);
    EXPECT_EQ(f.ladderY4, 0.0f);
    EXPECT_EQ(f.ladderIn, 0.0f);
    EXPECT_EQ(f.mode, 1);  // the setting survives
}

TEST_F(VoiceFilterTest, LadderSoftClipBoundsALoudInput) {
    VoiceFilter f = makeFilter(6, 100, 0);
    std::vector<float> out = run(f, std::vector<float>(2000, 10.0f));
    // The bound below is one-sided, so this check is what catches an output of minus infinity.
    EXPECT_TRUE(voicetest::allFinite(out));
    // The cubic clip y - y^3/6 peaks at y = sqrt(2) with 2 sqrt(2) / 3.
    for (float v : out) EXPECT_LE(v, 0.9428091f + 1e-5f);
}

}  // namespace
