// Loudness and level figures of a stereo render, for judging a mix: the integrated
// loudness of ITU-R BS.1770 (K-weighting, 400 ms blocks every 100 ms, the absolute gate
// at -70 LUFS and the relative gate 10 LU below), the sample peak, the DC offset and the
// share of energy below 20 Hz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace authoring {

struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double step(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

class MixMeter {
public:
    explicit MixMeter(double sampleRate);

    // Interleaved left/right samples, full scale at 1.0.
    void add(const float* interleaved, size_t frames);
    // The same for 16-bit samples, full scale at 32,767 (the renderer's scale).
    void add16(const int16_t* interleaved, size_t frames);

    // Integrated loudness in LUFS; -inf (as -1e9) when every block is gated away.
    double integratedLufs() const;
    double peak() const { return peak_; }            // largest magnitude, full scale 1.0
    double dcOffset(int side) const;                  // the mean of one side, full scale 1.0
    // Energy below 20 Hz against the whole energy, in dB (both sides together).
    double subsonicDb() const;
    size_t frames() const { return frames_; }

private:
    void addFrame(double left, double right);

    double rate_;
    Biquad shelf_[2], highPass_[2], subsonic_[2][2];
    size_t blockLength_, hop_;
    std::vector<double> hopEnergy_;  // K-weighted energy of each 100 ms hop, both sides
    double hopSum_ = 0;
    size_t hopFill_ = 0;
    double peak_ = 0;
    double sum_[2] = {0, 0};
    double energy_ = 0, subsonicEnergy_ = 0;
    size_t frames_ = 0;
};

}  // namespace authoring
