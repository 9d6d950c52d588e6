/*
 * Folds interleaved stereo samples into a left/right pair, which peak mode carries on from the
 * previous call and mean-square mode overwrites.
 */
#include "synth/core/meter.h"

#include <cmath>

namespace synth {

void meterBlock(uint32_t mode, const float* block, int n, float* meter) {
    if (mode == 0) {
        float mL = meter[0], mR = meter[1];
        for (int i = 0; i < n; ++i) {
            float l = std::fabs(block[2 * i]);
            // A NaN fails this comparison, so it never becomes the held peak.
            if (l > mL) mL = l;
            mL = mL * kPeakDecay;
            float r = std::fabs(block[2 * i + 1]);
            if (r > mR) mR = r;
            mR = mR * kPeakDecay;
        }
        meter[0] = mL;
        meter[1] = mR;
        return;
    }
    float sL = 0.0f, sR = 0.0f;
    for (int i = 0; i < n; ++i) {
        sL = sL + block[2 * i] * block[2 * i];
        sR = sR + block[2 * i + 1] * block[2 * i + 1];
    }
    // n must be above zero: 0 / 0 would store NaN.
    meter[0] = sL / static_cast<float>(n);
    meter[1] = sR / static_cast<float>(n);
}

}  // namespace synth
