// The cases the format leaves open, as the program decides them: songs shorter than one
// second, NaN and infinite samples from an extreme patch, and renders that are
// interrupted or whose directory disappears under them.
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "authoring/song_image.h"
#include "data/test_song.h"
#include "player/player.h"
#include "tests/support/open_output.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> imageOf(const authoring::Song& song) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(authoring::buildSongImage(song, &bytes, &error)) << error;
    return bytes;
}

// One channel of the sine patch at 120 beats per minute, 96 ticks per beat.
authoring::Song sineSong() {
    authoring::Song song;
    song.timeDivision = 96;
    song.globals.push_back({0, 500000, 4, 4, 8});
    song.globalParams.assign(23, 0);
    song.patchMap = authoring::buildPatchMap({data::sinePatch()});
    return song;
}

// A song of quarter notes that lasts the given number of seconds.
authoring::Song longSong(uint32_t seconds) {
    authoring::Song song = sineSong();
    const uint32_t beats = 2 * seconds;
    for (uint32_t b = 0; b < beats; ++b) {
        const uint8_t key = uint8_t(60 + b % 12);
        song.channels[0].notes.push_back({96 * b, key, 100});
        song.channels[0].notes.push_back({96 * b + 80, key, 0});
    }
    song.lastTick = 96 * beats;
    return song;
}

class Dir : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/pendulum-decided-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    // Starts the program with its output in out.txt and err.txt of the directory.
    pid_t start(const std::vector<std::string>& args) {
        const std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(PENDULUM_BINARY));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            execv(PENDULUM_BINARY, argv.data());
            _exit(127);
        }
        return pid;
    }
    int finish(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    int run(const std::vector<std::string>& args) {
        const int status = finish(start(args));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string err() { return readText(dir / "err.txt"); }

    // The names in a directory, the program's output files aside.
    std::vector<std::string> entries(const fs::path& where) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(where)) {
            const std::string n = e.path().filename().string();
            if (n != "out.txt" && n != "err.txt") names.push_back(n);
        }
        return names;
    }

    fs::path dir;
};

std::vector<float> gProgress;
void recordProgress(float p) { gProgress.push_back(p); }

using ShortSong = Dir;

// lengthMs counts whole seconds, so it is 0 for these songs; the progress of a render
// comes from the exact frame count instead, and a song without frames writes only its
// header.
TEST_F(ShortSong, ProgressComesFromTheExactFrameCount) {
    const struct {
        uint32_t lastTick;
        uint64_t frames;  // at 120 beats per minute, 96 ticks per beat, 44,100 Hz
    } cases[] = {{48, 11025}, {190, 43640}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "last tick " << c.lastTick);
        authoring::Song song = sineSong();
        song.channels[0].notes = {{0, 69, 100}, {c.lastTick, 69, 0}};
        song.lastTick = c.lastTick;
        const std::vector<uint8_t> image = imageOf(song);
        auto p = std::make_unique<player::Player>();
        ASSERT_TRUE(p->open(image.data(), 44100));
        EXPECT_EQ(p->lengthMs, 0u);
        ASSERT_EQ(p->totalFrames(), c.frames);

        gProgress.clear();
        const fs::path wav = dir / "short.wav";
        ASSERT_TRUE(p->renderToFile(wav.c_str(), recordProgress));
        EXPECT_EQ(fs::file_size(wav), 44 + 4 * c.frames);
        if (c.frames == 0) {
            EXPECT_TRUE(gProgress.empty());
            continue;
        }
        ASSERT_FALSE(gProgress.empty());
        float previous = 0.0f;
        for (float v : gProgress) {
            ASSERT_TRUE(std::isfinite(v));
            EXPECT_GT(v, previous);
            previous = v;
        }
        EXPECT_EQ(gProgress.back(), 1.0f);
        // The first block ends at the first tick or after sample rate / 4 frames.
        const uint64_t firstBlock = c.frames < 11025 ? c.frames : 11025;
        EXPECT_FLOAT_EQ(gProgress.front(), float(double(firstBlock) / double(c.frames)));
    }
}

