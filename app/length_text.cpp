// The clock, millisecond and size texts shared by info, play and render.
#include "app/length_text.h"

#include <cstdio>

namespace app {

namespace {

// Brings lengths down to whole tenths and prints them from there, so seconds, minutes and hours
// come from one truncated integer and no rounding can show 60 seconds. For example, 36615 tenths
// are 3661 s and print as 1:01:01.5.
std::string clockOfTenths(uint64_t tenths) {
    const uint64_t seconds = tenths / 10, minutes = seconds / 60, hours = minutes / 60;
    char text[48];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%llu", (unsigned long long)hours,
                      (unsigned long long)(minutes % 60), (unsigned long long)(seconds % 60),
                      (unsigned long long)(tenths % 10));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu.%llu", (unsigned long long)minutes,
                      (unsigned long long)(seconds % 60), (unsigned long long)(tenths % 10));
    }
    return text;
}

}  // namespace

std::string formatClock(double seconds) {
    // Written as a negated comparison so that NaN, which fails every comparison, also takes this
    // way out and does not reach the integer conversion.
    if (!(seconds > 0)) return clockOfTenths(0);
    return clockOfTenths(uint64_t(seconds * 10.0));
}

std::string formatFrames(uint64_t frames, uint32_t rate) {
    if (rate == 0) return clockOfTenths(0);
    // The product is formed in 128 bits, as frames * 10 could overflow 64. At 44100 Hz, 44099
    // frames give 9 tenths, not 10.
    const unsigned __int128 tenths = (unsigned __int128)frames * 10 / rate;
    return clockOfTenths(uint64_t(tenths));
}

uint64_t framesToMs(uint64_t frames, uint32_t rate) {
    if (rate == 0) return 0;
    return uint64_t((unsigned __int128)frames * 1000 / rate);
}

std::string formatBytes(uint64_t bytes) {
    static const char* kUnits[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
    double value = double(bytes);
    int unit = 0;
    // Steps of 1000, not 1024; the limit of 5 keeps unit inside kUnits, so larger sizes stay in
    // PB.
    while (value >= 1000.0 && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    if (unit == 0) std::snprintf(text, sizeof text, "%llu bytes", (unsigned long long)bytes);
    else std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

}  // namespace app
