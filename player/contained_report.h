// What the synthesizer silenced because it made values that are not finite, as lines for
// the user: one for each unit, each said once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "synth/synth.h"

namespace player {

// The units already reported; cleared whenever the instance is initialised again.
struct ContainedSeen {
    uint8_t channels[synth::kChannelCount] = {};
    uint32_t globals = 0;
};

// The lines for what was contained that seen does not hold yet (channels in order, then
// the reverb, the delay and the master chain), added to seen. No prefix, no newline.
std::vector<std::string> takeContainedLines(const synth::ContainedUnits& units, ContainedSeen& seen);

}  // namespace player
