// The LV2 instrument in a lilv host: it sounds songs exactly as `pendulum render` does,
// whatever the host's blocks; it keeps out what the synthesizer does not take; its sound
// file follows the host's state and the file's saves; run() allocates nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/plugin/lv2_host_support.h"

// Compares what the plugin plays in a lilv host with a reference: the output of the render
// command, or a second host given other input. Hosts take notes, gain, seed and a sound file path
// between blocks, and runBlock runs a block and then the plugin's worker, so a chosen file is read
// after the block that carries it. That is why tests choose a file and run a block of zero frames
// before the first note. Audio is interleaved stereo, so sample indexes are halved to give frames,
// and equality means equal bits unless a test scales the gain. Tests that need files work in a
// temporary directory and remove it at their end.
extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace plugintest {
namespace {

// One pass through these lengths is 19000 frames, about 0.43 seconds at 44100 Hz. They run from 1
// to 8192 frames with few round numbers, so that events and the synthesizer's own steps fall at
// changing offsets within a block.
const std::vector<uint32_t> kOddBlocks = {1, 7, 127, 333, 1001, 4099, 8192, 64, 2, 45, 129, 5000};

// Returns the path of the compiled song, or an empty string when the command fails, which the
// caller has to check. src is the path without its extension, since the MIDI file and the bank
// differ only there.
std::string compileExample(const std::string& dir, const std::string& name) {
    const std::string src = std::string(PENDULUM_SOURCE_DIR) + "/data/examples/" + name + "/" + name;
    const std::string song = dir + "/" + name + ".song";
    const std::string command = std::string(PENDULUM_BINARY) + " compile -q --midi '" + src + ".mid' --patches '" + src +
                                ".bank' -o '" + song + "'";
    return std::system(command.c_str()) == 0 ? song : "";
}

// Returns a sample index, not a frame. When one vector is the start of the other, the result is
// the shorter length: sizes 4 and 6 with four equal samples give 4. So npos stands for equal
// lengths as well as equal samples.
size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 differ here, while a NaN
        // equals another with the same bits.
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return i;
    }
    return a.size() == b.size() ? std::string::npos : n;
}

// Guards the comparisons, since two silent renders would agree without showing anything. The limit
// of 0.001 is 60 dB below full scale, and a NaN does not count as sound.
bool audible(const std::vector<float>& v) {
    for (float x : v) {
        if (std::fabs(x) > 1e-3f) return true;
    }
    return false;
}

// A stream of MIDI a host might send besides the notes, none of which the synthesizer
// takes: key and channel pressure, bank select, the sustain pedal, a system exclusive
// start, the reset status, a clock tick, and a message cut short.
void addForeignMessages(std::vector<TimedMidi>* events) {
    std::vector<TimedMidi> out;
    // The frame of 0 is a placeholder, replaced on insertion. Beyond the kinds listed above, there
    // is controller 121 and a note on whose key byte is 0x80, one above the largest MIDI data
    // value of 127.
    static const TimedMidi kForeign[] = {
        {0, {0xA0, 60, 10}, 3}, {0, {0xD3, 99, 0}, 2}, {0, {0xB1, 0, 5}, 3},  {0, {0xB2, 64, 127}, 3},
        {0, {0xF0, 0x7E, 1}, 3}, {0, {0xFF, 0, 0}, 1},  {0, {0xF8, 0, 0}, 1}, {0, {0x90, 60, 0}, 2},
        {0, {0xB0, 121, 0}, 3}, {0, {0x92, 0x80, 1}, 3}};
    size_t k = 0;
    for (size_t i = 0; i < events->size(); ++i) {
        TimedMidi e = (*events)[i];
        // A foreign message goes in ahead of events 0, 3, 6 and so on, at the same frame, so the
        // list stays in frame order. The ten messages have all been used once there are 28 events.
        if (i % 3 == 0) {
            TimedMidi f = kForeign[k++ % (sizeof kForeign / sizeof kForeign[0])];
            f.frame = e.frame;
            out.push_back(f);
        }
        // A note off as note off (0x80) is the same as a note on with velocity 0.
        if ((e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] == 0 && i % 2 == 0) {
            // Keeps the channel: 0x95 becomes 0x85. Only events at even indexes change, so both
            // forms of note off can occur in one song, and the release velocity of 64 must make no
            // difference to the sound.
            e.bytes[0] = uint8_t(0x80 | (e.bytes[0] & 0x0F));
            e.bytes[2] = 64;
        }
        out.push_back(e);
    }
    *events = out;
}

