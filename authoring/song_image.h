// An editable song model and its song image: the column-ordered bytes the player reads.
// The builder and the reader are exact inverses for every image the builder can make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace authoring {

// One event of a column at an absolute tick; b is used by notes (velocity) and pitch bends.
struct Event {
    uint32_t tick = 0;
    uint8_t a = 0;
    uint8_t b = 0;
};

struct ChannelTrack {
    std::vector<Event> notes;     // a = note, b = velocity (0 ends the note)
    std::vector<Event> programs;  // a = program
    std::vector<Event> bends;     // a = first data byte, b = second
    std::vector<Event> controllers[7];  // controllers 1 to 7, a = value
    bool empty() const;
};

struct GlobalEntry {
    uint32_t tick = 0;
    uint32_t tempo = 500000;  // microseconds per quarter note
    uint8_t numerator = 4;
    uint8_t denominator = 4;
    uint8_t third = 8;
};

struct Routing {
    uint8_t source = 0;
    uint8_t amount = 64;
    uint8_t destination = 0;
};

struct Patch {
    uint8_t params[88] = {};  // voice bytes 0 to 58, channel bytes 59 to 87
    uint8_t polyphony = 1;
    std::vector<Routing> routings;
};

struct Song {
    uint32_t timeDivision = 96;
    uint32_t lastTick = 0;
    std::vector<GlobalEntry> globals;
    ChannelTrack channels[16];
    std::vector<uint8_t> globalParams;  // 23 bytes in the tune
    std::vector<uint8_t> patchMap;
    std::vector<uint8_t> speechBlock;
};

// Builds the image. Events of a column are stored in the order given, which must be by
// tick. Fails (with a reason) when the song cannot be expressed: a channel with events
// but no notes, an event out of order, a gap of 2^24 ticks or more.
bool buildSongImage(const Song& song, std::vector<uint8_t>* image, std::string* error);

// Reads an image that passed validation back into the model.
bool readSongImage(const uint8_t* data, size_t size, Song* song, std::string* error);

std::vector<uint8_t> buildPatchMap(const std::vector<Patch>& patches);
// Reads patches 0..count-1 of a patch map whose offset table holds count entries; the
// count is the first offset / 4.
std::vector<Patch> readPatchMap(const std::vector<uint8_t>& map);

std::vector<uint8_t> buildSpeechBlock(const std::vector<std::string>& texts);
std::vector<std::string> readSpeechBlock(const std::vector<uint8_t>& block);

}  // namespace authoring
