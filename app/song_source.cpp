#include "app/song_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/texts.h"
#include "player/song_validator.h"

extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace app {

namespace {

std::string baseNameWithoutExtension(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    return base;
}

}  // namespace

bool loadSong(const char* path, uint32_t sampleRate, SongSource* song, std::string* error) {
    if (!path || !*path) {
        song->data = builtinSongImage;
        song->size = builtinSongImageSize;
        song->title = kTuneTitle;
        song->fileName = kTuneFile;
        std::string why;
        if (!player::validateSongImage(song->data, song->size, sampleRate, &why)) {
            *error = "built-in song: " + why;
            return false;
        }
        return true;
    }
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        *error = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > (64u << 20)) {
            std::fclose(f);
            *error = std::string(path) + ": too large for a song image";
            return false;
        }
    }
    bool readError = std::ferror(f);
    std::fclose(f);
    if (readError) {
        *error = std::string(path) + ": read error";
        return false;
    }
    std::string why;
    if (!player::validateSongImage(bytes.data(), bytes.size(), sampleRate, &why)) {
        *error = std::string(path) + ": " + why;
        return false;
    }
    song->storage.assign((bytes.size() + 3) / 4, 0);
    std::memcpy(song->storage.data(), bytes.data(), bytes.size());
    song->data = reinterpret_cast<const uint8_t*>(song->storage.data());
    song->size = bytes.size();
    song->title = baseNameWithoutExtension(path);
    song->fileName = song->title + ".wav";
    return true;
}

}  // namespace app
