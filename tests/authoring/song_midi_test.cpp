// What a MIDI file becomes in a song: channels and columns, the merge order of tracks, the
// tempo map, rescaling, the last tick, the texts, and what is dropped.
#include "authoring/song_midi.h"

#include <gtest/gtest.h>

#include "tests/authoring/midi_bytes.h"

namespace {

using authoring::Event;
using authoring::GlobalEntry;
using authoring::MidiImport;
using authoring::MidiImportOptions;
using namespace miditest;

MidiImport import(const Bytes& bytes, MidiImportOptions options = {}) {
    authoring::MidiFile file;
    std::string error;
    MidiImport result;
    EXPECT_TRUE(authoring::readMidiFile(bytes.data(), bytes.size(), &file, &error)) << error;
    EXPECT_TRUE(authoring::songFromMidi(file, options, &result, &error)) << error;
    return result;
}

std::string importError(const Bytes& bytes) {
    authoring::MidiFile file;
    std::string error;
    MidiImport result;
    EXPECT_TRUE(authoring::readMidiFile(bytes.data(), bytes.size(), &file, &error)) << error;
    EXPECT_FALSE(authoring::songFromMidi(file, {}, &result, &error));
    return error;
}

std::vector<std::string> summary(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) {
        out.push_back(std::to_string(e.tick) + ":" + std::to_string(e.a) + "/" + std::to_string(e.b));
    }
    return out;
}

