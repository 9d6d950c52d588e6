// Random valid songs: a generator draws every patch byte from a table of ranges (mostly
// where the byte means something, sometimes anywhere in 0 to 127), and random notes,
// controllers, pitch bends, program changes, global settings and speech texts. Every song
// must pass the loader's checks, render the same bit for bit on one thread and on three,
// and give only finite samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "authoring/song_image.h"
#include "player/player.h"
#include "player/song_validator.h"
#include "synth/speech/text_reader.h"
#include "synth/synth.h"

namespace {

struct Random {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 33);
    }
    int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
    bool chance(int percent) { return range(0, 99) < percent; }
};

// Patch bytes first to last are drawn from lo to hi three times in four, and from the
// whole byte range otherwise.
struct ByteDraw {
    int first, last;
    int lo, hi;
};
constexpr ByteDraw kPatchBytes[] = {
    {0, 0, 0, 127},     // pan
    {1, 1, 52, 76},     // transpose
    {2, 2, 0, 7},       // oscillator 1: mode
    {3, 3, 0, 1},       // ring
    {4, 4, 40, 88},     // transpose
    {5, 6, 0, 127},     // detune, colour
    {7, 7, 20, 127},    // level
    {8, 8, 0, 7},       // oscillator 2
    {9, 9, 0, 1},
    {10, 10, 40, 88},
    {11, 12, 0, 127},
    {13, 13, 0, 127},
    {14, 14, 0, 7},     // oscillator 3
    {15, 15, 0, 1},
    {16, 16, 40, 88},
    {17, 19, 0, 127},
    {20, 20, 0, 7},     // filter 1: mode, cutoff, resonance
    {21, 22, 0, 127},
    {23, 23, 0, 7},     // filter 2
    {24, 25, 0, 127},
    {26, 26, 0, 3},     // filter routing
    {27, 27, 0, 127},   // balance
    {28, 28, 0, 15},    // distortion: mode, gain, parameters
    {29, 31, 0, 127},
    {32, 37, 0, 127},   // envelope 1
    {38, 43, 0, 127},   // envelope 2
    {44, 44, 0, 7},     // LFO 1: shape, key sync, envelope mode
    {45, 46, 0, 1},
    {47, 48, 0, 127},   // rate, start phase
    {49, 49, 0, 3},     // polarity
    {50, 50, 0, 127},   // amplify
    {51, 51, 0, 7},     // LFO 2
    {52, 53, 0, 1},
    {54, 55, 0, 127},
    {56, 56, 0, 3},
    {57, 57, 0, 127},
    {58, 58, 0, 3},     // key sync
    {59, 65, 0, 127},   // volume, aux receives and sends, reverb and delay sends
    {66, 66, 0, 1},     // effect order
    {67, 67, 0, 127},   // bass boost
    {68, 68, 0, 15},    // channel distortion
    {69, 71, 0, 127},
    {72, 78, 0, 127},   // chorus
    {79, 79, 0, 2},     // compressor: detection, link, auto gain
    {80, 81, 0, 1},
    {82, 87, 0, 127},   // lookahead, threshold, ratio, attack, release, output gain
};

uint8_t draw(Random& r, int lo, int hi) { return uint8_t(r.chance(75) ? r.range(lo, hi) : r.range(0, 127)); }

authoring::Patch randomPatch(Random& r) {
    authoring::Patch p;
    for (const ByteDraw& d : kPatchBytes) {
        for (int i = d.first; i <= d.last; ++i) p.params[i] = draw(r, d.lo, d.hi);
    }
    p.polyphony = uint8_t(r.range(1, 8));
    const int routings = r.range(0, 6);
    for (int k = 0; k < routings; ++k) {
        authoring::Routing m;
        m.source = uint8_t(r.range(0, 14));
        m.amount = draw(r, 32, 96);
        m.destination = uint8_t(r.range(0, 90));
        p.routings.push_back(m);
    }
    return p;
}

std::string randomText(Random& r) {
    static const char* kNames[] = {"ah", "ih", "sh", "th", "aa", "er", "ow", "j", "s", "k", "m", "zh", "q", "x", " "};
    std::string t;
    const int items = r.range(1, 12);
    for (int i = 0; i < items; ++i) {
        if (r.chance(15)) t += r.chance(50) ? "!" : "_";
        if (r.chance(25)) {
            t += std::to_string(r.chance(5) ? synth::kMaxDurationNumber : r.range(0, 40));
        }
        t += kNames[r.range(0, 14)];
    }
    return t;
}

// Events of one column at random ticks in order, values from the draw.
template <typename Value>
std::vector<authoring::Event> column(Random& r, int count, uint32_t ticks, Value value) {
    std::vector<uint32_t> at;
    for (int i = 0; i < count; ++i) at.push_back(uint32_t(r.range(0, int(ticks))));
    std::sort(at.begin(), at.end());
    std::vector<authoring::Event> out;
    for (uint32_t t : at) {
        authoring::Event e = value();
        e.tick = t;
        out.push_back(e);
    }
    return out;
}

