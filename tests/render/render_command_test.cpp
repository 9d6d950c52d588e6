// pendulum render end to end through the built program: every rate from 8,000 to 96,000 Hz
// renders finite sound of the right length (below the native bound through the
// resampler), 22,050 Hz keeps the spectrum of 44,100 Hz below 10 kHz, excerpts hold the
// whole render's frames, --end past the last event lets the notes die away, and the
// messages of bad usage, bad songs and long songs.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/resampler.h"
#include "authoring/song_image.h"
#include "data/test_song.h"

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RenderCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char dirTemplate[] = "/tmp/pendulum-render-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir_ = dirTemplate;
        // The examples, compiled from their sources.
        const std::string src = PENDULUM_SOURCE_DIR "/data/examples/";
        examples_.clear();
        for (const char* name : {"demo", "drums", "effects", "filter_sweep", "fm_bells", "speech"}) {
            const std::string base = std::string(name) == "demo" ? src + "demo" : src + name + "/" + name;
            const fs::path song = dir_ / (std::string(name) + ".song");
            const int rc = runIn("compile -q --midi '" + base + ".mid' --patches '" + base + ".bank' -o '" +
                                 song.string() + "'");
            ASSERT_EQ(rc, 0) << name << ": " << readText(dir_ / "err.txt");
            examples_.push_back(song);
        }
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // Runs the program with the arguments (shell words), output and errors in files.
    static int runIn(const std::string& args, const std::string& input = "") {
        const std::string cmd = std::string(input.empty() ? "" : input + " | ") + PENDULUM_BINARY + " " + args +
                                " >'" + (dir_ / "out.txt").string() + "' 2>'" + (dir_ / "err.txt").string() + "'";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int run(const std::string& args, const std::string& input = "") { return runIn(args, input); }
    std::string out() const { return readText(dir_ / "out.txt"); }
    std::string err() const { return readText(dir_ / "err.txt"); }

    // The float samples of an f32 WAV file, and its rate.
    struct Wave {
        uint32_t rate = 0;
        std::vector<float> samples;
        std::vector<uint8_t> data;  // the data chunk as written
        size_t frames() const { return samples.size() / 2; }
    };
    static Wave readWave(const fs::path& path) {
        const std::string bytes = readText(path);
        Wave w;
        if (bytes.size() < 44) return w;
        std::memcpy(&w.rate, bytes.data() + 24, 4);
        // The data chunk: after the fmt chunk and any others.
        size_t at = 12;
        while (at + 8 <= bytes.size()) {
            uint32_t size;
            std::memcpy(&size, bytes.data() + at + 4, 4);
            if (!std::memcmp(bytes.data() + at, "data", 4)) {
                const size_t n = std::min<size_t>(size, bytes.size() - at - 8);
                w.data.assign(bytes.begin() + long(at + 8), bytes.begin() + long(at + 8 + n));
                w.samples.resize(n / 4);
                std::memcpy(w.samples.data(), w.data.data(), w.samples.size() * 4);
                break;
            }
            at += 8 + size + (size & 1);
        }
        return w;
    }
    // The whole built-in tune, seeded, as f32 at a rate: rendered once for the suite.
    static const Wave& wholeTune(uint32_t rate) {
        static std::deque<std::pair<uint32_t, Wave>> cache;  // references stay valid as it grows
        for (const auto& c : cache) {
            if (c.first == rate) return c.second;
        }
        const fs::path wav = dir_ / ("whole" + std::to_string(rate) + ".wav");
        EXPECT_EQ(runIn("render -q --seed 1 --format f32 --rate " + std::to_string(rate) + " -o " + wav.string()), 0);
        cache.emplace_back(rate, readWave(wav));
        fs::remove(wav);
        return cache.back().second;
    }
    // The length in sample frames that info gives at 44,100 Hz.
    uint64_t framesOf(const std::string& song) {
        EXPECT_EQ(run("info " + song), 0) << err();
        const std::string o = out();
        const size_t at = o.find(" ms, ");
        return at == std::string::npos ? 0 : std::stoull(o.substr(at + 5));
    }

    static fs::path dir_;
    static std::vector<fs::path> examples_;
};

