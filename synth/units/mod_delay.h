// Stereo modulated delay: the channel chorus (in place, with dry signal) and the global
// delay (fed from the mono delay bus, wet output added into the main mix).
#pragma once

#include <bit>
#include <cstdint>

#include "synth/base/synth_math.h"

namespace synth {

struct ModDelay {
    float* lineL;
    float* lineR;
    int32_t mask;
    int32_t writePos;
    int32_t delayL;
    int32_t delayR;
    uint32_t phase;
    uint32_t phaseInc;
    uint32_t phaseOffset;
    uint32_t depth;
    float feedback;
    float dry;
    float wet;
};

// The steps of one sample frame, for a word or a float or for a vector of lanes, as every
// form of the delay runs them (the plain steps, the lanes that run several sample frames of
// one delay at once).
//
// The sweep's triangle over one 32-bit cycle of phase: rises from 0 to 2^32 - 1 at half a
// cycle and falls back.
template <class U>
[[gnu::always_inline]] inline U chorusTriangle(U phase) {
    return (phase << 1) ^ (0u - (phase >> 31));
}
// The weight of a tap, from the low word of triangle x depth (the high word is the whole
// sweep in samples): 2 - (1 + f), the fraction f being the low word's top 23 bits.
template <class F, class U>
[[gnu::always_inline]] inline F chorusWeight(U low) {
    return 2.0f - std::bit_cast<F>((low >> 9) | 0x3F800000u);
}
// One side: the tap between the line's entries a and b (b the later one) by weight;
// written takes the input plus the feedback of the tap, and the answer is the tap's wet
// share plus the input's dry share.
template <class T>
[[gnu::always_inline]] inline T chorusSideStep(T a, T b, T weight, T in, T wet, T dry, T feedback, T& written) {
    const T tap = a + weight * (b - a);
    written = in + feedback * tap;
    return tap * wet + in * dry;
}

void modDelayInit(ModDelay& d);
// q from the delay's first byte, floats of 0 to 128, indexed by the names of
// synth/base/patch_layout.h:
//   kDelayWet       (value - 64) / 64: 64 = off, below 64 inverted
//   kDelayFeedback  (value - 64) / 64, 64 = none
//   kDelayLeft      delay of the left side: 8 samples a step (chorus), 248 (global delay)
//   kDelayRight     the same for the right side
//   kDelayRate      sweep rate, exponential
//   kDelayDepth     sweep depth, value / 128 x 1,023
//   kDelayPhase     the right sweep's offset, (value - 64) / 128 of a cycle
void modDelaySet(ModDelay& d, const float* q, const RateConstants& rate);
void modDelayRenderInsert(ModDelay& d, float* block, int n);
// A delay without wet signal is frozen: its lines and LFO wait where they are.
inline bool modDelayFrozen(const ModDelay& d) { return isExactZero(d.wet); }
// The global delay's send from a mono bus added into n stereo sample frames of mix, one
// sample at a time (the lane tables' delaySend does the same in vector form).
void modDelayRenderSend(ModDelay& d, const float* bus, float* mix, int n);
// The send's steps one sample frame at a time, their outputs added into out (add) or
// stored; what the vector routine of the send falls back on.
void modDelaySendPlain(ModDelay& d, const float* bus, float* out, int n, bool add);

}  // namespace synth
