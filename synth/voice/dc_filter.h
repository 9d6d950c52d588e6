// One-pole DC blocker, mono or stereo.
#pragma once

namespace synth {

struct DcFilter {
    float inPrevLeft;
    float outPrevLeft;
    float inPrevRight;
    float outPrevRight;
    float pole;  // the rate's dcPole, set by dcInit
};

// Clears the memories and sets the pole.
// pole: the rate's dcPole, 1 - 126 / sample rate.
void dcInit(DcFilter& dc, float pole);
// Clears the memories; the pole stays.
void dcClear(DcFilter& dc);
void dcFilterRender(DcFilter& dc, const float* in, float* out, int n);
void dcFilterRenderStereo(DcFilter& dc, const float* in, float* out, int n);

}  // namespace synth
