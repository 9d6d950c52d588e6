// Writes the dense benchmark song as a song image file, so that the command line can render
// it as it renders any song: pendulum_dense_song FILE [CHANNELS].
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/dense_song.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: pendulum_dense_song FILE [CHANNELS 1-8]\n");
        return 2;
    }
    const int channels = argc == 3 ? std::atoi(argv[2]) : 8;
    if (channels < 1 || channels > 8) {
        std::fprintf(stderr, "pendulum_dense_song: CHANNELS is 1 to 8, not '%s'\n", argv[2]);
        return 2;
    }
    const std::vector<uint8_t> image = bench::denseSongImage(channels);
    if (image.empty()) {
        std::fprintf(stderr, "pendulum_dense_song: the song does not build\n");
        return 1;
    }
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (std::fclose(f) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
