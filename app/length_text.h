// Lengths and sizes as every command prints them, so that info, play and render agree:
// a clock of minutes, seconds and tenths (hours in front from one hour on), truncated
// toward zero, and milliseconds truncated.
#pragma once

#include <cstdint>
#include <string>

namespace app {

inline constexpr uint64_t kDaySeconds = 24 * 60 * 60;

// m:ss.s, or h:mm:ss.s from one hour on; negative times show as 0:00.0.
std::string formatClock(double seconds);
// The clock of a number of sample frames at a rate, counted in whole tenths.
std::string formatFrames(uint64_t frames, uint32_t rate);
// Milliseconds of a number of sample frames, truncated.
uint64_t framesToMs(uint64_t frames, uint32_t rate);
// A byte count in the largest unit that keeps a whole number in front: "17.2 GB".
std::string formatBytes(uint64_t bytes);

}  // namespace app
