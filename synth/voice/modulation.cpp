// The modulation matrix. The voice and the channel strip share the source lookup and the
// routing loop; each passes the window of destinations it owns.
#include "synth/voice/modulation.h"

#include "synth/base/patch_layout.h"
#include "synth/base/synth_math.h"
#include "synth/voice/voice.h"

namespace synth {

float modSourceValue(const Voice& v, const uint8_t* controllers, int source) {
    switch (source) {
        case kSourceVelocity:
            return v.velocity;
        case kSourceCc1: case 2: case 3: case 4: case 5: case 6: case kSourceCc7:
            return static_cast<float>(controllers[source]);
        case kSourceEnv1:
            return v.env[0].output;
        case kSourceEnv2:
            return v.env[1].output;
        case kSourceLfo1:
            return v.lfo[0].output;
        case kSourceLfo2:
            return v.lfo[1].output;
        default:
            // Every source byte from kSourceNote up is the note, centred on 48 and spread so that
            // note 112 reaches the top of the parameter range.
            return 2.0f * (static_cast<float>(v.note) - 48.0f);
    }
}

void modApplyRoutings(const uint8_t* patch, const Voice& v, const uint8_t* controllers,
                      int first, int count, float* params) {
    const int routings = patch[patch::kRoutingCount];
    const uint8_t* r = patch + patch::kRoutings;
    for (int k = 0; k < routings; ++k, r += 3) {
        const int source = r[0];
        const int amount = r[1];
        const int dest = r[2] - first;
        if (dest < 0 || dest >= count) continue;  // the other scheme's parameter, or none
        const float factor = ((static_cast<float>(amount) - 64.0f) * kParamScale) * 2.0f;
        const float value = modSourceValue(v, controllers, source) * factor;
        // Limited after every routing, so routings on one destination interact.
        params[dest] = limitParam(params[dest] + value);
    }
}

}  // namespace synth
