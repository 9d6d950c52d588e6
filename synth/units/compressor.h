// Feed-forward compressor with peak or RMS detection, linked or stereo, lookahead and
// automatic make-up gain; in place on a stereo block.
#pragma once

#include <cstdint>

namespace synth {

// The gain stage for one sample of one side, for a float or a vector of lanes, as every
// form of the compressor runs it: the gain moves towards the target the detector value
// asks for, by the attack factor when it must fall and by the release factor otherwise;
// answers the delayed sample times the output gain and the new gain.
template <class T>
[[gnu::always_inline]] inline T compressorGainStep(T detector, T delayed, T& gain, T ratio, T attack, T release,
                                                   T outGain) {
    const T one = T{} + 1.0f;
    const T target = detector < 1.0f ? one : 1.0f / (1.0f + (detector - 1.0f) * ratio);
    const T k = target < gain ? attack : release;
    gain = gain + k * (target - gain);
    return (delayed * outGain) * gain;
}

inline constexpr int kCompressorRingFrames = 5700;
inline constexpr int kCompressorRmsFloats = 16384;
inline constexpr float kCompressorPeakDecay = 0.9998f;
inline constexpr float kCompressorRmsScale = 0.011048543266952038f;  // 1/sqrt(8192), the window length
inline constexpr int32_t kCompressorRmsWindow = 8192;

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
// detector: scratch room for n stereo sample frames (the voice work buffers).
void compressorRender(Compressor& c, float* block, int n, float* detector);
// compressorRender in three steps: the detector values of the block, the lookahead ring's
// output (and the block into the ring), and the gain stage on both. Each step leaves the
// unit as compressorRender does; the strips that run side by side do the same steps in
// vector lanes and are measured against these.
void compressorDetect(Compressor& c, const float* block, float* detector, int n);
void compressorDelay(Compressor& c, const float* block, float* delayed, int n);
void compressorApplyGain(Compressor& c, const float* detector, const float* delayed, float* block, int n);

}  // namespace synth
