// pendulum info and pendulum events: what a song holds, for song authors.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "app/commands.h"
#include "app/length_text.h"
#include "app/song_source.h"
#include "authoring/song_image.h"
#include "player/player.h"

namespace app {

namespace {

// Parses [SONG] with --help only; answers -1 when the command should go on.
int parseSongOnly(int argc, char** argv, const char* name, const char* help, const char** path) {
    static const option kOptions[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    // Both commands scan from the first argument; getopt's position is global and would otherwise
    // carry over from an earlier scan.
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
        if (c == 'h') {
            std::printf("Usage: pendulum %s [SONG]\n%s\n", name, help);
            return kExitOk;
        }
        printTryHelp(name);
        return kExitUsage;
    }
    // Counts the operands left after the options. For "info a b" argc is 3 and optind stays 1, so
    // 2 remain and the command is refused.
    if (argc - optind > 1) {
        std::fprintf(stderr, "pendulum %s: one song at most\n", name);
        return kExitUsage;
    }
    *path = optind < argc ? argv[optind] : nullptr;
    return -1;
}

// Makes any text printable on one line: quotes and backslashes get a backslash, and bytes outside
// 32 to 126 become \x and two hex digits. A UTF-8 e with an acute accent comes out as \xc3\xa9,
// byte by byte.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Taken as unsigned char so that bytes from 128 up stay positive; as a negative char, 0xE9
    // would be widened and print as ffffffe9.
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += char(ch);
        } else if (ch < 32 || ch > 126) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", ch);
            out += esc;
        } else {
            out += char(ch);
        }
    }
    return out + "\"";
}

}  // namespace

// Reads the same image in two ways: readSongImage decodes the tables that are counted and listed,
// and a Player opened on the image supplies the exact length, which depends on how ticks fall on
// sample frames.
int commandInfo(int argc, char** argv) {
    const char* path = nullptr;
    int rc = parseSongOnly(argc, argv, "info", "Describes the built-in tune or the song image file SONG.", &path);
    // Zero or more is a finished exit code, from --help or a usage error; -1 means go on with path
    // set.
    if (rc >= 0) return rc;
    SongSource source;
    std::string error;
    if (!loadSong(path, 44100, &source, &error)) {
        std::fprintf(stderr, "pendulum info: %s\n", error.c_str());
        return kExitUsage;
    }
    authoring::Song song;
    authoring::readSongImage(source.data, source.size, &song, &error);
    auto player = std::make_unique<player::Player>();
    player->open(source.data, 44100);

    std::printf("song:            %s (%zu bytes)\n", source.title.c_str(), source.size);
    std::printf("time division:   %u ticks per quarter note\n", song.timeDivision);
    std::printf("last tick:       %u\n", song.lastTick);
    std::printf("tempo entries:   %zu\n", song.globals.size());
    for (const auto& g : song.globals) {
        // Microseconds per quarter note become beats per minute by 60000000 / tempo: 500000 gives
        // 120.000. A tempo of 0 prints 0.000 instead of dividing by it.
        std::printf("  tick %u: tempo %u us per quarter note (%.3f bpm), time signature %u/%u, third byte %u\n", g.tick,
                    g.tempo, g.tempo ? 60e6 / g.tempo : 0.0, g.numerator, g.denominator, g.third);
    }
    // The exact length of the frames, in the clock that play and render show.
    const uint64_t frames = player->totalFrames();
    std::printf("length:          %s, %llu ms, %llu sample frames at 44100 Hz\n", formatFrames(frames, 44100).c_str(),
                static_cast<unsigned long long>(framesToMs(frames, 44100)), static_cast<unsigned long long>(frames));
    // Whole seconds are compared, so exactly 86400 s passes and 86401 s warns. A 16-bit stereo
    // frame takes 4 bytes: 86401 s is 3810284100 frames, shown as 15.2 GB.
    if (frames / 44100 > kDaySeconds) {
        std::fprintf(stderr, "pendulum info: warning: %s lasts %s, more than a day; a 16-bit render of it takes %s\n",
                     source.title.c_str(), formatFrames(frames, 44100).c_str(), formatBytes(44 + 4 * frames).c_str());
    }
    std::printf("channels:\n");
    static const char* kKinds[] = {"cc1", "cc2", "cc3", "cc4", "cc5", "cc6", "cc7"};
    for (int ch = 0; ch < 16; ++ch) {
        const auto& t = song.channels[ch];
        // A channel without notes is left out even if it holds programs, bends or controllers.
        if (t.notes.empty()) continue;
        size_t ons = 0;
        // A nonzero b counts as a note-on and a zero as a note-off, so the two counts add up to
        // the size of the list.
        for (const auto& e : t.notes) ons += e.b != 0;
        std::printf("  %2d: notes %zu (%zu on, %zu off), programs %zu, pitch bends %zu", ch + 1, t.notes.size(), ons,
                    t.notes.size() - ons, t.programs.size(), t.bends.size());
        // The index ties kKinds to the controller lists, so names and lists must stay in the same
        // order and number.
        for (int k = 0; k < 7; ++k) {
            if (!t.controllers[k].empty()) std::printf(", %s %zu", kKinds[k], t.controllers[k].size());
        }
        std::set<int> programs;
        // Program 0 is counted for as long as no change has come at tick 0. A channel whose first
        // change is to 5 at tick 96 lists "0 5"; the set sorts the numbers and drops repeats.
        if (t.programs.empty() || t.programs.front().tick > 0) programs.insert(0);
        for (const auto& e : t.programs) programs.insert(e.a);
        std::printf("; programs used:");
        for (int p : programs) std::printf(" %d", p);
        std::printf("\n");
    }
    std::printf("global block:    %zu bytes:", song.globalParams.size());
    for (uint8_t b : song.globalParams) std::printf(" %u", b);
    std::printf("\n");
    const auto patches = authoring::readPatchMap(song.patchMap);
    std::printf("patch map:       %zu bytes, %zu patches\n", song.patchMap.size(), patches.size());
    for (size_t p = 0; p < patches.size(); ++p) {
        // The size is computed from the routings, not stored: 90 bytes and 3 for each, so 4
        // routings make 102. The program number is the patch's position in the map.
        std::printf("  program %zu: %zu bytes, polyphony %u, %zu routings\n", p, 90 + 3 * patches[p].routings.size(),
                    patches[p].polyphony, patches[p].routings.size());
    }
    const auto texts = authoring::readSpeechBlock(song.speechBlock);
    std::printf("speech block:    %zu bytes, %zu texts\n", song.speechBlock.size(), texts.size());
    for (size_t j = 0; j < texts.size(); ++j) std::printf("  text %zu: %s\n", j, quoted(texts[j]).c_str());
    return kExitOk;
}

