// Placeholder bodies: this unit is still to be built.
#include "synth/voice/voice_filter.h"

namespace synth {

void filterInit(VoiceFilter&) {}
void filterSet(VoiceFilter&, float, float, float) {}
void filterRender(VoiceFilter&, const float*, float*, int) {}

}  // namespace synth
