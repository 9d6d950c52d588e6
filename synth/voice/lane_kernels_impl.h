// The vector routines of lane_kernels.h, written once for a lane count W (4 for SSE2, 8
// for AVX2) and compiled once per instruction set. Everything here has internal linkage,
// so the two files that include this one keep their own copies; they include every other
// header first, and then this one inside their instruction-set region. The eight-lane
// forms exist where PENDULUM_LANES_AVX2 is 1.
//
// Each lane repeats the plain loop's operations in the plain loop's order, one IEEE single
// operation per source operation (the build contracts nothing), so each lane gives the
// plain loop's bits. Where the plain code rounds a double result once to float and checks
// for the rare midpoint case (mulFD, addFD), the lanes do the double arithmetic in double
// lanes and hand the few lanes that would need the careful rounding to the plain function.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "synth/core/synth_instance.h"
#include "synth/voice/dc_filter.h"
#include "synth/voice/distortion.h"
#include "synth/voice/lane_kernels.h"
#include "synth/voice/oscillator.h"
#include "synth/voice/synth_math.h"
#include "synth/voice/voice.h"
#include "synth/voice/voice_filter.h"

#ifndef PENDULUM_LANES_AVX2
#define PENDULUM_LANES_AVX2 0
#endif

namespace synth {
namespace {

template <int W>
struct Vec;
template <>
struct Vec<4> {
    typedef float F __attribute__((vector_size(16)));
    typedef int32_t I __attribute__((vector_size(16)));
    typedef uint32_t U __attribute__((vector_size(16)));
    typedef double D __attribute__((vector_size(32)));
    typedef int64_t L __attribute__((vector_size(32)));
};
#if PENDULUM_LANES_AVX2
template <>
struct Vec<8> {
    typedef float F __attribute__((vector_size(32)));
    typedef int32_t I __attribute__((vector_size(32)));
    typedef uint32_t U __attribute__((vector_size(32)));
    typedef double D __attribute__((vector_size(64)));
    typedef int64_t L __attribute__((vector_size(64)));
};
#endif

// Groups of lanes run side by side in one loop, so that the long dependence chains of the
// filters overlap; a chunk of jobs takes up to this many vectors.
constexpr int kMaxGroups = 4;

template <class T>
inline T loadv(const float* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
inline void storev(float* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Every lane holds x, bit for bit (adding x to zeros would turn -0 into +0).
template <int W>
inline typename Vec<W>::F splat(float x) {
    typename Vec<W>::F v;
    for (int j = 0; j < W; ++j) v[j] = x;
    return v;
}

inline bool anyLane(Vec<4>::I m) { return _mm_movemask_ps(reinterpret_cast<__m128>(m)) != 0; }
#if PENDULUM_LANES_AVX2
inline bool anyLane(Vec<8>::I m) { return _mm256_movemask_ps(reinterpret_cast<__m256>(m)) != 0; }
#endif

// Rows of W samples of W lanes become W vectors of one sample each, and back.
inline void transpose(Vec<4>::F* r) {
    __m128 a = reinterpret_cast<__m128>(r[0]), b = reinterpret_cast<__m128>(r[1]);
    __m128 c = reinterpret_cast<__m128>(r[2]), d = reinterpret_cast<__m128>(r[3]);
    _MM_TRANSPOSE4_PS(a, b, c, d);
    r[0] = reinterpret_cast<Vec<4>::F>(a);
    r[1] = reinterpret_cast<Vec<4>::F>(b);
    r[2] = reinterpret_cast<Vec<4>::F>(c);
    r[3] = reinterpret_cast<Vec<4>::F>(d);
}
#if PENDULUM_LANES_AVX2
inline void transpose(Vec<8>::F* r) {
    __m256 t[8], s[8];
    for (int j = 0; j < 8; j += 2) {
        t[j] = _mm256_unpacklo_ps(reinterpret_cast<__m256>(r[j]), reinterpret_cast<__m256>(r[j + 1]));
        t[j + 1] = _mm256_unpackhi_ps(reinterpret_cast<__m256>(r[j]), reinterpret_cast<__m256>(r[j + 1]));
    }
    for (int j = 0; j < 8; j += 4) {
        s[j] = _mm256_shuffle_ps(t[j], t[j + 2], 0x44);
        s[j + 1] = _mm256_shuffle_ps(t[j], t[j + 2], 0xEE);
        s[j + 2] = _mm256_shuffle_ps(t[j + 1], t[j + 3], 0x44);
        s[j + 3] = _mm256_shuffle_ps(t[j + 1], t[j + 3], 0xEE);
    }
    for (int j = 0; j < 4; ++j) {
        r[j] = reinterpret_cast<Vec<8>::F>(_mm256_permute2f128_ps(s[j], s[j + 4], 0x20));
        r[j + 4] = reinterpret_cast<Vec<8>::F>(_mm256_permute2f128_ps(s[j], s[j + 4], 0x31));
    }
}
#endif

// Two rows of W samples (left, right) as 2W interleaved floats.
inline void storeInterleaved(float* p, Vec<4>::F l, Vec<4>::F r) {
    const __m128 a = reinterpret_cast<__m128>(l), b = reinterpret_cast<__m128>(r);
    _mm_storeu_ps(p, _mm_unpacklo_ps(a, b));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a, b));
}
#if PENDULUM_LANES_AVX2
inline void storeInterleaved(float* p, Vec<8>::F l, Vec<8>::F r) {
    const __m256 a = reinterpret_cast<__m256>(l), b = reinterpret_cast<__m256>(r);
    const __m256 lo = _mm256_unpacklo_ps(a, b), hi = _mm256_unpackhi_ps(a, b);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}
#endif

// 2W interleaved floats as two rows of W samples (left, right).
inline void loadDeinterleaved(const float* p, Vec<4>::F& l, Vec<4>::F& r) {
    const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
    l = reinterpret_cast<Vec<4>::F>(_mm_shuffle_ps(a, b, 0x88));
    r = reinterpret_cast<Vec<4>::F>(_mm_shuffle_ps(a, b, 0xDD));
}
#if PENDULUM_LANES_AVX2
inline void loadDeinterleaved(const float* p, Vec<8>::F& l, Vec<8>::F& r) {
    const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
    l = reinterpret_cast<Vec<8>::F>(
        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xD8)));
    r = reinterpret_cast<Vec<8>::F>(
        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8)));
}
#endif

