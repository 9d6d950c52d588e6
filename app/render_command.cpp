// pendulum render: the tune (or an excerpt of it) into a WAV file or standard output.
#include <getopt.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "app/commands.h"
#include "app/lane_choice.h"
#include "app/progress_bar.h"
#include "app/song_source.h"
#include "player/player.h"
#include "player/wave_writer.h"
#include "synth/synth.h"

namespace app {

namespace {

void printRenderHelp(FILE* out) {
    std::fputs(
        "Usage: pendulum render [SONG] [OPTIONS]\n"
        "Renders the built-in tune (or the song image file SONG) into a WAV file.\n"
        "\n"
        "  -o, --output FILE    the WAV file ('-' for standard output); default: the tune's\n"
        "                       name with .wav, in the current directory\n"
        "      --format FORMAT  s16 (16-bit PCM, the default) or f32 (32-bit float samples\n"
        "                       as the synthesizer makes them)\n"
        "      --seed N         seed every sample-and-hold LFO with N, so that renders are\n"
        "                       identical (default: the processor's cycle counter)\n"
        "      --start MS       begin at this time in milliseconds\n"
        "      --end MS         end at this time in milliseconds (default: the last event)\n"
        "      --rate HZ        sample rate, 8000 to 96000 (default 44100)\n"
        "      --threads N      render the voices and channels on N threads, 1 to 8 (default:\n"
        "                       the processor's cores, at most 8); the result is the same\n"
        "  -q, --quiet          print nothing but errors\n"
        "  -h, --help           show this help and exit\n",
        out);
}

// An interrupted render leaves nothing under the target name: the temporary file goes.
void onInterrupt(int sig) {
    const char* temp = player::pendingTemporaryFile();
    if (temp[0]) unlink(temp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

ProgressBar* gBar = nullptr;
void onProgress(float p) {
    if (gBar) gBar->update(p);
}

std::string formatDuration(double seconds) {
    char text[32];
    int minutes = int(seconds / 60);
    std::snprintf(text, sizeof text, "%d:%04.1f", minutes, seconds - 60.0 * minutes);
    return text;
}

}  // namespace

bool parseNumber(const char* text, long long min, long long max, long long* value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *value = v;
    return true;
}

int commandRender(int argc, char** argv) {
    enum { kFormat = 256, kSeed, kStart, kEnd, kRate, kThreads };
    static const option kOptions[] = {
        {"output", required_argument, nullptr, 'o'}, {"format", required_argument, nullptr, kFormat},
        {"seed", required_argument, nullptr, kSeed}, {"start", required_argument, nullptr, kStart},
        {"end", required_argument, nullptr, kEnd},   {"rate", required_argument, nullptr, kRate},
        {"threads", required_argument, nullptr, kThreads},
        {"quiet", no_argument, nullptr, 'q'},        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    std::string output;
    player::WaveFormat format = player::WaveFormat::Pcm16;
    bool seeded = false, quiet = false, hasEnd = false;
    long long seed = 0, startMs = 0, endMs = 0, rate = 44100;
    const unsigned cores = std::thread::hardware_concurrency();
    long long threads = cores == 0 ? 1 : (cores > 8 ? 8 : cores);
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "o:qh", kOptions, nullptr)) != -1) {
        switch (c) {
        case 'o': output = optarg; break;
        case 'q': quiet = true; break;
        case 'h': printRenderHelp(stdout); return kExitOk;
        case kFormat:
            if (!std::strcmp(optarg, "s16")) format = player::WaveFormat::Pcm16;
            else if (!std::strcmp(optarg, "f32")) format = player::WaveFormat::Float32;
            else {
                std::fprintf(stderr, "pendulum render: unknown format '%s' (s16 or f32)\n", optarg);
                return kExitUsage;
            }
            break;
        case kSeed:
            if (!parseNumber(optarg, 0, 0xFFFFFFFFll, &seed)) {
                std::fprintf(stderr, "pendulum render: --seed wants a number from 0 to 4294967295, not '%s'\n", optarg);
                return kExitUsage;
            }
            seeded = true;
            break;
        case kStart:
        case kEnd: {
            long long v;
            if (!parseNumber(optarg, 0, 0xFFFFFFFFll, &v)) {
                std::fprintf(stderr, "pendulum render: --%s wants milliseconds, not '%s'\n",
                             c == kStart ? "start" : "end", optarg);
                return kExitUsage;
            }
            if (c == kStart) startMs = v;
            else {
                endMs = v;
                hasEnd = true;
            }
            break;
        }
        case kRate:
            if (!parseNumber(optarg, 8000, 96000, &rate)) {
                std::fprintf(stderr, "pendulum render: --rate wants 8000 to 96000 Hz, not '%s'\n", optarg);
                return kExitUsage;
            }
            break;
        case kThreads:
            if (!parseNumber(optarg, 1, synth::kMaxRenderThreads, &threads)) {
                std::fprintf(stderr, "pendulum render: --threads wants 1 to %d, not '%s'\n", synth::kMaxRenderThreads, optarg);
                return kExitUsage;
            }
            break;
        default: printRenderHelp(stderr); return kExitUsage;
        }
    }
    if (argc - optind > 1) {
        std::fprintf(stderr, "pendulum render: one song at most, got '%s' and '%s'\n", argv[optind], argv[optind + 1]);
        return kExitUsage;
    }
    if (hasEnd && endMs < startMs) {
        std::fprintf(stderr, "pendulum render: --end %lld lies before --start %lld\n", endMs, startMs);
        return kExitUsage;
    }
    SongSource song;
    std::string error;
    if (!loadSong(optind < argc ? argv[optind] : nullptr, uint32_t(rate), &song, &error)) {
        std::fprintf(stderr, "pendulum render: %s\n", error.c_str());
        return kExitUsage;
    }
    if (output.empty()) output = song.fileName;

