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
    // MIDI channel 16 without texts to sing plays on the first free channel.
    EXPECT_EQ(summary(r.song.channels[1].notes), (std::vector<std::string>{"48:62/90", "96:62/0"}));
    for (int c = 2; c < 16; ++c) EXPECT_TRUE(r.song.channels[c].empty());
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

// Without an exact end the song lasts to the end-of-track marker or 2 s past the last
// note-off (384 ticks at 120 bpm and 96 ticks per quarter note), whichever is later, and a
// closing event (controller 7 at its value in force) stands on that tick.
TEST(SongFromMidi, TheEndIsTheMarkerOrTheTailWhicheverIsLater) {
    const Bytes carried = meta(0x7F, {0x7D, 'p', 'n', 'd', 'E'});
    struct Case {
        const char* what;
        Bytes file;
        bool endTick;
        uint32_t lastTick;
        std::vector<std::string> volume;
    };
    const Case cases[] = {
        {"the tail after the last note-off", file(0, 96, {track({{0, {0xB0, 7, 90}}, {0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}})}),
         false, 480, {"0:90/0", "480:90/0"}},
        // One tick more carries the sample frames the player rounds away per interval.
        {"a marker beyond the tail", file(0, 96, {track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}, {1824, meta(0x01, text("x"))}})}),
         false, 1921, {"1921:127/0"}},
        {"a marker on the last event, the tail beyond it",
         file(0, 96, {track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}, {0, {0xB0, 7, 50}}})}), false, 480,
         {"96:50/0", "480:50/0"}},
        // 2 s at the tempo in force: 768 ticks at 250,000 us; 4 ticks at 500,000 us, then
        // 190 at 1,000,000 us.
        {"a faster tempo after the last note-off",
         file(0, 96, {track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}, {0, tempo(250000)}})}), false, 864, {"864:127/0"}},
        {"a slower tempo during the tail",
         file(0, 96, {track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}, {4, tempo(1000000)}})}), false, 290, {"290:127/0"}},
        {"--end-tick", file(0, 96, {track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}})}), true, 200, {"200:127/0"}},
        {"a carried last tick", file(0, 96, {track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}, {104, carried}})}), false, 200,
         {}},
    };
    for (const Case& c : cases) {
        MidiImportOptions options;
        options.hasEndTick = c.endTick;
        options.endTick = 200;
        const MidiImport r = import(c.file, options);
        EXPECT_EQ(r.song.lastTick, c.lastTick) << c.what;
        EXPECT_EQ(summary(r.song.channels[0].controllers[6]), c.volume) << c.what;
        EXPECT_EQ(summary(r.song.channels[0].notes), (std::vector<std::string>{"0:60/100", "96:60/0"})) << c.what;
    }
}

// Controller 10 travels as controllers 3 and 4: its distance right and left of the centre.
TEST(SongFromMidi, PanReachesControllersThreeAndFour) {
    const Bytes bytes = file(0, 96, {track({{0, {0xB0, 10, 0}}, {0, {0x90, 60, 100}}, {10, {0xB0, 10, 64}},
                                             {10, {0xB0, 10, 127}}, {10, {0xB0, 10, 100}}, {10, {0x80, 60, 0}}})});
    const MidiImport r = import(bytes);
    const auto& ch0 = r.song.channels[0];
    EXPECT_EQ(summary(ch0.controllers[2]), (std::vector<std::string>{"0:0/0", "10:0/0", "20:63/0", "30:36/0"}));
    EXPECT_EQ(summary(ch0.controllers[3]), (std::vector<std::string>{"0:64/0", "10:0/0", "20:0/0", "30:0/0"}));
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();

    // A file that moves controller 3 itself keeps it, and its pan is dropped.
    const MidiImport own = import(file(0, 96, {track({{0, {0xB0, 3, 9}}, {0, {0xB0, 10, 20}}, {0, {0x90, 60, 100}},
                                                        {10, {0x80, 60, 0}}})}));
    EXPECT_EQ(summary(own.song.channels[0].controllers[2]), (std::vector<std::string>{"0:9/0"}));
    EXPECT_TRUE(own.song.channels[0].controllers[3].empty());
    EXPECT_TRUE(mentions(own.warnings, "controllers dropped: 10"));
}

