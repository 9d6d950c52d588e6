// compile(export(song)) gives back the song's image byte for byte: the built-in tune, the
// example songs, and a song made of the cases a MIDI file cannot hold directly.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "authoring/bank_text.h"
#include "authoring/song_compiler.h"
#include "data/examples/sung_text.h"
#include "data/test_song.h"
#include "player/song_validator.h"

extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace {

using authoring::Song;

std::vector<uint8_t> image(const Song& song) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(authoring::buildSongImage(song, &bytes, &error)) << error;
    EXPECT_TRUE(player::validateSongImage(bytes.data(), bytes.size(), 44100, &error)) << error;
    return bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Exports the image, compiles the files back and answers the new image; the export must
// have nothing to warn about.
std::vector<uint8_t> roundTrip(const std::vector<uint8_t>& original, bool separateGlobals) {
    authoring::ExportOutput exported;
    std::string error;
    EXPECT_TRUE(authoring::exportSong(original.data(), original.size(), separateGlobals, &exported, &error)) << error;
    for (const auto& w : exported.warnings) ADD_FAILURE() << "export warning: " << w;
    authoring::CompileInput input;
    input.midiName = "song.mid";
    input.midi = exported.midi;
    input.bank = {"song.bank", exported.bank, true};
    input.globals = {"song.globals", exported.globals, separateGlobals};
    authoring::CompileOutput compiled;
    EXPECT_TRUE(authoring::compileSong(input, &compiled, &error)) << error;
    for (const auto& w : compiled.warnings) ADD_FAILURE() << "compile warning: " << w;
    return compiled.image;
}

TEST(RoundTrip, TheBuiltInTune) {
    const std::vector<uint8_t> builtin(builtinSongImage, builtinSongImage + builtinSongImageSize);
    EXPECT_EQ(roundTrip(builtin, false), builtin);
    EXPECT_EQ(roundTrip(builtin, true), builtin);
}

TEST(RoundTrip, TheTestSongAndTheExampleSongs) {
    for (const Song& song : {data::makeTestSong(), data::makeSungTextSong()}) {
        const std::vector<uint8_t> original = image(song);
        EXPECT_EQ(roundTrip(original, false), original);
    }
}

// The demo is written as a musician would write it: a sequencer's MIDI file and a bank by
// hand. Its image, exported and compiled again, stays the same.
TEST(RoundTrip, TheDemoFromItsMidiFileAndBank) {
    const std::string dir = std::string(PENDULUM_SOURCE_DIR) + "/data/examples/";
    authoring::CompileInput input;
    input.midiName = "demo.mid";
    const std::string midi = readFile(dir + "demo.mid");
    input.midi.assign(midi.begin(), midi.end());
    input.bank = {"demo.bank", readFile(dir + "demo.bank"), true};
    authoring::CompileOutput compiled;
    std::string error;
    ASSERT_TRUE(authoring::compileSong(input, &compiled, &error)) << error;
    EXPECT_EQ(compiled.channels, 4);
    EXPECT_EQ(compiled.programs, 4u);
    EXPECT_EQ(compiled.texts, 1u);
    // The lead's pan (controller 10) travels as controllers 3 and 4: nothing is dropped.
    EXPECT_TRUE(compiled.warnings.empty()) << compiled.warnings.front();
    EXPECT_EQ(roundTrip(compiled.image, false), compiled.image);
}

// Everything the MIDI file cannot say directly, in one song.
Song awkwardSong(uint32_t division) {
    Song song;
    song.timeDivision = division;
    song.globals = {{0, 500000, 4, 4, 8},  {0, 500000, 3, 4, 8}, {0, 400000, 3, 4, 8},
                    {100, 400000, 5, 6, 3}, {100, 400000, 5, 6, 3}, {200, 600000, 7, 0, 0}};
    song.globalParams = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 127, 99};
    authoring::Patch a = data::sinePatch();
    authoring::Patch b = authoring::defaultPatch();
    b.params[2] = 12;  // a mode without a symbol
    b.params[3] = 3;   // a ring byte that is neither 0 nor 1
    b.polyphony = 255;
    b.routings = {{0, 0, 0}, {12, 127, 87}, {200, 64, 200}, {5, 1, 59}};
    authoring::Patch c = data::sinePatch();
    c.routings = {{9, 100, 21}};
    song.patchMap = authoring::buildPatchMap({a, b, c});

    auto& t = song.channels[0];
    t.notes = {{0, 60, 100}, {0, 64, 100}, {10, 60, 0}, {10, 60, 90}, {10, 64, 0}, {300, 61, 1}, {300, 61, 0}};
    t.programs = {{0, 1}, {0, 2}, {0, 1}, {40, 0}};
    for (int c = 0; c < 7; ++c) t.controllers[c] = {{uint32_t(c), uint8_t(c * 18)}, {uint32_t(c), 127}, {90, 0}};
    t.bends = {{5, 0, 64}, {5, 127, 127}, {160, 3, 0}};
    song.channels[9].notes = {{20, 36, 127}, {20, 38, 1}, {30, 36, 0}, {30, 38, 0}};
    song.channels[15].notes = {{50, 50, 100}, {60, 50, 0}};
    song.channels[15].controllers[3] = {{45, 1}};  // selects text 1
    song.lastTick = 150;
    song.speechBlock = authoring::buildSpeechBlock({"!DHAX_ ", "", "  two spaces  ", "!lEY!zIY_ 5 "});
    return song;
}

