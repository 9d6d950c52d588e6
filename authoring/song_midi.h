// Between songs and Standard MIDI Files: the events of a song as a MIDI file a sequencer
// can edit, and a MIDI file's events as a song.
//
// A MIDI file maps onto a song like this:
// - MIDI channel n is channel n - 1. Notes (a note off is a note with velocity 0), program
//   changes, pitch bends and controllers 1 to 7 are kept; other controllers, key and
//   channel pressure and system exclusive events are dropped with a warning.
// - Tempo and time signature events of every track form the global track. An entry takes
//   one tempo and one time signature event of the same tick; a second one of either kind
//   on that tick starts another entry, which begins with the values in force. The
//   signature's fourth byte (32nd notes per quarter note) is the entry's third byte.
// - Lyric events of MIDI channel 16's track are the speech texts, in order. That track is
//   one whose channel prefix event names channel 16, or, without a prefix, one whose
//   channel messages are all on channel 16.
// - Tracks are merged by tick; events of the same tick keep the order of their track
//   number, then of their place in the track, so every column keeps the file's order.
// - MIDI as musicians write it: controller 10 (pan) reaches controllers 3 and 4, its
//   distance right and left of the centre, unless the file uses those controllers itself
//   (or on MIDI channel 16, whose speech voice reads controller 4);
//   the sustain pedal (controller 64) holds note-offs until it lifts, and a key struck
//   again while the pedal holds it is released first. After a program change, which
//   clears controllers 1 to 6 in the synthesizer, the values in force are sent again.
// - A song that sings nothing (no lyrics, no texts given) plays MIDI channel 16 on a
//   channel the song leaves free, since the speech voice, which takes the sixteenth
//   channel's sound, is silent without texts.
// - With a drum kit, MIDI channel 10's keys play the kit's sounds, each on a channel the
//   song leaves free (channel 10 itself first, never channel 16), with channel 10's
//   controllers; keys the kit lacks are dropped with a warning.
// - The song ends at the end-of-track marker, or 2 seconds (the longest release and
//   reverb tail) after the last note-off when that is later, and a closing event (the
//   value of controller 7 in force, on the lowest channel that plays) marks that tick.
//   A file that carries its last tick ('E' below) or --end-tick sets the end exactly,
//   and a carried last tick also keeps the file's controllers as they are.
// - What a MIDI file cannot hold directly travels in sequencer-specific events (the
//   non-commercial maker number 0x7D, then "pnd" and a kind letter): 'E' at the song's
//   last tick, 'D' a time division above 32767 (four bytes), and 'T' a time signature
//   whose denominator is not a power of two (numerator, denominator, third byte), which
//   replaces a time signature right before it on the same tick in the same track; 'S' the
//   size of a speech block that is longer than its texts (four bytes), the rest being
//   zero bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "authoring/bank_text.h"
#include "authoring/midi_file.h"
#include "authoring/song_image.h"

namespace authoring {

struct MidiImportOptions {
    uint32_t division = 0;  // 0 keeps the file's; otherwise every tick is rescaled to it
    bool hasEndTick = false;
    uint32_t endTick = 0;  // in the song's ticks, after rescaling
    const std::vector<DrumSound>* drums = nullptr;  // the kit for MIDI channel 10, if any
    bool textsGiven = false;  // the speech texts come from elsewhere than the lyrics
};

// A channel that plays one sound of the drum kit; its program event at tick 0 waits for
// the program number the compiler gives the sound.
struct DrumChannel {
    uint8_t channel = 0;
    size_t sound = 0;  // index into the kit
};

// The tail after the last note-off that a song without an exact end keeps.
inline constexpr uint32_t kTailMicroseconds = 2000000;

// A program change of the file, for checking against the patch bank.
struct ProgramUse {
    uint8_t program = 0;
    uint8_t channel = 0;  // 0 to 15
    int track = 0;        // 1 for the file's first track
    uint32_t tick = 0;    // the file's tick
};

struct MidiImport {
    Song song;  // division, last tick, global track and channel tracks; the blocks are empty
    std::vector<std::string> texts;
    uint32_t speechBlockSize = 0;  // from an 'S' event: pad the speech block to this size
    std::vector<ProgramUse> programUses;
    std::vector<DrumChannel> drumChannels;
    std::vector<std::string> warnings;
};

bool songFromMidi(const MidiFile& file, const MidiImportOptions& options, MidiImport* result,
                  std::string* error);

// The song's timing and channel events, and the texts as lyrics on channel 16's track.
// Channel events follow in the order in which the player sends them.
bool midiFromSong(const Song& song, const std::vector<std::string>& texts, MidiFile* file,
                  std::vector<std::string>* warnings, std::string* error);

}  // namespace authoring
