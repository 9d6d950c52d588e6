// pendulum play: the tune through the sound device, with the elapsed time, a progress bar
// and level meters on the terminal.
#include <getopt.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/length_text.h"
#include "app/song_source.h"
#include "app/terminal.h"
#include "audio/audio_stream.h"
#include "player/contained_report.h"
#include "player/player.h"
#include "synth/synth.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 44100;
// The meters move only when the output thread renders, a little more than five times a
// second, so five redraws a second show nearly every reading; the clock steps by two tenths.
// Each redraw is a wake-up and a write to the terminal, the display's whole cost.
constexpr int kRefreshMs = 200;
// While the fade runs the loop looks for its end more often, so that the drain starts as
// soon as the last faded pull is in the ring.
constexpr int kFadeCheckMs = 20;
// A quit is heard to end within a second: what the device still holds plays at full
// level, so the pull fades over the rest of the second.
constexpr uint32_t kFadeMs = 1000;
// What the device still has to play once the pull has stopped: one ring, and the output's
// own buffering (a step of the device, 93 ms, and a little).
constexpr int kDrainMs = 500;
constexpr uint32_t kPullFadeMs = kFadeMs - uint32_t(kDrainMs);
// A fade ends after its pulls; this is only the bound if the output stalls.
constexpr int kFadeTimeoutMs = 3000;
constexpr double kRingSeconds = double(audio::kBufferFrames) / double(kRate);
constexpr int kBarWidth = 40;
constexpr int kMeterWidth = 20;

volatile std::sig_atomic_t gInterrupted = 0;
void onSignal(int) { gInterrupted = 1; }

void printPlayHelp(FILE* out) {
    std::fputs(
        "Usage: pendulum play [SONG] [OPTIONS]\n"
        "Plays the built-in tune (or the song image file SONG) through the sound device.\n"
        "On a terminal it shows the time, a progress bar and the level of every channel;\n"
        "q, Escape or Ctrl-C fade out and quit within about a second.\n"
        "\n"
        "      --start MS       begin at this time in milliseconds, at once: the notes,\n"
        "                       programs and controllers up to it are set, but nothing\n"
        "                       before it is rendered, so envelopes, echoes and the reverb\n"
        "                       start from silence ('pendulum render --start' renders the\n"
        "                       lead-in and writes exactly what the whole render holds)\n"
        "      --seed N         seed every sample-and-hold LFO with N (default: the\n"
        "                       processor's cycle counter)\n"
        "      --volume V       output volume, 0 to 2 (default 1)\n"
        "  -h, --help           show this help and exit\n"
        "\n"
        "SDL_AUDIODRIVER chooses the sound output (for example pulseaudio, alsa, disk).\n",
        out);
}


struct Levels {
    float channel[synth::kChannelCount][2];
    float master[2];
    bool meanSquare;
};


std::string meter(float db) { return meterBar(db, kMeterWidth); }

class Display {
public:
    Display(bool enabled, const std::string& title, uint64_t totalFrames, const bool used[synth::kChannelCount])
        : enabled_(enabled), title_(title), total_(double(totalFrames) / kRate), totalText_(formatFrames(totalFrames, kRate)) {
        for (int ch = 0; ch < synth::kChannelCount; ++ch) used_[ch] = used[ch];
        if (enabled_) {
            std::fflush(stdout);
            writeAll(1, "\x1b[?25l");
        }
    }
    ~Display() {
        if (enabled_) writeAll(1, "\x1b[?25h");
    }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // A warning line: on the terminal it goes above the display at the next draw, where the
    // redraw leaves it; otherwise straight to standard error.
    void warn(const std::string& text) {
        const std::string line = "pendulum play: warning: " + text;
        if (!enabled_) {
            std::fprintf(stderr, "%s\n", line.c_str());
            return;
        }
        pending_ += line + "\x1b[K\n";
    }

    void draw(double elapsed, const Levels& levels, const char* status) {
        if (!enabled_) return;
        if (elapsed > total_) elapsed = total_;
        // A line wider than the terminal would wrap and throw the redraw off by a line.
        winsize size{};
        const size_t width = ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 200;
        std::vector<std::string> lines;
        lines.reserve(4 + synth::kChannelCount);
        auto line = [&](const std::string& text) { lines.push_back(text.size() > width ? text.substr(0, width) : text); };
        line(title_ + "  (" + status + ")");
        const double share = total_ > 0 ? elapsed / total_ : 1.0;
        const int filled = int(share * kBarWidth);
        std::string bar(size_t(kBarWidth), '.');
        for (int i = 0; i < filled && i < kBarWidth; ++i) bar[size_t(i)] = '#';
        line(formatClock(elapsed) + " / " + totalText_ + "  [" + bar + "]");
        const bool ms = levels.meanSquare;
        line(std::string("         left") + std::string(kMeterWidth - 1, ' ') + "dB   right" +
             std::string(kMeterWidth - 2, ' ') + "dB");
        line("master   " + meter(toDb(levels.master[0], ms)) + "  " + meter(toDb(levels.master[1], ms)));
        for (int ch = 0; ch < synth::kChannelCount; ++ch) {
            if (!used_[ch]) continue;
            char label[16];
            std::snprintf(label, sizeof label, "ch %-2d    ", ch + 1);
            line(label + meter(toDb(levels.channel[ch][0], ms)) + "  " + meter(toDb(levels.channel[ch][1], ms)));
        }
        const std::string out = redrawCells(shown_, lines, pending_, width != shownWidth_);
        pending_.clear();
        shown_ = std::move(lines);
        shownWidth_ = width;
        // Nothing changed, nothing written: most of a quiet song's draws end here.
        if (!out.empty()) writeAll(1, out);
    }

private:
    bool enabled_;
    std::string title_;
    double total_;
    std::string totalText_;  // the length as info and render give it
    bool used_[synth::kChannelCount] = {};
    std::vector<std::string> shown_;  // the lines on the terminal, the cursor below them
    size_t shownWidth_ = 0;
    std::string pending_;
};

