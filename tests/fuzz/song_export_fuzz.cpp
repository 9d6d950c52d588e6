// Fuzz harness: `pendulum export` on hostile song images, run in process (an image of odd
// length is exported with a separate globals file). It must refuse exactly what the
// loader's checks refuse and then write nothing; the files of an accepted song must
// compile, and the compiled image must export to the same files again.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "app/commands.h"
#include "authoring/song_compiler.h"
#include "in_process.h"
#include "player/song_validator.h"

namespace {

constexpr size_t kMaxInput = 16384;

struct Paths {
    std::string midi, bank, globals;
};

const Paths& paths() {
    static const Paths p = [] {
        char dir[] = "/dev/shm/song_export_fuzz.XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        const std::string d = dir;
        return Paths{d + "/song.mid", d + "/song.bank", d + "/song.globals"};
    }();
    return p;
}

// Says which property failed on the fuzzer's own standard error, then stops.
std::string gLastErrors;
int gLastRc = 0;
[[noreturn]] void failed(const char* what) {
    std::fprintf(stderr, "song_export_fuzz: %s (exit %d; the command said: %s)\n", what, gLastRc, gLastErrors.c_str());
    std::abort();
}

bool exists(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "song_export_fuzz: cannot read %s: %s (midi %d bank %d globals %d)\n", path.c_str(),
                     std::strerror(errno), int(exists(paths().midi)), int(exists(paths().bank)),
                     int(exists(paths().globals)));
        failed("an exported file cannot be read");
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    static fuzz::InProcess process;
    const Paths& out = paths();
    const bool separate = size % 2 == 1;
    std::vector<std::string> args = {"export", process.input(data, size), "--midi", out.midi, "--patches", out.bank, "-q"};
    if (separate) args.insert(args.end(), {"--globals", out.globals});
    std::string printed;
    const int rc = process.run(app::commandExport, args, &printed);
    gLastRc = rc;
    gLastErrors = process.errors();
    const bool wrote = exists(out.midi) || exists(out.bank) || exists(out.globals);

    if (!player::validateSongImage(data, size, authoring::kCompileSampleRate, nullptr)) {
        if (rc != app::kExitUsage) failed("a refused song did not exit with 2");
        if (wrote) failed("a refused song left files");
        return 0;
    }
    // An accepted song can still fail to export (a tempo beyond a MIDI tempo event), but
    // then before any file is written.
    if (rc != app::kExitOk) {
        if (rc != app::kExitUsage) failed("an accepted song did not exit with 0 or 2");
        if (wrote) failed("a failed export left files");
        return 0;
    }
    authoring::CompileInput input;
    input.midiName = out.midi;
    const std::string midi = readFile(out.midi);
    input.midi.assign(midi.begin(), midi.end());
    input.bank = {out.bank, readFile(out.bank), true};
    if (separate) input.globals = {out.globals, readFile(out.globals), true};
    std::remove(out.midi.c_str());
    std::remove(out.bank.c_str());
    std::remove(out.globals.c_str());

    authoring::CompileOutput compiled;
    std::string error;
    if (!authoring::compileSong(input, &compiled, &error)) failed(("the exported files do not compile: " + error).c_str());
    authoring::ExportOutput again;
    if (!authoring::exportSong(compiled.image.data(), compiled.image.size(), separate, &again, &error)) {
        failed(("the compiled song does not export: " + error).c_str());
    }
    if (again.midi != input.midi || again.bank != input.bank.text || again.globals != input.globals.text) {
        failed("the compiled song exports to other files");
    }
    return 0;
}
