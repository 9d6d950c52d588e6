// pendulum export: a song image written out as a Standard MIDI File and a patch bank (and
// optionally a separate globals file), which `pendulum compile` turns back into the same
// image.
#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/song_source.h"
#include "authoring/file_access.h"
#include "authoring/song_compiler.h"
#include "player/output_file.h"

namespace app {

namespace {

// Takes a song image apart into MIDI, bank and optional globals data in memory, then writes the
// results together. loadSong supplies the bytes, from the named file or the built-in tune, and
// exportSong converts them. Nothing touches the disk until the conversion has succeeded, so a bad
// song leaves existing files as they were.
void printExportHelp(FILE* out) {
    std::fputs(
        "Usage: pendulum export [SONG] --midi OUT.mid --patches OUT.bank [OPTIONS]\n"
        "Writes the song image file SONG (default: the built-in tune) as a Standard MIDI\n"
        "File and a patch bank, for editing; 'pendulum compile' builds the same image again.\n"
        "\n"
        "      --midi FILE      the MIDI file (format 1: a tempo track, one track per channel)\n"
        "      --patches FILE   the patch bank; it holds the global settings too, unless\n"
        "      --globals FILE   writes them into a file of their own\n"
        "  -q, --quiet          print nothing but warnings and errors\n"
        "  -h, --help           show this help and exit\n",
        out);
}

}  // namespace

int commandExport(int argc, char** argv) {
    // Codes from 256 up cannot collide with the characters 'q' and 'h' in the switch.
    enum { kMidi = 256, kPatches, kGlobals };
    static const option kOptions[] = {
        {"midi", required_argument, nullptr, kMidi},       {"patches", required_argument, nullptr, kPatches},
        {"globals", required_argument, nullptr, kGlobals}, {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},               {nullptr, 0, nullptr, 0}};
    std::string midiPath, bankPath, globalsPath;
    bool quiet = false;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "qh", kOptions, nullptr)) != -1) {
        switch (c) {
        case kMidi: midiPath = optarg; break;
        case kPatches: bankPath = optarg; break;
        case kGlobals: globalsPath = optarg; break;
        case 'q': quiet = true; break;
        case 'h': printExportHelp(stdout); return kExitOk;
        default: printTryHelp("export"); return kExitUsage;
        }
    }
    // What is left after the options are the songs: none selects the built-in tune, one is a path,
    // and two or more are refused, with the first two named.
    if (argc - optind > 1) {
        std::fprintf(stderr, "pendulum export: one song at most, got '%s' and '%s'\n", argv[optind], argv[optind + 1]);
        return kExitUsage;
    }
    if (midiPath.empty() || bankPath.empty()) {
        // With both options missing, just --midi is named; --patches is asked for on the next try.
        std::fprintf(stderr, "pendulum export: %s is required\n", midiPath.empty() ? "--midi FILE" : "--patches FILE");
        return kExitUsage;
    }
    SongSource song;
    std::string error;
    // Loaded at the compiler's own sample rate, not at a playback rate, since the aim is an image
    // that compiling gives back unchanged.
    if (!loadSong(optind < argc ? argv[optind] : nullptr, authoring::kCompileSampleRate, &song, &error)) {
        std::fprintf(stderr, "pendulum export: %s\n", error.c_str());
        return kExitUsage;
    }
    authoring::ExportOutput result;
    // The third argument is true when --globals was given: the settings then go to result.globals
    // instead of the bank.
    if (!authoring::exportSong(song.data, song.size, !globalsPath.empty(), &result, &error)) {
        std::fprintf(stderr, "pendulum export: %s: %s\n", song.title.c_str(), error.c_str());
        return kExitUsage;
    }
    // Shown even with --quiet, and before the write, so they appear whether or not the files can
    // be written.
    for (const std::string& w : result.warnings) {
        std::fprintf(stderr, "pendulum export: warning: %s: %s\n", song.title.c_str(), w.c_str());
    }
    // The MIDI file, the bank and the globals belong together: all of them are written or none.
    std::vector<authoring::FileToWrite> files = {{midiPath, result.midi.data(), result.midi.size()},
                                                 {bankPath, result.bank.data(), result.bank.size()}};
    // The entries are built from pointers into result, so its buffers must stay alive and
    // unchanged until writeWholeFiles returns.
    if (!globalsPath.empty()) files.push_back({globalsPath, result.globals.data(), result.globals.size()});
    player::installOutputSignals();
    const bool written = authoring::writeWholeFiles(files, &error);
    // Restored before the outcome is tested, so both ways out of the command have the signals
    // back.
    player::restoreOutputSignals();
    if (!written) {
        std::fprintf(stderr, "pendulum export: %s\n", error.c_str());
        return kExitFailure;
    }
    if (!quiet) {
        // Without --globals the separator and the path are both empty and the line ends after the
        // bank's size.
        std::fprintf(stderr, "%s: %zu bytes; %s: %zu bytes%s%s\n", midiPath.c_str(), result.midi.size(), bankPath.c_str(),
                     result.bank.size(), globalsPath.empty() ? "" : "; ", globalsPath.c_str());
    }
    return kExitOk;
}

}  // namespace app
