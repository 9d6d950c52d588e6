#include "synth/units/compressor.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "fx_test_util.h"

namespace {

using namespace synth;

constexpr float kAD = kAntiDenormal;

// A zeroed compressor (as the instance's zeroing leaves it), initialised and set.
struct Comp {
    std::unique_ptr<Compressor> c = std::make_unique<Compressor>();
    std::vector<float> detector = std::vector<float>(2 * 280);
    explicit Comp(std::vector<float> q) {
        compressorInit(*c);
        set(q);
    }
    void set(std::vector<float> q) { compressorSet(*c, q.data()); }
    // Runs the block in frames of 128 (as the frame render does).
    void run(std::vector<float>& block) {
        const int frames = int(block.size() / 2);
        for (int at = 0; at < frames; at += 128) {
            const int n = frames - at < 128 ? frames - at : 128;
            compressorRender(*c, block.data() + 2 * at, n, detector.data());
        }
    }
};

// q: detection, stereo, auto gain, lookahead ms, threshold, ratio, attack, release, out gain
std::vector<float> params(float q0, float q1, float q2, float q3, float q4, float q5,
                          float q6 = 0, float q7 = 0, float q8 = 64) {
    return {q0, q1, q2, q3, q4, q5, q6, q7, q8};
}

class CompressorTest : public fxtest::FxFixture {};

TEST_F(CompressorTest, ModeFromDetectionAndStereo) {
    struct Case {
        float q0, q1;
        int32_t mode;
    };
    const Case cases[] = {
        {0, 0, 5}, {0, 1, 7}, {1, 0, 0}, {1, 1, 2}, {2, 0, 1}, {2, 1, 3},
        {1, 2, 4},  // stereo 2 sets the off bit whatever the detection
        {2, 2, 5}, {3, 0, 0}, {4, 1, 3},
        {0.5f, 0, 5},  // rounds to 0 (ties to even)
        {1.5f, 0, 1},  // rounds to 2
        {128, 128, ((127 & 5) + 256)},
    };
    for (const Case& k : cases) {
        Comp c(params(k.q0, k.q1, 0, 0, 64, 0));
        EXPECT_EQ(c.c->mode, k.mode) << k.q0 << " " << k.q1;
    }
}

TEST_F(CompressorTest, SettingsFromTheParameters) {
    // The tune's master block.
    Comp c(params(1, 1, 1, 2, 88, 64, 63, 106, 63));
    EXPECT_EQ(c.c->lookahead, 88);
    EXPECT_NEAR(1.0f / c.c->inputGain, 0.917f, 5e-4f);
    EXPECT_EQ(c.c->ratio, 0.5f);
    EXPECT_NEAR(c.c->attack, 0.01667f, 1e-5f);
    EXPECT_NEAR(c.c->release, 0.0001026f, 1e-7f);
    EXPECT_EQ(c.c->outputGain, pow2(-0.0625f));

    // Without automatic gain the output returns to the input's scale: T x 2^((q8-64)/16).
    Comp d(params(1, 0, 0, 127, 128, 128, 0, 0, 80));
    EXPECT_EQ(d.c->lookahead, 5601);
    EXPECT_EQ(d.c->inputGain, 0.125f);
    EXPECT_EQ(d.c->outputGain, 16.0f);
    EXPECT_EQ(d.c->ratio, 1.0f);
    EXPECT_EQ(d.c->attack, 1.0f);
    EXPECT_EQ(d.c->release, 1.0f);

    Comp e(params(1, 0, 0.4f, 128, 0, 127, 127, 127, 0));
    EXPECT_EQ(e.c->lookahead, 5645);
    EXPECT_EQ(e.c->inputGain, 128.0f);
    EXPECT_EQ(e.c->outputGain, (1.0f / 128.0f) * (1.0f / 16.0f));  // q2 rounds to 0
    EXPECT_NEAR(e.c->attack, 2.6e-4f, 1e-5f);
    EXPECT_NEAR(e.c->release, 1.66e-5f, 1e-7f);
}

TEST_F(CompressorTest, ModeChangeResetsDetectorAndGains) {
    // A first setting with mode 0 matches the zeroed previous mode: gains stay 0.
    Comp c(params(1, 0, 1, 0, 64, 64));
    EXPECT_EQ(c.c->gainL, 0.0f);
    EXPECT_EQ(c.c->gainR, 0.0f);

    // RMS stereo: memories fill.
    c.set(params(2, 1, 1, 3, 64, 64));
    EXPECT_EQ(c.c->gainL, 1.0f);
    std::vector<float> block(2 * 256, 0.7f);
    c.run(block);
    ASSERT_NE(c.c->rmsSumL, 0.0f);
    const int32_t ringIndex = c.c->lookaheadIndex;
    const int32_t rmsIndex = c.c->rmsIndex;
    c.c->gainL = 0.5f;
    c.c->gainR = 0.25f;

    // Changes of q2 to q8 keep everything.
    c.set(params(2, 1, 0, 100, 10, 0, 30, 30, 10));
    EXPECT_EQ(c.c->gainL, 0.5f);
    EXPECT_EQ(c.c->gainR, 0.25f);
    EXPECT_NE(c.c->rmsSumL, 0.0f);

    // A change of the detector: gains 1, sums and window cleared; ring and indices kept.
    c.set(params(1, 1, 0, 100, 10, 0, 30, 30, 10));
    EXPECT_EQ(c.c->gainL, 1.0f);
    EXPECT_EQ(c.c->gainR, 1.0f);
    EXPECT_EQ(c.c->rmsSumL, 0.0f);
    EXPECT_EQ(c.c->rmsSumR, 0.0f);
    EXPECT_EQ(c.c->peakL, 0.0f);
    for (float w : c.c->rmsWindow) ASSERT_EQ(w, 0.0f);
    EXPECT_EQ(c.c->lookaheadIndex, ringIndex);
    EXPECT_EQ(c.c->rmsIndex, rmsIndex);
    EXPECT_NE(c.c->lookaheadRing[0], 0.0f);
}

TEST_F(CompressorTest, OffPassesTheBlockUntouchedAndUndelayed) {
    for (const auto& q : {params(0, 0, 1, 50, 0, 128), params(2, 2, 1, 50, 0, 128)}) {
        Comp c(q);
        std::vector<float> block = {0.5f, -0.25f, 1e-40f, -0.0f, 30.0f, -7.0f};
        const std::vector<float> kept = block;
        c.run(block);
        EXPECT_TRUE(fxtest::sameBits(block, kept));
        EXPECT_EQ(c.c->lookaheadIndex, 0);
    }
}

// Ratio 0 and threshold 8 (input scale exactly 1/8, output scale 8): the gain stays at 1,
// so the unit is a pure delay of lookahead + 1 samples.
TEST_F(CompressorTest, AudioLeavesLookaheadPlusOneSamplesLate) {
    for (float ms : {0.0f, 2.0f, 10.0f}) {
        Comp c(params(2, 1, 0, ms, 128, 0));
        const int late = toInt32(ms * 44.1f) + 1;
        std::vector<float> block(2 * 600, 0.0f);
        block[2 * 5] = 0.75f;       // left at 5
        block[2 * 9 + 1] = -1.5f;   // right at 9
        c.run(block);
        for (int i = 0; i < 600; ++i) {
            ASSERT_EQ(block[2 * i], i == 5 + late ? 0.75f : 0.0f) << ms << " " << i;
            ASSERT_EQ(block[2 * i + 1], i == 9 + late ? -1.5f : 0.0f) << ms << " " << i;
        }
        // One index for both sides: it advanced once per frame, not twice.
        EXPECT_EQ(c.c->lookaheadIndex, 600 % late);
    }
}

TEST_F(CompressorTest, ShrinkingTheLookaheadUsesTheCurrentPlaceOnceMore) {
    Comp c(params(2, 1, 0, 2, 128, 0));  // 88: a ring of 89 places
    std::vector<float> ramp(2 * 100);
    for (int i = 0; i < 100; ++i) ramp[2 * i] = ramp[2 * i + 1] = float(i + 1);
    c.run(ramp);
    ASSERT_EQ(c.c->lookaheadIndex, 100 % 89);
    c.set(params(2, 1, 0, 0, 128, 0));  // no lookahead: one place
    std::vector<float> next = {101, 101, 102, 102, 103, 103};
    c.run(next);
    // Place 11 still holds sample 11 (value 12); then place 0, written at sample 89 (90),
    // then place 0 again.
    EXPECT_EQ(next[0], 12.0f);
    EXPECT_EQ(next[2], 90.0f);
    EXPECT_EQ(next[4], 102.0f);
    EXPECT_EQ(next[5], 102.0f);
    EXPECT_EQ(c.c->lookaheadIndex, 0);
}

// The ring and the gain stage one sample at a time, a side after the other, with the index
// folding back after each sample: the ring in runs of slots (in place in the render, into
// another buffer for the strips side by side) must end the same.
void delayAndGainBySample(Compressor& c, const float* detector, float* block, int n) {
    int32_t end = c.lookaheadIndex;
    float* gains[2] = {&c.gainL, &c.gainR};
    for (int side = 0; side < 2; ++side) {
        int32_t idx = c.lookaheadIndex;
        for (int i = 0; i < n; ++i) {
            float& slot = c.lookaheadRing[2 * idx + side];
            const float delayed = slot;
            slot = block[2 * i + side] * c.inputGain;
            if (++idx > c.lookahead) idx = 0;
            block[2 * i + side] = compressorGainStep(detector[2 * i + side], delayed, *gains[side], c.ratio, c.attack,
                                                     c.release, c.outputGain);
        }
        end = idx;
    }
    c.lookaheadIndex = end;
}

// Over blocks of odd lengths, with the lookahead growing and shrinking (an index left
// beyond the ring's end) between them, for every detector.
TEST_F(CompressorTest, TheRingInRunsMatchesItSampleBySample) {
    uint32_t seed = 5;
    auto unit = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) * (1.0f / 16777216.0f);
    };
    const float lookaheads[] = {0.0f, 0.05f, 1.0f, 2.9f, 6.0f, 40.0f, 0.0f, 129.5f, 3.0f};
    const int lengths[] = {1, 7, 128, 93, 280, 64};
    for (int mode = 0; mode < 4; ++mode) {
        Comp a(params(float(1 + (mode & 1)), float(mode >> 1), 0, 0, 40, 90, 30, 60));
        Comp b(params(float(1 + (mode & 1)), float(mode >> 1), 0, 0, 40, 90, 30, 60));
        Comp c(params(float(1 + (mode & 1)), float(mode >> 1), 0, 0, 40, 90, 30, 60));
        std::vector<float> detector(2 * 280), delayed(2 * 280);
        for (int step = 0; step < 27; ++step) {
            const float ms = lookaheads[step % 9];
            for (Comp* k : {&a, &b, &c}) k->set(params(float(1 + (mode & 1)), float(mode >> 1), 0, ms, 40, 90, 30, 60));
            const int n = lengths[step % 6];
            std::vector<float> x(2 * n);
            for (float& v : x) v = 4.0f * unit() - 2.0f;
            std::vector<float> y = x, z = x;
            compressorRender(*a.c, x.data(), n, a.detector.data());
            compressorDetect(*b.c, y.data(), detector.data(), n);
            delayAndGainBySample(*b.c, detector.data(), y.data(), n);
            compressorDetect(*c.c, z.data(), detector.data(), n);
            compressorDelay(*c.c, z.data(), delayed.data(), n);
            compressorApplyGain(*c.c, detector.data(), delayed.data(), z.data(), n);
            ASSERT_TRUE(fxtest::sameBits(x, y)) << "mode " << mode << " step " << step;
            ASSERT_TRUE(fxtest::sameBits(z, y)) << "mode " << mode << " step " << step;
            ASSERT_EQ(std::memcmp(a.c.get(), b.c.get(), sizeof(Compressor)), 0) << "mode " << mode << " step " << step;
            ASSERT_EQ(std::memcmp(c.c.get(), b.c.get(), sizeof(Compressor)), 0) << "mode " << mode << " step " << step;
        }
    }
}

