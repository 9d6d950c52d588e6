// Placeholder bodies: this unit is still to be built.
#include "synth/voice/distortion.h"

namespace synth {

void distortionInit(Distortion&) {}
void distortionSet(Distortion&, const float*) {}
void distortionRender(Distortion&, const float*, float*, int) {}
void distortionRenderStereo(Distortion&, const float*, float*, int) {}

}  // namespace synth
