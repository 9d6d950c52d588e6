// The channel strip: aux returns, DC filter, compressor, bass boost, distortion and
// chorus in either order, sends and volume.
#pragma once

#include <cstdint>

#include "synth/fx/bass_boost.h"
#include "synth/fx/compressor.h"
#include "synth/fx/mod_delay.h"
#include "synth/voice/dc_filter.h"
#include "synth/voice/distortion.h"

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
};

void channelInit(Channel& c);
void channelTick(SynthInstance& s, int ch);
void channelSet(Channel& c, const float* p);
void channelRender(SynthInstance& s, int ch, int n);

}  // namespace synth