TEST_F(CompressorTest, GainCurveTargets) {
    // Threshold 0.25 (q4 = 64), instant attack and release, peak per side, no lookahead.
    // A steady 1.0 is 4 times the threshold: target 1 / (1 + 3 ratio).
    struct Case {
        float q5;
        float out;  // 1.0 x gain; without automatic gain the output keeps the input scale
    };
    const Case cases[] = {{0, 1.0f}, {64, 1.0f / 2.5f}, {128, 0.25f}, {32, 1.0f / 1.75f}};
    for (const Case& k : cases) {
        Comp c(params(1, 1, 0, 0, 64, k.q5));
        std::vector<float> block(2 * 64, 1.0f);
        c.run(block);
        EXPECT_FLOAT_EQ(block[2 * 63], k.out) << k.q5;
        EXPECT_FLOAT_EQ(block[2 * 63 + 1], k.out) << k.q5;
    }
    // Exactly at the threshold the target is exactly 1.
    Comp c(params(1, 1, 0, 0, 64, 128));
    std::vector<float> block(2 * 64, 0.25f);
    c.run(block);
    EXPECT_EQ(c.c->gainL, 1.0f);
    EXPECT_EQ(block[2 * 63], 0.25f);
}

TEST_F(CompressorTest, FullRatioHoldsASteadyLevelAtTheThreshold) {
    // Threshold 0.25 with automatic gain: the threshold leaves at full scale, so a steady
    // level far above it settles at 1.0 x outputGain, whatever the attack.
    Comp c(params(1, 1, 1, 2, 64, 128, 40, 40, 64));
    std::vector<float> block(2 * 128 * 40, 3.0f);
    c.run(block);
    EXPECT_NEAR(block[block.size() - 2], 1.0f, 1e-4f);
    EXPECT_NEAR(block[block.size() - 1], 1.0f, 1e-4f);
}

