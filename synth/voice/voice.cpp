// The voice's settings and notes: its parameters into its units' settings, the per-frame
// tick of its envelopes, LFOs and amplitude ramp, note on and note off. Its signal path
// runs in the voice batch (synth/engine/voice_batch.cpp) through the lane tables.
#include "synth/voice/voice.h"

#include <cmath>
#include <cstring>

#include "synth/base/patch_layout.h"
#include "synth/base/synth_math.h"

namespace synth {

void voiceInit(Voice& v, const RateConstants& rate, LfoSeed seed) {
    for (int i = 0; i < 3; ++i) oscInit(v.osc[i], i);
    envInit(v.env[0]);
    envInit(v.env[1]);
    filterInit(v.filter[0]);
    filterInit(v.filter[1]);
    lfoInit(v.lfo[0], seed);
    lfoInit(v.lfo[1], seed);
    distortionInit(v.distortion);
    dcInit(v.dcFilter, rate.dcPole);
    v.frameLengthInv = rate.frameLengthInv;
}

void voiceSetParams(Voice& v, const float* p, const RateConstants& rate) {
    v.transpose = p[patch::kTranspose] - 64.0f;
    const float oscNote = v.transpose + static_cast<float>(v.note);
    for (Oscillator& o : v.osc) o.note = oscNote;
    v.filterRouting = toInt32(p[patch::kFilterRouting]);
    v.keySync = toInt32(p[patch::kKeySync]);

    const float x = p[patch::kPan] * kParamScale;
    v.panLeft = std::sqrt(1.0f - x);
    v.panRight = std::sqrt(x);

    // The side is chosen by the rounded difference, so 63.5 up to 64 still turns filter 1
    // down (by nothing at 64, by a hair below).
    const float y = (p[patch::kFilterBalance] - 64.0f) * 0.015625f;
    if (toInt32(p[patch::kFilterBalance] - 64.0f) >= 0) {
        v.filter1Gain = 1.0f - y;
        v.filter2Gain = 1.0f;
    } else {
        v.filter1Gain = 1.0f;
        v.filter2Gain = 1.0f + y;
    }

    // The units' setters depend only on their parameters (the oscillators also on the
    // note through oscNote), so a unit whose inputs are bit for bit those of the last call
    // would be set to what it holds already.
    const bool valid = v.lastSampleRate != 0 && v.lastSampleRate == rate.sampleRate;
    auto same = [&](int first, int count) {
        return valid && std::memcmp(v.lastParams + first, p + first, sizeof(float) * count) == 0;
    };
    const bool sameNote = valid && v.lastNote == v.note && same(patch::kTranspose, 1);
    for (int k = 0; k < 3; ++k) {
        const int at = patch::kOscs[k];
        if (!(sameNote && same(at, patch::kOscBytes))) oscSet(v.osc[k], p + at, rate);
    }
    if (!same(patch::kEnv1, patch::kEnvBytes)) envSet(v.env[0], p + patch::kEnv1);
    if (!same(patch::kEnv2, patch::kEnvBytes)) envSet(v.env[1], p + patch::kEnv2);
    if (!same(patch::kFilter1, patch::kFilterBytes)) {
        const float* f = p + patch::kFilter1;
        filterSet(v.filter[0], f[patch::kFilterMode], f[patch::kFilterCutoff], f[patch::kFilterResonance], rate);
    }
    if (!same(patch::kFilter2, patch::kFilterBytes)) {
        const float* f = p + patch::kFilter2;
        filterSet(v.filter[1], f[patch::kFilterMode], f[patch::kFilterCutoff], f[patch::kFilterResonance], rate);
    }
    if (!same(patch::kLfo1, patch::kLfoBytes)) lfoSet(v.lfo[0], p + patch::kLfo1);
    if (!same(patch::kLfo2, patch::kLfoBytes)) lfoSet(v.lfo[1], p + patch::kLfo2);
    if (!same(patch::kDistortion, patch::kDistortionBytes)) distortionSet(v.distortion, p + patch::kDistortion, rate);
    std::memcpy(v.lastParams, p, sizeof(v.lastParams));
    v.lastNote = v.note;
    v.lastSampleRate = rate.sampleRate;
}

void voiceTick(Voice& v) {
    envTick(v.env[0], v.gate);
    envTick(v.env[1], v.gate);
    lfoTick(v.lfo[0]);
    lfoTick(v.lfo[1]);
    v.ampStep = (v.env[0].output * kParamScale - v.amp) * v.frameLengthInv;
}

void voiceNoteOn(Voice& v, int32_t note, int32_t velocity) {
    v.note = note;
    const float oscNote = static_cast<float>(note) + v.transpose;
    for (Oscillator& o : v.osc) o.note = oscNote;
    v.velocity = static_cast<float>(velocity);
    v.gate = 1;
    // The attack restarts from whatever level the envelopes had.
    v.env[0].state = kEnvAttack;
    v.env[1].state = kEnvAttack;
    if (v.keySync != 0) {
        for (Oscillator& o : v.osc) o.phase = 0;
    }
    if ((v.keySync & 0xFF) == kKeySyncFull) {
        v.env[0].level = 0.0f;
        v.env[1].level = 0.0f;
        v.amp = 0.0f;
        for (int i = 0; i < 3; ++i) oscInit(v.osc[i], i);
        filterInit(v.filter[0]);
        filterInit(v.filter[1]);
        distortionInit(v.distortion);
    }
    for (Oscillator& o : v.osc) oscUpdatePitch(o);
    lfoNoteOn(v.lfo[0]);
    lfoNoteOn(v.lfo[1]);
    dcClear(v.dcFilter);  // every note starts the blocker from rest
}

void voiceNoteOff(Voice& v) { v.gate = 0; }

}  // namespace synth
