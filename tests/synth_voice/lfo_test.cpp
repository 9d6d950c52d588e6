/*
 * Checks the LFO one tick at a time: its wave shapes, polarities, rates, key sync, one-cycle mode
 * and random values. lfoInit seeds the LFO, lfoSet turns seven raw parameters into settings,
 * lfoNoteOn applies key sync, and lfoTick computes one output per frame. The phase is a 32-bit
 * fraction of a cycle that wraps by overflow, so 0x80000000 is half way.
 */
#include "synth/units/lfo.h"

#include "voice_test_util.h"

namespace {

using namespace synth;

struct LfoParams {
    float shape = 0, keySync = 0, envMode = 0, rate = 64, phase = 0, polarity = 0, amplify = 128;
};

constexpr LfoSeed kSeed = {true, 12345u};

// Kept apart from makeLfo so that a test can change the parameters of a running LFO without
// initialising it again.
void setLfo(Lfo& l, const LfoParams& p) {
    const float raw[7] = {p.shape, p.keySync, p.envMode, p.rate, p.phase, p.polarity, p.amplify};
    lfoSet(l, raw);
}

Lfo makeLfo(const LfoParams& p) {
    Lfo l{};
    lfoInit(l, kSeed);
    setLfo(l, p);
    return l;
}

// The output of one tick at a given phase.
float valueAt(LfoParams p, uint32_t phase) {
    Lfo l = makeLfo(p);
    // lfoTick takes its output from the phase it finds and steps the phase afterwards, so the
    // value belongs to exactly this phase.
    l.phase = phase;
    lfoTick(l);
    return l.output;
}

class LfoTest : public voicetest::RateFixture {};

TEST_F(LfoTest, ShapesAtKnownPhases) {
    // This is 1 - 2^-23, one step short of full scale. The triangle's falling half mirrors the
    // rising one, which puts it one such step below 0.5 at 0xC0000000. Shapes 5 to 7 give the
    // ramp's values, and 8 and 10 give those of 0 and 2.
    const float top = 0.99999988f;
    struct Case {
        float shape;
        uint32_t phase;
        float value;
    } cases[] = {
        {0, 0, 0.0f},          {0, 0x80000000u, 0.5f},  {0, 0xFFFFFFFFu, top},
        {1, 0, 0.0f},          {1, 0x40000000u, 0.5f},  {1, 0x7FFFFFFFu, top},
        {1, 0x80000000u, top}, {1, 0xC0000000u, 0.49999988f}, {1, 0xFFFFFFFFu, 0.0f},
        {2, 0, 0.0f},          {2, 0x7FFFFFFFu, 0.0f},  {2, 0x80000000u, top},
        {3, 0, 0.5f},          {5, 0x80000000u, 0.5f},  {6, 0x40000000u, 0.25f},
        {7, 0xFFFFFFFFu, top}, {8, 0x80000000u, 0.5f},  {10, 0x80000000u, top},
    };
    for (const Case& c : cases) {
        LfoParams p;
        p.shape = c.shape;
        // Amplify multiplies the LFO's wave directly, so 1 leaves it between 0 and 1; the
        // envelope's amplify is divided by 128 instead.
        p.amplify = 1;
        EXPECT_EQ(valueAt(p, c.phase), c.value) << "shape " << c.shape << " phase " << c.phase;
    }
    LfoParams sine;
    sine.shape = 3;
    sine.amplify = 1;
    EXPECT_NEAR(valueAt(sine, 0x40000000u), 1.0f, 1e-5f);  // rising from 0.5 to the top
    EXPECT_NEAR(valueAt(sine, 0xC0000000u), 0.0f, 1e-5f);
}

TEST_F(LfoTest, Polarities) {
    struct Case {
        float polarity;
        float atZero, atTop;
    } cases[] = {
        {0, 0.0f, 127.0f * 0.99999988f},
        {1, 0.0f, -127.0f * 0.99999988f},
        {2, -63.5f, 127.0f * 0.99999988f - 63.5f},
        {3, 0.0f, 127.0f * 0.99999988f},
        {258, -63.5f, 127.0f * 0.99999988f - 63.5f},  // only the low byte counts
    };
    for (const Case& c : cases) {
        LfoParams p;
        p.polarity = c.polarity;
        p.amplify = 127;
        EXPECT_EQ(valueAt(p, 0), c.atZero) << c.polarity;
        EXPECT_EQ(valueAt(p, 0xFFFFFFFFu), c.atTop) << c.polarity;
    }
    LfoParams p;
    p.polarity = 2;
    p.amplify = 127;
    // Polarity 2 subtracts half of amplify. The bottom is exactly -63.5, but the wave stays just
    // short of 127, so the top stays just short of 63.5.
    EXPECT_LT(valueAt(p, 0xFFFFFFFFu), 63.5f);
}

TEST_F(LfoTest, RatesPerFrame) {
    // The increment doubles every 12.8 units of rate: 64 units are five doublings, from 2^20 to
    // 2^25.
    struct Case {
        float rate;
        uint32_t increment;
    } cases[] = {{0, 1u << 20}, {64, 1u << 25}, {128, 1u << 30}};
    for (const Case& c : cases) {
        LfoParams p;
        p.rate = c.rate;
        EXPECT_EQ(makeLfo(p).rate, c.increment) << c.rate;
    }
    LfoParams p;
    p.rate = 127;
    // One tick covers 128 samples, so at 44100 Hz there are about 344.5 ticks per second. Rate 0
    // moves 1/4096 of a cycle per tick, which is 0.0841 Hz.
    const double hz = makeLfo(p).rate / 4294967296.0 * 44100.0 / 128.0;
    EXPECT_NEAR(hz, 81.6, 0.1);
    p.rate = 0;
    EXPECT_NEAR(makeLfo(p).rate / 4294967296.0 * 44100.0 / 128.0, 0.0841, 0.0001);
}

TEST_F(LfoTest, KeySyncStartsAtTheStartPhaseAndFreeRunningKeepsItsPhase) {
    LfoParams p;
    p.shape = 2;
    p.keySync = 1;
    p.phase = 64;
    p.amplify = 10;
    Lfo l = makeLfo(p);
    EXPECT_EQ(l.startPhase, 0x80000000u);
    lfoNoteOn(l);
    lfoTick(l);
    EXPECT_EQ(l.output, 10.0f * 0.99999988f);  // a square started half way begins high

    p.keySync = 0;
    Lfo f = makeLfo(p);
    for (int i = 0; i < 7; ++i) lfoTick(f);
    const uint32_t running = f.phase;
    lfoNoteOn(f);
    EXPECT_EQ(f.phase, running);

    p.phase = 128;  // a full cycle wraps to phase 0
    EXPECT_EQ(makeLfo(p).startPhase, 0u);
}

TEST_F(LfoTest, EnvelopeModeRunsOneCycleAndHolds) {
    LfoParams p;
    p.rate = 128;  // a quarter cycle per frame
    p.envMode = 1;
    p.amplify = 1;
    Lfo l = makeLfo(p);
    // The fifth tick is where the phase would wrap to 0; the output parks at the top instead of
    // starting over.
    const float expect[] = {0.0f, 0.25f, 0.5f, 0.75f, 0.99999988f, 0.99999988f, 0.99999988f};
    for (float e : expect) {
        lfoTick(l);
        EXPECT_EQ(l.output, e);
    }
    lfoNoteOn(l);  // no key sync: stays parked for good
    lfoTick(l);
    EXPECT_EQ(l.output, 0.99999988f);

    p.keySync = 1;
    setLfo(l, p);
    lfoNoteOn(l);
    lfoTick(l);
    EXPECT_EQ(l.output, 0.0f);  // a key-synced note plays the cycle again
}

TEST_F(LfoTest, SampleAndHoldDrawsOnEveryWrap) {
    LfoParams p;
    p.shape = 4;
    p.rate = 128;
    p.amplify = 1;
    Lfo l = makeLfo(p);
    EXPECT_EQ(l.seed, 12345u);
    lfoTick(l);
    EXPECT_EQ(l.output, phaseToUnit(12345u));  // the first value is the seed itself
    uint32_t seed = 12345u;
    for (int frame = 1; frame < 13; ++frame) {
        // A quarter cycle per tick wraps every fourth frame, so frames 4, 8 and 12 draw and the
        // others hold.
        if (frame % 4 == 0) seed = lcgNext(seed);  // phase 0 again: the cycle wrapped
        lfoTick(l);
        EXPECT_EQ(l.output, phaseToUnit(seed)) << frame;
    }
    // A key-synced note-on draws a new value at the next tick, whatever the phase.
    p.keySync = 1;
    // Start phase 32 is a quarter cycle, just where the LFO would stand at frame 13 anyway. No
    // wrap can cause the draw here, so it must come from the note-on.
    p.phase = 32;
    setLfo(l, p);
    lfoNoteOn(l);
    lfoTick(l);
    EXPECT_EQ(l.output, phaseToUnit(lcgNext(seed)));
}

TEST_F(LfoTest, FixedSeedMakesEveryLfoTheSame) {
    Lfo a{}, b{};
    lfoInit(a, kSeed);
    lfoInit(b, kSeed);
    EXPECT_EQ(a.seed, 12345u);
    EXPECT_EQ(b.seed, 12345u);
    EXPECT_EQ(a.phase, 0u);
    EXPECT_EQ(a.lastPhase, 0u);
}

}  // namespace