// The synthesizer clears controllers 1 to 6 at a program change; the values in force
// follow it on the same tick. A file written from a song keeps its events as they are.
TEST(SongFromMidi, ControllersInForceFollowAProgramChange) {
    const Bytes bytes = file(0, 96, {track({{0, {0xB0, 1, 30}}, {0, {0xB0, 10, 80}}, {0, {0x90, 60, 100}},
                                             {20, {0xC0, 4}}, {10, {0x80, 60, 0}}})});
    const MidiImport r = import(bytes);
    const auto& ch0 = r.song.channels[0];
    EXPECT_EQ(summary(ch0.controllers[0]), (std::vector<std::string>{"0:30/0", "20:30/0"}));
    EXPECT_EQ(summary(ch0.controllers[2]), (std::vector<std::string>{"0:16/0", "20:16/0"}));
    EXPECT_EQ(summary(ch0.controllers[3]), (std::vector<std::string>{"0:0/0"}));  // 0 is what the change leaves

    const Bytes exported = file(0, 96, {track({{0, {0xB0, 1, 30}}, {0, {0x90, 60, 100}}, {20, {0xC0, 4}},
                                               {10, {0x80, 60, 0}}, {0, meta(0x7F, {0x7D, 'p', 'n', 'd', 'E'})}})});
    EXPECT_EQ(summary(import(exported).song.channels[0].controllers[0]), (std::vector<std::string>{"0:30/0"}));
}

// The pedal holds every note-off that comes while it is down until it lifts; a key struck
// again while the pedal holds it ends the held note first. Without the pedal a note-off
// ends its note at once.
TEST(SongFromMidi, TheSustainPedalHoldsNoteOffs) {
    const Bytes bytes = file(0, 96, {track({
                                        {0, {0x90, 50, 90}},
                                        {5, {0x80, 50, 0}},  // before the pedal: ends at once
                                        {0, {0xB0, 64, 127}},
                                        {0, {0x90, 60, 100}},
                                        {10, {0x80, 60, 0}},
                                        {10, {0x90, 62, 100}},
                                        {10, {0x80, 62, 0}},
                                        {10, {0x90, 60, 110}},  // struck again while held
                                        {5, {0x90, 60, 0}},
                                        {5, {0xB0, 64, 0}},
                                        {10, {0x90, 64, 100}},
                                        {10, {0x80, 64, 0}},
                                    })});
    const MidiImport r = import(bytes);
    EXPECT_EQ(summary(r.song.channels[0].notes),
              (std::vector<std::string>{"0:50/90", "5:50/0", "5:60/100", "25:62/100", "45:60/0", "45:60/110", "55:60/0",
                                        "55:62/0", "65:64/100", "75:64/0"}));
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
}

std::vector<authoring::DrumSound> testKit() {
    std::vector<authoring::DrumSound> kit(3);
    const char* names[] = {"kick", "snare", "hats"};
    const int keys[] = {36, 38, 42}, notes[] = {30, 60, 80};
    for (int i = 0; i < 3; ++i) {
        kit[i].number = i + 1;
        kit[i].name = names[i];
        kit[i].keys[keys[i]] = true;
        kit[i].notes[keys[i]] = uint8_t(notes[i]);
        kit[i].share = i;  // the snare shares the kick's channel, the hats the snare's
    }
    kit[0].keys[35] = true;
    kit[0].notes[35] = 28;
    return kit;
}