// Lanes without a job read zeros and write into a block nobody reads (whose contents stay
// small: the spare lanes run from zeroed states on zeros). One set per thread, zeroed when
// the thread starts.
struct SpareLanes {
    float zero[kLaneFrameLength];
    float trash[2 * kLaneFrameLength];
};
thread_local SpareLanes tSpare;

// ---- exact rounding of double results, lane-wise -------------------------------------

// W floats widened to W doubles, as two halves of native double vectors.
struct Doubles4 {
    __m128d h[2];
};
#if PENDULUM_LANES_AVX2
struct Doubles8 {
    __m256d h[2];
};
template <int W>
using Doubles = std::conditional_t<W == 4, Doubles4, Doubles8>;
#else
template <int W>
using Doubles = Doubles4;
#endif

inline Doubles4 widen(Vec<4>::F a) {
    const __m128 v = reinterpret_cast<__m128>(a);
    return {{_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))}};
}
#if PENDULUM_LANES_AVX2
inline Doubles8 widen(Vec<8>::F a) {
    const __m256 v = reinterpret_cast<__m256>(a);
    return {{_mm256_cvtps_pd(_mm256_castps256_ps128(v)), _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))}};
}
#endif
inline Vec<4>::F narrow(Doubles4 d) {
    return reinterpret_cast<Vec<4>::F>(_mm_movelh_ps(_mm_cvtpd_ps(d.h[0]), _mm_cvtpd_ps(d.h[1])));
}
#if PENDULUM_LANES_AVX2
inline Vec<8>::F narrow(Doubles8 d) {
    return reinterpret_cast<Vec<8>::F>(
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(d.h[0])), _mm256_cvtpd_ps(d.h[1]), 1));
}
#endif
inline Doubles4 mulScalar(Doubles4 d, double c) {
    return {{_mm_mul_pd(d.h[0], _mm_set1_pd(c)), _mm_mul_pd(d.h[1], _mm_set1_pd(c))}};
}
#if PENDULUM_LANES_AVX2
inline Doubles8 mulScalar(Doubles8 d, double c) {
    return {{_mm256_mul_pd(d.h[0], _mm256_set1_pd(c)), _mm256_mul_pd(d.h[1], _mm256_set1_pd(c))}};
}
#endif
inline Doubles4 addScalar(Doubles4 d, double c) {
    return {{_mm_add_pd(d.h[0], _mm_set1_pd(c)), _mm_add_pd(d.h[1], _mm_set1_pd(c))}};
}
#if PENDULUM_LANES_AVX2
inline Doubles8 addScalar(Doubles8 d, double c) {
    return {{_mm256_add_pd(d.h[0], _mm256_set1_pd(c)), _mm256_add_pd(d.h[1], _mm256_set1_pd(c))}};
}
#endif

// Rounding the double p to float is rounding the exact value unless p lies on a float
// midpoint (its low 29 mantissa bits read 0x10000000) or outside the normal float range
// (zero aside): the test the plain mulFD and addFD make before their careful path. The
// vector forms below are used only where the operands keep every result in the normal
// range or at zero (the callers check their inputs for that), so only the midpoint test
// remains, on the doubles' low words. The words are gathered in an order of their own,
// which does not matter: a vector with any marked lane goes to the plain function whole.
inline __m128i lowWords(Doubles4 d) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(d.h[0]), _mm_castpd_ps(d.h[1]), 0x88));
}
inline __m128i onMidpoint(Doubles4 d) {
    return _mm_cmpeq_epi32(_mm_and_si128(lowWords(d), _mm_set1_epi32(0x1FFFFFFF)), _mm_set1_epi32(0x10000000));
}
#if PENDULUM_LANES_AVX2
inline __m256i lowWords(Doubles8 d) {
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castpd_ps(d.h[0]), _mm256_castpd_ps(d.h[1]), 0x88));
}
inline __m256i onMidpoint(Doubles8 d) {
    return _mm256_cmpeq_epi32(_mm256_and_si256(lowWords(d), _mm256_set1_epi32(0x1FFFFFFF)),
                              _mm256_set1_epi32(0x10000000));
}
#endif

template <int W>
struct MarksOf {
    typedef __m128i T;
};
#if PENDULUM_LANES_AVX2
template <>
struct MarksOf<8> {
    typedef __m256i T;
};
#endif
template <int W>
using Marks = typename MarksOf<W>::T;

inline bool anyMark(__m128i m) { return _mm_movemask_epi8(m) != 0; }
#if PENDULUM_LANES_AVX2
inline bool anyMark(__m256i m) { return _mm256_movemask_epi8(m) != 0; }
#endif

