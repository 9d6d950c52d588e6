// Fuzz harness: MIDI files through the reader, the import into a song and the compiler
// with a fixed bank; every song that compiles is exported, must compile back to the same
// image, and plays a few frames.
//
// Input: one option byte, then the MIDI file. The option byte picks the rescaling
// (bits 0-1: keep, 48, 96 or 1000 ticks per quarter note) and an end tick (bit 2 set:
// bits 3-7 times 97).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "authoring/bank_text.h"
#include "authoring/song_compiler.h"
#include "data/test_song.h"
#include "player/player.h"

namespace {

// Large enough for every file the authoring tools meet in practice, small enough that the
// event vectors of a worst-case file stay far below the fuzzer's memory limit.
constexpr size_t kMaxInput = 64 * 1024;

// Program 0 sounds (a sine); programs 1 to 7 are defined with their defaults. A change to
// a higher program is refused by the compiler, which is a path of its own; a bank of all
// 128 programs would make every export and compile ten times slower.
constexpr int kPrograms = 8;

const std::string& bankText() {
    static const std::string text = [] {
        std::string t = authoring::writeBank({data::sinePatch()}, nullptr);
        for (int p = 1; p < kPrograms; ++p) t += "[program." + std::to_string(p) + "]\n";
        return t;
    }();
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    const uint8_t option = data[0];
    static const uint32_t kDivisions[4] = {0, 48, 96, 1000};

    authoring::CompileInput input;
    input.midiName = "input.mid";
    input.midi.assign(data + 1, data + size);
    input.bank = {"bank", bankText(), true};
    input.options.division = kDivisions[option & 3];
    input.options.hasEndTick = (option & 4) != 0;
    input.options.endTick = uint32_t(option >> 3) * 97u;

    authoring::CompileOutput compiled;
    std::string error;
    if (!authoring::compileSong(input, &compiled, &error)) return 0;

    // A compiled image is laid out the way compile lays it out: its export must compile
    // back to the same bytes.
    authoring::ExportOutput exported;
    if (!authoring::exportSong(compiled.image.data(), compiled.image.size(), false, &exported, &error)) std::abort();
    authoring::CompileInput back;
    back.midiName = "exported.mid";
    back.midi = exported.midi;
    back.bank = {"exported.bank", exported.bank, true};
    authoring::CompileOutput again;
    if (!authoring::compileSong(back, &again, &error)) std::abort();
    if (again.image != compiled.image) std::abort();

    // The player reads the image in place: an aligned copy lives while it is open.
    std::vector<uint32_t> storage((compiled.image.size() + 3) / 4);
    std::memcpy(storage.data(), compiled.image.data(), compiled.image.size());
    static player::Player* p = new player::Player();
    if (!p->open(reinterpret_cast<const uint8_t*>(storage.data()), 44100)) std::abort();
    p->play(0);
    static float buffer[2 * 256];
    for (int i = 0; i < 2 && p->isPlaying(); ++i) p->render(buffer, 256, false);
    p->stop(0);
    return 0;
}
