/*
 * Drives one envelope frame by frame and compares its state, level and output after each step.
 * Parameters go in through envSet, and each envTick call takes the key state and advances one
 * frame. A fresh envelope is off, so the first tick with the key held already runs the attack.
 * Levels lie between 0 and 128, and most checks compare floats exactly, so a change in the order
 * of arithmetic can break them.
 */
#include "synth/units/envelope.h"

#include "voice_test_util.h"

namespace {

using namespace synth;

// With these defaults attack, decay and release each finish in a single frame, sustainTime 64
// holds the level, and amplify 128 passes the level through unscaled. A test then sets just the
// stages it is about.
struct EnvParams {
    float attack = 0, decay = 0, sustain = 64, sustainTime = 64, release = 0, amplify = 128;
};

Envelope makeEnv(const EnvParams& p) {
    Envelope e{};
    envInit(e);
    const float raw[6] = {p.attack, p.decay, p.sustain, p.sustainTime, p.release, p.amplify};
    envSet(e, raw);
    return e;
}

class EnvelopeTest : public voicetest::RateFixture {};

TEST_F(EnvelopeTest, AttackFramesToFullLevel) {
    struct Case {
        float attack;
        int frames;
    } cases[] = {{0, 1}, {32, 8}, {64, 64}, {127, 3839}};
    for (const Case& c : cases) {
        EnvParams p;
        p.attack = c.attack;
        p.decay = 127;
        p.sustain = 0;
        Envelope e = makeEnv(p);
        e.level = 0.0f;
        int frames = 0;
        // The tick that reaches 128 also switches to decay but does not decay yet, so the level
        // still reads 128 after the loop. Attack 64 adds 2 per frame, hence 128 / 2 = 64 ticks.
        // The bound of 10000 ends the loop if decay is never reached.
        while (e.state != kEnvDecay && frames < 10000) {
            envTick(e, 1);
            ++frames;
        }
        EXPECT_EQ(frames, c.frames) << "attack " << c.attack;
        EXPECT_EQ(e.level, 128.0f) << "the overshoot is cut";
    }
}

TEST_F(EnvelopeTest, FactorsFromTheParameters) {
    struct Case {
        float value;
        float decay;        // decay and release factor
        float sustainTime;  // sustain factor
    } cases[] = {
        {0, 0.0f, 0.9176399f},
        {64, 1.0f - 1.0f / 45.254834f, 1.0f},
        {127, 0.99948174f, 1.0882896f},
    };
    for (const Case& c : cases) {
        EnvParams p;
        p.decay = p.release = p.sustainTime = c.value;
        Envelope e = makeEnv(p);
        EXPECT_NEAR(e.decayFactor, c.decay, 2e-7f) << c.value;
        EXPECT_EQ(e.releaseFactor, e.decayFactor) << c.value;
        EXPECT_NEAR(e.sustainFactor, c.sustainTime, 2e-7f) << c.value;
    }
    EnvParams p;
    p.sustainTime = 64;
    EXPECT_EQ(makeEnv(p).sustainFactor, 1.0f);  // 64 holds the level exactly
    EXPECT_EQ(makeEnv(p).attackStep, 128.0f);   // attack 0: full level in one frame
}

TEST_F(EnvelopeTest, DecayZeroLandsOnTheSustainLevelInTheFirstDecayFrame) {
    EnvParams p;
    p.sustain = 50;
    Envelope e = makeEnv(p);
    envTick(e, 1);  // off -> attack, full at once
    ASSERT_EQ(e.state, kEnvDecay);
    // Decay 0 has a factor of 0, which would take the level from 128 straight to 0; the sustain
    // level stops it at 50.
    envTick(e, 1);
    EXPECT_EQ(e.state, kEnvSustain);
    EXPECT_EQ(e.level, 50.0f);
}

TEST_F(EnvelopeTest, SustainZeroRunsDownToTheFloorWhileHeld) {
    EnvParams p;
    p.decay = 40;
    p.sustain = 0;
    Envelope e = makeEnv(p);
    int frames = 0;
    while (frames < 100000) {
        envTick(e, 1);
        ++frames;
        // The break comes before the level check because the frame that switches off sets the
        // level to 0, which would fail it.
        if (e.state == kEnvOff) break;
        EXPECT_GT(e.level, 0.00012207031f);
    }
    EXPECT_EQ(e.state, kEnvOff);
    EXPECT_EQ(e.level, 0.0f);
    EXPECT_EQ(e.output, 0.0f);
    EXPECT_GT(frames, 10);
}

TEST_F(EnvelopeTest, SustainLevel128EndsTheDecayAtOnce) {
    EnvParams p;
    p.decay = 127;
    p.sustain = 128;
    Envelope e = makeEnv(p);
    envTick(e, 1);
    envTick(e, 1);
    EXPECT_EQ(e.state, kEnvSustain);
    EXPECT_EQ(e.level, 128.0f);
}

TEST_F(EnvelopeTest, ReleaseDuringAttackAppliesOneReleaseStepInTheSameFrame) {
    EnvParams p;
    p.attack = 64;  // 2 per frame
    p.release = 100;
    Envelope e = makeEnv(p);
    for (int i = 0; i < 5; ++i) envTick(e, 1);
    ASSERT_EQ(e.state, kEnvAttack);
    ASSERT_EQ(e.level, 10.0f);
    // Five ticks of 2 gave exactly 10. The tick that sees the key up adds no sixth attack step but
    // multiplies by the release factor at once.
    envTick(e, 0);
    EXPECT_EQ(e.state, kEnvRelease);
    EXPECT_EQ(e.level, 10.0f * e.releaseFactor);

    p.release = 0;
    Envelope f = makeEnv(p);
    for (int i = 0; i < 5; ++i) envTick(f, 1);
    envTick(f, 0);
    EXPECT_EQ(f.state, kEnvOff);
    EXPECT_EQ(f.level, 0.0f);
}

TEST_F(EnvelopeTest, RisingSustainClimbsBackToFullAndStays) {
    EnvParams p;
    p.decay = 0;
    p.sustain = 20;
    p.sustainTime = 127;
    Envelope e = makeEnv(p);
    // The level grows by about 1.088 per sustain frame, so 20 passes 128 after some 22 of them;
    // 200 ticks leave ample room to show that it stays there.
    for (int i = 0; i < 200; ++i) envTick(e, 1);
    EXPECT_EQ(e.state, kEnvSustain);
    EXPECT_EQ(e.level, 128.0f);
    envTick(e, 1);
    EXPECT_EQ(e.level, 128.0f);
}

TEST_F(EnvelopeTest, OutputScalesByAmplifyAndKeysRestartTheAttack) {
    EnvParams p;
    p.amplify = 64;
    p.sustain = 128;
    p.release = 40;
    Envelope e = makeEnv(p);
    envTick(e, 1);
    EXPECT_EQ(e.output, 64.0f);  // level 128 at amplify 64

    for (int i = 0; i < 20; ++i) envTick(e, 0);
    ASSERT_EQ(e.state, kEnvRelease);
    const float released = e.level;
    ASSERT_LT(released, 100.0f);
    // A key held again while releasing restarts the attack from the current level.
    p.attack = 64;
    const float raw[6] = {p.attack, p.decay, p.sustain, p.sustainTime, p.release, p.amplify};
    // Setting parameters on a running envelope keeps its state and level, so the attack climbs
    // from the released level by the new step of 2.
    envSet(e, raw);
    envTick(e, 1);
    EXPECT_EQ(e.state, kEnvAttack);
    EXPECT_EQ(e.level, released + 2.0f);
}

TEST_F(EnvelopeTest, OffWithoutKeyStaysSilentAndClearsTheLevel) {
    Envelope e = makeEnv(EnvParams{});
    e.level = 77.0f;  // whatever a previous note left
    envTick(e, 0);
    EXPECT_EQ(e.state, kEnvOff);
    EXPECT_EQ(e.level, 0.0f);
    EXPECT_EQ(e.output, 0.0f);
}

}  // namespace
