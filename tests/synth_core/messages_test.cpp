/*
 * Feeds batches of MIDI bytes to a synth instance and checks the voices, gates and controllers
 * they leave in its state, without rendering any audio. Each test starts from a new instance, so
 * voices fill from number 0 and the expected voice numbers can be written out. State carries over
 * between the batches of one test, so the order of the sends matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "authoring/song_image.h"
#include "data/test_song.h"
#include "synth/engine/synth_instance.h"

namespace {

using namespace synth;

// Programs: 0 polyphony 8, 1 polyphony 2, 2 polyphony 64, 3 polyphony 0.
struct Fixture {
    // The instance is given a raw pointer into this vector. Declared before the instance, it is
    // also destroyed after it.
    std::vector<uint8_t> patchMap;
    std::unique_ptr<SynthInstance> s = std::make_unique<SynthInstance>();
    Fixture() {
        authoring::Patch a = data::sinePatch(), b = a, c = a, d = a;
        a.polyphony = 8;
        b.polyphony = 2;
        c.polyphony = 64;
        d.polyphony = 0;
        patchMap = authoring::buildPatchMap({a, b, c, d});
        init(*s, patchMap.data(), 44100);
    }
    // processMessages is given no length, so 0xFD marks the end of the batch. The bytes are taken
    // by value, which leaves the caller's list without the marker.
    void send(std::vector<uint8_t> bytes) {
        bytes.push_back(0xFD);
        processMessages(*s, bytes.data());
    }
    // A released voice still counts here: its gate is 0 but it keeps its owner until it is freed
    // or taken.
    int ownedBy(int ch) const {
        int n = 0;
        for (int v = 0; v < kVoiceCount; ++v) n += s->owner[v] == ch;
        return n;
    }
};

TEST(Messages, RunningStatusStartsASecondNote) {
    Fixture f;
    f.send({0x90, 0x3C, 0x64, 0x3E, 0x64});
    EXPECT_EQ(f.s->owner[0], 0);
    EXPECT_EQ(f.s->owner[1], 0);
    EXPECT_EQ(f.s->voices[0].note, 0x3C);
    EXPECT_EQ(f.s->voices[1].note, 0x3E);
    EXPECT_EQ(f.s->voices[1].gate, 1);
    EXPECT_EQ(f.s->lastVoice[0], 1);
    EXPECT_EQ(f.s->allocationCounter, 2u);
}

// With no running status set, there is no message these bytes could belong to.
TEST(Messages, DataBytesBeforeAnyStatusAreIgnored) {
    Fixture f;
    f.send({0x3C, 0x00});
    EXPECT_EQ(f.ownedBy(0), 0);
    EXPECT_EQ(f.s->runningStatus, 0u);
}

TEST(Messages, NoteOffReleasesOnlyTheLowestHeldVoiceOfThatNote) {
    Fixture f;
    f.send({0x90, 60, 100, 60, 100});
    f.send({0x80, 60, 0});
    EXPECT_EQ(f.s->voices[0].gate, 0);
    EXPECT_EQ(f.s->voices[1].gate, 1);
    f.send({0x90, 60, 0});  // velocity 0 is a note off
    EXPECT_EQ(f.s->voices[1].gate, 0);
}

// Notes 60 and 62 fill the limit of two, so 64 takes voice 0 although other voices are free.
TEST(Messages, StealingWithinThePolyphonyLimitPrefersReleasedVoices) {
    Fixture f;
    f.send({0xC1, 1});  // polyphony 2 on channel 1
    f.send({0x91, 60, 100, 62, 100});
    f.send({0x91, 64, 100});  // takes the older held voice
    EXPECT_EQ(f.s->voices[0].note, 64);
    EXPECT_EQ(f.ownedBy(1), 2);
    f.send({0x81, 64, 0});  // release the newest (voice 0)
    f.send({0x91, 65, 100});
    EXPECT_EQ(f.s->voices[0].note, 65) << "the released voice goes first, even being newer";
    EXPECT_EQ(f.s->voices[1].note, 62);
}

// Running status packs all 64 notes into one batch, and voice 0 gets the first of them. The
// polyphony limit cannot supply a voice for channel 3, which owns none, so the search must cross
// channels.
TEST(Messages, FullSynthTakesTheOldestVoiceOfAll) {
    Fixture f;
    f.send({0xC2, 2});  // polyphony 64 on channel 2
    std::vector<uint8_t> notes = {0x92};
    for (int i = 0; i < 64; ++i) {
        notes.push_back(uint8_t(i));
        notes.push_back(100);
    }
    f.send(notes);
    ASSERT_EQ(f.ownedBy(2), 64);
    f.send({0x93, 70, 100});  // channel 3, under its limit of 8, every voice held elsewhere
    EXPECT_EQ(f.s->owner[0], 3);
    EXPECT_EQ(f.s->voices[0].note, 70);
}

// The program change takes effect before the note that follows it in the same batch.
TEST(Messages, PolyphonyZeroDropsTheNote) {
    Fixture f;
    f.send({0xC4, 3, 0x94, 60, 100});
    EXPECT_EQ(f.ownedBy(4), 0);
}

TEST(Messages, ProgramChangesAndControllers) {
    Fixture f;
    f.send({0xB0, 1, 50, 7, 90, 0x90, 60, 100});
    EXPECT_EQ(f.s->controllers[0][1], 50);
    f.send({0xC0, 0});  // the same program: voices stay, controllers 1 to 6 clear
    EXPECT_EQ(f.ownedBy(0), 1);
    EXPECT_EQ(f.s->controllers[0][1], 0);
    EXPECT_EQ(f.s->controllers[0][7], 90);
    // 0x81 would be a status byte elsewhere, but here it is read as the program's data byte. Slot
    // 0 of the controllers holds the current program, hence the 1 below.
    f.send({0xC0, 0x81});  // program 1 (the low seven bits): the voices are freed
    EXPECT_EQ(f.ownedBy(0), 0);
    EXPECT_EQ(f.s->controllers[0][0], 1);
    EXPECT_EQ(f.s->controllers[0][7], 90);
}

TEST(Messages, Controller120CutsAndControllers123To127Release) {
    Fixture f;
    f.send({0x90, 60, 100, 0x91, 61, 100});
    f.send({0xB1, 123, 0});
    // Controller 123 only closes the gate, so the voice stays owned; controller 120 takes the
    // voice away at once.
    EXPECT_EQ(f.ownedBy(1), 1);
    EXPECT_EQ(f.s->voices[1].gate, 0);
    EXPECT_EQ(f.s->voices[0].gate, 1);
    f.send({0xB0, 120, 0});
    EXPECT_EQ(f.ownedBy(0), 0);
}

TEST(Messages, MessagesWithoutEffectAreSkippedByTheirDataCounts) {
    Fixture f;
    // 0xA0 carries a note and a value just as a note on does. Were it taken for one, voice 1 would
    // hold 60 instead of 61.
    f.send({0xE0, 1, 2, 0xD0, 5, 0xA0, 60, 1, 0x90, 60, 100, 0xF8, 0x91, 61, 100});
    EXPECT_EQ(f.s->voices[0].note, 60);
    EXPECT_EQ(f.s->voices[1].note, 61);
    EXPECT_EQ(f.s->owner[1], 1);
}

TEST(Messages, CutShortMessagesAndDataAfterSystemBytesEndTheBatch) {
    Fixture f;
    f.send({0x90, 60});  // the end marker arrives where the velocity should be
    EXPECT_EQ(f.ownedBy(0), 0);
    // The complete note on for 61 is dropped too, because the data after 0xFE has already ended
    // the batch.
    f.send({0xFE, 60, 100, 0x90, 61, 100});
    EXPECT_EQ(f.ownedBy(0), 0);
}

TEST(Messages, ResetReinitialisesEverything) {
    Fixture f;
    f.send({0x90, 60, 100, 0xB0, 7, 3});
    f.send({0xFF, 0x91, 62, 100});
    EXPECT_EQ(f.ownedBy(0), 0);
    EXPECT_EQ(f.s->controllers[0][7], 127);
    EXPECT_EQ(f.s->owner[0], 1) << "status bytes after the reset still work";
    // The reset also forgets the running status 0x91, or 62 and 100 would start a new note on
    // channel 1.
    f.send({0xFF, 62, 100});
    EXPECT_EQ(f.ownedBy(1), 0) << "data bytes after a reset end the batch";
}

}  // namespace
