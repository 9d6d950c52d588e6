/*
 * Renders short buffers through the oscillator and checks them against values worked out here by
 * other means: exact means of the shape, library sines, a double-precision noise filter and
 * hand-computed constants. An oscillator is built either with its fields written directly, for
 * exact increments and colours, or from six parameters and a note. Rendering works on a copy of
 * the buffer but on the caller's oscillator, so input buffers can be reused while phase and seed
 * carry over from one render to the next.
 */
#include "synth/units/oscillator.h"

#include <array>
#include <cmath>
#include <set>

#include "voice_test_util.h"

namespace {

using namespace synth;
using voicetest::kRate;

// Skips oscSet, so increment and colour hold exactly the bits a test asks for. The noise settings
// are not filled in here; a test that renders noise this way has to set noiseF and noiseQ itself.
Oscillator rawOsc(int mode, int ring, float level, uint32_t increment, uint32_t colour) {
    Oscillator o{};
    oscInit(o, 0);
    o.mode = mode;
    o.ring = ring;
    o.level = level;
    o.increment = increment;
    o.colour = colour;
    return o;
}

// Oscillator from its six parameters at a given note.
Oscillator paramOsc(std::array<float, 6> p, float note, int slot = 0) {
    Oscillator o{};
    oscInit(o, slot);
    o.note = note;
    // The note must be stored before this call, because oscSet derives the increment from it.
    oscSet(o, p.data(), kRate);
    return o;
}

// The buffer is both input and output: adding modes sum into it, ring multiplies by it and FM
// reads it as phase. Tests that want the bare oscillator pass zeros.
std::vector<float> render(Oscillator& o, std::vector<float> buf, const float* auxA = nullptr,
                          const float* auxB = nullptr) {
    oscRender(o, buf.data(), int(buf.size()), auxA, auxB);
    return buf;
}

// The exact mean of the ideal shape over the phase interval [p - d, p], taken around the
// cycle, from the shape's antiderivative on [0, 1).
double meanOver(double (*antiderivative)(double q, double k), double p, double d, double k) {
    const double a = p - d;
    // A negative start means the step crossed the wrap, so the mean joins the end of one cycle to
    // the start of the next. With p = 0.1 and d = 0.3, a is -0.2 and the parts are [0.8, 1) and
    // [0, 0.1). One split is enough only while d is below 1.
    if (a >= 0) return (antiderivative(p, k) - antiderivative(a, k)) / d;
    return (antiderivative(1.0, k) - antiderivative(a + 1.0, k) + antiderivative(p, k) -
            antiderivative(0.0, k)) / d;
}

// Integral of a shape that rises from -1 at 0 to +1 at k and falls back to -1 at 1. Both branches
// give 0 at q = k, so differences taken across the peak are right. With k = 0 the first branch is
// not reached, but k must stay below 1 for the division.
double triSawIntegral(double q, double k) {
    if (q < k) return q * q / k - q;
    const double r = q - k;
    return r - r * r / (1.0 - k);
}

// Integral of +1 below k and -1 from there on; both branches give k at q = k.
double pulseIntegral(double q, double k) { return q < k ? q : 2.0 * k - q; }

// Names what one step crossed: 4 if it began below the colour, 2 if it wrapped, 1 if it ended
// below the colour. With inc 0x40000000, colour 0x80000000 and phase 0x10000000, the step began at
// 0xD0000000, so the result is 2 + 1 = 3. The unsigned subtraction has to wrap for this to work.
int caseOf(uint32_t phase, uint32_t inc, uint32_t colour) {
    return (phase - inc < colour ? 4 : 0) | (phase < inc ? 2 : 0) | (phase < colour ? 1 : 0);
}

class OscillatorTest : public voicetest::RateFixture {};

TEST_F(OscillatorTest, TriSawAndPulseAreTheExactMeanOfTheirShape) {
    // From 1/512 to 0.8 of a cycle per sample; the large steps can cross both the breakpoint and
    // the wrap at once.
    const uint32_t increments[] = {0x00800000u, 0x06EEEEEFu, 0x4CCCCCCDu, 0x73333333u, 0xCCCCCCCDu};
    // The last colour is the largest that phaseToUnit tells apart, since it keeps only the top 23
    // bits; k is then still below 1.
    const uint32_t colours[] = {0u, 0x10000000u, 0x80000000u, 0xF0000000u, 0xFFFFFE00u};
    struct Shape {
        int mode;
        double (*integral)(double, double);
    } shapes[] = {{1, triSawIntegral}, {2, pulseIntegral}};
    for (const Shape& shape : shapes) {
        std::set<int> seen;
        for (uint32_t inc : increments) {
            for (uint32_t colour : colours) {
                if (shape.mode == 1 && colour == 0u) continue;  // checked below
                const float g = 0.75f;
                Oscillator o = rawOsc(shape.mode, 0, g, inc, colour);
                o.phase = 0x12345678u;
                const int n = 200;
                uint32_t phase = o.phase;
                std::vector<float> out = render(o, std::vector<float>(n, 0.0f));
                const double d = phaseToUnit(inc), k = phaseToUnit(colour);
                // The local phase follows the oscillator's own in 32-bit wrapping arithmetic.
                // Sample i is the mean over the step that ends at the phase before it is advanced.
                for (int i = 0; i < n; ++i, phase += inc) {
                    seen.insert(caseOf(phase, inc, colour));
                    const double want = g * meanOver(shape.integral, phaseToUnit(phase), d, k);
                    // The mean is a small difference divided by d, so its rounding error grows as
                    // the step shrinks: about 1e-4 is allowed at 1/512 of a cycle, about 1.25e-6
                    // at 0.8.
                    ASSERT_NEAR(out[i], want, 2e-7 / d + 1e-6)
                        << "mode " << shape.mode << " inc " << inc << " colour " << colour
                        << " sample " << i << " case " << caseOf(phase, inc, colour);
                }
                EXPECT_EQ(o.phase, phase);
            }
        }
        // Cases 1 and 6 cannot occur. Without a wrap the phase only rises, so it cannot get below
        // the colour from above; with a wrap it ends lower than it began, so it cannot leave the
        // low part. Seeing the other six shows that the grid reaches every possible crossing.
        EXPECT_EQ(seen, (std::set<int>{0, 2, 3, 4, 5, 7})) << "mode " << shape.mode;
    }
}

TEST_F(OscillatorTest, TriSawColourZeroIsAFallingSaw) {
    const uint32_t inc = 1u << 25;  // 128 samples per cycle
    Oscillator o = rawOsc(1, 0, 1.0f, inc, 0u);
    std::vector<float> out = render(o, std::vector<float>(256, 0.0f));
    ASSERT_TRUE(voicetest::allFinite(out));
    for (int i = 1; i < 256; ++i) {
        if (i % 128 == 1) continue;  // the step back up: sample 1 is the first step of a cycle
        EXPECT_LT(out[i], out[i - 1]) << i;
    }
    // Sample 1 is the mean over the first step: 1 - 2 x (d / 2).
    EXPECT_NEAR(out[1], 1.0f - 1.0f / 128.0f, 1e-6f);
}

TEST_F(OscillatorTest, PulseAtHalfColourHasOneIntermediateSampleAtEachEdge) {
    const float g = 0.5f;
    Oscillator o = rawOsc(2, 0, g, 42949673u, 0x80000000u);  // about 100 samples a cycle
    // An offset smaller than one step puts each edge strictly inside a step, at samples 0, 50,
    // 100, 150, 200 and 250. An edge exactly on a sample would leave no intermediate value to
    // count.
    o.phase = 1u << 20;
    std::vector<float> out = render(o, std::vector<float>(300, 0.0f));
    int edges = 0;
    for (int i = 0; i < 300; ++i) {
        // The comparison is exact on purpose: flat samples must equal the level bit for bit, or
        // rounding would be counted as an edge.
        if (out[i] != g && out[i] != -g) {
            ++edges;
            EXPECT_GT(out[i], -g);
            EXPECT_LT(out[i], g);
        }
    }
    EXPECT_EQ(edges, 6);  // two per cycle over three cycles
    EXPECT_EQ(out[10], g);
    EXPECT_EQ(out[60], -g);

    // With colour 0 the high part has no width, so not even the wrap may show an intermediate
    // sample.
    Oscillator low = rawOsc(2, 0, g, 42949673u, 0u);
    for (float v : render(low, std::vector<float>(300, 0.0f))) ASSERT_EQ(v, -g);
}

TEST_F(OscillatorTest, IncrementsBelow512StayFiniteAndInRange) {
    // A step below 512 has no fraction of a cycle; the tri-saw and pulse must neither
    // divide by zero nor leave the shape's range at the breakpoint or at the wrap.
    for (int mode : {1, 2}) {
        // phaseToUnit drops the low nine bits, so all of these increments become 0.0 as a fraction
        // of a cycle.
        for (uint32_t inc : {0u, 1u, 100u, 511u}) {
            // The narrowest parts a patch byte gives: 1/128 of a cycle.
            for (uint32_t colour : {0x80000000u, 0x02000000u, 0xFE000000u}) {
                // The first two starts lie about 300 below the breakpoint and the wrap, so eight
                // samples at steps of 100 or 511 cross them, while steps of 0 and 1 stay just
                // before.
                for (uint32_t start : {colour - 300u, 0xFFFFFFFFu - 300u, 0u}) {
                    const float g = 0.5f;
                    Oscillator o = rawOsc(mode, 0, g, inc, colour);
                    o.phase = start;
                    std::vector<float> out = render(o, std::vector<float>(8, 0.0f));
                    for (float v : out) {
                        ASSERT_TRUE(std::isfinite(v)) << mode << " " << inc << " " << colour;
                        ASSERT_LE(std::fabs(v), g * 1.0001f) << mode << " " << inc << " " << colour;
                    }
                }
            }
        }
    }
    // A tri-saw with its peak at half a cycle is at -g next to the wrap and +g at the peak.
    Oscillator o = rawOsc(1, 0, 1.0f, 100u, 0x80000000u);
    o.phase = 50u;
    EXPECT_NEAR(render(o, std::vector<float>(1, 0.0f))[0], -1.0f, 1e-5f);
    // The phase is set again because the render above moved it on. This step runs from 50 below
    // the peak to 50 above it.
    o.phase = 0x80000000u + 50u;
    EXPECT_NEAR(render(o, std::vector<float>(1, 0.0f))[0], 1.0f, 1e-5f);
}

TEST_F(OscillatorTest, SineAndFmOverSilenceFollowTheSine) {
    const uint32_t inc = 0x01000000u;  // 256 samples a cycle
    Oscillator sine = rawOsc(3, 0, 0.8f, inc, 0u);
    Oscillator fm = rawOsc(5, 0, 0.8f, inc, 0u);
    std::vector<float> s = render(sine, std::vector<float>(512, 0.0f));
    std::vector<float> f = render(fm, std::vector<float>(512, 0.0f));
    // The sine is taken at the phase before the advance, not averaged over the step, so the first
    // sample is exactly zero.
    EXPECT_EQ(s[0], 0.0f);
    EXPECT_GT(s[1], 0.0f);  // starts at zero, rising
    for (int i = 0; i < 512; ++i) {
        const double want = 0.8 * std::sin(2.0 * M_PI * i / 256.0);
        EXPECT_NEAR(s[i], want, 2e-5) << i;
        EXPECT_NEAR(f[i], s[i], 2e-5) << i;
    }
    // 512 steps of 2^24 make 2^33, two whole cycles, so both sides wrap to 0.
    EXPECT_EQ(sine.phase, 512u * inc);
    EXPECT_EQ(fm.phase, 512u * inc);
}

TEST_F(OscillatorTest, FmTakesTwiceTheBufferAsPhase) {
    // Half a unit of buffer shifts the phase by a whole cycle; a quarter by half a cycle.
    std::vector<float> buf = {0.5f, 0.25f, -0.25f};
    Oscillator fm = rawOsc(5, 0, 1.0f, 0x40000000u, 0u);
    std::vector<float> out = render(fm, buf);
    EXPECT_NEAR(out[0], 0.0f, 1e-5f);
    // Sample 1 stands at a quarter cycle and its input of 0.25 adds half a cycle, giving the sine
    // at 0.75.
    EXPECT_NEAR(out[1], std::sin(2 * M_PI * (0.25 + 0.5)), 1e-5);
    EXPECT_NEAR(out[2], std::sin(2 * M_PI * (0.5 - 0.5)), 1e-5);
    Oscillator ring = rawOsc(5, 1, 1.0f, 0x40000000u, 0u);
    std::vector<float> r = render(ring, buf);
    // Without ring the FM result replaces the buffer; with ring the same result is multiplied by
    // the input sample.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r[i], out[i] * buf[i]);
}

// The noise filter's recurrence in double precision, from the same white input.
std::vector<double> noiseModel(uint32_t seed, double f, double q, double g, int n) {
    std::vector<double> out;
    double low = 0, band = 0;
    for (int i = 0; i < n; ++i) {
        seed = lcgNext(seed);
        const double x = phaseToUnit(seed) * 2.0 - 1.0;
        // The order matters: low takes the previous band, high uses the new low and the previous
        // band, and only then is band updated. Swapping these gives a different filter.
        low += f * band;
        const double high = x - q * band - low;
        band += f * high;
        out.push_back(g * (q * (high + low) + band));
    }
    return out;
}

TEST_F(OscillatorTest, NoiseIsRepeatableFilteredWhiteNoise) {
    std::array<float, 6> p = {4, 0, 64, 64, 0, 128};
    Oscillator a = paramOsc(p, 60), b = paramOsc(p, 60), c = paramOsc(p, 60, 1);
    std::vector<float> na = render(a, std::vector<float>(256, 0.0f));
    EXPECT_TRUE(voicetest::sameBits(na, render(b, std::vector<float>(256, 0.0f))));
    // Slot 1 starts from another seed, so equal parameters still give a different sequence.
    EXPECT_FALSE(voicetest::sameBits(na, render(c, std::vector<float>(256, 0.0f))));

    struct Case {
        float colour, transpose;
    } cases[] = {{0, 64}, {0, 100}, {64, 64}, {120, 40}};
    for (const Case& k : cases) {
        Oscillator o = paramOsc({4, 0, k.transpose, 64, k.colour, 96}, 60);
        std::vector<float> got = render(o, std::vector<float>(512, 0.0f));
        // The coefficients come from the oscillator itself, so only the recurrence is tested here.
        // The gain is the level parameter, 96 / 128 = 0.75.
        std::vector<double> want = noiseModel(0xDEADBEEFu, o.noiseF, o.noiseQ, 0.75, 512);
        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR(got[i], want[i], 1e-4) << k.colour << " " << k.transpose << " " << i;
    }
    // With colour 0 the filter takes nearly nothing away: the output is close to white.
    uint32_t seed = 0xDEADBEEFu;
    for (int i = 0; i < 256; ++i) {
        seed = lcgNext(seed);
        // With q at 1 the model's output reduces to x + f * high, and f is 1/32 at this transpose,
        // so only a small remainder separates it from the white input.
        EXPECT_NEAR(na[i], phaseToUnit(seed) * 2.0f - 1.0f, 0.1f) << i;
    }
    // The generator steps exactly once per sample, 256 times here.
    EXPECT_EQ(a.seed, seed);
}

TEST_F(OscillatorTest, ModeOffAndRingOnSilence) {
    const std::vector<float> buf = {0.1f, -0.7f, 3.0f, -0.0f, 1e-30f};
    for (int mode : {0, 8, 16}) {
        for (int ring : {0, 1}) {
            Oscillator o = rawOsc(mode, ring, 1.0f, 0x01000000u, 0x80000000u);
            o.phase = 77u;
            EXPECT_TRUE(voicetest::sameBits(render(o, buf), buf)) << mode << " " << ring;
            // A mode that is off must not advance the phase either.
            EXPECT_EQ(o.phase, 77u);
        }
    }
    for (int mode : {1, 2, 3, 4, 11}) {
        Oscillator o = rawOsc(mode, 1, 1.0f, 0x01000000u, 0x40000000u);
        o.phase = 0x30000000u;
        // With both noise settings at zero the model's formula gives silence even without ring, so
        // the check below would prove nothing for mode 4.
        o.noiseQ = 1.0f;
        o.noiseF = 0.1f;
        for (float v : render(o, std::vector<float>(64, 0.0f))) ASSERT_EQ(v, 0.0f) << mode;
    }
}

TEST_F(OscillatorTest, AuxBusesReplaceOrMultiply) {
    // Each bus holds pairs, and one output sample uses the sum of its pair: 0.25 + 0.25 and 1.0 -
    // 0.5 both give 0.5. That sum is scaled by 0.6 and the level; without ring the buffer's 2 and
    // 3 leave no trace.
    const float busA[] = {0.25f, 0.25f, 1.0f, -0.5f};
    const float busB[] = {-1.0f, 0.0f, 0.5f, 0.5f};
    const std::vector<float> buf = {2.0f, 3.0f};
    Oscillator a = rawOsc(6, 0, 1.0f, 0, 0), b = rawOsc(7, 0, 0.5f, 0, 0);
    Oscillator ra = rawOsc(6, 1, 1.0f, 0, 0);
    std::vector<float> oa = render(a, buf, busA, busB);
    std::vector<float> ob = render(b, buf, busA, busB);
    std::vector<float> ora = render(ra, buf, busA, busB);
    EXPECT_EQ(oa[0], 0.5f * 0.6f);
    EXPECT_EQ(oa[1], 0.5f * 0.6f);
    EXPECT_EQ(ob[0], -0.5f * 0.6f);
    EXPECT_EQ(ob[1], 0.5f * 0.6f);
    EXPECT_EQ(ora[0], 0.5f * 0.6f * 2.0f);
    EXPECT_EQ(ora[1], 0.5f * 0.6f * 3.0f);
}

TEST_F(OscillatorTest, AddingModesSumIntoTheBuffer) {
    // A quarter cycle per sample gives sine values 0, 1, 0 on top of the ones in the buffer.
    Oscillator o = rawOsc(3, 0, 1.0f, 0x40000000u, 0);
    std::vector<float> out = render(o, {1.0f, 1.0f, 1.0f});
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_NEAR(out[1], 2.0f, 1e-5f);
    EXPECT_NEAR(out[2], 1.0f, 1e-5f);
}

TEST_F(OscillatorTest, PitchColourAndLevelFromParameters) {
    // The increment is the part of a cycle moved per sample, in units of 2^-32; 42949673 is 0.01
    // of a cycle, or 441 Hz.
    auto hz = [](const Oscillator& o) { return o.increment * 44100.0 / 4294967296.0; };
    // Transpose and detune are centred at 64, and note 60 then sounds an octave below the usual
    // 261.63 Hz.
    EXPECT_NEAR(hz(paramOsc({1, 0, 64, 64, 0, 128}, 60)), 130.81, 0.01);
    EXPECT_NEAR(hz(paramOsc({1, 0, 64, 64, 0, 128}, 69)), 220.0, 0.01);
    EXPECT_NEAR(hz(paramOsc({1, 0, 76, 64, 0, 128}, 60)), 261.63, 0.01);      // +12 semitones
    EXPECT_NEAR(hz(paramOsc({1, 0, 64, 128, 0, 128}, 60)), 134.65, 0.01);     // +1/2 semitone
    EXPECT_NEAR(hz(paramOsc({1, 0, 64, 0, 0, 128}, 60)), 127.09, 0.01);       // -1/2 semitone
    EXPECT_EQ(paramOsc({1, 0, 64, 64, 0, 128}, 148.0f).increment < 0x80000000u, true);
    // Note 149 would need about 0.507 of a cycle per sample, which is past the signed 32-bit range
    // and ends as 0x80000000, the value toInt32 gives for what does not fit. Note 148, at about
    // 0.478, still fits.
    EXPECT_EQ(paramOsc({1, 0, 64, 64, 0, 128}, 149.0f).increment, 0x80000000u);

    struct Case {
        float colour;
        uint32_t phase;
        float q;
    } cases[] = {{0, 0u, 1.0f}, {32, 0x40000000u, 0.5f}, {64, 0x80000000u, 1.0f - std::sqrt(0.5f)},
                 {128, 0u, 0.0f}};
    for (const Case& c : cases) {
        Oscillator o = paramOsc({2, 0, 64, 64, c.colour, 64}, 60);
        EXPECT_EQ(o.colour, c.phase) << c.colour;
        EXPECT_EQ(o.noiseQ, c.q) << c.colour;
        EXPECT_EQ(o.level, 0.5f);
    }
    // The noise filter follows the oscillator's own transpose, not the note.
    EXPECT_EQ(paramOsc({4, 0, 64, 64, 0, 128}, 30).noiseF, paramOsc({4, 0, 64, 64, 0, 128}, 90).noiseF);
    // The curve spans ten octaves over 0 to 128: 64 gives 2^-5, and 12 more adds 10 x 12 / 128 =
    // 120 / 128 of an octave.
    EXPECT_EQ(paramOsc({4, 0, 64, 64, 0, 128}, 30).noiseF, 1.0f / 32.0f);
    EXPECT_EQ(paramOsc({4, 0, 76, 64, 0, 128}, 30).noiseF, 1.0f / 32.0f * std::exp2(120.0f / 128.0f));

    // A new note moves the pitch at once.
    Oscillator o = paramOsc({1, 0, 64, 64, 0, 128}, 60);
    o.note = 72;
    // Storing a note leaves the increment as it was until this call, which needs no parameters
    // passed again.
    oscUpdatePitch(o);
    EXPECT_NEAR(hz(o), 261.63, 0.01);
}

TEST_F(OscillatorTest, InitRestoresTheSlotSeedAndClearsTheNoiseFilter) {
    const uint32_t seeds[] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};
    for (int slot = 0; slot < 3; ++slot) {
        Oscillator o{};
        // The fields are dirtied first, so the zeros below must come from oscInit and not from the
        // empty initialiser.
        o.phase = 5;
        o.noiseLow = o.noiseBand = 1.0f;
        oscInit(o, slot);
        EXPECT_EQ(o.seed, seeds[slot]);
        EXPECT_EQ(o.phase, 0u);
        EXPECT_EQ(o.noiseLow, 0.0f);
        EXPECT_EQ(o.noiseBand, 0.0f);
    }
}

}  // namespace
