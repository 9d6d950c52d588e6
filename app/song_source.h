// Where a command's song comes from: the built-in tune, or a song image file from disk,
// which is outside input and is validated before the player sees it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

struct SongSource {
    std::vector<uint32_t> storage;  // a file's bytes, kept aligned for in-place reading
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::string title;     // the window title and the base of the render file name
    std::string fileName;  // the default render file name
};

// path null or empty: the built-in tune. Answers false with a one-line error naming the
// file and what is wrong.
bool loadSong(const char* path, uint32_t sampleRate, SongSource* song, std::string* error);

}  // namespace app
