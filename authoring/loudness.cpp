/*
 * Meters a stereo mix as it streams by, for loudness, peak, DC offset and the share of energy
 * below about 20 Hz. Both add calls end in addFrame, whose filters carry their state from frame to
 * frame, so frames have to arrive in order and each mix needs its own meter. Samples are not kept,
 * only running totals and one energy per 100 ms hop. The queries compute from these without
 * changing them.
 */
#include "authoring/loudness.h"

#include <algorithm>
#include <cmath>

namespace authoring {

namespace {

// The two stages of the K-weighting at any sample rate: the high shelf of the head and the
// high pass of the revised low-frequency B curve, from their analogue prototypes.
Biquad kShelf(double rate) {
    const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    // The tangent makes up for the frequency warping of the bilinear transform, so the corner
    // stays at f0 at any sample rate.
    const double k = std::tan(M_PI * f0 / rate);
    const double vh = std::pow(10.0, gainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    Biquad f;
    f.b0 = (vh + vb * k / q + k * k) / a0;
    f.b1 = 2.0 * (k * k - vh) / a0;
    f.b2 = (vh - vb * k / q + k * k) / a0;
    f.a1 = 2.0 * (k * k - 1.0) / a0;
    f.a2 = (1.0 - k / q + k * k) / a0;
    return f;
}

Biquad kHighPass(double rate) {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(M_PI * f0 / rate);
    const double a0 = 1.0 + k / q + k * k;
    Biquad f;
    // The coefficients 1, -2, 1 sum to zero, which blocks a constant offset completely.
    f.b0 = 1.0;
    f.b1 = -2.0;
    f.b2 = 1.0;
    f.a1 = 2.0 * (k * k - 1.0) / a0;
    f.a2 = (1.0 - k / q + k * k) / a0;
    return f;
}

// A Butterworth low pass of the second order; two in series give the fourth.
Biquad lowPass(double rate, double f0, double q) {
    const double w = 2.0 * M_PI * f0 / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    Biquad f;
    f.b0 = (1.0 - c) / 2.0 / a0;
    f.b1 = (1.0 - c) / a0;
    f.b2 = f.b0;
    f.a1 = -2.0 * c / a0;
    f.a2 = (1.0 - alpha) / a0;
    return f;
}

// A mean square of 1 gives -0.691. The argument must be above zero, which the callers check first.
double lufs(double meanSquare) { return -0.691 + 10.0 * std::log10(meanSquare); }

}  // namespace

MixMeter::MixMeter(double sampleRate) : rate_(sampleRate) {
    for (int s = 0; s < 2; ++s) {
        shelf_[s] = kShelf(sampleRate);
        highPass_[s] = kHighPass(sampleRate);
        // These two Q values make the pair a fourth-order Butterworth; equal ones would not.
        subsonic_[s][0] = lowPass(sampleRate, 20.0, 0.5411961);
        subsonic_[s][1] = lowPass(sampleRate, 20.0, 1.3065630);
    }
    hop_ = size_t(std::lround(sampleRate * 0.1));
    blockLength_ = 4;  // hops per 400 ms block
}

void MixMeter::addFrame(double left, double right) {
    const double in[2] = {left, right};
    for (int s = 0; s < 2; ++s) {
        const double x = in[s];
        peak_ = std::max(peak_, std::fabs(x));
        sum_[s] += x;
        energy_ += x * x;
        const double low = subsonic_[s][1].step(subsonic_[s][0].step(x));
        subsonicEnergy_ += low * low;
        const double k = highPass_[s].step(shelf_[s].step(x));
        hopSum_ += k * k;
    }
    ++frames_;
    if (++hopFill_ == hop_) {
        hopEnergy_.push_back(hopSum_);
        hopSum_ = 0;
        hopFill_ = 0;
    }
}

void MixMeter::add(const float* interleaved, size_t frames) {
    for (size_t i = 0; i < frames; ++i) addFrame(interleaved[2 * i], interleaved[2 * i + 1]);
}

void MixMeter::add16(const int16_t* interleaved, size_t frames) {
    for (size_t i = 0; i < frames; ++i) addFrame(interleaved[2 * i] / 32767.0, interleaved[2 * i + 1] / 32767.0);
}

double MixMeter::integratedLufs() const {
    std::vector<double> blocks;  // mean square of each 400 ms block, the sides summed
    // Blocks start one hop apart and overlap by three quarters: 10 hops give 7 blocks. An
    // unfinished hop is left out.
    for (size_t i = 0; i + blockLength_ <= hopEnergy_.size(); ++i) {
        double e = 0;
        for (size_t j = 0; j < blockLength_; ++j) e += hopEnergy_[i + j];
        blocks.push_back(e / double(blockLength_ * hop_));
    }
    auto gatedMean = [&](double threshold) {
        double sum = 0;
        size_t n = 0;
        for (double b : blocks) {
            if (b > 0 && lufs(b) > threshold) {
                sum += b;
                ++n;
            }
        }
        return n ? sum / double(n) : 0.0;
    };
    // The first pass drops near silence, the second whatever lies more than 10 LU below the mean
    // of the rest. With no block left, as in a mix shorter than 400 ms, the result is -1e9.
    const double absolute = gatedMean(-70.0);
    if (absolute <= 0) return -1e9;
    const double relative = gatedMean(lufs(absolute) - 10.0);
    return relative > 0 ? lufs(relative) : -1e9;
}

double MixMeter::dcOffset(int side) const { return frames_ ? sum_[side] / double(frames_) : 0.0; }

double MixMeter::subsonicDb() const {
    if (energy_ <= 0) return -1e9;
    // The floor keeps the logarithm finite when the low band is empty.
    return 10.0 * std::log10(std::max(subsonicEnergy_, 1e-300) / energy_);
}

}  // namespace authoring