// Steps the player by hand and renders no sound: tick() makes the next batch, and interval() tells
// how many frames lie between it and the one after.
int commandEvents(int argc, char** argv) {
    const char* path = nullptr;
    int rc = parseSongOnly(argc, argv, "events",
                           "Lists one line per tick: the tick, the sample frame at which its message batch\n"
                           "is handed to the synthesizer, and the batch bytes up to and including FD.",
                           &path);
    if (rc >= 0) return rc;
    SongSource source;
    std::string error;
    if (!loadSong(path, 44100, &source, &error)) {
        std::fprintf(stderr, "pendulum events: %s\n", error.c_str());
        return kExitUsage;
    }
    auto player = std::make_unique<player::Player>();
    player->open(source.data, 44100);
    player->rewind();
    // Set after the rewind, since the loop below runs only in this state.
    player->state = player::Player::Playing;
    player->tickRemainder = 0;
    uint64_t frame = 0;
    std::string line;
    while (player->state == player::Player::Playing) {
        player->tick();
        // The frame is printed before the interval is added, so it is where this batch starts.
        // Intervals of 300 and 301 would give the frames 0, 300 and 601.
        line = std::to_string(player->currentTime) + " " + std::to_string(frame) + " ";
        for (uint32_t i = 0; i < player->batchLength; ++i) {
            char hex[4];
            // Two digits a byte with no spaces between: 0x90, 0x3C, 0x05 are printed as 903C05.
            std::snprintf(hex, sizeof hex, "%02X", player->batch[i]);
            line += hex;
        }
        std::puts(line.c_str());
        // The tick that ends the song still gets its line, but no interval is asked for after it.
        if (player->state == player::Player::Playing) frame += player->interval();
    }
    return kExitOk;
}

}  // namespace app
