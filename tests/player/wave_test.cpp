#include <gtest/gtest.h>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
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
        {1e10f, -32767},  // beyond the 32-bit range: the out-of-range pattern, then the limit
        {-1e10f, -32767},
        // Not a sound: silence, never full scale.
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 0},
        {-std::numeric_limits<float>::infinity(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(convertSample16(c.in), c.out) << c.in;
}

// The block conversion (fast path and exact path) gives what convertSample16 gives for every
// sample and counts as clipped exactly the finite samples whose product reaches 32,767.5.
// Each edge value is tried at every place of a group of four and in the tail, among
// ordinary samples, so that both the grouped and the one-by-one code meet it.
TEST(WaveConversion, BlockConversionMatchesTheExactOneOnEdgesAndRandomFloats) {
    const float kLimit = float(32767.5 / 32767.0);  // the float nearest the clipping point
    const float kWrap = float(2147483647.5 / 32767.0);  // near the end of the 32-bit range
    const float max = std::numeric_limits<float>::max();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float edges[] = {
        0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::min(), 1e-9f, 1.0f / 65534.0f, -1.0f / 65534.0f,  // half a step
        0.5f, -0.5f, std::nextafter(0.5f, 0.0f), std::nextafter(0.5f, 1.0f),    // 16,383.5: ties to even
        1.0f, -1.0f, std::nextafter(1.0f, 2.0f), std::nextafter(-1.0f, -2.0f),
        kLimit, -kLimit, std::nextafter(kLimit, 0.0f), std::nextafter(-kLimit, 0.0f),
        std::nextafter(kLimit, 2.0f), std::nextafter(-kLimit, -2.0f), 1.5f, -1.5f,
        kWrap, -kWrap, std::nextafter(kWrap, 0.0f), std::nextafter(kWrap, max), 65537.0f, -65539.0f,
        max, -max, inf, -inf, nan, -nan,
    };
    auto check = [](const std::vector<float>& in, const char* what) {
        std::vector<int16_t> out(in.size(), 12345);
        uint64_t clipped = 7;  // the count is added to
        player::convertSamples16(in.data(), out.data(), in.size(), &clipped);
        uint64_t expectedClipped = 7;
        for (size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(out[i], convertSample16(in[i])) << what << ": sample " << i << " = " << in[i];
            expectedClipped += std::isfinite(in[i]) && std::fabs(double(in[i]) * 32767.0) >= 32767.5;
        }
        EXPECT_EQ(clipped, expectedClipped) << what;
    };
    for (float edge : edges) {
        for (size_t at = 0; at < 11; ++at) {
            std::vector<float> in(11, 0.25f);
            in[at] = edge;
            check(in, "edge");
        }
    }
    std::mt19937 random(20261226);
    std::vector<float> bits(1 << 20), sound(1 << 20);
    std::uniform_real_distribution<float> level(-1.2f, 1.2f);
    for (size_t i = 0; i < bits.size(); ++i) {
        const uint32_t pattern = uint32_t(random());
        std::memcpy(&bits[i], &pattern, 4);  // every kind of float, NaN and huge ones included
        sound[i] = level(random);
    }
    check(bits, "random bit patterns");
    check(sound, "random levels");
    check(std::vector<float>(edges, edges + std::size(edges)), "all edges");
}

TEST(WaveHeader, TemplateFieldsAndRealRate) {
    uint8_t h[44];
    player::writeWaveHeader(h, player::WaveFormat::Pcm16, 44100, 40000);
    const uint8_t expected[44] = {'R', 'I', 'F', 'F', 0x64, 0x9C, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                  16,  0,   0,   0,   1,    0,    2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                                  4,   0,   16,  0,   'd',  'a',  't', 'a', 0x40, 0x9C, 0, 0};
    EXPECT_EQ(std::memcmp(h, expected, 44), 0);
}

// The float header: fmt of 18 bytes (cbSize 0), a fact chunk with the sample frames, data.
TEST(WaveHeader, FloatHasTheExtensionSizeAndAFactChunk) {
    ASSERT_EQ(player::waveHeaderBytes(player::WaveFormat::Float32), 58u);
    uint8_t h[58];
    player::writeWaveHeader(h, player::WaveFormat::Float32, 48000, 800);
    const uint8_t expected[58] = {'R', 'I', 'F', 'F', 0x52, 3, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                  18, 0, 0, 0, 3, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xDC, 5, 0,
                                  8, 0, 32, 0, 0, 0, 'f', 'a', 'c', 't', 4, 0, 0, 0, 100, 0, 0, 0,
                                  'd', 'a', 't', 'a', 0x20, 3, 0, 0};
    EXPECT_EQ(std::memcmp(h, expected, 58), 0);
}

// The RIFF size field counts the header after its first 8 bytes and the data; one byte
// more than it can hold makes the file RF64.
TEST(WaveHeader, Rf64FromTheFirstByteTheRiffSizeCannotCount) {
    struct Case {
        player::WaveFormat format;
        uint64_t dataBytes;
        bool rf64;
    } cases[] = {
        {player::WaveFormat::Pcm16, 0, false},
        {player::WaveFormat::Pcm16, 0xFFFFFFFFull - 36, false},
        {player::WaveFormat::Pcm16, 0xFFFFFFFFull - 35, true},
        {player::WaveFormat::Float32, 0xFFFFFFFFull - 50, false},
        {player::WaveFormat::Float32, 0xFFFFFFFFull - 49, true},
        {player::WaveFormat::Pcm16, 4ull * 12'900'000'000ull, true},  // 12.9 G sample frames of 16-bit
    };
    for (const Case& c : cases) EXPECT_EQ(player::waveNeedsRf64(c.format, c.dataBytes), c.rf64) << c.dataBytes;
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
        EXPECT_LE(bytesDone - previousBytes, 4.0 * 11025 + 1) << "a block longer than 11025 frames";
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

namespace {

class SinkFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/pendulum-sink-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Two seconds of a loud ramp at 8 kHz with clipped, non-finite and tiny samples in it.
    static std::vector<float> signal() {
        std::vector<float> v(2 * 16000);
        for (size_t i = 0; i < v.size(); ++i) v[i] = float(int(i % 4001) - 2000) / 1600.0f;  // -1.25 .. 1.25
        v[10] = std::numeric_limits<float>::quiet_NaN();
        v[11] = -std::numeric_limits<float>::infinity();
        v[12] = 1e-9f;
        v[13] = 1.0f;  // full scale, not clipped
        return v;
    }
    static std::vector<int16_t> expected16(const std::vector<float>& v) {
        std::vector<int16_t> out;
        for (float x : v) out.push_back(convertSample16(x));
        return out;
    }
    std::string dir;
};

// The sink counts the finite samples that the 16-bit conversion limited, and the peak.
TEST_F(SinkFiles, ClippedSamplesAndPeak) {
    const std::vector<float> v = signal();
    uint64_t clipped = 0;
    for (float x : v) clipped += std::isfinite(x) && std::fabs(double(x) * 32767.0) >= 32767.5;
    ASSERT_GT(clipped, 1000u);
    for (player::WaveFormat format : {player::WaveFormat::Pcm16, player::WaveFormat::Flac16, player::WaveFormat::Float32}) {
        player::WaveSink sink;
        const std::string path = dir + "/figures";
        ASSERT_TRUE(sink.open(path.c_str(), format, 8000, 16000, false)) << sink.error();
        ASSERT_TRUE(sink.write(v.data(), 8000));
        ASSERT_TRUE(sink.write(v.data() + 16000, 8000));
        ASSERT_TRUE(sink.finish()) << sink.error();
        EXPECT_EQ(sink.clippedSamples(), format == player::WaveFormat::Float32 ? 0u : clipped);
        EXPECT_EQ(sink.peak(), 1.25f);
        EXPECT_EQ(sink.nonFiniteSamples(), 2u);
        EXPECT_EQ(sink.frames(), 16000u);
    }
}

// FLAC holds exactly the samples of the 16-bit WAV file.
TEST_F(SinkFiles, FlacDecodesToThe16BitSamples) {
    const std::vector<float> v = signal();
    for (const char* name : {"a.wav", "a.flac"}) {
        player::WaveSink sink;
        const auto format = std::string(name).ends_with(".flac") ? player::WaveFormat::Flac16 : player::WaveFormat::Pcm16;
        ASSERT_TRUE(sink.open((dir + "/" + name).c_str(), format, 8000, 16000, false)) << sink.error();
        for (size_t at = 0; at < v.size(); at += 2 * 1000) ASSERT_TRUE(sink.write(v.data() + at, 1000));
        ASSERT_TRUE(sink.finish()) << sink.error();
    }
    const std::vector<uint8_t> wav = readFile(dir + "/a.wav");
    ASSERT_EQ(wav.size(), 44 + 2 * v.size());
    std::vector<int16_t> fromWav(v.size());
    std::memcpy(fromWav.data(), wav.data() + 44, 2 * v.size());
    EXPECT_EQ(fromWav, expected16(v));

    SF_INFO info{};
    SNDFILE* f = sf_open((dir + "/a.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 8000);
    EXPECT_EQ(info.frames, 16000);
    std::vector<int16_t> fromFlac(v.size() + 2);
    EXPECT_EQ(sf_read_short(f, fromFlac.data(), sf_count_t(fromFlac.size())), sf_count_t(v.size()));
    sf_close(f);
    fromFlac.resize(v.size());
    EXPECT_EQ(fromFlac, fromWav);
}

// A stream cannot take a header that counts past 4 GiB: the sink refuses before the first
// byte, naming the size.
TEST_F(SinkFiles, AStreamRefusesMoreThanAWaveHeaderCounts) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    const std::string target = "/proc/self/fd/" + std::to_string(fds[1]);
    const uint64_t frames = 600'000'000;  // 4.8 GB of float samples
    {
        player::WaveSink sink;
        EXPECT_FALSE(sink.open(target.c_str(), player::WaveFormat::Float32, 44100, frames, false));
        EXPECT_NE(sink.error().find(std::to_string(frames * 8)), std::string::npos) << sink.error();
    }
    {
        // One frame less than the limit goes as a plain WAV stream.
        player::WaveSink sink;
        EXPECT_TRUE(sink.open(target.c_str(), player::WaveFormat::Pcm16, 44100, (0xFFFFFFFFull - 36) / 4, false))
            << sink.error();
        sink.abandon();
    }
    char byte[64];
    EXPECT_EQ(read(fds[0], byte, sizeof byte), 44) << "only the second sink's header";
    close(fds[0]);
    close(fds[1]);
}

// More than 4 GiB of samples (silence, fed straight to the sink: no synthesizer is needed
// for it) makes an RF64 file whose ds64 chunk counts them all, in both WAV formats.
TEST_F(SinkFiles, MoreThan4GiBIsWrittenAsRf64) {
    struct statvfs fs;
    ASSERT_EQ(statvfs(dir.c_str(), &fs), 0);
    if (uint64_t(fs.f_bavail) * fs.f_frsize < (6ull << 30)) GTEST_SKIP() << "needs 6 GiB free in " << dir;
    for (player::WaveFormat format : {player::WaveFormat::Pcm16, player::WaveFormat::Float32}) {
        const bool pcm = format == player::WaveFormat::Pcm16;
        SCOPED_TRACE(pcm ? "16-bit" : "float");
        const uint64_t frameBytes = pcm ? 4 : 8;
        const uint64_t frames = (4ull << 30) / frameBytes + 4410;  // 4 GiB and a tenth of a second
        const std::string path = dir + "/long.wav";
        {
            player::WaveSink sink;
            ASSERT_TRUE(sink.open(path.c_str(), format, 44100, frames, false)) << sink.error();
            EXPECT_TRUE(sink.rf64());
            std::vector<float> silence(2 * 65536, 0.0f);
            silence[1] = 0.5f;  // a mark at the start, read back below
            uint64_t left = frames;
            while (left > 0) {
                const uint32_t n = uint32_t(left < 65536 ? left : 65536);
                ASSERT_TRUE(sink.write(silence.data(), n)) << sink.error();
                silence[1] = 0.0f;
                left -= n;
            }
            ASSERT_TRUE(sink.finish()) << sink.error();
            EXPECT_EQ(sink.dataBytes(), frames * frameBytes);
        }
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format, SF_FORMAT_RF64 | (pcm ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT));
        EXPECT_EQ(uint64_t(info.frames), frames);
        float first[4];
        EXPECT_EQ(sf_readf_float(f, first, 2), 2);
        EXPECT_NEAR(first[1], 0.5f, 1e-4);
        sf_close(f);
        // The header by hand: RF64, the ds64 sizes and the sample frame count.
        std::ifstream in(path, std::ios::binary);
        uint8_t h[48];
        in.read(reinterpret_cast<char*>(h), sizeof h);
        EXPECT_EQ(std::memcmp(h, "RF64", 4), 0);
        EXPECT_EQ(std::memcmp(h + 12, "ds64", 4), 0);
        uint64_t riffSize, dataSize, sampleCount;
        std::memcpy(&riffSize, h + 20, 8);
        std::memcpy(&dataSize, h + 28, 8);
        std::memcpy(&sampleCount, h + 36, 8);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(riffSize, uint64_t(st.st_size) - 8);
        EXPECT_EQ(dataSize, frames * frameBytes);
        EXPECT_EQ(sampleCount, frames);
        std::remove(path.c_str());
    }
}

}  // namespace
