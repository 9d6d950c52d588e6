// The eight-lane table, for processors with AVX2. Only the routines compiled between the
// target pragmas use the wider instructions; the headers above them are compiled for the
// baseline, so no shared inline function picks up instructions older processors lack.
// The units' steps (dcStep and the like) are templates that the routines below instantiate
// on eight-lane vectors and inline; GCC's note that such a function would pass its vectors
// differently without AVX concerns calls that never happen.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "synth/base/sizes.h"
#include "synth/base/synth_math.h"
#include "synth/lanes/lane_kernels.h"
#include "synth/units/bass_boost.h"
#include "synth/units/compressor.h"
#include "synth/units/dc_filter.h"
#include "synth/units/distortion.h"
#include "synth/units/meter.h"
#include "synth/units/mod_delay.h"
#include "synth/units/oscillator.h"
#include "synth/units/voice_filter.h"
#include "synth/voice/voice.h"

// Clang (the fuzzing build) takes the target as an attribute of every function between
// its push and pop instead of the GCC pragma.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define PENDULUM_LANES_AVX2 1
#include "synth/lanes/lane_kernels_impl.h"

namespace synth {
namespace {

const LaneKernels& avx2Table() {
    static const LaneKernels kTable = makeLaneKernels<8>("avx2");
    return kTable;
}

}  // namespace
}  // namespace synth
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace synth {

const LaneKernels* laneKernelsAvx2() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    return &avx2Table();
}

}  // namespace synth
