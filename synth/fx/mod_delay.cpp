// Placeholder bodies: this unit is still to be built.
#include "synth/fx/mod_delay.h"

namespace synth {

void modDelayInit(ModDelay&) {}
void modDelaySet(ModDelay&, const float*) {}
void modDelayRenderInsert(ModDelay&, float*, int) {}
void modDelayRenderSend(ModDelay&, const float*, float*, int) {}

}  // namespace synth
