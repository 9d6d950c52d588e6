// One-pole DC blocker, one sample at a time: the plain loops over dcStep.
#include "synth/units/dc_filter.h"

namespace synth {

void dcInit(DcFilter& dc, float pole) {
    dcClear(dc);
    dc.pole = pole;
}

void dcClear(DcFilter& dc) {
    dc.inPrevLeft = 0.0f;
    dc.outPrevLeft = 0.0f;
    dc.inPrevRight = 0.0f;
    dc.outPrevRight = 0.0f;
}

// The mono form runs on the left pair of memories alone and leaves the right pair as it was. The
// memories go back to dc after the loop, so the next block continues without a step.
void dcFilterRender(DcFilter& dc, const float* in, float* out, int n) {
    const float r = dc.pole;
    float inPrev = dc.inPrevLeft;
    float outPrev = dc.outPrevLeft;
    for (int i = 0; i < n; ++i) out[i] = dcStep(in[i], inPrev, outPrev, r);
    dc.inPrevLeft = inPrev;
    dc.outPrevLeft = outPrev;
}

// n counts frames, so in and out each hold 2n interleaved floats. Both samples of a frame are read
// before either is written, so out may be in itself.
void dcFilterRenderStereo(DcFilter& dc, const float* in, float* out, int n) {
    const float r = dc.pole;
    float inL = dc.inPrevLeft, outL = dc.outPrevLeft;
    float inR = dc.inPrevRight, outR = dc.outPrevRight;
    for (int i = 0; i < n; ++i) {
        const float l = in[2 * i];
        const float rr = in[2 * i + 1];
        out[2 * i] = dcStep(l, inL, outL, r);
        out[2 * i + 1] = dcStep(rr, inR, outR, r);
    }
    dc.inPrevLeft = inL;
    dc.outPrevLeft = outL;
    dc.inPrevRight = inR;
    dc.outPrevRight = outR;
}

}  // namespace synth
