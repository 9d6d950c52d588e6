// A voice's part of the frame: the modulation matrix rebuilds its parameters from its
// owner's patch. Its samples come from the voice batch.
#include "synth/engine/voice_frame.h"

#include "synth/base/patch_layout.h"
#include "synth/engine/patch.h"
#include "synth/engine/synth_instance.h"
#include "synth/voice/modulation.h"

namespace synth {

void voiceUpdate(SynthInstance& s, int index) {
    const int ch = s.owner[index];
    if (ch < 0) return;
    const uint8_t* patch = channelPatch(s, ch);
    float* params = s.voiceParams[index];
    for (int i = 0; i < kVoiceParamCount; ++i) params[i] = static_cast<float>(patch[i]);
    Voice& v = s.voices[index];
    modApplyRoutings(patch, v, s.controllers[ch], 0, kVoiceParamCount, params);
    voiceSetParams(v, params, s.rate);
}

}  // namespace synth