// mulFD and addFD lane-wise, marking midpoints.
template <int W>
inline typename Vec<W>::F mulFDv(typename Vec<W>::F a, double c, Marks<W>& marks) {
    const Doubles<W> p = mulScalar(widen(a), c);
    marks = marks | onMidpoint(p);
    return narrow(p);
}

template <int W>
inline typename Vec<W>::F addFDv(typename Vec<W>::F a, double c, Marks<W>& marks) {
    const Doubles<W> p = addScalar(widen(a), c);
    marks = marks | onMidpoint(p);
    return narrow(p);
}

// Whether every lane of x is zero or has a magnitude in [lowest, highest] (bit patterns
// of positive floats).
template <int W>
inline bool allModerate(typename Vec<W>::F x, int32_t lowest, int32_t highest) {
    const typename Vec<W>::I m = reinterpret_cast<typename Vec<W>::I>(x) & 0x7FFFFFFF;
    return !anyLane(~((m == 0) | ((m >= lowest) & (m <= highest))));
}

// sinPoly of synth_math.cpp. For |y| below pi/2, zero or at least 2^-50, every rounded
// result is zero or normal.
template <int W>
inline typename Vec<W>::F sinPolyV(typename Vec<W>::F y, Marks<W>& marks) {
    const typename Vec<W>::F y2 = y * y;
    typename Vec<W>::F t = mulFDv<W>(y2, -0.00018542, marks);
    t = addFDv<W>(t, 0.0083143, marks);
    t = y2 * t;
    t = addFDv<W>(t, -0.16666, marks);
    t = y2 * t;
    return 1.0f + t;
}
constexpr int32_t kSinLowest = 0x26800000;   // 2^-50
constexpr int32_t kSinHighest = 0x3FC90FDB;  // pi/2

// fastAtan of synth_math.cpp, both branches in every lane, each lane keeping its own.
// For |x| zero or in [2^-60, 2^30] every rounded double result of either branch is
// normal (or zero for x zero), in the lanes that take the branch and in the others.
template <int W>
inline typename Vec<W>::F fastAtanV(typename Vec<W>::F x, Marks<W>& marks) {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    using U = typename Vec<W>::U;
    const U bits = reinterpret_cast<U>(x);
    const F s = (bits & 0x80000000u) != 0u ? F{} - 1.0f : F{} + 1.0f;
    const F a = reinterpret_cast<F>(bits & 0x7FFFFFFFu);
    const F u = a * a;
    const F num1 = mulFDv<W>(u, 0.43157974, marks) + 1.0f;
    const F den1 = u * addFDv<W>(mulFDv<W>(u, 0.05831938, marks), 0.76443945, marks) + 1.0f;
    const F r1 = (a * num1) / den1;
    const F num2 = addFDv<W>(u * -1.0f, -0.431597974, marks);
    const F den2 = addFDv<W>(u * addFDv<W>(u * 1.0f, 0.76443945, marks), 0.05831938, marks);
    const F r2 = addFDv<W>((a * num2) / den2, 1.5707963267948966, marks);
    const I below = a < 1.0f;
    return s * (below ? r1 : r2);
}
constexpr int32_t kAtanLowest = 0x21800000;   // 2^-60
constexpr int32_t kAtanHighest = 0x4E800000;  // 2^30

// ---- oscillators: several samples of one oscillator ------------------------------------

template <int W>
inline typename Vec<W>::U laneIndex() {
    typename Vec<W>::U u;
    for (int j = 0; j < W; ++j) u[j] = uint32_t(j);
    return u;
}

template <int W, bool Ring>
inline typename Vec<W>::F combineAdd(typename Vec<W>::F v, typename Vec<W>::F b) {
    if constexpr (Ring) return v * b;
    else return b + v;
}

// Stores the first count lanes of v at p (a block's tail).
template <int W>
inline void storePart(float* p, typename Vec<W>::F v, int count) {
    for (int j = 0; j < count; ++j) p[j] = v[j];
}

// The oscillators' loops: per block of W samples the phases of those samples; the block
// past the end is computed whole and stored in part. Each routine's value() returns the
// signal of W samples from their phases.
template <int W, bool Ring, class Wave>
inline void oscLoop(Oscillator& o, float* buf, int n, Wave& wave) {
    using F = typename Vec<W>::F;
    using U = typename Vec<W>::U;
    const uint32_t inc = o.increment;
    U phase = o.phase + inc * laneIndex<W>();
    const uint32_t blockStep = inc * uint32_t(W);
    for (int i = 0; i < n; i += W) {
        const int count = n - i < W ? n - i : W;
        const F v = wave.value(phase, count);
        const F b = loadv<F>(buf + i);
        if (count == W) storev(buf + i, combineAdd<W, Ring>(v, b));
        else storePart<W>(buf + i, combineAdd<W, Ring>(v, b), count);
        phase += blockStep;
    }
    o.phase = o.phase + inc * uint32_t(n);
}

// The step as a fraction of a cycle, as the plain oscillator forms it.
inline float stepFractionOf(uint32_t increment) {
    const float d = phaseToUnit(increment);
    return d == 0.0f ? 1.1920929e-07f : d;
}

template <int W>
struct TriSawWave {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    using U = typename Vec<W>::U;
    float g, d, onePlusK, invD, up, down, oneMinusD;
    uint32_t inc, colour;

