// Placeholder bodies: this unit is still to be built.
#include "synth/voice/modulation.h"
#include "synth/core/synth_instance.h"

namespace synth {

float modSourceValue(const Voice&, const uint8_t*, int) { return 0.0f; }
void modApplyRoutings(const uint8_t*, const Voice&, const uint8_t*, int, int, float*) {}
void voiceUpdate(SynthInstance&, int) {}

}  // namespace synth
