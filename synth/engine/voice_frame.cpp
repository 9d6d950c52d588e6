// A voice's part of the frame. The modulation matrix rebuilds its parameters from its
// owner's patch; the plain render runs its whole path, one unit after another, on the
// instance's voice and filter buffers and adds it into the channel buffer.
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

void voiceRender(SynthInstance& s, Voice& v, int n) {
    float* buf = s.voiceBuffer();
    for (int i = 0; i < n; ++i) buf[i] = 0.0f;
    for (Oscillator& o : v.osc) oscRender(o, buf, n, s.auxBusA, s.auxBusB);

    switch (v.filterRouting & 0xFF) {
        case kRoutingSingle:
            filterRender(v.filter[0], buf, buf, n);
            break;
        case kRoutingParallel: {
            float* fb = s.filterBuffer();
            filterRender(v.filter[1], buf, fb, n);
            filterRender(v.filter[0], buf, buf, n);
            const float g1 = v.filter1Gain;
            const float g2 = v.filter2Gain;
            for (int i = 0; i < n; ++i) buf[i] = fb[i] * g2 + buf[i] * g1;
            break;
        }
        default:
            filterRender(v.filter[0], buf, buf, n);
            filterRender(v.filter[1], buf, buf, n);
            break;
    }
    distortionRender(v.distortion, buf, buf, n);
    dcFilterRender(v.dcFilter, buf, buf, n);

    float* out = s.channelBuffer;
    float amp = v.amp;
    for (int i = 0; i < n; ++i) {
        float left, right;
        ampPanStep(buf[i], amp, v.ampStep, v.panLeft, v.panRight, left, right);
        out[2 * i] = left + out[2 * i];
        out[2 * i + 1] = right + out[2 * i + 1];
    }
    v.amp = amp;
}

}  // namespace synth