    explicit TriSawWave(const Oscillator& o)
        : g(o.level), d(stepFractionOf(o.increment)), onePlusK(phaseToOnePlusUnit(o.colour)),
          invD(1.0f / d), up(g / phaseToUnit(o.colour)), down(-(g / (1.0f - phaseToUnit(o.colour)))),
          oneMinusD(1.0f - d), inc(o.increment), colour(o.colour) {}

    F value(U phase, int) const {
        const F u = reinterpret_cast<F>((phase >> 9) | 0x3F800000u) - onePlusK;
        const I sPrev = (phase - inc) < colour;
        const I wrap = phase < inc;
        const I sNow = phase < colour;
        // Cases 1 and 5 rise, 0 and 6 fall; the others passed a corner in the last step.
        const I rising = sNow & ~wrap;
        const I falling = ~sNow & ~(sPrev ^ wrap);
        const F slope = rising ? splat<W>(up) : splat<W>(down);
        F v = g + (2.0f * u - d) * slope;
        const I corner = ~(rising | falling);
        if (anyLane(corner)) {
            const F ud = u - d;
            const F c4 = g + ((u * u) * down - (ud * ud) * up) * invD;
            const F w = (1.0f + u) - d;
            const F c3 = g - ((((w * w) * down - (u * u) * up) + g) * invD);
            const F span = oneMinusD * ((2.0f * u + 1.0f) - d);
            const F c2 = g - ((span * down + g) * invD);
            const F c7 = g - ((span * up + g) * invD);
            v = (sPrev & ~wrap & ~sNow) ? c4 : v;
            v = (~sPrev & wrap & sNow) ? c3 : v;
            v = (~sPrev & wrap & ~sNow) ? c2 : v;
            v = (sPrev & wrap & sNow) ? c7 : v;
        }
        return v;
    }
};

template <int W>
struct PulseWave {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    using U = typename Vec<W>::U;
    float g, k, gd;
    uint32_t inc, colour;

    explicit PulseWave(const Oscillator& o)
        : g(o.level), k(phaseToUnit(o.colour)), gd(g / stepFractionOf(o.increment)), inc(o.increment),
          colour(o.colour) {}

    F value(U phase, int) const {
        const I sPrev = (phase - inc) < colour;
        const I wrap = phase < inc;
        const I sNow = phase < colour;
        const I rising = sNow & ~wrap;
        const I falling = ~sNow & ~(sPrev ^ wrap);
        F v = rising ? splat<W>(g) : splat<W>(-g);
        const I corner = ~(rising | falling);
        if (anyLane(corner)) {
            const F p = reinterpret_cast<F>((phase >> 9) | 0x3F800000u) - 1.0f;
            const F c3 = (2.0f * p) * gd - g;
            const F c4 = (2.0f * (k - p)) * gd + g;
            const float c2 = (2.0f * k) * gd - g;
            const float c7 = (2.0f * k - 2.0f) * gd + g;
            v = (~sPrev & wrap & sNow) ? c3 : v;
            v = (sPrev & ~wrap & ~sNow) ? c4 : v;
            v = (~sPrev & wrap & ~sNow) ? splat<W>(c2) : v;
            v = (sPrev & wrap & sNow) ? splat<W>(c7) : v;
        }
        return v;
    }
};

template <int W>
struct SineWave {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    using U = typename Vec<W>::U;
    float g;

    explicit SineWave(const Oscillator& o) : g(o.level) {}

    F value(U phase, int count) const {
        U w = phase + 0x40000000u;
        w = w >= 0x80000000u ? w ^ 0xFFFFFFFFu : w;
        const F x = reinterpret_cast<F>((w >> 8) | 0x3F800000u) * kPi - kThreeHalfPi;
        Marks<W> marks{};
        F v = (g * x) * sinPolyV<W>(x, marks);
        if (anyMark(marks) || !allModerate<W>(x, kSinLowest, kSinHighest)) {
            for (int j = 0; j < count; ++j) v[j] = (g * x[j]) * sinPoly(x[j]);
        }
        return v;
    }
};

template <int W, template <int> class Wave>
void oscWave(Oscillator& o, float* buf, int n) {
    Wave<W> wave(o);
    if (o.ring & 1) oscLoop<W, true>(o, buf, n, wave);
    else oscLoop<W, false>(o, buf, n, wave);
}

// ---- waveshapers: several samples of one distortion --------------------------------------

template <int W, class Shape>
inline void shapeLoop(float* buf, int n, const Shape& shape) {
    using F = typename Vec<W>::F;
    for (int i = 0; i < n; i += W) {
        const int count = n - i < W ? n - i : W;
        const F v = shape(loadv<F>(buf + i), count);
        if (count == W) storev(buf + i, v);
        else storePart<W>(buf + i, v, count);
    }
}

template <int W>
void overdriveV(const Distortion& d, float* buf, int n) {
    using F = typename Vec<W>::F;
    const float inGain = d.inGain, bias = d.bias, outGain = d.outGain;
    shapeLoop<W>(buf, n, [&](F x, int count) {
        const F arg = x * inGain + bias;
        F v;
        Marks<W> marks{};
        if (allModerate<W>(arg, kAtanLowest, kAtanHighest)) v = fastAtanV<W>(arg, marks) * outGain;
        else marks = ~marks;
        if (anyMark(marks)) {
            for (int j = 0; j < count; ++j) v[j] = fastAtan(arg[j]) * outGain;
        }
        return v;
    });
}

