// The four-lane table, for every x86-64 processor.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "synth/core/meter.h"
#include "synth/core/synth_instance.h"
#include "synth/fx/bass_boost.h"
#include "synth/fx/compressor.h"
#include "synth/fx/mod_delay.h"
#include "synth/voice/dc_filter.h"
#include "synth/voice/distortion.h"
#include "synth/voice/lane_kernels.h"
#include "synth/voice/oscillator.h"
#include "synth/voice/synth_math.h"
#include "synth/voice/voice.h"
#include "synth/voice/voice_filter.h"
#include "synth/voice/lane_kernels_impl.h"

namespace synth {

// Hands out one shared table of voice kernels instantiated for four lanes, so callers may keep the
// reference and need not free it.
const LaneKernels& laneKernelsSse2() {
    // A function-local static is initialised exactly once, even when several threads make the
    // first call together.
    static const LaneKernels kTable = makeLaneKernels<4>("sse2");
    return kTable;
}

}  // namespace synth
