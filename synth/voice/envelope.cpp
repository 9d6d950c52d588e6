// Placeholder bodies: this unit is still to be built.
#include "synth/voice/envelope.h"

namespace synth {

void envInit(Envelope&) {}
void envSet(Envelope&, const float*) {}
void envTick(Envelope&, int32_t) {}

}  // namespace synth
