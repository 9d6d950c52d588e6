// The modulated delays: several sample frames of one delay.
// Included only by the lane table files, inside their instruction-set region (see
// lane_kernels_impl.h).
#pragma once

#include "synth/lanes/strip.h"

namespace synth {
namespace {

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
    U whole, low;
    mulWide(chorusTriangle(phase), depth, whole, low);
    return {whole + delay, chorusWeight<typename Vec<W>::F>(low)};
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
        F a, b, written;
        gatherPairs(lineR, readR, a, b);
        F outR = chorusSideStep(a, b, tr.weight, inR, wet, dry, feedback, written);
        storev(lineR + pos, written);
        gatherPairs(lineL, readL, a, b);
        F outL = chorusSideStep(a, b, tl.weight, inL, wet, dry, feedback, written);
        storev(lineL + pos, written);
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

}  // namespace
}  // namespace synth
