// A sound set for the instrument: the patch map, global block and speech texts that a
// song image or a patch bank file holds, read and checked away from the audio thread.
// Every set answers for all 128 program numbers (programs a file leaves out get the
// silent default patch), so no program change from a keyboard reads past the map.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace plugin {

inline constexpr int kSoundSetPrograms = 128;
inline constexpr int kSoundSetTexts = 256;
inline constexpr int kSoundSetGlobals = 23;

struct SoundSet {
    std::string path;  // empty: the built-in tune's sounds
    std::vector<uint8_t> patchMap;
    uint8_t globals[kSoundSetGlobals] = {};
    std::vector<std::string> texts;
    const char* textTable[kSoundSetTexts] = {};
    // The program each channel starts with (the built-in sounds start channels 1 to 8 on
    // the tune's programs 0 to 7, so that a keyboard reaches all of them at once).
    uint8_t startPrograms[16] = {};
    // The file as it was read, to notice when it is saved again.
    timespec mtime{};
    off_t size = 0;
};

// The built-in tune's patch map, global block and texts.
bool loadBuiltinSounds(SoundSet* set, std::string* error);

// A song image (binary: its time division's high byte is 0) or a patch bank (TOML text).
// error gets the one-line reason `pendulum compile` or `pendulum render` gives for the
// same file.
bool loadSoundFile(const std::string& path, SoundSet* set, std::string* error);

// The file's modification time and size as they are now; false when it cannot be read.
bool soundFileStamp(const std::string& path, timespec* mtime, off_t* size);

}  // namespace plugin
