// Level meters over one stereo frame: a held peak that falls by a fixed factor per sample
// frame, or the mean square of the frame.
#pragma once

#include <cstdint>

namespace synth {

inline constexpr float kPeakDecay = 0.99989998340606689453125f;  // bits 0x3F7FF972

// mode 0: peak; any other mode: mean square. meter holds the (left, right) pair.
void meterBlock(uint32_t mode, const float* block, int n, float* meter);

}  // namespace synth
