// The plugin layer's one door into the synthesizer: an instance at a sample rate started
// with a sound set and a seed, message batches, rendering into two channel buffers, and
// the meters. Nothing else in plugin/ or app/live_command.cpp reaches synthesizer
// internals.
#pragma once

#include <cstdint>

#include "plugin/sound_set.h"

namespace plugin {

// Rates at which the synthesizer runs as it does for `pendulum render`; below them it is
// not stable and the render resamples, which a live instrument cannot do without delay.
inline constexpr uint32_t kLowestRate = 44100;
inline constexpr uint32_t kHighestRate = 96000;
inline constexpr uint32_t kLowestSeed = 1;
inline constexpr uint32_t kHighestSeed = 16777215;

struct SynthHost;

// True for a whole number of Hz in the range above.
bool synthRateAccepted(double rate);

// The instance is allocated here, not started; null when memory runs out.
SynthHost* synthHostCreate(uint32_t rate);
void synthHostDestroy(SynthHost* host);

// Starts from silence with the sounds and the sample-and-hold seed, as a render from the
// song's start does, with the channels on the set's starting programs. Allocates nothing.
void synthHostStart(SynthHost& host, const SoundSet& sounds, uint32_t seed);
// Hands over to other sounds while notes sound: the programs, globals and texts of the new
// set apply from the next frame of the synthesizer on. The old set must outlive this call
// only.
void synthHostSwapSounds(SynthHost& host, const SoundSet& sounds);
// A batch ended by 0xFD, as the song player builds them.
void synthHostMessages(SynthHost& host, const uint8_t* batch);
// count sample frames, left into left and right into right.
void synthHostRender(SynthHost& host, float* left, float* right, uint32_t count);
// Interleaved, for the sound device.
void synthHostRenderInterleaved(SynthHost& host, float* out, uint32_t count);

uint32_t synthHostRate(const SynthHost& host);

struct SynthLevels {
    float channel[16][2];
    float master[2];
    int32_t voices[16];
};
// The meters as the last frame left them (mean square).
void synthHostLevels(const SynthHost& host, SynthLevels* levels);

}  // namespace plugin
