// One-pole DC blocker, mono or stereo.
#pragma once

#include "synth/base/synth_math.h"

namespace synth {

struct DcFilter {
    float inPrevLeft;
    float outPrevLeft;
    float inPrevRight;
    float outPrevRight;
    float pole;  // the rate's dcPole, set by dcInit
};

// One sample of one side, for a float or for a vector of lanes: the blocker's arithmetic,
// written once for every form of the unit (the loops below, the voices' and strips' lanes,
// the master chain). Adding and then removing 2^-18 rounds the output to a multiple of
// 2^-41, so the feedback decays to exact zero instead of into subnormals.
template <class T>
[[gnu::always_inline]] inline T dcStep(T x, T& inPrev, T& outPrev, T pole) {
    const T y = (((outPrev * pole - inPrev) + x) + kAntiDenormal) - kAntiDenormal;
    inPrev = x;
    outPrev = y;
    return y;
}

// Clears the memories and sets the pole.
// pole: the rate's dcPole, 1 - 126 / sample rate.
void dcInit(DcFilter& dc, float pole);
// Clears the memories; the pole stays.
void dcClear(DcFilter& dc);
void dcFilterRender(DcFilter& dc, const float* in, float* out, int n);
void dcFilterRenderStereo(DcFilter& dc, const float* in, float* out, int n);

}  // namespace synth
