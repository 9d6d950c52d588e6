/*
 * Checks which song images validateSongImage() accepts at a given sample rate, which it refuses,
 * and that a refusal explains itself. A refusal case usually starts from a song that passes,
 * spoils one thing, builds the image and looks for a fragment of the expected message, so a
 * refusal for some other reason fails the test. Two tests add a round trip, in which exportSong()
 * turns an image into MIDI and bank data and compileSong() builds a song from them again.
 */
#include "player/song_validator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "authoring/song_compiler.h"
#include "authoring/song_image.h"
#include "data/examples/sung_text.h"
#include "data/test_song.h"
#include "synth/speech/text_reader.h"

// Declared outside the unnamed namespace: inside it the names would get internal linkage and no
// longer refer to the image defined elsewhere.
extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace {

using authoring::Song;

std::vector<uint8_t> build(const Song& song) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(authoring::buildSongImage(song, &bytes, &error)) << error;
    return bytes;
}

// One note on the sixteenth channel, which sings the text.
Song oneSungNote(const std::string& text) {
    Song song = data::makeSungTextSong();
    auto& notes = song.channels[15].notes;
    notes.resize(2);
    song.lastTick = notes[1].tick;
    song.speechBlock = authoring::buildSpeechBlock({text});
    return song;
}

void setFirstRoutingAmount(Song& s, uint8_t amount) {
    auto patches = authoring::readPatchMap(s.patchMap);
    // The push makes sure that a first routing exists. If the patch already had some, front() is
    // an old one and the added entry stays last with its amount of 64.
    patches[0].routings.push_back({0, 64, 7});
    patches[0].routings.front().amount = amount;
    s.patchMap = authoring::buildPatchMap(patches);
}

TEST(SongValidator, AcceptsTheTestSongAndTheBuiltInImage) {
    auto bytes = build(data::makeTestSong());
    std::string error;
    EXPECT_TRUE(player::validateSongImage(bytes.data(), bytes.size(), 44100, &error)) << error;
    EXPECT_TRUE(player::validateSongImage(builtinSongImage, builtinSongImageSize, 44100, &error)) << error;
}

TEST(SongValidator, RefusesEveryTruncation) {
    auto bytes = build(data::makeTestSong());
    std::string error;
    // Trying each shorter length puts the cut inside each field and block in turn. One byte too
    // many is refused as well, so the size has to match exactly.
    for (size_t n = 0; n < bytes.size(); ++n) {
        ASSERT_FALSE(player::validateSongImage(bytes.data(), n, 44100, &error)) << n;
        ASSERT_FALSE(error.empty());
    }
    bytes.push_back(0);
    EXPECT_FALSE(player::validateSongImage(bytes.data(), bytes.size(), 44100, &error));
    EXPECT_NE(error.find("after the speech block"), std::string::npos) << error;
}

