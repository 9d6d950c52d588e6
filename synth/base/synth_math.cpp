#include "synth/base/synth_math.h"

#include <cmath>
#include <cstring>

namespace synth {

namespace {

// Rounds the exact value p + e (p the double nearest to it, e the remainder) once to
// float. Rounding p alone is right except when p lies exactly halfway between two
// floats: then the remainder decides, and only a true tie goes to even.
float roundOnce(double p, double e) {
    float f = static_cast<float>(p);
    if (e == 0.0 || !std::isfinite(p)) return f;
    double df = f;
    if (df == p) return f;  // p is a float; p + e rounds to it (|e| is far below half an ulp)
    float toward = std::nextafter(f, p > df ? INFINITY : -INFINITY);
    double half = (static_cast<double>(toward) - df) * 0.5;
    if (p - df != half) return f;  // not a midpoint: rounding p is rounding p + e
    // p is the midpoint between f and toward; e says which side the exact value lies.
    bool beyond = (half > 0) == (e > 0);
    return beyond ? toward : f;
}

}  // namespace

float mulFDCareful(float a, double c, double p) {
    double e = std::fma(static_cast<double>(a), c, -p);
    return roundOnce(p, e);
}

float addFDCareful(float a, double c, double s) {
    double x = a;
    double bb = s - x;
    double e = (x - (s - bb)) + (c - bb);
    return roundOnce(s, e);
}

float exactAtan(float x) { return static_cast<float>(std::atan(static_cast<double>(x))); }
float exactExp(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
float exactCos(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
float exactSin(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
float exactLog2(float x) { return static_cast<float>(std::log2(static_cast<double>(x))); }
float exactExp2(float x) { return static_cast<float>(std::exp2(static_cast<double>(x))); }

RateConstants rateConstants(int32_t sampleRate) {
    RateConstants c;
    c.sampleRate = sampleRate;
    float r = 1.0f / static_cast<float>(sampleRate);
    c.pitchScale = (261.62558f * kTwoPow31) * r;
    c.rateScale = 44100.0f * r;
    float w = (r * kTwoPi) * 150.0f;
    c.bassBoostCos = exactCos(w);
    c.bassBoostSin = exactSin(w);
    c.dcPole = 1.0f - 126.0f * r;
    c.frameLength = toInt32(static_cast<float>(sampleRate) * 128.0f / 44100.0f + 0.5f);
    c.frameLengthInv = 1.0f / static_cast<float>(c.frameLength);
    return c;
}

namespace {

// 2^(j / 64) for j from -64 to 64, each the nearest double.
constexpr double kExp2Steps[129] = {
    0x1.0000000000000p-1, 0x1.02c9a3e778061p-1, 0x1.059b0d3158574p-1, 0x1.0874518759bc8p-1,
    0x1.0b5586cf9890fp-1, 0x1.0e3ec32d3d1a2p-1, 0x1.11301d0125b51p-1, 0x1.1429aaea92de0p-1,
    0x1.172b83c7d517bp-1, 0x1.1a35beb6fcb75p-1, 0x1.1d4873168b9aap-1, 0x1.2063b88628cd6p-1,
    0x1.2387a6e756238p-1, 0x1.26b4565e27cddp-1, 0x1.29e9df51fdee1p-1, 0x1.2d285a6e4030bp-1,
    0x1.306fe0a31b715p-1, 0x1.33c08b26416ffp-1, 0x1.371a7373aa9cbp-1, 0x1.3a7db34e59ff7p-1,
    0x1.3dea64c123422p-1, 0x1.4160a21f72e2ap-1, 0x1.44e086061892dp-1, 0x1.486a2b5c13cd0p-1,
    0x1.4bfdad5362a27p-1, 0x1.4f9b2769d2ca7p-1, 0x1.5342b569d4f82p-1, 0x1.56f4736b527dap-1,
    0x1.5ab07dd485429p-1, 0x1.5e76f15ad2148p-1, 0x1.6247eb03a5585p-1, 0x1.6623882552225p-1,
    0x1.6a09e667f3bcdp-1, 0x1.6dfb23c651a2fp-1, 0x1.71f75e8ec5f74p-1, 0x1.75feb564267c9p-1,
    0x1.7a11473eb0187p-1, 0x1.7e2f336cf4e62p-1, 0x1.82589994cce13p-1, 0x1.868d99b4492edp-1,
    0x1.8ace5422aa0dbp-1, 0x1.8f1ae99157736p-1, 0x1.93737b0cdc5e5p-1, 0x1.97d829fde4e50p-1,
    0x1.9c49182a3f090p-1, 0x1.a0c667b5de565p-1, 0x1.a5503b23e255dp-1, 0x1.a9e6b5579fdbfp-1,
    0x1.ae89f995ad3adp-1, 0x1.b33a2b84f15fbp-1, 0x1.b7f76f2fb5e47p-1, 0x1.bcc1e904bc1d2p-1,
    0x1.c199bdd85529cp-1, 0x1.c67f12e57d14bp-1, 0x1.cb720dcef9069p-1, 0x1.d072d4a07897cp-1,
    0x1.d5818dcfba487p-1, 0x1.da9e603db3285p-1, 0x1.dfc97337b9b5fp-1, 0x1.e502ee78b3ff6p-1,
    0x1.ea4afa2a490dap-1, 0x1.efa1bee615a27p-1, 0x1.f50765b6e4540p-1, 0x1.fa7c1819e90d8p-1,
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0,
    0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0,
    0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0, 0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
    0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0, 0x1.2d285a6e4030bp+0,
    0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0,
    0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0,
    0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0, 0x1.6247eb03a5585p+0, 0x1.6623882552225p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
    0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0,
    0x1.9c49182a3f090p+0, 0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
    0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0, 0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0,
    0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0,
    0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
    0x1.0000000000000p+1,
};

}  // namespace

float exp2Fraction(float t) {
    // 2^t = 2^(k / 64) x 2^r with k the nearest whole number to 64 t and |r| <= 1/128,
    // where six terms of the series of e^(r ln 2) are within 2^-54 of it. Adding and
    // taking away 1.5 x 2^52 rounds to a whole number; t - k / 64 is exact.
    const double x = t;
    const double k = (x * 64.0 + 0x1.8p52) - 0x1.8p52;
    const double y = (x - k * 0.015625) * 0.6931471805599453;
    const double series =
        1.0 + y * (1.0 + y * (0.5 + y * (1.0 / 6.0 + y * (1.0 / 24.0 + y * (1.0 / 120.0)))));
    const double p = kExp2Steps[static_cast<int>(k) + 64] * series;
    // p lies within a few units of the last place of the library's 2^t. Both round to
    // the same float unless p is near a midpoint between two floats (the low 29 bits of
    // its mantissa near 0x10000000); there the library decides.
    uint64_t bits;
    std::memcpy(&bits, &p, 8);
    const uint32_t low = static_cast<uint32_t>(bits & 0x1FFFFFFFu);
    if (low - (0x10000000u - 0x1000u) < 0x2000u) return exactExp2(t);
    return static_cast<float>(p);
}

float pow2Computed(float x) {
    if (std::fabs(x) < 126.0f) {
        // The common case, as below: the truncation converts exactly, and the scale is
        // a normal float. (The whole part of -0.5 is +0 here, not -0; the fraction is
        // -0.5 either way, and 2^t is 1 for either zero.)
        const int k = static_cast<int>(x);
        const float r = exp2Fraction(x - static_cast<float>(k));
        return r * bitsFloat(static_cast<uint32_t>(k + 127) << 23);
    }
    if (std::isnan(x)) return x;
    if (std::isinf(x)) return x > 0 ? x : 0.0f;
    float whole = std::trunc(x);
    float frac = x - whole;  // exact, carries the sign of x
    float r = exp2Fraction(frac);
    float clamped = whole > 1000.0f ? 1000.0f : (whole < -1000.0f ? -1000.0f : whole);
    const int k = static_cast<int>(clamped);
    // Within the normal exponents the scale is an exact float and one multiplication
    // rounds the result once, as the library's scaling does.
    if (k >= -126 && k <= 127) return r * bitsFloat(static_cast<uint32_t>(k + 127) << 23);
    return std::ldexp(r, k);
}

namespace {

// The parameters of a patch change rarely, so the same exponents come back frame after
// frame: a table per thread remembers recent results by the argument's bits. Most
// arguments are new (modulated pitches and levels move every frame), so the table is
// two-way: a value used again soon is not pushed out by one arriving between its uses.
// Each set keeps its most recent argument in way 0; a miss moves way 0 to way 1. Keys are
// stored inverted, so the zeroed table matches no argument but the NaN 0xFFFFFFFF, and
// NaNs are never looked up.
constexpr int kPow2SetBits = 10;
struct Pow2Memo {
    struct Set {
        uint32_t invertedKey[2];
        float value[2];
    };
    Set sets[1 << kPow2SetBits];
};
thread_local Pow2Memo tPow2Memo;

}  // namespace

float pow2(float x) {
    if (std::isnan(x)) return x;
    const uint32_t bits = floatBits(x);
    const uint32_t inverted = ~bits;
    Pow2Memo::Set& set = tPow2Memo.sets[(bits * 0x9E3779B1u) >> (32 - kPow2SetBits)];
    if (set.invertedKey[0] == inverted) return set.value[0];
    if (set.invertedKey[1] == inverted) {
        // Swap, so that the argument in use stays when the next new one arrives.
        const float r = set.value[1];
        set.invertedKey[1] = set.invertedKey[0];
        set.value[1] = set.value[0];
        set.invertedKey[0] = inverted;
        set.value[0] = r;
        return r;
    }
    const float r = pow2Computed(x);
    set.invertedKey[1] = set.invertedKey[0];
    set.value[1] = set.value[0];
    set.invertedKey[0] = inverted;
    set.value[0] = r;
    return r;
}

float powXY(float x, float y) { return pow2(y * exactLog2(x)); }

float sinPoly(float y) {
    float y2 = y * y;
    float t = mulFD(y2, -0.00018542);
    t = addFD(t, 0.0083143);
    t = y2 * t;
    t = addFD(t, -0.16666);
    t = y2 * t;
    return 1.0f + t;
}

float fastSin(float x) {
    float n = std::trunc(x / kTwoPi);
    float r = x - kTwoPi * n;
    if (r < 0.0f) r = r + kTwoPi;
    float y;
    if (r <= kHalfPi) {
        y = r;
    } else if (r <= kThreeHalfPi) {
        y = kPi - r;
    } else {
        y = r - kTwoPi;
    }
    return y * sinPoly(y);
}

float fastAtan(float x) {
    float s = (floatBits(x) & 0x80000000u) ? -1.0f : 1.0f;
    float a = std::fabs(x);
    float u = a * a;
    float r;
    if (a < 1.0f) {
        float num = mulFD(u, 0.43157974) + 1.0f;
        float den = u * addFD(mulFD(u, 0.05831938), 0.76443945) + 1.0f;
        r = (a * num) / den;
    } else {
        float num = addFD(u * -1.0f, -0.431597974);
        float den = addFD(u * addFD(u * 1.0f, 0.76443945), 0.05831938);
        r = addFD((a * num) / den, 1.5707963267948966);
    }
    return s * r;
}

}  // namespace synth
