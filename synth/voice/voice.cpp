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

namespace {

// Bit i for parameter i.
constexpr uint64_t paramBits(int first, int count) { return ((uint64_t{1} << count) - 1) << first; }
constexpr uint64_t kAllParams = paramBits(0, kVoiceParamCount);

// The parameters whose bits differ between a and b.
uint64_t changedParams(const float* a, const float* b) {
    uint64_t changed = 0;
    for (int i = 0; i < kVoiceParamCount; ++i) {
        if (floatBits(a[i]) != floatBits(b[i])) changed |= uint64_t{1} << i;
    }
    return changed;
}

// The units' setters depend only on their parameters (the oscillators also on the note
// through oscNote), so a unit none of whose parameters changed since the last call would
// be set to what it holds already. changed has every bit set when nothing is remembered.
void applyParams(Voice& v, const float* p, uint64_t changed, const RateConstants& rate) {
    v.transpose = p[patch::kTranspose] - 64.0f;
    const float oscNote = v.transpose + static_cast<float>(v.note);
    for (Oscillator& o : v.osc) o.note = oscNote;
    v.filterRouting = toInt32(p[patch::kFilterRouting]);
    v.keySync = toInt32(p[patch::kKeySync]);

    if (changed & paramBits(patch::kPan, 1)) {
        const float x = p[patch::kPan] * kParamScale;
        v.panLeft = std::sqrt(1.0f - x);
        v.panRight = std::sqrt(x);
    }

    if (changed & paramBits(patch::kFilterBalance, 1)) {
        // The side is chosen by the rounded difference, so 63.5 up to 64 still turns
        // filter 1 down (by nothing at 64, by a hair below).
        const float y = (p[patch::kFilterBalance] - 64.0f) * 0.015625f;
        if (toInt32(p[patch::kFilterBalance] - 64.0f) >= 0) {
            v.filter1Gain = 1.0f - y;
            v.filter2Gain = 1.0f;
        } else {
            v.filter1Gain = 1.0f;
            v.filter2Gain = 1.0f + y;
        }
    }

    auto any = [&](int first, int count) { return (changed & paramBits(first, count)) != 0; };
    // A new note or transpose with the oscillator's own parameters as they were moves only
    // its pitch.
    const bool sameNote = v.lastNote == v.note && !any(patch::kTranspose, 1);
    for (int k = 0; k < 3; ++k) {
        const int at = patch::kOscs[k];
        if (changed == kAllParams || any(at, patch::kOscBytes)) oscSet(v.osc[k], p + at, rate);
        else if (!sameNote) oscUpdatePitch(v.osc[k]);
    }
    if (any(patch::kEnv1, patch::kEnvBytes)) envSet(v.env[0], p + patch::kEnv1);
    if (any(patch::kEnv2, patch::kEnvBytes)) envSet(v.env[1], p + patch::kEnv2);
    if (any(patch::kFilter1, patch::kFilterBytes)) {
        const float* f = p + patch::kFilter1;
        filterSet(v.filter[0], f[patch::kFilterMode], f[patch::kFilterCutoff], f[patch::kFilterResonance], rate);
    }
    if (any(patch::kFilter2, patch::kFilterBytes)) {
        const float* f = p + patch::kFilter2;
        filterSet(v.filter[1], f[patch::kFilterMode], f[patch::kFilterCutoff], f[patch::kFilterResonance], rate);
    }
    if (any(patch::kLfo1, patch::kLfoBytes)) lfoSet(v.lfo[0], p + patch::kLfo1);
    if (any(patch::kLfo2, patch::kLfoBytes)) lfoSet(v.lfo[1], p + patch::kLfo2);
    if (any(patch::kDistortion, patch::kDistortionBytes)) distortionSet(v.distortion, p + patch::kDistortion, rate);
    v.lastNote = v.note;
    v.lastSampleRate = rate.sampleRate;
}

}  // namespace

void voiceSetParams(Voice& v, const float* p, const RateConstants& rate) {
    const bool valid = v.lastSampleRate != 0 && v.lastSampleRate == rate.sampleRate;
    applyParams(v, p, valid ? changedParams(v.lastParams, p) : kAllParams, rate);
    std::memcpy(v.lastParams, p, sizeof(v.lastParams));
    // Parameters from anywhere but the voice's routings: those no longer describe them.
    v.routes.held = 0;
}

bool voiceRoutesHold(const Voice& v, const uint8_t* patch, const RateConstants& rate) {
    return v.lastSampleRate != 0 && v.lastSampleRate == rate.sampleRate &&
           modRoutesHold(v.routes, patch, 0);
}

void voiceSetRouted(Voice& v, const float* slots, const RateConstants& rate) {
    // Only the routed entries of fresh are written and read.
    float fresh[kVoiceParamCount];
    modRoutesApply(v.routes, slots, fresh);
    uint64_t changed = 0;
    for (int j = 0; j < v.routes.destCount; ++j) {
        const int d = v.routes.dests[j];
        if (floatBits(fresh[d]) == floatBits(v.lastParams[d])) continue;
        changed |= uint64_t{1} << d;
        v.lastParams[d] = fresh[d];
    }
    // Nothing moved: every setting, the voice's own included, is what it was.
    if (changed == 0 && v.lastNote == v.note) return;
    applyParams(v, v.lastParams, changed, rate);
}

void voiceKeepRoutes(Voice& v, const uint8_t* patch) { modRoutesMake(v.routes, patch, 0, kVoiceParamCount); }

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
