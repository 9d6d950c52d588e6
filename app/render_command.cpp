// pendulum render: the tune (or an excerpt of it) into a WAV file or standard output.
#include <getopt.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/commands.h"
#include "app/lane_choice.h"
#include "app/length_text.h"
#include "app/progress_bar.h"
#include "app/thread_choice.h"
#include "app/song_source.h"
#include "audio/resampler.h"
#include "player/contained_report.h"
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
        "      --format FORMAT  s16 (16-bit PCM, the default), f32 (32-bit float samples\n"
        "                       as the synthesizer makes them) or flac (the s16 samples,\n"
        "                       losslessly compressed)\n"
        "      --seed N         seed every sample-and-hold LFO with N, so that renders are\n"
        "                       identical (default: the processor's cycle counter)\n"
        "      --start MS       write from this time in milliseconds on: the time before it\n"
        "                       is rendered but not written, so the excerpt holds exactly\n"
        "                       what the whole render holds from there\n"
        "      --end MS         end at this time in milliseconds (default: the last event);\n"
        "                       past the last event the notes die away\n"
        "      --rate HZ        sample rate, 8000 to 96000 (default 44100); below 44100 the\n"
        "                       synthesizer runs at 44100 and its output is resampled\n"
        "      --threads [N]    render the voices and channels on N threads, 1 to 8; without N\n"
        "                       (and by default) on as many as pay for themselves, up to the\n"
        "                       processors the render may run on (at most 8): one for a light\n"
        "                       song or on a busy machine. The file is the same for any N\n"
        "  -q, --quiet          print nothing but errors\n"
        "  -h, --help           show this help and exit\n",
        out);
}

// A word of digits (or a sign and digits), which --threads takes as its count.
bool looksLikeCount(const char* word) {
    // A sign counts as part of a number, so "-4" reaches the range check and gets its message
    // instead of being read as an option.
    if (*word == '-' || *word == '+') ++word;
    if (!*word) return false;
    for (; *word; ++word) {
        if (*word < '0' || *word > '9') return false;
    }
    return true;
}

// The progress callback receives just a float, without a context pointer, so the bar is reached
// through this global. It points to a local of commandRender and is null outside the render.
ProgressBar* gBar = nullptr;
void onProgress(float p) {
    if (gBar) gBar->update(p);
}

// The frames of a render at the asked rate, from the synthesizer's rate when it differs:
// those before the excerpt's start are dropped, those after its end are not written.
struct Excerpt {
    // Borrowed from commandRender. The range from start to end is half open and, like position,
    // counted in frames at the output rate.
    player::WaveSink* sink;
    uint64_t start;
    uint64_t end;
    uint64_t position;
};

// Writes the part of each block that overlaps the excerpt. With start 100, end 250 and position
// 64, a block of 128 frames spans 64 to 192: a is 100, b is 192, so 92 frames are written,
// beginning 36 frames into the block.
bool writeExcerpt(void* context, const float* frames, size_t count) {
    Excerpt& e = *static_cast<Excerpt*>(context);
    const uint64_t from = e.position, to = e.position + count;
    // Advanced before the early return, so dropped frames count as well; commandRender compares
    // the final position with the end to detect a short render.
    e.position = to;
    const uint64_t a = from > e.start ? from : e.start, b = to < e.end ? to : e.end;
    // A block wholly outside the excerpt is a success, since false would stop the render during
    // the lead-in.
    if (a >= b) return true;
    // Samples are interleaved stereo, two floats to a frame, hence the factor 2 in the offset but
    // not in the count.
    return e.sink->write(frames + 2 * (a - from), uint32_t(b - a));
}

// Adapts resamplerPush to the callback form FrameOutput takes; a false result travels back to the
// renderer.
bool pushToResampler(void* context, const float* interleaved, uint32_t frames) {
    return audio::resamplerPush(*static_cast<audio::Resampler*>(context), interleaved, frames);
}

}  // namespace

// Shared with the other commands: commandPlay calls it for its own options.
void printTryHelp(const char* command) {
    std::fprintf(stderr, "Try 'pendulum %s --help' for more information.\n", command);
}

// Accepts a decimal number that fills the whole text and lies within min and max, both inclusive.
// On failure *value keeps what it held, so a caller's default survives.
bool parseNumber(const char* text, long long min, long long max, long long* value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtoll reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would refuse a good number.
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    // The end pointer refuses both trailing characters, as in "12x", and text without digits,
    // where strtoll leaves it at the beginning.
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *value = v;
    return true;
}

