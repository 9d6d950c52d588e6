// The channel strip: aux returns, DC filter, compressor, bass boost, distortion and
// chorus in either order, sends and volume.
#pragma once

#include <cstdint>

#include "synth/units/bass_boost.h"
#include "synth/units/compressor.h"
#include "synth/units/mod_delay.h"
#include "synth/units/dc_filter.h"
#include "synth/units/distortion.h"

namespace synth {

struct SynthInstance;

inline constexpr int kChannelParamCount = 29;

struct Channel {
    float volume;
    float reverbSend;
    float delaySend;
    float auxSendA;
    float auxSendB;
    float auxReceiveA;
    float auxReceiveB;
    int32_t effectOrder;
    DcFilter dcFilter1;
    BassBoost boost;
    Distortion distortion;
    DcFilter dcFilter2;
    ModDelay chorus;
    Compressor compressor;
    // The parameters of the last channelSet, as the voice keeps its own.
    float lastParams[kChannelParamCount];
    int32_t lastSampleRate;  // of the rate those settings were made for; 0: nothing remembered
};

void channelInit(Channel& c, const RateConstants& rate);
// Back to the state init leaves: every unit's memory and settings cleared (the chorus keeps
// its lines, emptied); the next channelSet makes all settings anew.
void channelClear(Channel& c, const RateConstants& rate);
void channelTick(SynthInstance& s, int ch);
// p: the channel's 29 parameters from patch::kChannel, floats of 0 to 128, indexed by the
// names of synth/base/patch_layout.h: volume (x 0.6 / 128), aux receives and sends
// (value / 128, the sends x 0.6), reverb and delay sends (x 0.6 / 128, after the volume),
// EffectOrder, the bass boost (boostSet), the distortion (distortionSet), the chorus
// (modDelaySet) and the compressor (compressorSet).
void channelSet(Channel& c, const float* p, const RateConstants& rate);
// The whole strip of channel ch on the instance's channel buffer, aux returns and sends
// included.
void channelRender(SynthInstance& s, int ch, int n);
// The part of channelRender before the sends: aux returns, then the strip.
void channelRenderReturnsAndStrip(SynthInstance& s, int ch, int n);
// The chain from the first DC filter to the chorus, in place on block; detector is scratch
// for n stereo sample frames.
void channelRenderStrip(Channel& c, float* block, int n, float* detector);
// The reverb, delay and aux sends and the volume into the main mix.
void channelRenderSends(SynthInstance& s, const Channel& c, const float* block, int n);
bool channelReceivesAux(const Channel& c);
// The strips of several channels, each on its own block, unit by unit across the
// channels; for channels that receive nothing from the aux buses.
void channelBatchRenderStrips(SynthInstance& s, const int* list, int count, float* const* blocks, int n);
// A channel's send levels and volume, as its last tick set them.
struct ChannelSends {
    float reverb, delay, auxA, auxB, volume;
};
ChannelSends channelSends(const Channel& c);
// The sends and volumes of those channels, in list order.
void channelBatchRenderSends(SynthInstance& s, const ChannelSends* sends, int count, float* const* blocks, int n);
// Whether a channel on this patch can receive from an aux bus, or have a voice that reads
// one: the patch's own settings, or a routing onto them.
bool patchMayUseAux(const uint8_t* patch);

}  // namespace synth
