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
// mode       FilterMode: the low three bits render, the low byte read as signed picks the
//            family (below 6 state-variable)
// cutoff     0 to 128, exponential: 2^(10 (cutoff / 128 - 1)) at 44,100 Hz, scaled by rate
// resonance  0 to 128: state-variable damping 1 - value / 128, ladder feedback up to 4
void filterSet(VoiceFilter& f, float mode, float cutoff, float resonance, const RateConstants& rate);
void filterRender(VoiceFilter& f, const float* in, float* out, int n);

}  // namespace synth
