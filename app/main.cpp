// pendulum: plays or renders its built-in tune, or a song image file.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/commands.h"

namespace {

// Called with stdout, as help that was asked for; an unknown command gets two short lines on
// stderr instead.
void printUsage(FILE* out) {
    std::fputs(
        "Usage: pendulum [COMMAND] [OPTIONS] [SONG]\n"
        "Plays or renders the built-in tune, or the song image file SONG.\n"
        "\n"
        "Commands:\n"
        "  window [SONG]        open the player window (the default without a command)\n"
        "  play [SONG]          play through the sound device, with a terminal display\n"
        "  render [SONG]        render into a WAV file\n"
        "  info [SONG]          describe the song\n"
        "  events [SONG]        list the message batches, one line per tick\n"
        "  compile              build a song image from a MIDI file and a patch bank\n"
        "  export [SONG]        write a song image out as a MIDI file and a patch bank\n"
        "  live [SOUNDS]        play the synthesizer from a MIDI keyboard\n"
        "\n"
        "Run 'pendulum COMMAND --help' for the options of a command.\n"
        "  -h, --help           show this help and exit\n"
        "  -V, --version        show the version and exit\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    // Messages name the program as the user calls it, not by the path it was started from.
    static char programName[] = "pendulum";
    // A static array, since argv holds pointers to writable characters and the commands read this
    // one after the assignment.
    argv[0] = programName;
    // Without arguments argv[1] is null, so this return has to come before the read of the command
    // word.
    if (argc < 2) return app::commandWindow(argc, argv);
    const char* command = argv[1];
    // Tested on the first word alone: `pendulum render -h` passes by here and reaches the
    // command's own help.
    if (!std::strcmp(command, "-h") || !std::strcmp(command, "--help")) {
        printUsage(stdout);
        return app::kExitOk;
    }
    if (!std::strcmp(command, "-V") || !std::strcmp(command, "--version")) {
        std::printf("pendulum %s\n", PENDULUM_VERSION);
        return app::kExitOk;
    }
    struct Entry {
        const char* name;
        int (*run)(int, char**);
    };
    static const Entry kCommands[] = {
        {"render", app::commandRender},   {"info", app::commandInfo},     {"events", app::commandEvents},
        {"play", app::commandPlay},       {"window", app::commandWindow}, {"compile", app::commandCompile},
        {"export", app::commandExport},   {"live", app::commandLive},
    };
    for (const Entry& e : kCommands) {
        // strcmp gives 0 on a match, so a nonzero result skips the entry; abbreviations such as
        // "rend" do not match.
        if (std::strcmp(command, e.name)) continue;
        // The option parser's own messages then begin "pendulum render: ".
        static std::string name;
        // Static, so the characters argv[1] points to last for the whole run of the command.
        name = std::string("pendulum ") + e.name;
        argv[1] = name.data();
        // Shifting by one makes the command word the new argv[0]: `pendulum render -q song`
        // arrives as three words, with options from index 1.
        return e.run(argc - 1, argv + 1);
    }
    // Options without a command are the window's: `pendulum --seed 1`.
    if (command[0] == '-') return app::commandWindow(argc, argv);
    // A song path without a command also ends here: `pendulum my.song` is taken as an unknown
    // command.
    std::fprintf(stderr, "pendulum: unknown command '%s'\n", command);
    std::fputs("Try 'pendulum --help' for more information.\n", stderr);
    return app::kExitUsage;
}