fs::path RenderCommand::dir_;
std::vector<fs::path> RenderCommand::examples_;

struct Finite {
    size_t nonFinite = 0;
    float peak = 0.0f;
};
Finite scan(const std::vector<float>& s) {
    Finite f;
    for (float v : s) {
        if (!std::isfinite(v)) ++f.nonFinite;
        else f.peak = std::max(f.peak, std::fabs(v));
    }
    return f;
}

// Rates on both sides of the native bound, the odd ones among them.
constexpr uint32_t kRates[] = {8000, 11025, 22050, 32000, 43500, 44100, 48000, 96000};

TEST_F(RenderCommand, EveryRateRendersTheTuneAndTheExamplesFiniteAndOfTheRightLength) {
    const fs::path wav = dir_ / "rate.wav";
    for (uint32_t rate : kRates) {
        // The built-in tune's first ten seconds.
        ASSERT_EQ(run("render -q --seed 3 --format f32 --end 10000 --rate " + std::to_string(rate) + " -o " +
                      wav.string()),
                  0)
            << rate << ": " << err();
        Wave w = readWave(wav);
        EXPECT_EQ(w.rate, rate);
        EXPECT_EQ(w.frames(), 10u * rate) << rate;
        Finite f = scan(w.samples);
        EXPECT_EQ(f.nonFinite, 0u) << "built-in tune at " << rate;
        EXPECT_GT(f.peak, 0.05f) << "built-in tune at " << rate;
        EXPECT_LT(f.peak, 2.0f) << "built-in tune at " << rate;
        for (const fs::path& song : examples_) {
            const uint64_t frames44 = framesOf(song.string());
            // A rate rendered natively keeps the player's own timing at that rate: each
            // interval between ticks is truncated to whole frames at either rate, so the
            // lengths differ by less than a frame per interval. A resampled rate is the
            // 44,100 Hz render converted, within a frame of its length scaled.
            double allowed = 1.0;
            if (rate != 44100 && !audio::rateNeedsResampling(rate)) {
                ASSERT_EQ(run("events " + song.string()), 0);
                const std::string listing = out();
                allowed = double(std::count(listing.begin(), listing.end(), '\n'));
            }
            ASSERT_EQ(run("render -q --seed 3 --format f32 --rate " + std::to_string(rate) + " -o " + wav.string() +
                          " " + song.string()),
                      0)
                << song << " at " << rate << ": " << err();
            w = readWave(wav);
            const double scaled = double(frames44) * rate / 44100.0;
            EXPECT_LE(std::fabs(double(w.frames()) - scaled), allowed) << song << " at " << rate;
            f = scan(w.samples);
            EXPECT_EQ(f.nonFinite, 0u) << song << " at " << rate;
            EXPECT_GT(f.peak, 0.01f) << song << " at " << rate;
        }
    }
}

// Power per band of a stereo signal's left plus right, from a Hann-windowed FFT of
// `size` points averaged over the whole signal; bands a third of an octave wide.
std::vector<double> bandPowers(const std::vector<float>& s, uint32_t rate, size_t size, const std::vector<double>& edges) {
    std::vector<double> power(size / 2 + 1, 0.0);
    std::vector<std::complex<double>> x(size);
    const size_t frames = s.size() / 2;
    int blocks = 0;
    for (size_t start = 0; start + size <= frames; start += size / 2, ++blocks) {
        for (size_t i = 0; i < size; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(size));
            x[i] = (double(s[2 * (start + i)]) + double(s[2 * (start + i) + 1])) * hann;
        }
        // Iterative radix-2 transform.
        for (size_t i = 1, j = 0; i < size; ++i) {
            size_t bit = size >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(x[i], x[j]);
        }
        for (size_t len = 2; len <= size; len <<= 1) {
            const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / double(len));
            for (size_t i = 0; i < size; i += len) {
                std::complex<double> t = 1.0;
                for (size_t k = 0; k < len / 2; ++k, t *= w) {
                    const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * t;
                    x[i + k] = a + b;
                    x[i + k + len / 2] = a - b;
                }
            }
        }
        for (size_t k = 0; k <= size / 2; ++k) power[k] += std::norm(x[k]);
    }
    std::vector<double> bands(edges.size() - 1, 0.0);
    const double hz = double(rate) / double(size);
    for (size_t k = 1; k <= size / 2; ++k) {
        const double f = double(k) * hz;
        for (size_t b = 0; b + 1 < edges.size(); ++b) {
            if (f >= edges[b] && f < edges[b + 1]) bands[b] += power[k] / blocks;
        }
    }
    return bands;
}

