// Channel strips side by side, the fused master chain and the reverb by blocks, each
// against the units run one after another as the strip, the master section and the
// reverb's definition run them: random settings over every mode, odd block lengths, bit
// for bit, for every table of vector routines.
#include <cfenv>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "fx_test_util.h"
#include "synth/engine/channel_frame.h"
#include "synth/engine/synth_instance.h"
#include "synth/lanes/lane_kernels.h"
#include "synth/strip/channel.h"
#include "synth/strip/master_chain.h"
#include "synth/units/master_filter.h"
#include "synth/units/meter.h"
#include "synth/units/mod_delay.h"
#include "synth/units/reverb.h"
#include "tests/support/lane_random.h"

namespace {

using namespace synth;
using fxtest::kRate;

using lanetest::Random;

constexpr int kLengths[] = {1, 7, 64, 93, 128, 140, 279};

class StripLanesTest : public fxtest::FxFixture {};

// Channel parameters over every compressor, boost, distortion, chorus and order setting.
void randomChannel(Channel& c, Random& r) {
    float p[kChannelParamCount];
    for (float& x : p) x = float(r.pick(128));
    p[7] = float(r.pick(2));           // effect order
    p[8] = r.pick(2) ? r.range(0, 128) : 0.0f;
    // Distortion mode, often off: the second DC filter then runs with the boost.
    p[9] = r.pick(3) == 0 ? 0.0f : float(r.pick(16));
    p[10] = r.range(16, 48);
    p[12] = p[9] >= 5 ? r.range(0, 70) : p[12];
    p[13] = r.pick(3) ? r.range(0, 127) : 64.0f;  // chorus wet, sometimes off
    p[14] = r.range(30, 98);           // feedback below runaway
    p[20] = float(r.pick(3));          // detection off, peak, RMS
    p[21] = float(r.pick(2));
    p[23] = r.range(0, 40);            // lookahead, shorter and longer than a frame
    p[27] = r.range(0, 127);
    channelSet(c, p, kRate);
}

TEST_F(StripLanesTest, StripsSideBySideMatchTheStripOneByOne) {
    Random r{3};
    auto base = std::make_unique<SynthInstance>();
    init(*base, nullptr, 44100);
    for (int trial = 0; trial < 80; ++trial) {
        const int n = kLengths[r.pick(int(sizeof kLengths / sizeof kLengths[0]))];
        const int count = 1 + r.pick(kChannelCount);
        int list[kChannelCount];
        for (int j = 0; j < count; ++j) list[j] = (j * 5 + trial) % kChannelCount;
        for (int j = 0; j < count; ++j) {
            Channel& c = base->channels[list[j]];
            randomChannel(c, r);
            // Some history in the units first.
            for (int i = 0; i < 2 * n; ++i) base->channelBlocks[list[j]][i] = r.range(-1.2f, 1.2f);
            channelRenderStrip(c, base->channelBlocks[list[j]], n, base->detectorBuffer());
            for (int i = 0; i < 2 * n; ++i) base->channelBlocks[list[j]][i] = r.range(-1.2f, 1.2f);
        }
        // Now and then a block that is not finite: the lanes must follow the plain strip there too.
        if (trial % 5 == 4) base->channelBlocks[list[0]][r.pick(2 * n)] = r.pick(2) ? std::nanf("") : INFINITY;
        // The reference: one strip after another.
        auto expected = std::make_unique<SynthInstance>();
        std::memcpy(static_cast<void*>(expected.get()), base.get(), sizeof(SynthInstance));
        for (int j = 0; j < count; ++j) {
            Channel& c = expected->channels[list[j]];
            // The chorus lines are the instance's own; point them into the copy.
            c.chorus.lineL = expected->channelDelayLines[list[j]][0];
            c.chorus.lineR = expected->channelDelayLines[list[j]][1];
            channelRenderStrip(c, expected->channelBlocks[list[j]], n, expected->detectorBuffer());
        }
        for (const LaneKernels* k : {&laneKernelsPlain(), &laneKernelsSse2(), laneKernelsAvx2(), laneKernelsAvx512()}) {
            if (!k) continue;
            auto s = std::make_unique<SynthInstance>();
            std::memcpy(static_cast<void*>(s.get()), base.get(), sizeof(SynthInstance));
            float* blocks[kChannelCount];
            for (int j = 0; j < count; ++j) {
                s->channels[list[j]].chorus.lineL = s->channelDelayLines[list[j]][0];
                s->channels[list[j]].chorus.lineR = s->channelDelayLines[list[j]][1];
                blocks[j] = s->channelBlocks[list[j]];
            }
            setLaneKernels(*s, k);
            channelBatchRenderStrips(*s, list, count, blocks, n);
            for (int j = 0; j < count; ++j) {
                const int ch = list[j];
                const std::vector<float> got(s->channelBlocks[ch], s->channelBlocks[ch] + 2 * n);
                const std::vector<float> want(expected->channelBlocks[ch], expected->channelBlocks[ch] + 2 * n);
                ASSERT_TRUE(fxtest::sameBits(got, want)) << k->name << " trial " << trial << " channel " << ch;
                Channel a = s->channels[ch], b = expected->channels[ch];
                a.chorus.lineL = b.chorus.lineL = nullptr;
                a.chorus.lineR = b.chorus.lineR = nullptr;
                ASSERT_EQ(std::memcmp(&a, &b, sizeof(Channel)), 0) << k->name << " trial " << trial << " channel " << ch;
                ASSERT_EQ(std::memcmp(s->channelDelayLines[ch], expected->channelDelayLines[ch],
                                      sizeof(s->channelDelayLines[ch])), 0);
            }
        }
    }
}

TEST_F(StripLanesTest, MetersSideBySideMatchTheMeterOneByOne) {
    Random r{7};
    for (const LaneKernels* k : {&laneKernelsSse2(), laneKernelsAvx2(), laneKernelsAvx512()}) {
        if (!k) continue;
        for (int trial = 0; trial < 40; ++trial) {
            const int n = kLengths[r.pick(int(sizeof kLengths / sizeof kLengths[0]))];
            const int count = 1 + r.pick(kChannelCount);
            const uint32_t mode = uint32_t(r.pick(2));
            std::vector<std::vector<float>> blocks(count, std::vector<float>(2 * kLaneFrameLength));
            std::vector<std::vector<float>> a(count, std::vector<float>(2)), b;
            for (int j = 0; j < count; ++j) {
                for (float& x : blocks[j]) x = r.range(-2, 2);
                a[j] = {r.range(0, 1), r.range(0, 1)};
            }
            b = a;
            for (int j = 0; j < count; ++j) meterBlock(mode, blocks[j].data(), n, a[j].data());
            std::vector<MeterJob> jobs(count);
            for (int j = 0; j < count; ++j) jobs[j] = {b[j].data(), blocks[j].data()};
            k->meter(jobs.data(), count, n, mode);
            for (int j = 0; j < count; ++j) ASSERT_TRUE(fxtest::sameBits(a[j], b[j])) << k->name << " mode " << mode;
        }
    }
}

// One delay twice, on two copies of the same random lines: a for the plain steps, b for a
// table's. set() takes the settings, then a write position (often about to wrap) and a phase.
struct TwinDelays {
    int length;
    std::vector<float> lines;
    ModDelay a{}, b{};

