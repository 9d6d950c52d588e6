// Reading and writing Standard MIDI Files: running status, chunk handling, and refusal of
// damaged files with the track and byte named.
#include "authoring/midi_file.h"

#include <gtest/gtest.h>

#include "tests/authoring/midi_bytes.h"

namespace {

using authoring::MidiEvent;
using authoring::MidiFile;
using authoring::MidiKind;
using namespace miditest;

// A refusal is recorded without stopping the test, and whatever the reader left in the file is
// still returned. That is why the callers assert the track and event counts before they index into
// the result.
MidiFile read(const Bytes& bytes) {
    MidiFile file;
    std::string error;
    EXPECT_TRUE(authoring::readMidiFile(bytes.data(), bytes.size(), &file, &error)) << error;
    return file;
}

// The mirror of read: success is the failure here. The returned text is meant to be searched for a
// fragment, so an empty error also fails the caller's search.
std::string readError(const Bytes& bytes) {
    MidiFile file;
    std::string error;
    EXPECT_FALSE(authoring::readMidiFile(bytes.data(), bytes.size(), &file, &error));
    return error;
}

// Deltas add up across all event kinds, so the six events fall on ticks 0, 10, 10, 15, 15 and 22.
// Running status must follow the latest channel status, 0xC3 after the program change, and must
// survive the text event in between.
TEST(MidiFileReader, RunningStatusCarriesOverDataBytesAndMetaEvents) {
    const Bytes bytes = file(0, 96, {track({
                                        {0, {0x90, 60, 100}},
                                        {10, {64, 90}},  // running status: another note on
                                        {0, {0xC3, 5}},
                                        {5, {6}},  // running status with one data byte
                                        {0, meta(0x01, text("a comment"))},
                                        {7, {7}},  // still the program change of channel 4
                                    })});
    const MidiFile f = read(bytes);
    EXPECT_EQ(f.format, 0);
    EXPECT_EQ(f.division, 96);
    ASSERT_EQ(f.tracks.size(), 1u);
    const auto& e = f.tracks[0].events;
    // Six events were listed; the end of track that the helper appends is not stored as a seventh.
    // Its delta is 0, so it shows up as an endTick of 22.
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[1].status, 0x90);
    EXPECT_EQ(e[1].data1, 64);
    EXPECT_EQ(e[1].data2, 90);
    EXPECT_EQ(e[1].tick, 10u);
    EXPECT_EQ(e[3].status, 0xC3);
    EXPECT_EQ(e[3].data1, 6);
    EXPECT_EQ(e[3].tick, 15u);
    EXPECT_EQ(e[4].kind, MidiKind::Meta);
    EXPECT_EQ(e[4].data, text("a comment"));
    EXPECT_EQ(e[5].status, 0xC3);
    EXPECT_EQ(e[5].data1, 7);
    EXPECT_EQ(e[5].tick, 22u);
    EXPECT_EQ(f.tracks[0].endTick, 22u);
}

TEST(MidiFileReader, SkipsForeignChunksAndWhatFollowsTheEndOfTrack) {
    // The helper writes the track count from its list, here 0. The count is big-endian in bytes 10
    // and 11, so patching byte 11 announces two tracks whose chunks are appended by hand below.
    Bytes bytes = file(1, 480, {});
    bytes[11] = 2;  // two tracks
    // An unknown type with a correct length of 3. The reader has to step over it by that length
    // and must not count it as one of the two announced tracks.
    const Bytes alien = {'X', 'Y', 'Z', 'W', 0, 0, 0, 3, 1, 2, 3};
    bytes.insert(bytes.end(), alien.begin(), alien.end());
    // The end marker sits in the middle, so the helper must not add its own. The note on after it
    // lies inside the chunk's length and yet must not become an event.
    Bytes first = track({{0, {0x91, 40, 1}}, {0, {0xFF, 0x2F, 0x00}}, {0, {0x91, 41, 1}}}, false);
    Bytes second = track({{3, {0xE2, 0, 64}}}, false);  // no end of track at all
    bytes.insert(bytes.end(), first.begin(), first.end());
    bytes.insert(bytes.end(), second.begin(), second.end());
    const MidiFile f = read(bytes);
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[0].events.size(), 1u);
    ASSERT_EQ(f.tracks[1].events.size(), 1u);
    EXPECT_EQ(f.tracks[1].events[0].status, 0xE2);
    // With no end marker, the track ends at its last event, which the delta of 3 puts on tick 3.
    EXPECT_EQ(f.tracks[1].endTick, 3u);
}

