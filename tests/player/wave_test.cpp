#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "authoring/song_image.h"
#include "data/test_song.h"
#include "player/player.h"
#include "player/wave_writer.h"

namespace {

using player::convertSample16;

TEST(WaveConversion, ScaleIs32767WithTiesToEvenAndNoMinus32768) {
    struct Case {
        float in;
        int16_t out;
    } cases[] = {
        {1.0f, 32767},  {-1.0f, -32767}, {2.0f, 32767}, {-2.0f, -32767}, {0.5f, 16384},
        {0.0f, 0},      {-0.5f, -16384}, {1.0f / 32767.0f, 1},
        {std::numeric_limits<float>::quiet_NaN(), -32767},
        {1e10f, -32767},  // beyond the 32-bit range: the out-of-range pattern, then the limit
        {-1e10f, -32767},
        {std::numeric_limits<float>::infinity(), -32767},
    };
    for (const Case& c : cases) EXPECT_EQ(convertSample16(c.in), c.out) << c.in;
}

TEST(WaveHeader, TemplateFieldsAndRealRate) {
    uint8_t h[44];
    player::writeWaveHeader(h, player::WaveFormat::Pcm16, 44100, 40000);
    const uint8_t expected[44] = {'R', 'I', 'F', 'F', 0x64, 0x9C, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                  16,  0,   0,   0,   1,    0,    2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                                  4,   0,   16,  0,   'd',  'a',  't', 'a', 0x40, 0x9C, 0, 0};
    EXPECT_EQ(std::memcmp(h, expected, 44), 0);
    player::writeWaveHeader(h, player::WaveFormat::Float32, 48000, 800);
    uint32_t rate, bytesPerSecond;
    std::memcpy(&rate, h + 24, 4);
    std::memcpy(&bytesPerSecond, h + 28, 4);
    EXPECT_EQ(h[20], 3);
    EXPECT_EQ(h[34], 32);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(bytesPerSecond, 48000u * 8);
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class RenderToFile : public ::testing::Test {
protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/pendulum-wave-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
        std::string error;
        ASSERT_TRUE(authoring::buildSongImage(data::makeTestSong(), &bytes, &error)) << error;
        p = std::make_unique<player::Player>();
        ASSERT_TRUE(p->open(bytes.data(), 44100));
    }
    void TearDown() override {
        chmod(dir.c_str(), 0755);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string dir;
    std::vector<uint8_t> bytes;
    std::unique_ptr<player::Player> p;
};

std::vector<float> gProgress;
void recordProgress(float v) { gProgress.push_back(v); }

TEST_F(RenderToFile, FileHoldsEveryFrameOfTheMeasuredLengthInBoundedBlocks) {
    const std::string path = dir + "/out.wav";
    gProgress.clear();
    ASSERT_TRUE(p->renderToFile(path.c_str(), recordProgress));
    auto file = readFile(path);
    const uint64_t frames = p->totalFrames();
    ASSERT_EQ(file.size(), 44 + 4 * frames);
    uint32_t riff, data;
    std::memcpy(&riff, file.data() + 4, 4);
    std::memcpy(&data, file.data() + 40, 4);
    EXPECT_EQ(riff, file.size() - 8);
    EXPECT_EQ(data, 4 * frames);
    // Progress after each block: data bytes written x 1000 / (length ms x 4 x rate).
    ASSERT_FALSE(gProgress.empty());
    double previousBytes = 0;
    for (float v : gProgress) {
        double bytesDone = double(v) * (double(p->lengthMs) * 4 * 44100) / 1000.0;
        EXPECT_LE(bytesDone - previousBytes, 4.0 * 5512 + 1) << "a block longer than 5512 frames";
        previousBytes = bytesDone;
    }
    EXPECT_NEAR(gProgress.back(), double(4 * frames) * 1000.0 / (double(p->lengthMs) * 4 * 44100), 1e-6);
    // The player is opened again, rewound and left Finished, so a play works.
    EXPECT_TRUE(p->opened);
    EXPECT_EQ(p->state, uint32_t(player::Player::Finished));
    p->play(0);
    EXPECT_TRUE(p->isPlaying());
}

TEST_F(RenderToFile, AFileThatCannotBeCreatedLeavesThePlayerStopped) {
    const std::string path = dir + "/missing/out.wav";
    EXPECT_FALSE(p->renderToFile(path.c_str(), nullptr));
    EXPECT_TRUE(p->opened);
    EXPECT_EQ(p->state, uint32_t(player::Player::Stopped));
}

TEST_F(RenderToFile, ReadOnlyDirectoryFailsAndLeavesNoFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
    chmod(dir.c_str(), 0555);
    const std::string path = dir + "/out.wav";
    EXPECT_FALSE(p->renderToFile(path.c_str(), nullptr));
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
