// Reads the lane table a run asks for from the environment.
#include "app/lane_choice.h"

#include <cstdlib>
#include <cstring>

#include "synth/synth.h"

namespace app {

// Matches the value of PENDULUM_LANES exactly, case included, against four names inside the
// initializer of a function static. Threads that arrive during the first call therefore wait for
// it, and later changes to the environment have no effect.
const synth::LaneKernels* laneChoice() {
    static const synth::LaneKernels* const choice = [] () -> const synth::LaneKernels* {
        const char* name = std::getenv("PENDULUM_LANES");
        if (!name) return nullptr;
        if (!std::strcmp(name, "plain")) return &synth::laneKernelsPlain();
        if (!std::strcmp(name, "sse2")) return &synth::laneKernelsSse2();
        if (!std::strcmp(name, "avx2")) return synth::laneKernelsAvx2();
        if (!std::strcmp(name, "avx512")) return synth::laneKernelsAvx512();
        return nullptr;
    }();
    return choice;
}

}  // namespace app
