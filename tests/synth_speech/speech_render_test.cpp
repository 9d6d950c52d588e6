/*
 * Checks the speech voice from two sides: the filter coefficients it designs for each element, and
 * the sound it renders from them. The coefficient tests ask for a set, turn its resonator triples
 * back into frequency, bandwidth and gain, and compare those with the element table. The render
 * tests write sets straight into the voice's current and target, without stepping the text, then
 * render interleaved stereo in place, 128 frames at a time. Voice state such as the current set
 * and the noise generator carries over from block to block, so each test builds its own fixtures.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "speech_fixture.h"
#include "synth/base/synth_math.h"
#include "synth/speech/element_table.h"

namespace {

using namespace synth;
using speech_test::asVector;
using speech_test::coefficientSet;
using speech_test::SpeechFixture;

// What a resonator triple means: its centre frequency, bandwidth and gain at 0 Hz.
struct Design {
    // Frequency and bandwidth are in Hz; gain is a linear factor, not a level in table steps.
    double frequency, bandwidth, gain;
};

// Inverts a two-pole filter y = a0*x + b1*y1 + b2*y2. Its poles have radius r and angle w, with b2
// = -r*r and b1 = 2*r*cos(w), so r gives the bandwidth and w the frequency. b2 must be negative
// with complex poles; otherwise the results are NaN and the comparisons fail.
Design decode(const float* t, double sampleRate) {
    double a0 = t[0], b1 = t[1], b2 = t[2];
    double r = std::sqrt(-b2);
    return {std::acos(b1 / (2.0 * r)) * sampleRate / (2.0 * M_PI), -std::log(r) * sampleRate / M_PI,
            a0 / (1.0 - b1 - b2)};
}

// The expected gain in double precision, kept apart from speechLevelGain so that the designs are
// not checked against the function that made them.
double levelGain(double level) { return std::exp2((level - 70.0) / 6.0); }

void expectDesign(const float* triple, double sampleRate, double frequency, double bandwidth, double level,
                  const char* what) {
    // The gain is compared as a ratio, so its tolerance is relative and equally strict for quiet
    // and loud levels; frequency and bandwidth tolerances are absolute, in Hz.
    Design d = decode(triple, sampleRate);
    EXPECT_NEAR(d.frequency, frequency, 0.5) << what;
    EXPECT_NEAR(d.bandwidth, bandwidth, 0.05) << what;
    EXPECT_NEAR(d.gain / levelGain(level), 1.0, 1e-3) << what;
}

TEST(SpeechCoefficients, LevelGainDoublesEverySixSteps) {
    EXPECT_EQ(speechLevelGain(70.0f), 1.0f);
    EXPECT_EQ(speechLevelGain(76.0f), 2.0f);
    EXPECT_EQ(speechLevelGain(64.0f), 0.5f);
    EXPECT_EQ(speechLevelGain(82.0f), 4.0f);
    EXPECT_EQ(speechLevelGain(71.0f), 1.1224620f);
    // The product is formed in float with the rounded factor before exp2, because the comparison
    // is exact and a true division by 6 could differ in the last bits.
    EXPECT_EQ(speechLevelGain(-16.0f), static_cast<float>(std::exp2(double(-86.0f * 0.16666667f))));
}

TEST(SpeechCoefficients, EveryElementDesignsItsResonators) {
    const struct {
        int rate;
        int scaleValue;  // controller 5
    } setups[] = {{44100, 64}, {44100, 0}, {48000, 100}};
    for (const auto& setup : setups) {
        SpeechFixture f({"ah"}, setup.rate);
        speechControl(f.sv, 5, setup.scaleValue);
        const double s = f.sv.formantScale;
        const double sr = setup.rate;
        for (int e = 0; e < kElementCount; ++e) {
            SCOPED_TRACE(testing::Message() << "rate " << setup.rate << " scale " << s << " element " << e);
            const float* v = gElementTable[e];
            // The same element at both ends with position 0 gives its plain settings, free of any
            // transition.
            std::vector<float> set = coefficientSet(f.sv, e, e, 0.0f);
            // Every frequency is scaled, the fixed ones included; no bandwidth is.
            expectDesign(&set[0], sr, v[kColFn] * s, 100, v[kColGn], "nasal");
            expectDesign(&set[3], sr, v[kColF1] * s, v[kColBw1], v[kColG1], "resonator 1");
            expectDesign(&set[6], sr, v[kColF2] * s, v[kColBw2], v[kColG2], "resonator 2");
            expectDesign(&set[9], sr, v[kColF3] * s, v[kColBw3], v[kColG3], "resonator 3");
            expectDesign(&set[12], sr, 3200 * s, 200, v[kColG4], "resonator 4");
            expectDesign(&set[15], sr, 4000 * s, 500, v[kColG56], "resonator 5");
            expectDesign(&set[18], sr, 6000 * s, 800, v[kColG56], "resonator 6");
            EXPECT_EQ(set[kSpeechVoicingGain], speechLevelGain(v[kColVoice]));
            EXPECT_EQ(set[kSpeechAspirationGain], speechLevelGain(v[kColAsp]));
            EXPECT_EQ(set[kSpeechFricationGain], speechLevelGain(v[kColFric]));
            EXPECT_EQ(set[kSpeechBypassGain], speechLevelGain(v[kColByp]));
        }
        // The output resonator is never scaled.
        expectDesign(speechOutputCoeffs(f.sv), sr, 12000, 4000, 76, "output");
    }
}

TEST(SpeechCoefficients, TransitionIsLinearInLevelNotInGain) {
    SpeechFixture f({"ah"});
    // Elements 0 and 1 differ in f1, bw1, g2, g3 and g4.
    std::vector<float> half = coefficientSet(f.sv, 0, 1, 0.5f);
    // Level 62.5 means a gain of 2^(-7.5/6), about 0.42. Averaging the two end gains would give a
    // larger value, since the gain curve is convex in level.
    expectDesign(&half[3], 44100, 640, 95, 64, "resonator 1");
    expectDesign(&half[6], 44100, 1630, 90, 62.5, "resonator 2");
    EXPECT_EQ(coefficientSet(f.sv, 0, 1, 0.0f), coefficientSet(f.sv, 0, 0, 0.0f));
    EXPECT_EQ(coefficientSet(f.sv, 0, 1, 1.0f), coefficientSet(f.sv, 1, 1, 0.0f));
}

// A voice that holds one element's settings.
void holdElement(SpeechVoice& sv, int e) {
    // With target equal to current, the ramp's increments are zero, so the settings stay put
    // however many blocks are rendered.
    speechCoefficientSet(sv, e, e, 0.0f, sv.current);
    std::memcpy(sv.target, sv.current, sizeof sv.current);
}

// The input length must be a multiple of 128, because each pass reads a full block. Only the left
// output is collected.
std::vector<float> renderMono(SpeechVoice& sv, const std::vector<float>& input) {
    std::vector<float> out;
    float buffer[2 * 128];
    for (size_t start = 0; start < input.size(); start += 128) {
        for (int i = 0; i < 128; ++i) {
            buffer[2 * i] = input[start + i];
            buffer[2 * i + 1] = 0.0f;
        }
        speechRender(sv, buffer, 128);
        for (int i = 0; i < 128; ++i) out.push_back(buffer[2 * i]);
    }
    return out;
}

// One Fourier sum at a frequency of choice, not tied to a bin. It is not normalised, so only
// ratios between results for the same signal mean anything.
double magnitudeAt(const std::vector<float>& x, double hz, double sampleRate) {
    double re = 0, im = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        double w = 2.0 * M_PI * hz * double(n) / sampleRate;
        re += x[n] * std::cos(w);
        im -= x[n] * std::sin(w);
    }
    return std::hypot(re, im);
}

// The loudest point within 10% of f, against the response 30% below and above it.
double peakProminence(const std::vector<float>& x, double f) {
    double peak = 0;
    for (double hz = 0.9 * f; hz <= 1.1 * f; hz += 5.0) peak = std::max(peak, magnitudeAt(x, hz, 44100));
    // Taking the louder flank means the peak must stand out on both sides; a mere slope does not
    // pass.
    double flank = std::max(magnitudeAt(x, 0.7 * f, 44100), magnitudeAt(x, 1.3 * f, 44100));
    return 20.0 * std::log10(peak / flank);
}

TEST(SpeechRender, VowelsShowTheirFirstTwoFormants) {
    const int vowels[] = {17, 1, 61, 16, 60};  // iy, ae, uw, eh, ah
    for (int e : vowels) {
        SpeechFixture f({"ah"});
        holdElement(f.sv, e);
        std::vector<float> input(8192, 0.0f);
        // A unit impulse excites all frequencies equally, so the peaks in the output come from the
        // resonators.
        input[0] = 1.0f;
        std::vector<float> response = renderMono(f.sv, input);
        EXPECT_GT(peakProminence(response, gElementTable[e][kColF1]), 3.0) << "f1 of element " << e;
        EXPECT_GT(peakProminence(response, gElementTable[e][kColF2]), 3.0) << "f2 of element " << e;
    }
}

TEST(SpeechRender, OutputIsMonoFromTheLeftInputAndHasNoDc) {
    SpeechFixture a({"ah"}), b({"ah"});
    holdElement(a.sv, 60);
    holdElement(b.sv, 60);
    float bufA[2 * 128], bufB[2 * 128];
    double lastMean = 0;
    for (int frame = 0; frame < 400; ++frame) {
        double sum = 0;
        for (int i = 0; i < 128; ++i) {
            bufA[2 * i] = bufB[2 * i] = 0.5f;  // a constant source
            bufA[2 * i + 1] = 0.25f;
            // Only the right inputs differ between the two voices, so equal output bits show that
            // the right channel has no influence.
            bufB[2 * i + 1] = -1.0f;
        }
        speechRender(a.sv, bufA, 128);
        speechRender(b.sv, bufB, 128);
        for (int i = 0; i < 128; ++i) {
            ASSERT_EQ(bufA[2 * i], bufA[2 * i + 1]);
            ASSERT_EQ(floatBits(bufA[2 * i]), floatBits(bufB[2 * i]));
            sum += bufA[2 * i];
        }
        // Overwritten each frame, so only the last one counts, after 399 * 128 = 51072 samples in
        // which the start-up transient can die away.
        lastMean = sum / 128;
    }
    EXPECT_LT(std::fabs(lastMean), 1e-3);
}

TEST(SpeechRender, CurrentSetRampsByIncrementsAndKeepsTheResidue) {
    SpeechFixture f({"ah"});
    holdElement(f.sv, 18);
    speechCoefficientSet(f.sv, 60, 60, 0.0f, f.sv.target);
    std::vector<float> expected = asVector(f.sv.current);
    std::vector<float> inc(kSpeechCoeffCount);
    // Taken before the render, which changes current. Multiplying by 1/128 only shifts the
    // exponent, so the rounding comes from the subtraction and the repeated additions.
    for (int i = 0; i < kSpeechCoeffCount; ++i) inc[i] = (f.sv.target[i] - f.sv.current[i]) * (1.0f / 128.0f);
    for (int n = 0; n < 128; ++n) {
        // Added step by step as the render does; adding 128 * inc at once would round differently
        // and break the exact comparison below.
        for (int i = 0; i < kSpeechCoeffCount; ++i) expected[i] = expected[i] + inc[i];
    }
    float buffer[2 * 128] = {};
    speechRender(f.sv, buffer, 128);
    EXPECT_EQ(asVector(f.sv.current), expected);
    int snapped = 0;
    for (int i = 0; i < kSpeechCoeffCount; ++i) {
        // The small absolute term leaves room for targets at or near zero, where a relative
        // tolerance vanishes.
        EXPECT_NEAR(f.sv.current[i], f.sv.target[i], 1e-5f * std::fabs(f.sv.target[i]) + 1e-9f) << i;
        snapped += f.sv.current[i] == f.sv.target[i];
    }
    // If each value equalled its target, the test could not tell a ramp from a copy of the target
    // at the block's end.
    EXPECT_LT(snapped, kSpeechCoeffCount);  // some rounding residue is left over
}

TEST(SpeechRender, TwoNoiseValuesPerSample) {
    SpeechFixture f({"ah"});
    holdElement(f.sv, 54);  // s: aspiration and frication
    uint32_t state = f.sv.noiseState;
    std::vector<float> silence(256, 0.0f);
    std::vector<float> out = renderMono(f.sv, silence);
    // 256 samples take 512 generator steps, even with silent input. Changing the number of draws
    // per sample would shift all later noise.
    for (int i = 0; i < 2 * 256; ++i) state = lcgNext(state);
    EXPECT_EQ(f.sv.noiseState, state);
    double energy = 0;
    for (float v : out) energy += double(v) * v;
    EXPECT_GT(energy, 1e-3);  // the fricative sounds without any voiced source
}

}  // namespace
