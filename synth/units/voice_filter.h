// Resonant multimode filter: bypass, five state-variable outputs (two passes per
// sample) and a ladder low-pass and high-pass with a soft-clipped last stage.
#pragma once

#include <cstdint>

#include "synth/base/synth_math.h"

namespace synth {

struct VoiceFilter {
    int32_t mode;
    float svfF;
    float svfDamping;
    float ladderK;
    float ladderP;
    float ladderR;
    float low;
    float band;
    float ladderIn;
    float ladderY1;
    float ladderY2;
    float ladderY3;
    float ladderY4;
    int32_t stride;
    Pow2Last cutoffCurve;  // filterSet's last, for when only the resonance or the mode moves
};

// The steps every form of the filter runs (the loops of voice_filter.cpp and the lanes), for
// a float or for a vector of lanes.

// The state-variable family's two passes over one input sample; answers the high-pass
// output and leaves the low-pass and band-pass outputs in low and band. The offset enters
// once with the input and leaves once through the low state.
template <class T>
[[gnu::always_inline]] inline T svfStep(T x, T& low, T& band, T f, T damping) {
    const T xin = x + kAntiDenormal;
    low = low + (f * band - kAntiDenormal);
    T high = (xin - damping * band) - low;
    band = band + high * f;
    low = low + band * f;
    high = (xin - damping * band) - low;
    band = band + high * f;
    return high;
}
template <class T>
[[gnu::always_inline]] inline T svfNotch(T high, T low) { return high + low; }
template <class T>
[[gnu::always_inline]] inline T svfPeak(T high, T band, T low) { return (high + band) + low; }

// One full step of the ladder; the filter runs two per sample. in keeps the raw input,
// before the offset and the feedback; the last stage is soft-clipped by a cubic.
template <class T>
[[gnu::always_inline]] inline T ladderStep(T x, T k, T p, T r, T& in, T& y1, T& y2, T& y3, T& y4) {
    const T x1 = (x + kAntiDenormal) - y4 * r;
    const T n1 = y1 * k + (x1 + in) * p;
    const T n2 = y2 * k + (y1 + n1) * p;
    const T n3 = y3 * k + (y2 + n2) * p;
    T n4 = y4 * k + (y3 + n3) * p;
    n4 = (n4 - ((n4 * n4) * n4) * 0.16666667f) - kAntiDenormal;
    in = x;
    y1 = n1;
    y2 = n2;
    y3 = n3;
    y4 = n4;
    return n4;
}

void filterInit(VoiceFilter& f);
// mode       FilterMode: the low three bits render, the low byte read as signed picks the
//            family (below 6 state-variable)
// cutoff     0 to 128, exponential: 2^(10 (cutoff / 128 - 1)) at 44,100 Hz, scaled by rate
// resonance  0 to 128: state-variable damping 1 - value / 128, ladder feedback up to 4
void filterSet(VoiceFilter& f, float mode, float cutoff, float resonance, const RateConstants& rate);
void filterRender(VoiceFilter& f, const float* in, float* out, int n);

}  // namespace synth
