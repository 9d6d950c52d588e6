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
// Parameters are floats of 0 to 128 (the patch bytes after modulation), indexed by the
// names of synth/base/patch_layout.h.
//   kLfoShape     LfoShape, the low three bits (5 to 7 play the saw)
//   kLfoKeySync   flag: restart at the start phase on every note
//   kLfoEnvMode   flag: run one cycle, then hold
//   kLfoRate      phase step per frame 2^(10 (value / 128 - 1)) / 4 of a cycle
//   kLfoPhase     start phase, value / 128 of a cycle
//   kLfoPolarity  LfoPolarity
//   kLfoAmplify   output amplitude in parameter units
void lfoSet(Lfo& lfo, const float* p);
void lfoNoteOn(Lfo& lfo);
void lfoTick(Lfo& lfo);

}  // namespace synth
