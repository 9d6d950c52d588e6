// Stereo Schroeder reverb: per side four damped feedback combs, two allpasses and a
// one-pole low cut; flushed whole when a block underflows.
#pragma once

#include <cstdint>

#include "synth/base/synth_math.h"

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
// q: the global block's reverb bytes as floats, unclamped, indexed by the names of
// synth/base/patch_layout.h:
//   kReverbTime     decay: the combs' gains are their base gains to the power
//                   (64 / (value + 1))^2, scaled by rate
//   kReverbDamping  value / 128 scaled by rate, the combs' low-pass coefficient
//   kReverbLowCut   (value / 128)^4 scaled by rate, the output's low cut coefficient
//   kReverbGain     input gain, value / 128; 0 = silent
void reverbSet(Reverb& r, const float* q, const RateConstants& rate);
void reverbRender(Reverb& r, const float* bus, float* mix, int n);

}  // namespace synth
