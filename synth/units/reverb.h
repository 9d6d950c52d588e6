// Stereo Schroeder reverb: per side four damped feedback combs, two allpasses and a
// one-pole low cut; flushed whole when a block underflows.
#pragma once

#include <cstdint>

#include "synth/base/synth_math.h"

namespace synth {

inline constexpr int kReverbLineTotal = 1309 + 1635 + 1811 + 1926 + 220 + 74 +
                                        1327 + 1631 + 1833 + 1901 + 205 + 77;

struct Reverb {
    float gains[6];
    float inputGain;
    float damp;
    float lowCut;
    int32_t positions[12];
    float combMemories[8];
    float lowCutMemories[2];
    float lines[kReverbLineTotal];
};

// The lengths of the twelve lines: per side four combs and two allpasses, the left side's
// first. The combs of one side run in that order as combs 0 to 3 (left) and 4 to 7 (right).
inline constexpr int kReverbLineLengths[12] = {1309, 1635, 1811, 1926, 220, 74,
                                               1327, 1631, 1833, 1901, 205, 77};
// The line of comb c, 0 to 7.
inline constexpr int reverbCombLine(int c) { return c < 4 ? c : c + 2; }
// Where line j starts in Reverb::lines.
inline constexpr int reverbLineOffset(int j) {
    int o = 0;
    for (int i = 0; i < j; ++i) o += kReverbLineLengths[i];
    return o;
}

// The reverb's steps for one sample, for a float or for a vector of lanes, as every form
// of the reverb runs them (the plain comb pass and the lanes that run the eight combs side
// by side; the allpasses and the low cut).
//
// The combs' input: the bus times the input gain, lifted by 2^-18.
template <class T>
[[gnu::always_inline]] inline T reverbInputStep(T bus, T inputGain) {
    return bus * inputGain + kAntiDenormal;
}
// One comb: its line's entry of one line length ago times its gain, with the input added
// (subtracted where invert, a bool or a lane mask: the second and fourth comb of a side),
// through the damping low-pass. The answer, the new memory, also goes back into the line.
template <class T, class M>
[[gnu::always_inline]] inline T reverbCombStep(T delayed, T x, M invert, T gain, T damp, T& memory) {
    T v = delayed * gain;
    v = invert ? v - x : v + x;
    memory = memory + damp * (v - memory);
    return memory;
}
// The four combs of a side, summed in their order.
template <class T>
[[gnu::always_inline]] inline T reverbCombSum(T c0, T c1, T c2, T c3) {
    return ((c0 + c1) + c2) + c3;
}
// One allpass: slot holds its line's entry of one line length ago and takes the new one.
template <class T>
[[gnu::always_inline]] inline T reverbAllpassStep(T in, T& slot, T gain) {
    const T d = slot;
    const T w = in + d * gain;
    slot = w;
    return d - w * gain;
}
// The output's low cut: answers the input less its one-pole low-passed memory.
template <class T>
[[gnu::always_inline]] inline T reverbLowCutStep(T y, T& memory, T coef) {
    memory = memory + coef * (y - memory);
    return y - memory;
}

// The eight combs over n samples (at most a frame) of the input x: the left side's sum of
// its four combs into left, the right side's into right; the positions, memories and lines
// advance. The plain pass, and the lane tables' reverbCombs, which the render is given.
using ReverbCombs = void (*)(Reverb& r, const float* x, float* left, float* right, int n);
void reverbCombsPlain(Reverb& r, const float* x, float* left, float* right, int n);

void reverbInit(Reverb& r);
void reverbFlush(Reverb& r);
// q: the global block's reverb bytes as floats, unclamped, indexed by the names of
// synth/base/patch_layout.h:
//   kReverbTime     decay: the combs' gains are their base gains to the power
//                   (64 / (value + 1))^2, scaled by rate
//   kReverbDamping  value / 128 scaled by rate, the combs' low-pass coefficient
//   kReverbLowCut   (value / 128)^4 scaled by rate, the output's low cut coefficient
//   kReverbGain     input gain, value / 128; 0 = silent
void reverbSet(Reverb& r, const float* q, const RateConstants& rate);
// The reverb of n samples (at most a frame) of bus added into n stereo sample frames of
// mix; combs runs the comb pass.
void reverbRender(Reverb& r, const float* bus, float* mix, int n, ReverbCombs combs = reverbCombsPlain);

}  // namespace synth