// The meters are read when the output thread renders, one ring ahead of what is heard;
// the display shows the reading from a ring's time ago.
class MeterDelay {
public:
    void push(Clock::time_point when, const Levels& levels) {
        entries_[head_] = {when, levels};
        head_ = (head_ + 1) % kSize;
        if (count_ < kSize) ++count_;
    }
    Levels heard(Clock::time_point now) const {
        Levels silent{};
        silent.meanSquare = true;
        const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kRingSeconds));
        for (int i = 1; i <= count_; ++i) {
            const Entry& e = entries_[(head_ + kSize - i) % kSize];
            if (now - e.when >= delay) return e.levels;
        }
        return silent;
    }

private:
    struct Entry {
        Clock::time_point when;
        Levels levels;
    };
    static constexpr int kSize = 32;
    Entry entries_[kSize] = {};
    int head_ = 0;
    int count_ = 0;
};

Levels readLevels(player::Player& p, bool sounding) {
    Levels levels{};
    levels.meanSquare = p.synth.meterMode != 0;
    if (!sounding) return levels;
    for (int ch = 0; ch < synth::kChannelCount; ++ch) {
        synth::getChannelLevel(p.synth, ch, &levels.channel[ch][0], &levels.channel[ch][1]);
    }
    synth::getMasterLevel(p.synth, &levels.master[0], &levels.master[1]);
    return levels;
}


// Waits until wakeAt or until a key arrives (true then); a signal ends the wait early.
bool waitForKeys(const RawKeys& keys, Clock::time_point wakeAt) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - Clock::now()).count();
    const int timeout = left > 0 ? int(left) : 0;
    pollfd input{0, POLLIN, 0};
    const int ready = poll(&input, keys.active() ? 1 : 0, timeout);
    if (ready > 0 && (input.revents & POLLIN) == 0) {
        // A terminal that hung up answers every poll at once: the wait is a plain sleep then.
        poll(nullptr, 0, timeout);
        return false;
    }
    return ready > 0;
}

}  // namespace

