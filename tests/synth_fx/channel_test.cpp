/*
 * Drives the channel strip on whole synth instances and compares what it leaves in gains, block
 * and buses with values worked out in the test. A tick turns patch and controllers into a
 * channel's parameters and unit settings; a render then runs the channel's block through the units
 * and adds it to the sends and the main mix, so the tests tick before they render. The strip works
 * in place on buffers shared by the instance, which the tests fill beforehand and copy where they
 * need the old contents. The last two tests go through messages and whole frames instead, to check
 * the order of channels and what an idle channel keeps.
 */
#include "synth/strip/channel.h"

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "authoring/song_image.h"
#include "data/test_song.h"
#include "fx_test_util.h"
#include "synth/engine/channel_frame.h"
#include "synth/engine/synth_instance.h"

namespace {

using namespace synth;
using fxtest::kRate;

// Owns the patch map together with the synth that was given a raw pointer to it. The map is
// declared first, so it is built before init reads it and destroyed only after the synth.
struct Instance {
    std::vector<uint8_t> patchMap;
    std::unique_ptr<SynthInstance> s = std::make_unique<SynthInstance>();
    explicit Instance(const std::vector<authoring::Patch>& patches)
        : patchMap(authoring::buildPatchMap(patches)) {
        init(*s, patchMap.data(), 44100);
    }
};

// The seed alone decides the noise, so two buffers filled with the same arguments hold the same
// bits.
void fillNoise(float* p, int count, uint32_t seed, float level) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-level, level);
    for (int i = 0; i < count; ++i) p[i] = u(g);
}

class ChannelTest : public fxtest::FxFixture {};

TEST_F(ChannelTest, SettingsFromTheParameters) {
    Instance in({data::sinePatch()});
    Channel& c = in.s->channels[0];
    float p[kChannelParamCount] = {};
    p[0] = 100;  // volume
    p[1] = 64;   // aux receive A
    p[2] = 128;  // aux receive B
    p[3] = 127;  // aux send A
    p[4] = 32;   // aux send B
    p[5] = 127;  // reverb send
    p[6] = 64;   // delay send
    p[7] = 0.5f;
    p[13] = 64;  // chorus off
    channelSet(c, p, kRate);
    // Volume 100 gives 100/128 * 0.6 = 0.46875. The comparisons are exact, so the expected values
    // are written with the grouping of the multiplications spelled out.
    const float volume = (100.0f * 0.0078125f) * 0.6f;
    EXPECT_EQ(c.volume, volume);
    // The aux receives are plain 128ths, without the 0.6 that the sends and the volume carry: 64
    // gives 0.5 and 128 gives 1.
    EXPECT_EQ(c.auxReceiveA, 0.5f);
    EXPECT_EQ(c.auxReceiveB, 1.0f);
    EXPECT_EQ(c.auxSendA, (127.0f * 0.0078125f) * 0.6f);
    EXPECT_EQ(c.auxSendB, 0.25f * 0.6f);
    // The reverb and delay sends follow the volume.
    EXPECT_EQ(c.reverbSend, ((127.0f * 0.0078125f) * 0.6f) * volume);
    EXPECT_EQ(c.delaySend, (0.5f * 0.6f) * volume);
    EXPECT_EQ(c.effectOrder, 0);  // 0.5 rounds to even
    p[7] = 1.5f;
    p[0] = 0;
    channelSet(c, p, kRate);
    // The tie 1.5 goes up to the even 2, where 0.5 above went down to 0.
    EXPECT_EQ(c.effectOrder, 2);
    // No volume: the reverb send is exactly zero, the aux send is not.
    EXPECT_TRUE(isExactZero(c.reverbSend));
    EXPECT_TRUE(isExactZero(c.delaySend));
    EXPECT_EQ(c.auxSendA, (127.0f * 0.0078125f) * 0.6f);
    // The units are set from their slices: distortion 9.., chorus 13.., compressor 20..,
    // boost 8.
    p[8] = 64;
    p[9] = 2;
    p[10] = 48;
    p[13] = 0;
    p[15] = 3;
    p[20] = 2;
    p[21] = 1;
    p[23] = 2;
    channelSet(c, p, kRate);
    EXPECT_EQ(c.boost.on, 64);
    EXPECT_EQ(c.distortion.mode, 2);
    EXPECT_EQ(c.distortion.inGain, 2.0f);
    // The amount is centred on 64, the off value used above, so 0 is the full negative end.
    EXPECT_EQ(c.chorus.wet, -1.0f);
    EXPECT_EQ(c.chorus.delayL, 24);
    EXPECT_EQ(c.compressor.mode, 3);
    EXPECT_EQ(c.compressor.lookahead, 88);
}

