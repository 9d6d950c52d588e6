// An example song that sings: a buzzy voice plays a short tune on the sixteenth channel,
// and the speech voice shapes it into the words of its text, one syllable per note.
#pragma once

#include "authoring/song_image.h"

namespace data {

// The text sung by the example: "!" waits for a note to start, "_" holds until it ends.
inline constexpr const char* kSungText =
    "!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks !jAH_mps !OW!vER_ !DHAX_ !lEY!zIY_ !dAA_g ";

// Each syllable's note: when it starts and how long it is held, in ticks of 96 per
// quarter note at 120 beats per minute.
inline constexpr int kSungSyllables = 11;
inline constexpr uint32_t kSungSyllableTicks = 240;  // 1.25 s from one note to the next
inline constexpr uint32_t kSungNoteTicks = 144;      // held for 0.75 s
// The first note comes after the speech voice has read the text's opening wait mark,
// which happens at the first frame; a note at tick 0 would arrive before it and be lost.
inline constexpr uint32_t kSungLeadInTicks = 96;

authoring::Song makeSungTextSong();

// The voice of the example: a falling sawtooth through an open filter, rich in harmonics
// for the formant resonators to shape.
authoring::Patch buzzyPatch();

}  // namespace data
