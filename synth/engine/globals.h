// The song's global parameter block: reverb, global delay, master compressor and the
// master filter coefficients.
#pragma once

#include <cstdint>

namespace synth {

struct SynthInstance;

inline constexpr int kGlobalParamCount = 22;

// Reads bytes 0 to 21 of block. Runs in the caller's floating-point mode.
void setGlobals(SynthInstance& s, const uint8_t* block);

}  // namespace synth
