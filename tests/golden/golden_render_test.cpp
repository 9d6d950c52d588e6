// Locked renders: the f32 WAV files of a set of songs, seeded, hash to fixed values. The
// hashes were taken from renders made before the synthesizer was tuned for speed; any
// change of a single sample bit anywhere shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "authoring/song_image.h"
#include "data/test_song.h"
#include "player/player.h"
#include "player/wave_writer.h"
#include "synth/engine/render_pool.h"
#include "synth/lanes/lane_kernels.h"
#include "tests/golden/sha256.h"

namespace {

constexpr uint32_t kSeed = 7;

struct GoldenCase {
    const char* song;  // tests/golden/songs/<song>.song
    uint32_t rate;
    const char* sha256;
};

// builtin_test: the first built-in song; demo: the example MIDI file and bank, compiled;
// sung: the example that sings; dense: the benchmark song; tune_draft: a draft of the
// tune; coverage_*: random patches over every unit mode (tools/make_coverage_songs.cpp).
// The odd rates give frame lengths of 140, 93, 70 and 279 sample frames.
constexpr GoldenCase kCases[] = {
    {"builtin_test", 44100, "2d69867f251388fe5c60e3b655d8550deb5e0e2f2af30b86ad9c8f9c2285e5d3"},
    {"builtin_test", 48000, "f7c23360147bae61e6c59f653c09f4f0480fcad50e88eadaa9816d9a5ad00b9a"},
    {"builtin_test", 32000, "4f50859c55d2f1a8078bc7b25322ce7874217b582209d352f03099cc0053efbc"},
    {"builtin_test", 24000, "3cac37afdcd57b26f111646db980a8d7e2cfa611b2e7d12c28fd0bc21c077d2d"},
    {"demo", 44100, "afe0e32a406a293c9abaaf6b561d9fb598518c1771b64ad874c731790c2b13fc"},
    {"demo", 48000, "193b78989881a413d67d5aa4139f2ee88c8023711aec959ec331e44e7fbeb5b3"},
    {"sung", 44100, "fc0e03bb4ca0f4d46a654d22a387044f81bc24296ab86135af77a91b9858cf2b"},
    {"sung", 96000, "2ba1cc6fd8db0c3b997c6b20394971f8e1388b7324f67cd87cfe13a8b0b9a58d"},
    {"dense", 44100, "f9ebeb00f78b1cbb02892e2a476395900419b7a35ae68ffac106ff7a0461fc95"},
    {"tune_draft", 44100, "58818ccb7f98b0abdd97be33d34ea9def40903fc2f31ee5aa4f31107460bf7a4"},
    {"coverage_a", 44100, "74b44ca431390186c1387fdfc6368cfc0e276237465f4127e4b669ee03aed5f0"},
    {"coverage_a", 48000, "ea154bed0b8fef7e9abab23e00760b1dd7ead332f0ef7350cd3b21f8ca2f10cb"},
    {"coverage_b", 44100, "015e11abb10cc139950c1306bb12458cc9e612a65960f8c27272ac2c9ebcfd22"},
    {"coverage_c", 44100, "cf9228df66a283f600cf33dc65f70528dbaf33da9b85b43a4351561648c4c96c"},
    {"coverage_c", 96000, "e4ccada1454553728a6ee7fa2a00167872173db837df89bfda23fc70f52a407e"},
    {"coverage_d", 44100, "7fc50ce6788d9dffd5a818adbfe445347d1e5514d43cda03f7adf90157d67eb6"},
    {"coverage_d", 96000, "49797d7e487120683c9a9ccfc69edaf5a118ba8d47dc76cb4039804475a1b087"},
};

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string songPath(const char* song) {
    return std::string(PENDULUM_SOURCE_DIR) + "/tests/golden/songs/" + song + ".song";
}

// The hashes were taken when the float header was the 44-byte one of 16-bit files with the
// float tag; the file now has the standard float header (a fmt chunk with its extension
// size, and a fact chunk). Its samples are hashed behind the header they had then, so the
// values lock every sample bit as before. A file without the expected header gives nothing.
std::vector<uint8_t> hashedBytes(const std::vector<uint8_t>& wave) {
    if (wave.size() < 58 || std::memcmp(wave.data(), "RIFF", 4) != 0 || std::memcmp(wave.data() + 12, "fmt ", 4) != 0 ||
        wave[16] != 18 || wave[20] != 3 || std::memcmp(wave.data() + 38, "fact", 4) != 0 ||
        std::memcmp(wave.data() + 50, "data", 4) != 0) {
        return {};
    }
    const uint32_t dataBytes = uint32_t(wave.size() - 58);
    std::vector<uint8_t> bytes(wave.begin(), wave.begin() + 36);
    const uint32_t riff = dataBytes + 36;
    for (int i = 0; i < 4; ++i) bytes[4 + i] = uint8_t(riff >> (8 * i));
    bytes[16] = 16;
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(dataBytes >> (8 * i)));
    bytes.insert(bytes.end(), wave.begin() + 58, wave.end());
    return bytes;
}

