#include "synth/speech/text_reader.h"

#include "synth/speech/element_table.h"
#include "synth/speech/phoneme_table.h"

namespace synth {

const char kEmptyText[1] = {'\0'};

namespace {

bool isMark(char c) { return c == '!' || c == '_'; }

}  // namespace

int32_t speechAdvance(SpeechVoice& sv) {
    sv.elementPos = sv.elementPos + 1;
    if (sv.elementPos >= 0 && sv.elementPos < kPhonemeElements) {
        const int32_t element = kPhonemeTable[sv.phoneme].elements[sv.elementPos];
        if (element >= 0) return element;
    }

    const char* p = sv.readPos;
    if (*p == '!') {
        sv.waitFlag = 1;
        sv.readPos = p + 1;
        return kReaderMark;
    }
    if (*p == '_') {
        sv.holdFlag = 1;
        sv.readPos = p + 1;
        return kReaderMark;
    }
    if (*p == '\0') {
        // The pause at the end of a text: a silent phoneme whose first step is a single
        // frame, then the text again from its first character.
        p = sv.textStart;
        sv.readPos = p;
        sv.multiplier = 1;
        sv.phoneme = kSilentPhoneme;
        sv.elementPos = 0;
        sv.stepCountdown = 1;
        if (*p == '\0' || isMark(*p)) return kPhonemeTable[kSilentPhoneme].elements[0];
    }

    // Unsigned so that an oversized number wraps instead of overflowing.
    uint32_t multiplier = 0;
    while (*p >= '0' && *p <= '9') {
        multiplier = multiplier * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    if (multiplier == 0) multiplier = 1;

    // A mark right after a number names no phoneme and so becomes a silence with that
    // multiplier. The terminating zero after a number is not consumed: the silence takes
    // its place, and the next read starts the text over.
    int nameLength = 0;
    int32_t row = phonemeMatch(p, &nameLength);
    if (row < 0) {
        row = kSilentPhoneme;
        nameLength = *p == '\0' ? 0 : 1;
    }
    sv.readPos = p + nameLength;
    sv.phoneme = row;
    sv.elementPos = 0;
    sv.multiplier = static_cast<int32_t>(multiplier);
    return kPhonemeTable[row].elements[0];
}

}  // namespace synth
