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

#include "synth/base/patch_layout.h"
#include "synth/core/meter.h"
#include "synth/core/synth_instance.h"
#include "synth/fx/bass_boost.h"
#include "synth/fx/compressor.h"
#include "synth/fx/mod_delay.h"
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
// filters overlap; a chunk of jobs takes up to this many vectors (the voices' path up to
// kMaxVoiceGroups, enough for every voice at once with eight lanes).
constexpr int kMaxGroups = 4;
constexpr int kMaxVoiceGroups = 8;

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

// W samples of W lanes, left in l[k] and right in r[k] for sample k, stored as each lane's
// 2W interleaved floats at rows[j] + offset: a transpose of (left, right) pairs.
inline void storeStereoRows(float* const* rows, int offset, const Vec<4>::F* l, const Vec<4>::F* r) {
    __m128d lo[4], hi[4];
    for (int k = 0; k < 4; ++k) {
        const __m128 a = reinterpret_cast<__m128>(l[k]), b = reinterpret_cast<__m128>(r[k]);
        lo[k] = _mm_castps_pd(_mm_unpacklo_ps(a, b));  // pairs of lanes 0, 1
        hi[k] = _mm_castps_pd(_mm_unpackhi_ps(a, b));  // pairs of lanes 2, 3
    }
    for (int h = 0; h < 2; ++h) {
        const __m128d* q = h == 0 ? lo : hi;
        float* even = rows[2 * h] + offset;
        float* odd = rows[2 * h + 1] + offset;
        _mm_storeu_pd(reinterpret_cast<double*>(even), _mm_unpacklo_pd(q[0], q[1]));
        _mm_storeu_pd(reinterpret_cast<double*>(even + 4), _mm_unpacklo_pd(q[2], q[3]));
        _mm_storeu_pd(reinterpret_cast<double*>(odd), _mm_unpackhi_pd(q[0], q[1]));
        _mm_storeu_pd(reinterpret_cast<double*>(odd + 4), _mm_unpackhi_pd(q[2], q[3]));
    }
}
#if PENDULUM_LANES_AVX2
inline void storeStereoRows(float* const* rows, int offset, const Vec<8>::F* l, const Vec<8>::F* r) {
    __m256d lo[8], hi[8];
    for (int k = 0; k < 8; ++k) {
        const __m256 a = reinterpret_cast<__m256>(l[k]), b = reinterpret_cast<__m256>(r[k]);
        lo[k] = _mm256_castps_pd(_mm256_unpacklo_ps(a, b));  // pairs of lanes 0, 1 | 4, 5
        hi[k] = _mm256_castps_pd(_mm256_unpackhi_ps(a, b));  // pairs of lanes 2, 3 | 6, 7
    }
    for (int h = 0; h < 2; ++h) {
        const __m256d* q = h == 0 ? lo : hi;
        const int lane = 2 * h;  // lanes lane, lane + 1 in the low halves, lane + 4, lane + 5 in the high
        for (int k0 = 0; k0 < 8; k0 += 4) {
            const __m256d e01 = _mm256_unpacklo_pd(q[k0], q[k0 + 1]);
            const __m256d e23 = _mm256_unpacklo_pd(q[k0 + 2], q[k0 + 3]);
            const __m256d o01 = _mm256_unpackhi_pd(q[k0], q[k0 + 1]);
            const __m256d o23 = _mm256_unpackhi_pd(q[k0 + 2], q[k0 + 3]);
            const int at = offset + 2 * k0;
            _mm256_storeu_pd(reinterpret_cast<double*>(rows[lane] + at), _mm256_permute2f128_pd(e01, e23, 0x20));
            _mm256_storeu_pd(reinterpret_cast<double*>(rows[lane + 4] + at), _mm256_permute2f128_pd(e01, e23, 0x31));
            _mm256_storeu_pd(reinterpret_cast<double*>(rows[lane + 1] + at), _mm256_permute2f128_pd(o01, o23, 0x20));
            _mm256_storeu_pd(reinterpret_cast<double*>(rows[lane + 5] + at), _mm256_permute2f128_pd(o01, o23, 0x31));
        }
    }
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

inline int laneBits(Vec<4>::I m) { return _mm_movemask_ps(reinterpret_cast<__m128>(m)); }
#if PENDULUM_LANES_AVX2
inline int laneBits(Vec<8>::I m) { return _mm256_movemask_ps(reinterpret_cast<__m256>(m)); }
#endif

// fastAtan of synth_math.cpp: each lane keeps the branch of its own magnitude.
// For |x| zero or in [2^-60, 2^30] every rounded double result of either branch is
// normal (or zero for x zero), in the lanes that take the branch and in the others.
template <int W>
__attribute__((always_inline)) inline typename Vec<W>::F fastAtanV(typename Vec<W>::F x, Marks<W>& marks) {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    using U = typename Vec<W>::U;
    const U bits = reinterpret_cast<U>(x);
    const F s = (bits & 0x80000000u) != 0u ? F{} - 1.0f : F{} + 1.0f;
    const F a = reinterpret_cast<F>(bits & 0x7FFFFFFFu);
    const F u = a * a;
    const I below = a < 1.0f;
    // A branch that no lane takes is not computed.
    const int belowLanes = laneBits(below);
    F r1{}, r2{};
    if (belowLanes != 0) {
        const F num1 = mulFDv<W>(u, 0.43157974, marks) + 1.0f;
        const F den1 = u * addFDv<W>(mulFDv<W>(u, 0.05831938, marks), 0.76443945, marks) + 1.0f;
        r1 = (a * num1) / den1;
    }
    if (belowLanes != (1 << W) - 1) {
        const F num2 = addFDv<W>(u * -1.0f, -0.431597974, marks);
        const F den2 = addFDv<W>(u * addFDv<W>(u * 1.0f, 0.76443945, marks), 0.05831938, marks);
        r2 = addFDv<W>((a * num2) / den2, 1.5707963267948966, marks);
    }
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
// For the waves with corners (tri-saw, pulse): whether the steps of a block of W samples,
// from first - increment on, pass neither the cycle start nor the breakpoint, so that
// every sample of the block is a still rising (below the breakpoint) or a still falling
// one, and which.
struct Smooth {
    bool smooth;
    bool rising;
};
template <int W>
inline Smooth smoothBlock(uint32_t first, uint32_t inc, uint32_t colour) {
    const uint32_t start = first - inc;
    const uint64_t end = uint64_t(start) + uint64_t(inc) * W;
    const bool passes = end >= (uint64_t(1) << 32) || (start < colour && uint64_t(colour) <= end);
    return {!passes, start < colour};
}

template <int W, bool Ring, class Wave>
inline void oscLoop(Oscillator& o, float* buf, int n, Wave& wave) {
    using F = typename Vec<W>::F;
    using U = typename Vec<W>::U;
    const uint32_t inc = o.increment;
    U phase = o.phase + inc * laneIndex<W>();
    uint32_t first = o.phase;
    const uint32_t blockStep = inc * uint32_t(W);
    for (int i = 0; i < n; i += W) {
        const int count = n - i < W ? n - i : W;
        F v;
        if constexpr (Wave::kCorners) {
            const Smooth m = smoothBlock<W>(first, inc, wave.colour);
            v = m.smooth ? wave.smooth(phase, m.rising) : wave.value(phase, count);
        } else {
            v = wave.value(phase, count);
        }
        first += blockStep;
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

    static constexpr bool kCorners = true;

    // A block of still rising or still falling samples: cases 5 and 0.
    __attribute__((always_inline)) F smooth(U phase, bool rising) const {
        const F u = reinterpret_cast<F>((phase >> 9) | 0x3F800000u) - onePlusK;
        return g + (2.0f * u - d) * (rising ? up : down);
    }

    explicit TriSawWave(const Oscillator& o)
        : g(o.level), d(stepFractionOf(o.increment)), onePlusK(phaseToOnePlusUnit(o.colour)),
          invD(1.0f / d), up(g / phaseToUnit(o.colour)), down(-(g / (1.0f - phaseToUnit(o.colour)))),
          oneMinusD(1.0f - d), inc(o.increment), colour(o.colour) {}

    __attribute__((always_inline)) F value(U phase, int) const {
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

    static constexpr bool kCorners = true;

    __attribute__((always_inline)) F smooth(U, bool rising) const { return splat<W>(rising ? g : -g); }

    explicit PulseWave(const Oscillator& o)
        : g(o.level), k(phaseToUnit(o.colour)), gd(g / stepFractionOf(o.increment)), inc(o.increment),
          colour(o.colour) {}

    __attribute__((always_inline)) F value(U phase, int) const {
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

    static constexpr bool kCorners = false;

    explicit SineWave(const Oscillator& o) : g(o.level) {}

    __attribute__((always_inline)) F value(U phase, int count) const {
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
        float t[G][W];
        for (int g = 0; g < G; ++g)
            for (int j = 0; j < W; ++j) t[g][j] = in[g * W + j][i];
        F s[G];
        std::memcpy(s, t, sizeof s);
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

// ---- the voice after its oscillators: one voice per lane ---------------------------------
//
// Filters by routing, distortion, DC blocker, amplitude ramp and pan run per sample in one
// loop, so the dependence chains of the units (and of several groups of lanes) overlap.
// Each lane computes what its own voice's modes need; a unit or a family that no lane of a
// group uses is skipped. Lanes may compute a family they do not use, on whatever the
// settings hold: those results are never selected, and only the states a lane's own modes
// use are stored back, so the voice records change exactly as in the plain loops.

// Round to nearest under the synthesis numeric mode, 0x80000000 where the value does not
// fit: the conversion toInt32 makes.
inline Vec<4>::I roundToInt(Vec<4>::F x) {
    return reinterpret_cast<Vec<4>::I>(_mm_cvtps_epi32(reinterpret_cast<__m128>(x)));
}
#if PENDULUM_LANES_AVX2
inline Vec<8>::I roundToInt(Vec<8>::F x) {
    return reinterpret_cast<Vec<8>::I>(_mm256_cvtps_epi32(reinterpret_cast<__m256>(x)));
}
#endif

// One VoiceFilter per lane. Lanes of the state-variable family (render modes 1 to 5) take
// its output, ladder lanes (6, 7) the ladder's, bypass lanes the input.
template <int W>
struct FilterLanes {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    F svfF, svfD, low, band;
    I band2, high3, notch4, peak5;
    F k, p, r, in, y1, y2, y3, y4;
    I highPass;
    I svf, ladder;
    bool anySvf, anyLadder;
    // The output mode shared by every lane that uses the filter (0: they differ), and
    // whether all those lanes are of the state-variable family.
    int svfOut;
    bool onlySvf;

    // filters[j] null: the lane does not use this filter.
    void load(VoiceFilter* const* filters) {
        float a[12][W];
        int32_t m[8][W];
        anySvf = anyLadder = false;
        onlySvf = true;
        svfOut = -1;
        for (int j = 0; j < W; ++j) {
            if (!filters[j]) continue;  // a lane without this filter: its output is not used
            const uint32_t mode = static_cast<uint32_t>(filters[j]->mode) & 7u;
            const bool isSvf = mode >= kFilterLowPass && mode <= kFilterPeak;
            anySvf = anySvf || isSvf;
            anyLadder = anyLadder || mode >= kFilterLadderLowPass;
            onlySvf = onlySvf && isSvf;
            if (isSvf) svfOut = svfOut == -1 || svfOut == int(mode) ? int(mode) : 0;
        }
        // All bypass: run() passes the input. The state is cleared only so that no
        // compiler takes store() for a reader of unset lanes; store() writes none of them.
        if (!anySvf && !anyLadder) {
            low = band = in = y1 = y2 = y3 = y4 = F{};
            return;
        }
        for (int j = 0; j < W; ++j) {
            const VoiceFilter* f = filters[j];
            const uint32_t mode = f ? static_cast<uint32_t>(f->mode) & 7u : 0u;
            const bool isSvf = mode >= kFilterLowPass && mode <= kFilterPeak, isLadder = mode >= kFilterLadderLowPass;
            const float v[12] = {f ? f->svfF : 0.0f,    f ? f->svfDamping : 0.0f, f ? f->low : 0.0f,
                                 f ? f->band : 0.0f,    f ? f->ladderK : 0.0f,    f ? f->ladderP : 0.0f,
                                 f ? f->ladderR : 0.0f, f ? f->ladderIn : 0.0f,   f ? f->ladderY1 : 0.0f,
                                 f ? f->ladderY2 : 0.0f, f ? f->ladderY3 : 0.0f,  f ? f->ladderY4 : 0.0f};
            for (int q = 0; q < 12; ++q) a[q][j] = v[q];
            m[0][j] = mode == kFilterBandPass ? -1 : 0;
            m[1][j] = mode == kFilterHighPass ? -1 : 0;
            m[2][j] = mode == kFilterNotch ? -1 : 0;
            m[3][j] = mode == kFilterPeak ? -1 : 0;
            m[4][j] = mode == kFilterLadderHighPass ? -1 : 0;
            m[5][j] = isSvf ? -1 : 0;
            m[6][j] = isLadder ? -1 : 0;
        }
        F* fs[12] = {&svfF, &svfD, &low, &band, &k, &p, &r, &in, &y1, &y2, &y3, &y4};
        for (int q = 0; q < 12; ++q) std::memcpy(fs[q], a[q], sizeof(F));
        I* is[7] = {&band2, &high3, &notch4, &peak5, &highPass, &svf, &ladder};
        for (int q = 0; q < 7; ++q) std::memcpy(is[q], m[q], sizeof(I));
    }

    void store(VoiceFilter* const* filters) const {
        for (int j = 0; j < W; ++j) {
            VoiceFilter* f = filters[j];
            if (!f) continue;
            const uint32_t mode = static_cast<uint32_t>(f->mode) & 7u;
            if (mode >= kFilterLowPass && mode <= kFilterPeak) {
                f->low = low[j];
                f->band = band[j];
            } else if (mode >= kFilterLadderLowPass) {
                f->ladderIn = in[j];
                f->ladderY1 = y1[j];
                f->ladderY2 = y2[j];
                f->ladderY3 = y3[j];
                f->ladderY4 = y4[j];
            }
        }
    }

    __attribute__((always_inline)) inline void ladderOnce(F x) { ladderStep(x, k, p, r, in, y1, y2, y3, y4); }

    __attribute__((always_inline)) inline F run(F x) {
        F y = x;
        if (anySvf) {
            const F high = svfStep(x, low, band, svfF, svfD);
            F o;
            switch (svfOut) {
                case kFilterLowPass: o = low; break;
                case kFilterBandPass: o = band; break;
                case kFilterHighPass: o = high; break;
                case kFilterNotch: o = svfNotch(high, low); break;
                case kFilterPeak: o = svfPeak(high, band, low); break;
                default:
                    o = low;
                    o = band2 ? band : o;
                    o = high3 ? high : o;
                    o = notch4 ? svfNotch(high, low) : o;
                    o = peak5 ? svfPeak(high, band, low) : o;
                    break;
            }
            y = onlySvf ? o : (svf ? o : y);
        }
        if (anyLadder) {
            ladderOnce(x);
            ladderOnce(x);
            const F o = highPass ? x - y4 : y4;
            y = ladder ? o : y;
        }
        return y;
    }
};

// One voice's distortion per lane, by its mode modulo 16; the overdrive (mode 1) runs
// elsewhere, several samples of one voice at once, and its lanes pass their input here.
template <int W>
struct DistortionLanes {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    using U = typename Vec<W>::U;
    I clip, crush, decim, filt;
    bool anyClip, anyCrush, anyDecim, anyFilt;
    F inGain, bias, outGain, prescale, held;
    I step, flip;
    U phase, inc;
    FilterLanes<W> filter;

    void load(Distortion* const* d) {
        float a[5][W];
        int32_t m[6][W];
        uint32_t u[2][W];
        VoiceFilter* filters[W];
        anyClip = anyCrush = anyDecim = anyFilt = false;
        for (int j = 0; j < W; ++j) {
            const uint32_t mode = d[j] ? static_cast<uint32_t>(d[j]->mode) & 15u : 0u;
            anyClip = anyClip || mode == kDistortionClip;
            anyCrush = anyCrush || mode == kDistortionCrush;
            anyDecim = anyDecim || mode == kDistortionDecimate;
            anyFilt = anyFilt || mode >= kDistortionFilter;
        }
        if (!anyClip && !anyCrush && !anyDecim && !anyFilt) {
            filter.anySvf = filter.anyLadder = false;
            filter.low = filter.band = filter.in = filter.y1 = filter.y2 = filter.y3 = filter.y4 = F{};
            phase = U{};
            held = F{};
            return;  // run() passes the input; store() writes nothing
        }
        for (int j = 0; j < W; ++j) {
            const uint32_t mode = d[j] ? static_cast<uint32_t>(d[j]->mode) & 15u : 0u;
            m[0][j] = mode == kDistortionClip ? -1 : 0;
            m[1][j] = mode == kDistortionCrush ? -1 : 0;
            m[2][j] = mode == kDistortionDecimate ? -1 : 0;
            m[3][j] = mode >= kDistortionFilter ? -1 : 0;
            m[4][j] = d[j] ? d[j]->crushStep : 0;
            m[5][j] = d[j] ? d[j]->crushXor : 0;
            const float v[5] = {d[j] ? d[j]->inGain : 0.0f, d[j] ? d[j]->bias : 0.0f, d[j] ? d[j]->outGain : 0.0f,
                                d[j] ? d[j]->crushPrescale : 0.0f, d[j] ? d[j]->heldLeft : 0.0f};
            for (int q = 0; q < 5; ++q) a[q][j] = v[q];
            u[0][j] = d[j] ? d[j]->decimPhase : 0u;
            u[1][j] = d[j] ? d[j]->decimIncrement : 0u;
            // The mono distortion's filter runs with stride 1.
            if (mode >= kDistortionFilter) d[j]->filterA.stride = 1;
            filters[j] = mode >= kDistortionFilter ? &d[j]->filterA : nullptr;
        }
        F* fs[5] = {&inGain, &bias, &outGain, &prescale, &held};
        for (int q = 0; q < 5; ++q) std::memcpy(fs[q], a[q], sizeof(F));
        I* is[6] = {&clip, &crush, &decim, &filt, &step, &flip};
        for (int q = 0; q < 6; ++q) std::memcpy(is[q], m[q], sizeof(I));
        std::memcpy(&phase, u[0], sizeof(U));
        std::memcpy(&inc, u[1], sizeof(U));
        filter.load(filters);
    }

    void store(Distortion* const* d) const {
        VoiceFilter* filters[W];
        for (int j = 0; j < W; ++j) {
            const uint32_t mode = d[j] ? static_cast<uint32_t>(d[j]->mode) & 15u : 0u;
            if (mode == kDistortionDecimate) {
                d[j]->decimPhase = phase[j];
                d[j]->heldLeft = held[j];
            }
            filters[j] = mode >= kDistortionFilter ? &d[j]->filterA : nullptr;
        }
        filter.store(filters);
    }

    __attribute__((always_inline)) inline F run(F x) {
        F z = x;
        if (anyClip) {
            F v = x * inGain + bias;
            v = v < -1.0f ? F{} - 1.0f : v;
            v = v > 1.0f ? F{} + 1.0f : v;
            z = clip ? v * outGain : z;
        }
        if (anyCrush) {
            I v = roundToInt(x * prescale);
            v = reinterpret_cast<I>(reinterpret_cast<U>(v) * reinterpret_cast<U>(step));
            v = v > 32767 ? I{} + 32767 : v;
            v = v < -32767 ? I{} - 32767 : v;
            v = v ^ flip;
            const F o = __builtin_convertvector(v, F) * 0.000030517578f;
            z = crush ? o : z;
        }
        if (anyDecim) {
            const U next = phase + inc;
            held = next < phase ? x : held;
            phase = next;
            z = decim ? held : z;
        }
        if (anyFilt) z = filt ? filter.run(x) : z;
        return z;
    }
};

// A noise oscillator per lane, combined into the lane's input (the NoiseStep of the noise
// pass, for lanes whose voice ends in one).
template <int W>
struct NoiseLanes {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    using U = typename Vec<W>::U;
    U seed;
    F f, q, g, low, band;
    I ring, on;
    bool any;

    void load(Oscillator* const* o) {
        any = false;
        for (int j = 0; j < W; ++j) any = any || o[j];
        if (!any) {
            seed = U{};
            low = band = F{};
            return;
        }
        uint32_t sd[W];
        float a[5][W];
        int32_t m[2][W];
        for (int j = 0; j < W; ++j) {
            const Oscillator* x = o[j];
            sd[j] = x ? x->seed : 0u;
            const float v[5] = {x ? x->noiseF : 0.0f, x ? x->noiseQ : 0.0f, x ? x->level : 0.0f,
                                x ? x->noiseLow : 0.0f, x ? x->noiseBand : 0.0f};
            for (int q2 = 0; q2 < 5; ++q2) a[q2][j] = v[q2];
            m[0][j] = x && (x->ring & 1) ? -1 : 0;
            m[1][j] = x ? -1 : 0;
        }
        std::memcpy(&seed, sd, sizeof seed);
        F* fs[5] = {&f, &q, &g, &low, &band};
        for (int q2 = 0; q2 < 5; ++q2) std::memcpy(fs[q2], a[q2], sizeof(F));
        std::memcpy(&ring, m[0], sizeof ring);
        std::memcpy(&on, m[1], sizeof on);
    }

    void store(Oscillator* const* o) const {
        if (!any) return;
        for (int j = 0; j < W; ++j) {
            if (!o[j]) continue;
            o[j]->seed = seed[j];
            o[j]->noiseLow = low[j];
            o[j]->noiseBand = band[j];
        }
    }

    __attribute__((always_inline)) inline F run(F x) {
        if (!any) return x;
        seed = seed * 196314165u + 907633515u;
        const F white = ((reinterpret_cast<F>((seed >> 9) | 0x40000000u) - 1.0f) - 1.0f) - 1.0f;
        low = low + f * band;
        const F high = (white - q * band) - low;
        band = band + f * high;
        const F v = g * (q * (high + low) + band);
        const F y = ring ? v * x : x + v;
        return on ? y : x;
    }
};

template <int W>
struct VoicePostLanes {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    NoiseLanes<W> noise;
    FilterLanes<W> f1, f2;
    DistortionLanes<W> dist;
    I parallel, serial;
    bool anySecond, hasFront, hasTail;
    F g1, g2, inPrev, outPrev, amp, ampStep, pl, pr;
    Voice* voice[W];
    Oscillator* noiseOsc[W];

    // front: the last noise oscillator, the filters and distortion run; tail: the DC
    // blocker, amplitude and pan.
    void load(Voice* const* v, Oscillator* const* noiseOf, bool front, bool tail) {
        VoiceFilter* first[W];
        VoiceFilter* second[W];
        Distortion* d[W];
        float a[8][W];
        int32_t m[2][W];
        anySecond = false;
        hasFront = front;
        hasTail = tail;
        for (int j = 0; j < W; ++j) {
            voice[j] = v[j];
            noiseOsc[j] = front ? noiseOf[j] : nullptr;
            Voice* u = front ? v[j] : nullptr;
            const int routing = u ? u->filterRouting & 0xFF : 0;
            first[j] = u ? &u->filter[0] : nullptr;
            second[j] = u && routing != kRoutingSingle ? &u->filter[1] : nullptr;
            anySecond = anySecond || routing != kRoutingSingle;
            d[j] = u ? &u->distortion : nullptr;
            m[0][j] = routing == kRoutingParallel ? -1 : 0;
            m[1][j] = routing != kRoutingSingle && routing != kRoutingParallel ? -1 : 0;
            const float x[8] = {v[j] ? v[j]->filter1Gain : 0.0f,        v[j] ? v[j]->filter2Gain : 0.0f,
                                v[j] ? v[j]->dcFilter.inPrevLeft : 0.0f, v[j] ? v[j]->dcFilter.outPrevLeft : 0.0f,
                                v[j] ? v[j]->amp : 0.0f,                v[j] ? v[j]->ampStep : 0.0f,
                                v[j] ? v[j]->panLeft : 0.0f,            v[j] ? v[j]->panRight : 0.0f};
            for (int q = 0; q < 8; ++q) a[q][j] = x[q];
        }
        noise.load(noiseOsc);
        f1.load(first);
        f2.load(second);
        dist.load(d);
        F* fs[8] = {&g1, &g2, &inPrev, &outPrev, &amp, &ampStep, &pl, &pr};
        for (int q = 0; q < 8; ++q) std::memcpy(fs[q], a[q], sizeof(F));
        std::memcpy(&parallel, m[0], sizeof(I));
        std::memcpy(&serial, m[1], sizeof(I));
    }

    void store() const {
        VoiceFilter* first[W];
        VoiceFilter* second[W];
        Distortion* d[W];
        for (int j = 0; j < W; ++j) {
            Voice* v = hasFront ? voice[j] : nullptr;
            first[j] = v ? &v->filter[0] : nullptr;
            second[j] = v && (v->filterRouting & 0xFF) != kRoutingSingle ? &v->filter[1] : nullptr;
            d[j] = v ? &v->distortion : nullptr;
        }
        if (hasFront) {
            noise.store(noiseOsc);
            f1.store(first);
            f2.store(second);
            dist.store(d);
        }
        if (!hasTail) return;
        for (int j = 0; j < W; ++j) {
            Voice* v = voice[j];
            if (!v) continue;
            v->dcFilter.inPrevLeft = inPrev[j];
            v->dcFilter.outPrevLeft = outPrev[j];
            v->amp = amp[j];
        }
    }

    // Single: filter 1. Parallel: filter 2 and filter 1 both on the oscillators' sum,
    // then the balance. Serial: filter 1, then filter 2. Then the distortion.
    __attribute__((always_inline)) inline F front(F in) {
        const F x = noise.run(in);
        return dist.run(second(x, f1.run(x)));
    }

    // Filter 2 by the routing, given filter 1's input x and its output a.
    __attribute__((always_inline)) inline F second(F x, F a) {
        if (!anySecond) return a;
        const F b = f2.run(parallel ? x : a);
        return parallel ? b * g2 + a * g1 : (serial ? b : a);
    }

    __attribute__((always_inline)) inline void tail(F z, F r, F& left, F& right) {
        ampPanStep(dcStep(z, inPrev, outPrev, r), amp, ampStep, pl, pr, left, right);
    }
};

// What a pass over the voices runs: the whole path after the oscillators (mono in, stereo
// out), the front only (mono in, mono out) or the tail only (mono in, stereo out).
enum class VoicePass { kAll, kFront, kTail };

// A whole-path pass may carry front-only jobs (fronts) in the groups after its own, so
// that their filters run beside the others' instead of in a pass of their own.
template <int W, int G, VoicePass Pass>
void voicePostChunk(const VoicePostJob* jobs, int count, int n, const VoicePostJob* fronts = nullptr,
                    int frontCount = 0) {
    using F = typename Vec<W>::F;
    SpareLanes& spare = tSpare;
    constexpr int kLanes = G * W;
    const int fullGroups = fronts ? (count + W - 1) / W : G;
    const float* in[kLanes];
    float* out[kLanes];
    VoicePostLanes<W> lanes[G];
    bool stereo[G];
    for (int g = 0; g < G; ++g) {
        const bool front = g >= fullGroups;
        stereo[g] = Pass == VoicePass::kTail || (Pass == VoicePass::kAll && !front);
        const VoicePostJob* from = front ? fronts : jobs;
        const int first = front ? (g - fullGroups) * W : g * W;
        const int last = front ? frontCount : count;
        Voice* v[W];
        Oscillator* noise[W];
        for (int j = 0; j < W; ++j) {
            const int l = g * W + j, q = first + j;
            v[j] = q < last ? from[q].voice : nullptr;
            noise[j] = q < last ? from[q].noise : nullptr;
            in[l] = q < last ? from[q].in : spare.zero;
            out[l] = q < last ? from[q].out : spare.trash;
        }
        lanes[g].load(v, noise, Pass != VoicePass::kTail, stereo[g]);
    }
    // Every voice of a pass belongs to one instance, so one pole serves them all.
    const F r = splat<W>(count ? jobs[0].voice->dcFilter.pole : frontCount ? fronts[0].voice->dcFilter.pole : 0.0f);
    auto sample = [&](int g, F x, F& left, F& right) __attribute__((always_inline)) {
        if constexpr (Pass == VoicePass::kTail) {
            lanes[g].tail(x, r, left, right);
        } else {
            const F z = lanes[g].front(x);
            if (Pass == VoicePass::kAll && stereo[g]) lanes[g].tail(z, r, left, right);
            else left = right = z;  // a mono lane stores only left
        }
    };
    int i = 0;
    for (; i + W <= n; i += W) {
        F x[G][W], l[G][W], rr[G][W];
        for (int g = 0; g < G; ++g) {
            for (int j = 0; j < W; ++j) x[g][j] = loadv<F>(in[g * W + j] + i);
            transpose(x[g]);
        }
        // Sample k of group g after its distortion: the tail, or the mono output of a
        // front-only lane.
        auto finish = [&](int g, int k, F z) __attribute__((always_inline)) {
            if (Pass == VoicePass::kAll && stereo[g]) lanes[g].tail(z, r, l[g][k], rr[g][k]);
            else l[g][k] = rr[g][k] = z;
        };
        // With one or two groups the units of a sample overlap with those of the next
        // sample in the processor; with more, the loop over the groups is too long for
        // that, and the units go one by one over the block instead.
        if constexpr (Pass == VoicePass::kTail) {
            for (int k = 0; k < W; ++k) {
                for (int g = 0; g < G; ++g) sample(g, x[g][k], l[g][k], rr[g][k]);
            }
        } else if constexpr (G <= 2) {
            // The first filter of the next sample comes before the rest of this one's
            // path, so that its chain, the longest, starts as early as it can.
            F a[G][W];
            auto first = [&](int k) __attribute__((always_inline)) {
                for (int g = 0; g < G; ++g) {
                    x[g][k] = lanes[g].noise.run(x[g][k]);
                    a[g][k] = lanes[g].f1.run(x[g][k]);
                }
            };
            auto rest = [&](int k) __attribute__((always_inline)) {
                for (int g = 0; g < G; ++g) finish(g, k, lanes[g].dist.run(lanes[g].second(x[g][k], a[g][k])));
            };
            first(0);
            for (int k = 1; k < W; ++k) {
                first(k);
                rest(k - 1);
            }
            rest(W - 1);
        } else {
            // Unit by unit over the block, each unit for every group at once: the units'
            // loops are short enough for the dependence chains of all groups to run side
            // by side. Each unit still takes the samples of a lane in order.
            F a[G][W];
            for (int k = 0; k < W; ++k) {
                for (int g = 0; g < G; ++g) x[g][k] = lanes[g].noise.run(x[g][k]);
            }
            for (int k = 0; k < W; ++k) {
                for (int g = 0; g < G; ++g) a[g][k] = lanes[g].f1.run(x[g][k]);
            }
            for (int g = 0; g < G; ++g) {
                if (!lanes[g].anySecond) continue;
                for (int k = 0; k < W; ++k) a[g][k] = lanes[g].second(x[g][k], a[g][k]);
            }
            for (int k = 0; k < W; ++k) {
                for (int g = 0; g < G; ++g) finish(g, k, lanes[g].dist.run(a[g][k]));
            }
        }
        for (int g = 0; g < G; ++g) {
            if (stereo[g]) {
                storeStereoRows(out + g * W, 2 * i, l[g], rr[g]);
            } else {
                transpose(l[g]);
                for (int j = 0; j < W; ++j) storev(out[g * W + j] + i, l[g][j]);
            }
        }
    }
    for (; i < n; ++i) {
        for (int g = 0; g < G; ++g) {
            F x, left{}, right{};
            for (int j = 0; j < W; ++j) x[j] = in[g * W + j][i];
            sample(g, x, left, right);
            for (int j = 0; j < W; ++j) {
                if (stereo[g]) {
                    out[g * W + j][2 * i] = left[j];
                    out[g * W + j][2 * i + 1] = right[j];
                } else {
                    out[g * W + j][i] = left[j];
                }
            }
        }
    }
    // The states a pass did not touch are stored back as they were loaded.
    for (int g = 0; g < G; ++g) lanes[g].store();
}

// Jobs are split into chunks of nearly equal size, up to kMaxVoiceGroups vectors each.
template <int W, VoicePass Pass>
void voiceVoicePass(const VoicePostJob* jobs, int count, int n) {
    constexpr int kMaxLanes = kMaxVoiceGroups * W;
    const int chunks = (count + kMaxLanes - 1) / kMaxLanes;
    for (int c = 0; c < chunks; ++c) {
        const int begin = count * c / chunks, end = count * (c + 1) / chunks;
        const int take = end - begin;
        switch ((take + W - 1) / W) {
            case 1: voicePostChunk<W, 1, Pass>(jobs + begin, take, n); break;
            case 2: voicePostChunk<W, 2, Pass>(jobs + begin, take, n); break;
            case 3: voicePostChunk<W, 3, Pass>(jobs + begin, take, n); break;
            case 4: voicePostChunk<W, 4, Pass>(jobs + begin, take, n); break;
            case 5: voicePostChunk<W, 5, Pass>(jobs + begin, take, n); break;
            case 6: voicePostChunk<W, 6, Pass>(jobs + begin, take, n); break;
            case 7: voicePostChunk<W, 7, Pass>(jobs + begin, take, n); break;
            default: voicePostChunk<W, 8, Pass>(jobs + begin, take, n); break;
        }
    }
}

template <int W>
void voicePostV(const VoicePostJob* jobs, int count, int n) {
    voiceVoicePass<W, VoicePass::kAll>(jobs, count, n);
}
// Where the two sets fill three groups or more, the front-only groups join the whole-path
// chunk: the staged loop then runs their filters in the others' wait.
template <int W>
void voicePostFrontV(const VoicePostJob* post, int postCount, const VoicePostJob* front, int frontCount, int n) {
    const int groups = (postCount + W - 1) / W + (frontCount + W - 1) / W;
    if (postCount == 0 || frontCount == 0 || groups < 3 || groups > kMaxVoiceGroups) {
        voiceVoicePass<W, VoicePass::kAll>(post, postCount, n);
        voiceVoicePass<W, VoicePass::kFront>(front, frontCount, n);
        return;
    }
    switch (groups) {
        case 3: voicePostChunk<W, 3, VoicePass::kAll>(post, postCount, n, front, frontCount); break;
        case 4: voicePostChunk<W, 4, VoicePass::kAll>(post, postCount, n, front, frontCount); break;
        case 5: voicePostChunk<W, 5, VoicePass::kAll>(post, postCount, n, front, frontCount); break;
        case 6: voicePostChunk<W, 6, VoicePass::kAll>(post, postCount, n, front, frontCount); break;
        case 7: voicePostChunk<W, 7, VoicePass::kAll>(post, postCount, n, front, frontCount); break;
        default: voicePostChunk<W, 8, VoicePass::kAll>(post, postCount, n, front, frontCount); break;
    }
}
template <int W>
void voiceFrontV(const VoicePostJob* jobs, int count, int n) {
    voiceVoicePass<W, VoicePass::kFront>(jobs, count, n);
}
template <int W>
void voiceTailV(const VoicePostJob* jobs, int count, int n) {
    voiceVoicePass<W, VoicePass::kTail>(jobs, count, n);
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

// W sample frames of W / 2 interleaved stereo rows (from rows[m] + offset) as W vectors,
// frame k in x[k] with the left side of row m in lane 2m and its right side in lane 2m + 1:
// a frame's (left, right) pair moves as one 64-bit unit, so this is a transpose of pairs.
inline void loadStereoFrames(const float* const* rows, int offset, Vec<4>::F* x) {
    const __m128d a0 = _mm_loadu_pd(reinterpret_cast<const double*>(rows[0] + offset));
    const __m128d a1 = _mm_loadu_pd(reinterpret_cast<const double*>(rows[0] + offset + 4));
    const __m128d b0 = _mm_loadu_pd(reinterpret_cast<const double*>(rows[1] + offset));
    const __m128d b1 = _mm_loadu_pd(reinterpret_cast<const double*>(rows[1] + offset + 4));
    x[0] = reinterpret_cast<Vec<4>::F>(_mm_unpacklo_pd(a0, b0));
    x[1] = reinterpret_cast<Vec<4>::F>(_mm_unpackhi_pd(a0, b0));
    x[2] = reinterpret_cast<Vec<4>::F>(_mm_unpacklo_pd(a1, b1));
    x[3] = reinterpret_cast<Vec<4>::F>(_mm_unpackhi_pd(a1, b1));
}
inline void storeStereoFrames(float* const* rows, int offset, const Vec<4>::F* x) {
    const __m128d x0 = reinterpret_cast<__m128d>(x[0]), x1 = reinterpret_cast<__m128d>(x[1]);
    const __m128d x2 = reinterpret_cast<__m128d>(x[2]), x3 = reinterpret_cast<__m128d>(x[3]);
    _mm_storeu_pd(reinterpret_cast<double*>(rows[0] + offset), _mm_unpacklo_pd(x0, x1));
    _mm_storeu_pd(reinterpret_cast<double*>(rows[0] + offset + 4), _mm_unpacklo_pd(x2, x3));
    _mm_storeu_pd(reinterpret_cast<double*>(rows[1] + offset), _mm_unpackhi_pd(x0, x1));
    _mm_storeu_pd(reinterpret_cast<double*>(rows[1] + offset + 4), _mm_unpackhi_pd(x2, x3));
}
#if PENDULUM_LANES_AVX2
inline void loadStereoFrames(const float* const* rows, int offset, Vec<8>::F* x) {
    for (int h = 0; h < 2; ++h) {
        __m256d r[4];
        for (int m = 0; m < 4; ++m) r[m] = _mm256_loadu_pd(reinterpret_cast<const double*>(rows[m] + offset + 8 * h));
        const __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
        const __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
        x[4 * h] = reinterpret_cast<Vec<8>::F>(_mm256_permute2f128_pd(t0, t2, 0x20));
        x[4 * h + 1] = reinterpret_cast<Vec<8>::F>(_mm256_permute2f128_pd(t1, t3, 0x20));
        x[4 * h + 2] = reinterpret_cast<Vec<8>::F>(_mm256_permute2f128_pd(t0, t2, 0x31));
        x[4 * h + 3] = reinterpret_cast<Vec<8>::F>(_mm256_permute2f128_pd(t1, t3, 0x31));
    }
}
inline void storeStereoFrames(float* const* rows, int offset, const Vec<8>::F* x) {
    for (int h = 0; h < 2; ++h) {
        const __m256d x0 = reinterpret_cast<__m256d>(x[4 * h]), x1 = reinterpret_cast<__m256d>(x[4 * h + 1]);
        const __m256d x2 = reinterpret_cast<__m256d>(x[4 * h + 2]), x3 = reinterpret_cast<__m256d>(x[4 * h + 3]);
        const __m256d t0 = _mm256_permute2f128_pd(x0, x2, 0x20), t2 = _mm256_permute2f128_pd(x0, x2, 0x31);
        const __m256d t1 = _mm256_permute2f128_pd(x1, x3, 0x20), t3 = _mm256_permute2f128_pd(x1, x3, 0x31);
        _mm256_storeu_pd(reinterpret_cast<double*>(rows[0] + offset + 8 * h), _mm256_unpacklo_pd(t0, t1));
        _mm256_storeu_pd(reinterpret_cast<double*>(rows[1] + offset + 8 * h), _mm256_unpackhi_pd(t0, t1));
        _mm256_storeu_pd(reinterpret_cast<double*>(rows[2] + offset + 8 * h), _mm256_unpacklo_pd(t2, t3));
        _mm256_storeu_pd(reinterpret_cast<double*>(rows[3] + offset + 8 * h), _mm256_unpackhi_pd(t2, t3));
    }
}
#endif

// Runs step over n sample frames of the interleaved blocks of G x W / 2 stereo jobs, the
// left side of job m in lane 2m and its right side in lane 2m + 1, in place.
template <int W, int G, class Step>
inline void stereoLaneLoop(float* const* blocks, int n, Step& step) {
    using F = typename Vec<W>::F;
    constexpr int kPairs = W / 2;
    int i = 0;
    for (; i + W <= n; i += W) {
        F x[G][W];
        for (int g = 0; g < G; ++g) loadStereoFrames(blocks + g * kPairs, 2 * i, x[g]);
        for (int k = 0; k < W; ++k) {
            F s[G];
            for (int g = 0; g < G; ++g) s[g] = x[g][k];
            step(s);
            for (int g = 0; g < G; ++g) x[g][k] = s[g];
        }
        for (int g = 0; g < G; ++g) storeStereoFrames(blocks + g * kPairs, 2 * i, x[g]);
    }
    for (; i < n; ++i) {
        float t[G][W];
        for (int g = 0; g < G; ++g)
            for (int j = 0; j < W; ++j) t[g][j] = blocks[g * kPairs + j / 2][2 * i + (j & 1)];
        F s[G];
        std::memcpy(s, t, sizeof s);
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

// Per-lane values of stereo jobs: left(m) for lane 2m, right(m) for lane 2m + 1.
template <int W, int G, class Left, class Right>
inline void fillPairs(typename Vec<W>::F* v, int pairs, Left left, Right right) {
    float a[G * W] = {};
    for (int m = 0; m < pairs; ++m) {
        a[2 * m] = left(m);
        a[2 * m + 1] = right(m);
    }
    std::memcpy(v, a, sizeof a);
}

template <int W, int G>
struct DcStep {
    using F = typename Vec<W>::F;
    F r, inPrev[G], outPrev[G];

    void operator()(F* x) {
        for (int g = 0; g < G; ++g) {
            x[g] = dcStep(x[g], inPrev[g], outPrev[g], r);
        }
    }
};

// The DC pole of a pass over stereo units: the filters of one pass belong to one
// instance, so the first that runs gives the pole of them all; lanes without a filter
// (idle) are thrown away.
inline float passPole(DcFilter* const* dc, int count, const DcFilter* idle) {
    for (int m = 0; m < count; ++m) {
        if (dc[m] != idle) return dc[m]->pole;
    }
    return 0.0f;
}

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
        DcStep<W, G> step;
        step.r = splat<W>(passPole(dc, count, &idle));
        fillPairs<W, G>(step.inPrev, count, [&](int m) { return dc[m]->inPrevLeft; }, [&](int m) { return dc[m]->inPrevRight; });
        fillPairs<W, G>(step.outPrev, count, [&](int m) { return dc[m]->outPrevLeft; }, [&](int m) { return dc[m]->outPrevRight; });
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

// Stereo jobs with R input blocks each (read) and, with Out, an output block (written,
// which may be one of the inputs); the left side of job m in lane 2m, its right side in
// lane 2m + 1. step(g, v) takes group g's inputs of one sample frame and returns its
// output.
template <int W, int G, int R, bool Out, class Step>
inline void stereoStreamLoop(const float* const (*in)[R], float* const* out, int n, Step& step) {
    using F = typename Vec<W>::F;
    constexpr int kPairs = W / 2;
    const float* rows[R][G * kPairs];
    for (int r = 0; r < R; ++r)
        for (int m = 0; m < G * kPairs; ++m) rows[r][m] = in[m][r];
    int i = 0;
    for (; i + W <= n; i += W) {
        F x[R][G][W];
        for (int r = 0; r < R; ++r)
            for (int g = 0; g < G; ++g) loadStereoFrames(rows[r] + g * kPairs, 2 * i, x[r][g]);
        for (int k = 0; k < W; ++k) {
            for (int g = 0; g < G; ++g) {
                F v[R];
                for (int r = 0; r < R; ++r) v[r] = x[r][g][k];
                if constexpr (Out) x[0][g][k] = step(g, v);
                else step(g, v);
            }
        }
        if constexpr (Out) {
            for (int g = 0; g < G; ++g) storeStereoFrames(out + g * kPairs, 2 * i, x[0][g]);
        }
    }
    for (; i < n; ++i) {
        for (int g = 0; g < G; ++g) {
            F v[R];
            for (int r = 0; r < R; ++r)
                for (int j = 0; j < W; ++j) v[r][j] = in[g * kPairs + j / 2][r][2 * i + (j & 1)];
            if constexpr (Out) {
                const F y = step(g, v);
                for (int j = 0; j < W; ++j) out[g * kPairs + j / 2][2 * i + (j & 1)] = y[j];
            } else {
                step(g, v);
            }
        }
    }
}


// ---- the front of the channel strips: one channel side per lane ------------------------
//
// The first DC blocker, the compressor and the bass boost (and the second DC blocker where it
// follows the boost directly) of several channels in two passes over their blocks, so that
// the dependence chains of the units overlap and each block is transposed twice instead of
// once per unit. The first pass runs the DC blocker and the compressor's detector; the
// lookahead ring then runs per channel on the blocks it left; the second pass runs the gain
// stage, the boost and the second DC blocker. Each lane computes the units of every family a
// lane of its chunk uses and keeps its own; only a lane's own units' states are stored back.
// The detector values stay in lane order between the passes. A linked detector runs in
// both lanes of its channel on the same sum, so both hold the same values.

struct StripScratch {
    float zero[2 * kLaneFrameLength];
    float trash[2 * kLaneFrameLength];
    alignas(32) float detector[kLaneFrameLength * kMaxGroups * 8];
};
thread_local StripScratch tStrip;

// Each pair's left lane in both its lanes, and each pair's right lane.
inline Vec<4>::F pairLeft(Vec<4>::F v) {
    const __m128 x = reinterpret_cast<__m128>(v);
    return reinterpret_cast<Vec<4>::F>(_mm_shuffle_ps(x, x, 0xA0));
}
inline Vec<4>::F pairRight(Vec<4>::F v) {
    const __m128 x = reinterpret_cast<__m128>(v);
    return reinterpret_cast<Vec<4>::F>(_mm_shuffle_ps(x, x, 0xF5));
}
inline Vec<4>::F sqrtv(Vec<4>::F v) { return reinterpret_cast<Vec<4>::F>(_mm_sqrt_ps(reinterpret_cast<__m128>(v))); }
#if PENDULUM_LANES_AVX2
inline Vec<8>::F pairLeft(Vec<8>::F v) {
    const __m256 x = reinterpret_cast<__m256>(v);
    return reinterpret_cast<Vec<8>::F>(_mm256_shuffle_ps(x, x, 0xA0));
}
inline Vec<8>::F pairRight(Vec<8>::F v) {
    const __m256 x = reinterpret_cast<__m256>(v);
    return reinterpret_cast<Vec<8>::F>(_mm256_shuffle_ps(x, x, 0xF5));
}
inline Vec<8>::F sqrtv(Vec<8>::F v) { return reinterpret_cast<Vec<8>::F>(_mm256_sqrt_ps(reinterpret_cast<__m256>(v))); }
#endif

// Per-lane masks of stereo jobs: all ones in both lanes of job m where on(m).
template <int W, int G, class On>
inline void fillMasks(typename Vec<W>::I* v, int pairs, On on) {
    int32_t a[G * W] = {};
    for (int m = 0; m < pairs; ++m) a[2 * m] = a[2 * m + 1] = on(m) ? -1 : 0;
    std::memcpy(v, a, sizeof a);
}

template <int W>
inline float laneOf(const typename Vec<W>::F* v, int lane) {
    return v[lane / W][lane % W];
}

// Runs frame(i, g, x, w) over n sample frames of G x W / 2 stereo jobs: x one frame of the
// rows xIn (written back to xOut with StoreX), w one frame of the rows in2 (with In2; else
// zeros) whose value afterwards goes to the rows out2 (with Out2).
template <int W, int G, bool StoreX, bool In2, bool Out2, class Frame>
inline void stripLoop(const float* const* xIn, float* const* xOut, const float* const* in2, float* const* out2, int n,
                      Frame& frame) {
    using F = typename Vec<W>::F;
    constexpr int kPairs = W / 2;
    int i = 0;
    for (; i + W <= n; i += W) {
        // w is only read where it was loaded.
        F x[G][W], w[G][W];
        for (int g = 0; g < G; ++g) {
            loadStereoFrames(xIn + g * kPairs, 2 * i, x[g]);
            if constexpr (In2) loadStereoFrames(in2 + g * kPairs, 2 * i, w[g]);
        }
        for (int k = 0; k < W; ++k)
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g) frame(i + k, g, x[g][k], w[g][k]);
        for (int g = 0; g < G; ++g) {
            if constexpr (StoreX) storeStereoFrames(xOut + g * kPairs, 2 * i, x[g]);
            if constexpr (Out2) storeStereoFrames(out2 + g * kPairs, 2 * i, w[g]);
        }
    }
    for (; i < n; ++i) {
        for (int g = 0; g < G; ++g) {
            F x, w{};
            for (int j = 0; j < W; ++j) {
                x[j] = xIn[g * kPairs + j / 2][2 * i + (j & 1)];
                if constexpr (In2) w[j] = in2[g * kPairs + j / 2][2 * i + (j & 1)];
            }
            frame(i, g, x, w);
            for (int j = 0; j < W; ++j) {
                if constexpr (StoreX) xOut[g * kPairs + j / 2][2 * i + (j & 1)] = x[j];
                if constexpr (Out2) out2[g * kPairs + j / 2][2 * i + (j & 1)] = w[j];
            }
        }
    }
}

// The RMS window's next n places as rows of frames (the linked detector's one value per
// frame in both sides), and the rows back into the window; the index advances over the
// block. The window wraps at most once in a block.
template <class Run>
inline void windowRuns(const Compressor& c, int n, Run run) {
    int32_t idx = c.rmsIndex;
    for (int i = 0; i < n;) {
        int count = kCompressorRmsWindow - idx;
        if (count > n - i) count = n - i;
        run(i, idx, count);
        i += count;
        idx = (idx + count) & (kCompressorRmsWindow - 1);
    }
}

template <int W>
inline void windowOutV(const Compressor& c, float* rows, int n) {
    using F = typename Vec<W>::F;
    windowRuns(c, n, [&](int i, int32_t idx, int count) {
        if (c.mode & 2) {
            std::memcpy(rows + 2 * i, c.rmsWindow + 2 * idx, sizeof(float) * 2 * count);
            return;
        }
        const float* w = c.rmsWindow + idx;
        float* out = rows + 2 * i;
        int k = 0;
        for (; k + W <= count; k += W) {
            const F v = loadv<F>(w + k);
            storeInterleaved(out + 2 * k, v, v);
        }
        for (; k < count; ++k) out[2 * k] = out[2 * k + 1] = w[k];
    });
}

template <int W>
inline void windowInV(Compressor& c, const float* rows, int n) {
    using F = typename Vec<W>::F;
    windowRuns(c, n, [&](int i, int32_t idx, int count) {
        if (c.mode & 2) {
            std::memcpy(c.rmsWindow + 2 * idx, rows + 2 * i, sizeof(float) * 2 * count);
            return;
        }
        float* w = c.rmsWindow + idx;
        const float* in = rows + 2 * i;
        int k = 0;
        for (; k + W <= count; k += W) {
            F l, r;
            loadDeinterleaved(in + 2 * k, l, r);
            storev(w + k, l);
        }
        for (; k < count; ++k) w[k] = in[2 * k];
    });
    c.rmsIndex = (c.rmsIndex + n) & (kCompressorRmsWindow - 1);
}

template <int W>
struct StripChunks {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;

    // The first pass: DC blocker and detector; the detector values of frame i, group g go
    // to det[i * G + g]. Peak and Rms: whether any lane runs that detector family.
    template <int G, bool Peak, bool Rms>
    static void front(const StripJob* jobs, int count, int n, F* det) {
        constexpr int kPairs = G * W / 2;
        StripScratch& scratch = tStrip;
        DcFilter idle{};
        float* blocks[kPairs];
        const float* winIn[kPairs];
        float* winOut[kPairs];
        DcFilter* dc[kPairs];
        Compressor* comp[kPairs];
        for (int m = 0; m < kPairs; ++m) {
            const bool job = m < count;
            blocks[m] = job ? jobs[m].block : scratch.trash;
            dc[m] = job ? jobs[m].dc1 : &idle;
            comp[m] = job ? jobs[m].comp : nullptr;
            const bool rms = comp[m] && (comp[m]->mode & 1);
            winIn[m] = rms ? jobs[m].window : scratch.zero;
            winOut[m] = rms ? jobs[m].window : scratch.trash;
        }
        auto linked = [&](int m) { return comp[m] && !(comp[m]->mode & 2); };
        auto rmsLane = [&](int m) { return comp[m] && (comp[m]->mode & 1); };
        auto peakLane = [&](int m) { return comp[m] && !(comp[m]->mode & 1); };
        const F r = splat<W>(passPole(dc, count, &idle));
        F inPrev[G], outPrev[G], inGain[G], peak[G], sum[G];
        I isLinked[G], isRms[G];
        fillPairs<W, G>(inPrev, count, [&](int m) { return dc[m]->inPrevLeft; }, [&](int m) { return dc[m]->inPrevRight; });
        fillPairs<W, G>(outPrev, count, [&](int m) { return dc[m]->outPrevLeft; }, [&](int m) { return dc[m]->outPrevRight; });
        auto gainOf = [&](int m) { return comp[m] ? comp[m]->inputGain : 0.0f; };
        fillPairs<W, G>(inGain, count, gainOf, gainOf);
        fillPairs<W, G>(peak, count, [&](int m) { return peakLane(m) ? comp[m]->peakL : 0.0f; },
                        [&](int m) { return peakLane(m) ? (linked(m) ? comp[m]->peakL : comp[m]->peakR) : 0.0f; });
        fillPairs<W, G>(sum, count, [&](int m) { return rmsLane(m) ? comp[m]->rmsSumL : 0.0f; },
                        [&](int m) { return rmsLane(m) ? (linked(m) ? comp[m]->rmsSumL : comp[m]->rmsSumR) : 0.0f; });
        fillMasks<W, G>(isLinked, count, linked);
        fillMasks<W, G>(isRms, count, rmsLane);
        auto frame = [&](int i, int g, F& x, F& w) __attribute__((always_inline)) {
            const F y = dcStep(x, inPrev[g], outPrev[g], r);
            x = y;
            if constexpr (Peak || Rms) {
                const F mid = (pairLeft(y) + pairRight(y)) * 0.5f;
                F vPeak{}, vRms{};
                if constexpr (Peak) {
                    const F p = isLinked[g] ? mid : y;
                    F s = peak[g] * kCompressorPeakDecay + kAntiDenormal;
                    const F a = reinterpret_cast<F>(reinterpret_cast<I>(p) & 0x7FFFFFFF);
                    s = a > s ? a : s;
                    peak[g] = s;
                    vPeak = s * inGain[g];
                }
                if constexpr (Rms) {
                    const F v = isLinked[g] ? mid + kAntiDenormal : y;
                    const F sq = v * v;
                    F t = sum[g] - w;
                    t = isLinked[g] ? t : t + kAntiDenormal;
                    t = t + sq;
                    sum[g] = t;
                    w = sq;
                    vRms = (sqrtv(t) * kCompressorRmsScale) * inGain[g];
                }
                if constexpr (Peak && Rms) det[i * G + g] = isRms[g] ? vRms : vPeak;
                else if constexpr (Peak) det[i * G + g] = vPeak;
                else det[i * G + g] = vRms;
            }
        };
        stripLoop<W, G, true, Rms, Rms>(blocks, blocks, winIn, winOut, n, frame);
        for (int m = 0; m < count; ++m) {
            const int l = 2 * m, rr = 2 * m + 1;
            dc[m]->inPrevLeft = laneOf<W>(inPrev, l);
            dc[m]->outPrevLeft = laneOf<W>(outPrev, l);
            dc[m]->inPrevRight = laneOf<W>(inPrev, rr);
            dc[m]->outPrevRight = laneOf<W>(outPrev, rr);
            if (peakLane(m)) {
                comp[m]->peakL = laneOf<W>(peak, l);
                if (!linked(m)) comp[m]->peakR = laneOf<W>(peak, rr);
            }
            if (rmsLane(m)) {
                comp[m]->rmsSumL = laneOf<W>(sum, l);
                if (!linked(m)) comp[m]->rmsSumR = laneOf<W>(sum, rr);
            }
        }
    }

    // The second pass: gain stage, boost, second DC blocker, on the lookahead ring's output
    // (the block itself where the compressor is off).
    template <int G, bool Comp, bool Boost, bool Dc2>
    static void back(const StripJob* jobs, int count, int n, const F* det) {
        constexpr int kPairs = G * W / 2;
        StripScratch& scratch = tStrip;
        DcFilter idle{};
        BassBoost off{};
        float* blocks[kPairs];
        const float* src[kPairs];
        Compressor* comp[kPairs];
        BassBoost* boost[kPairs];
        DcFilter* dc[kPairs];
        for (int m = 0; m < kPairs; ++m) {
            const bool job = m < count;
            blocks[m] = job ? jobs[m].block : scratch.trash;
            comp[m] = job ? jobs[m].comp : nullptr;
            src[m] = comp[m] ? jobs[m].delayed : blocks[m];
            boost[m] = job && jobs[m].boost ? jobs[m].boost : &off;
            dc[m] = job && jobs[m].dc2 ? jobs[m].dc2 : &idle;
        }
        auto hasComp = [&](int m) { return comp[m] != nullptr; };
        auto hasBoost = [&](int m) { return boost[m] != &off; };
        auto hasDc = [&](int m) { return dc[m] != &idle; };
        F ratio[G], attack[G], release[G], outGain[G], gain[G];
        auto c = [&](int m) -> const Compressor* { return comp[m]; };
        auto one = [&](int m, float Compressor::*field) { return c(m) ? c(m)->*field : 0.0f; };
        fillPairs<W, G>(ratio, count, [&](int m) { return one(m, &Compressor::ratio); }, [&](int m) { return one(m, &Compressor::ratio); });
        fillPairs<W, G>(attack, count, [&](int m) { return one(m, &Compressor::attack); }, [&](int m) { return one(m, &Compressor::attack); });
        fillPairs<W, G>(release, count, [&](int m) { return one(m, &Compressor::release); }, [&](int m) { return one(m, &Compressor::release); });
        fillPairs<W, G>(outGain, count, [&](int m) { return one(m, &Compressor::outputGain); }, [&](int m) { return one(m, &Compressor::outputGain); });
        fillPairs<W, G>(gain, count, [&](int m) { return c(m) ? c(m)->gainL : 1.0f; }, [&](int m) { return c(m) ? c(m)->gainR : 1.0f; });
        F b0[G], b1[G], b2[G], a1[G], a2[G], x1[G], x2[G], y1[G], y2[G];
        auto b = [&](int m) -> const BassBoost& { return *boost[m]; };
        fillPairs<W, G>(b0, count, [&](int m) { return b(m).b0; }, [&](int m) { return b(m).b0; });
        fillPairs<W, G>(b1, count, [&](int m) { return b(m).b1; }, [&](int m) { return b(m).b1; });
        fillPairs<W, G>(b2, count, [&](int m) { return b(m).b2; }, [&](int m) { return b(m).b2; });
        fillPairs<W, G>(a1, count, [&](int m) { return b(m).a1; }, [&](int m) { return b(m).a1; });
        fillPairs<W, G>(a2, count, [&](int m) { return b(m).a2; }, [&](int m) { return b(m).a2; });
        fillPairs<W, G>(x1, count, [&](int m) { return b(m).x1L; }, [&](int m) { return b(m).x1R; });
        fillPairs<W, G>(x2, count, [&](int m) { return b(m).x2L; }, [&](int m) { return b(m).x2R; });
        fillPairs<W, G>(y1, count, [&](int m) { return b(m).y1L; }, [&](int m) { return b(m).y1R; });
        fillPairs<W, G>(y2, count, [&](int m) { return b(m).y2L; }, [&](int m) { return b(m).y2R; });
        const F r = splat<W>(passPole(dc, count, &idle));
        F inPrev[G], outPrev[G];
        fillPairs<W, G>(inPrev, count, [&](int m) { return dc[m]->inPrevLeft; }, [&](int m) { return dc[m]->inPrevRight; });
        fillPairs<W, G>(outPrev, count, [&](int m) { return dc[m]->outPrevLeft; }, [&](int m) { return dc[m]->outPrevRight; });
        I compOn[G], boostOn[G], dcOn[G];
        fillMasks<W, G>(compOn, count, hasComp);
        fillMasks<W, G>(boostOn, count, hasBoost);
        fillMasks<W, G>(dcOn, count, hasDc);
        // The stage reads the ring's output (src) and writes the block.
        auto frame = [&](int i, int g, const F& v, F& out) __attribute__((always_inline)) {
            F o = v;
            if constexpr (Comp) {
                const F y = compressorGainStep(det[i * G + g], v, gain[g], ratio[g], attack[g], release[g], outGain[g]);
                o = compOn[g] ? y : v;
            }
            if constexpr (Boost) {
                const F y = boostStep(o, b0[g], b1[g], b2[g], a1[g], a2[g], x1[g], x2[g], y1[g], y2[g]);
                o = boostOn[g] ? y : o;
            }
            if constexpr (Dc2) {
                const F y = dcStep(o, inPrev[g], outPrev[g], r);
                o = dcOn[g] ? y : o;
            }
            out = o;
        };
        stripLoop<W, G, false, false, true>(src, nullptr, nullptr, blocks, n, frame);
        for (int m = 0; m < count; ++m) {
            const int l = 2 * m, rr = 2 * m + 1;
            if (comp[m]) {
                comp[m]->gainL = laneOf<W>(gain, l);
                comp[m]->gainR = laneOf<W>(gain, rr);
            }
            if (hasBoost(m)) {
                BassBoost& t = *boost[m];
                t.x1L = laneOf<W>(x1, l);
                t.x2L = laneOf<W>(x2, l);
                t.y1L = laneOf<W>(y1, l);
                t.y2L = laneOf<W>(y2, l);
                t.x1R = laneOf<W>(x1, rr);
                t.x2R = laneOf<W>(x2, rr);
                t.y1R = laneOf<W>(y1, rr);
                t.y2R = laneOf<W>(y2, rr);
            }
            if (hasDc(m)) {
                dc[m]->inPrevLeft = laneOf<W>(inPrev, l);
                dc[m]->outPrevLeft = laneOf<W>(outPrev, l);
                dc[m]->inPrevRight = laneOf<W>(inPrev, rr);
                dc[m]->outPrevRight = laneOf<W>(outPrev, rr);
            }
        }
    }

    template <int G>
    static void run(const StripJob* jobs, int count, int n) {
        F* det = reinterpret_cast<F*>(tStrip.detector);
        bool peak = false, rms = false, boost = false, dc2 = false;
        for (int m = 0; m < count; ++m) {
            const Compressor* c = jobs[m].comp;
            if (c) (c->mode & 1 ? rms : peak) = true;
            boost = boost || jobs[m].boost;
            dc2 = dc2 || jobs[m].dc2;
        }
        for (int m = 0; m < count; ++m) {
            const Compressor* c = jobs[m].comp;
            if (c && (c->mode & 1)) windowOutV<W>(*c, jobs[m].window, n);
        }
        if (peak && rms) front<G, true, true>(jobs, count, n, det);
        else if (peak) front<G, true, false>(jobs, count, n, det);
        else if (rms) front<G, false, true>(jobs, count, n, det);
        else front<G, false, false>(jobs, count, n, det);
        for (int m = 0; m < count; ++m) {
            Compressor* c = jobs[m].comp;
            if (!c) continue;
            if (c->mode & 1) windowInV<W>(*c, jobs[m].window, n);
            compressorDelay(*c, jobs[m].block, jobs[m].delayed, n);
        }
        const bool comp = peak || rms;
        const int which = (comp ? 4 : 0) + (boost ? 2 : 0) + (dc2 ? 1 : 0);
        switch (which) {
            case 1: back<G, false, false, true>(jobs, count, n, det); break;
            case 2: back<G, false, true, false>(jobs, count, n, det); break;
            case 3: back<G, false, true, true>(jobs, count, n, det); break;
            case 4: back<G, true, false, false>(jobs, count, n, det); break;
            case 5: back<G, true, false, true>(jobs, count, n, det); break;
            case 6: back<G, true, true, false>(jobs, count, n, det); break;
            case 7: back<G, true, true, true>(jobs, count, n, det); break;
            default: break;
        }
    }
};

template <int W>
void stripV(const StripJob* jobs, int count, int n) {
    stereoInChunks<W, StripChunks<W>>(jobs, count, n);
}

// Peak meters (mode 0) fall by the decay factor per sample frame after taking the larger
// magnitude; mean-square meters sum the squares and divide by n.
template <int W, bool Peak>
struct MeterChunks {
    template <int G>
    static void run(const MeterJob* jobs, int count, int n) {
        using F = typename Vec<W>::F;
        using I = typename Vec<W>::I;
        constexpr int kPairs = G * W / 2;
        SpareLanes& spare = tSpare;
        const float* in[kPairs][1];
        for (int m = 0; m < kPairs; ++m) in[m][0] = m < count ? jobs[m].block : spare.trash;
        F acc[G];
        if constexpr (Peak) {
            fillPairs<W, G>(acc, count, [&](int m) { return jobs[m].meter[0]; }, [&](int m) { return jobs[m].meter[1]; });
        } else {
            for (int g = 0; g < G; ++g) acc[g] = F{};
        }
        auto step = [&](int g, const F* v) __attribute__((always_inline)) {
            if constexpr (Peak) {
                meterPeakStep(reinterpret_cast<F>(reinterpret_cast<I>(v[0]) & 0x7FFFFFFF), acc[g]);
            } else {
                meterSquareStep(v[0], acc[g]);
            }
            return v[0];
        };
        stereoStreamLoop<W, G, 1, false>(in, nullptr, n, step);
        const float frames = static_cast<float>(n);
        for (int m = 0; m < count; ++m) {
            const float l = acc[(2 * m) / W][(2 * m) % W], r = acc[(2 * m + 1) / W][(2 * m + 1) % W];
            jobs[m].meter[0] = Peak ? l : l / frames;
            jobs[m].meter[1] = Peak ? r : r / frames;
        }
    }
};

template <int W>
void meterV(const MeterJob* jobs, int count, int n, uint32_t mode) {
    if (mode == 0) stereoInChunks<W, MeterChunks<W, true>>(jobs, count, n);
    else stereoInChunks<W, MeterChunks<W, false>>(jobs, count, n);
}

// ---- the modulated delays: several sample frames of one delay ---------------------------
//
// The sweep depends only on the LFO phase, so W sample frames of one delay can run at once
// as long as none of them reads a slot that an earlier one of the W writes: a tap reads the
// slots d and d - 1 behind the write position (d the whole sweep plus the delay, plus one
// on the right), so the W frames are independent unless d, modulo the line, is 1 to W.
// Those frames, and a line that wraps under the W writes, go through the plain steps.
// With four lanes the reads at per-lane positions cost more than the lanes save, and the
// four-lane table keeps the plain delays; only the eight-lane forms below exist.
#if PENDULUM_LANES_AVX2

// x * m as 64-bit products: their high and low words.
inline void mulWide(Vec<8>::U x, uint32_t m, Vec<8>::U& hi, Vec<8>::U& lo) {
    const __m256i a = reinterpret_cast<__m256i>(x), b = _mm256_set1_epi32(static_cast<int32_t>(m));
    const __m256i even = _mm256_mul_epu32(a, b), odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), b);
    const __m256i p01 = _mm256_unpacklo_epi32(even, odd), p23 = _mm256_unpackhi_epi32(even, odd);
    lo = reinterpret_cast<Vec<8>::U>(_mm256_unpacklo_epi64(p01, p23));
    hi = reinterpret_cast<Vec<8>::U>(_mm256_unpackhi_epi64(p01, p23));
}

// line[index] and line[index + 1] per lane, as a and b (index below the line's last entry).
inline void gatherPairs(const float* line, Vec<8>::U index, Vec<8>::F& a, Vec<8>::F& b) {
    const __m256i i = reinterpret_cast<__m256i>(index);
    const double* base = reinterpret_cast<const double*>(line);
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
    const __m256 lo = _mm256_castpd_ps(_mm256_mask_i32gather_pd(_mm256_setzero_pd(), base, _mm256_castsi256_si128(i), all, 4));
    const __m256 hi = _mm256_castpd_ps(_mm256_mask_i32gather_pd(_mm256_setzero_pd(), base, _mm256_extracti128_si256(i, 1), all, 4));
    a = reinterpret_cast<Vec<8>::F>(_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0x88)), 0xD8)));
    b = reinterpret_cast<Vec<8>::F>(_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0xDD)), 0xD8)));
}

