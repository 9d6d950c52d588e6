// The terminal side of play and live: keys read without Enter, the level meters, the volume.
#include "app/terminal.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace app {

namespace {
constexpr float kFloorDb = -60.0f;
}

RawKeys::RawKeys(bool enabled) {
    if (!enabled || tcgetattr(0, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(0, TCSANOW, &raw) == 0;
}

RawKeys::~RawKeys() {
    if (active_) tcsetattr(0, TCSANOW, &saved_);
}

bool RawKeys::quitTyped() {
    if (!active_) return false;
    unsigned char keys[32];
    const ssize_t n = read(0, keys, sizeof keys);
    if (n <= 0) return false;
    if (n == 1 && keys[0] == 27) return true;
    for (ssize_t i = 0; i < n; ++i) {
        if (keys[i] == 27) break;
        if (keys[i] == 'q' || keys[i] == 'Q') return true;
    }
    return false;
}

float toDb(float level, bool meanSquare) {
    if (!(level > 0.0f)) return -INFINITY;
    const double db = (meanSquare ? 10.0 : 20.0) * std::log10(double(level));
    return float(db);
}

std::string meterBar(float db, int width) {
    int filled = 0;
    if (db > kFloorDb) filled = int((db - kFloorDb) / -kFloorDb * float(width) + 0.5f);
    if (filled > width) filled = width;
    std::string bar(size_t(width), '.');
    for (int i = 0; i < filled; ++i) bar[size_t(i)] = '#';
    char value[16];
    if (db > kFloorDb) std::snprintf(value, sizeof value, "%6.1f", double(db));
    else std::snprintf(value, sizeof value, "%6s", "-inf");
    return "[" + bar + "]" + value;
}

std::string redrawText(const std::vector<std::string>& shown, const std::vector<std::string>& lines,
                       const std::string& above, bool whole) {
    const size_t n = lines.size();
    std::string out;
    if (whole || !above.empty() || shown.size() != n) {
        if (!shown.empty()) out += "\x1b[" + std::to_string(shown.size()) + "F";
        out += above;
        for (const std::string& text : lines) out += text + "\x1b[K\n";
        // Lines left over from a longer display are cleared.
        if (above.empty() && shown.size() > n) {
            for (size_t i = n; i < shown.size(); ++i) out += "\x1b[K\n";
            out += "\x1b[" + std::to_string(shown.size() - n) + "F";
        }
        return out;
    }
    // The cursor goes from line to changed line with "previous line" and "next line", which
    // also bring it to the first column, and ends where it began.
    size_t row = n;
    for (size_t i = 0; i < n; ++i) {
        if (lines[i] == shown[i]) continue;
        if (row > i) out += "\x1b[" + std::to_string(row - i) + "F";
        else if (row < i) out += "\x1b[" + std::to_string(i - row) + "E";
        out += lines[i] + "\x1b[K";
        row = i;
    }
    if (row < n) out += "\x1b[" + std::to_string(n - row) + "E";
    return out;
}

std::string redrawCells(const std::vector<std::string>& shown, const std::vector<std::string>& lines,
                        const std::string& above, bool whole) {
    const size_t n = lines.size();
    if (whole || !above.empty() || shown.size() != n) return redrawText(shown, lines, above, whole);
    // A jump to a column is "ESC [ col G": joining runs closer than this rewrites the cells
    // between instead.
    constexpr size_t kJoinGap = 6;
    std::string out;
    size_t row = n;  // the cursor starts (and ends) at the first column below the display
    auto toRow = [&](size_t i) {
        if (row > i) out += "\x1b[" + std::to_string(row - i) + "F";
        else if (row < i) out += "\x1b[" + std::to_string(i - row) + "E";
        row = i;
    };
    auto toColumn = [&](size_t col) { out += "\x1b[" + std::to_string(col + 1) + "G"; };
    for (size_t i = 0; i < n; ++i) {
        const std::string& was = shown[i];
        const std::string& now = lines[i];
        if (was == now) continue;
        toRow(i);
        // The cursor stands at the first column after "previous line" and "next line".
        size_t col = 0;
        size_t at = 0;
        for (;;) {
            // Cells past the old end differ from the blank they replace.
            while (at < now.size() && at < was.size() && now[at] == was[at]) ++at;
            if (at >= now.size()) break;
            // The run goes on until kJoinGap cells in a row match or the line ends; the
            // matching cells at its end are left out.
            size_t end = at + 1, same = 0;
            while (end < now.size() && same < kJoinGap) {
                same = end < was.size() && now[end] == was[end] ? same + 1 : 0;
                ++end;
            }
            end -= same;
            if (col != at) toColumn(at);
            out.append(now, at, end - at);
            col = end;
            at = end;
        }
        if (now.size() < was.size()) {
            if (col != now.size()) toColumn(now.size());
            out += "\x1b[K";
        }
    }
    if (row < n) out += "\x1b[" + std::to_string(n - row) + "E";
    return out;
}

void writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t done = write(fd, p, left);
        if (done < 0 && errno == EINTR) continue;
        // A terminal that went away takes nothing more; the player plays on without it.
        if (done <= 0) return;
        p += done;
        left -= size_t(done);
    }
}

bool parseVolume(const char* text, float* volume) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(text, &end);
    if (errno != 0 || *end != '\0' || !(v >= 0.0f && v <= 2.0f)) return false;
    *volume = v;
    return true;
}

}  // namespace app
