// pendulum play end to end: exit codes and messages, silence off a terminal, the display
// and the keys on one, and the fade on an interrupt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "authoring/song_image.h"
#include "data/test_song.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PlayCommand : public ::testing::Test {
protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/pendulum-play-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
        // The short test song: the built-in tune plays for minutes.
        std::vector<uint8_t> image;
        std::string error;
        ASSERT_TRUE(authoring::buildSongImage(data::makeTestSong(), &image, &error)) << error;
        song = dir + "/test.song";
        std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    // Runs the program with standard output and error in files; answers the exit code.
    int run(const std::string& driver, const std::string& args) {
        const std::string cmd = "SDL_AUDIODRIVER=" + driver + " " + PENDULUM_BINARY + " play " + args + " >" + dir +
                                "/out.txt 2>" + dir + "/err.txt </dev/null";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string out() { return readFile(dir + "/out.txt"); }
    std::string err() { return readFile(dir + "/err.txt"); }
    std::string dir;
    std::string song;
};

TEST_F(PlayCommand, OffATerminalItPlaysToTheEndAndPrintsNothing) {
    EXPECT_EQ(run("dummy", "--start 2000 --seed 5 --volume 0.5 " + song), 0);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(), "");
}

TEST_F(PlayCommand, WithoutASoundDeviceItSaysSoInOneLine) {
    EXPECT_EQ(run("no-such-driver", ""), 1);
    const std::string e = err();
    EXPECT_EQ(out(), "");
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.find('\n'), e.size() - 1) << e;
    EXPECT_EQ(e.rfind("pendulum play: cannot start the sound system: ", 0), 0u) << e;
}

TEST_F(PlayCommand, BadUsageIsRefusedWithOneLine) {
    std::ofstream(dir + "/junk.img") << "not a song image";
    const struct {
        std::string args, says;
    } cases[] = {
        {"--volume 3", "--volume wants a number from 0 to 2"},
        {"--volume x", "--volume wants"},
        {"--start -1", "--start wants milliseconds"},
        {"--start 2600 " + song, "lies at or beyond the end of the tune"},
        {"--start 4294967295 " + song, "lies at or beyond the end of the tune"},
        {"--seed 4294967296", "--seed wants"},
        {"a b", "one song at most"},
        {dir + "/missing.img", "missing.img: No such file or directory"},
        {dir + "/junk.img", "junk.img"},
        {"--bogus", "pendulum play: unrecognized option '--bogus'\nTry 'pendulum play --help' for more information.\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run("dummy", c.args), 2) << c.args;
        EXPECT_NE(err().find(c.says), std::string::npos) << c.args << ": " << err();
        EXPECT_EQ(out(), "") << c.args;
    }
}

TEST_F(PlayCommand, AnInterruptFadesOutAndEndsWell) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(PENDULUM_BINARY, "pendulum", "play", "--seed", "2", song.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto interrupted = Clock::now();
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const double afterInterrupt = std::chrono::duration<double>(Clock::now() - interrupted).count();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // What is heard ends within about a second: what the device holds at full level, the
    // pull's fade over the rest of the second, then the device plays out. The rest of the
    // tune would have taken 2.45 s, a fade over a whole second of pulls 1.6 s.
    EXPECT_GT(afterInterrupt, 0.9);
    EXPECT_LT(afterInterrupt, 1.4);
}

// Reads from the terminal until the text appears or the time is up.
bool readUntil(int fd, std::string* seen, const std::string& text, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (seen->find(text) == std::string::npos) {
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) return seen->find(text) != std::string::npos;
        seen->append(chunk, size_t(n));
    }
    return true;
}

TEST_F(PlayCommand, OnATerminalItShowsTimeAndMetersAndQuitsOnQ) {
    int fd = -1;
    const pid_t pid = forkpty(&fd, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(PENDULUM_BINARY, "pendulum", "play", "--seed", "2", song.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    EXPECT_TRUE(readUntil(fd, &seen, "/ 0:02.5", 3000)) << seen;
    EXPECT_TRUE(readUntil(fd, &seen, "master", 1000)) << seen;
    EXPECT_TRUE(readUntil(fd, &seen, "ch 3", 1000)) << seen;
    EXPECT_EQ(seen.find("ch 4 "), std::string::npos);  // the test song uses three channels
    EXPECT_TRUE(readUntil(fd, &seen, " dB", 1000)) << seen;
    ASSERT_EQ(write(fd, "q", 1), 1);
    EXPECT_TRUE(readUntil(fd, &seen, "fading out", 1000)) << seen;
    readUntil(fd, &seen, "\x1b[?25h", 4000);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// Three channels feeding each other through aux bus B, their compressors at full make-up
// gain: channel 3 runs away to infinity again and again. Each time its strip is silenced
// and cleared, so the device keeps getting the song (a NaN once left it silent, or at
// full scale, to the end) and one line names the channel and the unit.
TEST_F(PlayCommand, ARunawayStripIsNamedAndTheSongPlaysOn) {
    authoring::Song s = data::makeTestSong();
    authoring::Patch p = data::sinePatch();
    p.params[61] = 127;  // aux B receive
    p.params[63] = 127;  // aux B send
    p.params[80] = 127;  // compressor stereo byte
    p.params[81] = 127;  // automatic make-up gain
    p.params[85] = 127;  // attack
    p.params[87] = 127;  // output gain
    s.patchMap = authoring::buildPatchMap({p, p, p});
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(authoring::buildSongImage(s, &image, &error)) << error;
    const std::string runaway = dir + "/runaway.song";
    std::ofstream(runaway, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    const std::string raw = dir + "/device.raw";
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    const int code = run("disk", "--seed 1 " + runaway);
    unsetenv("SDL_DISKAUDIOFILE");
    ASSERT_EQ(code, 0) << err();
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(),
              "pendulum play: warning: channel 3: the channel strip made a value that is not finite; it was "
              "silenced and cleared\n");

    const std::string bytes = readFile(raw);
    std::vector<int16_t> device(bytes.size() / 2);
    std::memcpy(device.data(), bytes.data(), 2 * device.size());
    ASSERT_GT(device.size(), size_t(2 * 44100));
    // The song's second half still sounds.
    int peak = 0;
    for (size_t i = device.size() / 2; i < device.size(); ++i) peak = std::max(peak, std::abs(int(device[i])));
    EXPECT_GT(peak, 100);
}

}  // namespace