// Byte 59 of a patch is the channel's first parameter, the volume; channel parameter i comes from
// byte 59 + i.
authoring::Patch routedPatch(std::vector<authoring::Routing> routings, uint8_t volume) {
    authoring::Patch p = data::sinePatch();
    p.params[59] = volume;
    p.routings = std::move(routings);
    return p;
}

TEST_F(ChannelTest, TickRebuildsTheParametersWithChannelRoutingsOnly) {
    // Controller 1 (100) adds 50, controller 2 (100) takes 50: clamped at 128 in between.
    // Routings to a voice parameter (58) and beyond the channel's (88) do not count.
    Instance in({routedPatch({{1, 96, 59}, {2, 32, 59}, {1, 127, 58}, {1, 127, 88}}, 100)});
    in.s->controllers[4][1] = 100;
    in.s->controllers[4][2] = 100;
    channelTick(*in.s, 4);
    // This points into the instance, so after each later tick p shows the newly built values.
    const float* p = in.s->channelParams[4];
    // An amount is taken around 64 in 64ths: 96 is +0.5 and 32 is -0.5. The routings apply in list
    // order with a clamp after each, so 100 + 50 stops at 128 and 128 - 50 leaves 78. A single
    // clamp at the end would give 100.
    EXPECT_EQ(p[0], 78.0f);
    EXPECT_EQ(in.s->channels[4].volume, (78.0f * 0.0078125f) * 0.6f);
    const authoring::Patch plain = data::sinePatch();
    for (int i = 1; i < kChannelParamCount; ++i) EXPECT_EQ(p[i], float(plain.params[59 + i])) << i;
    // Rebuilt every frame, not accumulated.
    in.s->controllers[4][2] = 0;
    channelTick(*in.s, 4);
    EXPECT_EQ(p[0], 128.0f);
    channelTick(*in.s, 4);
    EXPECT_EQ(p[0], 128.0f);
}

TEST_F(ChannelTest, VoiceSourcesComeFromTheChannelsLastVoice) {
    // Velocity x 0.5 onto a volume of 20.
    Instance in({routedPatch({{0, 96, 59}}, 20)});
    in.s->voices[0].velocity = 100.0f;
    in.s->voices[5].velocity = 20.0f;
    channelTick(*in.s, 9);  // no note yet on channel 9: voice 0
    // 20 + 100 * 0.5 = 70 from voice 0; once voice 5 is the channel's last, 20 + 20 * 0.5 = 30.
    EXPECT_EQ(in.s->channelParams[9][0], 70.0f);
    in.s->lastVoice[9] = 5;
    channelTick(*in.s, 9);
    EXPECT_EQ(in.s->channelParams[9][0], 30.0f);
}

// Switches every unit on, so that a step left out or swapped changes the output. The order byte
// lands in channel parameter 7.
authoring::Patch fullChainPatch(uint8_t order) {
    authoring::Patch p = data::sinePatch();
    uint8_t* b = p.params;
    b[59] = 100;                            // volume
    b[60] = 64;                             // aux receive A
    b[62] = 50; b[63] = 30;                 // aux sends
    b[64] = 70; b[65] = 20;                 // reverb, delay sends
    b[66] = order;
    b[67] = 100;                            // bass boost
    b[68] = 1; b[69] = 48; b[70] = 100; b[71] = 70;  // overdrive
    b[72] = 100; b[73] = 80; b[74] = 10; b[75] = 12; b[76] = 64; b[77] = 40; b[78] = 80;
    b[79] = 2; b[80] = 1; b[81] = 1; b[82] = 1; b[83] = 40; b[84] = 64; b[85] = 20;
    b[86] = 40; b[87] = 64;                 // RMS stereo compressor
    return p;
}

