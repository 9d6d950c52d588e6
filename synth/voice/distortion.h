// Waveshaper and degrader with sixteen modes (overdrive, clip, bit crusher, decimator
// and filter modes), in mono for voices and in stereo for the channel strip.
#pragma once

#include <cstdint>

#include "synth/voice/voice_filter.h"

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
void distortionSet(Distortion& d, const float* p, const RateConstants& rate);
void distortionRender(Distortion& d, const float* in, float* out, int n);
void distortionRenderStereo(Distortion& d, const float* in, float* out, int n);

}  // namespace synth
