// Shared numeric primitives and rate constants of the synthesizer.
//
// Every unit computes with 32-bit floats, rounded to nearest after every operation,
// in the order written. Where a formula combines a float with a double-precision
// constant, the exact result is rounded once to float (mulFD, addFD below).
#pragma once

#include <cstdint>
#include <cstring>
#include <xmmintrin.h>

namespace synth {

inline constexpr float kAntiDenormal = 3.814697265625e-06f;  // 2^-18, bits 0x36800000
inline constexpr float kParamScale = 0.0078125f;             // 1/128
inline constexpr float kTwoPi = 6.2831855f;                  // bits 0x40C90FDB
inline constexpr float kPi = 3.1415927f;
inline constexpr float kHalfPi = 1.5707964f;
inline constexpr float kThreeHalfPi = 4.712389f;
inline constexpr float kTwoPow31 = 2147483648.0f;

// The constants a sample rate fixes. Each synthesizer instance holds its own set, made by
// rateConstants at init; the units take them where they turn parameters into settings.
struct RateConstants {
    int32_t sampleRate;
    float pitchScale;
    float rateScale;
    float bassBoostSin;
    float bassBoostCos;
    float dcPole;
    int32_t frameLength;
    float frameLengthInv;
};

RateConstants rateConstants(int32_t sampleRate);

inline uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float bitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline bool isExactZero(float f) { return floatBits(f) == 0; }

// A float's bits, or a vector of them, with the sign bit set where the value is not finite:
// one more than the top exponent carries into it. Or-ed over a block, the sign tells
// whether any value was not finite, each lane apart.
template <class U>
[[gnu::always_inline]] inline U nonFiniteCarry(U bits) {
    return (bits & 0x7F800000u) + 0x00800000u;
}

// Nearest, ties to even; values that do not fit (and NaN) give 0x80000000. This is the
// hardware conversion under the synthesis numeric mode's round-to-nearest.
inline int32_t toInt32(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }

// The top 23 bits of u as a fraction of a cycle in [0, 1).
inline float phaseToUnit(uint32_t u) { return bitsFloat((u >> 9) | 0x3F800000u) - 1.0f; }
// 1 + phaseToUnit(u), formed directly from the bit pattern.
inline float phaseToOnePlusUnit(uint32_t u) { return bitsFloat((u >> 9) | 0x3F800000u); }

// Whether rounding the double p to float may differ from rounding the exact value it
// approximates. That happens only when p lies exactly halfway between two floats; in the
// normal float range the low 29 mantissa bits then read 0x10000000. Outside that range
// (tiny, huge, not finite) the careful path decides.
inline bool mayBeFloatMidpoint(double p) {
    const double m = __builtin_fabs(p);
    if (!(m >= 0x1p-125 && m < 0x1p127)) return true;
    uint64_t bits;
    std::memcpy(&bits, &p, 8);
    return (bits & 0x1FFFFFFFu) == 0x10000000u;
}

// The rare cases of mulFD and addFD, from the double result p (s) already formed.
float mulFDCareful(float a, double c, double p);
float addFDCareful(float a, double c, double s);

// Exactly rounded float results of a float combined with a double constant. The common
// case is inline, since the sine and arctangent polynomials run them per sample and per
// frame.
inline float mulFD(float a, double c) {
    const double p = static_cast<double>(a) * c;
    if (!mayBeFloatMidpoint(p)) return static_cast<float>(p);
    return mulFDCareful(a, c, p);
}
inline float addFD(float a, double c) {
    const double s = static_cast<double>(a) + c;
    if (!mayBeFloatMidpoint(s)) return static_cast<float>(s);
    return addFDCareful(a, c, s);
}

float pow2(float x);
// pow2 without the table: for arguments that are new most of the time.
float pow2Computed(float x);
inline float expCurve10(float x) { return pow2(10.0f * (x - 1.0f)); }
inline float expCurve11(float x) { return pow2(11.0f * (x - 1.0f)); }
float powXY(float x, float y);

// A unit's memory of its last pow2: its setter runs again when some other parameter moved,
// with the same argument as before, or when a modulation moved this one, with an argument
// the table would not hold either. Keyed by the argument's inverted bits, so that a
// zeroed record matches only the NaN 0xFFFFFFFF, which is never looked up.
struct Pow2Last {
    uint32_t invertedKey;
    float value;
};
inline float pow2(Pow2Last& last, float x) {
    const uint32_t inverted = ~floatBits(x);
    if (inverted == last.invertedKey && inverted != 0u) return last.value;
    const float r = pow2Computed(x);
    last.invertedKey = inverted;
    last.value = r;
    return r;
}
inline float expCurve10(Pow2Last& last, float x) { return pow2(last, 10.0f * (x - 1.0f)); }
// The sine polynomial factor 1 + y^2 (c1 + y^2 (c2 + y^2 c3)) on a reduced argument y in
// [-pi/2, pi/2]: the sine of y is y x sinPoly(y).
float sinPoly(float y);
float fastSin(float x);
float fastAtan(float x);
// The C library's double functions on a float operand, rounded once to float.
float exactAtan(float x);
float exactExp(float x);
float exactCos(float x);
float exactSin(float x);
float exactLog2(float x);
float exactExp2(float x);
// exactExp2 for -1 < t < 1, without the library's call where its result is sure.
float exp2Fraction(float t);

// The random generator's step, for one seed or a vector of lanes' seeds.
template <class U>
[[gnu::always_inline]] inline U lcgStep(U s) {
    return s * 196314165u + 907633515u;
}
inline uint32_t lcgNext(uint32_t s) { return lcgStep(s); }

// Parameter limit of the modulation matrix: [0, 128], any value with the sign bit set
// becomes +0.
inline float limitParam(float x) {
    if (floatBits(x) & 0x80000000u) return 0.0f;
    return x > 128.0f ? 128.0f : x;
}

// Saves MXCSR and enters the synthesis numeric mode: round to nearest, every exception
// masked, flush-to-zero and denormals-are-zero off. Restores on destruction.
class NumericMode {
public:
    NumericMode() : saved_(_mm_getcsr()) { _mm_setcsr(0x1F80u); }
    ~NumericMode() { _mm_setcsr(saved_); }
    NumericMode(const NumericMode&) = delete;
    NumericMode& operator=(const NumericMode&) = delete;

private:
    unsigned saved_;
};

}  // namespace synth