// The strip against the units called one by one in the documented order.
TEST_F(ChannelTest, RenderRunsTheChainInOrder) {
    for (uint8_t order : {0, 1}) {
        Instance a({fullChainPatch(order)}), b({fullChainPatch(order)});
        const int n = 128;
        // Filters, compressor and chorus carry their memories from one frame into the next, so
        // later frames also compare the state the earlier ones left.
        for (int frame = 0; frame < 3; ++frame) {
            // Both instances get the same tick and the same noise. Refilling the aux buses also
            // wipes what the strip sent into them in the frame before, which the chain built by
            // hand never does.
            for (Instance* in : {&a, &b}) {
                SynthInstance& s = *in->s;
                channelTick(s, 6);
                fillNoise(s.channelBuffer, 2 * n, 10 + frame, 0.8f);
                fillNoise(s.auxBusA, 2 * n, 20 + frame, 0.5f);
                fillNoise(s.auxBusB, 2 * n, 30 + frame, 0.5f);
            }
            channelRender(*a.s, 6, n);

            SynthInstance& s = *b.s;
            Channel& c = s.channels[6];
            float* x = s.channelBuffer;
            // Aux receive A is 64, hence 0.5. Bus B holds noise too but is not added, which relies
            // on the sine patch leaving aux receive B at 0.
            for (int i = 0; i < 2 * n; ++i) x[i] = x[i] + s.auxBusA[i] * 0.5f;
            dcFilterRenderStereo(c.dcFilter1, x, x, n);
            compressorRender(c.compressor, x, n, s.detectorBuffer());
            boostRender(c.boost, x, n);
            if (order == 0) {
                distortionRenderStereo(c.distortion, x, x, n);
                dcFilterRenderStereo(c.dcFilter2, x, x, n);
                modDelayRenderInsert(c.chorus, x, n);
            } else {
                // The second DC filter follows the distortion in either order; only the chorus
                // changes its place.
                modDelayRenderInsert(c.chorus, x, n);
                distortionRenderStereo(c.distortion, x, x, n);
                dcFilterRenderStereo(c.dcFilter2, x, x, n);
            }
            const std::vector<float> got(a.s->channelBuffer, a.s->channelBuffer + 2 * n);
            const std::vector<float> want(x, x + 2 * n);
            ASSERT_TRUE(fxtest::sameBits(got, want)) << int(order) << " frame " << frame;
        }
    }
}

TEST_F(ChannelTest, SendsAndVolumeTakeTheProcessedBlock) {
    Instance in({fullChainPatch(0)});
    SynthInstance& s = *in.s;
    const int n = 128;
    channelTick(s, 2);
    const Channel& c = s.channels[2];
    fillNoise(s.channelBuffer, 2 * n, 1, 0.8f);
    fillNoise(s.auxBusA, 2 * n, 2, 0.5f);
    fillNoise(s.mainMix, 2 * n, 3, 0.5f);
    // The render adds to these two buses in place, so their contents must be copied before it
    // runs. The reverb, delay and B buses start at zero in a fresh instance and need no copy.
    const std::vector<float> auxA(s.auxBusA, s.auxBusA + 2 * n);
    const std::vector<float> mix(s.mainMix, s.mainMix + 2 * n);
    channelRender(s, 2, n);
    const float* x = s.channelBuffer;
    for (int i = 0; i < n; ++i) {
        // Reverb and delay buses are mono, one value per frame made of left plus right; the aux
        // buses and the mix are interleaved stereo, hence the index j below.
        const float mono = x[2 * i] + x[2 * i + 1];
        ASSERT_EQ(s.reverbBus[i], 0.0f + mono * c.reverbSend) << i;
        ASSERT_EQ(s.delayBus[i], 0.0f + mono * c.delaySend) << i;
        for (int k = 0; k < 2; ++k) {
            const int j = 2 * i + k;
            ASSERT_EQ(s.auxBusA[j], auxA[j] + x[j] * c.auxSendA) << j;
            ASSERT_EQ(s.auxBusB[j], 0.0f + x[j] * c.auxSendB) << j;
            ASSERT_EQ(s.mainMix[j], mix[j] + x[j] * c.volume) << j;
        }
    }
}

