// The four-lane table, for every x86-64 processor.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "synth/base/sizes.h"
#include "synth/base/synth_math.h"
#include "synth/lanes/lane_kernels.h"
#include "synth/lanes/lane_kernels_impl.h"
#include "synth/units/bass_boost.h"
#include "synth/units/compressor.h"
#include "synth/units/dc_filter.h"
#include "synth/units/distortion.h"
#include "synth/units/meter.h"
#include "synth/units/mod_delay.h"
#include "synth/units/oscillator.h"
#include "synth/units/voice_filter.h"
#include "synth/voice/voice.h"

namespace synth {

// Hands out the four-lane kernels by reference, with no processor check and no null result as in
// the wider tables' getters, because SSE2 is part of the x86-64 baseline.
const LaneKernels& laneKernelsSse2() {
    // Built once, on the first call, even if threads race to it; later calls share the same table.
    static const LaneKernels kTable = makeLaneKernels<4>("sse2");
    return kTable;
}

}  // namespace synth
