#include "synth/units/bass_boost.h"

#include <cmath>
#include <vector>

#include "fx_test_util.h"

namespace {

using namespace synth;
using fxtest::kRate;

constexpr float kAD = kAntiDenormal;

class BassBoostTest : public fxtest::FxFixture {};

BassBoost boostAt(float value) {
    BassBoost b{};
    boostSet(b, value, kRate);
    return b;
}

// The steady gain for a sine of the given frequency, both sides at once (left sine,
// right the same sine negated).
float gainAt(BassBoost b, double hz) {
    const int n = 44100;
    std::vector<float> block(2 * n);
    for (int i = 0; i < n; ++i) {
        const float x = float(0.25 * std::sin(2.0 * M_PI * hz * i / 44100.0));
        block[2 * i] = x;
        block[2 * i + 1] = -x;
    }
    for (int at = 0; at < n; at += 128) boostRender(b, block.data() + 2 * at, std::min(128, n - at));
    float peakL = 0, peakR = 0;
    for (int i = n / 2; i < n; ++i) {
        peakL = std::fmax(peakL, std::fabs(block[2 * i]));
        peakR = std::fmax(peakR, std::fabs(block[2 * i + 1]));
    }
    EXPECT_NEAR(peakL, peakR, 1e-4f);
    return peakL / 0.25f;
}

TEST_F(BassBoostTest, ShelfGainBelowTheCornerIsASquared) {
    struct Case {
        float value;
        float lowGain;  // A^2 = 2^(value/64)
    };
    for (const Case& c : {Case{128, 4.0f}, Case{127, 3.957f}, Case{64, 2.0f}, Case{0.6f, 1.0065f}}) {
        BassBoost b = boostAt(c.value);
        // The DC gain of the coefficients, and a measured 20 Hz tone.
        const float dc = (b.b0 + b.b1 + b.b2) / (1.0f + b.a1 + b.a2);
        EXPECT_NEAR(dc, c.lowGain, 2e-3f * c.lowGain) << c.value;
        EXPECT_NEAR(gainAt(b, 20.0), c.lowGain, 1e-2f * c.lowGain) << c.value;
        // Far above the corner the shelf passes the signal unchanged.
        EXPECT_NEAR(gainAt(b, 8000.0), 1.0f, 1e-2f) << c.value;
        // At the corner the gain is A (half the shelf in dB).
        EXPECT_NEAR(gainAt(b, 150.0), std::sqrt(c.lowGain), 2e-2f * c.lowGain) << c.value;
    }
}

TEST_F(BassBoostTest, RoundedSwitchAndUnroundedGain) {
    BassBoost off = boostAt(0.4f);
    EXPECT_EQ(off.on, 0);
    EXPECT_EQ(off.b0, 0.0f);
    std::vector<float> block = {0.5f, -0.25f, 1e-40f, -0.0f};
    const std::vector<float> kept = block;
    boostRender(off, block.data(), 2);
    EXPECT_TRUE(fxtest::sameBits(block, kept));

    BassBoost on = boostAt(0.6f);
    EXPECT_EQ(on.on, 1);
    // Set from 0.6, not from the rounded 1.
    const BassBoost one = boostAt(1.0f);
    EXPECT_NE(on.b0, one.b0);
    EXPECT_EQ(boostAt(1.5f).on, 2);
    EXPECT_EQ(boostAt(2.5f).on, 2);
}

TEST_F(BassBoostTest, SwitchingOffKeepsCoefficientsAndMemories) {
    BassBoost b = boostAt(100);
    std::vector<float> block(2 * 64, 0.3f);
    boostRender(b, block.data(), 64);
    const BassBoost before = b;
    boostSet(b, 0.0f, kRate);
    EXPECT_EQ(b.on, 0);
    EXPECT_EQ(b.b0, before.b0);
    EXPECT_EQ(b.a2, before.a2);
    std::vector<float> more(2 * 64, 0.7f);
    boostRender(b, more.data(), 64);
    EXPECT_EQ(more[0], 0.7f);
    EXPECT_EQ(b.y1L, before.y1L);
    EXPECT_EQ(b.x1R, before.x1R);
    // Back on: continues from the kept memories.
    boostSet(b, 100, kRate);
    BassBoost fresh = boostAt(100);
    std::vector<float> a(2 * 4, 0.3f), c = a;
    boostRender(b, a.data(), 4);
    boostRender(fresh, c.data(), 4);
    EXPECT_NE(a[0], c[0]);
}

TEST_F(BassBoostTest, FirstSamplesFollowTheDifferenceEquation) {
    // From rest, y0 = b0 x0 and y1 = (b0 x1 + b1 x0) - a1 y0, with the guard in every x.
    BassBoost b = boostAt(96);
    std::vector<float> block = {1.0f, 0.0f, 0.5f, 0.0f};
    boostRender(b, block.data(), 2);
    const float x0 = 1.0f + kAD, x1 = 0.5f + kAD;
    const float y0 = b.b0 * x0;
    EXPECT_EQ(block[0], y0);
    EXPECT_EQ(block[2], ((b.b0 * x1 + b.b1 * x0) + b.b2 * 0.0f) - b.a1 * y0 - b.a2 * 0.0f);
    // The right side ran over its own memories: only the guard entered it.
    EXPECT_EQ(block[1], b.b0 * kAD);
    EXPECT_EQ(b.x1R, kAD);
    EXPECT_EQ(b.x1L, x1);
    EXPECT_EQ(b.x2L, x0);
    EXPECT_EQ(b.y2L, y0);
}

}  // namespace