// Channel 10's keys become notes of the kit's sounds, each on a channel the song leaves
// free (channel 10 itself first), with channel 10's controllers.
TEST(SongFromMidi, TheDrumKitPlaysChannelTenOnFreeChannels) {
    const std::vector<authoring::DrumSound> kit = testKit();
    MidiImportOptions options;
    options.drums = &kit;
    const Bytes bytes = file(0, 96, {track({{0, {0x90, 60, 100}}, {0, {0xB9, 7, 80}}, {0, {0xC9, 25}},
                                             {0, {0x99, 36, 120}}, {0, {0x99, 42, 70}}, {10, {0x99, 38, 90}},
                                             {0, {0x99, 35, 100}}, {0, {0x99, 99, 100}}, {10, {0x89, 36, 0}},
                                             {50, {0x80, 60, 0}}})});
    const MidiImport r = import(bytes, options);
    ASSERT_EQ(r.drumChannels.size(), 3u);
    const uint8_t expected[] = {9, 1, 2};  // kick, snare, hats: channel 10, then 2 and 3
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.drumChannels[i].channel, expected[i]);
        EXPECT_EQ(r.drumChannels[i].sound, i);
        const auto& t = r.song.channels[expected[i]];
        EXPECT_EQ(summary(t.controllers[6]), (std::vector<std::string>{"0:80/0"})) << i;
        EXPECT_EQ(t.programs.size(), 1u) << "the sound's own program at tick 0";
    }
    EXPECT_EQ(summary(r.song.channels[9].notes), (std::vector<std::string>{"0:30/120", "10:28/100", "20:30/0"}));
    EXPECT_EQ(summary(r.song.channels[1].notes), (std::vector<std::string>{"10:60/90"}));
    EXPECT_EQ(summary(r.song.channels[2].notes), (std::vector<std::string>{"0:80/70"}));
    EXPECT_TRUE(r.programUses.empty()) << "channel 10's program change selects a kit, not a program";
    EXPECT_TRUE(mentions(r.warnings, "1 drum note was dropped (MIDI channel 10's keys that the drum kit lacks: 99)"));
}

TEST(SongFromMidi, DrumSoundsShareAChannelWhenTheSongLeavesNoneFree) {
    const std::vector<authoring::DrumSound> kit = testKit();
    MidiImportOptions options;
    options.drums = &kit;
    // Every channel but 10 plays, channel 16 too.
    Bytes body;
    std::vector<std::pair<uint32_t, Bytes>> events;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        if (ch != 9) events.push_back({0, {uint8_t(0x90 | ch), 60, 100}});
    }
    events.push_back({0, {0x99, 36, 100}});
    events.push_back({0, {0x99, 38, 100}});
    events.push_back({0, {0x99, 42, 100}});
    Bytes t = {'M', 'T', 'r', 'k'};
    for (const auto& [delta, e] : events) {
        body.push_back(uint8_t(delta));
        body.insert(body.end(), e.begin(), e.end());
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    const Bytes length = be(uint32_t(body.size()), 4);
    t.insert(t.end(), length.begin(), length.end());
    t.insert(t.end(), body.begin(), body.end());
    Bytes bytes = file(0, 96, {});
    bytes[11] = 1;  // one track
    bytes.insert(bytes.end(), t.begin(), t.end());
    const MidiImport r = import(bytes, options);
    ASSERT_EQ(r.drumChannels.size(), 1u);
    EXPECT_EQ(r.drumChannels[0].channel, 9);
    EXPECT_EQ(summary(r.song.channels[9].notes), (std::vector<std::string>{"0:30/100", "0:60/100", "0:80/100"}));
    EXPECT_TRUE(mentions(r.warnings, "MIDI channel 10's drums play 3 sounds, and the song leaves 1 channel for them: "
                                     "snare on kick's channel, hats on kick's channel"));
}

// The speech voice takes the sixteenth channel's sound and is silent without texts, so
// a song that sings nothing plays MIDI channel 16 elsewhere; one that sings keeps it.
TEST(SongFromMidi, ChannelSixteenMovesWhenTheSongSingsNothing) {
    const Bytes plain = file(0, 96, {track({{0, {0x90, 60, 100}}, {0, {0x9F, 62, 90}}, {96, {0x8F, 62, 0}}})});
    const Bytes sung = file(0, 96, {track({{0, meta(0x05, text("!HEH_l"))}, {0, {0x9F, 62, 90}}, {96, {0x8F, 62, 0}}})});
    const Bytes exported = file(0, 96, {track({{0, {0x9F, 62, 90}}, {96, {0x8F, 62, 0}}, {0, meta(0x7F, {0x7D, 'p', 'n', 'd', 'E'})}})});
    MidiImportOptions texts;
    texts.textsGiven = true;
    struct Case {
        const char* what;
        Bytes file;
        MidiImportOptions options;
        int channel;
    };
    const Case cases[] = {
        {"no texts", plain, {}, 1},
        {"lyrics on channel 16", sung, {}, 15},
        {"a texts file", plain, texts, 15},
        {"a file written from a song", exported, {}, 15},
    };
    for (const Case& c : cases) {
        const MidiImport r = import(c.file, c.options);
        EXPECT_EQ(summary(r.song.channels[c.channel].notes), (std::vector<std::string>{"0:62/90", "96:62/0"})) << c.what;
    }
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
