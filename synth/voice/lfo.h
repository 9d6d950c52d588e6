// Low-frequency oscillator, stepped once per frame; a modulation source only.
#pragma once

#include <cstdint>

namespace synth {

struct Lfo {
    float output;
    int32_t shape;
    int32_t keySync;
    int32_t envMode;
    uint32_t rate;
    uint32_t phase;
    uint32_t startPhase;
    float scale;
    float offset;
    uint32_t seed;
    uint32_t lastPhase;
};

// Sample-and-hold seeds come from the cycle counter unless a fixed seed is set, which
// makes renders repeatable.
void lfoSetFixedSeed(bool enabled, uint32_t seed);

void lfoInit(Lfo& lfo);
void lfoSet(Lfo& lfo, const float* p);
void lfoNoteOn(Lfo& lfo);
void lfoTick(Lfo& lfo);

}  // namespace synth
