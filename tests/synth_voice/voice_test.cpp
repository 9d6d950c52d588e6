#include "synth/voice/voice.h"

#include <array>
#include <cmath>
#include <memory>

#include "synth/engine/synth_instance.h"
#include "synth/engine/voice_batch.h"
#include "synth/engine/voice_frame.h"
#include "voice_test_util.h"

namespace {

using namespace synth;
using voicetest::kRate;

using Params = std::array<float, kVoiceParamCount>;

// A plain patch: one sine oscillator, both filters bypassed, distortion off, an
// amplitude envelope that opens in one frame and holds.
Params plainParams() {
    Params p{};
    p[0] = 64;                                             // pan centre
    p[1] = 64;                                             // no transpose
    const float osc1[6] = {3, 0, 64, 64, 0, 128};          // sine at full level
    for (int i = 0; i < 6; ++i) p[2 + i] = osc1[i];
    for (int i : {4, 5, 10, 11, 16, 17}) p[i] = 64;        // oscillators 2, 3: centred, off
    p[27] = 64;                                            // balance centre
    p[29] = 32;                                            // unity distortion gain
    const float env[6] = {0, 0, 128, 64, 0, 128};
    for (int i = 0; i < 6; ++i) p[32 + i] = p[38 + i] = env[i];
    p[47] = p[54] = 64;                                    // LFO rates
    return p;
}

constexpr LfoSeed kSeed = {true, 1};

class VoiceTest : public voicetest::RateFixture {
protected:
    void SetUp() override {
        s = std::make_unique<SynthInstance>();
        setLaneKernels(*s, nullptr);  // the processor's best table, as the program renders
    }

    Voice& fresh(const Params& p, int note = 60) {
        Voice& v = s->voices[0];
        v = Voice{};  // init leaves amplitude and levels to whatever came before
        voiceInit(v, kRate, kSeed);
        v.note = note;
        voiceSetParams(v, p.data(), kRate);
        return v;
    }
    // One frame as the synth runs it: tick, then the voice's path into its output block,
    // (s x pan + 2^-18) per side.
    std::vector<float> frame(Voice& v, int n = 128) {
        voiceTick(v);
        const int index = int(&v - s->voices);
        voiceBatchRender(*s, &index, 1, n);
        const float* out = s->voiceBlocks[index].out;
        return std::vector<float>(out, out + 2 * n);
    }
    std::vector<float> playFrames(const Params& p, int frames) {
        Voice& v = fresh(p);
        voiceNoteOn(v, 60, 100);
        std::vector<float> all;
        for (int f = 0; f < frames; ++f) {
            voiceSetParams(v, p.data(), kRate);
            std::vector<float> one = frame(v);
            all.insert(all.end(), one.begin(), one.end());
        }
        return all;
    }

