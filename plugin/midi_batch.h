// MIDI messages from a host or a keyboard into the synthesizer's message batches: the
// messages the synthesizer takes, with their status bytes, ended by 0xFD. Everything else
// (key and channel pressure, other controllers, system messages, the reset above all)
// stays out, so no batch makes the synthesizer read what it was not meant to.
#pragma once

#include <cstdint>

namespace plugin {

inline constexpr uint32_t kBatchBytes = 4096;

struct MidiBatch {
    uint8_t bytes[kBatchBytes];
    uint32_t length;  // without the end marker
};

enum class BatchAppend { Added, Dropped, Full };

inline void batchClear(MidiBatch& b) { b.length = 0; }
inline bool batchEmpty(const MidiBatch& b) { return b.length == 0; }

// Appends one whole MIDI message (status byte first, no running status). Note off becomes
// note on with velocity 0. Taken: note off and on, program change, pitch bend, controllers
// 1 to 7, and all sound off (120) and all notes off (123 to 127), which hosts send when
// their transport stops. Full: the batch has no room; hand it over and append again.
BatchAppend batchAppend(MidiBatch& b, const uint8_t* message, uint32_t size);

// Ends the batch with 0xFD and answers its first byte.
const uint8_t* batchFinish(MidiBatch& b);

}  // namespace plugin