template <int W>
struct ChorusTap {
    typename Vec<W>::U behind;  // places behind the write position: the whole sweep plus the delay
    typename Vec<W>::F weight;
};

template <int W>
inline ChorusTap<W> chorusTap(typename Vec<W>::U phase, uint32_t depth, uint32_t delay) {
    using U = typename Vec<W>::U;
    using I = typename Vec<W>::I;
    using F = typename Vec<W>::F;
    const U twice = phase << 1;
    const U tri = twice ^ reinterpret_cast<U>(reinterpret_cast<I>(phase) >> 31);
    U whole, low;
    mulWide(tri, depth, whole, low);
    const F onePlus = reinterpret_cast<F>((low >> 9) | 0x3F800000u);
    return {whole + delay, 2.0f - onePlus};
}

// The three uses of the delay: the chorus in place on a stereo block, and the send from a
// mono bus with its outputs added into a mix or stored.
enum class DelayUse { kInsert, kSendAdd, kSendStore };

template <int W, DelayUse Use>
void delayLanes(ModDelay& d, const float* in, float* out, int n) {
    using F = typename Vec<W>::F;
    using U = typename Vec<W>::U;
    using I = typename Vec<W>::I;
    constexpr bool kInsert = Use == DelayUse::kInsert;
    const uint32_t mask = static_cast<uint32_t>(d.mask);
    const U lane = laneIndex<W>();
    const F wet = splat<W>(d.wet), dry = splat<W>(kInsert ? d.dry : 0.0f), feedback = splat<W>(d.feedback);
    const uint32_t inc = d.phaseInc, offset = d.phaseOffset, depth = d.depth;
    const uint32_t delayL = static_cast<uint32_t>(d.delayL), delayR = static_cast<uint32_t>(d.delayR) + 1u;
    float* const lineL = d.lineL;
    float* const lineR = d.lineR;
    uint32_t pos = static_cast<uint32_t>(d.writePos);
    uint32_t phase = d.phase;
    auto plain = [&](int i, int count) {
        if constexpr (kInsert) modDelayRenderInsert(d, out + 2 * i, count);
        else modDelaySendPlain(d, in + i, out + 2 * i, count, Use == DelayUse::kSendAdd);
    };
    int i = 0;
    for (; i + W <= n; i += W) {
        const U phases = phase + lane * inc;
        const ChorusTap<W> tr = chorusTap<W>(phases + offset, depth, delayR);
        const ChorusTap<W> tl = chorusTap<W>(phases, depth, delayL);
        const U at = pos + lane;
        const U readR = (at - tr.behind) & mask, readL = (at - tl.behind) & mask;
        // A read of the line's last entry pairs it with the first.
        const I clash = (((tr.behind & mask) - 1u) < uint32_t(W)) | (((tl.behind & mask) - 1u) < uint32_t(W)) |
                        (readR == mask) | (readL == mask);
        if (pos + uint32_t(W) - 1u > mask || anyLane(clash)) {
            d.writePos = static_cast<int32_t>(pos);
            d.phase = phase;
            plain(i, W);
            pos = static_cast<uint32_t>(d.writePos);
            phase = d.phase;
            continue;
        }
        F inL, inR;
        if constexpr (kInsert) {
            loadDeinterleaved(out + 2 * i, inL, inR);
            inL = inL + kAntiDenormal;
            inR = inR + kAntiDenormal;
        } else {
            inL = inR = loadv<F>(in + i) + kAntiDenormal;
        }
        F a, b;
        gatherPairs(lineR, readR, a, b);
        const F r = a + tr.weight * (b - a);
        gatherPairs(lineL, readL, a, b);
        const F l = a + tl.weight * (b - a);
        storev(lineR + pos, inR + feedback * r);
        storev(lineL + pos, inL + feedback * l);
        F outL = l * wet + inL * dry, outR = r * wet + inR * dry;
        if constexpr (Use == DelayUse::kSendAdd) {
            F mixL, mixR;
            loadDeinterleaved(out + 2 * i, mixL, mixR);
            outL = mixL + outL;
            outR = mixR + outR;
        }
        storeInterleaved(out + 2 * i, outL, outR);
        phase = phase + inc * uint32_t(W);
        pos = (pos + uint32_t(W)) & mask;
    }
    d.writePos = static_cast<int32_t>(pos);
    d.phase = phase;
    if (i < n) plain(i, n - i);
}