template <int W>
void clipV(const Distortion& d, float* buf, int n) {
    using F = typename Vec<W>::F;
    const float inGain = d.inGain, bias = d.bias, outGain = d.outGain;
    shapeLoop<W>(buf, n, [&](F x, int) {
        F v = x * inGain + bias;
        v = v < -1.0f ? F{} - 1.0f : v;
        v = v > 1.0f ? F{} + 1.0f : v;
        return v * outGain;
    });
}

// ---- lane-parallel loops: one job per lane ---------------------------------------------------

// Runs step over n samples of G x W lanes whose rows are in[l] (read) and out[l]
// (written; it may be in[l]). step(x) takes one sample of every group and leaves the
// outputs in x.
template <int W, int G, class Step>
inline void laneLoop(const float* const* in, float* const* out, int n, Step& step) {
    using F = typename Vec<W>::F;
    int i = 0;
    for (; i + W <= n; i += W) {
        F x[G][W];
        for (int g = 0; g < G; ++g) {
            for (int j = 0; j < W; ++j) x[g][j] = loadv<F>(in[g * W + j] + i);
            transpose(x[g]);
        }
        for (int k = 0; k < W; ++k) {
            F s[G];
            for (int g = 0; g < G; ++g) s[g] = x[g][k];
            step(s);
            for (int g = 0; g < G; ++g) x[g][k] = s[g];
        }
        for (int g = 0; g < G; ++g) {
            transpose(x[g]);
            for (int j = 0; j < W; ++j) storev(out[g * W + j] + i, x[g][j]);
        }
    }
    for (; i < n; ++i) {
        F s[G];
        for (int g = 0; g < G; ++g)
            for (int j = 0; j < W; ++j) s[g][j] = in[g * W + j][i];
        step(s);
        for (int g = 0; g < G; ++g)
            for (int j = 0; j < W; ++j) out[g * W + j][i] = s[g][j];
    }
}

// Splits count jobs into chunks of at most kMaxGroups vectors and runs
// Chunk::template run<G> on each.
template <int W, class Chunk, class Job>
inline void inChunks(const Job* jobs, int count, int n) {
    while (count > 0) {
        const int take = count < kMaxGroups * W ? count : kMaxGroups * W;
        switch ((take + W - 1) / W) {
            case 1: Chunk::template run<1>(jobs, take, n); break;
            case 2: Chunk::template run<2>(jobs, take, n); break;
            case 3: Chunk::template run<3>(jobs, take, n); break;
            default: Chunk::template run<4>(jobs, take, n); break;
        }
        jobs += take;
        count -= take;
    }
}

// State-variable filter, outputs by mode: 1 low, 2 band, 3 high, 4 notch, 5 peak; 0 lets
// each lane pick its own.
template <int W, int G, int Out>
struct SvfStep {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    F f[G], d[G], low[G], band[G];
    I mode[G];

    void operator()(F* x) {
        for (int g = 0; g < G; ++g) {
            const F xin = x[g] + kAntiDenormal;
            low[g] = low[g] + (f[g] * band[g] - kAntiDenormal);
            F high = (xin - d[g] * band[g]) - low[g];
            band[g] = band[g] + high * f[g];
            low[g] = low[g] + band[g] * f[g];
            high = (xin - d[g] * band[g]) - low[g];
            band[g] = band[g] + high * f[g];
            F y;
            if constexpr (Out == 1) y = low[g];
            else if constexpr (Out == 2) y = band[g];
            else if constexpr (Out == 3) y = high;
            else if constexpr (Out == 4) y = high + low[g];
            else if constexpr (Out == 5) y = (high + band[g]) + low[g];
            else {
                y = low[g];
                y = mode[g] == 2 ? band[g] : y;
                y = mode[g] == 3 ? high : y;
                y = mode[g] == 4 ? high + low[g] : y;
                y = mode[g] == 5 ? (high + band[g]) + low[g] : y;
            }
            x[g] = y;
        }
    }
};

template <int W, int G, int Out>
void svfChunk(const FilterJob* jobs, int count, int n) {
    SpareLanes& spare = tSpare;
    VoiceFilter idle{};
    idle.mode = jobs[0].filter->mode;
    constexpr int kLanes = G * W;
    const float* in[kLanes];
    float* out[kLanes];
    VoiceFilter* f[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        const bool used = l < count;
        f[l] = used ? jobs[l].filter : &idle;
        in[l] = used ? jobs[l].in : spare.zero;
        out[l] = used ? jobs[l].out : spare.trash;
    }
    SvfStep<W, G, Out> step;
    for (int g = 0; g < G; ++g) {
        for (int j = 0; j < W; ++j) {
            const VoiceFilter& v = *f[g * W + j];
            step.f[g][j] = v.svfF;
            step.d[g][j] = v.svfDamping;
            step.low[g][j] = v.low;
            step.band[g][j] = v.band;
            step.mode[g][j] = int32_t(static_cast<uint32_t>(v.mode) & 7u);
        }
    }
    laneLoop<W, G>(in, out, n, step);
    for (int l = 0; l < count; ++l) {
        f[l]->low = step.low[l / W][l % W];
        f[l]->band = step.band[l / W][l % W];
    }
}