std::string hashOfWave(const std::vector<uint8_t>& wave) {
    const std::vector<uint8_t> bytes = hashedBytes(wave);
    return bytes.empty() ? "not a float WAV file" : golden::sha256Hex(bytes.data(), bytes.size());
}

// Renders the whole song as the render command does, into an f32 WAV file, and hashes
// the file; with the given table (null: the processor's best) on the given threads.
std::string renderHashOf(const std::string& songFile, const char* name, uint32_t rate,
                         const synth::LaneKernels* kernels = nullptr, int threads = 1) {
    const std::vector<uint8_t> image = readFile(songFile);
    if (image.empty()) return "missing song";
    synth::RenderPool pool(threads);
    auto p = std::make_unique<player::Player>();
    synth::setFixedSeed(p->synth, true, kSeed);
    synth::setLaneKernels(p->synth, kernels);
    synth::setRenderPool(p->synth, &pool);
    if (!p->open(image.data(), rate)) return "refused";
    // ctest runs the cases in parallel processes: the file name is the process's own.
    const std::string path = testing::TempDir() + "golden_" + name + "_" + std::to_string(rate) + "_" +
                             std::to_string(getpid()) + ".wav";
    player::WaveSink sink;
    const uint64_t frames = p->totalFrames();
    if (!sink.open(path.c_str(), player::WaveFormat::Float32, rate, frames, false)) return "no file";
    if (!p->renderTo(sink, 0, uint32_t(frames), nullptr)) return "render failed";
    const std::vector<uint8_t> wave = readFile(path);
    std::remove(path.c_str());
    return hashOfWave(wave);
}

std::string renderHash(const GoldenCase& c, const synth::LaneKernels* kernels = nullptr, int threads = 1) {
    return renderHashOf(songPath(c.song), c.song, c.rate, kernels, threads);
}

// Every table the processor runs gives the same renders, the plain loops included.
const synth::LaneKernels* kernelsNamed(const std::string& name) {
    if (name == "plain") return &synth::laneKernelsPlain();
    if (name == "sse2") return &synth::laneKernelsSse2();
    if (name == "avx2") return synth::laneKernelsAvx2();
    return synth::laneKernelsAvx512();
}

class GoldenRender : public testing::TestWithParam<std::tuple<GoldenCase, const char*>> {};

TEST_P(GoldenRender, HashIsLocked) {
    const GoldenCase& c = std::get<0>(GetParam());
    const synth::LaneKernels* kernels = kernelsNamed(std::get<1>(GetParam()));
    if (!kernels) GTEST_SKIP() << "the processor has no " << std::get<1>(GetParam());
    EXPECT_EQ(renderHash(c, kernels), c.sha256) << c.song << " at " << c.rate << " Hz with " << kernels->name;
}

INSTANTIATE_TEST_SUITE_P(Songs, GoldenRender,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values("avx512", "avx2", "sse2", "plain")),
                         [](const testing::TestParamInfo<std::tuple<GoldenCase, const char*>>& info) {
                             const GoldenCase& c = std::get<0>(info.param);
                             return std::string(c.song) + "_" + std::to_string(c.rate) + "_" + std::get<1>(info.param);
                         });

