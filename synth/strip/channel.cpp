// The channel strip: its settings from its parameters, and its chain in place on a block.
// The frame (engine/channel_frame.cpp) rebuilds the parameters from the channel's patch,
// runs the strip on the channel's block and takes the sends and the volume from it.
#include "synth/strip/channel.h"

#include <cstring>

#include "synth/base/patch_layout.h"
#include "synth/base/synth_math.h"
#include "synth/units/oscillator.h"

namespace synth {

namespace {

inline constexpr float kSendLevel = 0.6f;

}  // namespace

void channelInit(Channel& c, const RateConstants& rate) {
    distortionInit(c.distortion);
    modDelayInit(c.chorus);
    compressorInit(c.compressor);
    dcInit(c.dcFilter1, rate.dcPole);
    dcInit(c.dcFilter2, rate.dcPole);
}

void channelClear(Channel& c, const RateConstants& rate) {
    float* const lineL = c.chorus.lineL;
    float* const lineR = c.chorus.lineR;
    const int32_t mask = c.chorus.mask;
    std::memset(static_cast<void*>(&c), 0, sizeof(Channel));
    c.chorus.lineL = lineL;
    c.chorus.lineR = lineR;
    c.chorus.mask = mask;
    channelInit(c, rate);
}

void channelSet(Channel& c, const float* p, const RateConstants& rate) {
    // The settings are made from the parameters and the rate alone: given the ones of the
    // last call, the channel holds them already.
    const bool valid = c.lastSampleRate != 0 && c.lastSampleRate == rate.sampleRate;
    if (valid && std::memcmp(c.lastParams, p, sizeof(c.lastParams)) == 0) return;
    c.auxReceiveA = p[patch::kAuxReceiveA] * kParamScale;
    c.auxReceiveB = p[patch::kAuxReceiveB] * kParamScale;
    c.auxSendA = (p[patch::kAuxSendA] * kParamScale) * kSendLevel;
    c.auxSendB = (p[patch::kAuxSendB] * kParamScale) * kSendLevel;
    c.volume = (p[patch::kVolume] * kParamScale) * kSendLevel;
    // The reverb and delay sends are taken after the volume; the aux sends are not.
    c.reverbSend = ((p[patch::kReverbSend] * kParamScale) * kSendLevel) * c.volume;
    c.delaySend = ((p[patch::kDelaySend] * kParamScale) * kSendLevel) * c.volume;
    c.effectOrder = toInt32(p[patch::kEffectOrder]);
    // A unit whose parameters are bit for bit those of the last call keeps its settings;
    // the compressor's reset on a change of mode cannot happen then either.
    auto same = [&](int first, int count) {
        return valid && std::memcmp(c.lastParams + first, p + first, sizeof(float) * count) == 0;
    };
    if (!same(patch::kChannelDistortion, patch::kDistortionBytes)) distortionSet(c.distortion, p + patch::kChannelDistortion, rate);
    if (!same(patch::kChorus, patch::kChorusBytes)) modDelaySet(c.chorus, p + patch::kChorus, rate);
    if (!same(patch::kCompressor, patch::kCompressorBytes)) compressorSet(c.compressor, p + patch::kCompressor);
    if (!same(patch::kBassBoost, 1)) boostSet(c.boost, p[patch::kBassBoost], rate);
    std::memcpy(c.lastParams, p, sizeof(c.lastParams));
    c.lastSampleRate = rate.sampleRate;
}

void channelRenderStrip(Channel& c, float* block, int n, float* detector) {
    dcFilterRenderStereo(c.dcFilter1, block, block, n);
    compressorRender(c.compressor, block, n, detector);
    boostRender(c.boost, block, n);
    if (c.effectOrder == kDistortionFirst) {
        distortionRenderStereo(c.distortion, block, block, n);
        dcFilterRenderStereo(c.dcFilter2, block, block, n);
        modDelayRenderInsert(c.chorus, block, n);
    } else {
        modDelayRenderInsert(c.chorus, block, n);
        distortionRenderStereo(c.distortion, block, block, n);
        dcFilterRenderStereo(c.dcFilter2, block, block, n);
    }
}

bool channelReceivesAux(const Channel& c) { return !isExactZero(c.auxReceiveA) || !isExactZero(c.auxReceiveB); }

ChannelSends channelSends(const Channel& c) { return {c.reverbSend, c.delaySend, c.auxSendA, c.auxSendB, c.volume}; }

bool patchMayUseAux(const uint8_t* patch) {
    // The aux oscillator modes read the buses; the channel's receive levels take from them.
    // The tick turns each parameter into its byte unless a routing moves it.
    constexpr int kReceiveA = patch::kChannel + patch::kAuxReceiveA;
    constexpr int kReceiveB = patch::kChannel + patch::kAuxReceiveB;
    for (int at : patch::kOscs) {
        if (oscReadsAux(patch[at + patch::kOscMode])) return true;
    }
    if (patch[kReceiveA] != 0 || patch[kReceiveB] != 0) return true;
    const uint8_t* r = patch + patch::kRoutings;
    for (int k = 0; k < patch[patch::kRoutingCount]; ++k, r += 3) {
        const int dest = r[2];
        for (int at : patch::kOscs) {
            if (dest == at + patch::kOscMode) return true;
        }
        if (dest == kReceiveA || dest == kReceiveB) return true;
    }
    return false;
}

}  // namespace synth
