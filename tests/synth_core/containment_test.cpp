// A unit whose block is not finite is silenced and cleared in the frame it happens, so the
// rest of the song plays on: each unit in turn is made to hold a NaN part way through a
// song, which must then render every sample finite, record that unit and only it, sound
// again afterwards, and give the same bits on one thread and on three.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "authoring/song_image.h"
#include "data/test_song.h"
#include "player/contained_report.h"
#include "player/player.h"
#include "synth/synth.h"

namespace {

using synth::SynthInstance;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kPoisonAt = 11025;  // a quarter second in: every channel sounds
constexpr uint32_t kFrames = 3 * kRate;

// The test song with channel 16 singing its text along, so that the speech voice runs.
std::vector<uint8_t> songImage() {
    authoring::Song song = data::makeTestSong();
    authoring::ChannelTrack& sung = song.channels[15];
    sung.notes = {{0, 60, 100}, {600, 60, 0}};
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(authoring::buildSongImage(song, &image, &error)) << error;
    return image;
}

struct Rendered {
    std::vector<float> out;
    synth::ContainedUnits units = {};
    std::vector<std::string> lines;
};

using Poison = std::function<void(SynthInstance&)>;

Rendered renderPoisoned(const std::vector<uint8_t>& image, const Poison& poison, int threads) {
    Rendered r;
    synth::RenderPool pool(threads);
    auto p = std::make_unique<player::Player>();
    synth::setFixedSeed(p->synth, true, 5);
    synth::setRenderPool(p->synth, &pool);
    if (!p->open(image.data(), kRate)) return r;
    p->play(0);
    r.out.resize(2 * size_t(kFrames));
    // Calls long enough for the threaded batches, and one of uneven length.
    p->render(r.out.data(), kPoisonAt, false);
    if (poison) poison(p->synth);
    for (uint32_t at = kPoisonAt; at < kFrames;) {
        const uint32_t n = std::min<uint32_t>(at == kPoisonAt ? 301 : 4096, kFrames - at);
        p->render(r.out.data() + 2 * size_t(at), n, false);
        at += n;
    }
    r.units = synth::getContained(p->synth);
    player::ContainedSeen seen;
    r.lines = player::takeContainedLines(r.units, seen);
    // Said once: a second look finds nothing new.
    EXPECT_TRUE(player::takeContainedLines(r.units, seen).empty());
    return r;
}

void fill(float* x, size_t count) {
    for (size_t i = 0; i < count; ++i) x[i] = NAN;
}

struct Case {
    const char* unit;
    Poison poison;
    int channel;  // 0 to 15, or -1 for a global unit
    uint32_t flag;
    const char* line;
};

TEST(Containment, AUnitThatGoesNonFiniteIsSilencedClearedAndNamed) {
    const std::vector<uint8_t> image = songImage();
    const Case cases[] = {
        {"voice",
         [](SynthInstance& s) {
             for (int v = 0; v < synth::kVoiceCount; ++v) {
                 if (s.owner[v] == 1) s.voices[v].dcFilter.outPrevLeft = NAN;
             }
         },
         1, synth::kContainedVoice, "channel 2: a voice made a value that is not finite"},
        {"strip", [](SynthInstance& s) { s.channels[2].dcFilter1.outPrevRight = NAN; }, 2, synth::kContainedStrip,
         "channel 3: the channel strip made a value that is not finite"},
        {"speech", [](SynthInstance& s) { s.speech.highPass1 = NAN; }, 15, synth::kContainedSpeech,
         "channel 16: the speech voice made a value that is not finite"},
        {"reverb", [](SynthInstance& s) { fill(s.reverb.lines, synth::kReverbLineTotal); }, -1,
         synth::kContainedReverb, "the reverb made a value that is not finite"},
        {"delay",
         [](SynthInstance& s) {
             fill(s.globalDelayLines[0], synth::kGlobalDelayLength);
             fill(s.globalDelayLines[1], synth::kGlobalDelayLength);
         },
         -1, synth::kContainedDelay, "the global delay made a value that is not finite"},
        {"master", [](SynthInstance& s) { s.masterDc.outPrevLeft = NAN; }, -1, synth::kContainedMaster,
         "the master chain made a value that is not finite"},
    };
    const Rendered clean = renderPoisoned(image, nullptr, 1);
    ASSERT_EQ(clean.out.size(), 2 * size_t(kFrames));
    EXPECT_EQ(clean.units.globals, 0u);
    for (int ch = 0; ch < 16; ++ch) EXPECT_EQ(clean.units.channels[ch], 0) << "channel " << ch + 1;
    EXPECT_TRUE(clean.lines.empty());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        const Rendered one = renderPoisoned(image, c.poison, 1);
        ASSERT_EQ(one.out.size(), 2 * size_t(kFrames));
        for (size_t i = 0; i < one.out.size(); ++i) ASSERT_TRUE(std::isfinite(one.out[i])) << "sample " << i;
        // Up to the poison nothing differs from the clean render; after it the song sounds.
        EXPECT_EQ(std::memcmp(one.out.data(), clean.out.data(), sizeof(float) * 2 * kPoisonAt), 0);
        EXPECT_NE(std::memcmp(one.out.data(), clean.out.data(), sizeof(float) * one.out.size()), 0)
            << "the poison did nothing";
        float late = 0.0f;
        for (size_t i = 2 * size_t(kPoisonAt + kRate / 2); i < 2 * size_t(kPoisonAt + kRate); ++i)
            late = std::max(late, std::fabs(one.out[i]));
        EXPECT_GT(late, 0.01f) << "silent after the containment";

        for (int ch = 0; ch < 16; ++ch) {
            EXPECT_EQ(one.units.channels[ch], ch == c.channel ? c.flag : 0u) << "channel " << ch + 1;
        }
        EXPECT_EQ(one.units.globals, c.channel < 0 ? c.flag : 0u);
        ASSERT_EQ(one.lines.size(), 1u);
        EXPECT_EQ(one.lines[0].rfind(c.line, 0), 0u) << one.lines[0];

        const Rendered three = renderPoisoned(image, c.poison, 3);
        EXPECT_EQ(std::memcmp(one.out.data(), three.out.data(), sizeof(float) * one.out.size()), 0)
            << "1 and 3 threads differ";
        EXPECT_EQ(std::memcmp(&one.units, &three.units, sizeof one.units), 0);
    }
}

}  // namespace