template <int W>
void chorusV(ModDelay& d, float* block, int n) {
    if (isExactZero(d.wet)) return;
    delayLanes<W, DelayUse::kInsert>(d, block, block, n);
}

template <int W>
void delaySendV(ModDelay& d, const float* bus, float* out, int n, bool add) {
    if (add) delayLanes<W, DelayUse::kSendAdd>(d, bus, out, n);
    else delayLanes<W, DelayUse::kSendStore>(d, bus, out, n);
}
#endif

// ---- plain vector loops -----------------------------------------------------------------

template <int W>
void addScaledV(float* dst, const float* src, float gain, int count) {
    using F = typename Vec<W>::F;
    int i = 0;
    for (; i + W <= count; i += W) storev(dst + i, loadv<F>(dst + i) + loadv<F>(src + i) * gain);
    for (; i < count; ++i) dst[i] = dst[i] + src[i] * gain;
}

template <int W>
void addMonoV(float* bus, const float* block, float gain, int n) {
    using F = typename Vec<W>::F;
    int i = 0;
    for (; i + W <= n; i += W) {
        F l, r;
        loadDeinterleaved(block + 2 * i, l, r);
        storev(bus + i, loadv<F>(bus + i) + (l + r) * gain);
    }
    for (; i < n; ++i) bus[i] = bus[i] + (block[2 * i] + block[2 * i + 1]) * gain;
}

