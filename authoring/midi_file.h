// Standard MIDI Files: a reader that checks every length and offset against the bytes it
// was given (the input comes from outside), and a writer that makes files the reader and
// ordinary sequencers accept. Ticks are absolute in memory and deltas in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace authoring {

enum class MidiKind : uint8_t { Channel, Meta, SysEx };

struct MidiEvent {
    uint32_t tick = 0;
    MidiKind kind = MidiKind::Channel;
    uint8_t status = 0;  // channel: the status byte; meta: the type; sysex: 0xF0 or 0xF7
    uint8_t data1 = 0;   // channel messages only
    uint8_t data2 = 0;
    std::vector<uint8_t> data;  // meta and sysex payload
    uint32_t offset = 0;        // where the event starts in the file it was read from
};

struct MidiTrack {
    std::vector<MidiEvent> events;  // by tick; the end of track is not among them
    uint32_t endTick = 0;           // the tick of the end of track
};

struct MidiFile {
    uint16_t format = 1;
    uint16_t division = 96;  // ticks per quarter note; bit 15 set is a frame-based division
    std::vector<MidiTrack> tracks;
};

inline constexpr uint8_t kMetaChannelPrefix = 0x20;
inline constexpr uint8_t kMetaEndOfTrack = 0x2F;
inline constexpr uint8_t kMetaTempo = 0x51;
inline constexpr uint8_t kMetaTimeSignature = 0x58;
inline constexpr uint8_t kMetaLyric = 0x05;
inline constexpr uint8_t kMetaTrackName = 0x03;
inline constexpr uint8_t kMetaSequencerSpecific = 0x7F;

// Running status is honoured across meta and system exclusive events as well, as many
// files rely on. Fails with a message that names the track and the byte offset.
bool readMidiFile(const uint8_t* data, size_t size, MidiFile* file, std::string* error);

// Channel messages use running status; every track ends with an end of track at
// max(endTick, its last event). A gap longer than a delta time holds (2^28 - 1 ticks) is
// bridged by empty text events.
std::vector<uint8_t> writeMidiFile(const MidiFile& file);

// The number of data bytes of a channel message with this status byte.
int channelDataBytes(uint8_t status);

}  // namespace authoring
