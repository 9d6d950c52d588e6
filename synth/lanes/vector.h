// The lane types and the plumbing every family shares: loading, storing and transposing
// lanes, the exact rounding of double results lane by lane, and the loops that run one
// job per lane.
// Included only by the lane table files, inside their instruction-set region (see
// lane_kernels_impl.h).
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "synth/base/patch_layout.h"
#include "synth/base/sizes.h"
#include "synth/base/synth_math.h"
#include "synth/lanes/lane_kernels.h"
#include "synth/units/bass_boost.h"
#include "synth/units/compressor.h"
#include "synth/units/dc_filter.h"
#include "synth/units/distortion.h"
#include "synth/units/meter.h"
#include "synth/units/mod_delay.h"
#include "synth/units/oscillator.h"
#include "synth/units/voice_filter.h"
#include "synth/voice/voice.h"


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

}  // namespace
}  // namespace synth
