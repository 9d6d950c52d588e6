/*
 * Wraps one synthesizer instance together with the rate it was created for. Creating stores the
 * rate; synthHostStart then initialises the instance and has to come before messages, rendering or
 * meters. The instance works from the sound set's own memory, so the set has to stay alive and
 * unmoved while it is in use.
 */
#include "plugin/synth_host.h"

#include <cmath>
#include <new>

#include "synth/synth.h"

namespace plugin {

struct SynthHost {
    synth::SynthInstance instance;
    uint32_t rate;
};

bool synthRateAccepted(double rate) {
    // NaN fails the comparisons, and a fractional rate such as 44100.5 fails the floor test.
    return rate >= kLowestRate && rate <= kHighestRate && std::floor(rate) == rate;
}

SynthHost* synthHostCreate(uint32_t rate) {
    SynthHost* host = new (std::nothrow) SynthHost;
    if (host) host->rate = rate;
    return host;
}

void synthHostDestroy(SynthHost* host) { delete host; }

void synthHostStart(SynthHost& host, const SoundSet& sounds, uint32_t seed) {
    synth::setFixedSeed(host.instance, true, seed);
    synth::init(host.instance, sounds.patchMap.data(), int32_t(host.rate));
    synth::setGlobals(host.instance, sounds.globals);
    synth::setSpeechTexts(host.instance, sounds.textTable);
    synth::setMeterMode(host.instance, 1);
    // Room for a two-byte program change on each of 16 channels plus the end marker. The built-in
    // sounds skip channel 0 and fill 14 bytes.
    uint8_t batch[2 * 16 + 1];
    int n = 0;
    for (int ch = 0; ch < 16; ++ch) {
        if (sounds.startPrograms[ch] == 0) continue;  // every channel starts on program 0
        batch[n++] = uint8_t(0xC0 | ch);
        batch[n++] = sounds.startPrograms[ch];
    }
    batch[n] = 0xFD;
    if (n > 0) synth::processMessages(host.instance, batch);
}

void synthHostSwapSounds(SynthHost& host, const SoundSet& sounds) {
    // Stores a bare pointer, so the new set's patchMap must not be resized or freed while the
    // instance plays from it.
    host.instance.patchMap = sounds.patchMap.data();
    synth::setGlobals(host.instance, sounds.globals);
    synth::setSpeechTexts(host.instance, sounds.textTable);
}

void synthHostMessages(SynthHost& host, const uint8_t* batch) { synth::processMessages(host.instance, batch); }

void synthHostRender(SynthHost& host, float* left, float* right, uint32_t count) {
    synth::render(host.instance, left, int32_t(count), right, 0);
}

void synthHostRenderInterleaved(SynthHost& host, float* out, uint32_t count) {
    // With a null right buffer the frames go interleaved into out, which needs room for 2 * count
    // floats.
    synth::render(host.instance, out, int32_t(count), nullptr, 0);
}

uint32_t synthHostRate(const SynthHost& host) { return host.rate; }

void synthHostLevels(const SynthHost& host, SynthLevels* levels) {
    for (int ch = 0; ch < 16; ++ch) synth::getChannelLevel(host.instance, ch, &levels->channel[ch][0], &levels->channel[ch][1]);
    synth::getMasterLevel(host.instance, &levels->master[0], &levels->master[1]);
    int32_t counts[17];
    synth::getVoiceCounts(host.instance, counts);
    for (int ch = 0; ch < 16; ++ch) levels->voices[ch] = counts[ch];
}

}  // namespace plugin
