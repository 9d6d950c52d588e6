// The voices' and strips' per-sample loops in vector form. Units whose samples depend on
// the previous sample (the filters, the noise filter, the DC blockers, the compressor, the
// boost) run several voices or channel sides side by side, one per vector lane; units
// without that dependence (the oscillators' waves, the waveshapers, and the modulated
// delays while their taps lie far enough behind) run several samples of one unit at once.
// Every lane performs exactly the operations of the plain loops, in the same order, so the
// results are the same bits.
//
// Blocks handed to the vector routines have room for n rounded up to sixteen lanes.
//
// Four tables implement the same routines: plain loops over the unit functions, SSE2
// (four lanes), AVX2 (eight lanes) and AVX-512 (sixteen lanes). Each synthesizer instance
// renders with the table its owner chose, or with the processor's best.
#pragma once

#include <cstdint>

namespace synth {

struct Oscillator;
struct Distortion;
struct Voice;
struct DcFilter;
struct ModDelay;
struct Reverb;

// One noise oscillator combined into its voice buffer.
struct NoiseJob {
    Oscillator* osc;
    float* buf;
};

// One voice's path after its oscillators: its filters by routing, its distortion, its DC
// blocker, the amplitude ramp and the pan. in is the voice buffer as the oscillators left
// it (only read); out receives, per sample frame, (s x panLeft + 2^-18, s x panRight +
// 2^-18).
// noise, when not null, is the voice's last sounding oscillator, a noise oscillator not yet
// rendered: the pass combines it into the input first (the front only).
struct VoicePostJob {
    Voice* voice;
    const float* in;
    float* out;
    Oscillator* noise;
};

// A stereo unit over one interleaved block in place; its two sides take two lanes.
struct DcStereoJob {
    DcFilter* dc;
    float* block;
};

struct Compressor;
struct BassBoost;
struct MasterFilter;

// The front of a channel strip over its block: the first DC blocker, the compressor and the
// bass boost, and the second DC blocker where nothing runs between it and the boost. A unit
// that is off (or runs later) is null. delayed and window are scratch for 2n floats each.
struct StripJob {
    DcFilter* dc1;
    Compressor* comp;
    BassBoost* boost;
    DcFilter* dc2;
    float* block;
    float* delayed;
    float* window;
};

// A stereo meter pair over a block.
struct MeterJob {
    float* meter;
    const float* block;
};

struct LaneKernels {
    const char* name;
    int lanes;
    void (*noise)(const NoiseJob* jobs, int count, int n);
    // voicePost runs the whole path of voices whose distortion is not the overdrive; for
    // the others voiceFront runs the filters into out (mono), the overdrive runs on it,
    // and voiceTail runs the DC blocker, the amplitude and the pan.
    void (*voicePost)(const VoicePostJob* jobs, int count, int n);
    // voicePost on post and voiceFront on front, in one pass where that pays.
    void (*voicePostFront)(const VoicePostJob* post, int postCount, const VoicePostJob* front, int frontCount, int n);
    void (*voiceFront)(const VoicePostJob* jobs, int count, int n);
    void (*voiceTail)(const VoicePostJob* jobs, int count, int n);
    // The stereo DC blocker over n sample frames of each job's block.
    void (*dcStereo)(const DcStereoJob* jobs, int count, int n);
    // The fronts of channel strips, each on its own block.
    void (*strip)(const StripJob* jobs, int count, int n);
    void (*meter)(const MeterJob* jobs, int count, int n, uint32_t mode);
    // The chorus insert in place over n sample frames of a stereo block.
    void (*chorus)(ModDelay& d, float* block, int n);
    // The global delay's send from a mono bus into n stereo sample frames of out, added to
    // them or stored (modDelaySendPlain).
    void (*delaySend)(ModDelay& d, const float* bus, float* out, int n, bool add);
    // Oscillator modes 1 to 3 into a voice buffer, by the oscillator's ring flag.
    void (*triSaw)(Oscillator& o, float* buf, int n);
    void (*pulse)(Oscillator& o, float* buf, int n);
    void (*sine)(Oscillator& o, float* buf, int n);
    // Distortion modes 1 and 2 in place over n values (2n for a stereo block).
    void (*overdrive)(const Distortion& d, float* buf, int n);
    void (*clip)(const Distortion& d, float* buf, int n);
    // dst[i] = src[i] + dst[i] over count floats.
    void (*accumulate)(float* dst, const float* src, int count);
    // Whether every one of count floats is finite.
    bool (*finite)(const float* x, int count);
    // dst[i] = dst[i] + src[i] x gain over count floats.
    void (*addScaled)(float* dst, const float* src, float gain, int count);
    // bus[i] = bus[i] + (left + right) x gain over n stereo sample frames of block.
    void (*addMono)(float* bus, const float* block, float gain, int n);
    // The reverb's eight combs over n samples of x into the sums of each side
    // (reverbCombsPlain).
    void (*reverbCombs)(Reverb& r, const float* x, float* left, float* right, int n);
    // The master chain in place over n stereo sample frames of mix (masterChainRender).
    void (*masterChain)(DcFilter& dc, MasterFilter& filter, Compressor& comp, uint32_t meterMode, float* meter,
                        float* mix, int n);
};

const LaneKernels& laneKernelsPlain();
const LaneKernels& laneKernelsSse2();
// Null when the processor cannot run AVX2.
const LaneKernels* laneKernelsAvx2();
// Null when the processor cannot run AVX-512 F and BW.
const LaneKernels* laneKernelsAvx512();

// The best table the processor runs, found at the first call and the same ever after.
const LaneKernels& laneKernelsBest();

}  // namespace synth
