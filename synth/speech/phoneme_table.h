// The phoneme table: each phoneme's name and the elements it is sung as.
#pragma once

#include <cstdint>

namespace synth {

inline constexpr int kPhonemeCount = 52;
// Rows 0..50 are matched by name; the last row is the silent phoneme, which stands for
// every character that names nothing and for the pause at the end of a text.
inline constexpr int kNamedPhonemes = 51;
inline constexpr int kSilentPhoneme = 51;
inline constexpr int kPhonemeElements = 4;

struct PhonemeRow {
    char name[4];                       // up to 3 lower-case letters, zero padded
    int8_t elements[kPhonemeElements];  // element indices in order, -1 after the last
};

extern const PhonemeRow kPhonemeTable[kPhonemeCount];

// The first named row whose whole name stands at text, letter case ignored; -1 when none
// does. The match stops at the first differing character, so it never reads past a
// text's terminating zero (which equals no letter).
int phonemeMatch(const char* text, int* nameLength);

}  // namespace synth
