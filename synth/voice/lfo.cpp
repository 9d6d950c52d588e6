// Placeholder bodies: this unit is still to be built.
#include "synth/voice/lfo.h"

namespace synth {

void lfoSetFixedSeed(bool, uint32_t) {}
void lfoInit(Lfo&) {}
void lfoSet(Lfo&, const float*) {}
void lfoNoteOn(Lfo&) {}
void lfoTick(Lfo&) {}

}  // namespace synth