// A chunk whose lanes all have one output mode runs that mode's loop.
template <int W>
struct SvfChunks {
    template <int G>
    static void run(const FilterJob* j, int c, int n) {
        const uint32_t mode = static_cast<uint32_t>(j[0].filter->mode) & 7u;
        bool same = true;
        for (int l = 1; l < c; ++l) same = same && (static_cast<uint32_t>(j[l].filter->mode) & 7u) == mode;
        switch (same ? mode : 0u) {
            case 1: svfChunk<W, G, 1>(j, c, n); break;
            case 2: svfChunk<W, G, 2>(j, c, n); break;
            case 3: svfChunk<W, G, 3>(j, c, n); break;
            case 4: svfChunk<W, G, 4>(j, c, n); break;
            case 5: svfChunk<W, G, 5>(j, c, n); break;
            default: svfChunk<W, G, 0>(j, c, n); break;
        }
    }
};

template <int W>
void svfV(const FilterJob* jobs, int count, int n) {
    inChunks<W, SvfChunks<W>>(jobs, count, n);
}

// Ladder: two steps per sample; a lane in mode 7 outputs the input minus the low-pass.
template <int W, int G>
struct LadderStep {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    F k[G], p[G], r[G], in[G], y1[G], y2[G], y3[G], y4[G];
    I highPass[G];

    inline void once(int g, F x) {
        const F x1 = (x + kAntiDenormal) - y4[g] * r[g];
        const F n1 = y1[g] * k[g] + (x1 + in[g]) * p[g];
        const F n2 = y2[g] * k[g] + (y1[g] + n1) * p[g];
        const F n3 = y3[g] * k[g] + (y2[g] + n2) * p[g];
        F n4 = y4[g] * k[g] + (y3[g] + n3) * p[g];
        n4 = (n4 - ((n4 * n4) * n4) * 0.16666667f) - kAntiDenormal;
        in[g] = x;
        y1[g] = n1;
        y2[g] = n2;
        y3[g] = n3;
        y4[g] = n4;
    }

    void operator()(F* x) {
        for (int g = 0; g < G; ++g) once(g, x[g]);
        for (int g = 0; g < G; ++g) once(g, x[g]);
        for (int g = 0; g < G; ++g) x[g] = highPass[g] ? x[g] - y4[g] : y4[g];
    }
};

template <int W, int G>
void ladderChunk(const FilterJob* jobs, int count, int n) {
    SpareLanes& spare = tSpare;
    VoiceFilter idle{};
    constexpr int kLanes = G * W;
    const float* in[kLanes];
    float* out[kLanes];
    VoiceFilter* f[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        const bool used = l < count;
        f[l] = used ? jobs[l].filter : &idle;
        in[l] = used ? jobs[l].in : spare.zero;
        out[l] = used ? jobs[l].out : spare.trash;
    }
    LadderStep<W, G> step;
    for (int g = 0; g < G; ++g) {
        for (int j = 0; j < W; ++j) {
            const VoiceFilter& v = *f[g * W + j];
            step.k[g][j] = v.ladderK;
            step.p[g][j] = v.ladderP;
            step.r[g][j] = v.ladderR;
            step.in[g][j] = v.ladderIn;
            step.y1[g][j] = v.ladderY1;
            step.y2[g][j] = v.ladderY2;
            step.y3[g][j] = v.ladderY3;
            step.y4[g][j] = v.ladderY4;
            step.highPass[g][j] = (static_cast<uint32_t>(v.mode) & 7u) == 7u ? -1 : 0;
        }
    }
    laneLoop<W, G>(in, out, n, step);
    for (int l = 0; l < count; ++l) {
        const int g = l / W, j = l % W;
        f[l]->ladderIn = step.in[g][j];
        f[l]->ladderY1 = step.y1[g][j];
        f[l]->ladderY2 = step.y2[g][j];
        f[l]->ladderY3 = step.y3[g][j];
        f[l]->ladderY4 = step.y4[g][j];
    }
}

template <int W>
struct LadderChunks {
    template <int G>
    static void run(const FilterJob* j, int c, int n) {
        ladderChunk<W, G>(j, c, n);
    }
};

template <int W>
void ladderV(const FilterJob* jobs, int count, int n) {
    inChunks<W, LadderChunks<W>>(jobs, count, n);
}

// Noise oscillators: the generator and the noise filter of each lane, combined into the
// lane's voice buffer by adding or, with the ring flag, multiplying.
template <int W, int G>
struct NoiseStep {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    using U = typename Vec<W>::U;
    U seed[G];
    F f[G], q[G], g[G], low[G], band[G];
    I ring[G];

    void operator()(F* x) {
        for (int k = 0; k < G; ++k) {
            seed[k] = seed[k] * 196314165u + 907633515u;
            const F white = ((reinterpret_cast<F>((seed[k] >> 9) | 0x40000000u) - 1.0f) - 1.0f) - 1.0f;
            low[k] = low[k] + f[k] * band[k];
            const F high = (white - q[k] * band[k]) - low[k];
            band[k] = band[k] + f[k] * high;
            const F v = g[k] * (q[k] * (high + low[k]) + band[k]);
            x[k] = ring[k] ? v * x[k] : x[k] + v;
        }
    }
};

