/*
 * Turns a share from 0 to 1 into a text bar and redraws it in place on standard error. Redraws
 * happen when the whole percentage changes, so frequent progress calls cost little, and finishing
 * ends the line and readies the bar for another run.
 */
#include "app/progress_bar.h"

#include <cstdio>

namespace app {

namespace {

constexpr int kWidth = 40;

}  // namespace

std::string ProgressBar::line(float share) const {
    // Written as a negation so that NaN becomes 0 too.
    if (!(share > 0.0f)) share = 0.0f;
    if (share > 1.0f) share = 1.0f;
    const int percent = int(share * 100.0f);
    // Integer division rounds down: 45 percent fills 18 of 40 cells.
    const int filled = percent * kWidth / 100;
    double lead = leadIn_ > 0.0 ? (leadIn_ < 1.0 ? leadIn_ : 1.0) : 0.0;
    const int leadCells = int(lead * kWidth);
    std::string bar(size_t(kWidth), '.');
    for (int i = 0; i < filled; ++i) bar[size_t(i)] = i < leadCells ? '-' : '#';
    char text[kWidth + 32];
    const bool inLeadIn = double(share) < lead;
    std::snprintf(text, sizeof text, "[%s] %3d%%%s", bar.c_str(), percent,
                  inLeadIn ? " lead-in" : (leadCells > 0 ? " writing" : ""));
    return text;
}

void ProgressBar::update(float share) {
    if (!enabled_) return;
    if (share < 0.0f) share = 0.0f;
    if (share > 1.0f) share = 1.0f;
    const int percent = int(share * 100.0f);
    if (percent == shown_) return;
    shown_ = percent;
    // The trailing spaces clear what a longer label left.
    std::fprintf(stderr, "\r%s   ", line(share).c_str());
    std::fflush(stderr);
}

void ProgressBar::finish() {
    if (enabled_ && shown_ >= 0) std::fputs("\n", stderr);
    shown_ = -1;
}

}  // namespace app
