/*
 * Checks the master filter's per-sample steps, the chain that runs them after a DC blocker, and
 * the way setGlobals turns a block of bytes into unit settings. The step tests pass their memory
 * in by reference, so both the output and the state left behind can be checked. The chain tests
 * work on interleaved stereo with the compressor off, leaving only the DC blocker and the two
 * filters to shape the block. The Globals tests start from a freshly initialised instance, because
 * setGlobals changes settings but keeps the filter, reverb and delay memories.
 */
#include <cmath>
#include <memory>
#include <vector>

#include "authoring/song_image.h"
#include "data/test_song.h"
#include "fx_test_util.h"
#include "synth/engine/globals.h"
#include "synth/engine/synth_instance.h"
#include "synth/strip/master_chain.h"
#include "synth/units/compressor.h"
#include "synth/units/dc_filter.h"
#include "synth/units/master_filter.h"

namespace {

using namespace synth;

constexpr uint8_t kTuneGlobals[23] = {42, 119, 46, 98, 94, 71, 72, 85, 0,  0,  64, 18,
                                      123, 1,  1,  1,  2,  88, 64, 63, 106, 63, 0};

class MasterFilterTest : public fxtest::FxFixture {};

// Both memories start at zero. The coefficients are written directly, so a test can use values
// that no parameter byte gives, such as the float just below 1.
MasterFilter filterWith(float a, float b) {
    MasterFilter m{};
    m.lowCutCoef = a;
    m.highCutCoef = b;
    return m;
}

// With coefficient 1 the memory becomes the input itself, so each output is the input minus the
// one before: 7 - 3 = 4, then 2 - 7 = -5.
TEST_F(MasterFilterTest, FullLowCutGivesTheDifferenceOfSuccessiveSamples) {
    float memory = 0.0f;
    std::vector<float> out;
    for (float x : {1.0f, 3.0f, 7.0f, 2.0f}) out.push_back(masterLowCutStep(x, memory, 1.0f));
    EXPECT_EQ(out, (std::vector<float>{1, 2, 4, -5}));
    EXPECT_EQ(memory, 2.0f);
}

TEST_F(MasterFilterTest, LowCutSubtractsTheMemoryBeforeItsUpdate) {
    float memory = 0.25f;
    EXPECT_EQ(masterLowCutStep(1.0f, memory, 0.5f), 0.75f);  // 1 - 0.25, then memory 0.25 + 0.375
    EXPECT_EQ(masterLowCutStep(1.0f, memory, 0.5f), 1.0f - 0.625f);
    EXPECT_EQ(memory, 0.625f + 0.5f * 0.375f);
}

// Unlike the low cut, this step returns the memory after its update. From rest the first output is
// therefore b, and the second closes the fraction b of the remaining 1 - b.
TEST_F(MasterFilterTest, HighCutFollowsByItsCoefficient) {
    const float b = (127.0f / 128.0f) * (127.0f / 128.0f);
    float memory = 0.0f;
    EXPECT_EQ(masterHighCutStep(1.0f, memory, b), b);
    EXPECT_EQ(masterHighCutStep(1.0f, memory, b), b + b * (1.0f - b));
    EXPECT_EQ(memory, b + b * (1.0f - b));
}

// The master chain with its compressor off, on a block after a DC blocker that starts
// from rest.
struct Chain {
    DcFilter dc{};
    std::unique_ptr<Compressor> comp = std::make_unique<Compressor>();
    float meter[2] = {0.0f, 0.0f};
    Chain() {
        dcInit(dc, fxtest::kRate.dcPole);
        // Bit 4 is the off bit. It is set directly, without compressorSet, so the zeroed gains are
        // never applied to the block.
        comp->mode = 4;
    }
    void run(MasterFilter& m, std::vector<float>& mix) {
        masterChainRender(dc, m, *comp, 0, meter, mix.data(), int(mix.size() / 2));
    }
};

TEST_F(MasterFilterTest, TheChainSwitchesOffAHighCutOfExactlyOne) {
    // One step down in the bit pattern gives the largest float below 1, which shows that the
    // bypass needs exact equality and has no tolerance.
    const float below = bitsFloat(floatBits(1.0f) - 1u);
    for (const float b : {1.0f, below}) {
        MasterFilter m = filterWith(0.5f, b);
        // Non-zero memories make the bypass visible: a high cut that ran would overwrite them with
        // its last outputs, while a skipped one leaves 0.3 and -0.3.
        m.highCutL = 0.3f;
        m.highCutR = -0.3f;
        std::vector<float> mix = {1, -1, 3, -2, 7, -4, 2, -8};
        std::vector<float> low = mix;
        Chain c, plain;
        MasterFilter lowOnly = filterWith(0.5f, 1.0f);
        // What the DC blocker and the low cut alone give.
        dcFilterRenderStereo(plain.dc, low.data(), low.data(), 4);
        for (int i = 0; i < 4; ++i) {
            low[2 * i] = masterLowCutStep(low[2 * i], lowOnly.lowCutL, 0.5f);
            low[2 * i + 1] = masterLowCutStep(low[2 * i + 1], lowOnly.lowCutR, 0.5f);
        }
        c.run(m, mix);
        EXPECT_EQ(m.lowCutL, lowOnly.lowCutL);
        if (b == 1.0f) {
            EXPECT_TRUE(fxtest::sameBits(mix, low));
            EXPECT_EQ(m.highCutL, 0.3f);
            EXPECT_EQ(m.highCutR, -0.3f);
        } else {
            EXPECT_FALSE(fxtest::sameBits(mix, low));
            // The high cut's memory is its latest output, so after four frames it equals the last
            // left sample, mix[6].
            EXPECT_EQ(m.highCutL, mix[6]);
            EXPECT_EQ(m.highCutR, mix[7]);
        }
    }
}

// With coefficient 0 the high cut's memory never leaves its starting 0, and that memory is the
// output, whatever the low cut passes on.
TEST_F(MasterFilterTest, ZeroCoefficientsSilenceTheOutput) {
    // The state after a full reset without the global block.
    MasterFilter m = filterWith(0.0f, 0.0f);
    std::vector<float> mix = {0.5f, -0.7f, 1.0f, 2.0f, -3.0f, 0.1f};
    Chain c;
    c.run(m, mix);
    // Compares bits, so a -0.0 would fail here although it equals 0.0f.
    for (float x : mix) EXPECT_EQ(fxtest::firstNonZero({x}), -1);
    EXPECT_EQ(m.lowCutL, 0.0f);
    EXPECT_EQ(m.highCutR, 0.0f);
}

struct Instance {
    // Declared before the instance, so the map exists when init receives its pointer and is
    // destroyed after the instance.
    std::vector<uint8_t> patchMap = authoring::buildPatchMap({data::sinePatch()});
    std::unique_ptr<SynthInstance> s = std::make_unique<SynthInstance>();
    Instance() { init(*s, patchMap.data(), 44100); }
};

TEST(Globals, TheTunesBlock) {
    Instance in;
    setGlobals(*in.s, kTuneGlobals);
    const SynthInstance& s = *in.s;
    for (int i = 0; i < 22; ++i) EXPECT_EQ(s.globalValues[i], float(kTuneGlobals[i])) << i;
    // Reverb: x = (64/43)^2, damping 119/128, low cut (46/128)^4, input 98/128.
    EXPECT_NEAR(s.reverb.gains[0], std::pow(0.9663845896720886, 2.2152515), 2e-7);
    EXPECT_EQ(s.reverb.damp, 0.9296875f);
    EXPECT_NEAR(s.reverb.lowCut, 0.0167f, 1e-4f);
    EXPECT_EQ(s.reverb.inputGain, 0.765625f);
    // Global delay: wet 0.46875 (dry unused), feedback 0.109375, 17,856 and 21,080
    // samples, no sweep.
    EXPECT_EQ(s.globalDelay.wet, 0.46875f);
    // Wet and feedback are (byte - 64) / 64: 94 gives 30/64 and 71 gives 7/64. The delays are 72
    // and 85 steps of 248 samples.
    EXPECT_EQ(s.globalDelay.feedback, 0.109375f);
    EXPECT_EQ(s.globalDelay.delayL, 17856);
    EXPECT_EQ(s.globalDelay.delayR, 21080);
    EXPECT_EQ(s.globalDelay.depth, 0u);
    EXPECT_EQ(s.globalDelay.phaseOffset, 0u);
    // Master compressor: peak per side, automatic gain, 88 samples lookahead.
    EXPECT_EQ(s.masterCompressor.mode, 2);
    // Byte 16 is the lookahead in milliseconds: 2 x 44.1 = 88.2, which becomes 88 samples.
    EXPECT_EQ(s.masterCompressor.lookahead, 88);
    EXPECT_NEAR(1.0f / s.masterCompressor.inputGain, 0.917f, 5e-4f);
    EXPECT_EQ(s.masterCompressor.ratio, 0.5f);
    EXPECT_NEAR(s.masterCompressor.attack, 0.01667f, 1e-5f);
    EXPECT_NEAR(s.masterCompressor.release, 0.0001026f, 1e-7f);
    EXPECT_EQ(s.masterCompressor.outputGain, pow2(-0.0625f));
    EXPECT_EQ(s.masterCompressor.gainL, 1.0f);  // the mode changed from init's 0
    // Master filter.
    EXPECT_EQ(s.masterFilter.lowCutCoef, 0.02203369140625f);
    // Both coefficients are ((byte + 1) / 128)^2: byte 12 is 123, so (124/128)^2 = 0.9384765625,
    // and byte 11 is 18, so (19/128)^2.
    EXPECT_EQ(s.masterFilter.highCutCoef, 0.9384765625f);
}

TEST(Globals, BytesAreTakenUnclampedAndByte22IsNotRead) {
    Instance in;
    uint8_t block[23];
    for (int i = 0; i < 23; ++i) block[i] = kTuneGlobals[i];
    block[3] = 200;
    block[12] = 127;
    block[11] = 0;
    block[22] = 99;
    setGlobals(*in.s, block);
    EXPECT_EQ(in.s->reverb.inputGain, 200.0f / 128.0f);
    // Byte 127 gives (128/128)^2, exactly the 1.0 that the chain's bypass tests for.
    EXPECT_EQ(in.s->masterFilter.highCutCoef, 1.0f);
    EXPECT_EQ(in.s->masterFilter.lowCutCoef, 1.0f / 16384.0f);
    EXPECT_EQ(in.s->globalValues[22], 0.0f);
}

// The compressor is left out here because a change of its mode does reset its gains to 1.
TEST(Globals, SetGlobalsLeavesTheMemories) {
    Instance in;
    in.s->masterFilter.lowCutL = 0.5f;
    in.s->reverb.combMemories[2] = 0.25f;
    in.s->globalDelay.writePos = 17;
    in.s->masterDc.outPrevLeft = 0.125f;
    setGlobals(*in.s, kTuneGlobals);
    EXPECT_EQ(in.s->masterFilter.lowCutL, 0.5f);
    EXPECT_EQ(in.s->reverb.combMemories[2], 0.25f);
    EXPECT_EQ(in.s->globalDelay.writePos, 17);
    EXPECT_EQ(in.s->masterDc.outPrevLeft, 0.125f);
}

TEST(Globals, WithoutTheBlockTheMasterIsSilentAndTheHighCutByte127Bypasses) {
    const uint8_t noteOn[] = {0x90, 69, 127, 0xFD};
    std::vector<float> out(2 * 1024);
    auto peak = [&out] {
        float p = 0;
        for (float x : out) p = std::fmax(p, std::fabs(x));
        return p;
    };
    // No setGlobals call: the high cut coefficient is still 0, so even a sounding note gives exact
    // silence.
    Instance bare;
    processMessages(*bare.s, noteOn);
    render(*bare.s, out.data(), 1024, nullptr, 0);
    EXPECT_EQ(peak(), 0.0f);

    // Delay and compressor off, high cut bypassed.
    uint8_t block[23] = {42, 119, 46, 98, 64, 64, 0, 0, 0, 0, 64, 0, 127, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0};
    // In this block byte 4 is 64, so the delay's wet level is 0, and byte 13 is 0, a detection
    // value that sets the compressor's off bit.
    Instance set;
    setGlobals(*set.s, block);
    processMessages(*set.s, noteOn);
    render(*set.s, out.data(), 1024, nullptr, 0);
    EXPECT_GT(peak(), 0.05f);
}

}  // namespace
