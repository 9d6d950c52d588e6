// Shared set-up of the effect unit tests: rate constants at 44,100 Hz under the synthesis
// numeric mode, and bit-exact comparison of float blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "synth/base/synth_math.h"

namespace fxtest {

// The constants of 44,100 Hz, at which the unit tests set their units.
inline const synth::RateConstants kRate = synth::rateConstants(44100);

class FxFixture : public ::testing::Test {
protected:
    synth::NumericMode mode_;
};

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (synth::floatBits(a[i]) != synth::floatBits(b[i])) return false;
    return true;
}

// Index of the first element whose bits are not those of +0.0, or -1.
inline int firstNonZero(const std::vector<float>& v, int start = 0, int stride = 1) {
    for (size_t i = start; i < v.size(); i += stride)
        if (synth::floatBits(v[i]) != 0) return int(i);
    return -1;
}

}  // namespace fxtest
