// The whole live path on SDL's disk output: the pull, the output thread, the conversion,
// the ring and the device, checked against what the device wrote to its file.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/song_source.h"
#include "audio/audio_stream.h"
#include "authoring/song_image.h"
#include "data/test_song.h"
#include "player/player.h"
#include "synth/engine/synth_instance.h"
#include "tests/audio/audio_support.h"

namespace {

using audiotest::DriverChoice;
using audiotest::expectedRamp;
using audiotest::expectedSample;
using audiotest::RampSource;

constexpr uint32_t kRingFrames = 16384;
constexpr uint32_t kSdlChunkFrames = 512;

class DiskOutput : public ::testing::Test {
protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/pendulum-audio-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
        file = dir + "/device.raw";
    }
    void TearDown() override {
        std::remove(file.c_str());
        rmdir(dir.c_str());
    }
    std::vector<int16_t> written() {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }
    // The sample frame at which the first non-zero sample lies, after nothing but zeros.
    static size_t firstSoundingFrame(const std::vector<int16_t>& s) {
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != 0) return i / 2;
        }
        return s.size() / 2;
    }
    std::string dir, file;
};

TEST_F(DiskOutput, TheDeviceWritesTheConvertedFramesInOrderAfterOneSilentRing) {
    RampSource source;
    {
        DriverChoice driver("disk", file.c_str());
        auto stream = std::make_unique<audio::AudioStream>();
        ASSERT_TRUE(stream->open(RampSource::render, &source, nullptr)) << stream->error();
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        stream->close();
    }
    const std::vector<int16_t> out = written();
    ASSERT_EQ(out.size() % 2, 0u);
    const size_t start = firstSoundingFrame(out);
    // Before the ramp: SDL's silence while the device was still paused (whole chunks), then
    // the ring as open cleared it.
    ASSERT_GE(start, kRingFrames);
    EXPECT_EQ((start - kRingFrames) % kSdlChunkFrames, 0u);
    const size_t heard = out.size() / 2 - start;
    EXPECT_GT(heard, 30000u);  // most of 1.2 s less one ring
    ASSERT_LE(heard, source.next);
    const std::vector<int16_t> want = expectedRamp(0, heard, 32768.0f);
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(out[2 * start + i], want[i]) << "sample " << i << " of the ramp";
    }
    for (uint32_t count : source.counts) {
        EXPECT_EQ(count % 8, 0u);
        EXPECT_LE(count, 16376u);
    }
}

TEST_F(DiskOutput, TheSongSoundsAsThePlayerRendersItForTheSameSeed) {
    // The short test song: the built-in tune plays for minutes.
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(authoring::buildSongImage(data::makeTestSong(), &image, &error)) << error;
    audio::AudioStream& stream = audio::AudioStream::instance();
    player::Player& p = audio::AudioStream::player();
    synth::setFixedSeed(p.synth, true, 4242);
    uint64_t totalFrames = 0;
    {
        DriverChoice driver("disk", file.c_str());
        ASSERT_TRUE(stream.openForSong(image.data(), 0, nullptr)) << stream.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the stopped player pulls silence
        stream.lock();
        totalFrames = p.totalFrames();
        p.play(0);
        stream.unlock();
        stream.setVolume(1.0f);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool playing = true;
        while (playing && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            stream.lock();
            playing = p.isPlaying();
            stream.unlock();
        }
        ASSERT_FALSE(playing);
        // Let the device play what the ring still holds, and a little of the dying notes.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        stream.close();
    }
    ASSERT_GT(totalFrames, 0u);

    // The same song and seed pulled directly, in other stretches than the thread's.
    auto reference = std::make_unique<player::Player>();
    synth::setFixedSeed(reference->synth, true, 4242);
    ASSERT_TRUE(reference->open(image.data(), 44100));
    reference->play(0);
    const uint32_t frames = uint32_t(totalFrames) + 3 * 44100;
    std::vector<float> floats(2 * size_t(frames));
    for (uint32_t at = 0; at < frames;) {
        const uint32_t n = std::min<uint32_t>(1000, frames - at);
        reference->render(floats.data() + 2 * size_t(at), n, false);
        at += n;
    }
    std::vector<int16_t> want(floats.size());
    for (size_t i = 0; i < floats.size(); ++i) want[i] = expectedSample(floats[i], 32768.0f);
    const size_t wantStart = firstSoundingFrame(want);
    const std::vector<int16_t> out = written();
    const size_t outStart = firstSoundingFrame(out);
    if (wantStart == size_t(frames)) {
        // While the synthesizer renders this song as silence, all that can be compared is
        // that the device wrote silence, for at least the whole tune after the first ring.
        std::printf("note: the synthesizer renders the song silent; comparing silence and length only\n");
        EXPECT_EQ(outStart, out.size() / 2) << "the device wrote sound the synthesizer did not make";
        EXPECT_GE(out.size() / 2, kRingFrames + totalFrames);
        return;
    }
    ASSERT_LT(outStart, out.size() / 2) << "the device wrote only silence";
    ASSERT_GE(outStart, kRingFrames + wantStart);
    const size_t offset = outStart - wantStart;  // the device frame of the tune's frame 0
    const size_t heard = out.size() / 2 - offset;
    EXPECT_GE(heard, totalFrames);  // the whole tune up to its last event
    ASSERT_LE(heard, size_t(frames));
    for (size_t i = 0; i < 2 * heard; ++i) {
        ASSERT_EQ(out[2 * offset + i], want[i]) << "sample " << i << " of the tune";
    }
}

TEST(StreamOpen, CloseAfterAFailedOpenReleasesNothingTwice) {
    const int live = sound::soundLiveDevices();
    RampSource source;
    auto stream = std::make_unique<audio::AudioStream>();
    {
        DriverChoice driver("no-such-driver");
        EXPECT_FALSE(stream->open(RampSource::render, &source, nullptr));
        EXPECT_STRNE(stream->error(), "");
        EXPECT_FALSE(stream->isOpen());
        stream->close();
        stream->close();
        EXPECT_EQ(sound::soundLiveDevices(), live);
        EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    }
    {
        DriverChoice driver("dummy");
        ASSERT_TRUE(stream->open(RampSource::render, &source, nullptr)) << stream->error();
        EXPECT_EQ(sound::soundLiveDevices(), live + 1);
        EXPECT_STRNE(stream->threadPriority(), "");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stream->close();
        EXPECT_GT(source.calls, 0u);
        const uint32_t calls = source.calls;
        stream->close();
        EXPECT_EQ(source.calls, calls);  // the thread is gone
        EXPECT_EQ(sound::soundLiveDevices(), live);
        EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    }
}

TEST(StreamOpen, WithoutADeviceThePlayerIsStillOpenForTheSong) {
    app::SongSource song;
    std::string error;
    ASSERT_TRUE(app::loadSong(nullptr, 44100, &song, &error)) << error;
    DriverChoice driver("no-such-driver");
    audio::AudioStream& stream = audio::AudioStream::instance();
    EXPECT_FALSE(stream.openForSong(song.data, 0, nullptr));
    EXPECT_TRUE(audio::AudioStream::player().opened);
    EXPECT_EQ(audio::AudioStream::player().sampleRate, 44100u);
    EXPECT_GT(audio::AudioStream::player().totalFrames(), 0u);
    stream.close();
}

}  // namespace