// The voices and channels of a frame split over threads render the same bits, whatever
// the split.
class GoldenThreads : public testing::TestWithParam<std::tuple<GoldenCase, int>> {};

TEST_P(GoldenThreads, HashIsLocked) {
    const GoldenCase& c = std::get<0>(GetParam());
    EXPECT_EQ(renderHash(c, nullptr, std::get<1>(GetParam())), c.sha256) << c.song << " at " << c.rate << " Hz on " << std::get<1>(GetParam()) << " threads";
}

INSTANTIATE_TEST_SUITE_P(Songs, GoldenThreads,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values(3, 8)),
                         [](const testing::TestParamInfo<std::tuple<GoldenCase, int>>& info) {
                             const GoldenCase& c = std::get<0>(info.param);
                             return std::string(c.song) + "_" + std::to_string(c.rate) + "_threads" +
                                    std::to_string(std::get<1>(info.param));
                         });

// With narrow lanes the voices of a channel are split between parts ahead of the mix, some
// channels over three parts or more, and the parts wait for one another within a frame.
TEST(GoldenThreadsNarrowLanes, HashIsLocked) {
    for (const char* name : {"plain", "sse2"}) {
        for (const GoldenCase& c : kCases) {
            if (std::string(c.song) != "dense" && std::string(c.song) != "sung" && std::string(c.song) != "coverage_b")
                continue;
            EXPECT_EQ(renderHash(c, kernelsNamed(name), 8), c.sha256) << c.song << " at " << c.rate << " Hz with " << name;
        }
    }
}

// One channel of twelve-note chords beside two small ones: with narrow lanes its voices
// are split over many parts ahead of the mix, each waiting for the one before it.
std::vector<uint8_t> wideChordSong() {
    authoring::Song song;
    song.globals.push_back({0, 500000, 4, 4, 8});
    song.globalParams.assign({42, 119, 46, 98, 94, 71, 72, 85, 0, 0, 64, 18, 123, 1, 1, 1, 2, 88, 64, 63, 106, 63, 0});
    std::vector<authoring::Patch> patches;
    for (int k = 0; k < 3; ++k) {
        authoring::Patch p = data::sinePatch();
        p.params[2] = uint8_t(1 + k);      // tri-saw, pulse, sine
        p.params[20] = uint8_t(6 * (k == 0));  // a ladder low-pass on the wide channel
        p.params[21] = 70;
        p.params[64] = 40;                 // reverb send
        p.params[36] = uint8_t(20 + 30 * k);
        p.polyphony = k == 0 ? 16 : 3;
        patches.push_back(p);
    }
    song.patchMap = authoring::buildPatchMap(patches);
    for (int ch = 0; ch < 3; ++ch) {
        auto& t = song.channels[ch];
        t.programs.push_back({0, uint8_t(ch)});
        const int notes = ch == 0 ? 12 : 2;
        for (uint32_t beat = 0; beat < 16; ++beat) {
            const uint32_t at = beat * 96 + uint32_t(ch) * 5, off = at + 40 + 20 * uint32_t(ch) + beat % 3 * 17;
            for (int n = 0; n < notes; ++n) t.notes.push_back({at, uint8_t(40 + 3 * n + ch + beat % 4), uint8_t(60 + n)});
            for (int n = 0; n < notes; ++n) t.notes.push_back({off, uint8_t(40 + 3 * n + ch + beat % 4), 0});
        }
        std::stable_sort(t.notes.begin(), t.notes.end(),
                         [](const authoring::Event& a, const authoring::Event& b) { return a.tick < b.tick; });
    }
    song.lastTick = 16 * 96 + 200;
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(authoring::buildSongImage(song, &image, &error)) << error;
    return image;
}

