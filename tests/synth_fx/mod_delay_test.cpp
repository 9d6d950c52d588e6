#include "synth/units/mod_delay.h"

#include <vector>

#include "fx_test_util.h"

namespace {

using namespace synth;
using fxtest::kRate;

constexpr float kAD = kAntiDenormal;

// A delay with its own lines, set from q0..q6.
struct Delay {
    std::vector<float> left, right;
    ModDelay d{};
    Delay(int length, std::vector<float> q) : left(length, 1.0f), right(length, 1.0f) {
        d.lineL = left.data();
        d.lineR = right.data();
        d.mask = length - 1;
        d.writePos = 7;
        d.phase = 99;
        modDelayInit(d);
        modDelaySet(d, q.data(), kRate);
    }
};

class ModDelayTest : public fxtest::FxFixture {};

TEST_F(ModDelayTest, InitClearsLinesAndPositionsOnly) {
    Delay x(2048, {64, 64, 0, 0, 0, 0, 64});
    EXPECT_EQ(x.d.writePos, 0);
    EXPECT_EQ(x.d.phase, 0u);
    EXPECT_EQ(fxtest::firstNonZero(x.left), -1);
    EXPECT_EQ(fxtest::firstNonZero(x.right), -1);
    EXPECT_EQ(x.d.mask, 2047);
}

TEST_F(ModDelayTest, SettingsFromTheParameters) {
    struct Case {
        int length;
        std::vector<float> q;
        float wet, dry, feedback;
        int32_t delayL, delayR;
        uint32_t phaseInc, depth, phaseOffset;
    };
    const Case cases[] = {
        // off, no sweep, no offset
        {2048, {64, 64, 0, 0, 0, 0, 64}, 0.0f, 1.0f, 0.0f, 0, 0, 1928, 0, 0},
        // fully wet and inverted; chorus delays step by 8 samples
        {2048, {0, 0, 127, 128, 64, 128, 0}, -1.0f, 0.0f, -1.0f, 1016, 1024, 61685, 1023,
         0x80000000u},
        {2048, {127, 127, 10, 1, 128, 127, 96}, 0.984375f, 0.015625f, 0.984375f, 80, 8,
         1973916, 1015, 0x40000000u},
        // the tune's global delay: steps of 248 samples
        {32768, {94, 71, 72, 85, 0, 0, 64}, 0.46875f, 0.53125f, 0.109375f, 17856, 21080, 1928,
         0, 0},
        // a quarter cycle behind wraps to three quarters of the 32-bit phase
        {32768, {65, 64, 127, 0, 1, 1, 32}, 0.015625f, 0.984375f, 0.0f, 31496, 0, 2035, 8,
         0xC0000000u},
    };
    for (const Case& c : cases) {
        Delay x(c.length, c.q);
        SCOPED_TRACE(c.q[0]);
        EXPECT_EQ(x.d.wet, c.wet);
        EXPECT_EQ(x.d.dry, c.dry);
        EXPECT_EQ(x.d.feedback, c.feedback);
        EXPECT_EQ(x.d.delayL, c.delayL);
        EXPECT_EQ(x.d.delayR, c.delayR);
        EXPECT_EQ(x.d.phaseInc, c.phaseInc);
        EXPECT_EQ(x.d.depth, c.depth);
        EXPECT_EQ(x.d.phaseOffset, c.phaseOffset);
    }
}

TEST_F(ModDelayTest, ChorusWithoutWetIsFrozen) {
    Delay x(2048, {64, 100, 10, 10, 50, 50, 64});
    std::vector<float> block = {0.5f, -0.25f, 1e-40f, -0.0f, 3.0f, 7.0f};
    const std::vector<float> kept = block;
    for (int k = 0; k < 3; ++k) modDelayRenderInsert(x.d, block.data(), 3);
    EXPECT_TRUE(fxtest::sameBits(block, kept));
    EXPECT_EQ(x.d.writePos, 0);
    EXPECT_EQ(x.d.phase, 0u);
    EXPECT_EQ(fxtest::firstNonZero(x.left), -1);
}

// Fully wet and inverted, no feedback, no sweep: the output is minus the delayed input
// (each input carries the guard constant 2^-18).
std::vector<float> impulseResponse(int length, float q2, float q3, int frames) {
    Delay x(length, {0, 64, q2, q3, 0, 0, 64});
    std::vector<float> block(2 * frames, 0.0f);
    block[0] = 1.0f;
    block[1] = 1.0f;
    modDelayRenderInsert(x.d, block.data(), frames);
    return block;
}

TEST_F(ModDelayTest, RightTapSitsOneSampleFurtherThanTheLeft) {
    // delayL = delayR = 80: the right side is 80 samples late, the left 79.
    const std::vector<float> out = impulseResponse(2048, 10, 10, 200);
    for (int i = 0; i < 200; ++i) {
        const float expectL = i < 79 ? 0.0f : (i == 79 ? -(1.0f + kAD) : -kAD);
        const float expectR = i < 80 ? 0.0f : (i == 80 ? -(1.0f + kAD) : -kAD);
        ASSERT_EQ(out[2 * i], expectL) << i;
        ASSERT_EQ(out[2 * i + 1], expectR) << i;
    }
}

TEST_F(ModDelayTest, ZeroDelayReadsTheEntryAboutToBeOverwritten) {
    // A full line late on the right, a line minus one on the left.
    const std::vector<float> out = impulseResponse(2048, 0, 0, 2100);
    EXPECT_EQ(fxtest::firstNonZero(out, 0, 2), 2 * 2047);
    EXPECT_EQ(fxtest::firstNonZero(out, 1, 2), 2 * 2048 + 1);
    EXPECT_EQ(out[2 * 2047], -(1.0f + kAD));
    EXPECT_EQ(out[2 * 2048 + 1], -(1.0f + kAD));
}

TEST_F(ModDelayTest, SweepSplitsIntoWholeSamplesAndAWeightTowardsTheLaterEntry) {
    // Lines hold a ramp, so a read between entries i0 and i0 + 1 gives i0 + weight; the
    // weight is 1 - f with f the sweep's fraction.
    struct Case {
        uint32_t phase, offset, depth;
        int32_t delay;
        float left, right;  // expected reads
    };
    const Case cases[] = {
        // tri = 2^30 for both: whole 0, f = 0.25, weight 0.75
        {0x20000000u, 0, 1, 0, 1000.75f, 999.75f},
        // right a quarter cycle ahead: tri = 0xC0000000 there, f = 0.75
        {0x20000000u, 0x40000000u, 1, 0, 1000.75f, 999.25f},
        // falling half: tri(0xE0000000) = ~0xC0000000 = 0x3FFFFFFF
        {0xE0000000u, 0, 1, 3, 997.75f, 996.75f},
        // depth 100 at the top of the triangle: 99 whole samples, f = 1 - 2^-23, weight ~0
        {0x80000000u, 0, 100, 0, 901.0f, 900.0f},
        // depth 1023 at tri = 2^31: 511 whole samples, f = 0.5
        {0x40000000u, 0, 1023, 10, 479.5f, 478.5f},
    };
    for (const Case& c : cases) {
        Delay x(2048, {0, 64, 0, 0, 0, 0, 64});
        for (int i = 0; i < 2048; ++i) x.left[i] = x.right[i] = float(i);
        x.d.writePos = 1000;
        x.d.phase = c.phase;
        x.d.phaseOffset = c.offset;
        x.d.depth = c.depth;
        x.d.delayL = x.d.delayR = c.delay;
        x.d.phaseInc = 12345;
        float block[2] = {0.0f, 0.0f};
        modDelayRenderInsert(x.d, block, 1);
        SCOPED_TRACE(c.phase);
        EXPECT_FLOAT_EQ(-block[0], c.left);
        EXPECT_FLOAT_EQ(-block[1], c.right);
        EXPECT_EQ(x.d.phase, c.phase + 12345u);
        EXPECT_EQ(x.d.writePos, 1001);
    }
    // The falling half's fraction is 0x1FFFFF / 2^23; the weight is formed as 2 - (1 + f).
    Delay x(2048, {0, 64, 0, 0, 0, 0, 64});
    for (int i = 0; i < 2048; ++i) x.left[i] = x.right[i] = float(i);
    x.d.writePos = 1000;
    x.d.phase = 0xE0000000u;
    x.d.depth = 1;
    float block[2] = {0.0f, 0.0f};
    modDelayRenderInsert(x.d, block, 1);
    const float weight = 2.0f - (1.0f + float(0x1FFFFF) / 8388608.0f);
    EXPECT_EQ(-block[0], 1000.0f + weight);
}

TEST_F(ModDelayTest, OppositeSweepsWithAHalfCycleOffset) {
    // With q6 = 0 the right side's delay is high where the left side's is low.
    Delay x(2048, {0, 64, 0, 0, 0, 128, 0});
    for (int i = 0; i < 2048; ++i) x.left[i] = x.right[i] = float(i);
    x.d.writePos = 1500;
    float block[2] = {0.0f, 0.0f};
    modDelayRenderInsert(x.d, block, 1);
    // phase 0: left tri 0 (no sweep), right tri 2^32 - 1: 1022 whole samples plus one
    EXPECT_EQ(-block[0], 1501.0f);
    EXPECT_FLOAT_EQ(-block[1], 477.0f);
}

TEST_F(ModDelayTest, FeedbackRecirculatesTheDelayedSignal) {
    // Feedback 0.5 (q1 = 96), fully wet: echoes every 80 (right) samples, each halved.
    Delay x(2048, {0, 96, 10, 10, 0, 0, 64});
    std::vector<float> block(2 * 300, 0.0f);
    block[1] = 1.0f;
    modDelayRenderInsert(x.d, block.data(), 300);
    EXPECT_NEAR(-block[2 * 80 + 1], 1.0f, 1e-5f);
    EXPECT_NEAR(-block[2 * 160 + 1], 0.5f, 1e-5f);
    EXPECT_NEAR(-block[2 * 240 + 1], 0.25f, 1e-5f);
    EXPECT_NEAR(-block[2 * 120 + 1], 0.0f, 1e-4f);
}

TEST_F(ModDelayTest, GlobalSendAddsOnlyTheDelayedWetSignal) {
    // The tune's wet 0.46875, no feedback; q2 = q3 = 1: 248 samples on the right, 247 left.
    Delay x(32768, {94, 64, 1, 1, 0, 0, 64});
    std::vector<float> bus(400, 0.0f);
    bus[0] = 1.0f;
    std::vector<float> mix(800);
    for (int i = 0; i < 800; ++i) mix[i] = 0.125f * float(i % 5);
    const std::vector<float> before = mix;
    modDelayRenderSend(x.d, bus.data(), mix.data(), 400);
    const float wet = 0.46875f;
    for (int i = 0; i < 400; ++i) {
        const float l = i < 247 ? 0.0f : (i == 247 ? (1.0f + kAD) * wet : kAD * wet);
        const float r = i < 248 ? 0.0f : (i == 248 ? (1.0f + kAD) * wet : kAD * wet);
        ASSERT_EQ(mix[2 * i], before[2 * i] + l) << i;
        ASSERT_EQ(mix[2 * i + 1], before[2 * i + 1] + r) << i;
    }
}

TEST_F(ModDelayTest, GlobalSendOffAddsNothing) {
    Delay x(32768, {64, 100, 1, 1, 0, 0, 64});
    std::vector<float> bus(128, 0.5f);
    std::vector<float> mix(256, -0.0f);
    modDelayRenderSend(x.d, bus.data(), mix.data(), 128);
    EXPECT_TRUE(fxtest::sameBits(mix, std::vector<float>(256, -0.0f)));
    EXPECT_EQ(x.d.writePos, 0);
}

TEST_F(ModDelayTest, PositionsWrapAtTheLineLength) {
    Delay x(2048, {100, 64, 0, 0, 127, 0, 64});
    std::vector<float> block(2 * 1000, 0.1f);
    for (int k = 0; k < 3; ++k) modDelayRenderInsert(x.d, block.data(), 1000);
    EXPECT_EQ(x.d.writePos, 3000 % 2048);
    EXPECT_EQ(x.d.phase, 3000u * x.d.phaseInc);
}

}  // namespace