bool mentions(const std::vector<std::string>& warnings, const std::string& text) {
    for (const auto& w : warnings) {
        if (w.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(SongFromMidi, ChannelMessagesFillTheirColumns) {
    const Bytes bytes = file(0, 96, {track({
                                        {0, {0xC0, 3}},
                                        {0, {0xB0, 7, 100}},
                                        {0, {0xB0, 1, 5}},
                                        {0, {0xB0, 91, 64}},   // reverb depth: dropped
                                        {0, {0xB0, 11, 127}},  // expression: dropped
                                        {0, {0x90, 60, 100}},
                                        {0, {0xE0, 0, 64}},
                                        {0, {0xA0, 60, 10}},  // key pressure: dropped
                                        {48, {0x80, 60, 70}},  // note off with its velocity
                                        {0, {0x9F, 62, 90}},  // MIDI channel 16
                                        {0, {0x90, 64, 80}},
                                        {48, {0x90, 64, 0}},  // note on velocity 0
                                        {0, {0xB0, 93, 0}},
                                        {0, {0xD0, 3}},  // channel pressure: dropped
                                        {0, {0x8F, 62, 0}},
                                    })});
    const MidiImport r = import(bytes);
    const auto& ch0 = r.song.channels[0];
    EXPECT_EQ(summary(ch0.notes), (std::vector<std::string>{"0:60/100", "48:60/0", "48:64/80", "96:64/0"}));
    EXPECT_EQ(summary(ch0.programs), (std::vector<std::string>{"0:3/0"}));
    EXPECT_EQ(summary(ch0.bends), (std::vector<std::string>{"0:0/64"}));
    EXPECT_EQ(summary(ch0.controllers[0]), (std::vector<std::string>{"0:5/0"}));
    // The closing event: the volume in force, 2 s (384 ticks at 120 bpm) after the last note.
    EXPECT_EQ(summary(ch0.controllers[6]), (std::vector<std::string>{"0:100/0", "480:100/0"}));
    EXPECT_EQ(summary(r.song.channels[15].notes), (std::vector<std::string>{"48:62/90", "96:62/0"}));
    for (int c = 1; c < 15; ++c) EXPECT_TRUE(r.song.channels[c].empty());
    ASSERT_EQ(r.programUses.size(), 1u);
    EXPECT_EQ(r.programUses[0].program, 3);
    EXPECT_EQ(r.programUses[0].track, 1);
    EXPECT_TRUE(mentions(r.warnings, "3 controller events were dropped (only controllers 1 to 7 are kept; controllers dropped: 11, 91, 93)"));
    EXPECT_TRUE(mentions(r.warnings, "2 key or channel pressure events were dropped"));
    EXPECT_EQ(r.warnings.size(), 2u);
    EXPECT_EQ(r.song.lastTick, 480u);
    EXPECT_EQ(r.song.timeDivision, 96u);
}

// Events of one tick keep the order of the track number, then of the place in the track.
TEST(SongFromMidi, TracksMergeByTickThenTrackThenPlace) {
    const Bytes bytes = file(1, 96, {track({{10, {0x90, 60, 1}}, {0, {0x90, 61, 2}}, {5, {0x90, 62, 3}}}),
                                     track({{0, {0x90, 50, 4}}, {10, {0x90, 51, 5}}, {5, {0x90, 52, 6}}}),
                                     track({{10, {0x90, 40, 7}}})});
    const MidiImport r = import(bytes);
    EXPECT_EQ(summary(r.song.channels[0].notes),
              (std::vector<std::string>{"0:50/4", "10:60/1", "10:61/2", "10:51/5", "10:40/7", "15:62/3", "15:52/6"}));
}

TEST(SongFromMidi, TempoAndTimeSignaturesMakeTheGlobalTrack) {
    const Bytes bytes = file(1, 96, {track({
                                         {0, meta(0x58, {3, 2, 24, 8})},
                                         {0, tempo(400000)},
                                         {0, tempo(450000)},  // a second tempo on one tick: a new entry
                                         {96, meta(0x58, {6, 3, 36, 12})},
                                         {96, tempo(300000)},
                                         {0, meta(0x58, {2, 1})},  // short form: third byte 8
                                     }),
                                     track({{0, {0x90, 60, 1}}, {192, tempo(350000)}})});
    const MidiImport r = import(bytes);
    auto text = [](const GlobalEntry& g) {
        return std::to_string(g.tick) + " " + std::to_string(g.tempo) + " " + std::to_string(g.numerator) + "/" +
               std::to_string(g.denominator) + "/" + std::to_string(g.third);
    };
    std::vector<std::string> entries;
    for (const auto& g : r.song.globals) entries.push_back(text(g));
    EXPECT_EQ(entries, (std::vector<std::string>{"0 400000 3/4/8", "0 450000 3/4/8", "96 450000 6/8/12",
                                                 "192 300000 2/2/8", "192 350000 2/2/8"}));
}

TEST(SongFromMidi, DivisionRescalesEveryTickAndEndTickSetsTheLast) {
    const Bytes bytes = file(0, 480, {track({{0, tempo(500000)}, {1, {0x90, 60, 1}}, {239, {0x90, 60, 0}},
                                             {721, {0xE0, 0, 70}}, {0, meta(0x7F, {0x7D, 'p', 'n', 'd', 'E'})}})});
    MidiImportOptions options;
    options.division = 96;
    MidiImport r = import(bytes, options);
    EXPECT_EQ(r.song.timeDivision, 96u);
    EXPECT_EQ(summary(r.song.channels[0].notes), (std::vector<std::string>{"0:60/1", "48:60/0"}));
    EXPECT_EQ(summary(r.song.channels[0].bends), (std::vector<std::string>{"192:0/70"}));  // 961 * 96 / 480 = 192.2
    EXPECT_EQ(r.song.lastTick, 192u);  // the end marker
    options.hasEndTick = true;
    options.endTick = 100;
    r = import(bytes, options);
    EXPECT_EQ(r.song.lastTick, 100u);
    EXPECT_TRUE(mentions(r.warnings, "1 event lies after the last tick 100 and will never play"));
}

TEST(SongFromMidi, TheEndMarkerSetsTheLastTickEvenBeforeTheLastEvent) {
    const Bytes bytes = file(0, 96, {track({{0, {0x90, 60, 1}}, {50, meta(0x7F, {0x7D, 'p', 'n', 'd', 'E'})},
                                            {50, {0x90, 60, 0}}})});
    const MidiImport r = import(bytes);
    EXPECT_EQ(r.song.lastTick, 50u);
    EXPECT_TRUE(mentions(r.warnings, "1 event lies after the last tick 50"));
}

TEST(SongFromMidi, LyricsOfChannelSixteensTrackAreTheTexts) {
    const Bytes bytes = file(1, 96, {track({{0, meta(0x05, text("ignored"))}}),
                                     track({{0, meta(0x05, text("!DHAX_ "))}, {0, {0x9F, 60, 1}},
                                            {0, meta(0x05, text("!kwIH_k "))}}),
                                     track({{0, meta(0x20, {15})}, {0, meta(0x05, text("third"))},
                                            {0, meta(0x20, {3})}, {0, meta(0x05, text("not sung"))}}),
                                     track({{0, {0x9F, 61, 1}}, {0, {0x90, 62, 1}}, {0, meta(0x05, text("mixed"))}})});
    const MidiImport r = import(bytes);
    EXPECT_EQ(r.texts, (std::vector<std::string>{"!DHAX_ ", "!kwIH_k ", "third"}));
    EXPECT_TRUE(mentions(r.warnings, "3 lyric events were ignored (they are outside MIDI channel 16's track)"));
}

TEST(SongFromMidi, AChannelWithoutNotesIsDropped) {
    const Bytes bytes = file(0, 96, {track({{0, {0xC1, 4}}, {0, {0xB1, 7, 90}}, {0, {0x90, 60, 1}},
                                            {0, {0xF0, 3, 0x7E, 0x01, 0xF7}}})});
    const MidiImport r = import(bytes);
    EXPECT_TRUE(r.song.channels[1].empty());
    EXPECT_TRUE(r.programUses.empty());
    EXPECT_TRUE(mentions(r.warnings, "MIDI channel 2 has 2 program, controller or pitch-bend events but no notes"));
    EXPECT_TRUE(mentions(r.warnings, "1 system exclusive event was dropped"));
}

TEST(SongFromMidi, RefusesWhatASongCannotHold) {
    EXPECT_EQ(importError(file(2, 96, {track({})})), "MIDI format 2 is not supported (format 0 or 1)");
    EXPECT_NE(importError(file(0, 0xE728, {track({})})).find("SMPTE"), std::string::npos);
    EXPECT_EQ(importError(file(0, 0, {track({})})), "the time division is 0 ticks per quarter note");
    EXPECT_EQ(importError(file(0, 96, {track({{5, meta(0x58, {4, 8, 24, 8})}})})),
              "track 1, tick 5: a time signature with the denominator 2^8 (at most 2^7 fits)");
    EXPECT_EQ(importError(file(0, 96, {track({{0, meta(0x51, {1, 2})}})})),
              "track 1, tick 0: a tempo event of 2 bytes (3 expected)");
}

}  // namespace
