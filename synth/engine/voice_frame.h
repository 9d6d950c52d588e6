// A voice's part of the instance's frame: its parameters from its owner's patch, and its
// plain render through the instance's work buffers.
#pragma once

#include "synth/voice/voice.h"

namespace synth {

struct SynthInstance;

// Refreshes voice `index`'s VoiceParams from its owner's patch and applies them.
void voiceUpdate(SynthInstance& s, int index);
// Renders n samples through the instance's voice work buffers and adds them into the
// first n stereo sample frames of its channel buffer.
void voiceRender(SynthInstance& s, Voice& v, int n);

}  // namespace synth
