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

void masterFilterRender(MasterFilter& m, float* mix, int n);

}  // namespace synth
