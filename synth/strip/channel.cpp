// The channel strip. Its parameters are rebuilt from the channel's patch every frame, with
// the patch's channel routings driven by the channel's most recently started voice. The
// chain runs in place on the channel buffer and ends in the sends and the volume.
#include "synth/strip/channel.h"

#include <cstring>

#include "synth/base/patch_layout.h"
#include "synth/engine/patch.h"
#include "synth/engine/synth_instance.h"
#include "synth/lanes/lane_kernels.h"
#include "synth/voice/modulation.h"
#include "synth/base/synth_math.h"

namespace synth {

namespace {

inline constexpr float kSendLevel = 0.6f;

// dst += src x gain over count floats.
void addScaled(float* dst, const float* src, float gain, int count) {
    for (int i = 0; i < count; ++i) dst[i] = dst[i] + src[i] * gain;
}

// bus[i] += (left + right) x gain: the channel's mono sum.
void addMono(float* bus, const float* block, float gain, int n) {
    for (int i = 0; i < n; ++i) bus[i] = bus[i] + (block[2 * i] + block[2 * i + 1]) * gain;
}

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

void channelTick(SynthInstance& s, int ch) {
    const uint8_t* patch = channelPatch(s, ch);
    float* params = s.channelParams[ch];
    for (int i = 0; i < kChannelParamCount; ++i)
        params[i] = static_cast<float>(patch[patch::kChannel + i]);
    // Before the channel's first note this is voice 0, whatever it is doing.
    const Voice& source = s.voices[s.lastVoice[ch]];
    modApplyRoutings(patch, source, s.controllers[ch], patch::kChannel, kChannelParamCount,
                     params);
    channelSet(s.channels[ch], params, s.rate);
}

void channelSet(Channel& c, const float* p, const RateConstants& rate) {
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
    const bool valid = c.lastSampleRate != 0 && c.lastSampleRate == rate.sampleRate;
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

void channelRenderSends(SynthInstance& s, const Channel& c, const float* block, int n) {
    const int count = 2 * n;
    if (!isExactZero(c.reverbSend)) addMono(s.reverbBus, block, c.reverbSend, n);
    if (!isExactZero(c.delaySend)) addMono(s.delayBus, block, c.delaySend, n);
    if (!isExactZero(c.auxSendA)) addScaled(s.auxBusA, block, c.auxSendA, count);
    if (!isExactZero(c.auxSendB)) addScaled(s.auxBusB, block, c.auxSendB, count);
    addScaled(s.mainMix, block, c.volume, count);
}

void channelRenderReturnsAndStrip(SynthInstance& s, int ch, int n) {
    Channel& c = s.channels[ch];
    float* block = s.channelBuffer;
    const int count = 2 * n;
    if (!isExactZero(c.auxReceiveA)) addScaled(block, s.auxBusA, c.auxReceiveA, count);
    if (!isExactZero(c.auxReceiveB)) addScaled(block, s.auxBusB, c.auxReceiveB, count);
    channelRenderStrip(c, block, n, s.detectorBuffer());
}

void channelRender(SynthInstance& s, int ch, int n) {
    channelRenderReturnsAndStrip(s, ch, n);
    channelRenderSends(s, s.channels[ch], s.channelBuffer, n);
}

bool channelReceivesAux(const Channel& c) { return !isExactZero(c.auxReceiveA) || !isExactZero(c.auxReceiveB); }

void channelBatchRenderStrips(SynthInstance& s, const int* list, int count, float* const* blocks, int n) {
    const LaneKernels& k = *s.lanes;
    // The first DC filters, compressors and boosts together; the second DC filters with
    // them where neither the distortion nor the chorus runs between.
    StripJob strip[kChannelCount] = {};
    DcStereoJob dc[kChannelCount];
    int dcCount = 0;
    for (int j = 0; j < count; ++j) {
        Channel& c = s.channels[list[j]];
        const bool direct = c.effectOrder == kDistortionFirst && (static_cast<uint32_t>(c.distortion.mode) & 15u) == kDistortionOff;
        strip[j] = {&c.dcFilter1,
                    (c.compressor.mode & 4) ? nullptr : &c.compressor,
                    (c.boost.on & 0xFF) ? &c.boost : nullptr,
                    direct ? &c.dcFilter2 : nullptr,
                    blocks[j],
                    s.compressorBlocks[list[j]][1],
                    s.compressorBlocks[list[j]][0]};
        if (!direct) dc[dcCount++] = {&c.dcFilter2, blocks[j]};
    }
    k.strip(strip, count, n);

    for (int j = 0; j < count; ++j) {
        Channel& c = s.channels[list[j]];
        if (c.effectOrder != kDistortionFirst) k.chorus(c.chorus, blocks[j], n);
        Distortion& d = c.distortion;
        switch (static_cast<uint32_t>(d.mode) & 15u) {
            case kDistortionOff: break;
            case kDistortionOverdrive: k.overdrive(d, blocks[j], 2 * n); break;
            case kDistortionClip: k.clip(d, blocks[j], 2 * n); break;
            default: distortionRenderStereo(d, blocks[j], blocks[j], n); break;
        }
    }
    if (dcCount) k.dcStereo(dc, dcCount, n);
    for (int j = 0; j < count; ++j) {
        Channel& c = s.channels[list[j]];
        if (c.effectOrder == kDistortionFirst) k.chorus(c.chorus, blocks[j], n);
    }
}

ChannelSends channelSends(const Channel& c) { return {c.reverbSend, c.delaySend, c.auxSendA, c.auxSendB, c.volume}; }

void channelBatchRenderSends(SynthInstance& s, const ChannelSends* sends, int count, float* const* blocks, int n) {
    const LaneKernels& k = *s.lanes;
    const int floats = 2 * n;
    for (int j = 0; j < count; ++j) {
        const ChannelSends& c = sends[j];
        const float* block = blocks[j];
        if (!isExactZero(c.reverb)) k.addMono(s.reverbBus, block, c.reverb, n);
        if (!isExactZero(c.delay)) k.addMono(s.delayBus, block, c.delay, n);
        if (!isExactZero(c.auxA)) k.addScaled(s.auxBusA, block, c.auxA, floats);
        if (!isExactZero(c.auxB)) k.addScaled(s.auxBusB, block, c.auxB, floats);
        k.addScaled(s.mainMix, block, c.volume, floats);
    }
}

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
