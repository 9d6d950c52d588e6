// The channel strip: aux returns, DC filter, compressor, bass boost, distortion and
// chorus in either order, sends and volume.
#pragma once

#include <cstdint>

#include "synth/units/bass_boost.h"
#include "synth/units/compressor.h"
#include "synth/units/dc_filter.h"
#include "synth/units/distortion.h"
#include "synth/units/mod_delay.h"

namespace synth {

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
// p: the channel's 29 parameters from patch::kChannel, floats of 0 to 128, indexed by the
// names of synth/base/patch_layout.h: volume (x 0.6 / 128), aux receives and sends
// (value / 128, the sends x 0.6), reverb and delay sends (x 0.6 / 128, after the volume),
// EffectOrder, the bass boost (boostSet), the distortion (distortionSet), the chorus
// (modDelaySet) and the compressor (compressorSet).
void channelSet(Channel& c, const float* p, const RateConstants& rate);
// The chain from the first DC filter to the chorus, in place on block; detector is scratch
// for n stereo sample frames.
void channelRenderStrip(Channel& c, float* block, int n, float* detector);
bool channelReceivesAux(const Channel& c);
// A channel's send levels and volume, as its last tick set them.
struct ChannelSends {
    float reverb, delay, auxA, auxB, volume;
};
ChannelSends channelSends(const Channel& c);
// Whether a channel on this patch can receive from an aux bus, or have a voice that reads
// one: the patch's own settings, or a routing onto them.
bool patchMayUseAux(const uint8_t* patch);

}  // namespace synth
