// A one-line progress bar on standard error, drawn only when it is a terminal. An
// excerpt's lead-in, rendered but not written, shows as '-' before the written part's '#'.
#pragma once

#include <string>

namespace app {

class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    // The share of the render before the first written frame.
    void setLeadIn(double share) { leadIn_ = share; }
    void update(float share);
    void finish();
    // The bar's text for a share done: "[---###....]  45% lead-in" and the like.
    std::string line(float share) const;

private:
    bool enabled_;
    double leadIn_ = 0.0;
    int shown_ = -1;
};

}  // namespace app