TEST_F(ChannelTest, ZeroGainsAreSkipped) {
    // Volume 0 with a full reverb send sends nothing into the reverb; no aux return adds
    // anything (not even a signed zero); an aux send still sends.
    authoring::Patch p = data::sinePatch();
    p.params[59] = 0;
    p.params[62] = 127;
    p.params[64] = 127;
    Instance in({p});
    SynthInstance& s = *in.s;
    const int n = 128;
    channelTick(s, 1);
    fillNoise(s.channelBuffer, 2 * n, 4, 0.8f);
    // Negative zero reveals a write: adding +0 to it gives +0 and clears the sign bit. A bus that
    // still reads 0x80000000 throughout was skipped, not fed with products of zero.
    for (int i = 0; i < n; ++i) s.reverbBus[i] = -0.0f;
    for (int i = 0; i < 2 * n; ++i) s.auxBusB[i] = -0.0f;
    fillNoise(s.auxBusA, 2 * n, 5, 1e6f);  // would swamp the block if it came back in
    channelRender(s, 1, n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(floatBits(s.reverbBus[i]), 0x80000000u) << i;
    for (int i = 0; i < 2 * n; ++i) {
        ASSERT_EQ(floatBits(s.auxBusB[i]), 0x80000000u) << i;
        ASSERT_LT(std::fabs(s.channelBuffer[i]), 2.0f) << i;
    }
}

// Channels 2 and 7 receive from aux bus A, channel 3 sends into it: within a frame the
// bus carries sound only upwards.
struct AuxRun {
    Instance in;
    std::vector<float> meters2, meters7;
    explicit AuxRun(uint8_t send)
        : in({senderPatch(send), receiverPatch(), data::sinePatch()}) {
        SynthInstance& s = *in.s;
        setMeterMode(s, 1);
        // Channels 2 and 7 take patch 1, the receiver, and channel 3 takes patch 0, the sender;
        // then each gets a note, and 0xFD ends the list. The receivers need notes although their
        // voices are silent, because a channel without voices is not rendered.
        const uint8_t setup[] = {0xC2, 1, 0xC7, 1, 0xC3, 0, 0x92, 60, 100, 0x93, 64, 100,
                                 0x97, 67, 100, 0xFD};
        processMessages(s, setup);
        std::vector<float> out(2 * 128);
        for (int frame = 0; frame < 8; ++frame) {
            render(s, out.data(), 128, nullptr, 0);
            meters2.push_back(s.channelMeters[2][0]);
            meters7.push_back(s.channelMeters[7][0]);
        }
    }
    // The send amount is the only difference between the two runs, so a difference in the meters
    // can only come from the bus.
    static authoring::Patch senderPatch(uint8_t send) {
        authoring::Patch p = data::sinePatch();
        p.params[62] = send;
        return p;
    }
    static authoring::Patch receiverPatch() {
        authoring::Patch p = data::sinePatch();
        p.params[7] = 0;     // silent voices: the channel sounds only what it receives
        p.params[60] = 127;  // aux receive A
        return p;
    }
};

TEST_F(ChannelTest, AuxBusesCarrySoundOnlyToHigherChannels) {
    AuxRun sending(127), silent(0);
    for (int f = 1; f < 8; ++f) {
        // The small constant keeps the demand real when the silent run's meter is exactly zero.
        EXPECT_GT(sending.meters7[f], 100.0f * silent.meters7[f] + 1e-6f) << f;
        // Channel 2 reads the bus before channel 3 has written to it. Equal bits in later frames
        // also show that nothing stays on the bus from the frame before.
        EXPECT_EQ(floatBits(sending.meters2[f]), floatBits(silent.meters2[f])) << f;
    }
    // A channel without voices stands still but follows its patch.
    const Channel& idle = sending.in.s->channels[11];
    // Channel 11 got no message. After eight frames its chorus has not moved, yet its volume is
    // set, so the tick reaches channels that are not rendered.
    EXPECT_EQ(idle.chorus.writePos, 0);
    EXPECT_EQ(idle.volume, (100.0f * 0.0078125f) * 0.6f);
}

TEST_F(ChannelTest, IdleChannelKeepsItsChorusTailForTheNextNote) {
    authoring::Patch p = data::sinePatch();
    p.params[72] = 100;  // chorus on
    p.params[36] = 0;    // fast release
    Instance in({p});
    SynthInstance& s = *in.s;
    std::vector<float> out(2 * 128);
    const uint8_t on[] = {0x90, 60, 100, 0xFD};
    const uint8_t off[] = {0x80, 60, 0, 0xFD};
    processMessages(s, on);
    for (int f = 0; f < 4; ++f) render(s, out.data(), 128, nullptr, 0);
    processMessages(s, off);
    int frames = 0;
    int32_t owned[17];
    // Renders until channel 0 owns no voice. The limit of 1000 frames makes a voice that never
    // ends fail the assertion below instead of hanging the test.
    do {
        render(s, out.data(), 128, nullptr, 0);
        getVoiceCounts(s, owned);
    } while (owned[0] > 0 && ++frames < 1000);
    ASSERT_EQ(owned[0], 0);
    const int32_t pos = s.channels[0].chorus.writePos;
    // The line is a ring of 2048 samples, and adding 2047 under the mask steps back by one to the
    // sample written last: position 0 gives index 2047.
    const float tail = s.channelDelayLines[0][0][(pos + 2047) & 2047];
    for (int f = 0; f < 5; ++f) render(s, out.data(), 128, nullptr, 0);
    EXPECT_EQ(s.channels[0].chorus.writePos, pos);
    EXPECT_EQ(s.channelDelayLines[0][0][(pos + 2047) & 2047], tail);
    processMessages(s, on);
    render(s, out.data(), 128, nullptr, 0);
    // The new note resumes at the kept position, one frame of 128 further and wrapped: from 2000
    // it would reach 80.
    EXPECT_EQ(s.channels[0].chorus.writePos, (pos + 128) & 2047);
}

}  // namespace
