// The random states and signals of the vector-table tests: a plain linear congruential
// generator, so that every run draws the same cases.
#pragma once

#include <cstdint>

namespace lanetest {

struct Random {
    uint32_t s;
    uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s;
    }
    float unit() { return float(next() >> 8) * (1.0f / 16777216.0f); }
    float range(float lo, float hi) { return lo + (hi - lo) * unit(); }
    int pick(int count) { return int((next() >> 8) % uint32_t(count)); }
};

}  // namespace lanetest