TEST_F(CompressorTest, QuietSignalAtTheLowestThresholdLeavesAtFullScale) {
    // Ratio 0: the peak memory's guard lifts the detector a little above the level.
    Comp c(params(1, 1, 1, 0, 0, 0));
    std::vector<float> block(2 * 16, 1.0f / 128.0f);
    c.run(block);
    EXPECT_EQ(block[2 * 15], 1.0f);
    EXPECT_EQ(block[2 * 15 + 1], 1.0f);
}

TEST_F(CompressorTest, AttackAndReleaseSmoothTheGain) {
    // Attack 1/2 per sample (q6 = 128/12), release 1/4 (q7 = 256/16).
    Comp c(params(1, 1, 0, 0, 64, 128, 128.0f / 12.0f, 16, 64));
    ASSERT_EQ(c.c->attack, 0.5f);
    ASSERT_EQ(c.c->release, 0.25f);
    std::vector<float> block = {1.0f, 0.0f, 1.0f, 0.0f};
    c.run(block);
    // Target 0.25 on the left: 1 -> 0.625 -> 0.4375; the right stays at 1.
    EXPECT_EQ(c.c->gainL, 0.4375f);
    EXPECT_EQ(c.c->gainR, 1.0f);
    // The peak memory decays slowly, so the target stays low for a while; set the peak
    // below the threshold to see the release.
    c.c->peakL = 0.0f;
    std::vector<float> quiet = {0.0f, 0.0f};
    c.run(quiet);
    EXPECT_EQ(c.c->gainL, 0.4375f + 0.25f * (1.0f - 0.4375f));
}

