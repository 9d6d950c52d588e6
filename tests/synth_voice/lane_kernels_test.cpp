// The vector tables against the plain one, and a batch of voices against the same voices
// rendered one by one: random voices over every mode, random states, odd block lengths;
// every output sample and every field of every voice must match bit for bit.
#include "synth/lanes/lane_kernels.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "synth/base/patch_layout.h"
#include "synth/engine/synth_instance.h"
#include "synth/engine/voice_batch.h"
#include "synth/engine/voice_frame.h"
#include "tests/support/lane_random.h"
#include "voice_test_util.h"

namespace {

using namespace synth;
using voicetest::kRate;

using lanetest::Random;

// Values that take the vector routines' rare paths: zeros of both signs, subnormals,
// magnitudes outside the overdrive's moderate range, infinities and NaN.
float oddValue(Random& r) {
    const float odd[] = {0.0f, -0.0f, 1e-40f, -3e-39f, 1e-20f, 2e-18f, 1.0f, -1.0f,
                         0.99999994f, 1.0000001f, 3e9f, -1e30f,
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    return odd[r.pick(int(sizeof odd / sizeof odd[0]))];
}

void fillSignal(Random& r, float* x, int count, bool odd) {
    for (int i = 0; i < count; ++i) x[i] = (odd && r.pick(16) == 0) ? oddValue(r) : r.range(-1.5f, 1.5f);
}

std::vector<const LaneKernels*> vectorTables() {
    std::vector<const LaneKernels*> t = {&laneKernelsSse2()};
    if (laneKernelsAvx2()) t.push_back(laneKernelsAvx2());
    if (laneKernelsAvx512()) t.push_back(laneKernelsAvx512());
    return t;
}

constexpr int kLengths[] = {1, 5, 23, 64, 128, 140, 279};

class LaneKernelsTest : public voicetest::RateFixture {};

constexpr LfoSeed kSeed = {true, 3};

// A voice set from random parameters over every mode, with a note on and some frames of
// history (by the instance's table) so that its filter, noise and DC states are not at rest.
// oscs: each slot's mode and ring flag, instead of random ones.
void randomVoice(SynthInstance& s, int index, Random& r, const int (*oscs)[2] = nullptr) {
    float p[kVoiceParamCount];
    for (float& x : p) x = float(r.pick(129));
    for (int o = 0; o < 3; ++o) {
        p[2 + 6 * o] = float(oscs ? oscs[o][0] : r.pick(8));  // every oscillator mode
        p[3 + 6 * o] = float(oscs ? oscs[o][1] : r.pick(2));  // ring
        p[4 + 6 * o] = r.range(40, 90);    // transpose
        p[7 + 6 * o] = r.range(10, 100);   // level
    }
    if (r.pick(8) == 0) p[4] = 0, p[5] = 0;  // a very low pitch: a step fraction of zero
    for (int f = 0; f < 2; ++f) {
        p[20 + 3 * f] = float(r.pick(9) == 8 ? 8 + r.pick(8) : r.pick(8));
        p[22 + 3 * f] = r.range(0, 80);    // resonance below self-oscillation
    }
    p[26] = float(r.pick(4));
    p[28] = float(r.pick(4) == 0 ? kDistortionOverdrive : r.pick(16));
    p[29] = r.range(0, 60);
    p[31] = p[28] >= 5 ? r.range(0, 70) : p[31];
    p[32] = 0;                             // an attack that opens at once
    p[37] = 127;
    p[58] = float(r.pick(3));
    Voice& v = s.voices[index];
    v = Voice{};
    voiceInit(v, kRate, kSeed);
    v.note = 40 + r.pick(40);
    voiceSetParams(v, p, kRate);
    voiceNoteOn(v, 40 + r.pick(40), 1 + r.pick(127));
    voiceSetParams(v, p, kRate);
    voiceTick(v);
    for (int frame = 0; frame < 3; ++frame) voiceBatchRender(s, &index, 1, 128);
    voiceTick(v);
    // Some overdrives so loud that their arctangent leaves the moderate range.
    if ((static_cast<uint32_t>(v.distortion.mode) & 15u) == kDistortionOverdrive && r.pick(2) == 0) v.distortion.inGain = 1e12f;
}

// The reference is the plain table, one voice at a time; every table, the plain one too,
// renders the whole set in one batch, with its voices grouped, sorted and in lanes.
TEST_F(LaneKernelsTest, VoiceBatchMatchesThePlainTableVoiceByVoice) {
    Random r{11};
    auto base = std::make_unique<SynthInstance>();
    auto batch = std::make_unique<SynthInstance>();
    setLaneKernels(*base, &laneKernelsPlain());
    // The first trials hold the counts where the tables change their forms: one or two
    // groups of eight lanes, one to four groups of sixteen, every voice.
    constexpr int kEdgeCounts[] = {1, 8, 9, 16, 17, 33, 64};
    constexpr int kEdges = int(sizeof kEdgeCounts / sizeof kEdgeCounts[0]);
    for (int trial = 0; trial < 24 + kEdges; ++trial) {
        const int count = trial < kEdges ? kEdgeCounts[trial] : 1 + r.pick(kVoiceCount);
        const int n = kLengths[r.pick(int(sizeof kLengths / sizeof kLengths[0]))];
        for (int i = 0; i < 2 * n; ++i) {
            base->auxBusA[i] = r.range(-1, 1);
            base->auxBusB[i] = r.range(-1, 1);
        }
        int list[kVoiceCount];
        for (int j = 0; j < count; ++j) {
            list[j] = (j * 37 + trial) % kVoiceCount;  // distinct, in no particular order
            randomVoice(*base, list[j], r);
        }
        std::memcpy(static_cast<void*>(batch.get()), base.get(), sizeof(SynthInstance));
        std::vector<std::vector<float>> expected(kVoiceCount);
        for (int j = 0; j < count; ++j) {
            voiceBatchRender(*base, &list[j], 1, n);
            expected[list[j]].assign(base->voiceBlocks[list[j]].out, base->voiceBlocks[list[j]].out + 2 * n);
        }
        for (const LaneKernels* k : {&laneKernelsPlain(), &laneKernelsSse2(), laneKernelsAvx2(), laneKernelsAvx512()}) {
            if (!k) continue;
            auto s = std::make_unique<SynthInstance>();
            std::memcpy(static_cast<void*>(s.get()), batch.get(), sizeof(SynthInstance));
            setLaneKernels(*s, k);
            voiceBatchRender(*s, list, count, n);
            for (int j = 0; j < count; ++j) {
                const int v = list[j];
                for (int i = 0; i < 2 * n; ++i) {
                    ASSERT_EQ(floatBits(s->voiceBlocks[v].out[i]), floatBits(expected[v][i]))
                        << k->name << " trial " << trial << " voice " << v << " value " << i << " of " << 2 * n;
                }
                ASSERT_EQ(std::memcmp(&s->voices[v], &base->voices[v], sizeof(Voice)), 0)
                    << k->name << " trial " << trial << " voice " << v << ": the voice's state differs";
            }
        }
    }
}

// A voice's noise oscillator may run after its other oscillators, in the pass after
// them. Every table's batch must still give what the oscillators in slot order, then the
// path after them, give: with the noise moved (before one added plain wave) and kept (a
// ring, a wave that reads the buffer, a third oscillator, or two noises).
TEST_F(LaneKernelsTest, AMovedNoiseKeepsTheOscillatorsSum) {
    constexpr int kConfigs[][3][2] = {
        {{4, 0}, {1, 0}, {0, 0}}, {{4, 0}, {0, 0}, {2, 0}}, {{0, 0}, {4, 0}, {3, 0}},
        {{4, 1}, {1, 0}, {0, 0}}, {{4, 0}, {1, 1}, {0, 0}}, {{4, 0}, {5, 0}, {0, 0}},
        {{4, 0}, {6, 0}, {0, 0}}, {{4, 0}, {1, 0}, {2, 0}}, {{3, 0}, {4, 0}, {1, 0}},
        {{4, 0}, {4, 0}, {0, 0}}};
    Random r{5};
    for (const LaneKernels* k : {&laneKernelsPlain(), &laneKernelsSse2(), laneKernelsAvx2(), laneKernelsAvx512()}) {
        if (!k) continue;
        for (const auto& oscs : kConfigs) {
            for (int trial = 0; trial < 3; ++trial) {
                const int n = kLengths[r.pick(int(sizeof kLengths / sizeof kLengths[0]))];
                auto s = std::make_unique<SynthInstance>();
                setLaneKernels(*s, k);
                for (int i = 0; i < 2 * n; ++i) s->auxBusA[i] = r.range(-1, 1);
                const int index = 5;
                randomVoice(*s, index, r, oscs);
                auto ref = std::make_unique<SynthInstance>();
                std::memcpy(static_cast<void*>(ref.get()), s.get(), sizeof(SynthInstance));
                voiceBatchRender(*s, &index, 1, n);

                std::vector<float> buf(kLaneFrameLength, 0.0f), out(2 * kLaneFrameLength);
                Voice& v = ref->voices[index];
                for (Oscillator& o : v.osc) oscRender(o, buf.data(), n, ref->auxBusA, ref->auxBusB);
                const VoicePostJob job{&v, buf.data(), out.data(), nullptr};
                laneKernelsPlain().voicePost(&job, 1, n);
                for (int i = 0; i < 2 * n; ++i) {
                    ASSERT_EQ(floatBits(s->voiceBlocks[index].out[i]), floatBits(out[i]))
                        << k->name << " slots " << oscs[0][0] << oscs[1][0] << oscs[2][0] << " value " << i;
                }
                ASSERT_EQ(std::memcmp(&s->voices[index], &v, sizeof(Voice)), 0) << k->name << ": the voice's state differs";
            }
        }
    }
}

// Oscillator waves over random settings, phases and buffers, with the ring flag; the
// buffers leave room for the block past the end, as the voice blocks do.
TEST_F(LaneKernelsTest, WavesMatchThePlainOscillator) {
    Random r{5};
    using Wave = void (*)(Oscillator&, float*, int);
    struct Named {
        const char* name;
        int mode;
        Wave LaneKernels::*wave;
    };
    const Named waves[] = {{"tri-saw", 1, &LaneKernels::triSaw}, {"pulse", 2, &LaneKernels::pulse}, {"sine", 3, &LaneKernels::sine}};
    for (const LaneKernels* k : vectorTables()) {
        for (const Named& w : waves) {
            for (int trial = 0; trial < 200; ++trial) {
                Oscillator o{};
                o.mode = w.mode;
                o.ring = r.pick(2);
                o.level = r.range(0, 1);
                o.phase = r.next();
                const uint32_t incs[] = {r.next() >> (r.pick(32)), 0u, 100u, 0x80000000u, 0xFFFFFFFFu};
                o.increment = incs[r.pick(5) == 0 ? 1 + r.pick(4) : 0];
                const uint32_t colours[] = {r.next(), 0u, 0x80000000u, 0xFFFFFE00u, 512u};
                o.colour = colours[r.pick(5)];
                const int n = kLengths[r.pick(int(sizeof kLengths / sizeof kLengths[0]))];
                std::vector<float> a(kLaneFrameLength), b;
                fillSignal(r, a.data(), kLaneFrameLength, false);
                b = a;
                Oscillator oa = o, ob = o;
                (laneKernelsPlain().*w.wave)(oa, a.data(), n);
                (k->*w.wave)(ob, b.data(), n);
                ASSERT_TRUE(voicetest::sameBits(a, b)) << k->name << " " << w.name << " trial " << trial;
                ASSERT_EQ(oa.phase, ob.phase);
            }
        }
        // Steps at the length of either part of the tri-saw, where one step starts or stops
        // being able to pass a whole part (a corner case of its own): the sixth sample lands
        // on the breakpoint (or the cycle start) just after a wrap, or anywhere.
        for (const uint32_t colour : {0x00001000u, 0x12345600u, 0x80000000u, 0xF0000000u, 0xFFFFF000u}) {
            for (const uint32_t part : {colour, 0u - colour}) {
                for (const uint32_t delta : {0xFFFFFFFFu, 0u, 1u}) {
                    for (const bool landing : {true, false}) {
                        Oscillator o{};
                        o.mode = 1;
                        o.ring = r.pick(2);
                        o.level = r.range(0, 1);
                        o.colour = colour;
                        o.increment = part + delta;
                        const uint32_t mark = part == colour ? colour : 0u;
                        o.phase = landing ? mark - 5u * o.increment : r.next();
                        std::vector<float> a(kLaneFrameLength), b;
                        fillSignal(r, a.data(), kLaneFrameLength, false);
                        b = a;
                        Oscillator oa = o, ob = o;
                        laneKernelsPlain().triSaw(oa, a.data(), 128);
                        k->triSaw(ob, b.data(), 128);
                        ASSERT_TRUE(voicetest::sameBits(a, b)) << k->name << " colour " << colour << " step " << o.increment;
                    }
                }
            }
        }
    }
}

// The shapers over ordinary and odd values: the overdrive's moderate-range test and its
// fall back to the plain arctangent, the clip's limits, NaN.
TEST_F(LaneKernelsTest, ShapersMatchThePlainDistortion) {
    Random r{9};
    for (const LaneKernels* k : vectorTables()) {
        for (int trial = 0; trial < 300; ++trial) {
            Distortion d{};
            const float p[4] = {float(1 + r.pick(2)), r.range(0, 127), r.range(0, 128), r.range(0, 128)};
            distortionSet(d, p, kRate);
            const int n = kLengths[r.pick(int(sizeof kLengths / sizeof kLengths[0]))];
            std::vector<float> a(2 * kLaneFrameLength);
            fillSignal(r, a.data(), int(a.size()), true);
            std::vector<float> b = a;
            auto shaper = d.mode == 1 ? &LaneKernels::overdrive : &LaneKernels::clip;
            (laneKernelsPlain().*shaper)(d, a.data(), 2 * n);
            (k->*shaper)(d, b.data(), 2 * n);
            ASSERT_TRUE(voicetest::sameBits(a, b)) << k->name << " mode " << d.mode << " trial " << trial;
        }
    }
}

TEST_F(LaneKernelsTest, NoiseLanesMatchThePlainOscillator) {
    Random r{13};
    for (const LaneKernels* k : vectorTables()) {
        for (int trial = 0; trial < 30; ++trial) {
            const int count = 1 + r.pick(kVoiceCount);
            const int n = kLengths[r.pick(int(sizeof kLengths / sizeof kLengths[0]))];
            std::vector<Oscillator> oa(count), ob;
            std::vector<std::vector<float>> ba(count, std::vector<float>(kLaneFrameLength)), bb;
            for (int j = 0; j < count; ++j) {
                Oscillator& o = oa[j];
                o = Oscillator{};
                o.mode = 4;
                o.ring = r.pick(2);
                o.seed = r.next();
                o.noiseF = r.range(0, 1);
                o.noiseQ = r.range(0, 1);
                o.level = r.range(0, 1);
                o.noiseLow = r.range(-1, 1);
                o.noiseBand = r.range(-1, 1);
                fillSignal(r, ba[j].data(), kLaneFrameLength, false);
            }
            ob = oa;
            bb = ba;
            std::vector<NoiseJob> ja(count), jb(count);
            for (int j = 0; j < count; ++j) {
                ja[j] = {&oa[j], ba[j].data()};
                jb[j] = {&ob[j], bb[j].data()};
            }
            laneKernelsPlain().noise(ja.data(), count, n);
            k->noise(jb.data(), count, n);
            for (int j = 0; j < count; ++j) {
                ASSERT_TRUE(voicetest::sameBits(ba[j], bb[j])) << k->name << " trial " << trial << " job " << j;
                ASSERT_EQ(std::memcmp(&oa[j], &ob[j], sizeof(Oscillator)), 0) << k->name << " trial " << trial;
            }
        }
    }
}

TEST_F(LaneKernelsTest, BlockAdditionsMatchThePlainLoops) {
    Random r{17};
    for (const LaneKernels* k : vectorTables()) {
        for (int trial = 0; trial < 50; ++trial) {
            const int n = kLengths[r.pick(int(sizeof kLengths / sizeof kLengths[0]))];
            std::vector<float> src(2 * kLaneFrameLength), a(2 * kLaneFrameLength);
            fillSignal(r, src.data(), int(src.size()), true);
            fillSignal(r, a.data(), int(a.size()), true);
            const float gain = r.range(-2, 2);
            for (int op = 0; op < 3; ++op) {
                std::vector<float> x = a, y = a;
                if (op == 0) {
                    laneKernelsPlain().accumulate(x.data(), src.data(), 2 * n);
                    k->accumulate(y.data(), src.data(), 2 * n);
                } else if (op == 1) {
                    laneKernelsPlain().addScaled(x.data(), src.data(), gain, 2 * n);
                    k->addScaled(y.data(), src.data(), gain, 2 * n);
                } else {
                    laneKernelsPlain().addMono(x.data(), src.data(), gain, n);
                    k->addMono(y.data(), src.data(), gain, n);
                }
                ASSERT_TRUE(voicetest::sameBits(x, y)) << k->name << " operation " << op << " trial " << trial;
            }
        }
    }
}

// One value that is not finite anywhere in a block, in the vector body or the scalar rest,
// makes it not finite; the largest and the smallest values do not.
TEST_F(LaneKernelsTest, FinitenessFindsEveryBadValue) {
    std::vector<const LaneKernels*> tables = vectorTables();
    tables.push_back(&laneKernelsPlain());
    const float inf = std::numeric_limits<float>::infinity();
    const float bad[] = {inf, -inf, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()};
    const float fine[] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::denorm_min(), -0.0f, 0.0f};
    for (const LaneKernels* k : tables) {
        for (const int count : {0, 1, 7, 16, 37, 2 * kLaneFrameLength}) {
            std::vector<float> x(count);
            for (int i = 0; i < count; ++i) x[i] = fine[i % 5];
            ASSERT_TRUE(k->finite(x.data(), count)) << k->name << " count " << count;
            for (int i = 0; i < count; ++i) {
                for (const float b : bad) {
                    std::vector<float> y = x;
                    y[i] = b;
                    ASSERT_FALSE(k->finite(y.data(), count)) << k->name << " count " << count << " at " << i;
                }
            }
        }
    }
}

// A unit whose parameters repeat keeps its settings; after other parameters, and after a
// note on that moves the pitch, the settings are those of a voice set from scratch.
TEST_F(LaneKernelsTest, RepeatedParametersLeaveTheSameSettings) {
    Random r{21};
    auto s = std::make_unique<SynthInstance>();
    setLaneKernels(*s, &laneKernelsPlain());
    for (int trial = 0; trial < 40; ++trial) {
        randomVoice(*s, 0, r);
        randomVoice(*s, 1, r);
        float a[kVoiceParamCount], b[kVoiceParamCount];
        std::memcpy(a, s->voices[0].lastParams, sizeof a);
        std::memcpy(b, s->voices[1].lastParams, sizeof b);
        Voice remembered = s->voices[0];
        voiceSetParams(remembered, b, kRate);
        voiceSetParams(remembered, a, kRate);
        voiceNoteOn(remembered, 30 + r.pick(60), 90);
        voiceSetParams(remembered, a, kRate);
        Voice fresh = remembered;
        fresh.lastSampleRate = 0;  // forgets what it was set from
        voiceSetParams(fresh, a, kRate);
        ASSERT_EQ(std::memcmp(&fresh, &remembered, sizeof(Voice)), 0) << "trial " << trial;
    }
}

}  // namespace
