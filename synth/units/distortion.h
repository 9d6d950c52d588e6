// Waveshaper and degrader with sixteen modes (overdrive, clip, bit crusher, decimator
// and filter modes), in mono for voices and in stereo for the channel strip.
#pragma once

#include <cstdint>

#include "synth/units/voice_filter.h"

namespace synth {

struct Distortion {
    int32_t mode;
    float inGain;
    float outGain;
    float bias;
    float crushPrescale;
    int32_t crushStep;
    int32_t crushXor;
    uint32_t decimPhase;
    uint32_t decimIncrement;
    float heldLeft;
    float heldRight;
    VoiceFilter filterA;
    VoiceFilter filterB;
};

void distortionInit(Distortion& d);
// Parameters are floats of 0 to 128 (the patch bytes after modulation), indexed by the
// names of synth/base/patch_layout.h.
//   kDistortionMode  DistortionMode, the low four bits; from 5 on the filter in mode - 4
//   kDistortionGain  input gain 2^((value - 32) / 16), 32 = unity
//   kDistortionA     overdrive and clip: output level / 128; crusher: step; decimator:
//                    rate, exponential; filters: cutoff
//   kDistortionB     overdrive and clip: bias, 64 = none; crusher: bits flipped; filters:
//                    resonance
void distortionSet(Distortion& d, const float* p, const RateConstants& rate);
void distortionRender(Distortion& d, const float* in, float* out, int n);
void distortionRenderStereo(Distortion& d, const float* in, float* out, int n);

}  // namespace synth