TEST(ThreadedFrames, AChannelSplitOverManyPartsAsOnOneThread) {
    const std::vector<uint8_t> image = wideChordSong();
    ASSERT_FALSE(image.empty());
    for (const synth::LaneKernels* kernels : {&synth::laneKernelsPlain(), &synth::laneKernelsSse2()}) {
        std::vector<float> out[2];
        for (int threads : {1, 8}) {
            synth::RenderPool pool(threads);
            auto p = std::make_unique<player::Player>();
            synth::setFixedSeed(p->synth, true, kSeed);
            synth::setLaneKernels(p->synth, kernels);
            synth::setRenderPool(p->synth, &pool);
            ASSERT_TRUE(p->open(image.data(), 44100));
            p->play(0);
            std::vector<float>& o = out[threads > 1];
            o.assign(2 * 8 * 44100, 0.0f);
            for (uint32_t at = 0; at < 8 * 44100; at += 4410) p->render(o.data() + 2 * at, 4410, false);
            if (threads > 1) {
                EXPECT_GT(p->synth.batchedFrames, 0) << kernels->name;
            }
        }
        EXPECT_EQ(std::memcmp(out[0].data(), out[1].data(), sizeof(float) * out[0].size()), 0) << kernels->name;
    }
}

// Six channels whose LFOs and envelopes move their volume and sends every frame, with
// notes of many lengths, so that voices end inside the frames the parts run ahead.
std::vector<uint8_t> movingSendsSong() {
    authoring::Song song;
    song.globals.push_back({0, 500000, 4, 4, 8});
    song.globalParams.assign({42, 119, 46, 98, 94, 71, 72, 85, 0, 0, 64, 18, 123, 1, 1, 1, 2, 88, 64, 63, 106, 63, 0});
    std::vector<authoring::Patch> patches;
    for (int k = 0; k < 6; ++k) {
        authoring::Patch p = data::sinePatch();
        p.params[2] = uint8_t(1 + k % 3);  // tri-saw, pulse, sine
        p.params[44] = 3;                  // LFO 1: sine
        p.params[47] = uint8_t(80 + 10 * k);
        p.params[64] = 50;                 // reverb send
        p.params[65] = 40;                 // delay send
        p.params[62] = 30;                 // aux send A: sent, received by nobody
        p.params[36] = 10;                 // a short release: channels fall silent between notes
        p.polyphony = 3;
        // LFO 1 on the volume and the delay send, envelope 2 on the reverb send.
        p.routings = {{10, 100, 59}, {10, 30, 65}, {9, 90, 64}};
        patches.push_back(p);
    }
    song.patchMap = authoring::buildPatchMap(patches);
    for (int ch = 0; ch < 6; ++ch) {
        auto& t = song.channels[ch];
        t.programs.push_back({0, uint8_t(ch)});
        for (uint32_t beat = 0; beat < 40; ++beat) {
            if ((beat + uint32_t(ch)) % 3 == 0) continue;
            const uint32_t at = beat * 96 + uint32_t(ch) * 7;
            const uint32_t off = at + 5 + (beat * 37 + uint32_t(ch) * 11) % 90;
            const uint8_t key = uint8_t(48 + (beat * 5 + uint32_t(ch) * 3) % 24);
            // A fifth over each note, the pair sorted by tick.
            t.notes.push_back({at, key, uint8_t(70 + ch)});
            t.notes.push_back({at, uint8_t(key + 7), uint8_t(60 + ch)});
            t.notes.push_back({off, key, 0});
            t.notes.push_back({off, uint8_t(key + 7), 0});
        }
    }
    song.lastTick = 40 * 96 + 200;
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(authoring::buildSongImage(song, &image, &error)) << error;
    return image;
}