    // Made before the player, the pool outlives every render the player makes with it.
    synth::RenderPool pool(static_cast<int>(threads));
    auto player = std::make_unique<player::Player>();
    synth::setFixedSeed(player->synth, seeded, uint32_t(seed));
    synth::setLaneKernels(player->synth, laneChoice());
    synth::setRenderPool(player->synth, &pool);
    if (!player->open(song.data, uint32_t(rate))) {
        std::fprintf(stderr, "pendulum render: %s: the song image was refused\n", song.title.c_str());
        return kExitUsage;
    }
    const uint64_t total = player->totalFrames();
    const uint64_t startFrame = player::msToFrames(uint32_t(startMs), uint32_t(rate));
    uint64_t endFrame = hasEnd ? player::msToFrames(uint32_t(endMs), uint32_t(rate)) : total;
    if (endFrame > total) endFrame = total;
    const uint64_t frames = endFrame > startFrame ? endFrame - startFrame : 0;

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    player::WaveSink sink;
    if (!sink.open(output.c_str(), format, uint32_t(rate), frames, format == player::WaveFormat::Pcm16)) {
        std::fprintf(stderr, "pendulum render: %s\n", sink.error().c_str());
        return kExitFailure;
    }
    ProgressBar bar(!quiet && isatty(2));
    gBar = &bar;
    const auto began = std::chrono::steady_clock::now();
    const bool ok = player->renderTo(sink, uint32_t(startMs), uint32_t(frames > 0xFFFFFFFFull ? 0xFFFFFFFFull : frames),
                                     onProgress);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    bar.finish();
    gBar = nullptr;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (!ok) {
        std::fprintf(stderr, "pendulum render: %s\n", sink.error().empty() ? "the render failed" : sink.error().c_str());
        return kExitFailure;
    }
    if (sink.nonFiniteSamples() > 0) {
        std::fprintf(stderr, "pendulum render: warning: %llu samples were NaN or infinite (an extreme patch); they were converted as the format defines\n",
                     static_cast<unsigned long long>(sink.nonFiniteSamples()));
    }
    if (!quiet) {
        const uint64_t written = sink.dataBytes() / (format == player::WaveFormat::Pcm16 ? 4u : 8u);
        const double length = double(written) / double(rate);
        std::fprintf(stderr, "%s: %s, %llu sample frames, %.1fx real time\n", output == "-" ? "standard output" : output.c_str(),
                     formatDuration(length).c_str(), static_cast<unsigned long long>(written),
                     seconds > 0 ? length / seconds : 0.0);
    }
    return kExitOk;
}

}  // namespace app
