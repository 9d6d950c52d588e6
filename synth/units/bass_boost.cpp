// Low shelf with its corner at 150 Hz and shelf slope 1; A = 2^(value/128), so the gain
// below the corner, A^2, reaches a factor of 4 at 128.
#include "synth/units/bass_boost.h"

#include <cmath>

#include "synth/base/synth_math.h"

namespace synth {

void boostSet(BassBoost& b, float value, const RateConstants& rate) {
    b.on = toInt32(value);
    // Off keeps the old coefficients and memories: switching back on resumes from them.
    if (b.on == 0) return;
    const float A = pow2(value * kParamScale);
    const float cw = rate.bassBoostCos;
    const float sw = rate.bassBoostSin;
    const float beta = std::sqrt((A * A + 1.0f) - (A - 1.0f) * (A - 1.0f)) * sw;
    const float a0 = ((A + 1.0f) + (A - 1.0f) * cw) + beta;
    const float a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * cw);
    const float a2 = ((A + 1.0f) + (A - 1.0f) * cw) - beta;
    const float b0 = A * (((A + 1.0f) - (A - 1.0f) * cw) + beta);
    const float b1 = (2.0f * A) * ((A - 1.0f) - (A + 1.0f) * cw);
    const float b2 = A * (((A + 1.0f) - (A - 1.0f) * cw) - beta);
    b.a1 = a1 / a0;
    b.a2 = a2 / a0;
    b.b0 = b0 / a0;
    b.b1 = b1 / a0;
    b.b2 = b2 / a0;
}

namespace {

void side(const BassBoost& b, float* s, int n, float& x1, float& x2, float& y1, float& y2) {
    for (int i = 0; i < n; ++i) s[2 * i] = boostStep(s[2 * i], b.b0, b.b1, b.b2, b.a1, b.a2, x1, x2, y1, y2);
}

}  // namespace

void boostRender(BassBoost& b, float* block, int n) {
    // Only the low byte of the rounded setting counts as the switch.
    if ((b.on & 0xFF) == 0) return;
    side(b, block, n, b.x1L, b.x2L, b.y1L, b.y2L);
    side(b, block + 1, n, b.x1R, b.x2R, b.y1R, b.y2R);
}

}  // namespace synth