// One case of the comparison with the render. The name becomes part of the test's name, so it may
// hold only letters, digits and underscores.
struct SongCase {
    const char* name;
    const char* example;  // compiled from data/examples; null: the built-in tune
    uint32_t rate;
    uint32_t seed;
    uint32_t endMs;  // 0: the whole song
    bool foreign;    // with messages the synthesizer does not take mixed in
};

class PluginSong : public ::testing::TestWithParam<SongCase> {};

// The render command gives the expected samples and the length to play. The same song's events
// then go through the plugin, with the song file itself chosen as the source of the sounds.
TEST_P(PluginSong, SoundsAsTheRenderBitForBit) {
    const SongCase& c = GetParam();
    const std::string dir = tempDir();
    std::string song;
    if (c.example) {
        song = compileExample(dir, c.example);
        ASSERT_FALSE(song.empty());
    }
    std::vector<std::string> args = {"--seed", std::to_string(c.seed), "--rate", std::to_string(c.rate)};
    if (c.endMs) args.insert(args.end(), {"--end", std::to_string(c.endMs)});
    if (!song.empty()) args.push_back(song);
    const std::vector<float> rendered = renderF32(args);
    // There are two samples per frame, so this asks for more than one second of audio.
    ASSERT_GT(rendered.size(), 2u * c.rate);
    ASSERT_TRUE(audible(rendered));

    std::vector<TimedMidi> events;
    // The events command takes no rate and its frames count at 44100 Hz. For another rate the
    // in-process player works out the frames from the song image.
    if (c.rate == 44100) {
        events = eventsFromCommand(song);
    } else {
        std::vector<uint8_t> image = song.empty() ? std::vector<uint8_t>() : readFile(song);
        if (song.empty()) {
            image.assign(builtinSongImage, builtinSongImage + builtinSongImageSize);
        }
        events = eventsAtRate(image, c.rate);
    }
    ASSERT_FALSE(events.empty());
    if (c.foreign) addForeignMessages(&events);

    TestHost host(c.rate);
    ASSERT_TRUE(host.ok());
    host.setSeed(float(c.seed));
    if (!song.empty()) {
        host.chooseSounds(song);
        // Sends the path and lets the worker load the file without moving the position, so that
        // frame 0 of the song already has its sounds.
        host.runBlock(0, {}, nullptr, nullptr);
    }
    const std::vector<float> played = host.runSong(rendered.size() / 2, events, kOddBlocks);
    // The host hears of the file on the notify port.
    EXPECT_EQ(host.announcedPath(), song);
    // The message after the check is evaluated only when the check fails, so front() is not called
    // on an empty log.
    EXPECT_TRUE(host.log().empty()) << host.log().front();
    ASSERT_EQ(played.size(), rendered.size());
    const size_t at = firstDifference(played, rendered);
    EXPECT_EQ(at, std::string::npos) << "first difference at sample frame " << at / 2;
    // rmdir removes only an empty directory, so the song has to go first.
    if (!song.empty()) std::remove(song.c_str());
    rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Songs, PluginSong,
    ::testing::Values(SongCase{"tune_30s", nullptr, 44100, 7, 30000, false},
                      SongCase{"speech", "speech", 44100, 1, 0, false},
                      SongCase{"tune_48k", nullptr, 48000, 12345, 20000, false},
                      SongCase{"effects_with_foreign_midi", "effects", 44100, 3, 0, true}),
    [](const ::testing::TestParamInfo<SongCase>& info) { return std::string(info.param.name); });

// Ties the two sources of events together at 44100 Hz, so that the case at 48000 Hz can rely on
// the in-process one.
TEST(PluginEvents, TheInProcessFramesAreThoseOfTheEventsCommand) {
    const std::vector<uint8_t> image(builtinSongImage, builtinSongImage + builtinSongImageSize);
    const std::vector<TimedMidi> a = eventsAtRate(image, 44100), b = eventsFromCommand("");
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].frame, b[i].frame) << i;
        ASSERT_EQ(std::memcmp(a[i].bytes, b[i].bytes, a[i].size), 0) << i;
    }
}

// The refused rates include close neighbours of a supported one, 44099 and 44100.5, so rounding to
// the nearest supported rate would fail here.
TEST(PluginRates, AnotherRateFailsInstantiationWithAReason) {
    for (double rate : {8000.0, 22050.0, 44099.0, 44100.5, 96001.0, 192000.0}) {
        TestHost host(rate);
        EXPECT_FALSE(host.ok()) << rate;
    }
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        TestHost host(rate);
        EXPECT_TRUE(host.ok()) << rate;
    }
}

