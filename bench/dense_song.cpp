/*
 * Builds a synthetic song in memory and turns it into a song image. Eight programs share one patch
 * recipe and differ only in pan; each playing channel selects the program with its own number. The
 * notes come from a loop of four chords with nothing random in it, are put in tick order, and go
 * with the patches and globals to the authoring builder.
 */
#include "bench/dense_song.h"

#include <algorithm>
#include <string>

#include "authoring/song_image.h"
#include "data/test_song.h"

namespace bench {

namespace {

authoring::Patch densePatch(int k) {
    // Parameters not overwritten below keep their sine patch values, so a change to that patch
    // also changes the load measured here.
    authoring::Patch p = data::sinePatch();
    uint8_t* b = p.params;
    b[0] = uint8_t(32 + 8 * k);  // pan across the field
    b[2] = 1;  b[6] = 40;  b[7] = 70;    // tri-saw
    b[8] = 2;  b[10] = 76; b[11] = 70; b[12] = 50; b[13] = 60;  // pulse, an octave up, detuned
    b[14] = 4; b[18] = 30; b[19] = 25;   // noise
    b[20] = 6; b[21] = 70; b[22] = 60;   // ladder low-pass
    b[23] = 2; b[24] = 90; b[25] = 40;   // band-pass, serial
    b[26] = 1;
    b[28] = 1; b[29] = 48; b[30] = 100; b[31] = 64;  // overdrive
    b[33] = 90; b[34] = 90; b[36] = 40;  // envelope 1
    b[38] = 10; b[39] = 70; b[40] = 30; b[41] = 64; b[42] = 50; b[43] = 100;  // envelope 2
    b[44] = 3; b[47] = 70; b[50] = 40;   // LFO 1: sine
    b[51] = 4; b[54] = 90; b[57] = 30;   // LFO 2: sample and hold
    b[59] = 60;                          // volume
    b[64] = 40; b[65] = 30;              // reverb and delay sends
    b[67] = 40;                          // bass boost
    b[72] = 90; b[73] = 70; b[74] = 20; b[75] = 30; b[76] = 50; b[77] = 40; b[78] = 90;  // chorus
    b[79] = 2; b[80] = 0; b[81] = 1; b[82] = 3; b[83] = 80; b[84] = 90; b[85] = 40; b[86] = 60;  // compressor
    // Twice the three notes of a chord, which leaves room for one chord's releases while the next
    // is struck.
    p.polyphony = 6;
    p.routings = {{9, 100, 21}, {10, 80, 24}, {11, 70, 0}, {0, 90, 7}};
    return p;
}

}  // namespace

std::vector<uint8_t> denseSongImage(int channels) {
    authoring::Song song;
    song.timeDivision = 96;
    song.globals.push_back({0, 500000, 4, 4, 8});
    song.globalParams.assign({42, 119, 46, 98, 94, 71, 72, 85, 0, 0, 64, 18, 123, 1, 1, 1, 2, 88, 64, 63, 106, 63, 0});
    std::vector<authoring::Patch> patches;
    for (int k = 0; k < 8; ++k) patches.push_back(densePatch(k));
    song.patchMap = authoring::buildPatchMap(patches);
    const uint8_t chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 59, 62}, {52, 55, 59}};
    for (int ch = 0; ch < channels; ++ch) {
        auto& t = song.channels[ch];
        t.programs.push_back({0, uint8_t(ch)});
        for (uint32_t beat = 0; beat < 120; ++beat) {
            const uint8_t* chord = chords[(beat / 4) % 4];
            for (int n = 0; n < 3; ++n) {
                // Channels spread over three octaves: chord note 57 becomes 45 on channel 0, 57 on
                // channel 1, 69 on channel 2, and 45 again on channel 3.
                const uint8_t key = uint8_t(chord[n] + 12 * (ch % 3) - 12);
                t.notes.push_back({beat * 96, key, uint8_t(80 + ch)});
                // Value 0 ends the note 6 ticks before the next beat, so a repeated key is
                // released before it is struck again.
                t.notes.push_back({beat * 96 + 90, key, 0});
            }
        }
        // The loop pushes each note's start and end together, so ticks run 0, 90, 0, 90 within a
        // chord; the stable sort keeps events of equal tick in the order pushed.
        std::stable_sort(t.notes.begin(), t.notes.end(),
                         [](const authoring::Event& a, const authoring::Event& b) { return a.tick < b.tick; });
    }
    // 11,520 ticks: 120 beats of 500,000 microseconds, or 60 seconds.
    song.lastTick = 120 * 96;
    std::vector<uint8_t> image;
    std::string error;
    authoring::buildSongImage(song, &image, &error);
    return image;
}

}  // namespace bench
