// A channel's part of the frame. Its parameters are rebuilt from the channel's patch every
// frame (only the routed ones while the patch bytes are the last frame's), with the
// patch's channel routings driven by the channel's most recently started voice. The strip
// runs in place on the channel's block and ends in the sends and the volume; several
// channels' strips go through the instance's lane table together.
#include "synth/engine/channel_frame.h"

#include <cstring>

#include "synth/base/patch_layout.h"
#include "synth/base/synth_math.h"
#include "synth/engine/patch.h"
#include "synth/engine/synth_instance.h"
#include "synth/lanes/lane_kernels.h"
#include "synth/voice/modulation.h"

namespace synth {

namespace {

// dst += src x gain over count floats.
void addScaled(float* dst, const float* src, float gain, int count) {
    for (int i = 0; i < count; ++i) dst[i] = dst[i] + src[i] * gain;
}

// bus[i] += (left + right) x gain: the channel's mono sum.
void addMono(float* bus, const float* block, float gain, int n) {
    for (int i = 0; i < n; ++i) bus[i] = bus[i] + (block[2 * i] + block[2 * i + 1]) * gain;
}

}  // namespace

void channelTickParams(SynthInstance& s, int ch, float* params) {
    const uint8_t* patch = channelPatch(s, ch);
    // Before the channel's first note this is voice 0, whatever it is doing.
    const Voice& source = s.voices[s.lastVoice[ch]];
    ModWindow& w = s.channelRoutes[ch];
    if (modRoutesHold(w.routes, patch, patch::kChannel)) {
        float slots[kModSlots];
        modSourceSlots(source, s.controllers[ch], w.routes.slotsUsed, slots);
        modRoutesApply(w.routes, slots, w.params);  // the strip compares what changed itself
    } else {
        for (int i = 0; i < kChannelParamCount; ++i)
            w.params[i] = static_cast<float>(patch[patch::kChannel + i]);
        modApplyRoutings(patch, source, s.controllers[ch], patch::kChannel, kChannelParamCount,
                         w.params);
        modRoutesMake(w.routes, patch, patch::kChannel, kChannelParamCount);
    }
    std::memcpy(params, w.params, sizeof(float) * kChannelParamCount);
}

void channelTick(SynthInstance& s, int ch) {
    channelTickParams(s, ch, s.channelParams[ch]);
    channelSet(s.channels[ch], s.channelParams[ch], s.rate);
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

}  // namespace synth
