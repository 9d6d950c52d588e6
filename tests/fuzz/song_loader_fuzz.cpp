// Fuzz harness: the song loader's validation, then a few frames of every accepted song.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "player/player.h"
#include "player/song_validator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    if (!player::validateSongImage(data, size, 44100, &error)) return 0;
    // The player reads in place: keep an aligned copy alive while it is open.
    std::vector<uint32_t> storage((size + 3) / 4);
    std::memcpy(storage.data(), data, size);
    static player::Player* p = new player::Player();
    if (!p->open(reinterpret_cast<const uint8_t*>(storage.data()), 44100)) return 0;
    p->play(0);
    static float buffer[2 * 1024];
    for (int i = 0; i < 4 && p->isPlaying(); ++i) p->render(buffer, 1024, false);
    p->stop(0);
    return 0;
}
