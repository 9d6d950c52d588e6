// The lowest sample rate at which the synthesizer renders natively: every filter and the
// reverb, at the extremes of their settings, measured for a bounded response at candidate
// rates. Below the bound the render path runs the synthesizer at 44,100 Hz and resamples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "audio/resampler.h"
#include "synth/base/synth_math.h"
#include "synth/engine/synth_instance.h"
#include "synth/units/bass_boost.h"
#include "synth/units/dc_filter.h"
#include "synth/units/master_filter.h"
#include "synth/units/oscillator.h"
#include "synth/units/reverb.h"
#include "synth/units/voice_filter.h"

namespace {

// A response beyond this, or one that is not finite, has run away: the units' outputs
// are nominally within +-1.
constexpr float kRunaway = 1.0e4f;

// Stability is a property of the step, so every rate runs the same number of samples:
// full-scale noise (an impulse first) for the first window, then silence. A stable unit
// rings down after its drive, or holds its level when it has no damping at all; an
// unstable one grows. The level of the last window over that of the window before is the
// growth; rounding lets a lossless unit drift by far less than this margin.
constexpr int kWindow = 44100;
constexpr int kWindows = 5;
constexpr double kDrivenGrowth = 1.001;
// The noise oscillator feeds its filter its own noise, which never stops: the level of a
// stable but barely damped filter wanders by some per cent from window to window.
constexpr double kSelfDrivenGrowth = 1.1;

constexpr int kBlock = 128;

std::vector<float> drive() {
    std::vector<float> x(size_t(kWindows * kWindow / kBlock * kBlock), 0.0f);
    uint32_t seed = 12345;
    x[0] = 1.0f;
    for (int i = 1; i < kWindow; ++i) {
        seed = synth::lcgNext(seed);
        x[size_t(i)] = float(int32_t(seed)) * (1.0f / 2147483648.0f);
    }
    return x;
}

struct Response {
    bool bounded;
    double growth;  // RMS of the last window over that of the window before
};

Response measure(const std::vector<float>& y, double allowedGrowth) {
    for (float v : y) {
        if (!std::isfinite(v) || std::fabs(v) > kRunaway) return {false, INFINITY};
    }
    auto rms = [&](size_t from, size_t to) {
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += double(y[i]) * double(y[i]);
        return std::sqrt(sum / double(to - from));
    };
    const size_t end = y.size(), w = size_t(kWindow);
    const double before = rms(end - 2 * w, end - w), last = rms(end - w, end);
    // A unit that has fallen silent (or to its denormal guard's offset) has not grown.
    const double growth = last < 1e-4 ? 0.0 : last / before;
    return {growth <= allowedGrowth, growth};
}

// One unit at one extreme setting; the rate constants are set before it is called.
struct Probe {
    std::string name;
    double allowedGrowth;
    std::function<std::vector<float>(const std::vector<float>& mono)> run;
};

// The rate constants the probes are set with: the rate under measurement.
synth::RateConstants gRate = synth::rateConstants(44100);

std::vector<Probe> probes() {
    std::vector<Probe> out;
    // Voice filter (also the distortion's filter modes): state-variable and ladder
    // families, cutoff 127 (a patch byte) and 128 (modulated), resonance 0, 127, 128.
    for (int mode : {1, 6}) {
        for (float cutoff : {127.0f, 128.0f}) {
            for (float resonance : {0.0f, 127.0f, 128.0f}) {
                char name[64];
                std::snprintf(name, sizeof name, "voice filter %s cutoff %.0f resonance %.0f",
                              mode == 1 ? "svf" : "ladder", cutoff, resonance);
                out.push_back({name, kDrivenGrowth, [=](const std::vector<float>& x) {
                                   synth::VoiceFilter f{};
                                   synth::filterInit(f);
                                   synth::filterSet(f, float(mode), cutoff, resonance, gRate);
                                   std::vector<float> y(x.size());
                                   for (size_t i = 0; i < x.size(); i += kBlock) {
                                       synth::filterRender(f, x.data() + i, y.data() + i, kBlock);
                                   }
                                   return y;
                               }});
            }
        }
    }
    // The noise oscillator's own filter: its frequency follows transpose and detune up
    // to 128; its damping falls with the colour. At colour 128 (modulated) the damping is
    // 0 and the filter is a lossless resonator fed by its own noise at every rate, whose
    // level wanders without a trend: it tells no rate from another and is left out.
    // Less damping keeps it stable to lower rates (colour 64 from 32,000 Hz, 127 from
    // 24,000), and a barely damped filter's level wanders with its noise: colours 0 and 64
    // find its bound.
    for (float colour : {0.0f, 64.0f}) {
        char name[64];
        std::snprintf(name, sizeof name, "noise oscillator transpose 128 colour %.0f", colour);
        out.push_back({name, kSelfDrivenGrowth, [=](const std::vector<float>& x) {
                           synth::Oscillator o{};
                           synth::oscInit(o, 0);
                           const float p[6] = {4.0f, 0.0f, 128.0f, 128.0f, colour, 128.0f};
                           synth::oscSet(o, p, gRate);
                           std::vector<float> y(x.size(), 0.0f);
                           for (size_t i = 0; i < x.size(); i += kBlock) {
                               synth::oscRender(o, y.data() + i, kBlock, nullptr, nullptr);
                           }
                           return y;
                       }});
    }
    out.push_back({"dc filter", kDrivenGrowth, [](const std::vector<float>& x) {
                       synth::DcFilter dc{};
                       synth::dcClear(dc);
                       std::vector<float> y(x.size());
                       for (size_t i = 0; i < x.size(); i += kBlock) {
                           synth::dcFilterRender(dc, x.data() + i, y.data() + i, kBlock);
                       }
                       return y;
                   }});
    // Stereo units take the drive on both sides; the left side is measured.
    auto stereo = [](const std::vector<float>& x) {
        std::vector<float> s(2 * x.size());
        for (size_t i = 0; i < x.size(); ++i) s[2 * i] = s[2 * i + 1] = x[i];
        return s;
    };
    auto left = [](const std::vector<float>& s) {
        std::vector<float> y(s.size() / 2);
        for (size_t i = 0; i < y.size(); ++i) y[i] = s[2 * i];
        return y;
    };
    for (float value : {1.0f, 127.0f, 128.0f}) {
        char name[64];
        std::snprintf(name, sizeof name, "bass boost %.0f", value);
        out.push_back({name, kDrivenGrowth, [=](const std::vector<float>& x) {
                           synth::BassBoost b{};
                           synth::boostSet(b, value, gRate);
                           std::vector<float> s = stereo(x);
                           for (size_t i = 0; i < x.size(); i += kBlock) synth::boostRender(b, s.data() + 2 * i, kBlock);
                           return left(s);
                       }});
    }
    for (int low : {0, 127}) {
        for (int high : {0, 127}) {
            char name[64];
            std::snprintf(name, sizeof name, "master filters low cut %d high cut %d", low, high);
            out.push_back({name, kDrivenGrowth, [=](const std::vector<float>& x) {
                               synth::MasterFilter m{};
                               const float a = (float(low) + 1.0f) * synth::kParamScale;
                               const float b = (float(high) + 1.0f) * synth::kParamScale;
                               m.lowCutCoef = a * a;
                               m.highCutCoef = b * b;
                               std::vector<float> s = stereo(x);
                               // The chain's high cut is off at a coefficient of 1.0.
                               for (size_t i = 0; i < x.size(); ++i) {
                                   float& y = s[2 * i];
                                   y = synth::masterLowCutStep(y, m.lowCutL, m.lowCutCoef);
                                   if (m.highCutCoef != 1.0f) y = synth::masterHighCutStep(y, m.highCutL, m.highCutCoef);
                               }
                               return left(s);
                           }});
        }
    }
    // The reverb: decay time, damping and low cut at both ends, full input.
    for (int time : {0, 127}) {
        for (int damp : {0, 127}) {
            for (int lowCut : {0, 127}) {
                char name[64];
                std::snprintf(name, sizeof name, "reverb time %d damping %d low cut %d", time, damp, lowCut);
                out.push_back({name, kDrivenGrowth, [=](const std::vector<float>& x) {
                                   static synth::Reverb r;
                                   synth::reverbInit(r);
                                   const float q[4] = {float(time), float(damp), float(lowCut), 127.0f};
                                   synth::reverbSet(r, q, gRate);
                                   std::vector<float> s(2 * x.size(), 0.0f);
                                   for (size_t i = 0; i < x.size(); i += kBlock) {
                                       synth::reverbRender(r, x.data() + i, s.data() + 2 * i, kBlock);
                                   }
                                   return left(s);
                               }});
            }
        }
    }
    return out;
}

// The first probe that runs away at this rate, or empty when all stay bounded.
std::string firstRunaway(int rate, const std::vector<Probe>& all, std::vector<Response>* figures = nullptr) {
    gRate = synth::rateConstants(rate);
    const std::vector<float> x = drive();
    std::string failed;
    for (const Probe& p : all) {
        const Response r = measure(p.run(x), p.allowedGrowth);
        if (figures) figures->push_back(r);
        if (!r.bounded && failed.empty()) {
            failed = p.name;
            if (!figures) break;
        }
    }
    return failed;
}

TEST(NativeRateBound, IsTheLowestRateAtWhichEveryFilterAndTheReverbStayBounded) {
    const std::vector<Probe> all = probes();
    const int kCandidates[] = {8000,  11025, 16000, 22050, 24000, 32000, 34000, 38000,
                               40000, 42000, 43000, 43500, 44000, 44100, 48000, 96000};
    // The figures: the peak of every probe at every candidate rate.
    std::vector<std::vector<Response>> table;
    for (int rate : kCandidates) {
        table.emplace_back();
        firstRunaway(rate, all, &table.back());
    }
    std::printf("%-52s", "level growth per 44,100 samples");
    for (int rate : kCandidates) std::printf(" %6d", rate);
    std::printf("\n");
    for (size_t p = 0; p < all.size(); ++p) {
        std::printf("%-52s", all[p].name.c_str());
        for (size_t r = 0; r < table.size(); ++r) {
            if (table[r][p].bounded) std::printf(" %6.3f", table[r][p].growth);
            else if (std::isfinite(table[r][p].growth)) std::printf(" %5.2f!", table[r][p].growth);
            else std::printf(" %6s", "inf");
        }
        std::printf("\n");
    }
    // Every candidate from the native bound up is stable in every probe, and every one
    // below the measured bound has a probe that runs away.
    int lo = 0, hi = 0;  // the highest candidate that runs away, the lowest that does not
    for (size_t r = 0; r < table.size(); ++r) {
        bool allBounded = true;
        for (const Response& resp : table[r]) allBounded = allBounded && resp.bounded;
        if (kCandidates[r] >= audio::kLowestNativeRate) {
            EXPECT_TRUE(allBounded) << kCandidates[r] << " Hz";
        }
        if (!allBounded) lo = std::max(lo, kCandidates[r]);
        else if (hi == 0 || kCandidates[r] < hi) hi = kCandidates[r];
    }
    ASSERT_LT(lo, hi) << "a candidate runs away above one that does not";
    // The measured bound, to the hertz.
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        (firstRunaway(mid, all).empty() ? hi : lo) = mid;
    }
    std::printf("stable from %d Hz; at %d Hz %s runs away\n", hi, lo, firstRunaway(lo, all).c_str());
    // The reverb flushes its network when a result underflows, which the silence after the
    // drive brings about, so a measurement finds its slowest growths a little low: its
    // damped combs' loop gain at the top of the band (damping 127, decay 127) passes 1
    // below about 43,570 Hz. The native bound is the next rate in use above both, so that
    // no rate below it but a narrow band is resampled for nothing.
    EXPECT_LE(hi, audio::kLowestNativeRate);
    EXPECT_GT(hi, audio::kLowestNativeRate - 1000);
}

}  // namespace
