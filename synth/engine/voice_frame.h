// A voice's part of the instance's frame: its parameters from its owner's patch.
#pragma once

#include "synth/voice/voice.h"

namespace synth {

struct SynthInstance;

// Refreshes voice `index`'s VoiceParams from its owner's patch and applies them.
void voiceUpdate(SynthInstance& s, int index);

}  // namespace synth
