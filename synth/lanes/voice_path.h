// The voice after its oscillators, one voice per lane, and the noise oscillators.
// Included only by the lane table files, inside their instruction-set region (see
// lane_kernels_impl.h).
#pragma once

#include <cstddef>

#include "synth/lanes/waves.h"

namespace synth {
namespace {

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
#if PENDULUM_LANES_AVX512
inline Vec<16>::I roundToInt(Vec<16>::F x) {
    return reinterpret_cast<Vec<16>::I>(_mm512_cvtps_epi32(reinterpret_cast<__m512>(x)));
}
#endif

// Sixteen words from each lane's row (a unit's state, a lane without it a row of zeros),
// transposed: c[q] holds word q of every lane.
template <int W>
__attribute__((always_inline)) inline void loadRows16(const float* const* rows, typename Vec<W>::F* c) {
    using F = typename Vec<W>::F;
    for (int b = 0; b < 16; b += W) {
        F row[W];
        for (int j = 0; j < W; ++j) row[j] = loadv<F>(rows[j] + b);
        transpose(row);
        for (int q = 0; q < W; ++q) c[b + q] = row[q];
    }
}
alignas(64) constexpr float kNoRow[16] = {};

// Where each field of a VoiceFilter sits, in words: the lanes load a filter as one row.
struct FilterWords {
    int mode, svfF, svfDamping, ladderK, ladderP, ladderR, low, band, ladderIn, ladderY1, ladderY2, ladderY3, ladderY4;
};
constexpr FilterWords kFilterWord = {
    int(offsetof(VoiceFilter, mode) / 4),     int(offsetof(VoiceFilter, svfF) / 4),
    int(offsetof(VoiceFilter, svfDamping) / 4), int(offsetof(VoiceFilter, ladderK) / 4),
    int(offsetof(VoiceFilter, ladderP) / 4),  int(offsetof(VoiceFilter, ladderR) / 4),
    int(offsetof(VoiceFilter, low) / 4),      int(offsetof(VoiceFilter, band) / 4),
    int(offsetof(VoiceFilter, ladderIn) / 4), int(offsetof(VoiceFilter, ladderY1) / 4),
    int(offsetof(VoiceFilter, ladderY2) / 4), int(offsetof(VoiceFilter, ladderY3) / 4),
    int(offsetof(VoiceFilter, ladderY4) / 4)};
static_assert(sizeof(VoiceFilter) == 64 && alignof(VoiceFilter) == 4, "a filter is one row of sixteen words");
static_assert(kFilterWord.ladderY4 < 16, "the fields the lanes read lie in the row");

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
        // Each lane's filter is one row of sixteen words.
        const float* rows[W];
        for (int j = 0; j < W; ++j) rows[j] = filters[j] ? reinterpret_cast<const float*>(filters[j]) : kNoRow;
        F c[16];
        loadRows16<W>(rows, c);
        svfF = c[kFilterWord.svfF];
        svfD = c[kFilterWord.svfDamping];
        low = c[kFilterWord.low];
        band = c[kFilterWord.band];
        k = c[kFilterWord.ladderK];
        p = c[kFilterWord.ladderP];
        r = c[kFilterWord.ladderR];
        in = c[kFilterWord.ladderIn];
        y1 = c[kFilterWord.ladderY1];
        y2 = c[kFilterWord.ladderY2];
        y3 = c[kFilterWord.ladderY3];
        y4 = c[kFilterWord.ladderY4];
        const I mode = reinterpret_cast<I>(c[kFilterWord.mode]) & 7;
        band2 = mode == int32_t(kFilterBandPass);
        high3 = mode == int32_t(kFilterHighPass);
        notch4 = mode == int32_t(kFilterNotch);
        peak5 = mode == int32_t(kFilterPeak);
        highPass = mode == int32_t(kFilterLadderHighPass);
        svf = (mode >= int32_t(kFilterLowPass)) & (mode <= int32_t(kFilterPeak));
        ladder = mode >= int32_t(kFilterLadderLowPass);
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

// One voice's distortion per lane, by its mode modulo 16. The overdrive (mode 1) runs
// here in the lanes that take the whole path (drives, a bit per lane); a front-only lane
// leaves it to the pass that runs it on several samples of one voice at once, and passes
// its input here.
template <int W>
struct DistortionLanes {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    using U = typename Vec<W>::U;
    I drive, clip, crush, decim, filt;
    bool anyDrive, anyClip, anyCrush, anyDecim, anyFilt;
    F inGain, bias, outGain, prescale, held;
    I step, flip;
    U phase, inc;
    FilterLanes<W> filter;

