// A one-note song through the command line: the pitch, and identical renders with a seed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "authoring/song_image.h"
#include "data/test_song.h"

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, so a
// missing render shows up in the size check.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dirTemplate[] = "/tmp/pendulum-cli-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string writeSong(const authoring::Song& song) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(authoring::buildSongImage(song, &bytes, &error)) << error;
        const std::string path = dir + "/song.img";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    // Returns the raw status of std::system, not the exit code: an exit with 1 arrives as 256, so
    // compare only with 0. Each run overwrites err.txt.
    int run(const std::string& args) {
        const std::string cmd = std::string(PENDULUM_BINARY) + " " + args + " 2>" + dir + "/err.txt";
        return std::system(cmd.c_str());
    }
    std::string dir;
};

TEST_F(CommandLine, NoteSixtyNineOfASinePatchSoundsAt220Hz) {
    authoring::Song song;
    song.timeDivision = 96;
    song.globalParams.assign({42, 119, 46, 98, 64, 71, 72, 85, 0, 0, 64, 0, 127, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0});
    song.patchMap = authoring::buildPatchMap({data::sinePatch()});
    song.channels[0].notes = {{0, 69, 100}, {384, 69, 0}};  // two seconds at 120 bpm
    song.lastTick = 384;
    const std::string path = writeSong(song);
    ASSERT_EQ(run("render -q --seed 3 --format f32 -o " + dir + "/a.wav " + path), 0);
    ASSERT_EQ(run("render -q --seed 3 --format f32 -o " + dir + "/b.wav " + path), 0);
    auto a = readFile(dir + "/a.wav");
    auto b = readFile(dir + "/b.wav");
    // Two seconds at 44,100 Hz are 88,200 frames of two 4-byte floats. It has to be an ASSERT,
    // since the crossing loop below indexes left up to 66,149 unchecked.
    ASSERT_EQ(a.size(), 58 + 8 * 88200u);  // the float header is 58 bytes
    EXPECT_EQ(a, b);
    // Count rising zero crossings of the left channel over the held second.
    std::vector<float> left;
    for (size_t i = 58; i + 8 <= a.size(); i += 8) {
        float l;
        std::memcpy(&l, a.data() + i, 4);
        left.push_back(l);
    }
    int first = -1, last = -1, crossings = 0;
    // Frames 22,050 to 66,149 run from 0.5 s to 1.5 s, clear of the note's start and end.
    for (size_t i = 22050; i < 66150; ++i) {
        if (left[i - 1] < 0.0f && left[i] >= 0.0f) {
            if (first < 0) first = int(i);
            last = int(i);
            ++crossings;
        }
    }
    ASSERT_GT(crossings, 100) << "no tone";
    // N crossings enclose N - 1 periods: 220 crossings about 43,900 frames apart give 44100 * 219
    // / 43900, or 220 Hz.
    const double hz = 44100.0 * (crossings - 1) / double(last - first);
    EXPECT_NEAR(hz, 220.0, 0.5);
}

}  // namespace
