// Placeholder bodies: this unit is still to be built.
#include "synth/fx/reverb.h"

namespace synth {

void reverbInit(Reverb&) {}
void reverbFlush(Reverb&) {}
void reverbSet(Reverb&, const float*) {}
void reverbRender(Reverb&, const float*, float*, int) {}

}  // namespace synth
