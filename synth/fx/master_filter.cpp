// Placeholder bodies: this unit is still to be built.
#include "synth/fx/master_filter.h"

namespace synth {

void masterFilterRender(MasterFilter&, float*, int) {}

}  // namespace synth
