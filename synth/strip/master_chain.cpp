// Each unit of the chain depends only on its own state and on its input up to the current
// sample frame, so running the units one sample frame at a time gives the values of running
// each over the whole block in turn; the units' dependence chains then overlap instead of
// following one another. Every unit runs the steps its own loops run (dc_filter.h,
// master_filter.h, compressor.h, meter.h).
#include "synth/strip/master_chain.h"

#include <cmath>

#include "synth/base/synth_math.h"
#include "synth/units/compressor.h"
#include "synth/units/dc_filter.h"
#include "synth/units/master_filter.h"
#include "synth/units/meter.h"

namespace synth {

namespace {

// Detector: the compressor's mode AND 3, or -1 when the compressor is off.
template <int Detector, bool HighCut, bool PeakMeter>
void chain(DcFilter& dc, MasterFilter& mf, Compressor& c, float* meter, float* mix, int n) {
    // Coefficients and running state are copied into locals for the loop, and the step functions
    // update the state through references to those locals. Whatever changes here must be stored
    // back after the loop, or the next block would start from stale memory.
    const float pole = dc.pole;
    float dcInL = dc.inPrevLeft, dcOutL = dc.outPrevLeft, dcInR = dc.inPrevRight, dcOutR = dc.outPrevRight;
    const float a = mf.lowCutCoef, b = mf.highCutCoef;
    float lowL = mf.lowCutL, lowR = mf.lowCutR, highL = mf.highCutL, highR = mf.highCutR;
    const float inGain = c.inputGain, outGain = c.outputGain, ratio = c.ratio;
    const float attack = c.attack, release = c.release;
    const int32_t lookahead = c.lookahead;
    int32_t idx = c.lookaheadIndex, rmsIdx = c.rmsIndex;
    float gainL = c.gainL, gainR = c.gainR, peakL = c.peakL, peakR = c.peakR;
    float sumL = c.rmsSumL, sumR = c.rmsSumR;
    // The peak meter continues from the value the last block left; the other mode starts each
    // block from zero and accumulates afresh.
    float meterL = PeakMeter ? meter[0] : 0.0f, meterR = PeakMeter ? meter[1] : 0.0f;

    for (int i = 0; i < n; ++i) {
        const float xl = mix[2 * i], xr = mix[2 * i + 1];
        const float yl = dcStep(xl, dcInL, dcOutL, pole);
        const float yr = dcStep(xr, dcInR, dcOutR, pole);

        const float hl = masterLowCutStep(yl, lowL, a);
        const float hr = masterLowCutStep(yr, lowR, a);
        float fl = hl, fr = hr;
        if constexpr (HighCut) {
            fl = masterHighCutStep(hl, highL, b);
            fr = masterHighCutStep(hr, highR, b);
        }

        float ol = fl, orr = fr;
        if constexpr (Detector >= 0) {
            float dl, dr;
            if constexpr (Detector == 0) {
                // Linked detection feeds one level from the mid signal to both sides and uses only
                // the left peak memory.
                dl = dr = compressorPeakStep(std::fabs(compressorMid(fl, fr)), peakL, inGain);
            } else if constexpr (Detector == 1) {
                // Linked RMS takes one window slot per frame, while stereo RMS below takes two,
                // left then right, under the same index.
                const float t = compressorRmsStep(compressorMid(fl, fr), sumL, c.rmsWindow[rmsIdx], true);
                dl = dr = compressorRmsLevel(std::sqrt(t), inGain);
                // The mask wraps the index only because the window length is a power of two.
                rmsIdx = (rmsIdx + 1) & (kCompressorRmsWindow - 1);
            } else if constexpr (Detector == 2) {
                dl = compressorPeakStep(std::fabs(fl), peakL, inGain);
                dr = compressorPeakStep(std::fabs(fr), peakR, inGain);
            } else {
                float* slot = c.rmsWindow + 2 * rmsIdx;
                dl = compressorRmsLevel(std::sqrt(compressorRmsStep(fl, sumL, slot[0], false)), inGain);
                dr = compressorRmsLevel(std::sqrt(compressorRmsStep(fr, sumR, slot[1], false)), inGain);
                rmsIdx = (rmsIdx + 1) & (kCompressorRmsWindow - 1);
            }
            // The slot is read before it is refilled, so the delay is lookahead + 1 frames: with
            // lookahead 2 the index runs 0, 1, 2, 0, and frame 0 comes back out at frame 3.
            float* ring = c.lookaheadRing + 2 * idx;
            const float delayedL = ring[0], delayedR = ring[1];
            ring[0] = fl * inGain;
            ring[1] = fr * inGain;
            idx = idx + 1;
            // Testing after the increment also covers a lookahead that has shrunk: index 40 with
            // lookahead 10 uses slot 40 once more, then goes to 0.
            if (idx > lookahead) idx = 0;
            // The detector sees the current frame while the gain falls on the delayed one, so the
            // gain starts moving before a loud passage comes out.
            ol = compressorGainStep(dl, delayedL, gainL, ratio, attack, release, outGain);
            orr = compressorGainStep(dr, delayedR, gainR, ratio, attack, release, outGain);
        }

        if constexpr (PeakMeter) {
            meterPeakStep(std::fabs(ol), meterL);
            meterPeakStep(std::fabs(orr), meterR);
        } else {
            meterSquareStep(ol, meterL);
            meterSquareStep(orr, meterR);
        }
        mix[2 * i] = ol;
        mix[2 * i + 1] = orr;
    }

    dc.inPrevLeft = dcInL;
    dc.outPrevLeft = dcOutL;
    dc.inPrevRight = dcInR;
    dc.outPrevRight = dcOutR;
    mf.lowCutL = lowL;
    mf.lowCutR = lowR;
    mf.highCutL = highL;
    mf.highCutR = highR;
    // With the compressor off its ring, window and gains stay as they were, and the signal passes
    // without input or output gain.
    if constexpr (Detector >= 0) {
        c.lookaheadIndex = idx;
        c.rmsIndex = rmsIdx;
        c.gainL = gainL;
        c.gainR = gainR;
        c.peakL = peakL;
        c.peakR = peakR;
        c.rmsSumL = sumL;
        c.rmsSumR = sumR;
    }
    // The accumulated value is divided by the block length, whereas a peak is stored as it stands
    // for the next block to continue from.
    meter[0] = PeakMeter ? meterL : meterL / static_cast<float>(n);
    meter[1] = PeakMeter ? meterR : meterR / static_cast<float>(n);
}

using Chain = void (*)(DcFilter&, MasterFilter&, Compressor&, float*, float*, int);

// Turns the run-time detector number into a template argument, so the sample loop holds no mode
// tests; a new detector needs a case here as well as a branch in chain.
template <bool HighCut, bool PeakMeter>
Chain chainFor(int detector) {
    switch (detector) {
        case 0: return chain<0, HighCut, PeakMeter>;
        case 1: return chain<1, HighCut, PeakMeter>;
        case 2: return chain<2, HighCut, PeakMeter>;
        case 3: return chain<3, HighCut, PeakMeter>;
        default: return chain<-1, HighCut, PeakMeter>;
    }
}

}  // namespace

void masterChainRender(DcFilter& dc, MasterFilter& filter, Compressor& comp, uint32_t meterMode, float* meter,
                       float* mix, int n) {
    // Bit 2 switches the compressor off whatever the low bits say: mode 5 or 7 gives -1, mode 3
    // gives detector 3, stereo RMS.
    const int detector = (comp.mode & 4) ? -1 : (comp.mode & 3);
    // A high-cut coefficient of exactly 1.0 switches the high cut off.
    const bool highCut = floatBits(filter.highCutCoef) != floatBits(1.0f);
    const bool peak = meterMode == 0;
    Chain run = highCut ? (peak ? chainFor<true, true>(detector) : chainFor<true, false>(detector))
                        : (peak ? chainFor<false, true>(detector) : chainFor<false, false>(detector));
    run(dc, filter, comp, meter, mix, n);
}

}  // namespace synth
