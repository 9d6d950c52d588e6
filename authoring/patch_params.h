// The readable names of every patch byte and every global parameter byte, their ranges,
// their defaults and the symbolic names of their values: the vocabulary of the patch bank
// and global settings files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "synth/base/patch_layout.h"

namespace authoring {

// The synthesizer's names of the values of a mode byte.
using Symbol = synth::NamedValue;

// A set of symbolic values for one kind of parameter ("oscillator mode").
struct SymbolSet {
    const char* what;
    const Symbol* symbols;
    int count;
};

struct ParamInfo {
    const char* key;       // "osc1.mode"
    uint8_t byte;          // position in the patch or the global block
    uint8_t defaultValue;  // the value of an omitted key
    const SymbolSet* symbols;  // null: numbers only
    bool flag;             // also accepts true (1) and false (0)
    const char* meaning;   // one line for the key reference
};

inline constexpr int kPatchParamCount = 88;   // voice bytes 0 to 58, channel bytes 59 to 87
inline constexpr int kGlobalParamCount = 23;  // byte 22 is not read by the synthesizer
inline constexpr uint8_t kDefaultPolyphony = 8;
inline constexpr uint8_t kParamMax = 127;

// Indexed by byte.
const ParamInfo* patchParams();
const ParamInfo* globalParams();

const ParamInfo* findPatchParam(std::string_view key);
const ParamInfo* findGlobalParam(std::string_view key);

// Routing sources: velocity, cc1 to cc7, env1, env2, lfo1, lfo2, note.
const SymbolSet& routingSources();

// The symbol of a value, or null when the set has none for it.
const char* symbolName(const SymbolSet& set, uint8_t value);
// Finds a symbol by name; false when the set has no such name.
bool symbolValue(const SymbolSet& set, std::string_view name, uint8_t* value);
// "off, tri-saw, pulse" for error messages.
std::string symbolList(const SymbolSet& set);

// The name of a routing destination byte (a patch parameter key), or null above 87.
const char* destinationName(uint8_t destination);

}  // namespace authoring
