// Placeholder bodies: this unit is still to be built.
#include "synth/voice/dc_filter.h"

namespace synth {

void dcClear(DcFilter&) {}
void dcFilterRender(DcFilter&, const float*, float*, int) {}
void dcFilterRenderStereo(DcFilter&, const float*, float*, int) {}

}  // namespace synth
