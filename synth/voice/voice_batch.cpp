// The signal path of voiceRender (voice.cpp), unit by unit over a set of voices: the three oscillator slots in order, the filters by routing, the distortion,
// then the DC blocker with the amplitude ramp and pan. Within a voice the units run in
// the same order as in voiceRender; between voices nothing is shared but the aux buses,
// which are only read.
#include "synth/voice/voice_batch.h"

#include <cstring>

#include "synth/core/synth_instance.h"
#include "synth/voice/lane_kernels.h"

namespace synth {

namespace {

constexpr int kRoutingSingle = 0;
constexpr int kRoutingParallel = 2;

// The filter runs of one pass, by family; a bypass is done at once.
struct FilterPass {
    FilterJob svf[2 * kVoiceCount];
    FilterJob ladder[2 * kVoiceCount];
    int svfCount = 0;
    int ladderCount = 0;

    void add(VoiceFilter& f, const float* in, float* out, int n) {
        switch (static_cast<uint32_t>(f.mode) & 7u) {
            case 0:
                if (in != out) std::memcpy(out, in, sizeof(float) * n);
                break;
            case 6:
            case 7:
                ladder[ladderCount++] = {&f, in, out};
                break;
            default:
                svf[svfCount++] = {&f, in, out};
                break;
        }
    }

    void run(const LaneKernels& k, int n) {
        if (svfCount) k.svf(svf, svfCount, n);
        if (ladderCount) k.ladder(ladder, ladderCount, n);
        svfCount = 0;
        ladderCount = 0;
    }
};

}  // namespace

bool voiceReadsAuxBus(const Voice& v) {
    for (const Oscillator& o : v.osc) {
        const uint32_t mode = static_cast<uint32_t>(o.mode) & 7u;
        if (mode == 6 || mode == 7) return true;
    }
    return false;
}

void voiceBatchRender(SynthInstance& s, const int* list, int count, int n) {
    const LaneKernels& k = laneKernels();

    for (int j = 0; j < count; ++j) std::memset(s.voiceBlocks[list[j]].main, 0, sizeof(float) * n);

    // Each slot runs for every voice before the next slot, so a voice's oscillators still
    // combine in their order.
    for (int slot = 0; slot < 3; ++slot) {
        NoiseJob noise[kVoiceCount];
        int noiseCount = 0;
        for (int j = 0; j < count; ++j) {
            Oscillator& o = s.voices[list[j]].osc[slot];
            float* buf = s.voiceBlocks[list[j]].main;
            switch (static_cast<uint32_t>(o.mode) & 7u) {
                case 0: break;
                case 1: k.triSaw(o, buf, n); break;
                case 2: k.pulse(o, buf, n); break;
                case 3: k.sine(o, buf, n); break;
                case 4: noise[noiseCount++] = {&o, buf}; break;
                default: oscRender(o, buf, n, s.auxBusA, s.auxBusB); break;
            }
        }
        if (noiseCount) k.noise(noise, noiseCount, n);
    }

    // Parallel routing: filter 2 into the side block and filter 1 into the output block
    // (free until the end), both from the unchanged voice buffer, then the balance.
    // Serial: filter 1, then filter 2, in place.
    FilterPass pass;
    for (int j = 0; j < count; ++j) {
        Voice& v = s.voices[list[j]];
        VoiceBlock& b = s.voiceBlocks[list[j]];
        if ((v.filterRouting & 0xFF) == kRoutingParallel) {
            pass.add(v.filter[1], b.main, b.side, n);
            pass.add(v.filter[0], b.main, b.out, n);
        } else {
            pass.add(v.filter[0], b.main, b.main, n);
        }
    }
    pass.run(k, n);
    for (int j = 0; j < count; ++j) {
        Voice& v = s.voices[list[j]];
        VoiceBlock& b = s.voiceBlocks[list[j]];
        const int routing = v.filterRouting & 0xFF;
        if (routing == kRoutingParallel) {
            k.balance(b.main, b.side, v.filter2Gain, b.out, v.filter1Gain, n);
        } else if (routing != kRoutingSingle) {
            pass.add(v.filter[1], b.main, b.main, n);
        }
    }
    pass.run(k, n);

    for (int j = 0; j < count; ++j) {
        Distortion& d = s.voices[list[j]].distortion;
        float* buf = s.voiceBlocks[list[j]].main;
        switch (static_cast<uint32_t>(d.mode) & 15u) {
            case 0: break;
            case 1: k.overdrive(d, buf, n); break;
            case 2: k.clip(d, buf, n); break;
            case 3:
            case 4: distortionRender(d, buf, buf, n); break;
            default:
                d.filterA.stride = 1;
                pass.add(d.filterA, buf, buf, n);
                break;
        }
    }
    pass.run(k, n);

    VoiceOutJob out[kVoiceCount];
    for (int j = 0; j < count; ++j) {
        out[j] = {&s.voices[list[j]], s.voiceBlocks[list[j]].main, s.voiceBlocks[list[j]].out};
    }
    k.voiceOut(out, count, n);
}

}  // namespace synth
