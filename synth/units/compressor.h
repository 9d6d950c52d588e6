// Feed-forward compressor with peak or RMS detection, linked or stereo, lookahead and
// automatic make-up gain; in place on a stereo block.
#pragma once

#include <cstdint>

#include "synth/base/synth_math.h"

namespace synth {

// The gain stage for one sample of one side, for a float or a vector of lanes, as every
// form of the compressor runs it: the gain moves towards the target the detector value
// asks for, by the attack factor when it must fall and by the release factor otherwise;
// answers the delayed sample times the output gain and the new gain. Below 1 the detector
// asks for no reduction, so a vector form whose lanes all lie below may take the target 1
// without the division.
template <class T>
[[gnu::always_inline]] inline T compressorTarget(T detector, T ratio) {
    const T one = T{} + 1.0f;
    return detector < 1.0f ? one : 1.0f / (1.0f + (detector - 1.0f) * ratio);
}
template <class T>
[[gnu::always_inline]] inline T compressorGainTowards(T target, T delayed, T& gain, T attack, T release, T outGain) {
    const T k = target < gain ? attack : release;
    gain = gain + k * (target - gain);
    return (delayed * outGain) * gain;
}
template <class T>
[[gnu::always_inline]] inline T compressorGainStep(T detector, T delayed, T& gain, T ratio, T attack, T release,
                                                   T outGain) {
    return compressorGainTowards(compressorTarget(detector, ratio), delayed, gain, attack, release, outGain);
}

inline constexpr int kCompressorRingFrames = 5700;
inline constexpr int kCompressorRmsFloats = 16384;
inline constexpr float kCompressorPeakDecay = 0.9998f;
inline constexpr float kCompressorRmsScale = 0.011048543266952038f;  // 1/sqrt(8192), the window length
inline constexpr int32_t kCompressorRmsWindow = 8192;

// The detectors' steps for one sample of one side, for a float or a vector of lanes, as
// every form of the compressor runs them (the unit's loops, the strips' lanes, the master
// chain). A linked detector runs on the mean of the two sides.
template <class T>
[[gnu::always_inline]] inline T compressorMid(T left, T right) {
    return (left + right) * 0.5f;
}
// The peak falls by a fixed factor, lifted by 2^-18 so that it never reaches the
// subnormals, and takes the magnitude (|x|, formed by each caller its own way) where that is
// larger; answers the detector value.
template <class T>
[[gnu::always_inline]] inline T compressorPeakStep(T magnitude, T& peak, T inputGain) {
    T s = peak * kCompressorPeakDecay + kAntiDenormal;
    s = magnitude > s ? magnitude : s;
    peak = s;
    return s * inputGain;
}
// The running sum of the window's squares: slot holds the square of one window ago and
// takes this one. The linked detector lifts its input by 2^-18, a per-side one its sum
// (where the guard stays for good). Answers the new sum; its square root, taken by each
// caller its own way, goes to compressorRmsLevel. linked: a bool, or a lane mask.
template <class T, class M>
[[gnu::always_inline]] inline T compressorRmsStep(T x, T& sum, T& slot, M linked) {
    const T v = linked ? x + kAntiDenormal : x;
    const T sq = v * v;
    T t = sum - slot;
    t = linked ? t : t + kAntiDenormal;
    t = t + sq;
    sum = t;
    slot = sq;
    return t;
}
template <class T>
[[gnu::always_inline]] inline T compressorRmsLevel(T root, T inputGain) {
    return (root * kCompressorRmsScale) * inputGain;
}

struct Compressor {
    int32_t mode;
    int32_t previousMode;
    float inputGain;
    float ratio;
    float outputGain;
    float attack;
    float release;
    int32_t lookahead;
    int32_t lookaheadIndex;
    float gainL;
    float gainR;
    float peakL;
    float peakR;
    int32_t rmsIndex;
    float rmsSumL;
    float rmsSumR;
    float lookaheadRing[kCompressorRingFrames * 2];
    float rmsWindow[kCompressorRmsFloats];
};

void compressorInit(Compressor& c);
// Forgets the detector, the gains and the lookahead, as a change of mode does; the settings
// stay.
void compressorClear(Compressor& c);
// q from the compressor's first byte, floats of 0 to 128 (the master's raw global bytes),
// indexed by the names of synth/base/patch_layout.h:
//   kCompDetection   CompDetection: off, peak or RMS
//   kCompStereo      CompStereo: one detector for both sides, or one per side
//   kCompAutoGain    flag: automatic make-up gain
//   kCompLookahead   milliseconds (44.1 samples each, at most the ring)
//   kCompThreshold   8 x 2^(10 (value / 128 - 1)), linear
//   kCompRatio       value / 128; 127 limits
//   kCompAttack      per-sample factor 2^(-12 value / 128)
//   kCompRelease     per-sample factor 2^(-16 value / 128)
//   kCompOutputGain  2^((value - 64) / 16), 64 = unity
void compressorSet(Compressor& c, const float* q);
// The three passes below over the block, in place; nothing when the compressor is off.
// detector: scratch room for n stereo sample frames (the voice work buffers).
void compressorRender(Compressor& c, float* block, int n, float* detector);
// The detector values of the block, per sample frame and side.
void compressorDetect(Compressor& c, const float* block, float* detector, int n);
// The lookahead ring's output into delayed, and the block, scaled by the input gain, into
// the ring; delayed may be the block itself. The strips that run side by side use it too.
void compressorDelay(Compressor& c, const float* block, float* delayed, int n);
// The gain stage on the detector values and the ring's output; delayed may be the block.
void compressorApplyGain(Compressor& c, const float* detector, const float* delayed, float* block, int n);

}  // namespace synth
