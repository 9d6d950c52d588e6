// Sample-rate conversion of rendered float stereo (libsoxr, very high quality), for the
// rates below which the synthesizer's filters and reverb are unstable as defined: there
// the synthesizer runs at 44,100 Hz and its output is converted to the rate asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace audio {

// The lowest rate rendered natively; tests/render/rate_bound_test.cpp measures it.
inline constexpr int kLowestNativeRate = 44100;
// The rate the synthesizer runs at for the rates below.
inline constexpr uint32_t kSynthesisRate = 44100;

inline bool rateNeedsResampling(uint32_t rate) { return rate < uint32_t(kLowestNativeRate); }

// The length in sample frames at outRate of inFrames at inRate, rounded to nearest.
uint64_t resampledLength(uint64_t inFrames, uint32_t inRate, uint32_t outRate);

// Hands converted sample frames on; false stops the conversion.
using ResampledFrames = bool (*)(void* context, const float* interleaved, size_t frames);

// Converts a stream of interleaved stereo frames, then ends it with exactly the number of
// frames its length scales to, so that a file's size is known before the first frame.
struct Resampler {
    void* soxr = nullptr;
    uint32_t inRate = 0;
    uint32_t outRate = 0;
    uint64_t framesIn = 0;
    uint64_t framesOut = 0;
    ResampledFrames deliver = nullptr;
    void* context = nullptr;
    std::vector<float> out;
    std::string error;
};

bool resamplerOpen(Resampler& r, uint32_t inRate, uint32_t outRate, ResampledFrames deliver, void* context);
bool resamplerPush(Resampler& r, const float* interleaved, size_t frames);
// Drains the converter and pads or trims to resampledLength of all frames pushed.
bool resamplerFinish(Resampler& r);
void resamplerClose(Resampler& r);

}  // namespace audio