template <int W>
void accumulateV(float* dst, const float* src, int count) {
    using F = typename Vec<W>::F;
    int i = 0;
    for (; i + W <= count; i += W) storev(dst + i, loadv<F>(src + i) + loadv<F>(dst + i));
    for (; i < count; ++i) dst[i] = src[i] + dst[i];
}

template <int W>
constexpr auto chorusFor() {
#if PENDULUM_LANES_AVX2
    if constexpr (W == 8) return chorusV<8>;
#endif
    return modDelayRenderInsert;
}

template <int W>
constexpr auto delaySendFor() {
#if PENDULUM_LANES_AVX2
    if constexpr (W == 8) return delaySendV<8>;
#endif
    return modDelaySendPlain;
}

template <int W>
LaneKernels makeLaneKernels(const char* name) {
    return LaneKernels{
        name,
        W,
        noiseV<W>,
        voicePostV<W>,
        voicePostFrontV<W>,
        voiceFrontV<W>,
        voiceTailV<W>,
        dcStereoV<W>,
        stripV<W>,
        meterV<W>,
        chorusFor<W>(),
        delaySendFor<W>(),
        oscWave<W, TriSawWave>,
        oscWave<W, PulseWave>,
        oscWave<W, SineWave>,
        overdriveV<W>,
        clipV<W>,
        accumulateV<W>,
        addScaledV<W>,
        addMonoV<W>,
    };
}

}  // namespace
}  // namespace synth
