// The table of vector routines a benchmark argument names: 0 plain, 1 SSE2, 2 AVX2, 3 AVX-512.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "synth/lanes/lane_kernels.h"

namespace bench {

// Null, with the benchmark marked skipped, where the processor cannot run the table.
inline const synth::LaneKernels* laneTableArg(benchmark::State& state, int64_t isa) {
    const synth::LaneKernels* tables[4] = {&synth::laneKernelsPlain(), &synth::laneKernelsSse2(),
                                           synth::laneKernelsAvx2(), synth::laneKernelsAvx512()};
    const synth::LaneKernels* k = tables[isa];
    if (!k) state.SkipWithError(isa == 3 ? "the processor has no AVX-512" : "the processor has no AVX2");
    return k;
}

}  // namespace bench
