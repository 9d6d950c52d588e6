// Level meters over one stereo frame: a held peak that falls by a fixed factor per sample
// frame, or the mean square of the frame.
#pragma once

#include <cstdint>

namespace synth {

inline constexpr float kPeakDecay = 0.99989998340606689453125f;  // bits 0x3F7FF972

// One sample frame of one side, for a float or a vector of lanes: the steps every form of
// the meter runs (meterBlock, the strips' lanes, the master chain). The peak takes the
// larger of the held value and the magnitude (|x|, formed by each caller its own way), then
// falls; the mean square sums, and the frame's end divides by its length.
template <class T>
[[gnu::always_inline]] inline void meterPeakStep(T magnitude, T& held) {
    held = magnitude > held ? magnitude : held;
    held = held * kPeakDecay;
}
template <class T>
[[gnu::always_inline]] inline void meterSquareStep(T x, T& sum) {
    sum = sum + x * x;
}

// mode 0: peak; any other mode: mean square. meter holds the (left, right) pair.
void meterBlock(uint32_t mode, const float* block, int n, float* meter);

}  // namespace synth
