// The tick's memories (the routings kept decoded, the settings and curves the units keep)
// against the same tick made from scratch, through every change that must reach them.
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "synth/base/patch_layout.h"
#include "synth/engine/channel_frame.h"
#include "synth/engine/patch.h"
#include "synth/engine/synth_instance.h"
#include "synth/engine/voice_frame.h"
#include "synth/voice/modulation.h"
#include "voice_test_util.h"

namespace {

using namespace synth;

struct Routing {
    uint8_t source, amount, dest;
};

// The voice and channel bytes of a patch that sounds: a tri-saw, a noise and a sine, a
// low-pass and a ladder, envelopes that decay to a held level, a sine LFO and a saw LFO.
std::vector<uint8_t> patchBytes(uint8_t transpose) {
    std::vector<uint8_t> b(88, 64);
    const uint8_t oscs[3][6] = {{1, 0, 64, 70, 40, 100}, {4, 0, 76, 64, 90, 30}, {3, 1, 52, 64, 0, 80}};
    for (int k = 0; k < 3; ++k) std::memcpy(&b[patch::kOscs[k]], oscs[k], 6);
    b[patch::kTranspose] = transpose;
    const uint8_t filters[6] = {1, 80, 20, 6, 100, 60};
    std::memcpy(&b[patch::kFilter1], filters, 6);
    b[patch::kFilterRouting] = 1;
    const uint8_t distortion[4] = {1, 40, 100, 64};
    std::memcpy(&b[patch::kDistortion], distortion, 4);
    const uint8_t envs[2][6] = {{0, 40, 90, 64, 50, 127}, {10, 60, 30, 60, 40, 100}};
    std::memcpy(&b[patch::kEnv1], envs[0], 6);
    std::memcpy(&b[patch::kEnv2], envs[1], 6);
    const uint8_t lfos[2][7] = {{3, 0, 0, 110, 0, 2, 40}, {0, 1, 0, 90, 32, 0, 64}};
    std::memcpy(&b[patch::kLfo1], lfos[0], 7);
    std::memcpy(&b[patch::kLfo2], lfos[1], 7);
    b[patch::kKeySync] = 0;
    b[patch::kChannel + patch::kVolume] = 90;
    return b;
}

// A patch map of the given patches, each its bytes, a polyphony of 8 and its routings.
std::vector<uint8_t> patchMap(const std::vector<std::pair<std::vector<uint8_t>, std::vector<Routing>>>& patches) {
    std::vector<uint8_t> map(4 * patches.size());
    for (size_t p = 0; p < patches.size(); ++p) {
        const uint32_t offset = static_cast<uint32_t>(map.size());
        std::memcpy(&map[4 * p], &offset, 4);
        map.insert(map.end(), patches[p].first.begin(), patches[p].first.end());
        map.push_back(8);
        map.push_back(static_cast<uint8_t>(patches[p].second.size()));
        for (const Routing& r : patches[p].second) map.insert(map.end(), {r.source, r.amount, r.dest});
    }
    return map;
}

// Routings of every kind of source, onto the voice (pitch, level, cutoff, pan, envelope,
// LFO, distortion) and onto the channel (volume, a send), two on one destination.
const std::vector<Routing> kRoutings = {
    {10, 70, 1},  {1, 96, 7},   {8, 90, 21},  {12, 80, 0},  {0, 40, 38},  {11, 70, 47},
    {2, 100, 30}, {9, 30, 21},  {2, 90, 59},  {0, 80, 64},  {3, 20, 7},  {11, 90, 11},
};

constexpr int kChannel = 3;
constexpr int kVoice = 5;

struct Tick {
    std::vector<uint8_t> map;
    std::unique_ptr<SynthInstance> s = std::make_unique<SynthInstance>();

