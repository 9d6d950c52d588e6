// pendulum live: the synthesizer played from a MIDI keyboard without a host. MIDI comes in
// through a JACK client, or the ALSA sequencer where no JACK server runs; the sound goes
// out through the same device layer as `pendulum play`, with level meters on a terminal.
// A patch bank given as the sounds is read again whenever it is saved.
#include <fcntl.h>
#include <getopt.h>
#include <termios.h>
#include <unistd.h>

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/terminal.h"
#include "audio/audio_stream.h"
#include "plugin/midi_batch.h"
#include "plugin/sound_set.h"
#include "plugin/synth_host.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// Carries MIDI from an input callback to an audio callback while the main thread shows meters and
// watches the sound file. onMidi puts messages into a lock-free queue, and pull empties it into
// the synthesizer at the start of each buffer and then renders. The main thread touches the
// running synthesizer only between stream->lock() and unlock(). Setting up goes sounds,
// synthesizer, MIDI, output; at the end the input and the output stop before the synthesizer they
// feed is destroyed.
constexpr uint32_t kRate = 44100;
constexpr int kRefreshMs = 50;
constexpr int kReloadCheckMs = 1000;
constexpr char kClientName[] = "pendulum";
constexpr char kPortName[] = "midi_in";

// The handler does nothing but set this flag, since little else is allowed in a signal handler;
// the main loop looks at it once per round and does the cleaning up.
volatile std::sig_atomic_t gInterrupted = 0;
void onSignal(int) { gInterrupted = 1; }

void printLiveHelp(FILE* out) {
    std::fputs(
        "Usage: pendulum live [SOUNDS] [OPTIONS]\n"
        "Plays the synthesizer from a MIDI keyboard: MIDI channels 1 to 16 play the\n"
        "synthesizer's 16 channels with the sounds of the song image or patch bank SOUNDS\n"
        "(default: the built-in tune's, programs 0 to 7 on channels 1 to 8). A bank file\n"
        "is read again when it is saved. MIDI comes through JACK, or through the ALSA\n"
        "sequencer where no JACK server runs. q or Ctrl-C quits.\n"
        "\n"
        "      --port NAME      connect to the first MIDI source whose name contains NAME\n"
        "                       (default: open the input pendulum:midi_in for others to\n"
        "                       connect to)\n"
        "      --seed N         seed the sample-and-hold LFOs, 1 to 16777215 (default 1)\n"
        "      --volume V       output volume, 0 to 2 (default 1)\n"
        "  -h, --help           show this help and exit\n"
        "\n"
        "SDL_AUDIODRIVER chooses the sound output (for example pulseaudio, alsa, disk).\n",
        out);
}

// MIDI messages from the input's thread to the output thread: one writer, one reader.
class MidiQueue {
public:
    // Called on the input's thread. It neither waits nor allocates: a message of a wrong size, or
    // one that finds the queue full, is dropped.
    void push(const uint8_t* bytes, size_t size) {
        if (size == 0 || size > 3) return;  // system exclusive and the like: nothing to play
        const uint32_t head = head_.load(std::memory_order_relaxed);
        // The counters run on without being reduced, so their difference is the fill level even
        // after they wrap: head 2 and tail 4294967294 differ by 4. Acquire pairs with the release
        // in drain, so a slot is reused only after the reader is done with it.
        if (head - tail_.load(std::memory_order_acquire) == kSize) return;  // full: dropped
        Entry& e = entries_[head % kSize];
        std::memcpy(e.bytes, bytes, size);
        e.size = uint8_t(size);
        // Release comes after the entry is filled in, so a reader that sees the new head also sees
        // the bytes.
        head_.store(head + 1, std::memory_order_release);
    }
    template <typename F>
    void drain(F&& take) {
        uint32_t tail = tail_.load(std::memory_order_relaxed);
        // Head is read once, so messages that arrive during the loop wait for the next drain and
        // the loop has an end.
        const uint32_t head = head_.load(std::memory_order_acquire);
        for (; tail != head; ++tail) {
            const Entry& e = entries_[tail % kSize];
            take(e.bytes, e.size);
        }
        // The slots are given back together, after take has seen them all; doing it earlier would
        // let the writer overwrite an entry still being read.
        tail_.store(tail, std::memory_order_release);
    }

private:
    // Has to be a power of two: the index is the counter modulo kSize, and only a divisor of 2^32
    // keeps it continuous when a counter wraps.
    static constexpr uint32_t kSize = 4096;
    struct Entry {
        uint8_t bytes[3];
        uint8_t size;
    };
    Entry entries_[kSize] = {};
    std::atomic<uint32_t> head_{0}, tail_{0};
};

