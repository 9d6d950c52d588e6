// The terminal side of play and live: keys read without Enter, the level meters, the volume.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

namespace app {

// Keys without Enter and without echo, while Ctrl-C still raises its signal.
class RawKeys {
public:
    explicit RawKeys(bool enabled);
    ~RawKeys();
    RawKeys(const RawKeys&) = delete;
    RawKeys& operator=(const RawKeys&) = delete;

    // True when q or a lone Escape was typed (an arrow key's escape sequence is not one).
    bool quitTyped();
    // Whether the keys are read at all: only then is there anything to wait for on input.
    bool active() const { return active_; }

private:
    termios saved_{};
    bool active_ = false;
};

// A level in dB: a peak (20 log10) or a mean square (10 log10); -inf for silence.
float toDb(float level, bool meanSquare);

// A meter of width characters from -60 dB to 0 dB, with its value: "[#####....] -12.3".
std::string meterBar(float db, int width);

// The terminal output that turns the display `shown` (drawn by an earlier call, the cursor
// at the start of the line below it) into `lines`, the cursor below them again. Only the
// lines that differ are rewritten, so an unchanged display costs no output at all. The
// warning lines in `above` (each ending in an erase and a newline) go above the display;
// with them, with `whole` set or with another number of lines, the display is drawn whole,
// and the lines a shorter display leaves over are cleared.
std::string redrawText(const std::vector<std::string>& shown, const std::vector<std::string>& lines,
                       const std::string& above, bool whole);

// As redrawText, but a line that changed has only its changed cells rewritten: the cursor
// goes to each run of changed characters (runs a few cells apart are joined, since a jump
// costs about as much as the cells between), and a line that got shorter is erased past
// its new end. An unchanged display costs no output at all.
std::string redrawCells(const std::vector<std::string>& shown, const std::vector<std::string>& lines,
                        const std::string& above, bool whole);

// Writes all of text to the file descriptor in one write where the system takes it whole,
// so a redraw reaches the terminal in one piece.
void writeAll(int fd, const std::string& text);

// The output volume of play and live: 0 to 2.
bool parseVolume(const char* text, float* volume);

}  // namespace app
