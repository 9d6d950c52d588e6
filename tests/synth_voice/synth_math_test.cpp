#include "synth/base/synth_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace synth;

TEST(SynthMath, ToInt32RoundsToEvenAndMarksValuesThatDoNotFit) {
    NumericMode mode;
    struct Case {
        float in;
        uint32_t out;
    } cases[] = {
        {0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {3.5f, 4}, {-0.5f, 0}, {-1.5f, 0xFFFFFFFEu},
        {2147483648.0f, 0x80000000u}, {-2147483648.0f, 0x80000000u}, {2147483520.0f, 2147483520u},
        {std::numeric_limits<float>::quiet_NaN(), 0x80000000u}, {1e20f, 0x80000000u},
    };
    for (const Case& c : cases) EXPECT_EQ(uint32_t(toInt32(c.in)), c.out) << c.in;
    EXPECT_EQ(uint32_t(toInt32(2147483648.0f)) << 1, 0u);
}

TEST(SynthMath, PhaseToUnitKeepsTheTop23Bits) {
    EXPECT_EQ(phaseToUnit(0xFFFFFFFFu), 0.99999988f);
    EXPECT_EQ(phaseToUnit(0x80000000u), 0.5f);
    EXPECT_EQ(phaseToUnit(0x1FFu), 0.0f);
    EXPECT_EQ(phaseToOnePlusUnit(0x80000000u), 1.5f);
}

TEST(SynthMath, PowersOfTwoAndCurves) {
    EXPECT_EQ(pow2(-0.5f), 0.70710677f);
    EXPECT_EQ(pow2(3.0f), 8.0f);
    EXPECT_EQ(pow2(0.0f), 1.0f);
    EXPECT_EQ(pow2(-10.0f), 1.0f / 1024.0f);
    EXPECT_EQ(expCurve10(1.0f), 1.0f);
    EXPECT_EQ(expCurve10(0.0f), 1.0f / 1024.0f);
    EXPECT_EQ(expCurve11(0.0f), 1.0f / 2048.0f);
    // The fraction keeps the sign of x: 2^-2.25 = 2^-0.25 / 4.
    EXPECT_EQ(pow2(-2.25f), static_cast<float>(std::exp2(-0.25)) / 4.0f);
    EXPECT_EQ(powXY(4.0f, 0.5f), 2.0f);
}

// The results are remembered per argument, so a stream of arguments that come back in
// every order (runs of new values, values used again after one or many others, the same
// bits as last time) must give what the computation gives, and a NaN must never match a
// remembered slot.
TEST(SynthMath, RememberedPowersOfTwoAreTheComputedOnes) {
    auto direct = [](float x) {
        const float whole = std::trunc(x);
        return static_cast<float>(std::exp2(static_cast<double>(x - whole))) * std::ldexp(1.0f, int(whole));
    };
    std::vector<float> args;
    for (int i = 0; i < 6000; ++i) args.push_back(-20.0f + 0.0071f * float(i));
    uint32_t state = 1;
    for (int round = 0; round < 8; ++round) {
        for (size_t i = 0; i < args.size(); ++i) {
            state = lcgNext(state);
            // Now the next value in order, now one from anywhere before it, now the last again.
            const size_t pick = (state >> 30) == 0 ? i : (state >> 30) == 1 ? (state >> 8) % (i + 1) : (i ? i - 1 : 0);
            const float x = args[pick];
            ASSERT_EQ(floatBits(pow2(x)), floatBits(direct(x))) << "round " << round << " x " << x;
        }
    }
    EXPECT_TRUE(std::isnan(pow2(bitsFloat(0xFFFFFFFFu))));
    EXPECT_TRUE(std::isnan(pow2(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(pow2(bitsFloat(0x00000000u)), 1.0f);  // the zeroed table's inverted key
}

TEST(SynthMath, FastSinMatchesItsPolynomial) {
    NumericMode mode;
    EXPECT_EQ(fastSin(0.0f), 0.0f);
    EXPECT_NEAR(fastSin(kHalfPi), 0.9999935f, 1e-7f);
    for (float x : {0.3f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 10.0f, 100.0f}) {
        EXPECT_NEAR(fastSin(-x), -fastSin(x), 2e-6f) << x;
        EXPECT_NEAR(fastSin(x), std::sin(x), 2e-4f) << x;
    }
}

TEST(SynthMath, FastAtanBranchesAndValues) {
    NumericMode mode;
    EXPECT_NEAR(fastAtan(2.0f), 1.1071449f, 2e-7f);
    EXPECT_NEAR(fastAtan(100.0f), 1.5607967f, 2e-7f);
    const float below = fastAtan(0.99999994f);
    const float at = fastAtan(1.0f);
    EXPECT_NEAR(below, 0.78539175f, 2e-7f);
    EXPECT_NEAR(at, 0.78539458f, 2e-7f);
    EXPECT_LT(std::fabs(at - below), 3e-6f);
    for (float x : {0.1f, 0.7f, 1.0f, 3.0f, 1e6f}) EXPECT_EQ(fastAtan(-x), -fastAtan(x)) << x;
    EXPECT_NEAR(fastAtan(1e9f), 1.5707964f, 1e-6f);
}

TEST(SynthMath, FloatTimesDoubleRoundsTheExactProductOnce) {
    // 1 + 2^-24 lies exactly between two floats; as a double factor with a tiny excess the
    // exact product lies above the midpoint, which rounding the double product would lose.
    const double above = 1.0 + std::ldexp(1.0, -24) + std::ldexp(1.0, -52);
    EXPECT_EQ(mulFD(1.0f, above), std::nextafter(1.0f, 2.0f));
    EXPECT_EQ(mulFD(1.0f, 1.0 + std::ldexp(1.0, -24)), 1.0f);  // a true tie goes to even
    EXPECT_EQ(addFD(1.0f, std::ldexp(1.0, -24) + std::ldexp(1.0, -60)), std::nextafter(1.0f, 2.0f));
    EXPECT_EQ(addFD(1.0f, std::ldexp(1.0, -24)), 1.0f);
    EXPECT_EQ(mulFD(3.0f, 0.5), 1.5f);
}

TEST(SynthMath, LcgAndLimit) {
    EXPECT_EQ(lcgNext(0), 907633515u);
    EXPECT_EQ(limitParam(-0.0f), 0.0f);
    EXPECT_FALSE(std::signbit(limitParam(-0.0f)));
    EXPECT_EQ(limitParam(-3.0f), 0.0f);
    EXPECT_EQ(limitParam(130.0f), 128.0f);
    EXPECT_EQ(limitParam(127.5f), 127.5f);
}

TEST(SynthMath, RateConstants) {
    const RateConstants c = rateConstants(44100);
    EXPECT_EQ(c.sampleRate, 44100);
    EXPECT_EQ(floatBits(c.pitchScale), 0x4B4265DCu);
    EXPECT_EQ(c.rateScale, 1.0f);
    EXPECT_NEAR(c.bassBoostSin, 0.021369752f, 1e-9f);
    EXPECT_NEAR(c.bassBoostCos, 0.99977165f, 1e-7f);
    EXPECT_NEAR(c.dcPole, 0.99714285f, 1e-7f);
    EXPECT_EQ(c.frameLength, 128);  // 128.5 rounds to the even neighbour
    EXPECT_EQ(c.frameLengthInv, 0.0078125f);
    EXPECT_EQ(rateConstants(48000).frameLength, 140);
    EXPECT_EQ(rateConstants(96000).frameLength, 279);
}

TEST(SynthMath, NumericModeRestoresTheCallersMode) {
    const unsigned before = _mm_getcsr();
    _mm_setcsr(before | 0x8040);  // flush-to-zero and denormals-are-zero on
    {
        NumericMode mode;
        EXPECT_EQ(_mm_getcsr() & 0xFFC0u, 0x1F80u);
        volatile float tiny = 1e-39f;
        volatile float kept = tiny * 1.0f;
        EXPECT_NE(kept, 0.0f);  // denormals survive inside the mode
    }
    EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
    _mm_setcsr(before);
}

}  // namespace
