// Finding a channel's patch in the patch map, afresh at every use.
#pragma once

#include <cstdint>
#include <cstring>

#include "synth/base/patch_layout.h"
#include "synth/engine/synth_instance.h"

namespace synth {

inline const uint8_t* patchForProgram(const uint8_t* patchMap, int program) {
    uint32_t offset;
    std::memcpy(&offset, patchMap + 4 * program, 4);  // little-endian host
    return patchMap + offset;
}

inline const uint8_t* channelPatch(const SynthInstance& s, int ch) {
    return patchForProgram(s.patchMap, s.controllers[ch][0]);
}

}  // namespace synth