// The one whole-tune render below the native bound: finite, of the right length, with the
// spectrum of the native render below 10 kHz and excerpts that hold its frames.
TEST_F(RenderCommand, TheWholeTuneAt22050IsTheNativeRenderBandLimited) {
    const Wave& w22 = wholeTune(22050);
    ASSERT_GT(w22.frames(), 0u);
    const uint64_t frames44 = framesOf("");
    EXPECT_LE(std::fabs(double(w22.frames()) - double(frames44) / 2.0), 1.0);
    EXPECT_EQ(scan(w22.samples).nonFinite, 0u);

    // The first minute at 44,100 Hz against the same minute of the whole 22,050 Hz render.
    const fs::path minute = dir_ / "minute44.wav";
    ASSERT_EQ(run("render -q --seed 1 --format f32 --end 60000 -o " + minute.string()), 0) << err();
    const Wave w44 = readWave(minute);
    ASSERT_EQ(w44.frames(), 60u * 44100u);
    const std::vector<float> head22(w22.samples.begin(), w22.samples.begin() + 2 * 60 * 22050);
    // Third-octave bands from 50 Hz to 10 kHz; the FFT sizes give both the same bin width.
    std::vector<double> edges;
    for (double f = 50.0; f < 10000.0; f *= std::pow(2.0, 1.0 / 3.0)) edges.push_back(f);
    edges.push_back(10000.0);
    const std::vector<double> p44 = bandPowers(w44.samples, 44100, 8192, edges);
    const std::vector<double> p22 = bandPowers(head22, 22050, 4096, edges);
    // The same synthesizer output in both, the one low-passed and decimated: every band
    // within 0.1 dB (a spectrum scaled by a factor of two in power per halved rate).
    double largest = 0.0;
    for (size_t i = 0; i < p44.size(); ++i) {
        const double db = 10.0 * std::log10((p22[i] * 4.0) / p44[i]);
        EXPECT_LT(std::fabs(db), 0.1) << "band from " << edges[i] << " Hz: " << db << " dB";
        largest = std::max(largest, std::fabs(db));
    }
    std::printf("largest band difference below 10 kHz: %.2e dB\n", largest);

    // An excerpt through the resampler holds the whole render's frames, byte for byte.
    const fs::path part = dir_ / "part22.wav";
    ASSERT_EQ(run("render -q --start 60000 --end 70000 --format f32 --seed 1 --rate 22050 -o " + part.string()), 0)
        << err();
    const Wave p = readWave(part);
    ASSERT_EQ(p.frames(), 10u * 22050u);
    EXPECT_TRUE(std::equal(p.data.begin(), p.data.end(), w22.data.begin() + long(8 * 60 * 22050)));
}

TEST_F(RenderCommand, AnExcerptIsByteForByteTheWholeRendersFrames) {
    const fs::path part = dir_ / "part.wav";
    ASSERT_EQ(run("render -q --start 60000 --end 70000 --format f32 --seed 1 -o " + part.string()), 0) << err();
    const Wave& w = wholeTune(44100);
    const Wave p = readWave(part);
    ASSERT_EQ(p.frames(), 10u * 44100u);
    ASSERT_GE(w.frames(), 70u * 44100u);
    EXPECT_TRUE(std::equal(p.data.begin(), p.data.end(), w.data.begin() + long(8 * 60 * 44100)));
}

