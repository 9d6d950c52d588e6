// The master chain with its two sides in the lanes of one vector. Where the compressor
// detects on each side alone (or is off), nothing links the sides, and each lane runs the
// plain chain's steps for its side (strip/master_chain.cpp); the lanes past the two hold
// copies of them, so that they compute what the sides do and nothing else. The linked
// detectors mix the sides sample by sample and run the plain chain.
// Included only by the lane table files, inside their instruction-set region (see
// lane_kernels_impl.h).
#pragma once

#include "synth/lanes/strip.h"
#include "synth/strip/master_chain.h"
#include "synth/units/master_filter.h"

namespace synth {
namespace {

using Sides = Vec<4>::F;

// (left, right, left, right) from a stereo pair in memory, and the pair back. The pair is
// copied out as one double: a float pair need not lie on a double's alignment.
inline Sides loadSides(const float* p) {
    double pair;
    std::memcpy(&pair, p, sizeof pair);
    return reinterpret_cast<Sides>(_mm_castpd_ps(_mm_set1_pd(pair)));
}
inline void storeSides(float* p, Sides v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(p), reinterpret_cast<__m128>(v));
}
inline Sides sides(float left, float right) { return Sides{left, right, left, right}; }
inline void keepSides(Sides v, float& left, float& right) {
    left = v[0];
    right = v[1];
}
inline Sides magnitude(Sides v) { return reinterpret_cast<Sides>(reinterpret_cast<Vec<4>::I>(v) & 0x7FFFFFFF); }

// Detector: 2 peak per side, 3 RMS per side, -1 the compressor off.
template <int Detector, bool HighCut, bool PeakMeter>
void masterSides(DcFilter& dc, MasterFilter& mf, Compressor& c, float* meter, float* mix, int n) {
    const Sides pole = splat<4>(dc.pole);
    Sides dcIn = sides(dc.inPrevLeft, dc.inPrevRight), dcOut = sides(dc.outPrevLeft, dc.outPrevRight);
    const Sides a = splat<4>(mf.lowCutCoef), b = splat<4>(mf.highCutCoef);
    Sides low = sides(mf.lowCutL, mf.lowCutR), high = sides(mf.highCutL, mf.highCutR);
    const Sides inGain = splat<4>(c.inputGain), outGain = splat<4>(c.outputGain), ratio = splat<4>(c.ratio);
    const Sides attack = splat<4>(c.attack), release = splat<4>(c.release);
    const int32_t lookahead = c.lookahead;
    int32_t idx = c.lookaheadIndex, rmsIdx = c.rmsIndex;
    Sides gain = sides(c.gainL, c.gainR), peak = sides(c.peakL, c.peakR), sum = sides(c.rmsSumL, c.rmsSumR);
    Sides held = PeakMeter ? sides(meter[0], meter[1]) : Sides{};

    for (int i = 0; i < n; ++i) {
        const Sides y = dcStep(loadSides(mix + 2 * i), dcIn, dcOut, pole);
        Sides f = masterLowCutStep(y, low, a);
        if constexpr (HighCut) f = masterHighCutStep(f, high, b);
        Sides o = f;
        if constexpr (Detector >= 0) {
            Sides d;
            if constexpr (Detector == 2) {
                d = compressorPeakStep(magnitude(f), peak, inGain);
            } else {
                float* slot = c.rmsWindow + 2 * rmsIdx;
                Sides window = loadSides(slot);
                d = compressorRmsLevel(sqrtv(compressorRmsStep(f, sum, window, false)), inGain);
                storeSides(slot, window);
                rmsIdx = (rmsIdx + 1) & (kCompressorRmsWindow - 1);
            }
            float* ring = c.lookaheadRing + 2 * idx;
            const Sides delayed = loadSides(ring);
            storeSides(ring, f * inGain);
            idx = idx + 1;
            if (idx > lookahead) idx = 0;
            // Mostly the detector asks for no reduction: the division is skipped then.
            const Sides target = anyLane(~(d < 1.0f)) ? compressorTarget(d, ratio) : splat<4>(1.0f);
            o = compressorGainTowards(target, delayed, gain, attack, release, outGain);
        }
        if constexpr (PeakMeter) meterPeakStep(magnitude(o), held);
        else meterSquareStep(o, held);
        storeSides(mix + 2 * i, o);
    }

    keepSides(dcIn, dc.inPrevLeft, dc.inPrevRight);
    keepSides(dcOut, dc.outPrevLeft, dc.outPrevRight);
    keepSides(low, mf.lowCutL, mf.lowCutR);
    keepSides(high, mf.highCutL, mf.highCutR);
    if constexpr (Detector >= 0) {
        c.lookaheadIndex = idx;
        c.rmsIndex = rmsIdx;
        keepSides(gain, c.gainL, c.gainR);
        keepSides(peak, c.peakL, c.peakR);
        keepSides(sum, c.rmsSumL, c.rmsSumR);
    }
    meter[0] = PeakMeter ? held[0] : held[0] / static_cast<float>(n);
    meter[1] = PeakMeter ? held[1] : held[1] / static_cast<float>(n);
}

template <int Detector>
void masterSidesFor(DcFilter& dc, MasterFilter& mf, Compressor& c, bool highCut, bool peak, float* meter, float* mix,
                    int n) {
    if (highCut) {
        peak ? masterSides<Detector, true, true>(dc, mf, c, meter, mix, n)
             : masterSides<Detector, true, false>(dc, mf, c, meter, mix, n);
    } else {
        peak ? masterSides<Detector, false, true>(dc, mf, c, meter, mix, n)
             : masterSides<Detector, false, false>(dc, mf, c, meter, mix, n);
    }
}

void masterChainV(DcFilter& dc, MasterFilter& mf, Compressor& c, uint32_t meterMode, float* meter, float* mix,
                  int n) {
    const int detector = (c.mode & 4) ? -1 : (c.mode & 3);
    // A high-cut coefficient of exactly 1.0 switches the high cut off.
    const bool highCut = floatBits(mf.highCutCoef) != floatBits(1.0f);
    const bool peak = meterMode == 0;
    switch (detector) {
        case 2: masterSidesFor<2>(dc, mf, c, highCut, peak, meter, mix, n); break;
        case 3: masterSidesFor<3>(dc, mf, c, highCut, peak, meter, mix, n); break;
        case -1: masterSidesFor<-1>(dc, mf, c, highCut, peak, meter, mix, n); break;
        default: masterChainRender(dc, mf, c, meterMode, meter, mix, n); break;
    }
}

}  // namespace
}  // namespace synth
