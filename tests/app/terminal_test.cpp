// The in-place redraw of the play and live displays, replayed on a model terminal.
#include "app/terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A terminal of unbounded height that knows what the redraw sends: text, newline, erase to
// the end of the line, and the cursor to the first column of a line above or below.
struct ModelTerminal {
    std::vector<std::string> rows{std::string()};
    size_t row = 0, col = 0;

    void feed(const std::string& out) {
        for (size_t i = 0; i < out.size(); ++i) {
            const char c = out[i];
            if (c == '\n') {
                ++row;
                col = 0;
                if (row == rows.size()) rows.emplace_back();
            } else if (c == '\x1b') {
                ASSERT_EQ(out[i + 1], '[');
                size_t j = i + 2, n = 0;
                while (out[j] >= '0' && out[j] <= '9') n = n * 10 + size_t(out[j++] - '0');
                const char op = out[j];
                if (op == 'K') {
                    rows[row].resize(col < rows[row].size() ? col : rows[row].size());
                } else if (op == 'F') {
                    ASSERT_LE(n, row) << "above the top";
                    row -= n;
                    col = 0;
                } else if (op == 'G') {
                    ASSERT_GE(n, 1u);
                    col = n - 1;
                } else if (op == 'E') {
                    ASSERT_LT(row + n, rows.size()) << "below the last line written";
                    row += n;
                    col = 0;
                } else {
                    FAIL() << "unexpected sequence " << op;
                }
                i = j;
            } else {
                if (rows[row].size() < col) rows[row].resize(col, ' ');
                if (col < rows[row].size()) rows[row][col] = c;
                else rows[row].push_back(c);
                ++col;
            }
        }
    }
    // The rows above the cursor, which must stand at the start of a line.
    std::vector<std::string> above() const {
        EXPECT_EQ(col, 0u);
        return std::vector<std::string>(rows.begin(), rows.begin() + long(row));
    }
};

using Lines = std::vector<std::string>;

// Each step draws the next display over the last; the screen must show it (after the
// warnings given so far), and a step that changes no line must send nothing.
TEST(Redraw, TheScreenShowsEachDisplayAndOnlyChangedLinesAreSent) {
    struct Step {
        Lines lines;
        std::string warnings;
        bool whole;
    };
    const Step steps[] = {
        {{"title", "0:00", "ch 1 [#...]", "ch 2 [....]"}, "", false},
        {{"title", "0:00", "ch 1 [#...]", "ch 2 [....]"}, "", false},       // unchanged
        {{"title", "0:01", "ch 1 [#...]", "ch 2 [##..]"}, "", false},       // two lines, apart
        {{"title", "0:01", "ch 1 [#...]", "ch 2 [#...]"}, "", false},       // the last only
        {{"title!", "0:01", "ch 1 [##..]", "ch 2 [#...]"}, "", false},      // the first and third
        {{"title!", "0:02", "ch 1 [##..]", "ch 2 [#...]"}, "w1\x1b[K\n", false},  // a warning above
        {{"title!", "0:02", "ch 1 [###.]", "ch 2 [#...]"}, "", true},       // a new width
        {{"t", "0:03"}, "", false},                                          // fewer lines
        {{"t", "0:03", "ch 9 [#...]"}, "", false},                           // more lines
    };
    ModelTerminal term;
    Lines shown;
    std::vector<std::string> warned;
    for (size_t k = 0; k < std::size(steps); ++k) {
        const Step& s = steps[k];
        const std::string out = app::redrawText(shown, s.lines, s.warnings, s.whole);
        if (!s.warnings.empty()) warned.push_back(s.warnings.substr(0, s.warnings.size() - 4));
        term.feed(out);
        Lines expected = warned;
        expected.insert(expected.end(), s.lines.begin(), s.lines.end());
        EXPECT_EQ(term.above(), expected) << "step " << k;
        // Rows below the display hold nothing: a shorter display clears what it leaves.
        for (size_t r = term.row; r < term.rows.size(); ++r) EXPECT_EQ(term.rows[r], "") << "step " << k;
        const bool sameShape = shown.size() == s.lines.size() && s.warnings.empty() && !s.whole;
        if (sameShape) {
            for (size_t i = 0; i < s.lines.size(); ++i) {
                if (s.lines[i] == shown[i]) continue;
                EXPECT_NE(out.find(s.lines[i]), std::string::npos) << "step " << k << " line " << i;
            }
            bool anyChanged = false;
            for (size_t i = 0; i < s.lines.size(); ++i) anyChanged = anyChanged || s.lines[i] != shown[i];
            if (!anyChanged) {
                EXPECT_EQ(out, "") << "step " << k;
            }
            // An unchanged line is not sent again (unless a changed one contains its text).
            for (size_t i = 0; i < s.lines.size(); ++i) {
                if (s.lines[i] != shown[i]) continue;
                bool inChanged = false;
                for (size_t j = 0; j < s.lines.size(); ++j)
                    inChanged = inChanged || (s.lines[j] != shown[j] && s.lines[j].find(s.lines[i]) != std::string::npos);
                if (!inChanged) {
                    EXPECT_EQ(out.find(s.lines[i]), std::string::npos) << "step " << k << " line " << i;
                }
            }
        }
        shown = s.lines;
    }
}

