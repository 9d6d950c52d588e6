/*
 * Fills a SongSource with a validated image, either pointing straight at the built-in array or
 * reading a file or standard input whole into memory. Bytes pass a size cap, a check for foreign
 * signatures and the validator for the given sample rate before being copied into word storage. A
 * file that fails any step leaves the SongSource as it was.
 */
#include "app/song_source.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/texts.h"
#include "player/song_validator.h"

extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace app {

namespace {

// "songs/tune.v2.bin" gives "tune.v2"; a leading dot is no extension, so ".tune" stays whole.
std::string baseNameWithoutExtension(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    return base;
}

// Files that are plainly something else: a Standard MIDI File, a RIFF (WAV) file.
bool looksLikeOtherFile(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 4) return false;
    return !std::memcmp(bytes.data(), "MThd", 4) || !std::memcmp(bytes.data(), "RIFF", 4);
}

}  // namespace

bool loadSong(const char* path, uint32_t sampleRate, SongSource* song, std::string* error) {
    if (!path || !*path) {
        song->data = builtinSongImage;
        song->size = builtinSongImageSize;
        song->title = kTuneTitle;
        song->fileName = kTuneFile;
        std::string why;
        // The song's fields are already filled here, so a failure leaves them set.
        if (!player::validateSongImage(song->data, song->size, sampleRate, &why)) {
            *error = "built-in song: " + why;
            return false;
        }
        return true;
    }
    // "-" is standard input, as `-o -` writes a song image to standard output.
    const bool fromStdin = !std::strcmp(path, "-");
    const std::string name = fromStdin ? "standard input" : path;
    struct stat info;
    // Opening a directory for reading can succeed, with only the read failing. A failed stat falls
    // through to fopen, whose errno makes the message.
    if (!fromStdin && stat(path, &info) == 0 && S_ISDIR(info.st_mode)) {
        *error = name + ": is a directory, not a song image";
        return false;
    }
    FILE* f = fromStdin ? stdin : std::fopen(path, "rb");
    if (!f) {
        *error = name + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        // Checked after each chunk, so memory overshoots 67,108,864 bytes by at most one chunk;
        // exactly that size passes.
        if (bytes.size() > (64u << 20)) {
            if (!fromStdin) std::fclose(f);
            *error = name + ": too large for a song image";
            return false;
        }
    }
    // Taken before fclose, which may change errno; EIO stands in for zero so the failure still
    // counts.
    const int readError = std::ferror(f) ? (errno ? errno : EIO) : 0;
    if (!fromStdin) std::fclose(f);
    if (readError) {
        *error = name + ": " + std::strerror(readError);
        return false;
    }
    std::string why;
    // A signature match skips the validator and leaves why empty, hence the repeated test below.
    if (looksLikeOtherFile(bytes) || !player::validateSongImage(bytes.data(), bytes.size(), sampleRate, &why)) {
        // A song image has no signature, so its first field says whether it is one at all.
        if (looksLikeOtherFile(bytes) || why.rfind("time division", 0) == 0 || why.rfind("too short", 0) == 0) {
            *error = name + ": not a song image (a MIDI file? use 'pendulum compile')";
        } else {
            *error = name + ": " + why;
        }
        return false;
    }
    // Rounded up to whole words: 10 bytes take 3 words, the last two bytes zero, while size stays
    // 10.
    song->storage.assign((bytes.size() + 3) / 4, 0);
    std::memcpy(song->storage.data(), bytes.data(), bytes.size());
    // Points into this object's own storage, so a copied SongSource would still refer to the
    // original's.
    song->data = reinterpret_cast<const uint8_t*>(song->storage.data());
    song->size = bytes.size();
    song->title = fromStdin ? "stdin" : baseNameWithoutExtension(path);
    song->fileName = song->title + ".wav";
    return true;
}

}  // namespace app
