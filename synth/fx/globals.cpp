// Placeholder bodies: this unit is still to be built.
#include "synth/fx/globals.h"
#include "synth/core/synth_instance.h"

namespace synth {

void setGlobals(SynthInstance&, const uint8_t*) {}

}  // namespace synth
