/*
 * Checks how a patch's routings turn sources into parameter changes, and how a voice takes up the
 * result. modSourceValue reads one source, modApplyRoutings adds the scaled sources to a parameter
 * array in place, and voiceUpdate does the whole refresh for one voice of an instance. The first
 * tests work on a voice and controllers held by the fixture; the last two go through the instance,
 * where a voice needs an owner and a patch map before voiceUpdate does anything.
 */
#include "synth/voice/modulation.h"

#include <memory>

#include "synth/engine/synth_instance.h"
#include "synth/engine/voice_frame.h"
#include "voice_test_util.h"

namespace {

using namespace synth;
using voicetest::kRate;

struct Routing {
    uint8_t source, amount, dest;
};

// A patch map with one program: every parameter byte `base`, then the routings.
std::vector<uint8_t> patchMap(const std::vector<Routing>& routings, uint8_t base = 10) {
    // The patch starts after these four bytes. Counted from there, parameters fill bytes 0 to 87,
    // polyphony is byte 88, the routing count byte 89, and the three-byte routings follow from
    // byte 90.
    std::vector<uint8_t> map = {4, 0, 0, 0};
    for (int i = 0; i < 88; ++i) map.push_back(base);
    map.push_back(4);  // polyphony
    map.push_back(uint8_t(routings.size()));
    for (const Routing& r : routings) {
        map.push_back(r.source);
        map.push_back(r.amount);
        map.push_back(r.dest);
    }
    return map;
}

// The pointer refers to the vector's own storage, so the map must outlive it and must not grow
// meanwhile.
const uint8_t* patchOf(const std::vector<uint8_t>& map) { return map.data() + 4; }

class ModulationTest : public voicetest::RateFixture {
protected:
    void SetUp() override {
        RateFixture::SetUp();
        s = std::make_unique<SynthInstance>();
        s->rate = kRate;
        // An owner of -1 marks a voice as free. Zero would not do, since it is a valid owner. The
        // loop's v hides the fixture's voice of the same name, which the lines after the loop set.
        for (int v = 0; v < kVoiceCount; ++v) s->owner[v] = -1;
        v = Voice{};
        v.velocity = 100.0f;
        v.note = 60;
        v.env[0].output = 64.0f;
        v.env[1].output = 32.0f;
        v.lfo[0].output = -10.0f;
        v.lfo[1].output = 5.5f;
    }
    std::unique_ptr<SynthInstance> s;
    Voice v;
    // The index is the source number. Entry 0 is not reachable as a source, because source 0 is
    // the velocity.
    uint8_t controllers[8] = {0, 11, 22, 33, 44, 55, 66, 127};
};

TEST_F(ModulationTest, SourceValues) {
    struct Case {
        // Sources from 12 up all follow the note, as twice its distance from 48: note 60 gives (60
        // - 48) * 2 = 24, and note 112 gives 128.
        int source;
        float value;
    } cases[] = {{0, 100.0f}, {1, 11.0f},  {4, 44.0f},   {7, 127.0f}, {8, 64.0f}, {9, 32.0f},
                 {10, -10.0f}, {11, 5.5f}, {12, 24.0f}, {13, 24.0f}, {255, 24.0f}};
    for (const Case& c : cases) EXPECT_EQ(modSourceValue(v, controllers, c.source), c.value) << c.source;
    v.note = 48;
    EXPECT_EQ(modSourceValue(v, controllers, 12), 0.0f);
    v.note = 112;
    EXPECT_EQ(modSourceValue(v, controllers, 20), 128.0f);
}

TEST_F(ModulationTest, AmountsScaleTheSource) {
    // The source is scaled by (amount - 64) / 64 and added to the base. Amount 96 gives 32 / 64,
    // so velocity 100 adds 50; amount 0 gives -1 and subtracts all 100.
    struct Case {
        uint8_t amount;
        float base, result;
    } cases[] = {
        {64, 10, 10.0f},            // no effect
        {96, 10, 10.0f + 50.0f},    // half of velocity 100
        {127, 0, 98.4375f},         // 63/64 of it
        {0, 110, 10.0f},            // the whole of it taken away
        {0, 50, 0.0f},              // and limited to 0
        {127, 127, 128.0f},         // only modulation reaches 128
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> map = patchMap({{0, c.amount, 5}});
        float params[59];
        for (float& p : params) p = c.base;
        modApplyRoutings(patchOf(map), v, controllers, 0, 59, params);
        EXPECT_EQ(params[5], c.result) << int(c.amount) << " " << c.base;
        EXPECT_EQ(params[4], c.base);
    }
    // A value limited from below is +0, never -0.
    const std::vector<uint8_t> map = patchMap({{10, 127, 0}});
    float params[59] = {};
    params[0] = -0.0f;
    modApplyRoutings(patchOf(map), v, controllers, 0, 59, params);
    // Compares bits because an ordinary float comparison treats -0 and +0 as equal.
    EXPECT_EQ(floatBits(params[0]), 0u);
}

TEST_F(ModulationTest, LimitAfterEveryRouting) {
    // Base 120: +20 (controller 3 at half strength) is cut at 128, then -20 (controller 2
    // taken away in full) leaves 108, not 120.
    controllers[3] = 40;
    controllers[2] = 20;
    const std::vector<uint8_t> map = patchMap({{3, 96, 7}, {2, 0, 7}}, 120);
    float params[59];
    for (float& p : params) p = 120.0f;
    modApplyRoutings(patchOf(map), v, controllers, 0, 59, params);
    EXPECT_EQ(params[7], 108.0f);

    // In the other order nothing is cut.
    const std::vector<uint8_t> swapped = patchMap({{2, 0, 7}, {3, 96, 7}}, 120);
    // The array is refilled because routings add in place. Now 120 - 20 = 100 and 100 + 20 = 120,
    // both within the limit.
    for (float& p : params) p = 120.0f;
    modApplyRoutings(patchOf(swapped), v, controllers, 0, 59, params);
    EXPECT_EQ(params[7], 120.0f);
}

TEST_F(ModulationTest, EachSchemeTakesOnlyItsOwnDestinations) {
    const std::vector<uint8_t> map = patchMap(
        {{8, 96, 0}, {8, 96, 58}, {8, 96, 59}, {8, 96, 87}, {8, 96, 88}, {8, 96, 89}, {8, 96, 255}});
    float voiceParams[59], channelParams[29];
    for (float& p : voiceParams) p = 1.0f;
    for (float& p : channelParams) p = 1.0f;
    // The two numbers are the first destination and how many follow; destination d lands at index
    // d minus the first. So 59 and 87 become channel entries 0 and 28, while 88 and above fit
    // neither range. Envelope output 64 at half strength adds 32 to the base of 1.
    modApplyRoutings(patchOf(map), v, controllers, 0, 59, voiceParams);
    modApplyRoutings(patchOf(map), v, controllers, 59, 29, channelParams);
    for (int i = 0; i < 59; ++i) EXPECT_EQ(voiceParams[i], (i == 0 || i == 58) ? 33.0f : 1.0f) << i;
    for (int i = 0; i < 29; ++i) EXPECT_EQ(channelParams[i], (i == 0 || i == 28) ? 33.0f : 1.0f) << i;
}

TEST_F(ModulationTest, VoiceUpdateRebuildsFromThePatchEveryFrame) {
    std::vector<uint8_t> map = patchMap({{0, 127, 7}}, 0);
    map[4 + 7] = 20;      // oscillator 1 level byte
    map[4 + 26 + 0] = 2;  // filter routing byte
    s->patchMap = map.data();
    s->owner[3] = 5;
    s->controllers[5][7] = 127;
    Voice& voice = s->voices[3];
    voiceInit(voice, kRate, {true, 1});
    voice.velocity = 64.0f;
    voiceUpdate(*s, 3);
    // Velocity 64 at amount 127 adds 64 * 63 / 64 = 63 to the patch byte.
    EXPECT_EQ(s->voiceParams[3][7], 20.0f + 63.0f);
    EXPECT_EQ(s->voiceParams[3][26], 2.0f);
    EXPECT_EQ(s->voiceParams[3][0], 0.0f);
    EXPECT_EQ(voice.osc[0].level, 83.0f / 128.0f);  // applied to the voice
    EXPECT_EQ(voice.filterRouting, 2);
    // Had the second call started from the first one's result, 83 + 63 would have been limited to
    // 128.
    voiceUpdate(*s, 3);  // nothing accumulates
    EXPECT_EQ(s->voiceParams[3][7], 83.0f);

    // A free voice is left untouched.
    s->voiceParams[4][7] = -1.0f;
    s->voices[4].osc[0].level = -1.0f;
    voiceUpdate(*s, 4);
    EXPECT_EQ(s->voiceParams[4][7], -1.0f);
    EXPECT_EQ(s->voices[4].osc[0].level, -1.0f);
}

TEST_F(ModulationTest, NoteOnTakesThePreviousNoteUntilTheNextFrame) {
    std::vector<uint8_t> map = patchMap({{12, 96, 1}, {0, 96, 7}}, 64);
    s->patchMap = map.data();
    s->owner[0] = 0;
    Voice& voice = s->voices[0];
    voiceInit(voice, kRate, {true, 1});
    voice.note = 48;
    voice.velocity = 0.0f;
    // The synth core's order at a note-on: refresh, then note-on.
    voiceUpdate(*s, 0);
    voiceNoteOn(voice, 60, 100);
    EXPECT_EQ(s->voiceParams[0][1], 64.0f);  // note 48 adds nothing
    EXPECT_EQ(s->voiceParams[0][7], 64.0f);
    // The note-on changed the voice but not its parameter array. This refresh sees note 60, whose
    // source value 24 at half strength adds 12, and velocity 100, which adds 50.
    voiceUpdate(*s, 0);
    EXPECT_EQ(s->voiceParams[0][1], 64.0f + 12.0f);
    EXPECT_EQ(s->voiceParams[0][7], 64.0f + 50.0f);
    EXPECT_EQ(voice.transpose, 12.0f);
}

}  // namespace
