#include "data/test_song.h"

#include <algorithm>

namespace data {

namespace {

constexpr uint8_t kGlobals[23] = {42, 119, 46, 98, 94, 71, 72, 85, 0, 0, 64, 18, 123,
                                  1,  1,   1,  2,  88, 64, 63, 106, 63, 0};

void note(authoring::ChannelTrack& t, uint32_t tick, uint32_t length, uint8_t key, uint8_t velocity) {
    t.notes.push_back({tick, key, velocity});
    t.notes.push_back({tick + length, key, 0});
}

void sortNotes(authoring::ChannelTrack& t) {
    std::stable_sort(t.notes.begin(), t.notes.end(),
                     [](const authoring::Event& a, const authoring::Event& b) { return a.tick < b.tick; });
}

}  // namespace

authoring::Patch sinePatch() {
    authoring::Patch p;
    uint8_t* b = p.params;
    b[0] = 64;             // pan centre
    b[1] = 64;             // no transpose
    b[2] = 3;              // oscillator 1: sine
    b[4] = 64;             // osc 1 transpose
    b[5] = 64;             // osc 1 detune
    b[7] = 100;            // osc 1 level
    b[10] = b[11] = 64;    // osc 2 transpose, detune (off)
    b[16] = b[17] = 64;    // osc 3 transpose, detune (off)
    b[21] = 127;           // filter 1 cutoff (bypass mode 0)
    b[24] = 127;
    b[27] = 64;            // balance
    b[29] = 32;            // distortion input gain unity
    b[30] = 64;
    b[31] = 64;
    b[32] = 4;             // env 1 attack
    b[33] = 80;            // decay
    b[34] = 100;           // sustain level
    b[35] = 64;            // sustain held
    b[36] = 60;            // release
    b[37] = 127;           // amplify
    b[38] = 0; b[39] = 64; b[40] = 64; b[41] = 64; b[42] = 64; b[43] = 64;
    b[47] = 64; b[54] = 64;
    b[59] = 100;           // channel volume
    b[66] = 0;             // distortion before chorus
    b[69] = 32; b[70] = 64; b[71] = 64;  // channel distortion off, unity
    b[72] = 64;            // chorus wet 0
    b[73] = 64;
    b[79] = 0;             // compressor off
    b[84] = 64;
    b[87] = 64;
    p.polyphony = 8;
    return p;
}

authoring::Song makeTestSong() {
    authoring::Song song;
    song.timeDivision = 96;
    song.globals.push_back({0, 319149, 4, 4, 8});
    song.globalParams.assign(kGlobals, kGlobals + 23);

    authoring::Patch lead = sinePatch();
    authoring::Patch bass = sinePatch();
    bass.params[2] = 1;      // tri-saw
    bass.params[6] = 10;     // nearly a falling saw
    bass.params[20] = 1;     // low-pass
    bass.params[21] = 60;
    bass.params[22] = 40;
    bass.params[64] = 30;    // reverb send
    bass.polyphony = 2;
    bass.routings.push_back({9, 100, 21});  // envelope 2 opens the filter
    authoring::Patch hat = sinePatch();
    hat.params[2] = 4;       // noise
    hat.params[6] = 20;
    hat.params[33] = 30;     // short decay
    hat.params[34] = 0;
    hat.params[65] = 40;     // delay send
    hat.polyphony = 4;
    song.patchMap = authoring::buildPatchMap({lead, bass, hat});

    authoring::ChannelTrack& melody = song.channels[0];
    const uint8_t tune[] = {69, 72, 76, 74, 72, 69, 67, 69};
    for (int i = 0; i < 8; ++i) note(melody, 96 * i, 80, tune[i], 100);
    melody.controllers[6].push_back({0, 110});  // controller 7

    authoring::ChannelTrack& low = song.channels[1];
    low.programs.push_back({0, 1});
    for (int i = 0; i < 4; ++i) note(low, 192 * i, 180, uint8_t(45 + (i % 2) * 5), 90);
    low.bends.push_back({0, 0, 64});

    authoring::ChannelTrack& hats = song.channels[2];
    hats.programs.push_back({0, 2});
    for (int i = 0; i < 16; ++i) note(hats, 48 * i, 12, 90, uint8_t(60 + 20 * (i % 2)));

    for (auto* t : {&melody, &low, &hats}) sortNotes(*t);
    song.lastTick = 96 * 8 + 96;
    song.speechBlock = authoring::buildSpeechBlock({"!DHAX_ !kwIH_k "});
    return song;
}

}  // namespace data
