// pendulum window: the player window, for the built-in tune or a song image file.
#include <getopt.h>

#include <cstdio>
#include <string>

#include "app/commands.h"
#include "app/song_source.h"
#include "audio/audio_stream.h"
#include "player/player.h"

#if PENDULUM_HAVE_WINDOW
#include "app/shell.h"
#include "platform/window/window.h"
#endif

namespace app {

namespace {

// Carries out the window command: it parses the options, loads the song, opens the display, and
// then gives the shell a filled config and runs its passes until one returns false. Arguments and
// song are checked before any display is needed, so their errors are reported alike in a build
// without a window, which then ends with the usage exit code. The synthesizer's seed is set before
// the shell starts.
constexpr uint32_t kRate = 44100;

void printWindowHelp(FILE* out) {
    std::fputs(
        "Usage: pendulum window [SONG] [OPTIONS]\n"
        "Opens the player window for the built-in tune (or the song image file SONG):\n"
        "Play/Stop plays it through the sound device, Render Wave writes it into a WAV\n"
        "file named after the tune in the current directory. Drag the window with the\n"
        "mouse; Escape or closing the window quits.\n"
        "\n"
        "      --seed N         seed every sample-and-hold LFO with N (default: the\n"
        "                       processor's cycle counter)\n"
        "  -v, --verbose        print a line for every command carried out\n"
        "  -h, --help           show this help and exit\n",
        out);
}

#if PENDULUM_HAVE_WINDOW
void printNoDisplay() {
    std::fprintf(stderr,
                 "pendulum: no display found (%s); use 'pendulum render' to write the tune into a WAV file "
                 "or 'pendulum play' to hear it from the terminal\n",
                 window::windowDisplayName());
}
#endif

}  // namespace

int commandWindow(int argc, char** argv) {
    // Above every character value, so the long-only option cannot collide with a short option's
    // letter.
    enum { kSeed = 256 };
    static const option kOptions[] = {{"seed", required_argument, nullptr, kSeed},
                                      {"verbose", no_argument, nullptr, 'v'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    long long seed = 0;
    bool seeded = false, verbose = false;
    // getopt keeps its position in this global, so it is reset to begin at the first argument
    // after argv[0].
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "vh", kOptions, nullptr)) != -1) {
        switch (c) {
        case 'h': printWindowHelp(stdout); return kExitOk;
        case 'v': verbose = true; break;
        case kSeed:
            // The range is that of 32 bits, so the later cast to uint32_t loses nothing.
            if (!parseNumber(optarg, 0, 0xFFFFFFFFll, &seed)) {
                std::fprintf(stderr, "pendulum window: --seed wants a number from 0 to 4294967295, not '%s'\n", optarg);
                return kExitUsage;
            }
            seeded = true;
            break;
        default: printTryHelp("window"); return kExitUsage;
        }
    }
    // getopt_long leaves optind at the first operand, so the difference is the number of songs
    // named: 0 or 1 passes.
    if (argc - optind > 1) {
        std::fprintf(stderr, "pendulum window: one song at most, got '%s' and '%s'\n", argv[optind], argv[optind + 1]);
        return kExitUsage;
    }
    SongSource song;
    std::string error;
    if (!loadSong(optind < argc ? argv[optind] : nullptr, kRate, &song, &error)) {
        std::fprintf(stderr, "pendulum window: %s\n", error.c_str());
        return kExitUsage;
    }

#if PENDULUM_HAVE_WINDOW
    // A missing display returns the usage code, as a bad argument does; kExitFailure is kept for a
    // shell that does not start.
    if (!window::windowOpenDisplay()) {
        printNoDisplay();
        return kExitUsage;
    }
    // The flag goes along with the number, so that --seed 0 differs from no --seed at all.
    synth::setFixedSeed(audio::AudioStream::player().synth, seeded, uint32_t(seed));

    // In static storage, as the player and the output are: the window's signal handlers
    // and the output thread refer to it until the very end.
    static Shell shell;
    // The config is filled from song, which stays in scope until shellFinish has returned on
    // either path.
    ShellConfig config;
    config.image = song.data;
    config.title = song.title;
    config.fileName = song.fileName;
    config.verbose = verbose;
    if (!shellStart(&shell, config)) {
        std::fputs("pendulum window: the window could not be created\n", stderr);
        // Also called after a failed start, so shellFinish must cope with a shell that is only
        // partly set up.
        shellFinish(&shell);
        return kExitFailure;
    }
    // The body is empty because shellPass does all the work, and its false result is the only way
    // out.
    while (shellPass(&shell)) {
    }
    shellFinish(&shell);
    return kExitOk;
#else
    (void)seeded;
    (void)verbose;
    std::fputs(
        "pendulum: this build has no window; use 'pendulum render' to write the tune into a WAV file "
        "or 'pendulum play' to hear it from the terminal\n",
        stderr);
    return kExitUsage;
#endif
}

}  // namespace app
