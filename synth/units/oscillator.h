// One of a voice's three oscillators: tri-saw, pulse, sine, noise, FM sine and the aux
// bus inputs, combined with the voice buffer by adding, multiplying or replacing.
#pragma once

#include <cstdint>

#include "synth/base/synth_math.h"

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
// Parameters are floats of 0 to 128 (the patch bytes after modulation), indexed by the
// names of synth/base/patch_layout.h.
//   kOscMode       OscMode, the low three bits
//   kOscRing       bit 0: multiply into the earlier oscillators instead of adding
//   kOscTranspose  semitones, 64 = none
//   kOscDetune     1/128 semitone steps, 64 = none
//   kOscColour     value / 128 of a cycle: tri-saw peak, pulse width; noise resonance
//   kOscLevel      gain, value / 128
void oscSet(Oscillator& osc, const float* p, const RateConstants& rate);
void oscUpdatePitch(Oscillator& osc);
// auxA and auxB are the interleaved stereo aux buses, read by modes 6 and 7.
void oscRender(Oscillator& osc, float* buf, int n, const float* auxA, const float* auxB);

}  // namespace synth