    void load(Distortion* const* d, uint32_t drives) {
        float a[5][W];
        int32_t m[7][W];
        uint32_t u[2][W];
        VoiceFilter* filters[W];
        anyDrive = anyClip = anyCrush = anyDecim = anyFilt = false;
        for (int j = 0; j < W; ++j) {
            const uint32_t mode = d[j] ? static_cast<uint32_t>(d[j]->mode) & 15u : 0u;
            anyDrive = anyDrive || (mode == kDistortionOverdrive && ((drives >> j) & 1u));
            anyClip = anyClip || mode == kDistortionClip;
            anyCrush = anyCrush || mode == kDistortionCrush;
            anyDecim = anyDecim || mode == kDistortionDecimate;
            anyFilt = anyFilt || mode >= kDistortionFilter;
        }
        if (!anyDrive && !anyClip && !anyCrush && !anyDecim && !anyFilt) {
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
            m[6][j] = mode == kDistortionOverdrive && ((drives >> j) & 1u) ? -1 : 0;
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
        I* is[7] = {&clip, &crush, &decim, &filt, &step, &flip, &drive};
        for (int q = 0; q < 7; ++q) std::memcpy(is[q], m[q], sizeof(I));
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

    // overdriveStep by lanes. The lanes of other modes take the arctangent of zero, so
    // that their settings never send the vector to the plain arctangent. (overdriveStep
    // itself is compiled for the baseline and cannot take this table's arctangent inline.)
    __attribute__((always_inline)) inline F overdrive(F x) const {
        return fastAtanLanes<W>(drive ? shaperInput(x, inGain, bias) : F{}) * outGain;
    }

    __attribute__((always_inline)) inline F run(F x) {
        F z = x;
        if (anyDrive) z = drive ? overdrive(x) : z;
        if (anyClip) z = clip ? clipStep(x, inGain, bias, outGain) : z;
        if (anyCrush) {
            const F o = crushStep<U>(x, prescale, step, flip, [](F a) { return roundToInt(a); },
                                     [](I v) { return __builtin_convertvector(v, F); });
            z = crush ? o : z;
        }
        if (anyDecim) {
            held = decimateCarry(phase, inc) ? x : held;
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
        const F y = oscCombine(ring, noiseStep(seed, low, band, f, q, g), x);
        return on ? y : x;
    }
};

// Where the fields of a Voice's first sixteen words sit, in words.
struct VoiceWords {
    int amp, ampStep, filterRouting, panLeft, panRight, filter1Gain, filter2Gain;
};
constexpr VoiceWords kVoiceWord = {int(offsetof(Voice, amp) / 4),         int(offsetof(Voice, ampStep) / 4),
                                   int(offsetof(Voice, filterRouting) / 4), int(offsetof(Voice, panLeft) / 4),
                                   int(offsetof(Voice, panRight) / 4),    int(offsetof(Voice, filter1Gain) / 4),
                                   int(offsetof(Voice, filter2Gain) / 4)};
static_assert(kVoiceWord.filter2Gain < 16 && kVoiceWord.amp < 16 && sizeof(Voice) >= 64,
              "the fields the lanes read lie in a voice's first row");

template <int W>
struct VoicePostLanes {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    NoiseLanes<W> noise;
    FilterLanes<W> f1, f2;
    DistortionLanes<W> dist;
    I parallel, serial;
    bool anySecond, hasFront;
    uint32_t tails;  // bit j: lane j runs the tail
    F g1, g2, inPrev, outPrev, amp, ampStep, pl, pr;
    Voice* voice[W];
    Oscillator* noiseOsc[W];

    // front: the last noise oscillator, the filters and distortion run; tail, a bit per
    // lane: the DC blocker, amplitude and pan.
    void load(Voice* const* v, Oscillator* const* noiseOf, bool front, uint32_t tail) {
        VoiceFilter* first[W];
        VoiceFilter* second[W];
        Distortion* d[W];
        const float* heads[W];
        float dc[2][W];
        anySecond = false;
        hasFront = front;
        tails = tail;
        for (int j = 0; j < W; ++j) {
            voice[j] = v[j];
            noiseOsc[j] = front ? noiseOf[j] : nullptr;
            Voice* u = front ? v[j] : nullptr;
            const int routing = u ? u->filterRouting & 0xFF : 0;
            first[j] = u ? &u->filter[0] : nullptr;
            second[j] = u && routing != kRoutingSingle ? &u->filter[1] : nullptr;
            anySecond = anySecond || routing != kRoutingSingle;
            d[j] = u ? &u->distortion : nullptr;
            heads[j] = v[j] ? reinterpret_cast<const float*>(v[j]) : kNoRow;
            dc[0][j] = v[j] ? v[j]->dcFilter.inPrevLeft : 0.0f;
            dc[1][j] = v[j] ? v[j]->dcFilter.outPrevLeft : 0.0f;
        }
        noise.load(noiseOsc);
        f1.load(first);
        f2.load(second);
        dist.load(d, tail);
        // The voice's first sixteen words hold its amplitude, routing, pan and balance.
        F c[16];
        loadRows16<W>(heads, c);
        g1 = c[kVoiceWord.filter1Gain];
        g2 = c[kVoiceWord.filter2Gain];
        amp = c[kVoiceWord.amp];
        ampStep = c[kVoiceWord.ampStep];
        pl = c[kVoiceWord.panLeft];
        pr = c[kVoiceWord.panRight];
        const I routing = front ? (reinterpret_cast<I>(c[kVoiceWord.filterRouting]) & 0xFF) : I{};
        parallel = routing == int32_t(kRoutingParallel);
        serial = (routing != int32_t(kRoutingSingle)) & (routing != int32_t(kRoutingParallel));
        std::memcpy(&inPrev, dc[0], sizeof(F));
        std::memcpy(&outPrev, dc[1], sizeof(F));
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
        for (int j = 0; j < W; ++j) {
            Voice* v = voice[j];
            if (!v || !((tails >> j) & 1u)) continue;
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

// A whole-path pass may carry front-only jobs (fronts) in the lanes after its own, so
// that their filters run beside the others' instead of in groups of their own. The group
// that holds both kinds (mixed) runs the tail on all its lanes; its front-only lanes
// store their mono output instead, and keep their tail state.
template <int W, int G, VoicePass Pass>
void voicePostChunk(const VoicePostJob* jobs, int count, int n, const VoicePostJob* fronts = nullptr,
                    int frontCount = 0) {
    using F = typename Vec<W>::F;
    SpareLanes& spare = tSpare;
    constexpr int kLanes = G * W;
    const int total = count + frontCount;
    const float* in[kLanes];
    float* out[kLanes];
    float* monoOut[W];  // the mixed group's mono outputs, spare lanes elsewhere
    for (int j = 0; j < W; ++j) monoOut[j] = spare.trash;
    int mixed = -1;
    VoicePostLanes<W> lanes[G];
    bool stereo[G];
    for (int g = 0; g < G; ++g) {
        // A group runs the tail when its first lane does: the whole-path jobs come first.
        stereo[g] = Pass == VoicePass::kTail || (Pass == VoicePass::kAll && g * W < count);
        Voice* v[W];
        Oscillator* noise[W];
        uint32_t tails = 0;
        for (int j = 0; j < W; ++j) {
            const int l = g * W + j;
            const VoicePostJob* job = l < count ? &jobs[l] : l < total ? &fronts[l - count] : nullptr;
            const bool tail = Pass == VoicePass::kTail || (Pass == VoicePass::kAll && l < count);
            v[j] = job ? job->voice : nullptr;
            noise[j] = job ? job->noise : nullptr;
            in[l] = job ? job->in : spare.zero;
            // A front-only lane of a stereo group stores its mono output apart.
            const bool apart = job && !tail && stereo[g];
            out[l] = job && !apart ? job->out : spare.trash;
            if (apart) {
                mixed = g;
                monoOut[j] = job->out;
            }
            tails |= job && tail ? 1u << j : 0u;
        }
        lanes[g].load(v, noise, Pass != VoicePass::kTail, tails);
    }
    // Every voice of a pass belongs to one instance, so one pole serves them all.
    const F r = splat<W>(count ? jobs[0].voice->dcFilter.pole : frontCount ? fronts[0].voice->dcFilter.pole : 0.0f);
    auto sample = [&](int g, F x, F& left, F& right, F& mono) __attribute__((always_inline)) {
        if constexpr (Pass == VoicePass::kTail) {
            lanes[g].tail(x, r, left, right);
        } else {
            const F z = lanes[g].front(x);
            mono = z;
            if (Pass == VoicePass::kAll && stereo[g]) lanes[g].tail(z, r, left, right);
            else left = right = z;  // a mono lane stores only left
        }
    };
    auto loadBlock = [&](int i, F (*x)[W]) __attribute__((always_inline)) {
        for (int g = 0; g < G; ++g) {
            for (int j = 0; j < W; ++j) x[g][j] = loadv<F>(in[g * W + j] + i);
            transpose(x[g]);
        }
    };
    // m: the mixed group's outputs before the tail.
    auto storeBlock = [&](int i, F (*l)[W], F (*rr)[W], F* m) __attribute__((always_inline)) {
        for (int g = 0; g < G; ++g) {
            if (stereo[g]) {
                storeStereoRows(out + g * W, 2 * i, l[g], rr[g]);
                if (g == mixed) {
                    transpose(m);
                    for (int j = 0; j < W; ++j) storev(monoOut[j] + i, m[j]);
                }
            } else {
                transpose(l[g]);
                for (int j = 0; j < W; ++j) storev(out[g * W + j] + i, l[g][j]);
            }
        }
    };
    int i = 0;
    // With more than two groups the loop over the groups is too long for the processor to
    // overlap the units of one sample with those of the next. With three, the first
    // filter (with the noise before it) runs unit by unit over a block, each unit for
    // every group at once, and the rest of the path of the block before runs beside it,
    // sample by sample, in the wait of the first filter's chain (the ladder's, the
    // longest); with more, that rest no longer fits in the wait (four groups of eight
    // lanes ran slower so), and every unit runs by itself over the block. Each unit still
    // takes the samples of a lane in order.
    F m[W] = {};  // the mixed group's block before the tail
    if constexpr (Pass != VoicePass::kTail && G == 3) {
        F x[2][G][W], a[2][G][W], l[G][W], rr[G][W];
        auto rest = [&](int g, int k, F xs, F as) __attribute__((always_inline)) {
            const F z = lanes[g].dist.run(lanes[g].second(xs, as));
            if (Pass == VoicePass::kAll && stereo[g]) {
                lanes[g].tail(z, r, l[g][k], rr[g][k]);
                if (g == mixed) m[k] = z;
            } else {
                l[g][k] = rr[g][k] = z;
            }
        };
        int c = 0;
        for (; i + W <= n; i += W, c ^= 1) {
            const int p = c ^ 1;
            loadBlock(i, x[c]);
            for (int k = 0; k < W; ++k) {
                for (int g = 0; g < G; ++g) x[c][g][k] = lanes[g].noise.run(x[c][g][k]);
            }
            for (int k = 0; k < W; ++k) {
                for (int g = 0; g < G; ++g) a[c][g][k] = lanes[g].f1.run(x[c][g][k]);
                if (i > 0) {
                    for (int g = 0; g < G; ++g) rest(g, k, x[p][g][k], a[p][g][k]);
                }
            }
            if (i > 0) storeBlock(i - W, l, rr, m);
        }
        if (i > 0) {
            const int p = c ^ 1;
            for (int k = 0; k < W; ++k) {
                for (int g = 0; g < G; ++g) rest(g, k, x[p][g][k], a[p][g][k]);
            }
            storeBlock(i - W, l, rr, m);
        }
    }
    for (; i + W <= n; i += W) {
        F x[G][W], l[G][W], rr[G][W];
        loadBlock(i, x);
        // Sample k of group g after its distortion: the tail, or the mono output of a
        // front-only lane.
        auto finish = [&](int g, int k, F z) __attribute__((always_inline)) {
            if (Pass == VoicePass::kAll && stereo[g]) {
                lanes[g].tail(z, r, l[g][k], rr[g][k]);
                if (g == mixed) m[k] = z;
            } else {
                l[g][k] = rr[g][k] = z;
            }
        };
        if constexpr (Pass == VoicePass::kTail) {
            for (int k = 0; k < W; ++k) {
                for (int g = 0; g < G; ++g) lanes[g].tail(x[g][k], r, l[g][k], rr[g][k]);
            }
        } else if constexpr (G <= 2) {
            // With one or two groups the units of a sample overlap with those of the next
            // sample in the processor. The first filter of the next sample comes before
            // the rest of this one's path, so that its chain, the longest, starts as early
            // as it can.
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
        storeBlock(i, l, rr, m);
    }
    for (; i < n; ++i) {
        for (int g = 0; g < G; ++g) {
            F x, left{}, right{}, mono{};
            for (int j = 0; j < W; ++j) x[j] = in[g * W + j][i];
            sample(g, x, left, right, mono);
            for (int j = 0; j < W; ++j) {
                if (stereo[g]) {
                    out[g * W + j][2 * i] = left[j];
                    out[g * W + j][2 * i + 1] = right[j];
                    if (g == mixed) monoOut[j][i] = mono[j];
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
// Where both sets have voices, the front-only lanes follow the whole-path ones in one
// chunk: the two sets fill one another's spare lanes, and the filters of all of them wait
// side by side instead of one pass after the other.
template <int W>
void voicePostFrontV(const VoicePostJob* post, int postCount, const VoicePostJob* front, int frontCount, int n) {
    const int groups = (postCount + frontCount + W - 1) / W;
    if (postCount == 0 || frontCount == 0 || groups > kMaxVoiceGroups) {
        voiceVoicePass<W, VoicePass::kAll>(post, postCount, n);
        voiceVoicePass<W, VoicePass::kFront>(front, frontCount, n);
        return;
    }
    switch (groups) {
        case 1: voicePostChunk<W, 1, VoicePass::kAll>(post, postCount, n, front, frontCount); break;
        case 2: voicePostChunk<W, 2, VoicePass::kAll>(post, postCount, n, front, frontCount); break;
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
        for (int k = 0; k < G; ++k) x[k] = oscCombine(ring[k], noiseStep(seed[k], low[k], band[k], f[k], q[k], g[k]), x[k]);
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

}  // namespace
}  // namespace synth
