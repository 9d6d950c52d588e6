// Stereo modulated delay: the channel chorus (in place, with dry signal) and the global
// delay (fed from the mono delay bus, wet output added into the main mix).
#pragma once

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
