// Feed-forward compressor. Levels are taken relative to the threshold (the input is scaled
// by 1/threshold before detection and before the lookahead ring), so a detector value of
// 1.0 sits exactly at the threshold. The detector runs over the whole block first; the gain
// stage then runs the left side over the block and the right side after it.
#include "synth/units/compressor.h"

#include <cmath>
#include <cstring>

#include "synth/base/synth_math.h"

namespace synth {

namespace {

constexpr float kPeakDecay = kCompressorPeakDecay;
constexpr float kRmsScale = kCompressorRmsScale;
constexpr int32_t kRmsWindow = kCompressorRmsWindow;

void detectPeakLinked(Compressor& c, const float* in, float* det, int n) {
    float peak = c.peakL;
    const float gain = c.inputGain;
    for (int i = 0; i < n; ++i) {
        const float m = (in[2 * i] + in[2 * i + 1]) * 0.5f;
        float s = peak * kPeakDecay + kAntiDenormal;
        if (std::fabs(m) > s) s = std::fabs(m);
        peak = s;
        const float v = s * gain;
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
        const float x = (in[2 * i] + in[2 * i + 1]) * 0.5f + kAntiDenormal;
        const float sq = x * x;
        sum = (sum - c.rmsWindow[idx]) + sq;
        c.rmsWindow[idx] = sq;
        const float v = (std::sqrt(sum) * kRmsScale) * gain;
        det[2 * i] = v;
        det[2 * i + 1] = v;
        idx = (idx + 1) & (kRmsWindow - 1);
    }
    c.rmsSumL = sum;
    c.rmsIndex = idx;
}

inline float peakStep(float& peak, float x) {
    float s = peak * kPeakDecay + kAntiDenormal;
    if (std::fabs(x) > s) s = std::fabs(x);
    peak = s;
    return s;
}

void detectPeakStereo(Compressor& c, const float* in, float* det, int n) {
    float pl = c.peakL, pr = c.peakR;
    const float gain = c.inputGain;
    for (int i = 0; i < n; ++i) {
        det[2 * i] = peakStep(pl, in[2 * i]) * gain;
        det[2 * i + 1] = peakStep(pr, in[2 * i + 1]) * gain;
    }
    c.peakL = pl;
    c.peakR = pr;
}

// The guard constant goes into each running sum and is never taken out again.
inline float rmsStep(float& sum, float& slot, float x, float gain) {
    float s = (sum - slot) + kAntiDenormal;
    const float sq = x * x;
    s = s + sq;
    slot = sq;
    sum = s;
    return (std::sqrt(s) * kRmsScale) * gain;
}

void detectRmsStereo(Compressor& c, const float* in, float* det, int n) {
    float sl = c.rmsSumL, sr = c.rmsSumR;
    int32_t idx = c.rmsIndex;
    const float gain = c.inputGain;
    for (int i = 0; i < n; ++i) {
        det[2 * i] = rmsStep(sl, c.rmsWindow[2 * idx], in[2 * i], gain);
        det[2 * i + 1] = rmsStep(sr, c.rmsWindow[2 * idx + 1], in[2 * i + 1], gain);
        idx = (idx + 1) & (kRmsWindow - 1);
    }
    c.rmsSumL = sl;
    c.rmsSumR = sr;
    c.rmsIndex = idx;
}

using Detector = void (*)(Compressor&, const float*, float*, int);
constexpr Detector kDetectors[4] = {detectPeakLinked, detectRmsLinked, detectPeakStereo,
                                    detectRmsStereo};

// One side over the whole block; returns the lookahead index it ends on.
int32_t gainSide(Compressor& c, float* block, const float* det, int n, int side, float& gain) {
    int32_t idx = c.lookaheadIndex;
    float g = gain;
    const float inGain = c.inputGain, outGain = c.outputGain, ratio = c.ratio;
    const float attack = c.attack, release = c.release;
    for (int i = 0; i < n; ++i) {
        // After a shrink the index may lie beyond the new length: it is used once more
        // and then folds back to the start.
        float& slot = c.lookaheadRing[2 * idx + side];
        const float delayed = slot;
        slot = block[2 * i + side] * inGain;
        idx = idx + 1;
        if (idx > c.lookahead) idx = 0;
        block[2 * i + side] = compressorGainStep(det[2 * i + side], delayed, g, ratio, attack, release, outGain);
    }
    gain = g;
    return idx;
}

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
    // is read out whole and then refilled; a later run reads what an earlier one wrote.
    int32_t idx = c.lookaheadIndex;
    const float inGain = c.inputGain;
    for (int i = 0; i < n;) {
        // An index beyond the ring's end (after a shrink) is used once before it folds.
        int run = idx <= c.lookahead ? c.lookahead - idx + 1 : 1;
        if (run > n - i) run = n - i;
        float* slot = c.lookaheadRing + 2 * idx;
        std::memcpy(delayed + 2 * i, slot, sizeof(float) * 2 * run);
        const float* in = block + 2 * i;
        for (int k = 0; k < 2 * run; ++k) slot[k] = in[k] * inGain;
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
    kDetectors[c.mode & 3](c, block, detector, n);
    // Both sides start from the same ring position and end on the same one.
    gainSide(c, block, detector, n, 0, c.gainL);
    c.lookaheadIndex = gainSide(c, block, detector, n, 1, c.gainR);
}

}  // namespace synth