TEST(RoundTrip, WhatAMidiFileCannotHoldDirectly) {
    for (uint32_t division : {96u, 40000u}) {
        const std::vector<uint8_t> original = image(awkwardSong(division));
        authoring::ExportOutput exported;
        std::string error;
        ASSERT_TRUE(authoring::exportSong(original.data(), original.size(), true, &exported, &error)) << error;
        if (division > 32767) {
            ASSERT_EQ(exported.warnings.size(), 1u);
            EXPECT_NE(exported.warnings[0].find("does not fit a MIDI file"), std::string::npos);
        } else {
            EXPECT_TRUE(exported.warnings.empty());
        }
        authoring::CompileInput input;
        input.midiName = "song.mid";
        input.midi = exported.midi;
        input.bank = {"song.bank", exported.bank, true};
        input.globals = {"song.globals", exported.globals, true};
        authoring::CompileOutput compiled;
        ASSERT_TRUE(authoring::compileSong(input, &compiled, &error)) << error;
        EXPECT_EQ(compiled.image, original) << "division " << division;
    }
}

TEST(RoundTrip, AnEmptySong) {
    Song song;
    song.globalParams = authoring::defaultGlobals();
    // Every channel reads program 0's patch at every frame, so even a song without events
    // holds it.
    song.patchMap = authoring::buildPatchMap({authoring::defaultPatch()});
    const std::vector<uint8_t> original = image(song);
    EXPECT_EQ(roundTrip(original, false), original);
}

// A patch map laid out differently from what compile writes still exports, but the
// export says that the bytes will differ.
TEST(RoundTrip, ExportWarnsWhenTheImageWillNotComeBackTheSame) {
    Song song = data::makeTestSong();
    std::vector<uint8_t> map = song.patchMap;
    map.insert(map.end(), {0, 0, 0, 0});  // trailing bytes that no patch uses
    song.patchMap = map;
    const std::vector<uint8_t> original = image(song);
    authoring::ExportOutput exported;
    std::string error;
    ASSERT_TRUE(authoring::exportSong(original.data(), original.size(), false, &exported, &error)) << error;
    ASSERT_EQ(exported.warnings.size(), 1u);
    EXPECT_NE(exported.warnings[0].find("gives a different image"), std::string::npos) << exported.warnings[0];
}

}  // namespace
