// pendulum compile: a song image from a Standard MIDI File and a patch bank. The output
// depends on the input files alone (no dates, no paths), so a build can run it.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/commands.h"
#include "authoring/bank_text.h"
#include "authoring/file_access.h"
#include "authoring/song_compiler.h"
#include "player/output_file.h"
#include "player/player.h"

// Turns the command line into one authoring::CompileInput, has compileSong build the image in
// memory, and writes it with a single call, so a song that does not compile leaves the output file
// alone. The options are collected first and acted on after the scan, so their order on the line
// does not matter. Two of them, --list-keys and --write-gm-bank, end the run before a MIDI file is
// asked for. Reports and warnings go to standard error, because standard output may be carrying
// the image.
extern const unsigned char generalMidiBank[];
extern const std::size_t generalMidiBankSize;

namespace app {

namespace {

// 64 MiB (67108864 bytes) for the MIDI file and 16 MiB (16777216 bytes) for each of the text
// files; the limits are handed to the readers, which report failure through the error string.
constexpr size_t kMaxMidiFile = 64u << 20;
constexpr size_t kMaxTextFile = 16u << 20;

void printCompileHelp(FILE* out) {
    std::fputs(
        "Usage: pendulum compile --midi FILE.mid [--patches BANK] [OPTIONS]\n"
        "Builds a song image from a Standard MIDI File (format 0 or 1) and a patch bank.\n"
        "\n"
        "      --midi FILE      the notes, program changes, pitch bends, controllers 1 to 7,\n"
        "                       pan (10, as controllers 3 and 4), the sustain pedal (64),\n"
        "                       tempo and time signatures; lyrics on MIDI channel 16's track\n"
        "                       become the speech texts\n"
        "      --patches BANK   the patch bank (TOML, one [program.N] table per program);\n"
        "                       default: the built-in General MIDI bank, whose drum kit\n"
        "                       plays MIDI channel 10 on channels the song leaves free\n"
        "      --strict         refuse a program the bank lacks instead of playing the\n"
        "                       General MIDI bank's sound for it\n"
        "      --globals FILE   the reverb, delay and master settings (default: the bank's\n"
        "                       [globals] table, or every effect off)\n"
        "      --texts FILE     speech texts, one per line, instead of the lyrics\n"
        "      --division N     rescale every tick to N ticks per quarter note\n"
        "      --end-tick N     the song's last tick, in the song's ticks (default: the\n"
        "                       file's end marker, or 2 s after its last note-off when\n"
        "                       that is later, so that releases and reverb die away)\n"
        "  -o, --output SONG    the song image ('-' for standard output); default: the\n"
        "                       MIDI file's name with .song, in the current directory\n"
        "      --list-keys      list every key of the bank and globals files and exit\n"
        "      --write-gm-bank FILE  write the General MIDI bank, for editing, and exit\n"
        "  -q, --quiet          print nothing but warnings and errors\n"
        "  -h, --help           show this help and exit\n",
        out);
}

// Drops the directory and the last extension, so the song lands in the current directory:
// "songs/tune.v2.mid" gives "tune.v2.song", and a name without a dot just gains ".song".
std::string defaultOutput(const std::string& midi) {
    const size_t slash = midi.rfind('/');
    std::string base = slash == std::string::npos ? midi : midi.substr(slash + 1);
    const size_t dot = base.rfind('.');
    // A dot at position 0 is part of the name, not an extension: ".mid" becomes ".mid.song" and
    // not a bare ".song".
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    return base + ".song";
}

// Fills in the name and sets given before reading, so both hold even when the read fails. It is
// called just for files named on the command line; an input left out keeps the defaults of its
// TextInput.
bool readInput(const std::string& path, authoring::TextInput* input, std::string* error) {
    input->name = path;
    input->given = true;
    return authoring::readTextFile(path, kMaxTextFile, &input->text, error);
}

}  // namespace

int commandCompile(int argc, char** argv) {
    // Starting at 256 keeps the codes of the long-only options clear of the character codes that
    // getopt_long returns for 'o', 'q' and 'h', as one switch handles both.
    enum { kMidi = 256, kPatches, kGlobals, kTexts, kDivision, kEndTick, kListKeys, kStrict, kWriteBank };
    static const option kOptions[] = {
        {"midi", required_argument, nullptr, kMidi},         {"patches", required_argument, nullptr, kPatches},
        {"globals", required_argument, nullptr, kGlobals},   {"texts", required_argument, nullptr, kTexts},
        {"division", required_argument, nullptr, kDivision}, {"end-tick", required_argument, nullptr, kEndTick},
        {"output", required_argument, nullptr, 'o'},         {"list-keys", no_argument, nullptr, kListKeys},
        {"quiet", no_argument, nullptr, 'q'},                {"help", no_argument, nullptr, 'h'},
        {"strict", no_argument, nullptr, kStrict},           {"write-gm-bank", required_argument, nullptr, kWriteBank},
        {nullptr, 0, nullptr, 0}};
    std::string midiPath, bankPath, globalsPath, textsPath, output;
    authoring::MidiImportOptions options;
    bool quiet = false, strict = false, listKeys = false;
    std::string bankOut;
    // getopt keeps its position in this global, so it is set back to 1 to scan this argv from its
    // first argument, whatever was scanned before.
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "o:qh", kOptions, nullptr)) != -1) {
        long long v;
        switch (c) {
        case kMidi: midiPath = optarg; break;
        case kPatches: bankPath = optarg; break;
        case kGlobals: globalsPath = optarg; break;
        case kTexts: textsPath = optarg; break;
        case 'o':
            output = optarg;
            // An empty name has to be refused here: further down an empty output means that -o was
            // not given, and the default name would silently take its place.
            if (output.empty()) {
                std::fputs("pendulum compile: -o wants a file name ('-' for standard output), not an empty one\n", stderr);
                printTryHelp("compile");
                return kExitUsage;
            }
            break;
        case 'q': quiet = true; break;
        // Help ends the run at once, so options after it are not looked at, while a bad one before
        // it has already ended in a usage error.
        case 'h': printCompileHelp(stdout); return kExitOk;
        case kListKeys: listKeys = true; break;
        case kStrict: strict = true; break;
        case kWriteBank: bankOut = optarg; break;
        case kDivision:
            if (!parseNumber(optarg, 1, player::kMaxTimeDivision, &v)) {
                std::fprintf(stderr, "pendulum compile: --division wants 1 to %u ticks per quarter note, not '%s'\n",
                             unsigned(player::kMaxTimeDivision), optarg);
                return kExitUsage;
            }
            options.division = uint32_t(v);
            break;
        case kEndTick:
            // The upper bound is the largest uint32_t, so the cast below loses nothing.
            if (!parseNumber(optarg, 0, 0xFFFFFFFFll, &v)) {
                std::fprintf(stderr, "pendulum compile: --end-tick wants a tick from 0 to 4294967295, not '%s'\n", optarg);
                return kExitUsage;
            }
            // The flag tells a given 0 from no --end-tick at all, which the number alone could
            // not.
            options.hasEndTick = true;
            options.endTick = uint32_t(v);
            break;
        default: printTryHelp("compile"); return kExitUsage;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "pendulum compile: unexpected argument '%s' (the MIDI file goes after --midi)\n", argv[optind]);
        return kExitUsage;
    }
    // Tested before --write-gm-bank, so with both options the keys are listed and no bank is
    // written.
    if (listKeys) {
        std::fputs(authoring::keyReference().c_str(), stdout);
        return kExitOk;
    }
    if (!bankOut.empty()) {
        std::string error;
        if (!authoring::writeWholeFile(bankOut, generalMidiBank, generalMidiBankSize, &error)) {
            std::fprintf(stderr, "pendulum compile: %s\n", error.c_str());
            return kExitFailure;
        }
        return kExitOk;
    }
    // Checked after the two options that need no song, so those work without --midi.
    if (midiPath.empty()) {
        std::fprintf(stderr, "pendulum compile: --midi FILE is required\n");
        return kExitUsage;
    }
    if (output.empty()) output = defaultOutput(midiPath);

    authoring::CompileInput input;
    input.midiName = midiPath;
    input.options = options;
    std::string error;
    input.strict = strict;
    // The built-in bank goes along even when --patches names another, since the compiler may need
    // its sounds for programs that bank lacks; strict tells it to refuse them instead.
    input.generalMidi.name = "the General MIDI bank";
    // The length is passed explicitly, so the array needs no terminating zero.
    input.generalMidi.text.assign(reinterpret_cast<const char*>(generalMidiBank), generalMidiBankSize);
    input.generalMidi.given = true;
    // The chain stops at the first file that cannot be read, so error speaks of that file. An
    // empty path counts as success and leaves its input not given.
    bool read = authoring::readWholeFile(midiPath, kMaxMidiFile, &input.midi, &error) &&
                (bankPath.empty() || readInput(bankPath, &input.bank, &error)) &&
                (globalsPath.empty() || readInput(globalsPath, &input.globals, &error)) &&
                (textsPath.empty() || readInput(textsPath, &input.texts, &error));
    if (!read) {
        std::fprintf(stderr, "pendulum compile: %s\n", error.c_str());
        // An unreadable input is bad input and exits with 2, as does a song that fails to compile;
        // exit code 1 is kept for failures to write.
        return kExitUsage;
    }
    authoring::CompileOutput result;
    const bool compiled = authoring::compileSong(input, &result, &error);
    // Printed before the result is tested, so that warnings gathered ahead of a failure are shown
    // too. --quiet does not hold them back.
    for (const std::string& w : result.warnings) std::fprintf(stderr, "pendulum compile: warning: %s\n", w.c_str());
    if (!compiled) {
        std::fprintf(stderr, "pendulum compile: %s\n", error.c_str());
        return kExitUsage;
    }
    // The signal handling is in place for the write alone, and it is restored before written is
    // tested, so the failure path leaves with it restored as well.
    player::installOutputSignals();
    const bool written = authoring::writeWholeFile(output, result.image.data(), result.image.size(), &error);
    player::restoreOutputSignals();
    if (!written) {
        std::fprintf(stderr, "pendulum compile: %s\n", error.c_str());
        return kExitFailure;
    }
    if (!quiet) {
        // The summary goes to standard error, so that with "-o -" it does not end up inside the
        // image. Each count picks its own plural: 1 gives "1 channel", 0 and 2 give "channels".
        std::fprintf(stderr, "%s: %zu bytes; %d channel%s, %zu event%s, %zu program%s, %zu text%s\n",
                     output == "-" ? "standard output" : output.c_str(), result.image.size(), result.channels,
                     result.channels == 1 ? "" : "s", result.events, result.events == 1 ? "" : "s", result.programs,
                     result.programs == 1 ? "" : "s", result.texts, result.texts == 1 ? "" : "s");
    }
    return kExitOk;
}

}  // namespace app