// On helper threads the parts run several frames ahead of the mix within a render call.
// Whatever the calls' sizes, the output and everything a caller reads between calls (the
// meters, the voice counts) are those of one thread, call by call.
TEST(ThreadedFrames, CallByCallAsOnOneThread) {
    const uint32_t kCalls[] = {1, 127, 128, 129, 1000, 4096, 5512, 300};
    for (const char* song : {"moving sends", "dense", "sung", "coverage_a"}) {
        const std::vector<uint8_t> image = std::string(song) == "moving sends" ? movingSendsSong() : readFile(songPath(song));
        ASSERT_FALSE(image.empty()) << song;
        auto one = std::make_unique<player::Player>();
        auto four = std::make_unique<player::Player>();
        synth::RenderPool pool(4);
        synth::setFixedSeed(one->synth, true, kSeed);
        synth::setFixedSeed(four->synth, true, kSeed);
        synth::setRenderPool(four->synth, &pool);
        ASSERT_TRUE(one->open(image.data(), 44100));
        ASSERT_TRUE(four->open(image.data(), 44100));
        one->play(0);
        four->play(0);
        std::vector<float> a(2 * 5512), b(2 * 5512);
        uint32_t done = 0;
        for (int call = 0; done < 20u * 44100u; ++call) {
            const uint32_t n = kCalls[call % 8];
            one->render(a.data(), n, false);
            four->render(b.data(), n, false);
            done += n;
            for (uint32_t i = 0; i < 2 * n; ++i) {
                ASSERT_EQ(std::memcmp(&a[i], &b[i], 4), 0) << song << " at frame " << done - n + i / 2;
            }
            for (int ch = 0; ch < 16; ++ch) {
                float l1, r1, l4, r4;
                synth::getChannelLevel(one->synth, ch, &l1, &r1);
                synth::getChannelLevel(four->synth, ch, &l4, &r4);
                ASSERT_TRUE(l1 == l4 && r1 == r4) << song << " channel " << ch << " after frame " << done;
            }
            float l1, r1, l4, r4;
            synth::getMasterLevel(one->synth, &l1, &r1);
            synth::getMasterLevel(four->synth, &l4, &r4);
            ASSERT_TRUE(l1 == l4 && r1 == r4) << song << " master after frame " << done;
            int32_t c1[17], c4[17];
            synth::getVoiceCounts(one->synth, c1);
            synth::getVoiceCounts(four->synth, c4);
            ASSERT_EQ(std::memcmp(c1, c4, sizeof c1), 0) << song << " voice counts after frame " << done;
        }
        // These two receive nothing from the aux buses: their frames ran ahead.
        if (std::string(song) == "dense" || std::string(song) == "moving sends") {
            EXPECT_GT(four->synth.batchedFrames, 0) << song;
        }
    }
}

// The whole built-in tune, on each table (the plain loops too) and on helper threads. It takes
// seconds per render, so it runs in the release tree only.
TEST(GoldenTune, WholeTuneHashIsLocked) {
    const std::string image = std::string(PENDULUM_SOURCE_DIR) + "/data/builtin_song.img";
    const char* const kTuneSha256 = "ae2fbc1f95090d0977989b2ccc571621320888fdd3ab5b9353372d14613d00ff";
    for (const char* kernels : {"avx512", "avx2", "sse2", "plain"}) {
        const synth::LaneKernels* k = kernelsNamed(kernels);
        if (!k) continue;
        EXPECT_EQ(renderHashOf(image, "tune", 44100, k), kTuneSha256) << "with " << k->name;
    }
    EXPECT_EQ(renderHashOf(image, "tune", 44100, nullptr, 4), kTuneSha256) << "on 4 threads";
}

// The render command with its --threads option writes the locked file.
TEST(GoldenCommand, RenderWithThreadsWritesTheLockedFile) {
    const GoldenCase& c = kCases[10];  // coverage_a at 44,100 Hz
    ASSERT_STREQ(c.song, "coverage_a");
    for (const char* threads : {"1", "5"}) {
        const std::string out =
            testing::TempDir() + "golden_command_" + threads + "_" + std::to_string(getpid()) + ".wav";
        const std::string command = std::string(PENDULUM_BINARY) + " render --format f32 --seed 7 -q --threads " +
                                    threads + " -o " + out + " " + songPath(c.song);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::vector<uint8_t> wave = readFile(out);
        std::remove(out.c_str());
        EXPECT_EQ(hashOfWave(wave), c.sha256) << "--threads " << threads;
    }
}

TEST(Sha256, KnownDigests) {
    const std::string abc = "abc";
    EXPECT_EQ(golden::sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(golden::sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // 56 bytes: the length no longer fits the first padding block.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(golden::sha256Hex(reinterpret_cast<const uint8_t*>(two.data()), two.size()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
