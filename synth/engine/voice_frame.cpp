// A voice's part of the frame: the modulation matrix rebuilds its parameters from its
// owner's patch, in full when the patch or the rate differ from the last frame's, else
// only those its routings reach. Its samples come from the voice batch.
#include "synth/engine/voice_frame.h"

#include <cstring>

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
    Voice& v = s.voices[index];
    if (voiceRoutesHold(v, patch, s.rate)) {
        float slots[kModSlots];
        modSourceSlots(v, s.controllers[ch], v.routes.slotsUsed, slots);
        voiceSetRouted(v, slots, s.rate);
        std::memcpy(params, v.lastParams, sizeof(v.lastParams));
        return;
    }
    for (int i = 0; i < kVoiceParamCount; ++i) params[i] = static_cast<float>(patch[i]);
    modApplyRoutings(patch, v, s.controllers[ch], 0, kVoiceParamCount, params);
    voiceSetParams(v, params, s.rate);
    voiceKeepRoutes(v, patch);
}

}  // namespace synth