TEST_F(CompressorTest, FirstPeakLinkedSettingFadesInFromSilence) {
    Comp c(params(1, 0, 1, 0, 128, 0, 0, 20, 64));
    ASSERT_EQ(c.c->gainL, 0.0f);
    std::vector<float> block(2 * 256, 0.5f);
    c.run(block);
    EXPECT_EQ(block[0], 0.0f);  // the ring's first place is empty and the gain 0
    EXPECT_GT(block[2 * 10], 0.0f);
    EXPECT_LT(block[2 * 10], block[2 * 255]);
    EXPECT_GT(c.c->gainL, 0.0f);
    EXPECT_EQ(c.c->gainL, c.c->gainR);
}

TEST_F(CompressorTest, DetectorsOnSilence) {
    // Linked RMS adds the guard to the input (squared: 2^-36 per sample); stereo RMS adds
    // it to each running sum (2^-18 per sample); the peak detectors hold the guard level.
    struct Case {
        float q0, q1;
        float sumL, sumR;
    };
    const Case cases[] = {{2, 0, 128.0f * kAD * kAD, 0.0f}, {2, 1, 128.0f * kAD, 128.0f * kAD}};
    for (const Case& k : cases) {
        Comp c(params(k.q0, k.q1, 1, 0, 64, 64));
        std::vector<float> block(2 * 128, 0.0f);
        c.run(block);
        EXPECT_EQ(c.c->rmsSumL, k.sumL) << k.q1;
        EXPECT_EQ(c.c->rmsSumR, k.sumR) << k.q1;
        EXPECT_EQ(c.c->rmsIndex, 128);
    }
    Comp p(params(1, 1, 1, 0, 64, 64));
    std::vector<float> block(2 * 128, 0.0f);
    p.run(block);
    EXPECT_GT(p.c->peakL, 0.0f);
    EXPECT_EQ(p.c->peakL, p.c->peakR);
    // The guard accumulates, slightly decayed: 2^-18 x (1 + 0.9998 + 0.9998^2 + ...).
    EXPECT_LT(p.c->peakL, 128.0f * kAD);
    EXPECT_NEAR(p.c->peakL, 128.0f * kAD, 128.0f * kAD * 0.013f);
}

TEST_F(CompressorTest, RmsDetectorsMeasureTheWindow) {
    // A steady 0.5 (left) and 0.25 (right) over more than the window: the stereo detector
    // reads about 0.5 and 0.25 relative to the threshold; linked reads their mean.
    Comp s(params(2, 1, 1, 0, 128, 0));
    std::vector<float> block(2 * 128 * 70);
    for (size_t i = 0; i < block.size(); i += 2) {
        block[i] = 0.5f;
        block[i + 1] = -0.25f;
    }
    std::vector<float> copy = block;
    s.run(block);
    EXPECT_NEAR(s.detector[2 * 127] / s.c->inputGain, 0.5f, 1e-3f);
    EXPECT_NEAR(s.detector[2 * 127 + 1] / s.c->inputGain, 0.25f, 1e-3f);
    EXPECT_EQ(s.c->rmsIndex, (128 * 70) % 8192);

    Comp l(params(2, 0, 1, 0, 128, 0));
    l.run(copy);
    EXPECT_NEAR(l.detector[0] / l.c->inputGain, 0.125f, 1e-3f);
    EXPECT_EQ(l.detector[0], l.detector[1]);
}

}  // namespace