// lilv keeps no log of a failed instantiation, so the reason is caught here.
struct Captured {
    std::string text;
};
// The handle is the Captured that the test put into the log feature. Text is appended, so a
// message logged in several calls arrives whole, but a single call is cut at 511 characters.
int captureVprintf(LV2_Log_Handle h, LV2_URID, const char* fmt, va_list ap) {
    char text[512];
    const int n = std::vsnprintf(text, sizeof text, fmt, ap);
    static_cast<Captured*>(h)->text += text;
    return n;
}
// Variable arguments cannot be passed on directly, so they go to the other form as a va_list.
int capturePrintf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = captureVprintf(h, type, fmt, ap);
    va_end(ap);
    return n;
}
// Reports success and drops the work. That is enough for instances that are created but never run.
LV2_Worker_Status scheduleNothing(LV2_Worker_Schedule_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }

TEST(PluginRates, TheRefusalNamesTheRateInOneLine) {
    const LilvPlugin* p = testPlugin();
    ASSERT_NE(p, nullptr);
    Captured captured;
    LV2_Log_Log log{&captured, capturePrintf, captureVprintf};
    LV2_Worker_Schedule schedule{nullptr, scheduleNothing};
    LV2_Feature f[] = {{LV2_URID__map, testMap()}, {LV2_WORKER__schedule, &schedule}, {LV2_LOG__log, &log}};
    // The list of features ends with a null pointer, as LV2 requires.
    const LV2_Feature* features[] = {&f[0], &f[1], &f[2], nullptr};
    EXPECT_EQ(lilv_plugin_instantiate(p, 32000.0, features), nullptr);
    EXPECT_NE(captured.text.find("does not run at 32000 Hz"), std::string::npos) << captured.text;
    // The first line break must be the last character, which rules out a second line and a missing
    // end. With empty text both sides would be npos and agree, but the check before this one fails
    // then.
    EXPECT_EQ(captured.text.find('\n'), captured.text.size() - 1) << "one line: " << captured.text;
}

// A chord held on channel 1 (the tune's program 0 there), from the first frame.
std::vector<TimedMidi> heldChord() {
    return {{0, {0x90, 60, 100}, 3}, {0, {0x90, 64, 90}, 3}, {0, {0x90, 67, 80}, 3}, {30000, {0xB0, 1, 90}, 3}};
}

TEST(PluginSounds, AFreshInstancePlaysTheTunesProgramsZeroToSevenOnChannelsOneToEight) {
    // A note on each channel 1 to 8, alone and after a program change to the program the
    // channel should start with: the same bits. On channel 2, program 0 sounds otherwise.
    for (uint8_t ch = 0; ch < 8; ++ch) {
        const std::vector<TimedMidi> note = {{0, {uint8_t(0x90 | ch), 62, 100}, 3}};
        // Both messages are at frame 0, so their order in the list decides: the program change has
        // to come before its note.
        const std::vector<TimedMidi> chosen = {{0, {uint8_t(0xC0 | ch), ch, 0}, 2}, {0, {uint8_t(0x90 | ch), 62, 100}, 3}};
        TestHost fresh(44100), told(44100);
        const std::vector<float> a = fresh.runSong(22050, note, {512});
        EXPECT_TRUE(audible(a)) << int(ch);
        EXPECT_EQ(firstDifference(a, told.runSong(22050, chosen, {512})), std::string::npos) << int(ch);
    }
    TestHost fresh(44100), zero(44100);
    const std::vector<TimedMidi> note = {{0, {0x91, 62, 100}, 3}};
    const std::vector<TimedMidi> programZero = {{0, {0xC1, 0, 0}, 2}, {0, {0x91, 62, 100}, 3}};
    // Shows that program changes have an effect. If they were ignored, the comparisons in the loop
    // above would pass whatever program each channel started with.
    EXPECT_NE(firstDifference(fresh.runSong(22050, note, {512}), zero.runSong(22050, programZero, {512})),
              std::string::npos);
}

