// Song images from a MIDI file, a patch bank and optional globals and texts files, and
// back: the work of `pendulum compile` and `pendulum export`, without the file system.
// Compiling what an export wrote gives back the exported image byte for byte, whenever
// the image's blocks are laid out as compile lays them out (export checks, and warns when
// they are not).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "authoring/song_midi.h"

namespace authoring {

// A named input: the name is what error messages call it.
struct TextInput {
    std::string name;
    std::string text;
    bool given = false;
};

struct CompileInput {
    std::string midiName;
    std::vector<uint8_t> midi;
    TextInput bank;          // not given: the General MIDI bank plays every program
    TextInput generalMidi;   // the General MIDI bank, for the programs the bank lacks
    bool strict = false;     // a program the bank lacks is an error, not a fallback
    TextInput globals;  // overrides the bank's [globals]; neither: the defaults
    TextInput texts;    // one text per line; overrides the file's lyrics
    MidiImportOptions options;
};

struct CompileOutput {
    std::vector<uint8_t> image;
    std::vector<std::string> warnings;
    int channels = 0;  // channels with notes
    size_t events = 0;
    size_t programs = 0;
    size_t texts = 0;
    std::vector<std::pair<uint8_t, std::string>> drumChannels;  // channel 0 to 15, the kit's sound
};

// The sample rate at which a compiled song must pass the loader's checks.
inline constexpr uint32_t kCompileSampleRate = 44100;

bool compileSong(const CompileInput& input, CompileOutput* output, std::string* error);

struct ExportOutput {
    std::vector<uint8_t> midi;
    std::string bank;     // with a [globals] table unless the globals are separate
    std::string globals;  // when separate
    std::vector<std::string> warnings;
};

// The image must have passed the loader's checks.
bool exportSong(const uint8_t* image, size_t size, bool separateGlobals, ExportOutput* output,
                std::string* error);

// Texts files: every line is one text, taken as it stands (a carriage return before the
// line feed is dropped); the last line needs no line feed.
std::vector<std::string> parseTextsFile(const std::string& text);

}  // namespace authoring
