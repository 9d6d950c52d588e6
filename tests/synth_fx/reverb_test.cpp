#include "synth/units/reverb.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "fx_test_util.h"

namespace {

using namespace synth;
using fxtest::kRate;

struct Rev {
    std::unique_ptr<Reverb> r = std::make_unique<Reverb>();
    Rev() { reverbInit(*r); }
    explicit Rev(std::vector<float> q, const RateConstants& rate = kRate) : Rev() { reverbSet(*r, q.data(), rate); }
    // Runs bus in frames of 128 into mix (2 floats per bus sample).
    void run(const std::vector<float>& bus, std::vector<float>& mix) {
        const int total = int(bus.size());
        for (int at = 0; at < total; at += 128) {
            const int n = total - at < 128 ? total - at : 128;
            reverbRender(*r, bus.data() + at, mix.data() + 2 * at, n);
        }
    }
};

std::vector<float> noise(int n, float level, uint32_t seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-level, level);
    std::vector<float> v(n);
    for (float& x : v) x = u(g);
    return v;
}

class ReverbTest : public fxtest::FxFixture {};

TEST_F(ReverbTest, SettingsFromTheParameters) {
    const float base[6] = {0.9663845896720886f, 0.9581863880157471f, 0.9537839293479919f,
                           0.9509331583976746f, 0.9942600727081299f, 0.9980447292327881f};
    // The tune's block: x = (64/43)^2, a reverberation time near 2.7 s.
    Rev t({42, 119, 46, 98});
    const double x = std::pow(64.0 / 43.0, 2.0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(t.r->gains[i], std::pow(double(base[i]), x), 2e-7) << i;
    EXPECT_EQ(t.r->damp, 0.9296875f);
    EXPECT_EQ(t.r->inputGain, 0.765625f);
    EXPECT_NEAR(t.r->lowCut, 0.0167f, 1e-4f);
    // x = 1 at q0 = 63: the base gains themselves.
    Rev one({63, 128, 128, 128});
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(one.r->gains[i], base[i], 1e-7f) << i;
    EXPECT_EQ(one.r->damp, 1.0f);
    EXPECT_EQ(one.r->lowCut, 1.0f);
    EXPECT_EQ(one.r->inputGain, 1.0f);
    // Half the sample rate: twice the per-sample loss, damping and low cut.
    Rev half({63, 64, 64, 64}, rateConstants(22050));
    EXPECT_NEAR(half.r->gains[0], base[0] * base[0], 1e-7f);
    EXPECT_EQ(half.r->damp, 1.0f);
    EXPECT_EQ(half.r->lowCut, 0.125f);
    EXPECT_EQ(half.r->inputGain, 0.5f);
}

TEST_F(ReverbTest, SilentUntilSet) {
    Rev r;
    std::vector<float> bus = noise(512, 1.0f, 1);
    std::vector<float> mix = noise(1024, 1.0f, 2);
    const std::vector<float> kept = mix;
    r.run(bus, mix);
    EXPECT_TRUE(fxtest::sameBits(mix, kept));
}

TEST_F(ReverbTest, ImpulseIsExactlyZeroUntilTheShortestCombReturns) {
    Rev r({42, 128, 46, 98});
    std::vector<float> bus(2048, 0.0f);
    bus[0] = 1.0f;
    std::vector<float> mix(2 * 2048, 0.0f);
    r.run(bus, mix);
    EXPECT_EQ(fxtest::firstNonZero(mix, 0, 2), 2 * 1309);
    EXPECT_EQ(fxtest::firstNonZero(mix, 1, 2), 2 * 1327 + 1);
    // Two later comb returns on the left (1635) and right (1631) change the output.
    EXPECT_NE(mix[2 * 1635], mix[2 * 1634]);
    EXPECT_NE(mix[2 * 1631 + 1], mix[2 * 1630 + 1]);
}

TEST_F(ReverbTest, ZeroInputGainFeedsOnlyTheGuardConstant) {
    Rev a({42, 119, 46, 0}), b({42, 119, 46, 0});
    std::vector<float> mixA(2 * 3000, 0.0f), mixB(2 * 3000, 0.0f);
    a.run(noise(3000, 1.0f, 3), mixA);
    b.run(std::vector<float>(3000, 0.0f), mixB);
    EXPECT_TRUE(fxtest::sameBits(mixA, mixB));
    EXPECT_NE(fxtest::firstNonZero(mixA), -1);  // the guard itself rings
}

TEST_F(ReverbTest, NoDampingFreezesTheCombMemories) {
    Rev r({42, 0, 46, 98});
    for (int j = 0; j < 8; ++j) r.r->combMemories[j] = 0.125f * float(j + 1);
    std::vector<float> mix(2 * 256, 0.0f);
    r.run(noise(256, 1.0f, 4), mix);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(r.r->combMemories[j], 0.125f * float(j + 1)) << j;
}

TEST_F(ReverbTest, ZeroLowCutHoldsItsMemory) {
    // No decay, no damping, no input: the network is silent and the output is minus the
    // low cut memory, which stays put.
    Rev r({0, 0, 0, 0});
    r.r->lowCutMemories[0] = 0.25f;
    r.r->lowCutMemories[1] = -0.5f;
    std::vector<float> mix(2 * 200, 0.0f);
    r.run(noise(200, 1.0f, 5), mix);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(mix[2 * i], -0.25f) << i;
        ASSERT_EQ(mix[2 * i + 1], 0.5f) << i;
    }
    EXPECT_EQ(r.r->lowCutMemories[0], 0.25f);
}