TEST(PluginGain, ScalesAfterTheSynthesizer) {
    TestHost unity(44100), half(44100);
    ASSERT_TRUE(unity.ok() && half.ok());
    half.setGain(0.5f);
    const auto chord = heldChord();
    const std::vector<float> a = unity.runSong(44100, chord, kOddBlocks);
    const std::vector<float> b = half.runSong(44100, chord, kOddBlocks);
    ASSERT_TRUE(audible(a));
    ASSERT_EQ(a.size(), b.size());
    // Halving a float changes only its exponent, short of the very smallest values, so exact
    // equality can be asked for here.
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], a[i] * 0.5f) << i;
}

TEST(PluginSeed, ANewSeedStartsTheSynthesizerAsARenderWithThatSeed) {
    // Two seconds of the tune with seed 5 from the start, against a host that played with
    // seed 1 first and then turned to 5: from the change on it is a fresh start.
    const std::vector<TimedMidi> events = eventsFromCommand("");
    TestHost direct(44100), changed(44100);
    direct.setSeed(5);
    const std::vector<float> a = direct.runSong(2 * 44100, events, kOddBlocks);
    // The chord is still held when the seed changes, so any voice that lived on would show up as a
    // difference from the direct host.
    changed.runSong(1000, heldChord(), {1000});
    changed.setSeed(5);
    std::vector<TimedMidi> later = events;
    // Event frames count from the start of the host's run, which now stands at 1000: an event at
    // frame 0 of the tune has to be given as frame 1000.
    for (TimedMidi& e : later) e.frame += 1000;
    const std::vector<float> b = changed.runSong(2 * 44100, later, kOddBlocks);
    EXPECT_EQ(firstDifference(a, b), std::string::npos);
    const std::vector<float> rendered = renderF32({"--seed", "5", "--end", "2000"});
    // The end of 2000 ms is 88200 frames at 44100 Hz, the length played above. A render of another
    // length would count as a difference too.
    EXPECT_EQ(firstDifference(a, rendered), std::string::npos);
}

// --- sound files ---------------------------------------------------------------------------

std::string writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file's modification time moved on by a whole second, as a later save leaves it.
void touchLater(const std::string& path, int seconds) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += seconds;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string bankPath(const char* name) {
    return std::string(PENDULUM_SOURCE_DIR) + "/data/examples/" + name + "/" + name + ".bank";
}

// What `pendulum compile` says of a bank, without its "pendulum compile: " prefix.
std::string compileReason(const std::string& bank) {
    const std::string midi = std::string(PENDULUM_SOURCE_DIR) + "/data/examples/fm_bells/fm_bells.mid";
    const std::string command = std::string(PENDULUM_BINARY) + " compile -q --midi '" + midi + "' --patches '" + bank +
                                "' -o /dev/null 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, p)) out += line;
        pclose(p);
    }
    const std::string prefix = "pendulum compile: ";
    return out.rfind(prefix, 0) == 0 ? out.substr(prefix.size()) : out;
}

