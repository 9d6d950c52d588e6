#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "speech_fixture.h"
#include "synth/speech/element_table.h"
#include "synth/speech/text_reader.h"

namespace {

using namespace synth;
using speech_test::asVector;
using speech_test::coefficientSet;
using speech_test::SpeechFixture;

// Lengths of the runs of equal values, in order.
std::vector<int> runLengths(const std::vector<int>& v) {
    std::vector<int> out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i == 0 || v[i] != v[i - 1]) out.push_back(0);
        ++out.back();
    }
    return out;
}

TEST(SpeechTiming, ElementLastsDurationTimesMultiplierSteps) {
    // ae (element 1) and h (element 24) have duration 5; step length 3.
    SpeechFixture f({"aeh4ae2h"});
    std::vector<int> frames = f.elementsPerFrame(15 + 15 + 60 + 30 + 1);
    EXPECT_EQ(runLengths(frames), (std::vector<int>{15, 15, 60, 30, 1}));
    EXPECT_EQ(frames.front(), 1);
    EXPECT_EQ(frames[15], 24);

    // Step length 2 (controller 4 at 65): 10 frames per element of duration 5.
    SpeechFixture g({"aeh"});
    speechControl(g.sv, 4, 65);
    EXPECT_EQ(runLengths(g.elementsPerFrame(21)), (std::vector<int>{10, 10, 1}));
}

// Up to the largest number a song may hold, an element lasts exactly number x duration
// steps, even at the longest step (64 frames), and the voice's output stays finite; one
// past it the float product of the step count is no longer exact.
TEST(SpeechTiming, DurationNumbersUpToTheBoundAreCountedExactly) {
    struct Case {
        const char* text;
        int element;
        int64_t steps;
    };
    // aa (element 4) has duration 15, er (element 19) 16, the longest.
    const Case cases[] = {
        {"1118482aa", 4, 1118482ll * 15},
        {"1118482er", 19, 1118482ll * 16},
        {"1048577aa", 4, 1048577ll * 15},
    };
    for (const Case& c : cases) {
        SpeechFixture f({c.text});
        speechControl(f.sv, 4, 127);
        speechFrameStep(f.sv);
        ASSERT_EQ(f.sv.currentElement, c.element) << c.text;
        EXPECT_EQ(int64_t(f.sv.stepsRemaining) + 1, c.steps) << c.text;
        EXPECT_EQ(f.sv.lengthInv, 1.0f / float(c.steps * 64)) << c.text;
        float buffer[2 * 128];
        for (int frame = 0; frame < 200; ++frame) {
            if (frame > 0) speechFrameStep(f.sv);
            for (int i = 0; i < 128; ++i) buffer[2 * i] = buffer[2 * i + 1] = (i % 32) / 16.0f - 1.0f;
            speechRender(f.sv, buffer, 128);
            for (float x : buffer) ASSERT_TRUE(std::isfinite(x)) << c.text << " frame " << frame;
        }
    }
    SpeechFixture past({"1118483aa"});
    speechFrameStep(past.sv);
    EXPECT_NE(int64_t(past.sv.stepsRemaining) + 1, 1118483ll * 15);
}

TEST(SpeechTiming, ZeroDurationElementLastsOneStep) {
    // q is element 51 alone, duration 0; the multiplier cannot stretch it.
    SpeechFixture f({"5qah"});
    EXPECT_EQ(runLengths(f.elementsPerFrame(4)), (std::vector<int>{3, 1}));
}

TEST(SpeechTiming, StepLengthSixtyThreeStaysOneFrame) {
    SpeechFixture f({"aeh"});
    speechControl(f.sv, 4, 63);
    EXPECT_EQ(f.sv.stepLength, 1);
    EXPECT_EQ(runLengths(f.elementsPerFrame(11)), (std::vector<int>{5, 5, 1}));
    speechControl(f.sv, 4, 127);
    EXPECT_EQ(f.sv.stepLength, 64);
}

