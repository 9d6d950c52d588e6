// One of a voice's three oscillators: tri-saw, pulse, sine, noise, FM sine and the aux
// bus inputs, combined with the voice buffer by adding, multiplying or replacing.
#pragma once

#include <cstdint>

#include "synth/voice/synth_math.h"

namespace synth {

struct Oscillator {
    int32_t mode;
    int32_t ring;
    uint32_t phase;
    uint32_t increment;
    uint32_t colour;
    float noiseF;
    float noiseQ;
    uint32_t seed;
    float level;
    float noiseLow;
    float noiseBand;
    float note;
    float pitchOffset;
    // The rate's pitch and rate scales, kept by oscSet for oscUpdatePitch.
    float pitchScale;
    float rateScale;
};

void oscInit(Oscillator& osc, int index);
void oscSet(Oscillator& osc, const float* p, const RateConstants& rate);
void oscUpdatePitch(Oscillator& osc);
// auxA and auxB are the interleaved stereo aux buses, read by modes 6 and 7.
void oscRender(Oscillator& osc, float* buf, int n, const float* auxA, const float* auxB);

}  // namespace synth