// Three hosts play the same chord: one with the chosen bank, one that only restores the first
// one's state, and one with the built-in sounds. The last shows that the bank really changes the
// sound, without which the match of the first two would say little.
TEST(PluginState, ABankSavedWithTheProjectComesBackBitForBit) {
    const std::string dir = tempDir();
    const std::string bank = writeText(dir + "/bells.bank", readText(bankPath("fm_bells")));
    const auto chord = heldChord();

    TestHost first(44100);
    first.chooseSounds(bank);
    first.runBlock(0, {}, nullptr, nullptr);
    const std::vector<float> a = first.runSong(2 * 44100, chord, kOddBlocks);
    ASSERT_EQ(first.announcedPath(), bank);
    LilvState* state = first.saveState(dir + "/state");
    ASSERT_NE(state, nullptr);

    TestHost second(44100);
    second.restoreState(state);
    const std::vector<float> b = second.runSong(2 * 44100, chord, kOddBlocks);
    TestHost builtin(44100);
    const std::vector<float> c = builtin.runSong(2 * 44100, chord, kOddBlocks);
    ASSERT_TRUE(audible(a));
    EXPECT_EQ(firstDifference(a, b), std::string::npos);
    EXPECT_NE(firstDifference(a, c), std::string::npos) << "the bank sounds like the built-in sounds";

    // A state without a file is the built-in sounds again.
    LilvState* plain = builtin.saveState(dir + "/plain");
    second.restoreState(plain);
    TestHost fresh(44100);
    TestHost restored(44100);
    restored.chooseSounds(bank);
    restored.runBlock(0, {}, nullptr, nullptr);
    // No frames have been played yet, so the only difference from the fresh host is the bank that
    // was loaded and then replaced.
    restored.restoreState(plain);
    EXPECT_EQ(firstDifference(restored.runSong(44100, chord, kOddBlocks), fresh.runSong(44100, chord, kOddBlocks)),
              std::string::npos);
    // The states belong to the caller and outlive the hosts' use of them, so they are freed here.
    lilv_state_free(state);
    lilv_state_free(plain);
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(PluginSounds, AMalformedBankKeepsTheSoundsAndLogsTheCompilersReason) {
    const std::string dir = tempDir();
    const std::string good = writeText(dir + "/good.bank", readText(bankPath("fm_bells")));
    struct Bad {
        const char* name;
        const char* text;
    };
    // One bank for each kind of error: a section header without its closing bracket, a key that
    // does not exist, and a value of 300 for the cutoff.
    const Bad kBad[] = {{"syntax.bank", "[program.0\nosc1.mode = \"sine\"\n"},
                        {"key.bank", "[program.0]\nosc1.mood = \"sine\"\n"},
                        {"range.bank", "[program.2]\nfilter1.cutoff = 300\n"}};
    for (const Bad& bad : kBad) {
        const std::string path = writeText(dir + "/" + bad.name, bad.text);
        const std::string reason = compileReason(path);
        ASSERT_FALSE(reason.empty());
        TestHost host(44100), reference(44100);
        // The reference gets the same good bank and the same blocks but never the bad file, so its
        // output is what the host should go on playing.
        for (TestHost* h : {&host, &reference}) {
            h->chooseSounds(good);
            h->runBlock(0, {}, nullptr, nullptr);
        }
        const auto chord = heldChord();
        // Each host needs its own index of the next event, kept from block to block.
        size_t next = 0, refNext = 0;
        std::vector<float> a, b;
        host.runBlock(4000, chord, &next, &a);
        reference.runBlock(4000, chord, &refNext, &b);
        host.chooseSounds(path);
        // These blocks last 80000 frames, about 1.8 seconds, which leaves time for a repeated
        // report that the log size of 1 rules out. The controller change at frame 30000 falls
        // within them too.
        for (int i = 0; i < 20; ++i) {
            host.runBlock(4000, chord, &next, &a);
            reference.runBlock(4000, chord, &refNext, &b);
        }
        ASSERT_EQ(host.log().size(), 1u) << bad.name;
        EXPECT_EQ(host.log()[0], "pendulum: " + reason) << bad.name;
        EXPECT_EQ(firstDifference(a, b), std::string::npos) << bad.name;
        EXPECT_EQ(host.announcedPath(), good);
    }
    TestHost missing(44100);
    missing.chooseSounds(dir + "/none.bank");
    // The worker runs at the end of runBlock, so the message is already in the log when this
    // returns.
    missing.runBlock(64, {}, nullptr, nullptr);
    ASSERT_EQ(missing.log().size(), 1u);
    EXPECT_EQ(missing.log()[0], "pendulum: " + compileReason(dir + "/none.bank"));
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(PluginSounds, ASavedBankIsHeardWithinTwoSecondsAndABadSaveIsReportedOnce) {
    const std::string dir = tempDir();
    const std::string original = readText(bankPath("fm_bells"));
    const std::string bank = writeText(dir + "/live.bank", original);
    // The reference reads a copy under another name, so that saving over live.bank leaves its
    // sounds alone.
    const std::string same = writeText(dir + "/same.bank", original);
    TestHost host(44100), reference(44100);
    host.chooseSounds(bank);
    reference.chooseSounds(same);
    host.runBlock(0, {}, nullptr, nullptr);
    reference.runBlock(0, {}, nullptr, nullptr);
    const auto chord = heldChord();
    size_t next = 0, refNext = 0;
    std::vector<float> a, b;
    // Half a second in, the bank is saved with program 0 an octave up.
    while (host.position() < 22050) {
        host.runBlock(333, chord, &next, &a);
        reference.runBlock(333, chord, &refNext, &b);
    }
    const size_t savedAt = a.size() / 2;
    std::string changed = original;
    // The search starts at the header of program 0, so the setting of another program before it is
    // not taken. If the header is missing, both searches give npos and the assertion stops the
    // test.
    const size_t at = changed.find("voice.transpose = 64", changed.find("[program.0]"));
    ASSERT_NE(at, std::string::npos);
    // The 20 is the length of the text being replaced. From 64 to 76 is 12 semitones, one octave.
    changed.replace(at, 20, "voice.transpose = 76");
    writeText(bank, changed);
    touchLater(bank, 1);
    while (host.position() < 22050 + 2 * 44100) {
        host.runBlock(333, chord, &next, &a);
        reference.runBlock(333, chord, &refNext, &b);
    }
    const size_t heard = firstDifference(a, b);
    ASSERT_NE(heard, std::string::npos) << "the saved bank was not heard";
    // A difference before the save would mean that the two hosts had not been playing alike, so
    // the change found would not be the saved bank.
    EXPECT_GE(heard / 2, savedAt);
    EXPECT_LE(heard / 2, savedAt + 2 * 44100);
    EXPECT_TRUE(host.log().empty());

    // A save that breaks the file: one report, and the sounds stay.
    writeText(bank, "[program.0]\nosc1.mode = \"nope\"\n");
    // Two seconds here against one before, so this save gets a later time than the last even if
    // both were written in the same instant.
    touchLater(bank, 2);
    // 397 blocks, about three seconds, so the broken file stays in place long enough for a second
    // report to show. The output is not kept.
    for (int i = 0; i < 3 * 44100 / 333; ++i) host.runBlock(333, chord, &next, nullptr);
    EXPECT_EQ(host.log().size(), 1u);
    EXPECT_EQ(host.announcedPath(), bank);
    std::system(("rm -rf '" + dir + "'").c_str());
}

// --- real-time safety ----------------------------------------------------------------------

TEST(PluginRealTime, RunAllocatesNothingOverAWholeSong) {
    // The counter gives -1 when it is not built in, and the difference taken at the end would then
    // be 0 whatever the plugin did.
    if (TestHost::allocationsInRun() < 0) GTEST_SKIP() << "sanitizer builds have their own allocator";
    const std::string dir = tempDir();
    const std::string bank = writeText(dir + "/tune.bank", readText(std::string(PENDULUM_SOURCE_DIR) + "/data/tune/tune.bank"));
    const std::vector<TimedMidi> events = eventsFromCommand("");
    TestHost host(44100);
    const long before = TestHost::allocationsInRun();
    // One second beyond the last event, so the end of the sound is covered as well.
    const uint64_t frames = events.back().frame + 44100;
    size_t next = 0;
    size_t b = 0;
    bool swapped = false;
    while (host.position() < frames) {
        // Halfway through the sounds change to the tune's bank, which the worker then
        // watches every second; the gain moves, and the seed once.
        if (!swapped && host.position() > frames / 2) {
            // Building the path may allocate in the host, but only what happens inside run() is
            // counted.
            host.chooseSounds(bank);
            host.setGain(0.8f);
            host.setSeed(9);
            swapped = true;
        }
        host.runBlock(kOddBlocks[b++ % kOddBlocks.size()], events, &next, nullptr);
    }
    EXPECT_EQ(host.announcedPath(), bank);
    EXPECT_TRUE(host.log().empty());
    EXPECT_EQ(TestHost::allocationsInRun() - before, 0);
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Proves that the counter works, since a count of zero in the test above would also come from a
// counter that misses the module's calls.
TEST(PluginRealTime, TheCounterSeesWhatThePluginModuleAllocates) {
    if (TestHost::allocationsInRun() < 0) GTEST_SKIP() << "sanitizer builds have their own allocator";
    // Instantiation allocates inside the module: counted, the counter reaches the module's
    // calls as it would reach an allocation in run().
    TestHost host(44100);
    ASSERT_TRUE(host.ok());
    // Going through the descriptor makes a second instance directly, so that counting can be
    // switched on around this one call.
    const LV2_Descriptor* d = lilv_instance_get_descriptor(host.instance());
    LV2_Worker_Schedule schedule{nullptr, scheduleNothing};
    LV2_Feature f[] = {{LV2_URID__map, testMap()}, {LV2_WORKER__schedule, &schedule}};
    const LV2_Feature* features[] = {&f[0], &f[1], nullptr};
    const long before = TestHost::allocationsInRun();
    // On for the instantiation alone: the assertions and the host's own work stay out of the
    // count.
    allocationCountingOn(true);
    LV2_Handle second = d->instantiate(d, 44100.0, PENDULUM_LV2_BUNDLE, features);
    allocationCountingOn(false);
    ASSERT_NE(second, nullptr);
    EXPECT_GT(TestHost::allocationsInRun() - before, 2);
    // No TestHost owns this instance, so it has to be cleaned up by hand.
    d->cleanup(second);
}

}  // namespace
}  // namespace plugintest
