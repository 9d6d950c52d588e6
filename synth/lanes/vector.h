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
// The sixteen-lane forms exist in the AVX-512 table's file only, which has the eight-lane
// ones too (the delays keep eight lanes there).
#ifndef PENDULUM_LANES_AVX512
#define PENDULUM_LANES_AVX512 0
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
#if PENDULUM_LANES_AVX512
template <>
struct Vec<16> {
    typedef float F __attribute__((vector_size(64)));
    typedef int32_t I __attribute__((vector_size(64)));
    typedef uint32_t U __attribute__((vector_size(64)));
    typedef double D __attribute__((vector_size(128)));
    typedef int64_t L __attribute__((vector_size(128)));
};
#endif

// The widest lane count any table uses, for scratch sized by it.
constexpr int kWidestLanes = 16;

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
#if PENDULUM_LANES_AVX512
// The sign bits of the lanes, as a mask (AVX-512 F alone has no move of them).
inline __mmask16 signMask(Vec<16>::I m) {
    return _mm512_cmplt_epi32_mask(reinterpret_cast<__m512i>(m), _mm512_setzero_si512());
}
inline bool anyLane(Vec<16>::I m) { return signMask(m) != 0; }

// Eight rows of eight doubles become eight columns, in place. The sixteen-lane forms move
// a (left, right) pair of floats as one double, and transpose floats through two passes.
inline void transposePd8(__m512d* r) {
    __m512d t[8], u[8];
    for (int j = 0; j < 8; j += 2) {
        t[j] = _mm512_unpacklo_pd(r[j], r[j + 1]);
        t[j + 1] = _mm512_unpackhi_pd(r[j], r[j + 1]);
    }
    for (int j = 0; j < 8; j += 4) {
        u[j] = _mm512_shuffle_f64x2(t[j], t[j + 2], 0x88);
        u[j + 1] = _mm512_shuffle_f64x2(t[j], t[j + 2], 0xDD);
        u[j + 2] = _mm512_shuffle_f64x2(t[j + 1], t[j + 3], 0x88);
        u[j + 3] = _mm512_shuffle_f64x2(t[j + 1], t[j + 3], 0xDD);
    }
    // u[m] holds columns (0, 4, 2, 6, 1, 5, 3, 7)[m] and that plus 4 of rows 0-3 (u[0-3])
    // or 4-7 (u[4-7]), two by two.
    r[0] = _mm512_shuffle_f64x2(u[0], u[4], 0x88);
    r[4] = _mm512_shuffle_f64x2(u[0], u[4], 0xDD);
    r[2] = _mm512_shuffle_f64x2(u[1], u[5], 0x88);
    r[6] = _mm512_shuffle_f64x2(u[1], u[5], 0xDD);
    r[1] = _mm512_shuffle_f64x2(u[2], u[6], 0x88);
    r[5] = _mm512_shuffle_f64x2(u[2], u[6], 0xDD);
    r[3] = _mm512_shuffle_f64x2(u[3], u[7], 0x88);
    r[7] = _mm512_shuffle_f64x2(u[3], u[7], 0xDD);
}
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
#if PENDULUM_LANES_AVX512
inline void transpose(Vec<16>::F* r) {
    __m512 t[16], s[16];
    for (int j = 0; j < 16; j += 2) {
        t[j] = _mm512_unpacklo_ps(reinterpret_cast<__m512>(r[j]), reinterpret_cast<__m512>(r[j + 1]));
        t[j + 1] = _mm512_unpackhi_ps(reinterpret_cast<__m512>(r[j]), reinterpret_cast<__m512>(r[j + 1]));
    }
    // s[4q + m], in its 128-bit quarter c, holds sample 4c + m of rows 4q to 4q + 3.
    for (int j = 0; j < 16; j += 4) {
        s[j] = _mm512_shuffle_ps(t[j], t[j + 2], 0x44);
        s[j + 1] = _mm512_shuffle_ps(t[j], t[j + 2], 0xEE);
        s[j + 2] = _mm512_shuffle_ps(t[j + 1], t[j + 3], 0x44);
        s[j + 3] = _mm512_shuffle_ps(t[j + 1], t[j + 3], 0xEE);
    }
    for (int m = 0; m < 4; ++m) {
        const __m512 a = _mm512_shuffle_f32x4(s[m], s[4 + m], 0x88), b = _mm512_shuffle_f32x4(s[m], s[4 + m], 0xDD);
        const __m512 c = _mm512_shuffle_f32x4(s[8 + m], s[12 + m], 0x88), d = _mm512_shuffle_f32x4(s[8 + m], s[12 + m], 0xDD);
        r[m] = reinterpret_cast<Vec<16>::F>(_mm512_shuffle_f32x4(a, c, 0x88));
        r[8 + m] = reinterpret_cast<Vec<16>::F>(_mm512_shuffle_f32x4(a, c, 0xDD));
        r[4 + m] = reinterpret_cast<Vec<16>::F>(_mm512_shuffle_f32x4(b, d, 0x88));
        r[12 + m] = reinterpret_cast<Vec<16>::F>(_mm512_shuffle_f32x4(b, d, 0xDD));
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
#if PENDULUM_LANES_AVX512
inline void storeInterleaved(float* p, Vec<16>::F l, Vec<16>::F r) {
    const __m512 a = reinterpret_cast<__m512>(l), b = reinterpret_cast<__m512>(r);
    const __m512 lo = _mm512_unpacklo_ps(a, b), hi = _mm512_unpackhi_ps(a, b);
    // Quarters of lo hold pairs 0-1, 4-5, 8-9, 12-13; those of hi 2-3, 6-7, 10-11, 14-15.
    const __m512i first = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
    const __m512i second = _mm512_setr_epi32(8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31);
    _mm512_storeu_ps(p, _mm512_permutex2var_ps(lo, first, hi));
    _mm512_storeu_ps(p + 16, _mm512_permutex2var_ps(lo, second, hi));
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
#if PENDULUM_LANES_AVX512
inline void storeStereoRows(float* const* rows, int offset, const Vec<16>::F* l, const Vec<16>::F* r) {
    __m512d lo[16], hi[16];
    for (int k = 0; k < 16; ++k) {
        const __m512 a = reinterpret_cast<__m512>(l[k]), b = reinterpret_cast<__m512>(r[k]);
        lo[k] = _mm512_castps_pd(_mm512_unpacklo_ps(a, b));  // pairs of lanes 0, 1 | 4, 5 | 8, 9 | 12, 13
        hi[k] = _mm512_castps_pd(_mm512_unpackhi_ps(a, b));  // pairs of lanes 2, 3 | 6, 7 | 10, 11 | 14, 15
    }
    for (int h = 0; h < 2; ++h) {
        const __m512d* q = h == 0 ? lo : hi;
        for (int k0 = 0; k0 < 16; k0 += 8) {
            __m512d m[8];
            for (int k = 0; k < 8; ++k) m[k] = q[k0 + k];
            transposePd8(m);
            // Double p of these vectors is the pair of lane 4 (p / 2) + p % 2 + 2h.
            for (int p = 0; p < 8; ++p)
                _mm512_storeu_pd(reinterpret_cast<double*>(rows[4 * (p / 2) + p % 2 + 2 * h] + offset + 2 * k0), m[p]);
        }
    }
}

// W sample frames of W / 2 interleaved stereo rows as W vectors, and back: see
// loadStereoFrames in strip.h, whose sixteen-lane form this is.
inline void loadStereoFrames(const float* const* rows, int offset, Vec<16>::F* x) {
    for (int h = 0; h < 2; ++h) {
        __m512d m[8];
        for (int row = 0; row < 8; ++row) m[row] = _mm512_loadu_pd(reinterpret_cast<const double*>(rows[row] + offset + 16 * h));
        transposePd8(m);
        for (int k = 0; k < 8; ++k) x[8 * h + k] = reinterpret_cast<Vec<16>::F>(m[k]);
    }
}
inline void storeStereoFrames(float* const* rows, int offset, const Vec<16>::F* x) {
    for (int h = 0; h < 2; ++h) {
        __m512d m[8];
        for (int k = 0; k < 8; ++k) m[k] = reinterpret_cast<__m512d>(x[8 * h + k]);
        transposePd8(m);
        for (int row = 0; row < 8; ++row) _mm512_storeu_pd(reinterpret_cast<double*>(rows[row] + offset + 16 * h), m[row]);
    }
}

// Each pair's left lane in both its lanes, and each pair's right lane; the square root.
inline Vec<16>::F pairLeft(Vec<16>::F v) {
    const __m512 x = reinterpret_cast<__m512>(v);
    return reinterpret_cast<Vec<16>::F>(_mm512_shuffle_ps(x, x, 0xA0));
}
inline Vec<16>::F pairRight(Vec<16>::F v) {
    const __m512 x = reinterpret_cast<__m512>(v);
    return reinterpret_cast<Vec<16>::F>(_mm512_shuffle_ps(x, x, 0xF5));
}
inline Vec<16>::F sqrtv(Vec<16>::F v) { return reinterpret_cast<Vec<16>::F>(_mm512_sqrt_ps(reinterpret_cast<__m512>(v))); }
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
#if PENDULUM_LANES_AVX512
inline void loadDeinterleaved(const float* p, Vec<16>::F& l, Vec<16>::F& r) {
    const __m512 a = _mm512_loadu_ps(p), b = _mm512_loadu_ps(p + 16);
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    l = reinterpret_cast<Vec<16>::F>(_mm512_permutex2var_ps(a, even, b));
    r = reinterpret_cast<Vec<16>::F>(_mm512_permutex2var_ps(a, odd, b));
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
template <int W>
struct DoublesOf {
    typedef Doubles4 T;
};
#if PENDULUM_LANES_AVX2
struct Doubles8 {
    __m256d h[2];
};
template <>
struct DoublesOf<8> {
    typedef Doubles8 T;
};
#endif
#if PENDULUM_LANES_AVX512
struct Doubles16 {
    __m512d h[2];
};
template <>
struct DoublesOf<16> {
    typedef Doubles16 T;
};
#endif
template <int W>
using Doubles = typename DoublesOf<W>::T;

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
#if PENDULUM_LANES_AVX512
inline Doubles16 widen(Vec<16>::F a) {
    const __m512 v = reinterpret_cast<__m512>(a);
    const __m256 high = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
    return {{_mm512_cvtps_pd(_mm512_castps512_ps256(v)), _mm512_cvtps_pd(high)}};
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
#if PENDULUM_LANES_AVX512
inline Vec<16>::F narrow(Doubles16 d) {
    const __m512d low = _mm512_castps_pd(_mm512_castps256_ps512(_mm512_cvtpd_ps(d.h[0])));
    return reinterpret_cast<Vec<16>::F>(_mm512_insertf64x4(low, _mm256_castps_pd(_mm512_cvtpd_ps(d.h[1])), 1));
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
#if PENDULUM_LANES_AVX512
inline Doubles16 mulScalar(Doubles16 d, double c) {
    return {{_mm512_mul_pd(d.h[0], _mm512_set1_pd(c)), _mm512_mul_pd(d.h[1], _mm512_set1_pd(c))}};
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
#if PENDULUM_LANES_AVX512
inline Doubles16 addScalar(Doubles16 d, double c) {
    return {{_mm512_add_pd(d.h[0], _mm512_set1_pd(c)), _mm512_add_pd(d.h[1], _mm512_set1_pd(c))}};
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
#if PENDULUM_LANES_AVX512
// The sixteen-lane marks are a mask register's bits.
inline __m512i lowWords(Doubles16 d) {
    return _mm512_castps_si512(_mm512_shuffle_ps(_mm512_castpd_ps(d.h[0]), _mm512_castpd_ps(d.h[1]), 0x88));
}
inline __mmask16 onMidpoint(Doubles16 d) {
    return _mm512_cmpeq_epi32_mask(_mm512_and_si512(lowWords(d), _mm512_set1_epi32(0x1FFFFFFF)),
                                   _mm512_set1_epi32(0x10000000));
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
#if PENDULUM_LANES_AVX512
template <>
struct MarksOf<16> {
    typedef __mmask16 T;
};
#endif
template <int W>
using Marks = typename MarksOf<W>::T;

inline bool anyMark(__m128i m) { return _mm_movemask_epi8(m) != 0; }
#if PENDULUM_LANES_AVX2
inline bool anyMark(__m256i m) { return _mm256_movemask_epi8(m) != 0; }
#endif
#if PENDULUM_LANES_AVX512
inline bool anyMark(__mmask16 m) { return m != 0; }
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
#if PENDULUM_LANES_AVX512
inline int laneBits(Vec<16>::I m) { return signMask(m); }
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
    // A branch that no lane takes is not computed. The branches share one division: each
    // lane divides its own branch's numerator by its denominator.
    const int belowLanes = laneBits(below);
    const bool allBelow = belowLanes == (1 << W) - 1;
    F n1{}, d1{}, n2{}, d2{};
    if (belowLanes != 0) {
        const F num1 = mulFDv<W>(u, 0.43157974, marks) + 1.0f;
        d1 = u * addFDv<W>(mulFDv<W>(u, 0.05831938, marks), 0.76443945, marks) + 1.0f;
        n1 = a * num1;
    }
    if (!allBelow) {
        const F num2 = addFDv<W>(u * -1.0f, -0.431597974, marks);
        d2 = addFDv<W>(u * addFDv<W>(u * 1.0f, 0.76443945, marks), 0.05831938, marks);
        n2 = a * num2;
    }
    const F q = (below ? n1 : n2) / (below ? d1 : d2);
    if (allBelow) return s * q;
    return s * (below ? q : addFDv<W>(q, 1.5707963267948966, marks));
}
constexpr int32_t kAtanLowest = 0x21800000;   // 2^-60
constexpr int32_t kAtanHighest = 0x4E800000;  // 2^30

// fastAtan lane-wise; a vector with a lane out of the moderate range or on a midpoint
// goes to the plain arctangent whole.
template <int W>
__attribute__((always_inline)) inline typename Vec<W>::F fastAtanLanes(typename Vec<W>::F arg) {
    typename Vec<W>::F a{};
    Marks<W> marks{};
    if (allModerate<W>(arg, kAtanLowest, kAtanHighest)) a = fastAtanV<W>(arg, marks);
    else marks = ~marks;
    if (anyMark(marks)) {
        for (int j = 0; j < W; ++j) a[j] = fastAtan(arg[j]);
    }
    return a;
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

}  // namespace
}  // namespace synth
