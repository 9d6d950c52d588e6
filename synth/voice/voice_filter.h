// Resonant multimode filter: bypass, five state-variable outputs (two passes per
// sample) and a ladder low-pass and high-pass with a soft-clipped last stage.
#pragma once

#include <cstdint>

#include "synth/voice/synth_math.h"

namespace synth {

struct VoiceFilter {
    int32_t mode;
    float svfF;
    float svfDamping;
    float ladderK;
    float ladderP;
    float ladderR;
    float low;
    float band;
    float ladderIn;
    float ladderY1;
    float ladderY2;
    float ladderY3;
    float ladderY4;
    int32_t stride;
};

void filterInit(VoiceFilter& f);
void filterSet(VoiceFilter& f, float mode, float cutoff, float resonance, const RateConstants& rate);
void filterRender(VoiceFilter& f, const float* in, float* out, int n);

}  // namespace synth