// The cell redraw shows each display as the line redraw does, sends nothing for an
// unchanged one, and for a changed line only the cells that changed: a meter that moved
// rewrites its bar cells and value, not the label nor the other side.
TEST(Redraw, TheCellRedrawSendsOnlyTheChangedCells) {
    struct Step {
        Lines lines;
        std::string warnings;
        bool whole;
        std::vector<std::string> sent;     // text that must be in the output
        std::vector<std::string> notSent;  // text that must not
    };
    const std::string label = "ch 12    ";
    const std::string left = "[######..............] -40.1";
    const std::string right = "[########............] -36.0";
    const Step steps[] = {
        {{"title", "0:00.0 / 4:20.3  [........]", label + left + "  " + right}, "", false, {label}, {}},
        // Unchanged: nothing at all.
        {{"title", "0:00.0 / 4:20.3  [........]", label + left + "  " + right}, "", false, {}, {}},
        // The clock's tenth and the left meter's bar and value.
        {{"title", "0:00.1 / 4:20.3  [........]", label + "[#######.............] -38.2  " + right}, "", false,
         {"1", "#", "8.2"}, {"title", "0:00", label, right, "4:20.3"}},
        // A progress cell.
        {{"title", "0:00.1 / 4:20.3  [#.......]", label + "[#######.............] -38.2  " + right}, "", false,
         {"#"}, {"0:00.1", label, right}},
        // Shorter and longer lines in the same display.
        {{"title (ending)", "0:00", label + "[#######.............] -38.2  [####"}, "", false, {" (ending)"}, {label}},
        {{"t", "0:00.1 / 4:20.3", label + "[#######.............] -38.2  " + right}, "", false, {}, {label}},
        // Warnings, a new width and another number of lines draw whole, as the line redraw.
        {{"t", "0:00.2 / 4:20.3", label + left + "  " + right}, "w1\x1b[K\n", false, {"t\x1b[K", label}, {}},
        {{"t", "0:00.2 / 4:20.3", label + left + "  " + right}, "", true, {label}, {}},
        {{"t", "0:00.3"}, "", false, {}, {}},
        {{"t", "0:00.3", "ch 9 [#...]"}, "", false, {"ch 9"}, {}},
    };
    ModelTerminal term;
    Lines shown;
    std::vector<std::string> warned;
    for (size_t k = 0; k < std::size(steps); ++k) {
        const Step& s = steps[k];
        const std::string out = app::redrawCells(shown, s.lines, s.warnings, s.whole);
        if (!s.warnings.empty()) warned.push_back(s.warnings.substr(0, s.warnings.size() - 4));
        term.feed(out);
        Lines expected = warned;
        expected.insert(expected.end(), s.lines.begin(), s.lines.end());
        EXPECT_EQ(term.above(), expected) << "step " << k;
        for (size_t r = term.row; r < term.rows.size(); ++r) EXPECT_EQ(term.rows[r], "") << "step " << k;
        if (s.lines == shown && s.warnings.empty() && !s.whole) EXPECT_EQ(out, "") << "step " << k;
        for (const std::string& text : s.sent) EXPECT_NE(out.find(text), std::string::npos) << "step " << k << ": " << text;
        for (const std::string& text : s.notSent) EXPECT_EQ(out.find(text), std::string::npos) << "step " << k << ": " << text;
        shown = s.lines;
    }
}

}  // namespace