int commandPlay(int argc, char** argv) {
    enum { kStart = 256, kSeed, kVolume };
    static const option kOptions[] = {{"start", required_argument, nullptr, kStart},
                                      {"seed", required_argument, nullptr, kSeed},
                                      {"volume", required_argument, nullptr, kVolume},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    long long startMs = 0, seed = 0;
    bool seeded = false;
    float volume = 1.0f;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
        switch (c) {
        case 'h': printPlayHelp(stdout); return kExitOk;
        case kStart:
            if (!parseNumber(optarg, 0, 0xFFFFFFFFll, &startMs)) {
                std::fprintf(stderr, "pendulum play: --start wants milliseconds, not '%s'\n", optarg);
                return kExitUsage;
            }
            break;
        case kSeed:
            if (!parseNumber(optarg, 0, 0xFFFFFFFFll, &seed)) {
                std::fprintf(stderr, "pendulum play: --seed wants a number from 0 to 4294967295, not '%s'\n", optarg);
                return kExitUsage;
            }
            seeded = true;
            break;
        case kVolume:
            if (!parseVolume(optarg, &volume)) {
                std::fprintf(stderr, "pendulum play: --volume wants a number from 0 to 2, not '%s'\n", optarg);
                return kExitUsage;
            }
            break;
        default: printTryHelp("play"); return kExitUsage;
        }
    }
    if (argc - optind > 1) {
        std::fprintf(stderr, "pendulum play: one song at most, got '%s' and '%s'\n", argv[optind], argv[optind + 1]);
        return kExitUsage;
    }
    SongSource song;
    std::string error;
    if (!loadSong(optind < argc ? argv[optind] : nullptr, kRate, &song, &error)) {
        std::fprintf(stderr, "pendulum play: %s\n", error.c_str());
        return kExitUsage;
    }

    audio::AudioStream& stream = audio::AudioStream::instance();
    player::Player& p = audio::AudioStream::player();
    synth::setFixedSeed(p.synth, seeded, uint32_t(seed));
    const bool deviceOk = stream.openForSong(song.data, kRate, nullptr);
    stream.lock();
    const bool songOk = p.opened;
    const uint64_t totalFrames = p.totalFrames();
    bool used[synth::kChannelCount] = {};
    for (int ch = 0; ch < synth::kChannelCount; ++ch) {
        for (int k = 0; k < player::Player::kColumnCount; ++k) used[ch] = used[ch] || p.columns[ch][k].count > 0;
    }
    stream.unlock();
    if (!songOk) {
        stream.close();
        std::fprintf(stderr, "pendulum play: %s: the song image was refused\n", song.title.c_str());
        return kExitUsage;
    }
    if (!deviceOk) {
        std::fprintf(stderr, "pendulum play: %s\n", stream.error());
        stream.close();
        return kExitFailure;
    }
    const uint64_t startFrame = player::msToFrames(uint64_t(startMs), kRate);
    if (startFrame >= totalFrames) {
        stream.close();
        std::fprintf(stderr, "pendulum play: --start %lld lies at or beyond the end of the tune (%s)\n", startMs,
                     formatFrames(totalFrames, kRate).c_str());
        return kExitUsage;
    }

    const bool onTerminal = isatty(1) == 1;
    RawKeys keys(onTerminal && isatty(0) == 1);
    Display display(onTerminal, song.title, totalFrames, used);
    MeterDelay meters;
    player::ContainedSeen seen;
    gInterrupted = 0;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);

    stream.lock();
    p.play(uint32_t(startMs));
    stream.unlock();
    stream.setVolume(volume);
    const auto began = Clock::now();
    const double startSeconds = double(startFrame) / kRate;
    // What is heard lags the pull by one ring.
    auto elapsedAt = [&](Clock::time_point now) {
        const double t = startSeconds + std::chrono::duration<double>(now - began).count() - kRingSeconds;
        return t > startSeconds ? t : startSeconds;
    };

    // Playing, then (on a key or a signal) fading, then draining what the device still holds.
    enum class Phase { Playing, Fading, Draining } phase = Phase::Playing;
    Clock::time_point phaseBegan = began;
    Clock::time_point drainEnds = began;
    bool reachedEnd = false;
    Clock::time_point nextDraw = began;
    for (;;) {
        // The loop sleeps until the next redraw or the end of the drain, whichever comes
        // first; a key or a signal wakes it at once.
        Clock::time_point wakeAt = nextDraw + std::chrono::milliseconds(kRefreshMs);
        if (phase == Phase::Fading) wakeAt = std::min(wakeAt, Clock::now() + std::chrono::milliseconds(kFadeCheckMs));
        if (phase == Phase::Draining) wakeAt = std::min(wakeAt, drainEnds);
        const bool typed = waitForKeys(keys, wakeAt);
        const auto now = Clock::now();
        const bool quit = (typed && keys.quitTyped()) || gInterrupted;
        const bool drawNow = now >= nextDraw + std::chrono::milliseconds(kRefreshMs);
        stream.lock();
        const bool playing = p.isPlaying();
        const bool stopped = p.state == player::Player::Stopped;
        if (phase == Phase::Playing && quit && playing) p.stop(kPullFadeMs);
        if (drawNow) meters.push(now, readLevels(p, !stopped));
        const std::vector<std::string> contained = player::takeContainedLines(synth::getContained(p.synth), seen);
        stream.unlock();
        for (const std::string& line : contained) display.warn(line);

        if (phase == Phase::Playing) {
            if (quit && playing) {
                phase = Phase::Fading;
                phaseBegan = now;
            } else if (!playing) {
                // The tune's end: the notes still sounding are cut, as the window does.
                stream.lock();
                p.stop(0);
                stream.unlock();
                reachedEnd = true;
                phase = Phase::Draining;
                drainEnds = now + std::chrono::milliseconds(kDrainMs);
            }
        } else if (phase == Phase::Fading) {
            if (stopped || now - phaseBegan >= std::chrono::milliseconds(kFadeTimeoutMs)) {
                phase = Phase::Draining;
                // The fade's first frame went in right after what the ring held at the quit,
                // so its last is heard a second after the quit, however late the pull that
                // rendered it ran; the last pull is a drain's time ahead at most.
                const auto heard = phaseBegan + std::chrono::milliseconds(kFadeMs);
                drainEnds = std::min(now + std::chrono::milliseconds(kDrainMs), std::max(now, heard));
            }
        }
        const char* status = phase == Phase::Playing ? "playing, q to quit" : phase == Phase::Fading ? "fading out" : "ending";
        const bool last = phase == Phase::Draining && now >= drainEnds;
        // The wall clock runs a little apart from the device's; the end is the tune's length.
        if (drawNow || last) {
            display.draw(last && reachedEnd ? double(totalFrames) / kRate : elapsedAt(now), meters.heard(now), status);
            nextDraw = now;
        }
        if (last) break;
    }
    stream.close();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    return kExitOk;
}

}  // namespace app