TEST_F(ReverbTest, PositionsWrapAtEachLineLength) {
    Rev r({42, 119, 46, 98});
    std::vector<float> mix(2 * 5000, 0.0f);
    r.run(noise(5000, 0.5f, 6), mix);
    const int lengths[12] = {1309, 1635, 1811, 1926, 220, 74, 1327, 1631, 1833, 1901, 205, 77};
    for (int j = 0; j < 12; ++j) EXPECT_EQ(r.r->positions[j], 5000 % lengths[j]) << j;
}

TEST_F(ReverbTest, ABlockWithAnUnderflowIsFollowedByTheFlush) {
    // Two reverbs with the same history, ringing.
    Rev a({42, 119, 46, 1}), b({42, 119, 46, 1});
    const std::vector<float> history = noise(11 * 128, 0.5f, 7);
    std::vector<float> mixA(2 * history.size(), 0.0f), mixB = mixA;
    a.run(history, mixA);
    b.run(history, mixB);
    // Normal blocks: nothing flushed.
    ASSERT_EQ(a.r->positions[0], int(history.size()) % 1309);
    ASSERT_NE(a.r->combMemories[0], 0.0f);

    // In a's block one sample scales to a subnormal that loses bits: the block underflows.
    std::vector<float> bus = noise(128, 0.5f, 8);
    std::vector<float> outA(2 * 128, 0.0f), outB(2 * 128, 0.0f);
    reverbRender(*b.r, bus.data(), outB.data(), 128);
    bus[60] = bitsFloat(0x01234567u);  // about 3e-38; times 1/128 drops its low bits
    reverbRender(*a.r, bus.data(), outA.data(), 128);

    // The block's output (the echoes of the history; the changed sample only moves the
    // rounding of the comb sum) was added before the flush.
    EXPECT_NE(fxtest::firstNonZero(outA), -1);
    for (int i = 0; i < 256; ++i) ASSERT_NEAR(outA[i], outB[i], 1e-6f) << i;
    EXPECT_NE(b.r->positions[0], 0);
    for (int j = 0; j < 12; ++j) EXPECT_EQ(a.r->positions[j], 0) << j;
    for (float m : a.r->combMemories) EXPECT_EQ(m, 0.0f);
    for (float m : a.r->lowCutMemories) EXPECT_EQ(m, 0.0f);
    EXPECT_EQ(fxtest::firstNonZero(std::vector<float>(a.r->lines, a.r->lines + kReverbLineTotal)),
              -1);
    // The coefficients stay.
    EXPECT_EQ(a.r->inputGain, 0.0078125f);
    EXPECT_EQ(a.r->damp, 0.9296875f);
    EXPECT_EQ(a.r->gains[5], b.r->gains[5]);
    EXPECT_EQ(a.r->lowCut, b.r->lowCut);
}

TEST_F(ReverbTest, AnUnderflowBeforeTheBlockDoesNotFlush) {
    Rev r({42, 119, 46, 98});
    std::vector<float> mix(2 * 128, 0.0f);
    std::vector<float> bus = noise(128, 0.5f, 9);
    volatile float tiny = 1e-30f;
    volatile float under = tiny * tiny;  // raises the underflow flag before the block
    (void)under;
    reverbRender(*r.r, bus.data(), mix.data(), 128);
    EXPECT_EQ(r.r->positions[0], 128);
}

}  // namespace
