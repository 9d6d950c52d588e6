// The built-in tune: its committed image is what its source compiles to, it keeps the
// figures of the song it stands for, and a seeded render of it is mixed within its
// loudness and level limits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "authoring/loudness.h"
#include "authoring/song_image.h"
#include "data/tune_source.h"
#include "player/player.h"
#include "player/wave_writer.h"
#include "synth/engine/synth_instance.h"

// Declared outside the unnamed namespace, where the names would get internal linkage and no longer
// refer to the array linked into the test program.
extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace {

const std::string kSourceDir = std::string(PENDULUM_SOURCE_DIR) + "/data/tune";

// A file that can't be opened gives an empty vector, not an error, so callers have to check for
// emptiness or size before a comparison means anything.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> embedded() { return {builtinSongImage, builtinSongImage + builtinSongImageSize}; }

// Runs the built program through the shell and collects its standard output. If the pipe can't be
// opened the result is empty, and the caller then reports its first expected line, and those after
// it, as missing.
std::string runInfo() {
    const std::string cmd = std::string(PENDULUM_BINARY) + " info";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the program and returns its wait status, which is 0 only for a normal exit
    // with code 0. A failure is recorded, but the text read so far is still returned.
    EXPECT_EQ(pclose(p), 0);
    return out;
}

TEST(BuiltInTune, CommittedImageIsWhatTheSourceCompilesTo) {
    std::vector<uint8_t> compiled;
    std::string error;
    ASSERT_TRUE(data::compileTune(kSourceDir, &compiled, &error)) << error;
    const std::vector<uint8_t> committed = readFile(std::string(PENDULUM_SOURCE_DIR) + "/data/builtin_song.img");
    // The sizes are asserted first, so a length change shows as two numbers. The contents are then
    // compared inside EXPECT_TRUE, which keeps a mismatch from printing the byte vectors.
    ASSERT_EQ(committed.size(), compiled.size());
    EXPECT_TRUE(committed == compiled) << "data/builtin_song.img is stale: copy the build's generated/builtin_song.bin";
    EXPECT_TRUE(embedded() == compiled);
}

TEST(BuiltInTune, CommittedScoreIsWhatTheGeneratorWrites) {
    if (std::system("python3 -c 'import sys' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dirTemplate[] = "/tmp/pendulum-score-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string out = std::string(dirTemplate) + "/tune.mid";
    const std::string cmd = "python3 '" + kSourceDir + "/score.py' -o '" + out + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<uint8_t> written = readFile(out);
    // The output is already in memory, so the directory goes before the checks below and a stale
    // score leaves nothing behind.
    std::system(("rm -rf '" + std::string(dirTemplate) + "'").c_str());
    // Two unreadable files would both read as empty and compare equal; this rules that out.
    ASSERT_FALSE(written.empty());
    EXPECT_TRUE(written == readFile(kSourceDir + "/tune.mid")) << "data/tune/tune.mid is stale: run data/tune/score.py";
}

TEST(BuiltInTune, KeepsTheFiguresOfTheSong) {
    authoring::Song song;
    std::string error;
    const std::vector<uint8_t> image = embedded();
    ASSERT_EQ(image.size(), 59298u);
    ASSERT_TRUE(authoring::readSongImage(image.data(), image.size(), &song, &error)) << error;
    EXPECT_EQ(song.timeDivision, 96u);
    EXPECT_EQ(song.lastTick, 78337u);
    ASSERT_EQ(song.globals.size(), 1u);
    EXPECT_EQ(song.globals[0].tick, 0u);
    EXPECT_EQ(song.globals[0].tempo, 319149u);
    EXPECT_EQ(song.globals[0].numerator, 4);
    EXPECT_EQ(song.globals[0].denominator, 4);
    EXPECT_EQ(song.globals[0].third, 8);

    uint32_t lastEvent = 0;
    size_t columnBytes = 0;
    for (int ch = 0; ch < 16; ++ch) {
        const authoring::ChannelTrack& t = song.channels[ch];
        // Zero-based: channels 0 to 6 and 8, which the info listing shows as 1 to 7 and 9.
        const bool plays = ch <= 6 || ch == 8;
        EXPECT_EQ(!t.notes.empty(), plays) << "channel " << ch;
        // Notes and bends count 5 bytes each, programs and controller events 4. Ten notes and two
        // programs would add 58.
        columnBytes += 5 * t.notes.size() + 4 * t.programs.size() + 5 * t.bends.size();
        for (const auto* column : {&t.notes, &t.programs, &t.bends}) {
            for (const auto& e : *column) lastEvent = std::max(lastEvent, e.tick);
        }
        for (const auto& c : t.controllers) {
            columnBytes += 4 * c.size();
            for (const auto& e : c) lastEvent = std::max(lastEvent, e.tick);
        }
    }
    EXPECT_EQ(columnBytes, 57851u);
    // Equal to song.lastTick above: no event lies beyond the end of the song, and at least one
    // stands exactly on it.
    EXPECT_EQ(lastEvent, 78337u);

    const uint8_t globals[23] = {42, 119, 46, 98, 94, 71, 72, 85, 0, 0, 64, 18, 123,
                                 1,  1,   1,  2,  88, 64, 63, 106, 63, 0};
    EXPECT_EQ(song.globalParams, std::vector<uint8_t>(globals, globals + 23));

    EXPECT_EQ(song.patchMap.size(), 890u);
    const auto patches = authoring::readPatchMap(song.patchMap);
    // These counts agree with the program sizes in the info test: each is 90 bytes plus 3 per
    // routing, so 12 routings give 126 and 3 give 99. The eight sizes add up to 858, which leaves
    // 32 of the 890 bytes.
    const size_t routings[8] = {12, 8, 4, 4, 4, 3, 6, 5};
    ASSERT_EQ(patches.size(), 8u);
    for (size_t p = 0; p < 8; ++p) EXPECT_EQ(patches[p].routings.size(), routings[p]) << "program " << p;
    EXPECT_EQ(song.patchMap[0], 32);

    ASSERT_EQ(song.speechBlock.size(), 148u);
    const std::string text = "!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks !jAH_mps !OW!vER_ !DHAX_ !lEY!zIY_ !dAA_g ";
    EXPECT_EQ(authoring::readSpeechBlock(song.speechBlock), std::vector<std::string>{text});
    // 8 bytes, 76 of text and one more make 85, so the loop below requires the remaining 63 bytes
    // of the block to be zero.
    EXPECT_EQ(8 + text.size() + 1, 85u);
    for (size_t i = 85; i < 148; ++i) EXPECT_EQ(song.speechBlock[i], 0) << "byte " << i;
}

TEST(BuiltInTune, InfoPrintsItsFigures) {
    const std::string out = runInfo();
    // Each string is searched for anywhere in the output, so order and surrounding text are free,
    // but spacing inside a string counts. The length is cut, not rounded: 11481964 / 44100 is
    // 260.36199 s, shown as 260361 ms.
    for (const char* line : {"Pendulum_S5_KarelVostrin(kxt version-brightlad) (59298 bytes)",
                             "time division:   96 ticks per quarter note", "last tick:       78337",
                             "tempo 319149 us per quarter note (188.000 bpm), time signature 4/4, third byte 8",
                             "length:          4:20.3, 260361 ms, 11481964 sample frames at 44100 Hz", "global block:    23 bytes: 42 119 46 98 94 71 72 85 0 0 64 18 123 1 1 1 2 88 64 63 106 63 0",
                             "patch map:       890 bytes, 8 patches", "program 0: 126 bytes", "program 1: 114 bytes",
                             "program 2: 102 bytes", "program 3: 102 bytes", "program 4: 102 bytes",
                             "program 5: 99 bytes", "program 6: 108 bytes", "program 7: 105 bytes",
                             "speech block:    148 bytes, 1 texts"}) {
        EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << out;
    }
    // Channels 1 to 7 and 9 in the one-based numbering of the listing; no others.
    for (int ch = 1; ch <= 16; ++ch) {
        char label[16];
        // The leading newline and the padded width tie the label to the start of a line, so
        // channel 1 can't match the line of channel 11.
        std::snprintf(label, sizeof label, "\n  %2d: notes", ch);
        const bool plays = ch <= 7 || ch == 9;
        EXPECT_EQ(out.find(label) != std::string::npos, plays) << "channel " << ch;
    }
}

// The mix, measured on a seeded render converted to 16 bits as the wave writer does.
class BuiltInTuneMix : public ::testing::Test {
protected:
    // Renders the whole tune once for the suite; the tests only read the meter and the counter. If
    // the image doesn't open, the function returns before the meter exists, which is why each test
    // asserts it first.
    static void SetUpTestSuite() {
        auto p = std::make_unique<player::Player>();
        // With a fixed seed, repeated runs measure the same render, so the limits below don't
        // depend on chance.
        synth::setFixedSeed(p->synth, true, 1);
        ASSERT_TRUE(p->open(builtinSongImage, 44100));
        meter = std::make_unique<authoring::MixMeter>(44100.0);
        std::vector<float> block(2 * 4096);
        std::vector<int16_t> pcm(block.size());
        p->play(0);
        uint64_t frames = 0;
        while (p->isPlaying() && frames < p->totalFrames()) {
            // The last block is cut to the frames left. With the 11481964 frames of the info
            // listing, 2803 full blocks leave 876.
            const uint32_t n = uint32_t(std::min<uint64_t>(4096, p->totalFrames() - frames));
            p->render(block.data(), n, false);
            for (uint32_t i = 0; i < 2 * n; ++i) {
                pcm[i] = player::convertSample16(block[i]);
                // Counts samples, not frames: a frame at full scale on both sides adds two.
                if (pcm[i] == 32767 || pcm[i] == -32767) ++fullScale;
            }
            meter->add16(pcm.data(), n);
            frames += n;
        }
    }
    static void TearDownTestSuite() { meter.reset(); }

    static std::unique_ptr<authoring::MixMeter> meter;
    static uint64_t fullScale;
};
std::unique_ptr<authoring::MixMeter> BuiltInTuneMix::meter;
uint64_t BuiltInTuneMix::fullScale = 0;

TEST_F(BuiltInTuneMix, IntegratedLoudnessLiesBetweenMinus16AndMinus11Lufs) {
    ASSERT_TRUE(meter);
    // 260 s is 11466000 frames, just under the full length, so a render that stops early fails
    // here instead of being judged on a fragment.
    ASSERT_GT(meter->frames(), 260u * 44100u);
    const double lufs = meter->integratedLufs();
    EXPECT_GE(lufs, -16.0);
    EXPECT_LE(lufs, -11.0);
}

TEST_F(BuiltInTuneMix, NoSampleReachesFullScale) {
    ASSERT_TRUE(meter);
    EXPECT_EQ(fullScale, 0u);
    EXPECT_LT(meter->peak(), 1.0);  // 32,767 reads as 1.0
}

TEST_F(BuiltInTuneMix, HasNoDcOffsetOrSubsonicRumble) {
    ASSERT_TRUE(meter);
    EXPECT_LT(std::fabs(meter->dcOffset(0)), 1e-4);
    EXPECT_LT(std::fabs(meter->dcOffset(1)), 1e-4);
    EXPECT_LT(meter->subsonicDb(), -40.0);
}

// The meter itself, on signals whose figures are known.
TEST(MixMeter, ReadsKnownSignals) {
    const double rate = 44100;
    const size_t frames = 10 * 44100;
    struct Case {
        double freq, amplitude, lufs;
    } cases[] = {
        // A 997 Hz sine at -20 dBFS on both sides reads -20 LUFS (the K-weighting is
        // +0.69 dB at 997 Hz, which the -0.691 of the formula takes back); at 0 dBFS 0 LUFS;
        // a 100 Hz tone loses 1.18 dB to the high pass besides.
        {997, 0.1, -20.0},
        {997, 1.0, 0.0},
        {100, 0.1, -21.85},
    };
    for (const Case& c : cases) {
        authoring::MixMeter m(rate);
        std::vector<float> buf(2 * frames);
        for (size_t i = 0; i < frames; ++i) {
            const float v = float(c.amplitude * std::sin(2 * M_PI * c.freq * double(i) / rate));
            buf[2 * i] = buf[2 * i + 1] = v;
        }
        m.add(buf.data(), frames);
        EXPECT_NEAR(m.integratedLufs(), c.lufs, 0.15) << c.freq << " Hz at " << c.amplitude;
        // The samples need not hit the crest. At 100 Hz a period is 441 samples and the nearest
        // one misses by a quarter sample, which costs about 6e-7 at amplitude 0.1, inside the
        // tolerance; at amplitude 1.0 it would not be.
        EXPECT_NEAR(m.peak(), c.amplitude, 1e-6);
        EXPECT_LT(m.subsonicDb(), -40.0);
    }
    // Quiet passages below the gates do not pull the figure down: ten seconds of tone and
    // ten of near silence read as the tone alone.
    authoring::MixMeter gated(rate);
    std::vector<float> buf(2 * frames);
    for (size_t i = 0; i < frames; ++i) buf[2 * i] = buf[2 * i + 1] = float(0.1 * std::sin(2 * M_PI * 997 * double(i) / rate));
    gated.add(buf.data(), frames);
    // A factor of 0.001 is 60 dB, so the second half lies near -80 LUFS. Averaged without gates,
    // the two halves would read about -23 instead of -20.
    for (auto& v : buf) v *= 1e-3f;
    gated.add(buf.data(), frames);
    EXPECT_NEAR(gated.integratedLufs(), -20.0, 0.15);
    // A constant offset is DC and lies below 20 Hz.
    authoring::MixMeter dc(rate);
    // 0.25 is exact in a float, which allows the tight tolerance on the offset.
    for (size_t i = 0; i < frames; ++i) buf[2 * i] = buf[2 * i + 1] = 0.25f;
    dc.add(buf.data(), frames);
    EXPECT_NEAR(dc.dcOffset(0), 0.25, 1e-9);
    // The figure is relative to the whole signal: a level of 0.25 by itself would be about -12 dB,
    // while a signal that lies entirely below 20 Hz reads close to 0.
    EXPECT_GT(dc.subsonicDb(), -1.0);
}

}  // namespace
