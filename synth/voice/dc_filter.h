// One-pole DC blocker, mono or stereo.
#pragma once

namespace synth {

struct DcFilter {
    float inPrevLeft;
    float outPrevLeft;
    float inPrevRight;
    float outPrevRight;
};

void dcClear(DcFilter& dc);
void dcFilterRender(DcFilter& dc, const float* in, float* out, int n);
void dcFilterRenderStereo(DcFilter& dc, const float* in, float* out, int n);

}  // namespace synth
