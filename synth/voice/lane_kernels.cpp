// The plain table: the unit functions one voice and one sample at a time. It is the
// measure for the vector tables and what runs where neither of them can.
#include "synth/voice/lane_kernels.h"

#include "synth/voice/dc_filter.h"
#include "synth/voice/distortion.h"
#include "synth/voice/oscillator.h"
#include "synth/voice/synth_math.h"
#include "synth/voice/voice.h"
#include "synth/voice/voice_filter.h"

namespace synth {

namespace {

void plainFilters(const FilterJob* jobs, int count, int n) {
    for (int j = 0; j < count; ++j) filterRender(*jobs[j].filter, jobs[j].in, jobs[j].out, n);
}

void plainNoise(const NoiseJob* jobs, int count, int n) {
    for (int j = 0; j < count; ++j) oscRender(*jobs[j].osc, jobs[j].buf, n, nullptr, nullptr);
}

// Runs the DC blocker, amplitude ramp and pan of each mono voice in one loop. Only the left DC
// memories are used, as the signal is still mono there.
void plainVoiceOut(const VoiceOutJob* jobs, int count, int n) {
    for (int j = 0; j < count; ++j) {
        Voice& v = *jobs[j].voice;
        const float* in = jobs[j].in;
        float* out = jobs[j].out;
        const float r = gRate.dcPole;
        float inPrev = v.dcFilter.inPrevLeft;
        float outPrev = v.dcFilter.outPrevLeft;
        float amp = v.amp;
        const float step = v.ampStep;
        const float pl = v.panLeft;
        const float pr = v.panRight;
        for (int i = 0; i < n; ++i) {
            const float x = in[i];
            // Adding and then subtracting the constant rounds away an output far smaller than it,
            // so a decaying tail reaches zero. Reassociating the float operations would cancel the
            // pair.
            const float y = (((outPrev * r - inPrev) + x) + kAntiDenormal) - kAntiDenormal;
            inPrev = x;
            outPrev = y;
            const float s = y * amp;
            // The step comes after the use: from 0.5 with step 0.125, four samples get 0.5, 0.625,
            // 0.75 and 0.875, and 1.0 is stored for the next block.
            amp = amp + step;
            // out takes 2n floats and must not be the input block, since the first right sample
            // would overwrite in[1] before it is read.
            out[2 * i] = s * pl + kAntiDenormal;
            out[2 * i + 1] = s * pr + kAntiDenormal;
        }
        v.dcFilter.inPrevLeft = inPrev;
        v.dcFilter.outPrevLeft = outPrev;
        v.amp = amp;
    }
}

void plainDcStereo(const DcStereoJob* jobs, int count, int n) {
    for (int j = 0; j < count; ++j) dcFilterRenderStereo(*jobs[j].dc, jobs[j].block, jobs[j].block, n);
}

void plainOsc(Oscillator& o, float* buf, int n) { oscRender(o, buf, n, nullptr, nullptr); }

void plainShaper(const Distortion& d, float* buf, int n) {
    // The shapers keep no state; the render only reads the settings.
    distortionRender(const_cast<Distortion&>(d), buf, buf, n);
}

// buf may be side or main itself, because each index is read before it is written.
void plainBalance(float* buf, const float* side, float sideGain, const float* main, float mainGain, int n) {
    for (int i = 0; i < n; ++i) buf[i] = side[i] * sideGain + main[i] * mainGain;
}

void plainAccumulate(float* dst, const float* src, int count) {
    for (int i = 0; i < count; ++i) dst[i] = src[i] + dst[i];
}

// Entries are matched to fields by position.
const LaneKernels kPlain = {
    "plain",  1,           plainFilters, plainFilters, plainNoise,   plainVoiceOut,  plainDcStereo,
    plainOsc, plainOsc,    plainOsc,     plainShaper,  plainShaper,  plainBalance,   plainAccumulate,
};

const LaneKernels* gSelected = nullptr;

}  // namespace

const LaneKernels& laneKernelsPlain() { return kPlain; }

// The first call settles the table unless selectLaneKernels came before; the plain table is never
// picked here.
const LaneKernels& laneKernels() {
    if (!gSelected) {
        const LaneKernels* wide = laneKernelsAvx2();
        gSelected = wide ? wide : &laneKernelsSse2();
    }
    return *gSelected;
}

// Only the address is kept, so kernels must outlive its use.
void selectLaneKernels(const LaneKernels& kernels) { gSelected = &kernels; }

}  // namespace synth
