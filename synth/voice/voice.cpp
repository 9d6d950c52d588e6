// Placeholder bodies: this unit is still to be built.
#include "synth/voice/voice.h"
#include "synth/core/synth_instance.h"

namespace synth {

void voiceInit(Voice&) {}
void voiceSetParams(Voice&, const float*) {}
void voiceTick(Voice&) {}
void voiceNoteOn(Voice&, int32_t, int32_t) {}
void voiceNoteOff(Voice&) {}
void voiceRender(SynthInstance&, Voice&, int) {}

}  // namespace synth
