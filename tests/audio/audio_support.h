// Shared pieces of the audio tests: an independent statement of the 16-bit conversion, a
// known non-silent signal to drive the stream with, and a guard for the SDL driver choice.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace audiotest {

// Nearest integer (ties to even) of the float product, limited to +-32,600; finite products
// beyond the 32-bit range give -32,600; NaN and infinities give 0.
inline int16_t expectedSample(float x, float scale) {
    if (std::isnan(x) || std::isinf(x)) return 0;
    const float y = x * scale;
    if (std::isnan(y) || !(std::fabs(double(y)) < 2147483648.0)) return -32600;
    double r = std::nearbyint(double(y));
    if (r > 32600.0) r = 32600.0;
    if (r < -32600.0) r = -32600.0;
    return static_cast<int16_t>(r);
}

// Sample frame n of a signal that sweeps past both limits, never converts to 0 on the left,
// and has a NaN on the right now and then.
inline void rampFrame(uint64_t n, float* left, float* right) {
    const int32_t k = int32_t((n * 37u) % 2000u);
    *left = float(k - 1000) / 900.0f + (k == 1000 ? 0.001f : 0.0f);
    *right = (n % 1009u == 7u) ? NAN : -0.5f * *left + 0.25f;
}

// A render callback that continues the ramp from where its last call ended.
struct RampSource {
    uint64_t next = 0;
    uint32_t calls = 0;
    uint32_t largestCall = 0;
    std::vector<uint32_t> counts;
    static void render(void* user, float* buffer, uint32_t count) {
        RampSource& s = *static_cast<RampSource*>(user);
        for (uint32_t i = 0; i < count; ++i) rampFrame(s.next + i, &buffer[2 * i], &buffer[2 * i + 1]);
        s.next += count;
        ++s.calls;
        if (count > s.largestCall) s.largestCall = count;
        if (s.counts.size() < 100000) s.counts.push_back(count);
    }
};

inline std::vector<int16_t> expectedRamp(uint64_t first, uint64_t frames, float scale) {
    std::vector<int16_t> out(2 * frames);
    for (uint64_t i = 0; i < frames; ++i) {
        float l, r;
        rampFrame(first + i, &l, &r);
        out[2 * i] = expectedSample(l, scale);
        out[2 * i + 1] = expectedSample(r, scale);
    }
    return out;
}

// Sets SDL_AUDIODRIVER (and SDL_DISKAUDIOFILE) for one test and puts back what was there.
class DriverChoice {
public:
    DriverChoice(const char* driver, const char* diskFile = nullptr) {
        save("SDL_AUDIODRIVER", &driver_);
        save("SDL_DISKAUDIOFILE", &disk_);
        setenv("SDL_AUDIODRIVER", driver, 1);
        if (diskFile) setenv("SDL_DISKAUDIOFILE", diskFile, 1);
    }
    ~DriverChoice() {
        restore("SDL_AUDIODRIVER", driver_);
        restore("SDL_DISKAUDIOFILE", disk_);
    }
    DriverChoice(const DriverChoice&) = delete;
    DriverChoice& operator=(const DriverChoice&) = delete;

private:
    struct Saved {
        bool present = false;
        std::string value;
    };
    static void save(const char* name, Saved* s) {
        const char* v = std::getenv(name);
        s->present = v != nullptr;
        if (v) s->value = v;
    }
    static void restore(const char* name, const Saved& s) {
        if (s.present) setenv(name, s.value.c_str(), 1);
        else unsetenv(name);
    }
    Saved driver_, disk_;
};

}  // namespace audiotest
