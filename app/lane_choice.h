// The lane table a run asks for by PENDULUM_LANES (plain, sse2, avx2 or avx512), so that renders can
// be compared across the tables from outside the program.
#pragma once

namespace synth {
struct LaneKernels;
}

namespace app {

// Null when the variable is unset, names no table or names one the processor cannot run:
// the synthesizer then takes the processor's best. Read once, at the first call.
const synth::LaneKernels* laneChoice();

}  // namespace app