TEST(MidiFileReader, DamagedFilesNameTheTrackAndByte) {
    struct Case {
        Bytes bytes;
        const char* message;
    };
    const Bytes header = file(0, 96, {});
    // Puts a raw body behind a valid header and a correct chunk length. The header takes bytes 0
    // to 13, the chunk's type and length 14 to 21, so body index i is file byte 22 + i. In the
    // first track case below, the stray 60 at index 1 is therefore reported as byte 23.
    auto withTrack = [&](const Bytes& body) {
        Bytes b = header;
        b[11] = 1;
        b.insert(b.end(), {'M', 'T', 'r', 'k'});
        Bytes length = be(uint32_t(body.size()), 4);
        b.insert(b.end(), length.begin(), length.end());
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    Bytes truncatedChunk = withTrack({0x00, 0x90, 60, 100});
    // Byte 21 is the low byte of the big-endian chunk length, which was 4. The body stays as it
    // is, so the file ends long before the claimed 50 bytes.
    truncatedChunk[21] = 50;  // the chunk claims 50 bytes
    Bytes longTrack;  // 17 deltas of 2^28 - 1 ticks
    // Sixteen such deltas reach tick 4294967280, still 15 below the 32-bit limit; the seventeenth
    // goes over it. With fewer rounds the track would be valid.
    for (int i = 0; i < 17; ++i) longTrack.insert(longTrack.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 1, 1});
    Bytes missingTrack = header;
    missingTrack[11] = 2;
    const Case cases[] = {
        {text("RIFF....WAVEfmt "), "not a MIDI file"},
        {withTrack({0x00, 60, 100}), "track 1, byte 23: a data byte without a status byte"},
        {withTrack({0x00, 0x90, 60}), "track 1, byte 22: the track ends inside a channel message"},
        {withTrack({0x00, 0x90, 60, 0x80}), "track 1, byte 25: a status byte where a data byte belongs"},
        {withTrack({0x81, 0x80}), "track 1, byte 24: the track ends inside a variable-length number"},
        {withTrack({0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 1, 1}), "a variable-length number longer than four bytes"},
        {withTrack({0x00, 0xFF, 0x01, 0x05, 'a', 'b'}), "track 1, byte 22: an event of 5 bytes runs past the track"},
        {withTrack({0x00, 0xF0, 0x83, 0x00}), "an event of 384 bytes runs past the track"},
        {withTrack({0x00, 0xF8}), "track 1, byte 22: status byte 0xF8 cannot appear in a MIDI file"},
        {withTrack({0x00, 0xFF}), "the track ends inside a meta event"},
        {withTrack(longTrack), "runs past tick 4294967295"},
        {truncatedChunk, "the chunk at byte 14 runs past the end of the file"},
        {missingTrack, "the header announces 2 tracks, the file holds 0"},
    };
    // The messages are matched as fragments, so a case may leave out the track and byte where the
    // wording alone is the point.
    for (const Case& c : cases) {
        const std::string error = readError(c.bytes);
        EXPECT_NE(error.find(c.message), std::string::npos) << "expected: " << c.message << "\nerror: " << error;
    }
    // Every prefix of a valid file is either refused or read; none is read past its end.
    const Bytes good = file(1, 96, {track({{0, tempo(500000)}, {4, {0x90, 1, 2}}, {0, {3, 4}}})});
    // The result is ignored because both outcomes are allowed for a cut file. The loop stops one
    // byte short of the whole file.
    for (size_t n = 0; n < good.size(); ++n) {
        MidiFile f;
        std::string error;
        authoring::readMidiFile(good.data(), n, &f, &error);
    }
}

