// A channel's part of the instance's frame: its tick from the patch and its last voice, its
// strip on the instance's buffers, and its sends into the buses and the main mix.
#pragma once

#include "synth/strip/channel.h"

namespace synth {

struct SynthInstance;

void channelTick(SynthInstance& s, int ch);
// The first half of the tick: the channel's parameters of the frame into params (a row of
// kChannelParamRow), which channelSet then makes its settings; reads the channel's patch,
// controllers and last voice, and nothing of its strip; keeps the channel's routings in
// s.channelRoutes.
void channelTickParams(SynthInstance& s, int ch, float* params);
// The whole strip of channel ch on the instance's channel buffer, aux returns and sends
// included.
void channelRender(SynthInstance& s, int ch, int n);
// The part of channelRender before the sends: aux returns, then the strip.
void channelRenderReturnsAndStrip(SynthInstance& s, int ch, int n);
// The reverb, delay and aux sends and the volume into the main mix.
void channelRenderSends(SynthInstance& s, const Channel& c, const float* block, int n);
// The strips of several channels, each on its own block, unit by unit across the
// channels; for channels that receive nothing from the aux buses.
void channelBatchRenderStrips(SynthInstance& s, const int* list, int count, float* const* blocks, int n);
// The sends and volumes of those channels, in list order.
void channelBatchRenderSends(SynthInstance& s, const ChannelSends* sends, int count, float* const* blocks, int n);

}  // namespace synth