// What the callbacks share, passed to both as their user pointer, so it must stay at one address
// and outlive them. The batch belongs to the output thread; queue and notes are what cross
// threads.
struct Live {
    plugin::SynthHost* synth = nullptr;
    MidiQueue queue;
    plugin::MidiBatch batch{};
    std::atomic<uint64_t> notes{0};
};

// The output thread's pull: what came in since the last pull goes in at its start.
void pull(void* user, float* buffer, uint32_t count) {
    Live& live = *static_cast<Live*>(user);
    plugin::batchClear(live.batch);
    uint64_t notes = 0;
    live.queue.drain([&](const uint8_t* bytes, uint8_t size) {
        // A note-on has status 0x90 to 0x9F, so 0x93 masked with 0xF0 is 0x90; velocity 0 is a
        // note-off in MIDI and is not counted.
        if ((bytes[0] & 0xF0) == 0x90 && size == 3 && bytes[2] != 0) ++notes;
        // A full batch is handed over and started afresh, and the message that did not fit is
        // appended again, so nothing is lost and the order is kept.
        if (plugin::batchAppend(live.batch, bytes, size) == plugin::BatchAppend::Full) {
            plugin::synthHostMessages(*live.synth, plugin::batchFinish(live.batch));
            plugin::batchClear(live.batch);
            plugin::batchAppend(live.batch, bytes, size);
        }
    });
    // Sends what the last full batch left over; a buffer without MIDI sends no message at all.
    if (!plugin::batchEmpty(live.batch)) plugin::synthHostMessages(*live.synth, plugin::batchFinish(live.batch));
    if (notes) live.notes.fetch_add(notes, std::memory_order_relaxed);
    plugin::synthHostRenderInterleaved(*live.synth, buffer, count);
}

void onMidi(double, std::vector<unsigned char>* message, void* user) {
    static_cast<Live*>(user)->queue.push(message->data(), message->size());
}

struct MidiErrors {
    std::string text;
};
// Keeps the first message, which is nearest the cause. The type is not looked at, so a warning
// counts as an error too.
void onMidiError(RtMidiError::Type, const std::string& text, void* user) {
    auto* errors = static_cast<MidiErrors*>(user);
    if (errors->text.empty()) errors->text = text;
}

