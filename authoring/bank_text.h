// The patch bank and global settings files: TOML that a musician can read and edit, with
// every patch byte under a readable key and symbolic names for modes, shapes and sources.
//
//   [program.0]                 one table per program number, 0 to 127
//   name = "lead"               optional, for the reader only
//   polyphony = 8               1 to 255
//   osc1.mode = "sine"          any key of the parameter table; omitted keys take their
//   filter1.cutoff = 90         default; values 0 to 127 or a symbol where one exists
//   routings = ["env2 100 filter1.cutoff"]   SOURCE AMOUNT DESTINATION, amount 64 = none
//
//   [drums.1]                   optional: a drum kit for MIDI channel 10, one table per
//   name = "kick"               sound in the order in which they get a channel of their
//   keys = { 35 = 36, 36 = 36 } own; keys maps a percussion key to the note it plays;
//   share = 1                   the sound whose channel it uses when the song leaves
//                               no channel for it; then the patch keys as above
//
//   [globals]                   optional: the global block (or a separate globals file,
//   reverb.time = 42            which holds the same keys at its top level)
//
// Errors name the file, the line and the full key ("program.3.osc1.mode").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/song_image.h"

namespace authoring {

inline constexpr int kMaxPrograms = 128;

// One sound of a drum kit: the percussion keys of MIDI channel 10 it plays, each as a
// note of its own patch, on a channel of its own.
struct DrumSound {
    int number = 0;  // the N of [drums.N], 1 to 16
    std::string name;
    Patch patch;
    uint8_t notes[128] = {};  // per percussion key: the note it plays, when keys[key]
    bool keys[128] = {};
    int share = 0;  // the sound whose channel it plays on without one of its own; 0: dropped
};

struct Bank {
    std::vector<Patch> patches;  // programs 0 to the highest defined; gaps hold the default patch
    std::vector<bool> defined;   // per program: given in the file
    bool hasGlobals = false;
    std::vector<uint8_t> globals;  // 23 bytes when hasGlobals
    std::vector<DrumSound> drums;  // by number
};

// Every byte at its default: an instrument that makes no sound until an oscillator is
// switched on, with every effect bypassed.
Patch defaultPatch();
std::vector<uint8_t> defaultGlobals();

// name is the file name used in errors, which read "NAME:LINE: KEY: what is wrong".
bool parseBank(std::string_view text, const std::string& name, Bank* bank, std::string* error);
bool parseGlobals(std::string_view text, const std::string& name, std::vector<uint8_t>* globals,
                  std::string* error);

// Writes every byte of every patch, symbols where they exist; globals (23 bytes) go into a
// [globals] table when given.
std::string writeBank(const std::vector<Patch>& patches, const std::vector<uint8_t>* globals);
std::string writeGlobals(const std::vector<uint8_t>& globals);

// Every key of both files with its byte, default, values and meaning.
std::string keyReference();

}  // namespace authoring
