// The libsoxr converter behind the resampled render rates.
#include "audio/resampler.h"

#include <soxr.h>

#include <algorithm>

namespace audio {

namespace {

constexpr size_t kOutFrames = 8192;

soxr_t handle(const Resampler& r) { return static_cast<soxr_t>(r.soxr); }

// Delivers frames up to the stream's scaled length and no further.
bool deliverUpTo(Resampler& r, const float* frames, size_t count, uint64_t limit) {
    if (r.framesOut >= limit) return true;
    count = size_t(std::min<uint64_t>(count, limit - r.framesOut));
    if (count == 0) return true;
    r.framesOut += count;
    return r.deliver(r.context, frames, count);
}

}  // namespace

uint64_t resampledLength(uint64_t inFrames, uint32_t inRate, uint32_t outRate) {
    // In 128 bits: a song of days at 96,000 Hz passes 64 bits in the product.
    const unsigned __int128 product = (unsigned __int128)inFrames * outRate + inRate / 2;
    return uint64_t(product / inRate);
}

bool resamplerOpen(Resampler& r, uint32_t inRate, uint32_t outRate, ResampledFrames deliver, void* context) {
    resamplerClose(r);
    r.inRate = inRate;
    r.outRate = outRate;
    r.framesIn = r.framesOut = 0;
    r.deliver = deliver;
    r.context = context;
    r.error.clear();
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    // One thread: the conversion is a small part of a render, and the same on every machine.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    soxr_t s = soxr_create(double(inRate), double(outRate), 2, &err, &io, &quality, &runtime);
    if (err || !s) {
        r.error = std::string("the resampler cannot start: ") + (err ? err : "no reason given");
        return false;
    }
    r.soxr = s;
    r.out.assign(2 * kOutFrames, 0.0f);
    return true;
}

bool resamplerPush(Resampler& r, const float* interleaved, size_t frames) {
    r.framesIn += frames;
    size_t offset = 0;
    // soxr takes what it can each call and says how much; the rest goes in again.
    do {
        size_t used = 0, made = 0;
        soxr_error_t err = soxr_process(handle(r), interleaved + 2 * offset, frames - offset, &used, r.out.data(),
                                        kOutFrames, &made);
        if (err) {
            r.error = std::string("the resampler failed: ") + err;
            return false;
        }
        offset += used;
        if (!deliverUpTo(r, r.out.data(), made, UINT64_MAX)) return false;
        if (used == 0 && made == 0) break;
    } while (offset < frames);
    return true;
}

bool resamplerFinish(Resampler& r) {
    const uint64_t length = resampledLength(r.framesIn, r.inRate, r.outRate);
    for (;;) {
        size_t made = 0;
        soxr_error_t err = soxr_process(handle(r), nullptr, 0, nullptr, r.out.data(), kOutFrames, &made);
        if (err) {
            r.error = std::string("the resampler failed: ") + err;
            return false;
        }
        if (made == 0) break;
        if (!deliverUpTo(r, r.out.data(), made, length)) return false;
    }
    // The converter's own ending can fall a frame or two short of the scaled length.
    std::fill(r.out.begin(), r.out.end(), 0.0f);
    while (r.framesOut < length) {
        if (!deliverUpTo(r, r.out.data(), std::min<uint64_t>(kOutFrames, length - r.framesOut), length)) return false;
    }
    return true;
}

void resamplerClose(Resampler& r) {
    if (r.soxr) soxr_delete(handle(r));
    r.soxr = nullptr;
}

}  // namespace audio
