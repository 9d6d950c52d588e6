// The plain table: the unit functions one voice and one sample at a time. It is the
// measure for the vector tables and what runs where neither of them can.
#include "synth/lanes/lane_kernels.h"

#include <cstring>

#include "synth/base/patch_layout.h"
#include "synth/base/sizes.h"
#include "synth/base/synth_math.h"
#include "synth/strip/master_chain.h"
#include "synth/units/bass_boost.h"
#include "synth/units/compressor.h"
#include "synth/units/dc_filter.h"
#include "synth/units/distortion.h"
#include "synth/units/meter.h"
#include "synth/units/mod_delay.h"
#include "synth/units/oscillator.h"
#include "synth/units/reverb.h"
#include "synth/units/voice_filter.h"
#include "synth/voice/voice.h"

namespace synth {

namespace {

// Jobs run in array order, and oscRender works on each job's own oscillator and voice buffer.
void plainNoise(const NoiseJob* jobs, int count, int n) {
    for (int j = 0; j < count; ++j) oscRender(*jobs[j].osc, jobs[j].buf, n, nullptr, nullptr);
}

// A voice's filters by routing and (with distortion) its distortion, from in into buf.
void plainFront(Voice& v, const float* in, float* buf, int n, bool distortion) {
    // Holds the second filter's output in the parallel case, so n must not exceed
    // kLaneFrameLength.
    float side[kLaneFrameLength];
    // The callers here pass the same pointer twice, and memcpy must not be given overlapping
    // ranges.
    if (buf != in) std::memcpy(buf, in, sizeof(float) * n);
    // Only the low byte selects the routing; higher bits are ignored.
    switch (v.filterRouting & 0xFF) {
        case kRoutingSingle:
            filterRender(v.filter[0], buf, buf, n);
            break;
        case kRoutingParallel:
            // filter[1] has to run first: filter[0] then overwrites buf, which is the input both
            // must hear.
            filterRender(v.filter[1], buf, side, n);
            filterRender(v.filter[0], buf, buf, n);
            // With outputs 0.4 from filter[1] and 0.8 from filter[0], and gains filter2Gain 0.25
            // and filter1Gain 0.75, the sample is 0.1 + 0.6 = 0.7.
            for (int i = 0; i < n; ++i) buf[i] = side[i] * v.filter2Gain + buf[i] * v.filter1Gain;
            break;
        // Every other routing value runs in series, filter[0] feeding filter[1].
        default:
            filterRender(v.filter[0], buf, buf, n);
            filterRender(v.filter[1], buf, buf, n);
            break;
    }
    if (distortion) distortionRender(v.distortion, buf, buf, n);
}

// A voice's DC blocker, amplitude ramp and pan, from buf into out.
void plainTail(Voice& v, float* buf, float* out, int n) {
    // Works in place and so destroys buf, which is why callers hand over a copy of the job's
    // input.
    dcFilterRender(v.dcFilter, buf, buf, n);
    float amp = v.amp;
    for (int i = 0; i < n; ++i) ampPanStep(buf[i], amp, v.ampStep, v.panLeft, v.panRight, out[2 * i], out[2 * i + 1]);
    // Stored back so that the next block takes up the ramp where this one ended.
    v.amp = amp;
}

// The noise oscillator a job carries, into buf.
void plainNoiseInto(const VoicePostJob& job, float* buf, int n) {
    // Without a noise job buf stays as it is. This must come before the filters, which have to
    // hear the noise too.
    if (job.noise) oscRender(*job.noise, buf, n, nullptr, nullptr);
}

void plainVoicePost(const VoicePostJob* jobs, int count, int n) {
    for (int j = 0; j < count; ++j) {
        // The job's input is only read, so the in-place steps need this copy; n is at most
        // kLaneFrameLength.
        float buf[kLaneFrameLength];
        std::memcpy(buf, jobs[j].in, sizeof(float) * n);
        plainNoiseInto(jobs[j], buf, n);
        plainFront(*jobs[j].voice, buf, buf, n, true);
        plainTail(*jobs[j].voice, buf, jobs[j].out, n);
    }
}

// The front alone leaves out the distortion, which its caller runs.
void plainVoiceFront(const VoicePostJob* jobs, int count, int n) {
    for (int j = 0; j < count; ++j) {
        // out serves as the mono working buffer of n floats here, and may be the input itself.
        if (jobs[j].out != jobs[j].in) std::memcpy(jobs[j].out, jobs[j].in, sizeof(float) * n);
        plainNoiseInto(jobs[j], jobs[j].out, n);
        plainFront(*jobs[j].voice, jobs[j].out, jobs[j].out, n, false);
    }
}

// The job's noise is not looked at, since the front has already combined it. The copy also keeps
// the input intact while out is written: frame 0 fills out[0] and out[1], which would overwrite
// sample 1 before it is read if both were one buffer.
void plainVoiceTail(const VoicePostJob* jobs, int count, int n) {
    for (int j = 0; j < count; ++j) {
        float buf[kLaneFrameLength];
        std::memcpy(buf, jobs[j].in, sizeof(float) * n);
        plainTail(*jobs[j].voice, buf, jobs[j].out, n);
    }
}

void plainDcStereo(const DcStereoJob* jobs, int count, int n) {
    for (int j = 0; j < count; ++j) dcFilterRenderStereo(*jobs[j].dc, jobs[j].block, jobs[j].block, n);
}

void plainStrip(const StripJob* jobs, int count, int n) {
    for (int j = 0; j < count; ++j) {
        const StripJob& job = jobs[j];
        dcFilterRenderStereo(*job.dc1, job.block, job.block, n);
        // The stages run in signal order and a null one is skipped; dc1 is used without a test, so
        // every job must carry it.
        if (job.comp) compressorRender(*job.comp, job.block, n, job.window);
        if (job.boost) boostRender(*job.boost, job.block, n);
        if (job.dc2) dcFilterRenderStereo(*job.dc2, job.block, job.block, n);
    }
}

void plainMeter(const MeterJob* jobs, int count, int n, uint32_t mode) {
    for (int j = 0; j < count; ++j) meterBlock(mode, jobs[j].block, n, jobs[j].meter);
}

// count is in floats, so a stereo block passes twice its sample frames.
void plainAddScaled(float* dst, const float* src, float gain, int count) {
    for (int i = 0; i < count; ++i) dst[i] = dst[i] + src[i] * gain;
}

// Reads 2n floats and writes n. The sides are summed without halving: left 0.5 and right 0.25 at
// gain 0.5 add 0.375.
void plainAddMono(float* bus, const float* block, float gain, int n) {
    for (int i = 0; i < n; ++i) bus[i] = bus[i] + (block[2 * i] + block[2 * i + 1]) * gain;
}

// Stands in the table for triSaw, pulse and sine alike, so the wave is chosen inside oscRender,
// not by the entry called.
void plainOsc(Oscillator& o, float* buf, int n) { oscRender(o, buf, n, nullptr, nullptr); }

void plainShaper(const Distortion& d, float* buf, int n) {
    // The shapers keep no state; the render only reads the settings.
    distortionRender(const_cast<Distortion&>(d), buf, buf, n);
}

void plainAccumulate(float* dst, const float* src, int count) {
    for (int i = 0; i < count; ++i) dst[i] = src[i] + dst[i];
}

// No exponent field all ones.
bool plainFinite(const float* x, int count) {
    // Gathers the marks of all floats and is tested once at the end; only bit 31 counts. One
    // marked float is enough for false, and a count of zero gives true.
    uint32_t carried = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        carried |= nonFiniteCarry(bits);
    }
    return (carried & 0x80000000u) == 0;
}

// One voice at a time gains nothing from a joint pass, so the two lists simply run one after the
// other; either may be empty.
void plainVoicePostFront(const VoicePostJob* post, int postCount, const VoicePostJob* front, int frontCount, int n) {
    plainVoicePost(post, postCount, n);
    plainVoiceFront(front, frontCount, n);
}

// Filled by position, so the order must follow the fields of LaneKernels. Several entries share a
// signature, such as voicePost, voiceFront and voiceTail, and swapping those would still compile.
const LaneKernels kPlain = {
    "plain",         1,          plainNoise,     plainVoicePost, plainVoicePostFront, plainVoiceFront, plainVoiceTail,
    plainDcStereo,   plainStrip, plainMeter, modDelayRenderInsert, modDelaySendPlain, plainOsc,       plainOsc,
    plainOsc,        plainShaper, plainShaper,    plainAccumulate, plainFinite,    plainAddScaled, plainAddMono,
    reverbCombsPlain, masterChainRender,
};

}  // namespace

const LaneKernels& laneKernelsPlain() { return kPlain; }

const LaneKernels& laneKernelsBest() {
    // The static is initialised once, even with several threads calling, so later calls skip the
    // tests. The widest table is tried first: with AVX2 but no AVX-512 the first call yields null
    // and the second gives the eight-lane table. SSE2 comes last because it returns a reference
    // and cannot be null.
    static const LaneKernels* const best = [] {
        if (const LaneKernels* widest = laneKernelsAvx512()) return widest;
        const LaneKernels* wide = laneKernelsAvx2();
        return wide ? wide : &laneKernelsSse2();
    }();
    return *best;
}

}  // namespace synth