// The output is compared with bytes built by the independent helpers before it is read back. A
// mistake shared by the writer and the reader would survive the round trip alone.
TEST(MidiFileWriter, WritesWhatTheReaderReadsWithRunningStatus) {
    MidiFile f;
    f.format = 1;
    f.division = 384;
    authoring::MidiTrack t;
    // The kind is left at its default, so the test relies on that default being a channel message.
    auto channel = [](uint32_t tick, uint8_t status, uint8_t a, uint8_t b) {
        MidiEvent e;
        e.tick = tick;
        e.status = status;
        e.data1 = a;
        e.data2 = b;
        return e;
    };
    t.events.push_back(channel(0, 0x90, 60, 100));
    // A note on with velocity 0 ends the note under the same status, so the expected bytes for
    // this event are just 60 and 0 after the delta.
    t.events.push_back(channel(200, 0x90, 60, 0));
    MidiEvent m;
    m.tick = 300;
    m.kind = MidiKind::Meta;
    // For a meta event, status holds the type byte and data the payload without its length, which
    // the writer adds.
    m.status = 0x05;
    m.data = text("la");
    t.events.push_back(m);
    t.events.push_back(channel(300, 0x90, 62, 80));  // after a meta event: the status again
    // A program change has one data byte, so data2 must not be written. The gap of 19700 ticks is
    // above 16383 and takes a three-byte delta.
    t.events.push_back(channel(20000, 0xC1, 9, 0));
    MidiEvent sysex;
    sysex.tick = 20000;
    sysex.kind = MidiKind::SysEx;
    sysex.status = 0xF0;
    // The leading 0xF0 is in status and stays out of data, while the closing 0xF7 belongs to data
    // and is counted in the written length of 5.
    sysex.data = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
    t.events.push_back(sysex);
    t.endTick = 30000;
    f.tracks.push_back(t);

    const Bytes bytes = authoring::writeMidiFile(f);
    // The end marker is spelled out because the helper would append one with delta 0; here it must
    // carry 30000 - 20000 = 10000 ticks.
    const Bytes expected = file(1, 384, {track({{0, {0x90, 60, 100}},
                                                {200, {60, 0}},
                                                {100, meta(0x05, text("la"))},
                                                {0, {0x90, 62, 80}},
                                                {19700, {0xC1, 9}},
                                                {0, {0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
                                                {10000, {0xFF, 0x2F, 0x00}}},
                                               false)});
    EXPECT_EQ(bytes, expected);
    const MidiFile back = read(bytes);
    ASSERT_EQ(back.tracks.size(), 1u);
    ASSERT_EQ(back.tracks[0].events.size(), t.events.size());
    for (size_t i = 0; i < t.events.size(); ++i) {
        const MidiEvent& a = t.events[i];
        const MidiEvent& b = back.tracks[0].events[i];
        EXPECT_EQ(a.tick, b.tick);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.data1, b.data1);
        EXPECT_EQ(a.data2, b.data2);
        EXPECT_EQ(a.data, b.data);
    }
    EXPECT_EQ(back.tracks[0].endTick, 30000u);
}

// Gaps beyond the 28 bits of a delta time: empty text events bridge them, the events and
// the end keep their ticks, and the status byte follows each bridge again.
TEST(MidiFileWriter, BridgesGapsLongerThanADeltaTimeHolds) {
    // Format and division keep their defaults, which the expected header pins as 1 and 96.
    MidiFile f;
    authoring::MidiTrack t;
    MidiEvent on;
    on.status = 0x90;
    on.data1 = 60;
    on.data2 = 100;
    t.events.push_back(on);
    // One tick count past the largest delta, 0x0FFFFFFF: one bridge of that length leaves 6. From
    // here to the end at 0x30000000 are 0x1FFFFFFB ticks, one more bridge and 0x0FFFFFFC.
    on.tick = 0x10000005u;
    on.data2 = 0;
    t.events.push_back(on);
    t.endTick = 0x30000000u;
    f.tracks.push_back(t);

    const Bytes bytes = authoring::writeMidiFile(f);
    const Bytes bridge = meta(0x01, {});
    const Bytes expected = file(1, 96, {track({{0, {0x90, 60, 100}},
                                               {0x0FFFFFFF, bridge},
                                               {6, {0x90, 60, 0}},
                                               {0x0FFFFFFF, bridge},
                                               {0x0FFFFFFC, {0xFF, 0x2F, 0x00}}},
                                              false)});
    EXPECT_EQ(bytes, expected);
    const MidiFile back = read(bytes);
    ASSERT_EQ(back.tracks.size(), 1u);
    // Bridges come back as ordinary text events, so the notes are picked out by kind and anything
    // else must be an empty text.
    std::vector<uint32_t> noteTicks;
    for (const MidiEvent& e : back.tracks[0].events) {
        if (e.kind == MidiKind::Channel) {
            noteTicks.push_back(e.tick);
        } else {
            EXPECT_EQ(e.kind, MidiKind::Meta);
            EXPECT_EQ(e.status, 0x01);
            EXPECT_TRUE(e.data.empty());
        }
    }
    EXPECT_EQ(noteTicks, (std::vector<uint32_t>{0, 0x10000005u}));
    EXPECT_EQ(back.tracks[0].endTick, 0x30000000u);
}

}  // namespace
