// Placeholder bodies: this unit is still to be built.
#include "synth/fx/compressor.h"

namespace synth {

void compressorInit(Compressor&) {}
void compressorSet(Compressor&, const float*) {}
void compressorRender(Compressor&, float*, int, float*) {}

}  // namespace synth