TEST_F(RenderCommand, EndPastTheLastEventLetsTheNotesDieAway) {
    // An image that ends at its last note-off, as compile wrote them before it added a
    // tail: its notes still sound at the end.
    const std::string song = PENDULUM_SOURCE_DIR "/tests/golden/songs/demo.song";
    const uint64_t frames = framesOf(song);
    const uint64_t ms = frames * 1000 / 44100 + 2000;
    const fs::path whole = dir_ / "whole.wav", longer = dir_ / "longer.wav";
    ASSERT_EQ(run("render -q --format f32 --seed 2 -o " + whole.string() + " " + song), 0) << err();
    ASSERT_EQ(run("render -q --format f32 --seed 2 --end " + std::to_string(ms) + " -o " + longer.string() + " " + song),
              0)
        << err();
    const Wave w = readWave(whole), l = readWave(longer);
    ASSERT_EQ(w.frames(), frames);
    ASSERT_EQ(l.frames(), ms * 44100 / 1000);
    EXPECT_TRUE(std::equal(w.data.begin(), w.data.end(), l.data.begin()));
    // The tail sounds, then dies away.
    float first = 0.0f, last = 0.0f;
    for (size_t i = 2 * frames; i < 2 * (frames + 4410); ++i) first = std::max(first, std::fabs(l.samples[i]));
    for (size_t i = l.samples.size() - 2 * 4410; i < l.samples.size(); ++i) last = std::max(last, std::fabs(l.samples[i]));
    EXPECT_GT(first, 1e-3f);
    EXPECT_LT(last, first);
}

TEST_F(RenderCommand, AStartAtOrPastTheEndIsRefused) {
    const std::string song = examples_[0].string();
    const uint64_t ms = framesOf(song) * 1000 / 44100 + 1;  // the first millisecond past the end
    const struct {
        std::string args, says;
    } cases[] = {
        {"--start " + std::to_string(ms), "lies at or beyond the end of the tune"},
        {"--start 4294967295", "lies at or beyond the end of the tune"},
        {"--start 1000 --end 1000", "leaves nothing before --end"},
        {"--start 1000 --end 999", "lies before --start"},
    };
    for (const auto& c : cases) {
        const fs::path wav = dir_ / "refused.wav";
        EXPECT_EQ(run("render -q " + c.args + " -o " + wav.string() + " " + song), 2) << c.args;
        EXPECT_NE(err().find(c.says), std::string::npos) << c.args << ": " << err();
        EXPECT_FALSE(fs::exists(wav)) << c.args;
    }
}

TEST_F(RenderCommand, UsageErrorsNameTheProgramAndPointToHelp) {
    for (const char* command : {"render", "play", "info", "events", "window", "compile", "export"}) {
        EXPECT_EQ(run(std::string(command) + " --bogus"), 2) << command;
        EXPECT_EQ(err(), std::string("pendulum ") + command + ": unrecognized option '--bogus'\nTry 'pendulum " +
                             command + " --help' for more information.\n");
    }
    EXPECT_EQ(run("--bogus"), 2);
    EXPECT_EQ(err().rfind("pendulum: unrecognized option '--bogus'\n", 0), 0u) << err();
    EXPECT_EQ(run("frobnicate"), 2);
    EXPECT_EQ(err(), "pendulum: unknown command 'frobnicate'\nTry 'pendulum --help' for more information.\n");
    EXPECT_EQ(run("render -o ''"), 2);
    EXPECT_NE(err().find("-o wants a file name"), std::string::npos) << err();
}

TEST_F(RenderCommand, SongsThatAreNotSongImagesSaySo) {
    std::ofstream(dir_ / "short.img") << "ab";
    const struct {
        std::string song, says;
    } cases[] = {
        {dir_.string(), dir_.string() + ": is a directory, not a song image"},
        {PENDULUM_SOURCE_DIR "/data/examples/demo.mid",
         PENDULUM_SOURCE_DIR "/data/examples/demo.mid: not a song image (a MIDI file? use 'pendulum compile')"},
        {(dir_ / "short.img").string(),
         (dir_ / "short.img").string() + ": not a song image (a MIDI file? use 'pendulum compile')"},
    };
    for (const char* command : {"render", "info", "events", "play"}) {
        for (const auto& c : cases) {
            EXPECT_EQ(run(std::string(command) + " '" + c.song + "'"), 2) << command << " " << c.song;
            EXPECT_EQ(err(), std::string("pendulum ") + command + ": " + c.says + "\n");
        }
    }
}

