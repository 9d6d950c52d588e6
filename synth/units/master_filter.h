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

// One sample of one side; the filters run inside the master chain (synth/strip/
// master_chain.h), which switches the high cut off where its coefficient is exactly 1.0
// and then leaves its memories alone. The low cut subtracts its memory as it was before
// this sample's update and answers the difference; the high cut follows its input by its
// coefficient.
// coef: ((value + 1) / 128)^2 of the filter's global byte, so 1 at 127 (for the high cut:
// off).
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

}  // namespace synth