// The MIDI libraries and the JACK client library speak on standard error when there is
// no server; what they say is summed up in one line of our own instead.
class QuietStderr {
public:
    QuietStderr() {
        // Text already buffered is written out while descriptor 2 still leads to the real standard
        // error.
        std::fflush(stderr);
        saved_ = dup(2);
        const int null = open("/dev/null", O_WRONLY);
        // Redirects only if the old descriptor was saved; without a copy there would be no way
        // back.
        if (saved_ >= 0 && null >= 0) dup2(null, 2);
        if (null >= 0) close(null);
    }
    ~QuietStderr() {
        // Flushed before descriptor 2 is put back, so that buffered library output goes to
        // /dev/null and not to the user.
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

// Must not be copied or moved once opened, because the error callback holds the address of errors.
struct MidiInput {
    std::unique_ptr<RtMidiIn> in;
    MidiErrors errors;
    const char* system = "";
    std::string port;  // what the input is or is connected to
};

// Opens the input on one API; false when that MIDI system is not there.
bool openOn(RtMidi::Api api, const std::string& source, MidiInput* input, std::string* error) {
    // Trouble arrives in two ways: RtMidi throws as long as no error callback is set, and
    // afterwards reports to the callback. Hence both the catch and the tests of errors.text.
    try {
        input->errors.text.clear();
        input->in = std::make_unique<RtMidiIn>(api, kClientName);
        input->in->setErrorCallback(onMidiError, &input->errors);
        const unsigned count = input->in->getPortCount();
        // An error this early means that the system cannot be used, so the caller goes on to the
        // next one.
        if (!input->errors.text.empty()) {
            input->in.reset();
            return false;
        }
        // Without a name a port of our own is opened for others to connect to; with one, an
        // existing source is looked up.
        if (source.empty()) {
            input->in->openVirtualPort(kPortName);
            input->port = std::string(kClientName) + ":" + kPortName;
        } else {
            // count stands for "not found", as valid ports are 0 to count - 1; the loop ends at
            // the first match. The match is by substring and respects case.
            unsigned found = count;
            for (unsigned i = 0; i < count && found == count; ++i) {
                const std::string name = input->in->getPortName(i);
                if (name.find(source) != std::string::npos) {
                    found = i;
                    input->port = name;
                }
            }
            if (found == count) {
                *error = "no MIDI source matches '" + source + "'";
                return true;  // the system is there; the port is not
            }
            input->in->openPort(found, kPortName);
        }
        if (!input->errors.text.empty()) {
            *error = input->errors.text;
            // Here the system answered but the port could not be opened. True with error set ends
            // the search, so the message names this system instead of blaming the next.
            input->in.reset();
            return true;
        }
        return true;
    } catch (const RtMidiError& e) {
        input->in.reset();
        return false;
    }
}

// JACK first, then the ALSA sequencer. error stays empty when neither is there.
bool openMidi(const std::string& source, MidiInput* input, std::string* error) {
    // Lasts until this function returns, so the caller's own messages reach standard error again.
    QuietStderr quiet;
    static const struct {
        RtMidi::Api api;
        const char* name;
    } kSystems[] = {{RtMidi::UNIX_JACK, "JACK"}, {RtMidi::LINUX_ALSA, "ALSA sequencer"}};
    for (const auto& s : kSystems) {
        if (openOn(s.api, source, input, error)) {
            input->system = s.name;
            // Stopping at the first system that answers is not yet success: error must be empty as
            // well, and so it has to be empty on entry.
            return error->empty() && input->in;
        }
    }
    return false;
}


std::string meter(float meanSquare) { return meterBar(toDb(meanSquare, true), 24); }

// The meters and voice counts of the sounding channels, redrawn in place.
void draw(const plugin::SynthLevels& levels, uint64_t notes, std::vector<std::string>* shown) {
    std::vector<std::string> lines;
    lines.push_back("notes " + std::to_string(notes) + "   q quits");
    lines.push_back("master   " + meter(levels.master[0]) + "  " + meter(levels.master[1]));
    for (int ch = 0; ch < 16; ++ch) {
        // Silent channels get no line, so the display grows and shrinks from one call to the next.
        if (levels.voices[ch] == 0) continue;
        char label[32];
        // Channels are numbered from 1: index 9 with 3 voices gives "ch 10  3 ".
        std::snprintf(label, sizeof label, "ch %-2d %2d ", ch + 1, levels.voices[ch]);
        lines.push_back(label + meter(levels.channel[ch][0]) + "  " + meter(levels.channel[ch][1]));
    }
    // Compares with the lines of the previous call, which is why shown has to be kept between
    // calls and belongs to one display alone.
    const std::string out = redrawText(*shown, lines, std::string(), false);
    *shown = std::move(lines);
    if (out.empty()) return;
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}


}  // namespace

int commandLive(int argc, char** argv) {
    enum { kPort = 256, kSeed, kVolume };
    static const option kOptions[] = {{"port", required_argument, nullptr, kPort},
                                      {"seed", required_argument, nullptr, kSeed},
                                      {"volume", required_argument, nullptr, kVolume},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    std::string source;
    long long seed = 1;
    float volume = 1.0f;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
        switch (c) {
        case 'h': printLiveHelp(stdout); return kExitOk;
        case kPort: source = optarg; break;
        case kSeed:
            // A failed parse ends the command, so seed stays within the limits and fits the
            // uint32_t cast below.
            if (!parseNumber(optarg, plugin::kLowestSeed, plugin::kHighestSeed, &seed)) {
                std::fprintf(stderr, "pendulum live: --seed wants a number from 1 to 16777215, not '%s'\n", optarg);
                return kExitUsage;
            }
            break;
        case kVolume:
            if (!parseVolume(optarg, &volume)) {
                std::fprintf(stderr, "pendulum live: --volume wants a number from 0 to 2, not '%s'\n", optarg);
                return kExitUsage;
            }
            break;
        default: printLiveHelp(stderr); return kExitUsage;
        }
    }
    if (argc - optind > 1) {
        std::fprintf(stderr, "pendulum live: one sound file at most, got '%s' and '%s'\n", argv[optind], argv[optind + 1]);
        return kExitUsage;
    }
    const std::string soundsPath = optind < argc ? argv[optind] : "";
    auto sounds = std::make_unique<plugin::SoundSet>();
    std::string error;
    // The sounds are loaded before anything is opened, so a bad file ends the run without touching
    // MIDI or audio.
    if (!(soundsPath.empty() ? plugin::loadBuiltinSounds(sounds.get(), &error)
                             : plugin::loadSoundFile(soundsPath, sounds.get(), &error))) {
        std::fprintf(stderr, "pendulum live: %s\n", error.c_str());
        return kExitUsage;
    }

    auto live = std::make_unique<Live>();
    live->synth = plugin::synthHostCreate(kRate);
    if (!live->synth) {
        std::fprintf(stderr, "pendulum live: out of memory\n");
        return kExitFailure;
    }
    // Started before the MIDI callback and the stream exist, while no other thread can reach the
    // synthesizer.
    plugin::synthHostStart(*live->synth, *sounds, uint32_t(seed));

    MidiInput midi;
    if (!openMidi(source, &midi, &error)) {
        plugin::synthHostDestroy(live->synth);
        if (error.empty()) std::fprintf(stderr, "pendulum live: no MIDI input: no JACK server runs and there is no ALSA sequencer\n");
        else std::fprintf(stderr, "pendulum live: %s MIDI: %s\n", midi.system, error.c_str());
        return kExitFailure;
    }
    midi.in->ignoreTypes(true, true, true);
    // Messages may arrive from here on, before there is any output; the queue holds up to 4096 of
    // them for the first pull.
    midi.in->setCallback(onMidi, live.get());

    auto stream = std::make_unique<audio::AudioStream>();
    if (!stream->open(pull, live.get(), nullptr)) {
        std::fprintf(stderr, "pendulum live: %s\n", stream->error());
        // The input goes first, as its callback holds a pointer to live.
        midi.in.reset();
        plugin::synthHostDestroy(live->synth);
        return kExitFailure;
    }
    stream->setVolume(volume);
    std::fprintf(stderr, "pendulum live: %s, MIDI from %s %s%s\n",
                 soundsPath.empty() ? "the built-in sounds" : soundsPath.c_str(), midi.system,
                 source.empty() ? "input " : "source ", midi.port.c_str());

    gInterrupted = 0;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    const bool onTerminal = isatty(1) == 1;
    // Keys are read only if input and output are both terminals; with output redirected, or input
    // from a pipe, a signal ends the run.
    RawKeys keys(onTerminal && isatty(0) == 1);
    std::vector<std::string> lines;  // the display on the terminal
    auto lastCheck = Clock::now();
    std::string reported;  // the last reload failure, reported once
    while (!gInterrupted && !keys.quitTyped()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRefreshMs));
        const auto now = Clock::now();
        // The loop wakes every 50 ms but looks at the file at most once a second, and only when
        // the sounds came from one.
        if (!sounds->path.empty() && now - lastCheck >= std::chrono::milliseconds(kReloadCheckMs)) {
            lastCheck = now;
            timespec mtime{};
            off_t size = 0;
            // Tests for a difference, not for a later time, so restoring an older copy counts as a
            // change; the size catches a save within the same timestamp.
            if (plugin::soundFileStamp(sounds->path, &mtime, &size) &&
                (mtime.tv_sec != sounds->mtime.tv_sec || mtime.tv_nsec != sounds->mtime.tv_nsec || size != sounds->size)) {
                auto next = std::make_unique<plugin::SoundSet>();
                // Parsed into a separate set without the lock, so that playing goes on during the
                // slow part and a bad file leaves the current sounds alone.
                if (plugin::loadSoundFile(sounds->path, next.get(), &error)) {
                    stream->lock();
                    plugin::synthHostSwapSounds(*live->synth, *next);
                    stream->unlock();
                    // The new set also brings the stamp that the next check compares with; the old
                    // one is freed with next at the end of this block.
                    sounds.swap(next);
                    std::fprintf(stderr, "pendulum live: %s read again\n", sounds->path.c_str());
                    // Forgets the last failure, so that the same error is reported again if it
                    // comes back after a good save.
                    reported.clear();
                } else {
                    // The sounds stay; the stamp is kept so that the next save is tried.
                    sounds->mtime = mtime;
                    sounds->size = size;
                    if (error != reported) std::fprintf(stderr, "pendulum live: %s\n", error.c_str());
                    reported = error;
                }
            }
        }
        if (onTerminal) {
            plugin::SynthLevels levels;
            // The lock covers only the copying of the levels; drawing to a slow terminal happens
            // outside it and does not hold up the sound.
            stream->lock();
            plugin::synthHostLevels(*live->synth, &levels);
            stream->unlock();
            draw(levels, live->notes.load(std::memory_order_relaxed), &lines);
        }
    }
    // The order matters: no more messages, then no more pulls, and only then is the synthesizer
    // gone that pull uses.
    midi.in.reset();
    stream->close();
    plugin::synthHostDestroy(live->synth);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    // Read after the stream is closed, so notes taken in by the last pull are counted.
    const uint64_t notes = live->notes.load();
    std::fprintf(stderr, "pendulum live: %llu note%s played\n", static_cast<unsigned long long>(notes), notes == 1 ? "" : "s");
    return kExitOk;
}

}  // namespace app