template <int W, int G>
void noiseChunk(const NoiseJob* jobs, int count, int n) {
    SpareLanes& spare = tSpare;
    Oscillator idle{};
    constexpr int kLanes = G * W;
    const float* in[kLanes];
    float* out[kLanes];
    Oscillator* o[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        const bool used = l < count;
        o[l] = used ? jobs[l].osc : &idle;
        in[l] = used ? jobs[l].buf : spare.zero;
        out[l] = used ? jobs[l].buf : spare.trash;
    }
    NoiseStep<W, G> step;
    for (int k = 0; k < G; ++k) {
        for (int j = 0; j < W; ++j) {
            const Oscillator& v = *o[k * W + j];
            step.seed[k][j] = v.seed;
            step.f[k][j] = v.noiseF;
            step.q[k][j] = v.noiseQ;
            step.g[k][j] = v.level;
            step.low[k][j] = v.noiseLow;
            step.band[k][j] = v.noiseBand;
            step.ring[k][j] = (v.ring & 1) ? -1 : 0;
        }
    }
    laneLoop<W, G>(in, out, n, step);
    for (int l = 0; l < count; ++l) {
        const int k = l / W, j = l % W;
        o[l]->seed = step.seed[k][j];
        o[l]->noiseLow = step.low[k][j];
        o[l]->noiseBand = step.band[k][j];
    }
}

template <int W>
struct NoiseChunks {
    template <int G>
    static void run(const NoiseJob* j, int c, int n) {
        noiseChunk<W, G>(j, c, n);
    }
};

template <int W>
void noiseV(const NoiseJob* jobs, int count, int n) {
    inChunks<W, NoiseChunks<W>>(jobs, count, n);
}

// The end of the voices' paths: DC blocker, amplitude ramp, pan, the offset.
template <int W, int G>
struct VoiceOutStep {
    using F = typename Vec<W>::F;
    F r, inPrev[G], outPrev[G], amp[G], step[G], pl[G], pr[G];

    void operator()(const F* x, F* left, F* right) {
        for (int g = 0; g < G; ++g) {
            const F y = (((outPrev[g] * r - inPrev[g]) + x[g]) + kAntiDenormal) - kAntiDenormal;
            inPrev[g] = x[g];
            outPrev[g] = y;
            const F s = y * amp[g];
            amp[g] = amp[g] + step[g];
            left[g] = s * pl[g] + kAntiDenormal;
            right[g] = s * pr[g] + kAntiDenormal;
        }
    }
};

template <int W, int G>
void voiceOutChunk(const VoiceOutJob* jobs, int count, int n) {
    using F = typename Vec<W>::F;
    SpareLanes& spare = tSpare;
    Voice idle{};
    constexpr int kLanes = G * W;
    const float* in[kLanes];
    float* out[kLanes];
    Voice* v[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        const bool used = l < count;
        v[l] = used ? jobs[l].voice : &idle;
        in[l] = used ? jobs[l].in : spare.zero;
        out[l] = used ? jobs[l].out : spare.trash;
    }
    VoiceOutStep<W, G> st;
    st.r = splat<W>(gRate.dcPole);
    for (int g = 0; g < G; ++g) {
        for (int j = 0; j < W; ++j) {
            const Voice& e = *v[g * W + j];
            st.inPrev[g][j] = e.dcFilter.inPrevLeft;
            st.outPrev[g][j] = e.dcFilter.outPrevLeft;
            st.amp[g][j] = e.amp;
            st.step[g][j] = e.ampStep;
            st.pl[g][j] = e.panLeft;
            st.pr[g][j] = e.panRight;
        }
    }
    int i = 0;
    for (; i + W <= n; i += W) {
        F x[G][W], l[G][W], r[G][W];
        for (int g = 0; g < G; ++g) {
            for (int j = 0; j < W; ++j) x[g][j] = loadv<F>(in[g * W + j] + i);
            transpose(x[g]);
        }
        for (int k = 0; k < W; ++k) {
            F s[G], sl[G], sr[G];
            for (int g = 0; g < G; ++g) s[g] = x[g][k];
            st(s, sl, sr);
            for (int g = 0; g < G; ++g) {
                l[g][k] = sl[g];
                r[g][k] = sr[g];
            }
        }
        for (int g = 0; g < G; ++g) {
            transpose(l[g]);
            transpose(r[g]);
            for (int j = 0; j < W; ++j) storeInterleaved(out[g * W + j] + 2 * i, l[g][j], r[g][j]);
        }
    }
    for (; i < n; ++i) {
        F s[G], sl[G], sr[G];
        for (int g = 0; g < G; ++g)
            for (int j = 0; j < W; ++j) s[g][j] = in[g * W + j][i];
        st(s, sl, sr);
        for (int g = 0; g < G; ++g) {
            for (int j = 0; j < W; ++j) {
                out[g * W + j][2 * i] = sl[g][j];
                out[g * W + j][2 * i + 1] = sr[g][j];
            }
        }
    }
    for (int e = 0; e < count; ++e) {
        const int g = e / W, j = e % W;
        v[e]->dcFilter.inPrevLeft = st.inPrev[g][j];
        v[e]->dcFilter.outPrevLeft = st.outPrev[g][j];
        v[e]->amp = st.amp[g][j];
    }
}

template <int W>
struct VoiceOutChunks {
    template <int G>
    static void run(const VoiceOutJob* j, int c, int n) {
        voiceOutChunk<W, G>(j, c, n);
    }
};

template <int W>
void voiceOutV(const VoiceOutJob* jobs, int count, int n) {
    inChunks<W, VoiceOutChunks<W>>(jobs, count, n);
}