TEST_F(ShortSong, RendersFromTheCommandLine) {
    authoring::Song song = sineSong();
    song.channels[0].notes = {{0, 69, 100}, {48, 69, 0}};
    song.lastTick = 48;
    const fs::path image = write("short.song", imageOf(song));
    ASSERT_EQ(run({"render", image.string(), "-o", (dir / "short.wav").string()}), 0) << err();
    EXPECT_EQ(fs::file_size(dir / "short.wav"), 44u + 4u * 11025u);
    EXPECT_NE(err().find(", 11025 sample frames"), std::string::npos) << err();
}

// The 16-bit conversion of a render, written out independently: the nearest integer to
// x * 32767 (ties to even), limited to +-32767; products beyond the 32-bit range give
// -32767; NaN and infinities give 0.
int16_t expected16(float x) {
    if (!std::isfinite(x)) return 0;
    const double p = double(x) * 32767.0;
    if (p >= 2147483647.5 || p < -2147483648.5) return -32767;
    double r = std::nearbyint(p);
    if (r > 32767) r = 32767;
    if (r < -32767) r = -32767;
    return int16_t(r);
}

using ExtremePatch = Dir;

// A channel that feeds aux bus B back into itself through its compressor, turned on by a
// stereo byte whose low bit overrides the detector's off bit, at full make-up gain: the
// loop runs away to infinity, and infinity minus infinity is NaN.
authoring::Patch runawayPatch() {
    authoring::Patch p = data::sinePatch();
    p.params[61] = 127;  // aux B receive
    p.params[63] = 127;  // aux B send
    p.params[80] = 127;  // compressor stereo byte
    p.params[81] = 127;  // automatic make-up gain
    p.params[85] = 127;  // attack
    p.params[87] = 127;  // output gain
    return p;
}

// The runaway patch on all three channels, through the shared aux bus B: channel 3 (four
// noise voices) runs away. Its strip is silenced and cleared each time its block goes
// non-finite, so every sample is finite, the other channels play on, and one line names
// the channel and the unit.
TEST_F(ExtremePatch, ARunawayStripIsSilencedAndNamedOnce) {
    authoring::Song song = data::makeTestSong();
    std::vector<authoring::Patch> patches = authoring::readPatchMap(song.patchMap);
    ASSERT_EQ(patches.size(), 3u);
    for (authoring::Patch& p : patches) p = runawayPatch();


    song.patchMap = authoring::buildPatchMap(patches);
    const fs::path image = write("runaway.song", imageOf(song));
    authoring::Song quiet = song;
    quiet.channels[2] = {};
    const fs::path without = write("without.song", imageOf(quiet));

    ASSERT_EQ(run({"render", image.string(), "-q", "--seed", "1", "--format", "f32", "-o", (dir / "f.wav").string()}), 0)
        << err();
    const std::string floatWarning = err();
    ASSERT_EQ(run({"render", image.string(), "-q", "--seed", "1", "-o", (dir / "s.wav").string()}), 0) << err();
    const std::string pcmWarning = err();
    ASSERT_EQ(run({"render", without.string(), "-q", "--seed", "1", "--format", "f32", "-o", (dir / "w.wav").string()}),
              0)
        << err();

    const std::string f = readText(dir / "f.wav"), s = readText(dir / "s.wav"), w = readText(dir / "w.wav");
    // The float file's header is 58 bytes, the 16-bit file's 44.
    ASSERT_GT(f.size(), 58u);
    ASSERT_EQ(f.size() - 58, 2 * (s.size() - 44));
    const size_t samples = (s.size() - 44) / 2;
    // The song without channel 3 ends a little apart; the energy is compared where both sound.
    const size_t common = std::min(samples, (w.size() - 58) / 4);
    double energy = 0, energyWithout = 0;
    for (size_t i = 0; i < samples; ++i) {
        float x, y = 0.0f;
        int16_t v;
        std::memcpy(&x, f.data() + 58 + 4 * i, 4);
        if (i < common) std::memcpy(&y, w.data() + 58 + 4 * i, 4);
        std::memcpy(&v, s.data() + 44 + 2 * i, 2);
        ASSERT_TRUE(std::isfinite(x)) << "sample " << i;
        ASSERT_EQ(v, expected16(x)) << "sample " << i << " is " << x;
        if (i < common) energy += double(x) * x;
        energyWithout += double(y) * y;
    }
    // The other channels are heard: at least as much energy as they have alone.
    ASSERT_GT(energyWithout, 0.0);
    EXPECT_GT(energy, 0.5 * energyWithout);

    const std::string says = "pendulum render: warning: channel 3: the channel strip made a value that is not finite";
    for (const std::string& e : {floatWarning, pcmWarning}) {
        const size_t at = e.find(says);
        ASSERT_NE(at, std::string::npos) << e;
        EXPECT_EQ(e.find("not finite", at + says.size()), std::string::npos) << e;
        EXPECT_EQ(e.find("NaN"), std::string::npos) << e;
        EXPECT_EQ(e.find("channel 1"), std::string::npos) << e;
        EXPECT_EQ(e.find("channel 2"), std::string::npos) << e;
    }
    EXPECT_EQ(floatWarning.find('\n'), floatWarning.size() - 1) << floatWarning;
}

