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

float pow2Computed(float x) {
    if (std::isnan(x)) return x;
    if (std::isinf(x)) return x > 0 ? x : 0.0f;
    float whole = std::trunc(x);
    float frac = x - whole;  // exact, carries the sign of x
    float r = exactExp2(frac);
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
