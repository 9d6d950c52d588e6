// Stereo Schroeder reverb: per side four damped feedback combs, two allpasses and a
// one-pole low cut; flushed whole when a block underflows.
#pragma once

#include <cstdint>

#include "synth/voice/synth_math.h"

namespace synth {

inline constexpr int kReverbLineTotal = 1309 + 1635 + 1811 + 1926 + 220 + 74 +
                                        1327 + 1631 + 1833 + 1901 + 205 + 77;

struct Reverb {
    float gains[6];
    float inputGain;
    float damp;
    float lowCut;
    int32_t positions[12];
    float combMemories[8];
    float lowCutMemories[2];
    float lines[kReverbLineTotal];
};

void reverbInit(Reverb& r);
void reverbFlush(Reverb& r);
void reverbSet(Reverb& r, const float* q, const RateConstants& rate);
void reverbRender(Reverb& r, const float* bus, float* mix, int n);

}  // namespace synth
