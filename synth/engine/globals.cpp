// The song's global block sets the reverb, the global delay, the master compressor and
// the master filter once per song; nothing modulates them and their memories stay.
#include "synth/engine/globals.h"

#include "synth/base/patch_layout.h"
#include "synth/base/synth_math.h"
#include "synth/engine/synth_instance.h"

namespace synth {

void setGlobals(SynthInstance& s, const uint8_t* block) {
    float* v = s.globalValues;
    // Bytes above 127 are taken as they are: no limit applies outside modulation.
    for (int i = 0; i < kGlobalParamCount; ++i) v[i] = static_cast<float>(block[i]);
    reverbSet(s.reverb, v + patch::kReverb, s.rate);
    modDelaySet(s.globalDelay, v + patch::kGlobalDelay, s.rate);
    compressorSet(s.masterCompressor, v + patch::kMasterCompressor);
    const float a = (v[patch::kMasterLowCut] + 1.0f) * kParamScale;
    const float b = (v[patch::kMasterHighCut] + 1.0f) * kParamScale;
    s.masterFilter.lowCutCoef = a * a;
    s.masterFilter.highCutCoef = b * b;
}

}  // namespace synth
