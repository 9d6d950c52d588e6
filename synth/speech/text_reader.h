// The phoneme text reader: turns a text into elements one at a time.
#pragma once

#include <cstdint>

#include "synth/speech/speech_voice.h"

namespace synth {

// What speechAdvance answers when it read a wait or hold mark and started nothing.
inline constexpr int32_t kReaderMark = -1;

// Starts the next element: answers its element-table index (the multiplier is in
// sv.multiplier), or kReaderMark after setting a mark flag. At the end of the text it
// starts over and sets the step countdown to 1.
int32_t speechAdvance(SpeechVoice& sv);

// The empty text: selected for slots that hold no text.
extern const char kEmptyText[1];

}  // namespace synth
