// Feed-forward compressor. Levels are taken relative to the threshold (the input is scaled
// by 1/threshold before detection and before the lookahead ring), so a detector value of
// 1.0 sits exactly at the threshold. The detector runs over the whole block first, then
// the lookahead ring; the gain stage runs the left side over the block and the right side
// after it.
#include "synth/units/compressor.h"

#include <cmath>

#include "synth/base/synth_math.h"

namespace synth {

namespace {

constexpr int32_t kRmsWindow = kCompressorRmsWindow;

void detectPeakLinked(Compressor& c, const float* in, float* det, int n) {
    float peak = c.peakL;
    const float gain = c.inputGain;
    for (int i = 0; i < n; ++i) {
        const float m = compressorMid(in[2 * i], in[2 * i + 1]);
        const float v = compressorPeakStep(std::fabs(m), peak, gain);
        det[2 * i] = v;
        det[2 * i + 1] = v;
    }
    c.peakL = peak;
}

void detectRmsLinked(Compressor& c, const float* in, float* det, int n) {
    float sum = c.rmsSumL;
    int32_t idx = c.rmsIndex;
    const float gain = c.inputGain;
    for (int i = 0; i < n; ++i) {
        const float m = compressorMid(in[2 * i], in[2 * i + 1]);
        const float v = compressorRmsLevel(std::sqrt(compressorRmsStep(m, sum, c.rmsWindow[idx], true)), gain);
        det[2 * i] = v;
        det[2 * i + 1] = v;
        idx = (idx + 1) & (kRmsWindow - 1);
    }
    c.rmsSumL = sum;
    c.rmsIndex = idx;
}

void detectPeakStereo(Compressor& c, const float* in, float* det, int n) {
    float pl = c.peakL, pr = c.peakR;
    const float gain = c.inputGain;
    for (int i = 0; i < n; ++i) {
        det[2 * i] = compressorPeakStep(std::fabs(in[2 * i]), pl, gain);
        det[2 * i + 1] = compressorPeakStep(std::fabs(in[2 * i + 1]), pr, gain);
    }
    c.peakL = pl;
    c.peakR = pr;
}

void detectRmsStereo(Compressor& c, const float* in, float* det, int n) {
    float sl = c.rmsSumL, sr = c.rmsSumR;
    int32_t idx = c.rmsIndex;
    const float gain = c.inputGain;
    for (int i = 0; i < n; ++i) {
        float* slot = c.rmsWindow + 2 * idx;
        det[2 * i] = compressorRmsLevel(std::sqrt(compressorRmsStep(in[2 * i], sl, slot[0], false)), gain);
        det[2 * i + 1] = compressorRmsLevel(std::sqrt(compressorRmsStep(in[2 * i + 1], sr, slot[1], false)), gain);
        idx = (idx + 1) & (kRmsWindow - 1);
    }
    c.rmsSumL = sl;
    c.rmsSumR = sr;
    c.rmsIndex = idx;
}

using Detector = void (*)(Compressor&, const float*, float*, int);
constexpr Detector kDetectors[4] = {detectPeakLinked, detectRmsLinked, detectPeakStereo,
                                    detectRmsStereo};

}  // namespace

void compressorInit(Compressor& c) { c.mode = 2; }

void compressorClear(Compressor& c) {
    c.peakL = c.peakR = 0.0f;
    c.rmsSumL = c.rmsSumR = 0.0f;
    c.rmsIndex = 0;
    for (float& w : c.rmsWindow) w = 0.0f;
    c.gainL = c.gainR = 1.0f;
    c.lookaheadIndex = 0;
    for (float& x : c.lookaheadRing) x = 0.0f;
}

void compressorSet(Compressor& c, const float* q) {
    // Wraps like the 32-bit integer arithmetic it is: q0 = 0 gives -1, and AND 5 keeps
    // the off bit with the linked/stereo choice of the detector.
    const uint32_t detection = static_cast<uint32_t>(toInt32(q[0])) - 1u;
    const uint32_t stereo = static_cast<uint32_t>(toInt32(q[1]));
    const int32_t mode = static_cast<int32_t>((detection & 5u) + 2u * stereo);
    if (mode != c.previousMode) {
        c.previousMode = mode;
        c.peakL = c.peakR = 0.0f;
        c.rmsSumL = c.rmsSumR = 0.0f;
        for (float& w : c.rmsWindow) w = 0.0f;
        c.gainL = c.gainR = 1.0f;
    }
    c.mode = mode;
    c.lookahead = toInt32(q[3] * 44.1f);
    // Parameter values up to 128 stay within the ring; larger raw bytes are held at its
    // end rather than let the index run past it.
    if (c.lookahead > kCompressorRingFrames - 1) c.lookahead = kCompressorRingFrames - 1;
    const float threshold = 8.0f * expCurve10(q[4] * kParamScale);
    c.inputGain = 1.0f / threshold;
    const float makeUp = toInt32(q[2]) != 0 ? 1.0f : threshold;
    c.outputGain = makeUp * pow2((q[8] - 64.0f) * 0.0625f);
    c.ratio = q[5] * kParamScale;
    c.attack = pow2((-12.0f * q[6]) * kParamScale);
    c.release = pow2((-16.0f * q[7]) * kParamScale);
}

void compressorDetect(Compressor& c, const float* block, float* detector, int n) {
    kDetectors[c.mode & 3](c, block, detector, n);
}

void compressorDelay(Compressor& c, const float* block, float* delayed, int n) {
    // Both sides step through the ring from the same position, as the gain stage does. Up
    // to the point where the index folds back the slots are distinct, so each run of them
    // is read out and refilled in one sweep; a later run reads what an earlier one wrote.
    // Each place is read before it is written, which lets delayed be the block itself.
    int32_t idx = c.lookaheadIndex;
    const float inGain = c.inputGain;
    for (int i = 0; i < n;) {
        // An index beyond the ring's end (after a shrink) is used once before it folds.
        int run = idx <= c.lookahead ? c.lookahead - idx + 1 : 1;
        if (run > n - i) run = n - i;
        float* slot = c.lookaheadRing + 2 * idx;
        const float* in = block + 2 * i;
        float* out = delayed + 2 * i;
        for (int k = 0; k < 2 * run; ++k) {
            const float d = slot[k];
            slot[k] = in[k] * inGain;
            out[k] = d;
        }
        i += run;
        idx += run;
        if (idx > c.lookahead) idx = 0;
    }
    c.lookaheadIndex = idx;
}

void compressorApplyGain(Compressor& c, const float* detector, const float* delayed, float* block, int n) {
    const float outGain = c.outputGain, ratio = c.ratio;
    const float attack = c.attack, release = c.release;
    float* gains[2] = {&c.gainL, &c.gainR};
    for (int side = 0; side < 2; ++side) {
        float g = *gains[side];
        for (int i = 0; i < n; ++i) {
            block[2 * i + side] =
                compressorGainStep(detector[2 * i + side], delayed[2 * i + side], g, ratio, attack, release, outGain);
        }
        *gains[side] = g;
    }
}

void compressorRender(Compressor& c, float* block, int n, float* detector) {
    if (c.mode & 4) return;
    compressorDetect(c, block, detector, n);
    compressorDelay(c, block, block, n);
    compressorApplyGain(c, detector, block, block, n);
}

}  // namespace synth