TEST(SpeechTiming, WaitMarkReleasedByNoteOnStartsPhonemeAtFourthStep) {
    SpeechFixture f({"!ah"});
    std::vector<float> before = asVector(f.sv.target);
    EXPECT_EQ(runLengths(f.elementsPerFrame(50)), (std::vector<int>{50}));
    EXPECT_EQ(f.sv.waitFlag, 1);
    EXPECT_EQ(asVector(f.sv.target), before);  // waiting moves nothing

    speechNoteOn(f.sv);
    std::vector<int> frames = f.elementsPerFrame(4);
    EXPECT_EQ(frames, (std::vector<int>{18, 18, 18, 60}));
}

TEST(SpeechTiming, HoldMarkWaitsForNoteOff) {
    SpeechFixture f({"ah_ih"});
    std::vector<int> frames = f.elementsPerFrame(18 + 40);
    EXPECT_EQ(runLengths(frames), (std::vector<int>{58}));
    EXPECT_EQ(f.sv.holdFlag, 1);
    speechNoteOn(f.sv);  // a note on does not release a hold mark
    EXPECT_EQ(runLengths(f.elementsPerFrame(10)), (std::vector<int>{10}));
    speechNoteOff(f.sv);
    EXPECT_EQ(f.elementsPerFrame(4), (std::vector<int>{60, 60, 60, 25}));
}

TEST(SpeechTiming, NoReadPositionMeansNothingMoves) {
    SpeechFixture f({"ah"});
    const char* table[kSpeechTextSlots] = {};
    speechSetTexts(f.sv, table);
    std::vector<float> before = asVector(f.sv.target);
    EXPECT_EQ(runLengths(f.elementsPerFrame(20)), (std::vector<int>{20}));
    EXPECT_EQ(f.sv.currentElement, kSilentElement);
    EXPECT_EQ(asVector(f.sv.target), before);
}

TEST(SpeechTransition, FractionFollowsTheWeightRatio) {
    // In "4k" element 32 (weight 29, 4 steps = 12 frames) follows element 31 (weight 23).
    SpeechFixture f({"4k"});
    f.elementsPerFrame(8 * 4 * 3);
    for (int i = 0; i < 12; ++i) {
        speechFrameStep(f.sv);
        ASSERT_EQ(f.sv.currentElement, 32);
        float x0 = static_cast<float>(11 - i) * (1.0f / 12.0f);
        float w = x0 == 0.0f ? 0.0f : static_cast<float>(std::pow(double(x0), double(23.0f / 29.0f)));
        EXPECT_EQ(asVector(f.sv.target), coefficientSet(f.sv, 32, 31, w)) << "frame " << i;
    }
    // By the element's end the target is the element's own setting.
    EXPECT_EQ(asVector(f.sv.target), coefficientSet(f.sv, 32, 32, 0.0f));
}

TEST(SpeechTransition, WeightsMoreThanEightApartMakeNoTransition) {
    // Silence (weight 31) into ah (weight 2) and back: each applies from its first frame.
    SpeechFixture f({" ah "});
    f.elementsPerFrame(15);  // the silence
    speechFrameStep(f.sv);
    ASSERT_EQ(f.sv.currentElement, 60);
    EXPECT_EQ(asVector(f.sv.target), coefficientSet(f.sv, 60, 60, 0.0f));
    f.elementsPerFrame(18);
    ASSERT_EQ(f.sv.currentElement, 18);
    EXPECT_EQ(asVector(f.sv.target), coefficientSet(f.sv, 18, 18, 0.0f));

    // Two vowels of weight 2 move linearly: the first frame is 17/18 of the way back.
    SpeechFixture g({"aeah"});
    g.elementsPerFrame(16);
    ASSERT_EQ(g.sv.currentElement, 60);
    EXPECT_EQ(asVector(g.sv.target), coefficientSet(g.sv, 60, 1, 17.0f * (1.0f / 18.0f)));

    // Weights 23 and 31 are exactly 8 apart: still a transition.
    SpeechFixture h({"p "});
    h.elementsPerFrame(8 * 3 + 1 * 3 + 2 * 3);
    speechFrameStep(h.sv);
    ASSERT_EQ(h.sv.currentElement, 18);
    float x0 = 14.0f * (1.0f / 15.0f);
    float w = static_cast<float>(std::pow(double(x0), double(23.0f / 31.0f)));
    EXPECT_EQ(asVector(h.sv.target), coefficientSet(h.sv, 18, 49, w));
}