// Checks the options, song and range before it opens the output, so a usage error leaves an
// existing file untouched. Then it renders, either straight into the sink or through the
// resampler, and reports on standard error. Bad input returns kExitUsage, a failed output or
// render kExitFailure.
int commandRender(int argc, char** argv) {
    // Long-only options are numbered from 256, above the character codes the short options return.
    enum { kFormat = 256, kSeed, kStart, kEnd, kRate, kThreads };
    static const option kOptions[] = {
        {"output", required_argument, nullptr, 'o'}, {"format", required_argument, nullptr, kFormat},
        {"seed", required_argument, nullptr, kSeed}, {"start", required_argument, nullptr, kStart},
        {"end", required_argument, nullptr, kEnd},   {"rate", required_argument, nullptr, kRate},
        {"threads", optional_argument, nullptr, kThreads},
        {"quiet", no_argument, nullptr, 'q'},        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    std::string output;
    player::WaveFormat format = player::WaveFormat::Pcm16;
    bool seeded = false, quiet = false, hasEnd = false;
    long long seed = 0, startMs = 0, endMs = 0, rate = 44100;
    long long threads = 0;  // 0: as many as pay
    // getopt_long keeps its position in a global; scanning starts after argv[0], which holds the
    // command's name.
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "o:qh", kOptions, nullptr)) != -1) {
        switch (c) {
        case 'o':
            if (!*optarg) {
                std::fputs("pendulum render: -o wants a file name ('-' for standard output), not an empty one\n", stderr);
                printTryHelp("render");
                return kExitUsage;
            }
            output = optarg;
            break;
        case 'q': quiet = true; break;
        case 'h': printRenderHelp(stdout); return kExitOk;
        case kFormat:
            if (!std::strcmp(optarg, "s16")) format = player::WaveFormat::Pcm16;
            else if (!std::strcmp(optarg, "f32")) format = player::WaveFormat::Float32;
            else if (!std::strcmp(optarg, "flac")) format = player::WaveFormat::Flac16;
            else {
                std::fprintf(stderr, "pendulum render: unknown format '%s' (s16, f32 or flac)\n", optarg);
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
        case kThreads: {
            // The count may follow as a word of its own (--threads 4); a word that is not a
            // number is the song.
            const char* count = optarg;
            // For an optional argument getopt_long fills optarg only from the `--threads=4` form.
            // A separate count is taken here, and optind moves past it so that it is not taken for
            // the song afterwards.
            if (!count && optind < argc && looksLikeCount(argv[optind])) count = argv[optind++];
            if (!count) {
                // Sets the automatic choice again, in case an earlier --threads gave a number: the
                // last one wins.
                threads = 0;
                break;
            }
            if (!parseNumber(count, 1, synth::kMaxRenderThreads, &threads)) {
                std::fprintf(stderr, "pendulum render: --threads wants 1 to %d, not '%s'\n", synth::kMaxRenderThreads, count);
                return kExitUsage;
            }
            break;
        }
        default: printTryHelp("render"); return kExitUsage;
        }
    }
    if (argc - optind > 1) {
        std::fprintf(stderr, "pendulum render: one song at most, got '%s' and '%s'\n", argv[optind], argv[optind + 1]);
        return kExitUsage;
    }
    // Equal times pass here and are refused further down, where the range is compared in frames.
    if (hasEnd && endMs < startMs) {
        std::fprintf(stderr, "pendulum render: --end %lld lies before --start %lld\n", endMs, startMs);
        return kExitUsage;
    }
    // Below the synthesizer's stable range it runs at 44,100 Hz and is resampled.
    const bool resample = audio::rateNeedsResampling(uint32_t(rate));
    const uint32_t outRate = uint32_t(rate);
    const uint32_t synthRate = resample ? audio::kSynthesisRate : outRate;
    SongSource song;
    std::string error;
    if (!loadSong(optind < argc ? argv[optind] : nullptr, synthRate, &song, &error)) {
        std::fprintf(stderr, "pendulum render: %s\n", error.c_str());
        return kExitUsage;
    }
    // A name given with -o is kept as it is, whatever the format; the extension is adapted for the
    // default name alone.
    if (output.empty()) {
        output = song.fileName;
        // The default name says what the file holds.
        if (format == player::WaveFormat::Flac16 && output.ends_with(".wav")) output.replace(output.size() - 4, 4, ".flac");
    }
    // Checked before the sink opens, so no sample data reaches the terminal.
    if (output == "-" && isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "pendulum render: standard output is a terminal; redirect it to a file or a pipe "
                             "(pendulum render -o - > out.wav)\n");
        return kExitUsage;
    }

    // Made before the player, the pool outlives every render the player makes with it.
    synth::RenderPool pool;
    // Zero is free to mean automatic because parseNumber accepts counts from 1 up.
    if (threads == 0) synth::poolSetAutomatic(pool, renderThreadLimit(), nullptr, spareProcessors);
    else synth::poolSetThreads(pool, static_cast<int>(threads));
    auto player = std::make_unique<player::Player>();
    synth::setFixedSeed(player->synth, seeded, uint32_t(seed));
    synth::setLaneKernels(player->synth, laneChoice());
    synth::setRenderPool(player->synth, &pool);
    if (!player->open(song.data, synthRate)) {
        std::fprintf(stderr, "pendulum render: %s: the song image was refused\n", song.title.c_str());
        return kExitUsage;
    }
    const uint64_t synthTotal = player->totalFrames();
    // From here on lengths and positions are in output frames; synthTotal stays at the
    // synthesizer's rate and serves the resampled branch.
    const uint64_t total = resample ? audio::resampledLength(synthTotal, synthRate, outRate) : synthTotal;
    const uint64_t startFrame = player::msToFrames(uint64_t(startMs), outRate);
    // The end may lie beyond the total, which is how the dying notes after the last event get
    // rendered.
    const uint64_t endFrame = hasEnd ? player::msToFrames(uint64_t(endMs), outRate) : total;
    // Catches different times that fall on the same frame as well as equal ones. The code below
    // relies on it: the subtraction is unsigned, and the lead-in share divides by endFrame, which
    // is above zero once this test has passed.
    if (startFrame >= endFrame) {
        if (hasEnd) {
            std::fprintf(stderr, "pendulum render: --start %lld leaves nothing before --end %lld\n", startMs, endMs);
        } else {
            std::fprintf(stderr, "pendulum render: --start %lld lies at or beyond the end of the tune (%s)\n", startMs,
                         formatFrames(total, outRate).c_str());
        }
        return kExitUsage;
    }
    const uint64_t frames = endFrame - startFrame;
    // Two channels of 4-byte floats make 8 bytes a frame, two of 16 bits make 4, so one second at
    // 44100 Hz in s16 is 176400 bytes. For flac this is the size before compression.
    const uint64_t bytes = frames * (format == player::WaveFormat::Float32 ? 8u : 4u);
    // A render of more than a day is a surprise worth a word before it begins.
    if (frames / outRate > kDaySeconds) {
        std::fprintf(stderr, "pendulum render: %s: %s of sound, %llu sample frames, %s of data\n",
                     output == "-" ? "standard output" : output.c_str(), formatFrames(frames, outRate).c_str(),
                     static_cast<unsigned long long>(frames), formatBytes(bytes).c_str());
    }

    player::installOutputSignals();
    player::WaveSink sink;
    if (!sink.open(output.c_str(), format, outRate, frames, format == player::WaveFormat::Pcm16)) {
        std::fprintf(stderr, "pendulum render: %s\n", sink.error().c_str());
        return kExitFailure;
    }
    // The bar goes to standard error, so it does not mix with a WAV file sent to standard output.
    ProgressBar bar(!quiet && isatty(2));
    // Rendering begins at frame 0 even for an excerpt, so the lead-in is the start's share of the
    // end: from 10 s to 40 s gives 0.25, or 10 of the bar's 40 cells.
    bar.setLeadIn(double(startFrame) / double(endFrame));
    gBar = &bar;
    const auto began = std::chrono::steady_clock::now();
    bool ok;
    if (!resample) {
        ok = player->renderTo(sink, startFrame, endFrame, onProgress);
    } else {
        // The synthesizer renders what the frames up to the end are made from, and a
        // quarter of a second more for the resampler's filter to reach past it, but not
        // beyond the tune's end when the excerpt ends inside it: there the whole render
        // ends, and so the excerpt's frames are the whole render's.
        const uint64_t margin = synthRate / 4;
        uint64_t synthEnd = synthTotal;
        if (hasEnd) {
            // Converts the end to synthesizer frames, rounded up so that a partial frame is
            // covered, with a 128-bit product that cannot wrap. For an end of 8000 frames at 8000
            // Hz this is 44100, plus a margin of 11025, so 55125.
            const uint64_t reach = uint64_t(((unsigned __int128)endFrame * synthRate + outRate - 1) / outRate) + margin;
            // The cap applies when the end lies within the tune. An end beyond it keeps the full
            // reach, or the notes dying away would be cut off at synthTotal.
            synthEnd = endFrame <= total && reach > synthTotal ? synthTotal : reach;
        }
        // Position starts at 0 to match renderFrames below, which also begins at frame 0; another
        // starting frame there would shift the excerpt.
        Excerpt excerpt{&sink, startFrame, endFrame, 0};
        audio::Resampler resampler;
        ok = audio::resamplerOpen(resampler, synthRate, outRate, writeExcerpt, &excerpt);
        if (ok) {
            const player::FrameOutput out{&resampler, pushToResampler};
            // The resampler is finished after the last push, and not at all if rendering failed.
            ok = player->renderFrames(out, 0, synthEnd, onProgress) && audio::resamplerFinish(resampler);
        }
        // An error the sink already holds is kept; the resampler's message fills in where there is
        // none. It is copied before the resampler is closed.
        if (!ok && sink.error().empty() && !resampler.error.empty()) sink.fail(resampler.error);
        audio::resamplerClose(resampler);
        // The sink was opened for a fixed number of frames, so a stream that stops before the end
        // counts as a failure even though each call succeeded.
        if (ok && excerpt.position < endFrame) {
            ok = false;
            sink.fail("the resampled render came out short");
        }
        // A failing finish also clears ok and leads to the error return below; a render that has
        // already failed is abandoned instead.
        if (ok) ok = sink.finish();
        else sink.abandon();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Ends the bar's line first, so that the messages below start on a line of their own.
    bar.finish();
    // Cleared before the bar goes out of scope, so that the callback is not left with a dangling
    // pointer.
    gBar = nullptr;
    player::restoreOutputSignals();
    if (!ok) {
        std::fprintf(stderr, "pendulum render: %s\n", sink.error().empty() ? "the render failed" : sink.error().c_str());
        return kExitFailure;
    }
    // One fresh record is enough for a single report after the render; commandPlay keeps its own
    // across the loop to collect new lines as they come.
    player::ContainedSeen contained;
    for (const std::string& line : player::takeContainedLines(player->rendered, contained))
        std::fprintf(stderr, "pendulum render: warning: %s\n", line.c_str());
    // This and the clipping below are warnings: the file is complete and the exit status stays
    // kExitOk.
    if (sink.nonFiniteSamples() > 0) {
        std::fprintf(stderr, "pendulum render: warning: %llu samples were NaN or infinite; they were written as silence\n",
                     static_cast<unsigned long long>(sink.nonFiniteSamples()));
    }
    if (sink.clippedSamples() > 0) {
        // The level is 20 times the base-10 logarithm of the peak against full scale at 1.0, so a
        // peak of 2.0 prints as +6.0 dBFS.
        std::fprintf(stderr, "pendulum render: warning: %llu samples clipped at full scale; the peak is %.3f (%+.1f dBFS)\n",
                     static_cast<unsigned long long>(sink.clippedSamples()), double(sink.peak()),
                     20.0 * std::log10(double(sink.peak())));
    }
    if (!quiet) {
        const uint64_t written = sink.frames();
        // The speed compares written sound with time spent: 180 s of sound in 6 s is 30.0x. The
        // lead-in adds to the time but not to the length, so a late excerpt shows a lower figure.
        const double length = double(written) / double(outRate);
        std::fprintf(stderr, "%s: %s, %llu sample frames%s, %.1fx real time\n",
                     output == "-" ? "standard output" : output.c_str(), formatFrames(written, outRate).c_str(),
                     static_cast<unsigned long long>(written), resample ? " (resampled from 44100 Hz)" : "",
                     seconds > 0 ? length / seconds : 0.0);
    }
    return kExitOk;
}

}  // namespace app
