/*
 * Measures one stereo block per call, either carrying a falling peak on from the values already in
 * meter or replacing them with the block's mean squares.
 */
#include "synth/units/meter.h"

#include <cmath>

namespace synth {

void meterBlock(uint32_t mode, const float* block, int n, float* meter) {
    if (mode == 0) {
        float mL = meter[0], mR = meter[1];
        for (int i = 0; i < n; ++i) {
            meterPeakStep(std::fabs(block[2 * i]), mL);
            meterPeakStep(std::fabs(block[2 * i + 1]), mR);
        }
        meter[0] = mL;
        meter[1] = mR;
        return;
    }
    // Nothing carries over from the last call; n must be above zero, as it divides the sums.
    float sL = 0.0f, sR = 0.0f;
    for (int i = 0; i < n; ++i) {
        meterSquareStep(block[2 * i], sL);
        meterSquareStep(block[2 * i + 1], sR);
    }
    meter[0] = sL / static_cast<float>(n);
    meter[1] = sR / static_cast<float>(n);
}

}  // namespace synth