// Runs step over n sample frames of the interleaved blocks of G x W / 2 stereo jobs, the
// left side of job m in lane 2m and its right side in lane 2m + 1, in place.
template <int W, int G, class Step>
inline void stereoLaneLoop(float* const* blocks, int n, Step& step) {
    using F = typename Vec<W>::F;
    constexpr int kPairs = W / 2;
    int i = 0;
    for (; i + W <= n; i += W) {
        F x[G][W];
        for (int g = 0; g < G; ++g) {
            for (int m = 0; m < kPairs; ++m) loadDeinterleaved(blocks[g * kPairs + m] + 2 * i, x[g][2 * m], x[g][2 * m + 1]);
            transpose(x[g]);
        }
        for (int k = 0; k < W; ++k) {
            F s[G];
            for (int g = 0; g < G; ++g) s[g] = x[g][k];
            step(s);
            for (int g = 0; g < G; ++g) x[g][k] = s[g];
        }
        for (int g = 0; g < G; ++g) {
            transpose(x[g]);
            for (int m = 0; m < kPairs; ++m) storeInterleaved(blocks[g * kPairs + m] + 2 * i, x[g][2 * m], x[g][2 * m + 1]);
        }
    }
    for (; i < n; ++i) {
        F s[G];
        for (int g = 0; g < G; ++g)
            for (int j = 0; j < W; ++j) s[g][j] = blocks[g * kPairs + j / 2][2 * i + (j & 1)];
        step(s);
        for (int g = 0; g < G; ++g)
            for (int j = 0; j < W; ++j) blocks[g * kPairs + j / 2][2 * i + (j & 1)] = s[g][j];
    }
}

// Splits count stereo jobs (two lanes each) into chunks and runs Chunk::template run<G>.
template <int W, class Chunk, class Job>
inline void stereoInChunks(const Job* jobs, int count, int n) {
    constexpr int kMaxJobs = kMaxGroups * W / 2;
    while (count > 0) {
        const int take = count < kMaxJobs ? count : kMaxJobs;
        switch ((2 * take + W - 1) / W) {
            case 1: Chunk::template run<1>(jobs, take, n); break;
            case 2: Chunk::template run<2>(jobs, take, n); break;
            case 3: Chunk::template run<3>(jobs, take, n); break;
            default: Chunk::template run<4>(jobs, take, n); break;
        }
        jobs += take;
        count -= take;
    }
}

template <int W, int G>
struct DcStep {
    using F = typename Vec<W>::F;
    F r, inPrev[G], outPrev[G];

    void operator()(F* x) {
        for (int g = 0; g < G; ++g) {
            const F y = (((outPrev[g] * r - inPrev[g]) + x[g]) + kAntiDenormal) - kAntiDenormal;
            inPrev[g] = x[g];
            outPrev[g] = y;
            x[g] = y;
        }
    }
};

template <int W>
struct DcStereoChunks {
    template <int G>
    static void run(const DcStereoJob* jobs, int count, int n) {
        constexpr int kPairs = G * W / 2;
        SpareLanes& spare = tSpare;
        DcFilter idle{};
        float* blocks[kPairs];
        DcFilter* dc[kPairs];
        for (int m = 0; m < kPairs; ++m) {
            blocks[m] = m < count ? jobs[m].block : spare.trash;
            dc[m] = m < count ? jobs[m].dc : &idle;
        }
        DcStep<W, G> step{};
        step.r = splat<W>(gRate.dcPole);
        for (int m = 0; m < kPairs; ++m) {
            const int g = (2 * m) / W, j = (2 * m) % W;
            step.inPrev[g][j] = dc[m]->inPrevLeft;
            step.outPrev[g][j] = dc[m]->outPrevLeft;
            step.inPrev[g][j + 1] = dc[m]->inPrevRight;
            step.outPrev[g][j + 1] = dc[m]->outPrevRight;
        }
        stereoLaneLoop<W, G>(blocks, n, step);
        for (int m = 0; m < count; ++m) {
            const int g = (2 * m) / W, j = (2 * m) % W;
            dc[m]->inPrevLeft = step.inPrev[g][j];
            dc[m]->outPrevLeft = step.outPrev[g][j];
            dc[m]->inPrevRight = step.inPrev[g][j + 1];
            dc[m]->outPrevRight = step.outPrev[g][j + 1];
        }
    }
};

template <int W>
void dcStereoV(const DcStereoJob* jobs, int count, int n) {
    stereoInChunks<W, DcStereoChunks<W>>(jobs, count, n);
}

// ---- plain vector loops -----------------------------------------------------------------

template <int W>
void balanceV(float* buf, const float* side, float sideGain, const float* main, float mainGain, int n) {
    using F = typename Vec<W>::F;
    int i = 0;
    for (; i + W <= n; i += W) storev(buf + i, loadv<F>(side + i) * sideGain + loadv<F>(main + i) * mainGain);
    for (; i < n; ++i) buf[i] = side[i] * sideGain + main[i] * mainGain;
}

template <int W>
void accumulateV(float* dst, const float* src, int count) {
    using F = typename Vec<W>::F;
    int i = 0;
    for (; i + W <= count; i += W) storev(dst + i, loadv<F>(src + i) + loadv<F>(dst + i));
    for (; i < count; ++i) dst[i] = src[i] + dst[i];
}

template <int W>
LaneKernels makeLaneKernels(const char* name) {
    return LaneKernels{
        name,
        W,
        svfV<W>,
        ladderV<W>,
        noiseV<W>,
        voiceOutV<W>,
        dcStereoV<W>,
        oscWave<W, TriSawWave>,
        oscWave<W, PulseWave>,
        oscWave<W, SineWave>,
        overdriveV<W>,
        clipV<W>,
        balanceV<W>,
        accumulateV<W>,
    };
}

}  // namespace
}  // namespace synth
