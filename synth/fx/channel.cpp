// Placeholder bodies: this unit is still to be built.
#include "synth/fx/channel.h"
#include "synth/core/synth_instance.h"

namespace synth {

void channelInit(Channel&) {}
void channelTick(SynthInstance&, int) {}
void channelSet(Channel&, const float*) {}
void channelRender(SynthInstance&, int, int) {}

}  // namespace synth