// Channel 16 sings a text whose duration number is nine digits long: the voice's step
// arithmetic would lose the element's length, so the image is refused before a sample is
// made, with the bound in the message, and no file appears. (A speech voice that goes
// non-finite all the same is silenced and named; the containment tests show it.)
TEST_F(ExtremePatch, AnOverlongSpeechNumberIsRefusedBeforeTheRender) {
    authoring::Song song = data::makeTestSong();
    song.speechBlock = authoring::buildSpeechBlock({"999999999ah"});
    song.channels[15].notes = {{0, 60, 100}, {700, 60, 0}};
    const fs::path image = write("sung.song", imageOf(song));
    EXPECT_EQ(run({"render", image.string(), "-q", "--seed", "1", "--format", "f32", "-o", (dir / "f.wav").string()}), 2)
        << err();
    EXPECT_NE(err().find("speech text 0 has a duration number above 1118482"), std::string::npos) << err();
    EXPECT_FALSE(fs::exists(dir / "f.wav"));
}

using InterruptedRender = Dir;

// Ctrl-C or a termination in the middle of a long render: the program ends by the signal,
// and neither the target nor the temporary file beside it remains.
TEST_F(InterruptedRender, LeavesNoFileBehind) {
    const fs::path image = write("long.song", imageOf(longSong(1800)));
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        const pid_t pid = start({"render", image.string(), "-q", "-o", (dir / "out.wav").string()});
        const bool writing = testsupport::waitForOpenOutput(pid, dir, 256 * 1024, std::chrono::seconds(60));
        kill(pid, sig);
        const int status = finish(pid);
        ASSERT_TRUE(writing) << "no output file grew: " << err();
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << ": " << err();
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(entries(dir), std::vector<std::string>{"long.song"});
    }
}

// The target directory is removed while the render writes into it: the rename at the end
// fails, which is reported with exit code 1, and nothing is left anywhere.
TEST_F(InterruptedRender, ARemovedDirectoryIsAFailure) {
    const fs::path image = write("long.song", imageOf(longSong(240)));
    const fs::path sub = dir / "sub";
    fs::create_directory(sub);
    const pid_t pid = start({"render", image.string(), "-q", "-o", (sub / "out.wav").string()});
    const bool writing = testsupport::waitForOpenOutput(pid, sub, 64 * 1024, std::chrono::seconds(60));
    fs::remove_all(sub);
    const int status = finish(pid);
    ASSERT_TRUE(writing) << err();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err();
    EXPECT_NE(err().find("out.wav"), std::string::npos) << err();
    EXPECT_EQ(err().find('\n'), err().size() - 1) << err();
    EXPECT_FALSE(fs::exists(sub));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"long.song"});
}

}  // namespace
