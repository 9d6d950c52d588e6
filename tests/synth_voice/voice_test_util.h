// Shared set-up of the voice unit tests: rate constants at 44,100 Hz under the synthesis
// numeric mode.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "synth/base/synth_math.h"

namespace voicetest {

// The constants of 44,100 Hz, at which the unit tests set their units.
inline const synth::RateConstants kRate = synth::rateConstants(44100);

class RateFixture : public ::testing::Test {
protected:
    synth::NumericMode mode_;
};

inline bool allFinite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (synth::floatBits(a[i]) != synth::floatBits(b[i])) return false;
    return true;
}

}  // namespace voicetest
