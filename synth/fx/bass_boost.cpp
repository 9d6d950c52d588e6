// Placeholder bodies: this unit is still to be built.
#include "synth/fx/bass_boost.h"

namespace synth {

void boostSet(BassBoost&, float) {}
void boostRender(BassBoost&, float*, int) {}

}  // namespace synth