    explicit Tick(std::vector<uint8_t> m) : map(std::move(m)) {
        init(*s, map.data(), 44100);
        s->owner[kVoice] = kChannel;
        s->lastVoice[kChannel] = kVoice;
        s->controllers[kChannel][1] = 30;
        voiceUpdate(*s, kVoice);
        voiceNoteOn(s->voices[kVoice], 60, 100);
    }

};

// The voice's parameters and settings against the plain routing loop and units that
// remember nothing.
void expectVoiceAsFromScratch(SynthInstance& s, const std::string& where) {
    const uint8_t* patch = channelPatch(s, kChannel);
    const Voice& v = s.voices[kVoice];
    float want[kVoiceParamCount];
    for (int i = 0; i < kVoiceParamCount; ++i) want[i] = static_cast<float>(patch[i]);
    modApplyRoutings(patch, v, s.controllers[kChannel], 0, kVoiceParamCount, want);
    for (int i = 0; i < kVoiceParamCount; ++i)
        ASSERT_EQ(floatBits(s.voiceParams[kVoice][i]), floatBits(want[i])) << where << ", voice parameter " << i;
    Voice fresh = v;
    fresh.lastSampleRate = 0;
    voiceSetParams(fresh, want, s.rate);
    fresh.routes = v.routes;
    ASSERT_EQ(std::memcmp(&fresh, &v, sizeof(Voice)), 0) << where << ": the voice's settings";
    // The noise filter follows the noise oscillator's detune, which an LFO moves.
    const Oscillator& noise = v.osc[1];
    ASSERT_EQ(noise.mode, kOscNoise);
    ASSERT_EQ(floatBits(noise.noiseF), floatBits(expCurve10((noise.pitchOffset + 64.0f) * kParamScale) * noise.rateScale)) << where;
}

// The channel's likewise, after its last voice's tick.
void expectChannelAsFromScratch(SynthInstance& s, const std::string& where) {
    const uint8_t* patch = channelPatch(s, kChannel);
    const Voice& v = s.voices[kVoice];
    float wantChannel[kChannelParamCount];
    for (int i = 0; i < kChannelParamCount; ++i) wantChannel[i] = static_cast<float>(patch[patch::kChannel + i]);
    modApplyRoutings(patch, v, s.controllers[kChannel], patch::kChannel, kChannelParamCount, wantChannel);
    for (int i = 0; i < kChannelParamCount; ++i)
        ASSERT_EQ(floatBits(s.channelParams[kChannel][i]), floatBits(wantChannel[i])) << where << ", channel parameter " << i;
    Channel freshChannel = s.channels[kChannel];
    freshChannel.lastSampleRate = 0;
    channelSet(freshChannel, wantChannel, s.rate);
    ASSERT_EQ(std::memcmp(&freshChannel, &s.channels[kChannel], sizeof(Channel)), 0) << where << ": the channel's settings";
}

class TickMemoryTest : public voicetest::RateFixture {};

TEST_F(TickMemoryTest, EveryChangeReachesTheRememberedTick) {
    const std::vector<uint8_t> base = patchBytes(64);
    std::vector<uint8_t> other = patchBytes(70);
    other[patch::kOscs[0] + patch::kOscMode] = 2;
    std::vector<Routing> many;
    for (int k = 0; k < 40; ++k) many.push_back({uint8_t(k % 13), uint8_t(60 + k), uint8_t((k * 7) % 88)});
    // Program 1 is a copy of program 0; program 2 differs in its bytes and routings;
    // program 3 has more routings than are kept.
    const std::vector<uint8_t> map = patchMap(
        {{base, kRoutings}, {base, kRoutings}, {other, {{11, 100, 1}, {8, 20, 7}}}, {base, many}});
    std::vector<uint8_t> replacement = map;
    replacement[4 * 4 + patch::kFilter1 + patch::kFilterCutoff] = 30;  // program 0's base cutoff

    using Change = std::function<void(Tick&)>;
    struct Case {
        const char* name;
        int frame;  // before which the change comes
        Change change;
        bool held;  // whether the routings are kept at the end
    };
    const Case cases[] = {
        {"a controller that moves once", 6, [](Tick& t) { t.s->controllers[kChannel][2] = 100; }, true},
        {"a base byte rewritten where it lies", 5,
         [](Tick& t) { t.map[4 * 4 + patch::kOscs[1] + patch::kOscLevel] = 120; }, true},
        {"a routing amount rewritten where it lies", 5,
         [](Tick& t) { t.map[4 * 4 + patch::kRoutings + 3 * 2 + 1] = 20; }, true},
        {"a routing destination rewritten where it lies", 5,
         [](Tick& t) { t.map[4 * 4 + patch::kRoutings + 3 * 8 + 2] = 60; }, true},
        {"a program of the same bytes", 4, [](Tick& t) { t.s->controllers[kChannel][0] = 1; }, true},
        {"a program of other bytes", 4, [](Tick& t) { t.s->controllers[kChannel][0] = 2; }, true},
        {"a program with more routings than are kept", 4, [](Tick& t) { t.s->controllers[kChannel][0] = 3; }, false},
        {"a new note", 7, [](Tick& t) { voiceNoteOn(t.s->voices[kVoice], 67, 90); }, true},
        {"the same note again", 7, [](Tick& t) { voiceNoteOn(t.s->voices[kVoice], 60, 100); }, true},
        {"a note off", 7, [](Tick& t) { voiceNoteOff(t.s->voices[kVoice]); }, true},
        {"another sample rate", 5, [](Tick& t) { t.s->rate = rateConstants(48000); }, true},
        {"another patch map", 5, [&](Tick& t) { t.s->patchMap = replacement.data(); }, true},
        {"parameters from elsewhere", 5,
         [](Tick& t) {
             float p[kVoiceParamCount];
             for (float& x : p) x = 3.0f;
             voiceSetParams(t.s->voices[kVoice], p, t.s->rate);
         },
         true},
        {"the channel's settings from elsewhere", 5,
         [](Tick& t) {
             float p[kChannelParamCount];
             for (float& x : p) x = 100.0f;
             channelSet(t.s->channels[kChannel], p, t.s->rate);
         },
         true},
    };
    for (const Case& c : cases) {
        Tick t(map);
        for (int f = 0; f < 12; ++f) {
            if (f == c.frame) c.change(t);
            // The frame's tick in its order: the voice, its step, its channel.
            const std::string where = std::string(c.name) + ", frame " + std::to_string(f);
            voiceUpdate(*t.s, kVoice);
            expectVoiceAsFromScratch(*t.s, where);
            voiceTick(t.s->voices[kVoice]);
            channelTick(*t.s, kChannel);
            expectChannelAsFromScratch(*t.s, where);
        }
        EXPECT_EQ(t.s->voices[kVoice].routes.held, c.held ? 1 : 0) << c.name;
        EXPECT_EQ(t.s->channelRoutes[kChannel].routes.held, c.held ? 1 : 0) << c.name;
    }
}

TEST_F(TickMemoryTest, RoutingsKeptDecodedApplyAsThePlainLoop) {
    // Limits that cut between routings on one destination, sources past the note, and
    // routings outside either window.
    std::vector<uint8_t> bytes = patchBytes(64);
    bytes[7] = 120;
    const std::vector<Routing> routings = {{3, 127, 7}, {2, 0, 7}, {200, 90, 7}, {8, 0, 1},
                                           {8, 127, 1}, {1, 64, 9}, {4, 100, 88}, {5, 100, 255}};
    const std::vector<uint8_t> map = patchMap({{bytes, routings}});
    const uint8_t* patch = map.data() + 4;
    Voice v{};
    v.velocity = 100.0f;
    v.note = 90;
    v.env[0].output = 128.0f;
    v.lfo[1].output = -20.0f;
    const uint8_t controllers[8] = {0, 11, 122, 127, 44, 55, 66, 127};
    for (const auto& [first, count] : {std::pair{0, kVoiceParamCount}, std::pair{patch::kChannel, kChannelParamCount}}) {
        float want[kModWindowLimit], got[kModWindowLimit];
        for (int i = 0; i < count; ++i) want[i] = got[i] = static_cast<float>(patch[first + i]);
        modApplyRoutings(patch, v, controllers, first, count, want);
        ModRoutes r{};
        ASSERT_TRUE(modRoutesMake(r, patch, first, count));
        ASSERT_TRUE(modRoutesHold(r, patch, first));
        float slots[kModSlots];
        modSourceSlots(v, controllers, r.slotsUsed, slots);
        modRoutesApply(r, slots, got);
        for (int i = 0; i < count; ++i) EXPECT_EQ(floatBits(got[i]), floatBits(want[i])) << first << " + " << i;
    }
    EXPECT_EQ(floatBits(limitParam(120.0f + 127.0f)), floatBits(128.0f));
}

// The fraction's 2^t without the library where its result is sure: every float is
// checked once by hand; here every 1021st, and the ends.
TEST(TickMemoryMath, TheFractionsPowerOfTwoIsTheLibrarys) {
    for (uint32_t m = 0; m < 0x3F800000u; m += 1021) {
        for (uint32_t sign : {0u, 0x80000000u}) {
            const float t = bitsFloat(m | sign);
            ASSERT_EQ(floatBits(exp2Fraction(t)), floatBits(exactExp2(t))) << t;
        }
    }
    for (float t : {0.0f, -0.0f, 0.5f, -0.5f, 1.0f / 64.0f, -1.0f / 128.0f, 0.99999994f, -0.99999994f})
        EXPECT_EQ(floatBits(exp2Fraction(t)), floatBits(exactExp2(t))) << t;
    for (float x = -40.0f; x < 40.0f; x += 0.013f) ASSERT_EQ(floatBits(pow2Computed(x)), floatBits(pow2(x))) << x;
}

TEST(TickMemoryMath, AUnitsLastPowerOfTwo) {
    Pow2Last last{};
    // The zeroed record answers no argument it was not given.
    EXPECT_EQ(pow2(last, 0.0f), 1.0f);
    EXPECT_TRUE(std::isnan(pow2(last, bitsFloat(0xFFFFFFFFu))));
    const float args[] = {3.5f, 3.5f, -2.25f, 3.5f, 0.0f, -0.0f, 0.0f};
    for (float x : args) EXPECT_EQ(floatBits(pow2(last, x)), floatBits(pow2(x))) << x;
    EXPECT_TRUE(std::isnan(pow2(last, std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(pow2(last, 1.0f), 2.0f);
}

}  // namespace
