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

// Where a sample-and-hold seed comes from: the processor's cycle counter, or a fixed value
// that makes renders repeatable.
struct LfoSeed {
    bool fixed;
    uint32_t value;
};

void lfoInit(Lfo& lfo, LfoSeed seed);
void lfoSet(Lfo& lfo, const float* p);
void lfoNoteOn(Lfo& lfo);
void lfoTick(Lfo& lfo);

}  // namespace synth
