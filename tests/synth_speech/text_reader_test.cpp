#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "speech_fixture.h"
#include "synth/speech/element_table.h"
#include "synth/speech/phoneme_table.h"
#include "synth/speech/text_reader.h"

namespace {

using namespace synth;
using speech_test::SpeechFixture;

struct Read {
    int element;
    int multiplier;
    bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Read& r) {
    return os << "{" << r.element << " x" << r.multiplier << "}";
}

constexpr int kMark = kReaderMark;

// The reader's output for count advances; a mark reads as {kMark, 0} and its flag is
// cleared at once, as the note event would.
std::vector<Read> readAll(SpeechVoice& sv, int count) {
    std::vector<Read> out;
    for (int i = 0; i < count; ++i) {
        int e = speechAdvance(sv);
        out.push_back(e == kMark ? Read{kMark, 0} : Read{e, sv.multiplier});
        sv.waitFlag = 0;
        sv.holdFlag = 0;
    }
    return out;
}

struct NameCase {
    const char* text;
    int row;
    int consumed;
    int multiplier;
};

TEST(TextReader, FirstPhonemeOfText) {
    const NameCase cases[] = {
        {"sh", 3, 2, 1},   {"SH", 3, 2, 1},   {"Sh", 3, 2, 1},  // never "s" then "h"
        {"sil", 0, 3, 1},  {"SIL", 0, 3, 1},  {"th", 2, 2, 1},  // never "t" then "h"
        {"si", 42, 1, 1},  {"tx", 34, 1, 1},  {"ng", 1, 2, 1},
        {"4AH", 10, 3, 4}, {"0ah", 10, 3, 1}, {"12k", 35, 3, 12},
        {"x", 51, 1, 1},   {" ", 51, 1, 1},   {"a", 51, 1, 1},  // no row has these names
        {"3!", 51, 2, 3},  {"7_", 51, 2, 7},  {"2.", 51, 2, 2},  // a mark after a number
        {"uwx", 18, 2, 1}, {"Rx", 31, 2, 1},  {"j", 50, 1, 1},
    };
    for (const NameCase& c : cases) {
        SpeechFixture f({c.text});
        int element = speechAdvance(f.sv);
        EXPECT_EQ(f.sv.phoneme, c.row) << c.text;
        EXPECT_EQ(element, kPhonemeTable[c.row].elements[0]) << c.text;
        EXPECT_EQ(f.sv.readPos - c.text, c.consumed) << c.text;
        EXPECT_EQ(f.sv.multiplier, c.multiplier) << c.text;
        EXPECT_EQ(f.sv.elementPos, 0) << c.text;
        EXPECT_EQ(f.sv.waitFlag, 0) << c.text;
        EXPECT_EQ(f.sv.holdFlag, 0) << c.text;
    }
}

TEST(TextReader, MultiElementPhonemeKeepsItsMultiplier) {
    SpeechFixture f({"3j"});
    EXPECT_EQ(readAll(f.sv, 4), (std::vector<Read>{{29, 3}, {30, 3}, {51, 3}, {30, 3}}));
    SpeechFixture g({"pd"});
    EXPECT_EQ(readAll(g.sv, 6), (std::vector<Read>{{47, 1}, {48, 1}, {49, 1}, {11, 1}, {14, 1}, {15, 1}}));
}

TEST(TextReader, MarksSetTheirFlagAndStartNothing) {
    SpeechFixture f({"!_ah"});
    EXPECT_EQ(speechAdvance(f.sv), kMark);
    EXPECT_EQ(f.sv.waitFlag, 1);
    EXPECT_EQ(f.sv.holdFlag, 0);
    EXPECT_EQ(speechAdvance(f.sv), kMark);
    EXPECT_EQ(f.sv.holdFlag, 1);
    EXPECT_EQ(f.sv.readPos, f.table[0] + 2);
    EXPECT_EQ(speechAdvance(f.sv), 60);
}

TEST(TextReader, EndOfTextStartsOverWithAOneFrameStep) {
    // A text that starts with a mark: the silent element first, then the mark.
    SpeechFixture f({"!ah "});
    EXPECT_EQ(readAll(f.sv, 6),
              (std::vector<Read>{{kMark, 0}, {60, 1}, {18, 1}, {18, 1}, {kMark, 0}, {60, 1}}));

    SpeechFixture g({"2ah"});
    EXPECT_EQ(speechAdvance(g.sv), 60);
    g.sv.stepCountdown = 3;
    // The restart reads the first phoneme at once, with the multiplier it has there.
    EXPECT_EQ(speechAdvance(g.sv), 60);
    EXPECT_EQ(g.sv.multiplier, 2);
    EXPECT_EQ(g.sv.stepCountdown, 1);
    EXPECT_EQ(g.sv.readPos, g.table[0] + 3);

    SpeechFixture h({"ah"});
    speechAdvance(h.sv);
    h.sv.multiplier = 9;
    speechAdvance(h.sv);
    EXPECT_EQ(h.sv.multiplier, 1);  // no number: the restart's multiplier of 1 holds
}

TEST(TextReader, EmptyTextIsSilenceOverAndOver) {
    SpeechFixture f({""});
    for (int i = 0; i < 4; ++i) {
        f.sv.stepCountdown = 3;
        EXPECT_EQ(speechAdvance(f.sv), kSilentElement);
        EXPECT_EQ(f.sv.stepCountdown, 1);
        EXPECT_EQ(f.sv.phoneme, kSilentPhoneme);
        EXPECT_EQ(f.sv.readPos, f.table[0]);
    }
}

TEST(TextReader, NumberAtTheEndNeverReadsPastTheText) {
    // The bytes after the terminating zero would read as a phoneme if the reader went on.
    const char buffer[] = {'a', 'h', '5', '\0', 's', 'h', '\0'};
    SpeechFixture f({buffer});
    EXPECT_EQ(readAll(f.sv, 4), (std::vector<Read>{{60, 1}, {18, 5}, {60, 1}, {18, 5}}));
    SpeechFixture g({buffer});
    readAll(g.sv, 2);
    EXPECT_EQ(g.sv.readPos, buffer + 3);
}

}  // namespace
