#include "app/progress_bar.h"

#include <cstdio>

namespace app {

void ProgressBar::update(float share) {
    if (!enabled_) return;
    if (share < 0.0f) share = 0.0f;
    if (share > 1.0f) share = 1.0f;
    const int percent = int(share * 100.0f);
    if (percent == shown_) return;
    shown_ = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    char line[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) line[i] = i < filled ? '#' : '.';
    line[kWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", line, percent);
    std::fflush(stderr);
}

void ProgressBar::finish() {
    if (enabled_ && shown_ >= 0) std::fputs("\n", stderr);
    shown_ = -1;
}

}  // namespace app
