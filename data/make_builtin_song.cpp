// Writes the built-in song image, compiled from the tune's source directory, to the file
// given.
#include <cstdio>
#include <string>
#include <vector>

#include "data/tune_source.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_builtin_song SOURCE_DIR OUT\n");
        return 2;
    }
    std::vector<uint8_t> image;
    std::string error;
    if (!data::compileTune(argv[1], &image, &error)) {
        std::fprintf(stderr, "make_builtin_song: %s\n", error.c_str());
        return 1;
    }
    FILE* f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_builtin_song: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
