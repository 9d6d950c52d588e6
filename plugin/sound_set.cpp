/*
 * Builds a SoundSet from the linked-in song image or from a file. Both song image routes pass
 * through fromSongImage, which validates before it parses; a patch bank goes through the text
 * parser instead. All of them end in fill, which brings the patches, globals and texts to the
 * fixed sizes the set promises. Since fill runs after the last check that can fail, a refused file
 * leaves the set's sounds untouched.
 */
#include "plugin/sound_set.h"

#include <sys/stat.h>

#include <cstring>

#include "authoring/bank_text.h"
#include "authoring/file_access.h"
#include "authoring/song_image.h"
#include "player/song_validator.h"

extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace plugin {

namespace {

constexpr size_t kMaxSoundFile = 64u << 20;
// Song images are checked at the rate the compiler checks them; the sounds do not depend
// on the rate.
constexpr uint32_t kCheckRate = 44100;
const char kNoText[] = " ";

void fill(SoundSet* set, const std::vector<authoring::Patch>& given, const uint8_t* globals, size_t globalsSize,
          std::vector<std::string> texts) {
    std::vector<authoring::Patch> patches = given;
    // Pads a short list with the default patch and cuts a long one, so the map is built from
    // exactly 128 patches.
    patches.resize(kSoundSetPrograms, authoring::defaultPatch());
    set->patchMap = authoring::buildPatchMap(patches);
    std::memset(set->globals, 0, sizeof set->globals);
    // A shorter block leaves zeros behind it from the memset; a longer one is cut.
    std::memcpy(set->globals, globals, globalsSize < sizeof set->globals ? globalsSize : sizeof set->globals);
    set->texts = std::move(texts);
    for (int j = 0; j < kSoundSetTexts; ++j) {
        // The entries point into set->texts, so the texts are moved in first and must not change
        // afterwards; a copied set would still point at the original's strings. Unfilled entries
        // get a one-space string rather than null.
        set->textTable[j] = size_t(j) < set->texts.size() ? set->texts[size_t(j)].c_str() : kNoText;
    }
}

bool fromSongImage(const uint8_t* data, size_t size, const std::string& name, SoundSet* set, std::string* error) {
    std::string why;
    if (!player::validateSongImage(data, size, kCheckRate, &why)) {
        *error = name + ": " + why;
        return false;
    }
    // The reader wants the image aligned as the player reads it.
    std::vector<uint32_t> aligned((size + 3) / 4, 0);
    // The word count rounds up, so 5 bytes get two words with a zeroed tail, while the reader is
    // still given the true size.
    std::memcpy(aligned.data(), data, size);
    authoring::Song song;
    if (!authoring::readSongImage(reinterpret_cast<const uint8_t*>(aligned.data()), size, &song, &why)) {
        *error = name + ": " + why;
        return false;
    }
    fill(set, authoring::readPatchMap(song.patchMap), song.globalParams.data(), song.globalParams.size(),
         authoring::readSpeechBlock(song.speechBlock));
    return true;
}

}  // namespace

bool loadBuiltinSounds(SoundSet* set, std::string* error) {
    set->path.clear();
    set->mtime = timespec{};
    set->size = 0;
    if (!fromSongImage(builtinSongImage, builtinSongImageSize, "built-in song", set, error)) return false;
    for (uint8_t ch = 0; ch < 8; ++ch) set->startPrograms[ch] = ch;
    return true;
}

bool soundFileStamp(const std::string& path, timespec* mtime, off_t* size) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    *mtime = st.st_mtim;
    *size = st.st_size;
    return true;
}

bool loadSoundFile(const std::string& path, SoundSet* set, std::string* error) {
    timespec mtime{};
    off_t size = 0;
    // Stamped before reading: a save that lands while the file is read is seen next time.
    soundFileStamp(path, &mtime, &size);
    std::vector<uint8_t> bytes;
    if (!authoring::readWholeFile(path, kMaxSoundFile, &bytes, error)) return false;
    // TOML text cannot contain a zero byte, so one in the fourth place marks an image. Files under
    // four bytes go to the bank parser.
    const bool image = bytes.size() >= 4 && bytes[3] == 0;
    if (image) {
        if (!fromSongImage(bytes.data(), bytes.size(), path, set, error)) return false;
    } else {
        authoring::Bank bank;
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!authoring::parseBank(text, path, &bank, error)) return false;
        const std::vector<uint8_t> globals = bank.hasGlobals ? bank.globals : authoring::defaultGlobals();
        fill(set, bank.patches, globals.data(), globals.size(), {});
    }
    // Reached on success alone: after a failed load the set keeps its former path and stamp.
    set->path = path;
    set->mtime = mtime;
    set->size = size;
    return true;
}

}  // namespace plugin