authoring::Song randomSong(uint64_t seed) {
    Random r{seed * 0x9E3779B97F4A7C15ull + 1};
    authoring::Song song;
    song.timeDivision = 96;
    song.globals.push_back({0, uint32_t(r.range(250000, 900000)), 4, 4, 8});
    song.globalParams.resize(23);
    for (auto& b : song.globalParams) b = uint8_t(r.range(0, 127));
    std::vector<authoring::Patch> patches;
    const int programs = r.range(1, 4);
    for (int k = 0; k < programs; ++k) patches.push_back(randomPatch(r));
    song.patchMap = authoring::buildPatchMap(patches);

    const uint32_t ticks = 192;  // a second at most tempi
    const int channels = r.range(1, 4);
    for (int c = 0; c < channels; ++c) {
        const int ch = c == 0 && r.chance(40) ? 15 : r.range(0, 15);
        authoring::ChannelTrack& t = song.channels[ch];
        if (!t.notes.empty()) continue;
        // Notes in pairs of on and off, so that voices come and go and get stolen.
        std::vector<authoring::Event> ons =
            column(r, r.range(1, 12), ticks, [&] { return authoring::Event{0, uint8_t(r.range(0, 127)), uint8_t(r.range(1, 127))}; });
        for (const auto& on : ons) {
            t.notes.push_back(on);
            t.notes.push_back({on.tick + uint32_t(r.range(0, 96)), on.a, 0});
        }
        std::stable_sort(t.notes.begin(), t.notes.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
        t.programs = column(r, r.range(0, 2), ticks, [&] { return authoring::Event{0, uint8_t(r.range(0, programs - 1)), 0}; });
        if (r.chance(40)) t.bends = column(r, r.range(1, 6), ticks, [&] { return authoring::Event{0, uint8_t(r.range(0, 127)), uint8_t(r.range(0, 127))}; });
        for (int k = 0; k < 7; ++k) {
            if (r.chance(25)) t.controllers[k] = column(r, r.range(1, 4), ticks, [&] { return authoring::Event{0, uint8_t(r.range(0, 127)), 0}; });
        }
    }
    if (!song.channels[15].notes.empty()) {
        std::vector<std::string> texts;
        for (int k = r.range(1, 3); k > 0; --k) texts.push_back(randomText(r));
        song.speechBlock = authoring::buildSpeechBlock(texts);
    }
    uint32_t last = 0;
    for (const auto& t : song.channels) {
        for (const auto& e : t.notes) last = std::max(last, e.tick);
    }
    song.lastTick = last;
    return song;
}

constexpr uint32_t kFrames = 44100;
constexpr uint64_t kSongs = 400;

std::vector<float> render(const std::vector<uint32_t>& storage, int threads) {
    static const uint32_t kCalls[] = {1024, 1, 127, 129, 4000, 300};
    synth::RenderPool pool(threads);
    auto p = std::make_unique<player::Player>();
    synth::setRenderPool(p->synth, &pool);
    synth::setFixedSeed(p->synth, true, 7);
    std::vector<float> out(2 * size_t(kFrames));
    EXPECT_TRUE(p->open(reinterpret_cast<const uint8_t*>(storage.data()), 44100));
    p->play(0);
    uint32_t done = 0;
    for (int call = 0; done < kFrames; ++call) {
        const uint32_t n = std::min(kCalls[call % 6], kFrames - done);
        p->render(out.data() + 2 * size_t(done), n, false);
        done += n;
    }
    return out;
}

TEST(RandomSongs, TheGeneratorDrawsEveryPatchByteOnce) {
    int next = 0;
    for (const ByteDraw& d : kPatchBytes) {
        EXPECT_EQ(d.first, next);
        EXPECT_LE(d.first, d.last);
        EXPECT_LE(d.hi, 127);
        next = d.last + 1;
    }
    EXPECT_EQ(next, 88);
}

TEST(RandomSongs, ThreadCountsAgreeBitForBit) {
    for (uint64_t seed = 1; seed <= kSongs; ++seed) {
        const authoring::Song song = randomSong(seed);
        std::vector<uint8_t> image;
        std::string error;
        ASSERT_TRUE(authoring::buildSongImage(song, &image, &error)) << "seed " << seed << ": " << error;
        ASSERT_TRUE(player::validateSongImage(image.data(), image.size(), 44100, &error)) << "seed " << seed << ": " << error;
        std::vector<uint32_t> storage((image.size() + 3) / 4);
        std::memcpy(storage.data(), image.data(), image.size());
        const std::vector<float> one = render(storage, 1);
        const std::vector<float> three = render(storage, 3);
        for (size_t i = 0; i < one.size(); ++i) {
            ASSERT_EQ(std::memcmp(&one[i], &three[i], sizeof(float)), 0) << "seed " << seed << " at frame " << i / 2;
        }
    }
}

// A valid song may be as extreme as its bytes allow, but its sound stays a number.
TEST(RandomSongs, EverySampleIsFinite) {
    std::string failing;
    for (uint64_t seed = 1; seed <= kSongs; ++seed) {
        std::vector<uint8_t> image;
        std::string error;
        ASSERT_TRUE(authoring::buildSongImage(randomSong(seed), &image, &error)) << error;
        std::vector<uint32_t> storage((image.size() + 3) / 4);
        std::memcpy(storage.data(), image.data(), image.size());
        const std::vector<float> out = render(storage, 1);
        for (size_t i = 0; i < out.size(); ++i) {
            if (!std::isfinite(out[i])) {
                failing += " " + std::to_string(seed) + " (frame " + std::to_string(i / 2) + ")";
                break;
            }
        }
    }
    EXPECT_TRUE(failing.empty()) << "non-finite samples in the songs of seeds" << failing;
}

}  // namespace
