// Low-shelf biquad with its corner at 150 Hz, on interleaved stereo blocks.
#pragma once

#include <cstdint>

#include "synth/base/synth_math.h"

namespace synth {

struct BassBoost {
    int32_t on;
    float a1, a2, b0, b1, b2;
    float x1L, x1R, x2L, x2R, y1L, y1R, y2L, y2R;
};

// One sample of one side, for a float or a vector of lanes, as every form of the boost runs
// it; the input is offset by 2^-18 before it enters the biquad.
template <class T>
[[gnu::always_inline]] inline T boostStep(T in, T b0, T b1, T b2, T a1, T a2, T& x1, T& x2, T& y1, T& y2) {
    const T x = in + kAntiDenormal;
    const T y = (((b0 * x + b1 * x1) + b2 * x2) - a1 * y1) - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

// value  0 = off (the memories stay); else a low shelf at 150 Hz with A = 2^(value / 128),
//        a gain of A^2 at 0 Hz
void boostSet(BassBoost& b, float value, const RateConstants& rate);
void boostRender(BassBoost& b, float* block, int n);

}  // namespace synth