TEST_F(RenderCommand, StandardInputIsASongAsCompileWritesIt) {
    const std::string song = examples_[0].string();
    ASSERT_EQ(run("info " + song), 0);
    std::string fromFile = out();
    fromFile = fromFile.substr(fromFile.find('\n'));  // the first line names the source
    const std::string src = PENDULUM_SOURCE_DIR "/data/examples/";
    const std::string compile = std::string(PENDULUM_BINARY) + " compile -q --midi " + src + "demo.mid --patches " +
                                src + "demo.bank -o -";
    ASSERT_EQ(run("info -", compile), 0) << err();
    const std::string fromStdin = out();
    EXPECT_EQ(fromStdin.rfind("song:            stdin (", 0), 0u) << fromStdin;
    EXPECT_EQ(fromStdin.substr(fromStdin.find('\n')), fromFile);
    // render reads it the same way.
    const fs::path a = dir_ / "a.wav", b = dir_ / "b.wav";
    ASSERT_EQ(run("render -q --seed 4 -o " + a.string() + " " + song), 0);
    ASSERT_EQ(run("render -q --seed 4 -o " + b.string() + " -", "cat " + song), 0) << err();
    EXPECT_EQ(readText(a), readText(b));
}

TEST_F(RenderCommand, InfoAndRenderGiveTheSameLength) {
    const std::string song = examples_[0].string();
    ASSERT_EQ(run("info " + song), 0);
    const std::string info = out();
    const size_t at = info.find("length:");
    ASSERT_NE(at, std::string::npos);
    const std::string clock = info.substr(at + 17, info.find(',', at) - at - 17);
    const fs::path wav = dir_ / "len.wav";
    ASSERT_EQ(run("render -o " + wav.string() + " " + song), 0);
    EXPECT_NE(err().find(": " + clock + ", "), std::string::npos) << clock << " / " << err();
}

TEST_F(RenderCommand, ASongOfMoreThanADayHasItsTrueLengthAndAWarning) {
    authoring::Song song = data::makeTestSong();
    // Three gaps of 4,000 ticks at division 1 and the slowest tempo 44,100 Hz takes.
    song.timeDivision = 1;
    song.globals = {{0, 9739000, 4, 4, 8}};
    for (auto& t : song.channels) t = authoring::ChannelTrack{};
    song.channels[0].notes = {{0, 60, 1}, {4000, 60, 0}, {8000, 62, 1}, {12000, 62, 0}};
    song.lastTick = 12000;
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(authoring::buildSongImage(song, &image, &error)) << error;
    const fs::path path = dir_ / "long.song";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
    const uint64_t frames = uint64_t(3) * (uint64_t(4000) * 441u * 9739000u / 10000u);
    // 5,153,878,800 frames: 116,868 s, 32 hours, 27 minutes and 48 seconds.
    ASSERT_EQ(frames, 5153878800u);
    ASSERT_EQ(run("info " + path.string()), 0) << err();
    const std::string expected = "length:          32:27:48.0, 116868000 ms, 5153878800 sample frames at 44100 Hz\n";
    EXPECT_NE(out().find(expected), std::string::npos) << out();
    EXPECT_NE(err().find("warning: long lasts 32:27:48.0, more than a day"), std::string::npos) << err();
    // render says what it will write before the first frame; it is stopped after that.
    const std::string cmd = "timeout -s INT 2 " + std::string(PENDULUM_BINARY) + " render -q -o /dev/null " +
                            path.string() + " 2>" + (dir_ / "err.txt").string();
    std::system(cmd.c_str());
    EXPECT_NE(err().find("/dev/null: 32:27:48.0 of sound, 5153878800 sample frames, 20.6 GB of data"),
              std::string::npos)
        << err();
}

}  // namespace
