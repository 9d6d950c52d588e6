// Master low cut and high cut. The low cut subtracts its memory as it was before this
// sample's update; a high-cut coefficient of exactly 1.0 switches the high cut off and
// leaves its memories alone.
#include "synth/units/master_filter.h"

#include "synth/base/synth_math.h"

namespace synth {

namespace {

void side(MasterFilter& m, float* mix, int n, float& lowCut, float& highCut) {
    const float a = m.lowCutCoef;
    const float b = m.highCutCoef;
    const bool bypass = floatBits(b) == floatBits(1.0f);
    for (int i = 0; i < n; ++i) {
        const float h = masterLowCutStep(mix[2 * i], lowCut, a);
        mix[2 * i] = bypass ? h : masterHighCutStep(h, highCut, b);
    }
}

}  // namespace

void masterFilterRender(MasterFilter& m, float* mix, int n) {
    side(m, mix, n, m.lowCutL, m.highCutL);
    side(m, mix + 1, n, m.lowCutR, m.highCutR);
}

}  // namespace synth
