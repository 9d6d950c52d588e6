#include "data/examples/sung_text.h"

#include "data/test_song.h"

namespace data {

authoring::Patch buzzyPatch() {
    authoring::Patch p = sinePatch();
    p.params[2] = 1;    // oscillator 1: tri-saw
    p.params[6] = 0;    // with its peak at the cycle's start: a falling sawtooth
    p.params[7] = 90;   // level
    p.params[32] = 2;   // a quick attack, so the first phoneme is heard from its start
    p.params[33] = 90;  // a long decay towards a high sustain
    p.params[34] = 110;
    p.params[36] = 40;  // a short release: the sounds after the note's end are mostly silent
    p.polyphony = 1;
    return p;
}

authoring::Song makeSungTextSong() {
    authoring::Song song;
    song.timeDivision = 96;
    song.globals.push_back({0, 500000, 4, 4, 8});
    // The test tune's global block: reverb, delay, master filters and compressor.
    song.globalParams.assign({42, 119, 46, 98, 94, 71, 72, 85, 0, 0, 64, 18, 123, 1, 1, 1, 2, 88, 64, 63, 106, 63, 0});
    song.patchMap = authoring::buildPatchMap({buzzyPatch()});

    // The syllables: the, quick, brown, fox, jumps, o-, -ver, the, la-, -zy, dog.
    const uint8_t melody[kSungSyllables] = {50, 53, 55, 57, 55, 53, 50, 48, 50, 53, 50};
    authoring::ChannelTrack& voice = song.channels[15];
    for (int i = 0; i < kSungSyllables; ++i) {
        const uint32_t start = kSungLeadInTicks + kSungSyllableTicks * uint32_t(i);
        voice.notes.push_back({start, melody[i], 100});
        voice.notes.push_back({start + kSungNoteTicks, melody[i], 0});
    }
    song.lastTick = kSungLeadInTicks + kSungSyllableTicks * kSungSyllables;
    song.speechBlock = authoring::buildSpeechBlock({kSungText});
    return song;
}

}  // namespace data