    TwinDelays(int lineLength, Random& r) : length(lineLength), lines(4 * size_t(lineLength)) {
        for (float& x : lines) x = r.range(-1, 1);
        a.lineL = lines.data();
        a.lineR = lines.data() + length;
        a.mask = length - 1;
    }
    void set(const float* q, Random& r) {
        modDelaySet(a, q, kRate);
        a.writePos = r.pick(3) == 0 ? length - 1 - r.pick(10) : r.pick(length);
        a.phase = r.next();
        b = a;
        b.lineL = lines.data() + 2 * length;
        b.lineR = lines.data() + 3 * length;
        std::copy(lines.begin(), lines.begin() + 2 * length, lines.begin() + 2 * length);
    }
    bool sameLines() const {
        return std::memcmp(lines.data(), lines.data() + 2 * length, sizeof(float) * 2 * length) == 0;
    }
};

// The chorus of the vector tables against the plain one over runs of blocks: short delays
// whose taps read what the same few frames write, write positions about to wrap, sweeps
// over the line's last entry, frozen and fully wet settings.
TEST_F(StripLanesTest, ChorusOfEveryTableMatchesThePlainChorus) {
    Random r{23};
    constexpr int kLength = 2048;
    for (const LaneKernels* k : {&laneKernelsSse2(), laneKernelsAvx2(), laneKernelsAvx512()}) {
        if (!k) continue;
        for (int trial = 0; trial < 300; ++trial) {
            TwinDelays d(kLength, r);
            const float shortDelays[] = {0, 1, 2};
            float q[7];
            q[0] = r.pick(8) == 0 ? 64.0f : float(r.pick(128));
            q[1] = r.range(20, 108);
            for (int side = 2; side < 4; ++side) q[side] = r.pick(2) ? shortDelays[r.pick(3)] : float(r.pick(128));
            q[4] = float(r.pick(129));
            q[5] = r.pick(4) == 0 ? 0.0f : float(r.pick(128));
            q[6] = float(r.pick(128));
            d.set(q, r);
            for (int block = 0; block < 4; ++block) {
                const int n = kLengths[r.pick(int(sizeof kLengths / sizeof kLengths[0]))];
                std::vector<float> x(2 * n);
                for (float& v : x) v = r.range(-1.5f, 1.5f);
                std::vector<float> y = x;
                modDelayRenderInsert(d.a, x.data(), n);
                k->chorus(d.b, y.data(), n);
                ASSERT_TRUE(fxtest::sameBits(x, y)) << k->name << " trial " << trial << " block " << block;
                ASSERT_TRUE(d.sameLines()) << k->name << " trial " << trial;
                ASSERT_EQ(d.a.writePos, d.b.writePos);
                ASSERT_EQ(d.a.phase, d.b.phase);
            }
        }
    }
}

// The global delay's send of every table against the plain steps, adding into a mix and
// storing, on the long lines: short and long delays, positions about to wrap.
TEST_F(StripLanesTest, DelaySendOfEveryTableMatchesThePlainSteps) {
    Random r{29};
    constexpr int kLength = 32768;
    for (const LaneKernels* k : {&laneKernelsSse2(), laneKernelsAvx2(), laneKernelsAvx512()}) {
        if (!k) continue;
        for (int trial = 0; trial < 60; ++trial) {
            TwinDelays d(kLength, r);
            float q[7] = {float(r.pick(128)), r.range(20, 108), float(r.pick(3)), float(r.pick(128)),
                          float(r.pick(129)), r.pick(4) == 0 ? 0.0f : float(r.pick(128)), float(r.pick(128))};
            if (r.pick(2)) std::swap(q[2], q[3]);
            d.set(q, r);
            const bool add = r.pick(2) != 0;
            for (int block = 0; block < 4; ++block) {
                const int n = kLengths[r.pick(int(sizeof kLengths / sizeof kLengths[0]))];
                std::vector<float> bus(n), x(2 * n);
                for (float& v : bus) v = r.range(-1.5f, 1.5f);
                for (float& v : x) v = r.range(-1, 1);
                std::vector<float> y = x;
                modDelaySendPlain(d.a, bus.data(), x.data(), n, add);
                k->delaySend(d.b, bus.data(), y.data(), n, add);
                ASSERT_TRUE(fxtest::sameBits(x, y)) << k->name << " trial " << trial << " block " << block;
                ASSERT_TRUE(d.sameLines()) << k->name << " trial " << trial;
                ASSERT_EQ(d.a.writePos, d.b.writePos);
                ASSERT_EQ(d.a.phase, d.b.phase);
            }
        }
    }
}

// The master chain in one loop against DC filter, low and high cut, compressor and meter
// over the block one after another, for every detector, both high-cut states and both
// meter modes; and every table's chain (the two sides in lanes where the detector keeps
// them apart) against that. Some blocks hold a value that is not finite.
TEST_F(StripLanesTest, MasterChainMatchesTheUnitsInTurn) {
    Random r{11};
    const LaneKernels* tables[] = {&laneKernelsPlain(), &laneKernelsSse2(), laneKernelsAvx2(), laneKernelsAvx512()};
    int reduced = 0;
    for (int trial = 0; trial < 240; ++trial) {
        const int n = kLengths[r.pick(int(sizeof kLengths / sizeof kLengths[0]))];
        DcFilter dc{r.range(-0.1f, 0.1f), r.range(-0.1f, 0.1f), r.range(-0.1f, 0.1f), r.range(-0.1f, 0.1f), kRate.dcPole};
        MasterFilter mf{r.range(0, 0.1f), r.range(-0.1f, 0.1f), r.range(-0.1f, 0.1f),
                        r.pick(3) == 0 ? 1.0f : r.range(0.5f, 1.0f), r.range(-0.1f, 0.1f), r.range(-0.1f, 0.1f)};
        auto comp = std::make_unique<Compressor>();
        std::memset(static_cast<void*>(comp.get()), 0, sizeof(Compressor));
        compressorInit(*comp);
        const float q[9] = {float(r.pick(3)), float(r.pick(2)), float(r.pick(2)), r.range(0, 10), r.range(40, 100),
                            r.range(0, 128), r.range(0, 127), r.range(0, 127), r.range(40, 90)};
        compressorSet(*comp, q);
        for (float& x : comp->lookaheadRing) x = r.range(-1, 1);
        const uint32_t meterMode = uint32_t(r.pick(2));
        float meterA[2] = {r.range(0, 1), r.range(0, 1)};
        float meterB[2] = {meterA[0], meterA[1]};
        std::vector<float> a(2 * n);
        for (float& x : a) x = r.range(-1.5f, 1.5f);
        if (trial % 8 == 7) a[r.pick(2 * n)] = r.pick(2) ? std::nanf("") : INFINITY;
        std::vector<float> b = a;
        DcFilter dc2 = dc;
        MasterFilter mf2 = mf;
        auto comp2 = std::make_unique<Compressor>(*comp);
        std::vector<float> detector(2 * kMaxFrameLength);
        for (const LaneKernels* k : tables) {
            if (!k) continue;
            std::vector<float> c = a;
            DcFilter dc3 = dc;
            MasterFilter mf3 = mf;
            auto comp3 = std::make_unique<Compressor>(*comp);
            float meterC[2] = {meterA[0], meterA[1]};
            std::vector<float> d = a;
            DcFilter dc4 = dc;
            MasterFilter mf4 = mf;
            auto comp4 = std::make_unique<Compressor>(*comp);
            float meterD[2] = {meterA[0], meterA[1]};
            masterChainRender(dc3, mf3, *comp3, meterMode, meterC, c.data(), n);
            k->masterChain(dc4, mf4, *comp4, meterMode, meterD, d.data(), n);
            ASSERT_TRUE(fxtest::sameBits(c, d)) << k->name << " trial " << trial << " mode " << comp->mode;
            ASSERT_EQ(std::memcmp(&dc3, &dc4, sizeof dc3), 0) << k->name << " trial " << trial;
            ASSERT_EQ(std::memcmp(&mf3, &mf4, sizeof mf3), 0) << k->name << " trial " << trial;
            ASSERT_EQ(std::memcmp(comp3.get(), comp4.get(), sizeof(Compressor)), 0) << k->name << " trial " << trial;
            ASSERT_EQ(floatBits(meterC[0]), floatBits(meterD[0])) << k->name << " trial " << trial;
            ASSERT_EQ(floatBits(meterC[1]), floatBits(meterD[1])) << k->name << " trial " << trial;
            if (k == tables[0] && !(comp->mode & 4) && (comp3->gainL < 1.0f || comp3->gainR < 1.0f)) ++reduced;
        }

        dcFilterRenderStereo(dc, a.data(), a.data(), n);
        for (int side = 0; side < 2; ++side) {
            float& low = side ? mf.lowCutR : mf.lowCutL;
            float& high = side ? mf.highCutR : mf.highCutL;
            for (int i = 0; i < n; ++i) {
                float& x = a[2 * i + side];
                x = masterLowCutStep(x, low, mf.lowCutCoef);
                if (mf.highCutCoef != 1.0f) x = masterHighCutStep(x, high, mf.highCutCoef);
            }
        }
        compressorRender(*comp, a.data(), n, detector.data());
        meterBlock(meterMode, a.data(), n, meterA);
        masterChainRender(dc2, mf2, *comp2, meterMode, meterB, b.data(), n);

        ASSERT_TRUE(fxtest::sameBits(a, b)) << "trial " << trial << " mode " << comp->mode;
        ASSERT_EQ(std::memcmp(&dc, &dc2, sizeof dc), 0);
        ASSERT_EQ(std::memcmp(&mf, &mf2, sizeof mf), 0);
        ASSERT_EQ(std::memcmp(comp.get(), comp2.get(), sizeof(Compressor)), 0) << "trial " << trial;
        ASSERT_EQ(floatBits(meterA[0]), floatBits(meterB[0]));
        ASSERT_EQ(floatBits(meterA[1]), floatBits(meterB[1]));
    }
    // The compressor must have cut the gain in many blocks, or the division went untested.
    EXPECT_GT(reduced, 20);
}

// The reverb one sample at a time: four combs, two allpasses and the low cut per side, the
// flush after a block that underflowed; the render runs each of them over the whole block
// in turn, and the lanes run the eight combs side by side.
void reverbBySample(Reverb& r, const float* bus, float* mix, int n) {
    std::feclearexcept(FE_ALL_EXCEPT);
    for (int i = 0; i < n; ++i) {
        const float x = reverbInputStep(bus[i], r.inputGain);
        for (int side = 0; side < 2; ++side) {
            float* m = r.combMemories + 4 * side;
            float c[4];
            for (int j = 0; j < 4; ++j) {
                const int line = 6 * side + j;
                int32_t& pos = r.positions[line];
                float& slot = r.lines[reverbLineOffset(line) + pos];
                slot = c[j] = reverbCombStep(slot, x, (j & 1) != 0, r.gains[j], r.damp, m[j]);
                if (++pos == kReverbLineLengths[line]) pos = 0;
            }
            float y = reverbCombSum(c[0], c[1], c[2], c[3]);
            for (int j = 4; j < 6; ++j) {
                const int line = 6 * side + j;
                int32_t& pos = r.positions[line];
                y = reverbAllpassStep(y, r.lines[reverbLineOffset(line) + pos], r.gains[j]);
                if (++pos == kReverbLineLengths[line]) pos = 0;
            }
            mix[2 * i + side] = mix[2 * i + side] + reverbLowCutStep(y, r.lowCutMemories[side], r.lowCut);
        }
    }
    if (std::fetestexcept(FE_UNDERFLOW)) reverbFlush(r);
}

TEST_F(StripLanesTest, ReverbOfEveryTableMatchesItSampleBySample) {
    for (const LaneKernels* k : {&laneKernelsPlain(), &laneKernelsSse2(), laneKernelsAvx2(), laneKernelsAvx512()}) {
        if (!k) continue;
        Random r{19};
        auto a = std::make_unique<Reverb>();
        auto b = std::make_unique<Reverb>();
        reverbInit(*a);
        int flushes = 0;
        for (int trial = 0; trial < 200; ++trial) {
            if (trial % 50 == 0) {
                const float q[4] = {r.range(0, 127), r.range(0, 128), r.range(0, 127), r.range(0, 127)};
                reverbSet(*a, q, kRate);
            }
            const int n = kLengths[r.pick(int(sizeof kLengths / sizeof kLengths[0]))];
            std::vector<float> bus(n), mixA(2 * n);
            // Now and then a block of silence, and now and then one with a sample that the
            // input gain scales into the subnormals: that block underflows and is flushed.
            const bool quiet = r.pick(8) == 0;
            for (float& x : bus) x = quiet ? 0.0f : r.range(-1, 1);
            if (r.pick(8) == 0) bus[r.pick(n)] = bitsFloat(0x01234567u);
            for (float& x : mixA) x = r.range(-1, 1);
            std::vector<float> mixB = mixA;
            *b = *a;
            reverbBySample(*a, bus.data(), mixA.data(), n);
            reverbRender(*b, bus.data(), mixB.data(), n, k->reverbCombs);
            ASSERT_TRUE(fxtest::sameBits(mixA, mixB)) << k->name << " trial " << trial << " length " << n;
            ASSERT_EQ(std::memcmp(a.get(), b.get(), sizeof(Reverb)), 0) << k->name << " trial " << trial;
            flushes += a->positions[0] == 0 && a->combMemories[0] == 0.0f;
        }
        EXPECT_GT(flushes, 0) << k->name;
    }
}

}  // namespace
