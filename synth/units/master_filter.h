// The master low cut (one-pole high-pass) and high cut (one-pole low-pass).
#pragma once

namespace synth {

struct MasterFilter {
    float lowCutCoef;
    float lowCutL;
    float lowCutR;
    float highCutCoef;
    float highCutL;
    float highCutR;
};

// One sample of one side, the steps of every form (masterFilterRender, the master chain).
// The low cut subtracts its memory as it was before this sample's update and answers the
// difference; the high cut follows its input by its coefficient.
template <class T>
[[gnu::always_inline]] inline T masterLowCutStep(T x, T& memory, T coef) {
    const T h = x - memory;
    memory = memory + coef * h;
    return h;
}
template <class T>
[[gnu::always_inline]] inline T masterHighCutStep(T x, T& memory, T coef) {
    memory = memory + coef * (x - memory);
    return memory;
}

// The filters in place on n stereo sample frames of mix. A high-cut coefficient of exactly
// 1.0 switches the high cut off and leaves its memories alone.
void masterFilterRender(MasterFilter& m, float* mix, int n);

}  // namespace synth
