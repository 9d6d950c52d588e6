// The voices' signal path over a set of voices: the three oscillator slots in order, each
// for every voice, then the rest of the path (filters by routing, distortion, DC blocker,
// amplitude ramp and pan) for all voices at once. Within a voice the units run in that
// order; between voices nothing is shared but the aux buses, which are only read.
#include "synth/engine/voice_batch.h"

#include <algorithm>
#include <cstring>

#include "synth/base/patch_layout.h"
#include "synth/engine/synth_instance.h"
#include "synth/lanes/lane_kernels.h"

namespace synth {

namespace {

// 0 bypass, 1 state-variable, 2 ladder.
uint32_t filterFamily(const VoiceFilter& f) {
    const uint32_t mode = static_cast<uint32_t>(f.mode) & 7u;
    return mode == kFilterBypass ? 0u : (mode >= kFilterLadderLowPass ? 2u : 1u);
}

// The units a voice's path after the oscillators uses, the distortion first.
uint32_t postModeKey(const Voice& v) {
    const uint32_t dist = static_cast<uint32_t>(v.distortion.mode) & 15u;
    const uint32_t distKey = dist >= kDistortionFilter ? kDistortionFilter + filterFamily(v.distortion.filterA) : dist;
    const uint32_t routing = static_cast<uint32_t>(v.filterRouting) & 0xFFu;
    const uint32_t second = routing == kRoutingSingle ? 0u : 1u + filterFamily(v.filter[1]);
    return (distKey << 8) | (filterFamily(v.filter[0]) << 4) | second;
}

uint32_t oscMode(const Oscillator& o) { return static_cast<uint32_t>(o.mode) & 7u; }

// The noise oscillator that can run last, after the others, in the pass after the
// oscillators: the last sounding one, or the first of two whose second is a plain wave
// that adds. The buffer starts at +0, and (0 + noise) + wave is (0 + wave) + noise bit
// for bit: a sum of two is the same either way round, zeros' signs come out alike, and
// the arithmetic makes only the one default NaN. Otherwise none.
Oscillator* deferredNoise(Voice& v) {
    Oscillator* o = v.osc;
    int sounding[3], count = 0;
    for (int slot = 0; slot < 3; ++slot) {
        if (oscMode(o[slot]) != kOscOff) sounding[count++] = slot;
    }
    if (count == 0) return nullptr;
    Oscillator& last = o[sounding[count - 1]];
    if (oscMode(last) == kOscNoise) return &last;
    if (count != 2) return nullptr;
    Oscillator& first = o[sounding[0]];
    const bool plainWave = oscMode(last) == kOscTriSaw || oscMode(last) == kOscPulse || oscMode(last) == kOscSine;
    const bool adds = !(first.ring & 1) && !(last.ring & 1);
    return oscMode(first) == kOscNoise && plainWave && adds ? &first : nullptr;
}

}  // namespace

bool voiceReadsAuxBus(const Voice& v) {
    for (const Oscillator& o : v.osc) {
        if (oscReadsAux(static_cast<uint32_t>(o.mode))) return true;
    }
    return false;
}

void voiceBatchRender(SynthInstance& s, const int* list, int count, int n) {
    const LaneKernels& k = *s.lanes;

    for (int j = 0; j < count; ++j) std::memset(s.voiceBlocks[list[j]].main, 0, sizeof(float) * n);

    // A noise oscillator that can run last runs in the pass after the oscillators, its
    // chain beside the filters'.
    Oscillator* lastNoise[kVoiceCount];
    for (int j = 0; j < count; ++j) lastNoise[j] = deferredNoise(s.voices[list[j]]);

    // Each slot runs for every voice before the next slot, so a voice's oscillators still
    // combine in their order.
    for (int slot = 0; slot < 3; ++slot) {
        NoiseJob noise[kVoiceCount];
        int noiseCount = 0;
        for (int j = 0; j < count; ++j) {
            Oscillator& o = s.voices[list[j]].osc[slot];
            float* buf = s.voiceBlocks[list[j]].main;
            switch (oscMode(o)) {
                case kOscOff: break;
                case kOscTriSaw: k.triSaw(o, buf, n); break;
                case kOscPulse: k.pulse(o, buf, n); break;
                case kOscSine: k.sine(o, buf, n); break;
                case kOscNoise:
                    if (&o != lastNoise[j]) noise[noiseCount++] = {&o, buf};
                    break;
                default: oscRender(o, buf, n, s.auxBusA, s.auxBusB); break;
            }
        }
        if (noiseCount) k.noise(noise, noiseCount, n);
    }

    // Voices with the same modes next to each other, and within them those with a noise
    // last, so that the groups of lanes share their units and the costly ones (the
    // ladder, the noise's chain) stay in few groups.
    int order[kVoiceCount];
    uint32_t keys[kVoiceCount];
    for (int j = 0; j < count; ++j) {
        keys[j] = postModeKey(s.voices[list[j]]) << 1 | (lastNoise[j] ? 1u : 0u);
        order[j] = j;
    }
    std::sort(order, order + count, [&](int a, int b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a < b; });
    // Voices that all fit in one group of lanes wait on their filters' chains with little
    // else to run beside them: their overdrives run in that wait, in the lanes. More
    // voices keep the lanes busy, and the overdrive takes a pass of its own.
    const bool driveInLanes = count <= k.lanes;
    VoicePostJob post[kVoiceCount];
    VoicePostJob front[kVoiceCount];
    int postCount = 0, frontCount = 0;
    for (int j = 0; j < count; ++j) {
        const int v = list[order[j]];
        VoiceBlock& b = s.voiceBlocks[v];
        Oscillator* noise = lastNoise[order[j]];
        if (!driveInLanes && (static_cast<uint32_t>(s.voices[v].distortion.mode) & 15u) == 1u) front[frontCount++] = {&s.voices[v], b.main, b.main, noise};
        else post[postCount++] = {&s.voices[v], b.main, b.out, noise};
    }
    // The overdrive runs on several samples of a voice at once, between the filters and
    // the DC blocker.
    k.voicePostFront(post, postCount, front, frontCount, n);
    if (frontCount) {
        for (int j = 0; j < frontCount; ++j) {
            k.overdrive(front[j].voice->distortion, front[j].out, n);
            front[j].out = s.voiceBlocks[front[j].voice - s.voices].out;
            front[j].noise = nullptr;
        }
        k.voiceTail(front, frontCount, n);
    }
}

}  // namespace synth