TEST(SpeechControl, TextSelectionSilencesAtOnceAndReadsTheNewTextAfterTheElement) {
    SpeechFixture f({"4ah", "x", "ih"});
    f.elementsPerFrame(10);  // 10 of the 72 frames of ah
    ASSERT_EQ(f.sv.currentElement, 60);
    speechControl(f.sv, 4, 2);
    const std::vector<float> silent = coefficientSet(f.sv, 18, 18, 0.0f);
    EXPECT_EQ(asVector(f.sv.current), silent);
    EXPECT_EQ(asVector(f.sv.target), silent);
    EXPECT_EQ(f.sv.readPos, f.table[2]);
    for (int i = 0; i < 62; ++i) {
        speechFrameStep(f.sv);
        ASSERT_EQ(f.sv.currentElement, 18) << i;
        ASSERT_EQ(asVector(f.sv.target), silent) << i;
    }
    speechFrameStep(f.sv);
    EXPECT_EQ(f.sv.currentElement, 25);
    EXPECT_EQ(f.sv.readPos, f.table[2] + 2);
}

TEST(SpeechControl, TextSelectionKeepsASetMarkAndAnEmptySlotGivesSilence) {
    SpeechFixture f({"!ah"});
    f.elementsPerFrame(1);
    ASSERT_EQ(f.sv.waitFlag, 1);
    f.sv.texts[5] = nullptr;
    speechControl(f.sv, 4, 5);
    EXPECT_EQ(f.sv.waitFlag, 1);
    ASSERT_NE(f.sv.readPos, nullptr);
    EXPECT_EQ(*f.sv.readPos, '\0');
    speechNoteOn(f.sv);
    f.elementsPerFrame(3);
    EXPECT_EQ(f.elementsPerFrame(40), std::vector<int>(40, kSilentElement));
}

TEST(SpeechControl, StepLengthChangeKeepsTheText) {
    SpeechFixture f({"ahih"});
    f.elementsPerFrame(5);
    const char* pos = f.sv.readPos;
    speechControl(f.sv, 4, 65);
    EXPECT_EQ(f.sv.stepLength, 2);
    EXPECT_EQ(f.sv.readPos, pos);
    EXPECT_EQ(f.sv.currentElement, 60);
}

TEST(SpeechControl, FormantScale) {
    SpeechFixture f({"ah"});
    EXPECT_EQ(f.sv.formantScale, 1.0f);
    const struct {
        int value;
        float scale;
    } cases[] = {{64, 1.0f}, {0, 0.70710677f}, {72, 1.04427373f}, {127, 1.40657604f}};
    for (const auto& c : cases) {
        speechControl(f.sv, 5, c.value);
        EXPECT_EQ(f.sv.formantScale, c.scale) << c.value;
    }
    // Other controllers change nothing.
    speechControl(f.sv, 6, 0);
    speechControl(f.sv, 3, 0);
    EXPECT_EQ(f.sv.formantScale, 1.40657604f);
    EXPECT_EQ(f.sv.stepLength, 3);
    EXPECT_EQ(f.sv.readPos, f.table[0]);
}

TEST(SpeechLifecycle, InitialisationStandsSilentBeforeTheFirstText) {
    synth::SpeechVoice sv;
    std::memset(static_cast<void*>(&sv), 0, sizeof sv);
    speechInit(sv, 44100);
    EXPECT_EQ(sv.formantScale, 1.0f);
    EXPECT_EQ(sv.stepLength, 3);
    EXPECT_EQ(sv.elementPos, 4);
    EXPECT_EQ(sv.currentElement, kSilentElement);
    EXPECT_EQ(sv.previousElement, kSilentElement);
    ASSERT_NE(sv.readPos, nullptr);
    EXPECT_EQ(*sv.readPos, '\0');
    // The reset ran before the scale was set: every formant frequency was taken as 0 Hz,
    // so b1 = 2r, while the scale of 1.0 applies from the first element on.
    sv.formantScale = 0.0f;
    EXPECT_EQ(asVector(sv.current), coefficientSet(sv, 18, 18, 0.0f));
    EXPECT_EQ(asVector(sv.target), coefficientSet(sv, 18, 18, 0.0f));
    sv.formantScale = 1.0f;
    EXPECT_NE(asVector(sv.current), coefficientSet(sv, 18, 18, 0.0f));
}

}  // namespace
