// A one-line progress bar on standard error, drawn only when it is a terminal.
#pragma once

namespace app {

class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    void update(float share);
    void finish();

private:
    bool enabled_;
    int shown_ = -1;
};

}  // namespace app
