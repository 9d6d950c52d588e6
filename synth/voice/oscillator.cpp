// Placeholder bodies: this unit is still to be built.
#include "synth/voice/oscillator.h"

namespace synth {

void oscInit(Oscillator&, int) {}
void oscSet(Oscillator&, const float*) {}
void oscUpdatePitch(Oscillator&) {}
void oscRender(Oscillator&, float*, int, const float*, const float*) {}

}  // namespace synth
