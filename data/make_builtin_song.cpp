// Writes the built-in song image, built from its source, to the file given.
#include <cstdio>
#include <string>
#include <vector>

#include "data/test_song.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_builtin_song OUT\n");
        return 2;
    }
    std::vector<uint8_t> image;
    std::string error;
    if (!authoring::buildSongImage(data::makeTestSong(), &image, &error)) {
        std::fprintf(stderr, "make_builtin_song: %s\n", error.c_str());
        return 1;
    }
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_builtin_song: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
