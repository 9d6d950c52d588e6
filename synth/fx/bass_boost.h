// Low-shelf biquad with its corner at 150 Hz, on interleaved stereo blocks.
#pragma once

#include <cstdint>

#include "synth/voice/synth_math.h"

namespace synth {

struct BassBoost {
    int32_t on;
    float a1, a2, b0, b1, b2;
    float x1L, x1R, x2L, x2R, y1L, y1R, y2L, y2R;
};

// value  0 = off (the memories stay); else a low shelf at 150 Hz with A = 2^(value / 128),
//        a gain of A^2 at 0 Hz
void boostSet(BassBoost& b, float value, const RateConstants& rate);
void boostRender(BassBoost& b, float* block, int n);

}  // namespace synth