    std::unique_ptr<SynthInstance> s;
};

TEST_F(VoiceTest, PanAndBalanceGains) {
    struct Pan {
        float pan, left, right;
    } pans[] = {{64, 0.70710677f, 0.70710677f}, {0, 1.0f, 0.0f}, {128, 0.0f, 1.0f}};
    for (const Pan& c : pans) {
        Params p = plainParams();
        p[0] = c.pan;
        Voice& v = fresh(p);
        EXPECT_EQ(v.panLeft, c.left) << c.pan;
        EXPECT_EQ(v.panRight, c.right) << c.pan;
    }
    struct Balance {
        float balance, g1, g2;
    } balances[] = {
        {64, 1.0f, 1.0f},    {0, 1.0f, 0.0f},         {127, 1.0f / 64.0f, 1.0f},
        {96, 0.5f, 1.0f},    {63.7f, 1.0046875f, 1.0f},  // rounds to 0: the upper side
        {63.4f, 1.0f, 1.0f - 0.6f * 0.015625f},
    };
    for (const Balance& c : balances) {
        Params p = plainParams();
        p[27] = c.balance;
        Voice& v = fresh(p);
        EXPECT_FLOAT_EQ(v.filter1Gain, c.g1) << c.balance;
        EXPECT_FLOAT_EQ(v.filter2Gain, c.g2) << c.balance;
    }
}

TEST_F(VoiceTest, FilterRoutingByTheLowByte) {
    Params p = plainParams();
    p[23] = 1;   // filter 2: low-pass, far down
    p[24] = 20;
    p[2] = 2;    // a pulse has plenty to filter
    p[6] = 40;
    auto withRouting = [&](float routing, float balance = 64) {
        Params q = p;
        q[26] = routing;
        q[27] = balance;
        return playFrames(q, 3);
    };
    const std::vector<float> single = withRouting(0), serial = withRouting(1),
                             parallel = withRouting(2);
    EXPECT_FALSE(voicetest::sameBits(single, serial));
    EXPECT_FALSE(voicetest::sameBits(single, parallel));
    EXPECT_FALSE(voicetest::sameBits(serial, parallel));
    for (float r : {3.0f, 5.0f, 255.0f, 256.0f + 1.0f}) EXPECT_TRUE(voicetest::sameBits(withRouting(r), serial)) << r;
    EXPECT_TRUE(voicetest::sameBits(withRouting(256.0f), single));
    EXPECT_TRUE(voicetest::sameBits(withRouting(258.0f), parallel));
    // Balance 0 silences filter 2 in parallel: only filter 1 (bypassed) is left.
    EXPECT_TRUE(voicetest::sameBits(withRouting(2, 0), single));

    // With both filters bypassed, parallel at balance 64 is the dry signal twice.
    p[23] = 0;
    const std::vector<float> dry = withRouting(0), twice = withRouting(2);
    for (size_t i = 0; i < dry.size(); ++i)
        ASSERT_NEAR(twice[i] - kAntiDenormal, 2.0f * (dry[i] - kAntiDenormal), 1e-6f) << i;
}

TEST_F(VoiceTest, AmplitudeRampsFromThePreviousFrame) {
    Params p = plainParams();
    p[37] = 127;
    Voice& v = fresh(p);
    voiceNoteOn(v, 69, 100);
    std::vector<float> out = frame(v);
    EXPECT_EQ(v.ampStep, 0.9921875f * 0.0078125f);
    EXPECT_EQ(out[0], kAntiDenormal);  // sample 0 uses the amplitude before the ramp: 0
    EXPECT_EQ(out[1], kAntiDenormal);
    EXPECT_NEAR(v.amp, 0.9921875f, 1e-6f);
    // The ramp is linear: sample i is the DC-blocked sine times i steps.
    double inPrev = 0, outPrev = 0;
    for (int i = 0; i < 128; ++i) {
        const double x = std::sin(2 * M_PI * 220.0 * i / 44100.0);
        const double y = outPrev * kRate.dcPole - inPrev + x;
        inPrev = x;
        outPrev = y;
        const double want = i * double(v.ampStep) * y * 0.70710677;
        ASSERT_NEAR(out[2 * i] - kAntiDenormal, want, 1e-5) << i;
    }
    std::vector<float> next = frame(v);
    EXPECT_NEAR(v.ampStep, 0.0f, 1e-9f);
    EXPECT_NEAR(v.amp, 0.9921875f, 1e-6f);
    EXPECT_TRUE(voicetest::allFinite(next));
}

// An odd length, so that the vector tables end in a part block.
TEST_F(VoiceTest, SilentVoiceStillGivesTheOffset) {
    Params p = plainParams();
    p[2] = 0;  // every oscillator off
    Voice& v = fresh(p);
    voiceNoteOn(v, 60, 100);
    constexpr int kN = 125;
    float* out = s->voiceBlocks[0].out;
    std::fill(out, out + 2 * kLaneFrameLength, 0.5f);
    const std::vector<float> got = frame(v, kN);
    for (int i = 0; i < 2 * kN; ++i) ASSERT_EQ(got[i], kAntiDenormal) << i;
    for (int i = 2 * kN; i < 2 * kLaneFrameLength; ++i) ASSERT_EQ(out[i], 0.5f) << "past n frames: " << i;
}

TEST_F(VoiceTest, KeySyncLevels) {
    Params p = plainParams();
    p[8] = 4;  // oscillator 2 noise
    p[13] = 64;
    p[20] = 1;  // filter 1 low-pass
    p[21] = 60;
    p[28] = 4;  // decimator
    p[30] = 100;
    p[33] = 60;  // a decay, so the level moves off the top
    p[34] = 50;
    struct Case {
        float keySync;
        bool phases, full;
    } cases[] = {{0, false, false}, {1, true, false}, {3, true, false}, {2, true, true}, {258, true, true}};
    for (const Case& c : cases) {
        p[58] = c.keySync;
        Voice& v = fresh(p);
        voiceNoteOn(v, 60, 100);
        for (int f = 0; f < 4; ++f) {
            voiceSetParams(v, p.data(), kRate);
            frame(v);
        }
        const Voice before = v;
        voiceNoteOn(v, 64, 90);
        EXPECT_EQ(v.note, 64);
        EXPECT_EQ(v.velocity, 90.0f);
        EXPECT_EQ(v.gate, 1);
        EXPECT_EQ(v.env[0].state, kEnvAttack);
        EXPECT_EQ(v.env[1].state, kEnvAttack);
        EXPECT_EQ(v.osc[0].phase == 0, c.phases) << c.keySync;
        EXPECT_EQ(v.osc[1].seed == 0xBAADF00Du, c.full) << c.keySync;
        EXPECT_EQ(v.osc[1].noiseBand == 0.0f, c.full) << c.keySync;
        EXPECT_EQ(v.filter[0].low == 0.0f, c.full) << c.keySync;
        EXPECT_EQ(v.distortion.decimPhase == 0u, c.full) << c.keySync;
        EXPECT_EQ(v.env[0].level, c.full ? 0.0f : before.env[0].level) << c.keySync;
        EXPECT_EQ(v.amp, c.full ? 0.0f : before.amp) << c.keySync;
        // The DC blocker starts from rest at every note.
        EXPECT_EQ(v.dcFilter.inPrevLeft, 0.0f);
        EXPECT_EQ(v.dcFilter.outPrevLeft, 0.0f);
        // The pitch moves at once: four semitones up.
        EXPECT_NEAR(double(v.osc[0].increment) / before.osc[0].increment, std::exp2(4.0 / 12.0), 1e-6);
    }
}

TEST_F(VoiceTest, HeldNoteWithSustainZeroEndsByItself) {
    Params p = plainParams();
    p[33] = 50;
    p[34] = 0;
    Voice& v = fresh(p);
    voiceNoteOn(v, 60, 100);
    int frames = 0;
    while (v.env[0].state != kEnvOff && frames < 100000) {
        voiceSetParams(v, p.data(), kRate);
        voiceTick(v);
        ++frames;
    }
    EXPECT_EQ(v.env[0].state, kEnvOff);
    EXPECT_EQ(v.gate, 1);
    EXPECT_GT(frames, 10);
}

TEST_F(VoiceTest, SecondNoteOnRestartsTheAttackFromTheCurrentLevel) {
    Params p = plainParams();
    p[32] = 64;  // 2 per frame
    Voice& v = fresh(p);
    voiceNoteOn(v, 60, 100);
    for (int f = 0; f < 10; ++f) voiceTick(v);
    ASSERT_EQ(v.env[0].level, 20.0f);
    voiceNoteOn(v, 62, 100);
    voiceTick(v);
    EXPECT_EQ(v.env[0].level, 22.0f);
    voiceNoteOff(v);
    EXPECT_EQ(v.gate, 0);
    voiceTick(v);
    EXPECT_EQ(v.env[0].state, kEnvOff);  // release 0 ends at once
}

TEST_F(VoiceTest, TransposeAndParametersReachTheUnits) {
    Params p = plainParams();
    p[1] = 76;  // an octave up
    Voice& v = fresh(p, 57);
    EXPECT_EQ(v.transpose, 12.0f);
    EXPECT_EQ(v.osc[0].note, 69.0f);
    EXPECT_NEAR(v.osc[0].increment * 44100.0 / 4294967296.0, 220.0, 0.01);
    voiceNoteOn(v, 45, 100);
    EXPECT_EQ(v.osc[0].note, 57.0f);
    EXPECT_EQ(v.osc[2].note, 57.0f);
    EXPECT_NEAR(v.osc[0].increment * 44100.0 / 4294967296.0, 110.0, 0.01);

    p[7] = 32;
    p[22] = 96;
    p[31] = 10;
    p[37] = 64;
    p[50] = 99;
    p[57] = 33;
    Voice& w = fresh(p);
    EXPECT_EQ(w.osc[0].level, 0.25f);
    EXPECT_EQ(w.filter[0].svfDamping, 0.25f);
    EXPECT_EQ(w.env[0].gain, 0.5f);
    EXPECT_EQ(w.lfo[0].scale, 99.0f);
    EXPECT_EQ(w.lfo[1].scale, 33.0f);
    EXPECT_EQ(w.distortion.inGain, 1.0f);
}

TEST_F(VoiceTest, AuxOscillatorsReadTheInstanceBuses) {
    for (int mode : {6, 7}) {
        Params p = plainParams();
        p[2] = float(mode);
        Voice& v = fresh(p);
        voiceNoteOn(v, 60, 100);
        frame(v);  // open the amplitude
        for (int i = 0; i < 256; ++i) {
            s->auxBusA[i] = mode == 6 ? 0.5f : 0.0f;
            s->auxBusB[i] = mode == 7 ? 0.5f : 0.0f;
        }
        std::vector<float> out = frame(v);
        // The bus sum is constant: the DC blocker passes its first sample in full.
        EXPECT_NEAR(out[0] - kAntiDenormal, 0.6f * 1.0f * 0.70710677f, 1e-6f) << mode;
        EXPECT_LT(std::fabs(out[254]), std::fabs(out[0])) << mode;
    }
}

TEST_F(VoiceTest, InitResetsTheUnitsOnly) {
    Params p = plainParams();
    Voice& v = fresh(p);
    voiceNoteOn(v, 70, 80);
    frame(v);
    voiceInit(v, kRate, kSeed);
    EXPECT_EQ(v.env[0].state, kEnvOff);
    EXPECT_EQ(v.env[1].state, kEnvOff);
    EXPECT_EQ(v.osc[0].phase, 0u);
    EXPECT_EQ(v.osc[2].seed, 0xD3ADC0DEu);
    EXPECT_EQ(v.lfo[0].seed, 1u);
    EXPECT_EQ(v.note, 70);
    EXPECT_EQ(v.gate, 1);
}

}  // namespace
