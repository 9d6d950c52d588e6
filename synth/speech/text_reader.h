// The phoneme text reader: turns a text into elements one at a time.
#pragma once

#include <cstdint>

#include "synth/speech/speech_voice.h"

namespace synth {

// The largest duration number the voice times exactly. The step count of an element is
// the number times the element's duration (at most 16 steps) in float: every such product
// up to this number is exact, and the first that is not is 1,118,483 x 15. Times the
// longest step (64 frames) the element's length stays far inside the 32 bits of the step
// arithmetic. Songs from outside must keep their numbers at or below it.
inline constexpr int32_t kMaxDurationNumber = 1118482;

// What speechAdvance answers when it read a wait or hold mark and started nothing.
inline constexpr int32_t kReaderMark = -1;

// Starts the next element: answers its element-table index (the multiplier is in
// sv.multiplier), or kReaderMark after setting a mark flag. At the end of the text it
// starts over and sets the step countdown to 1.
int32_t speechAdvance(SpeechVoice& sv);

// The empty text: selected for slots that hold no text.
extern const char kEmptyText[1];

}  // namespace synth