TEST(SongValidator, RefusesValuesAndSettingsThePlayerCannotTake) {
    struct Case {
        const char* what;
        std::function<void(Song&)> spoil;
        const char* message;
    };
    // The player's interval divisor is the time division times 10,000. 429,497 x 10,000 is
    // 4,294,970,000, just above the largest 32-bit number, 4,294,967,295, while 429,496 still
    // fits.
    const Case cases[] = {
        {"note value", [](Song& s) { s.channels[0].notes[0].a = 200; }, "data values are 0 to 127"},
        {"velocity", [](Song& s) { s.channels[0].notes[0].b = 128; }, "data values are 0 to 127"},
        {"time division 0", [](Song& s) { s.timeDivision = 0; }, "time division"},
        {"time division too big", [](Song& s) { s.timeDivision = 429497; }, "time division"},
        {"slow tempo", [](Song& s) { s.globals[0].tempo = 9739155; }, "too slow"},
        {"missing program", [](Song& s) { s.channels[1].programs[0].a = 9; }, "program 9 is missing"},
        {"no notes and no patches", [](Song& s) {
             // With the tracks emptied too, no track selects a program, so the refusal comes from
             // the empty patch map itself and not from a missing program.
             for (auto& t : s.channels) t = {};
             s.patchMap.clear();
         }, "no offset table"},
        {"polyphony 0", [](Song& s) {
             auto patches = authoring::readPatchMap(s.patchMap);
             patches[0].polyphony = 0;
             s.patchMap = authoring::buildPatchMap(patches);
         }, "polyphony 0"},
        {"patch byte", [](Song& s) {
             auto patches = authoring::readPatchMap(s.patchMap);
             patches[2].params[82] = 200;  // a lookahead that would run past its ring
             s.patchMap = authoring::buildPatchMap(patches);
         }, "parameter byte 82"},
        {"global byte", [](Song& s) { s.globalParams[16] = 255; }, "global parameter byte 16"},
        {"unread global byte", [](Song& s) { s.globalParams[22] = 128; }, "global parameter byte 22 is 128"},
        {"short global block", [](Song& s) { s.globalParams.resize(21); }, "at least 22"},
        {"text ends in a number", [](Song& s) { s.speechBlock = authoring::buildSpeechBlock({"ah3"}); }, "ends in a number"},
        {"routing amount", [](Song& s) { setFirstRoutingAmount(s, 128); }, "routing 0 has the amount 128 (0 to 127)"},
        {"duration number", [](Song& s) { s.speechBlock = authoring::buildSpeechBlock({"ah", "1118483ah"}); },
         "speech text 1 has a duration number above 1118482"},
        {"duration number before a mark", [](Song& s) { s.speechBlock = authoring::buildSpeechBlock({"00001118483!ah"}); },
         "speech text 0 has a duration number above 1118482"},
        {"nine digits", [](Song& s) { s = oneSungNote("999999999ah"); }, "duration number above 1118482"},
    };
    for (const Case& c : cases) {
        Song song = data::makeTestSong();
        c.spoil(song);
        // build() has to succeed for each spoiled song: the image writer takes these values as
        // they are, and the validator is the one to refuse them.
        auto bytes = build(song);
        std::string error;
        EXPECT_FALSE(player::validateSongImage(bytes.data(), bytes.size(), 44100, &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
    // The tempo bound follows the sample rate: 9,739,154 is the largest at 44,100 Hz.
    Song song = data::makeTestSong();
    // The tempo factor is the tempo times a hundredth of the rate. At 44,100 Hz, 441 x 9,739,154
    // is 4,294,966,914 and fits in 32 bits, while a tempo one higher does not. At 96,000 Hz the
    // multiplier is 960 and the product is more than twice too large.
    song.globals[0].tempo = 9739154;
    auto bytes = build(song);
    std::string error;
    EXPECT_TRUE(player::validateSongImage(bytes.data(), bytes.size(), 44100, &error)) << error;
    EXPECT_FALSE(player::validateSongImage(bytes.data(), bytes.size(), 96000, &error));
}

// The other side of the new bounds: the largest routing amount and the largest duration
// number pass, on a song that really plays them.
TEST(SongValidator, AcceptsTheLargestRoutingAmountAndDurationNumber) {
    // The texts and messages in these tests spell the bound out in digits; if the constant
    // changes, this stops the build until they follow.
    static_assert(synth::kMaxDurationNumber == 1118482);
    Song song = oneSungNote("!1118482ah_ 0000001118482ih");
    setFirstRoutingAmount(song, 127);
    auto bytes = build(song);
    std::string error;
    EXPECT_TRUE(player::validateSongImage(bytes.data(), bytes.size(), 44100, &error)) << error;
}

// Compiling a texts file with a number the voice cannot time stops with one line that
// names the text and the bound.
TEST(SongValidator, CompileRefusesATextWithATooLargeNumberInOneLine) {
    const auto original = build(oneSungNote("ah"));
    authoring::ExportOutput exported;
    std::string error;
    ASSERT_TRUE(authoring::exportSong(original.data(), original.size(), false, &exported, &error)) << error;
    authoring::CompileInput input;
    input.midiName = "song.mid";
    input.midi = exported.midi;
    input.bank = {"song.bank", exported.bank, true};
    input.texts = {"song.txt", "!DHAX_ 999999999ah\n", true};
    authoring::CompileOutput compiled;
    EXPECT_FALSE(authoring::compileSong(input, &compiled, &error));
    EXPECT_NE(error.find("speech text 0 has a duration number above 1118482"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // The same input with the largest allowed number compiles, so the number alone caused the
    // refusal above.
    input.texts.text = "!DHAX_ 1118482ah\n";
    EXPECT_TRUE(authoring::compileSong(input, &compiled, &error)) << error;
}

// The checks cover the programs a song plays; a program it never selects may hold bytes
// that no bank can. Such a song still exports to files that compile.
TEST(SongValidator, AnAcceptedSongWithUnplayablePatchesExportsToFilesThatCompile) {
    Song song = data::makeTestSong();
    auto patches = authoring::readPatchMap(song.patchMap);
    // The two copies go at the end, where they leave the existing program numbers alone and no
    // track selects them. One gets a routing amount of 131, the other a parameter byte of 200.
    patches.push_back(patches[0]);
    patches.back().routings.push_back({0, 131, 7});
    patches.push_back(patches[0]);
    patches.back().params[5] = 200;
    song.patchMap = authoring::buildPatchMap(patches);
    const auto bytes = build(song);
    std::string error;
    ASSERT_TRUE(player::validateSongImage(bytes.data(), bytes.size(), 44100, &error)) << error;
    authoring::ExportOutput exported;
    ASSERT_TRUE(authoring::exportSong(bytes.data(), bytes.size(), false, &exported, &error)) << error;
    authoring::CompileInput input;
    input.midiName = "song.mid";
    input.midi = exported.midi;
    input.bank = {"song.bank", exported.bank, true};
    authoring::CompileOutput compiled;
    EXPECT_TRUE(authoring::compileSong(input, &compiled, &error)) << error;
    const std::string programs = std::to_string(patches.size() - 2) + " has routing amounts above 127";
    bool warned = false;
    for (const auto& w : exported.warnings) warned = warned || w.find(programs) != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST(SongValidator, RefusesSpeechOffsetsOutsideTheBlockAndUnterminatedTexts) {
    Song song = data::makeTestSong();
    // The block is a count of 1, an offset from the start of the block, then the text. Offset 200
    // lies beyond its 11 bytes. In the second block, offset 8 is right but the closing 0 is gone.
    song.speechBlock = {1, 0, 0, 0, 200, 0, 0, 0, 'a', 'h', 0};
    auto bytes = build(song);
    std::string error;
    EXPECT_FALSE(player::validateSongImage(bytes.data(), bytes.size(), 44100, &error));
    EXPECT_NE(error.find("outside the speech block"), std::string::npos) << error;
    song.speechBlock = {1, 0, 0, 0, 8, 0, 0, 0, 'a', 'h'};
    bytes = build(song);
    EXPECT_FALSE(player::validateSongImage(bytes.data(), bytes.size(), 44100, &error));
    EXPECT_NE(error.find("not terminated"), std::string::npos) << error;
}

TEST(SongValidator, RefusesMoreSimultaneousNotesThanABatchHolds) {
    Song song = data::makeTestSong();
    auto& notes = song.channels[4].notes;
    // 2,100 notes on one tick need 4,200 data bytes even when they share a status byte, more than
    // 4,096. i % 128 keeps the note values valid, so that the batch size is what gets refused.
    for (int i = 0; i < 2100; ++i) notes.push_back({10, uint8_t(i % 128), 1});
    auto bytes = build(song);
    std::string error;
    EXPECT_FALSE(player::validateSongImage(bytes.data(), bytes.size(), 44100, &error));
    EXPECT_NE(error.find("4096"), std::string::npos) << error;
}

}  // namespace
