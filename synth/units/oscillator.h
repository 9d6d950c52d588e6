// One of a voice's three oscillators: tri-saw, pulse, sine, noise, FM sine and the aux
// bus inputs, combined with the voice buffer by adding, multiplying or replacing.
#pragma once

#include <bit>
#include <cstdint>

#include "synth/base/synth_math.h"

namespace synth {

struct Oscillator {
    int32_t mode;
    int32_t ring;
    uint32_t phase;
    uint32_t increment;
    uint32_t colour;
    float noiseF;  // the noise filter's coefficient, kept up to date while the mode is noise
    float noiseQ;
    uint32_t seed;
    float level;
    float noiseLow;
    float noiseBand;
    float note;
    float pitchOffset;
    // The rate's pitch and rate scales, kept by oscSet for oscUpdatePitch.
    float pitchScale;
    float rateScale;
    // The last curves of oscUpdatePitch: an oscillator whose level or colour moves keeps
    // its pitch.
    Pow2Last noiseCurve;
    Pow2Last pitchCurve;
};

// ---- the waves' steps, for a float or for a vector of lanes ----------------------------
// Every form of the waves (the loops of oscillator.cpp, the lanes) runs these. F is float
// with a uint32_t phase U, or a vector of floats with a vector of phases; the settings
// are floats. The plain loops pick a corner case by a switch, the lanes by masks.

// 1 + the top 23 bits of each phase as a fraction of a cycle, in [1, 2).
template <class F, class U>
[[gnu::always_inline]] inline F oscOnePlusUnit(U phase) {
    return std::bit_cast<F>((phase >> 9) | 0x3F800000u);
}

// Adds the oscillator's value v to the buffer sample b, or with the ring flag (a bool or
// a lane mask) multiplies by it.
template <class M, class F>
[[gnu::always_inline]] inline F oscCombine(M ring, F v, F b) {
    return ring ? v * b : b + v;
}

// The phase step as a fraction of a cycle. Below 512 the fraction is zero and the
// averaging formulas would divide by it; they use the smallest step instead, which keeps
// every case finite and is what such a step very nearly is.
inline float oscStepFraction(uint32_t increment) {
    const float d = phaseToUnit(increment);
    return d == 0.0f ? 1.1920929e-07f : d;  // 2^-23
}

// Tri-saw: each sample is the mean of the ideal wave over the last step, by the case of
// what the step passed over. u is the phase less the peak's place, in (-1, 1).
struct TriSawShape {
    float g;         // the level
    float d;         // the step as a fraction of a cycle
    float onePlusK;  // 1 + the peak's place in the cycle
    float invD, up, down, oneMinusD;
};
inline TriSawShape triSawShape(const Oscillator& o) {
    TriSawShape s;
    s.g = o.level;
    s.d = oscStepFraction(o.increment);
    s.onePlusK = phaseToOnePlusUnit(o.colour);
    const float k = phaseToUnit(o.colour);
    s.invD = 1.0f / s.d;
    s.up = s.g / k;
    s.down = -(s.g / (1.0f - k));
    s.oneMinusD = 1.0f - s.d;
    return s;
}
template <class F, class U>
[[gnu::always_inline]] inline F triSawPlace(const TriSawShape& s, U phase) {
    return oscOnePlusUnit<F>(phase) - s.onePlusK;
}
// Still rising (slope up) or still falling (slope down); slope is a float or per lane.
template <class F, class S>
[[gnu::always_inline]] inline F triSawRamp(const TriSawShape& s, F u, S slope) {
    return s.g + (2.0f * u - s.d) * slope;
}
// Passed the peak.
template <class F>
[[gnu::always_inline]] inline F triSawPastPeak(const TriSawShape& s, F u) {
    const F ud = u - s.d;
    return s.g + ((u * u) * s.down - (ud * ud) * s.up) * s.invD;
}
// Passed the cycle start.
template <class F>
[[gnu::always_inline]] inline F triSawPastStart(const TriSawShape& s, F u) {
    const F w = (1.0f + u) - s.d;
    return s.g - ((((w * w) * s.down - (u * u) * s.up) + s.g) * s.invD);
}
// Passed the cycle start and a whole part of the wave: with slope down the rising part,
// with slope up (from past the peak) the falling part.
template <class F>
[[gnu::always_inline]] inline F triSawPastPart(const TriSawShape& s, F u, float slope) {
    return s.g - (((s.oneMinusD * ((2.0f * u + 1.0f) - s.d)) * slope + s.g) * s.invD);
}

// Pulse: high (+g) below the breakpoint k, low (-g) above; a step over an edge gives the
// mean over the step. p is the phase as a fraction of a cycle.
struct PulseShape {
    float g;   // the level
    float k;   // the breakpoint's place in the cycle
    float gd;  // the level over the step fraction
};
inline PulseShape pulseShape(const Oscillator& o) {
    return {o.level, phaseToUnit(o.colour), o.level / oscStepFraction(o.increment)};
}
template <class F, class U>
[[gnu::always_inline]] inline F pulsePlace(U phase) {
    return oscOnePlusUnit<F>(phase) - 1.0f;
}
// Passed the cycle start.
template <class F>
[[gnu::always_inline]] inline F pulsePastStart(const PulseShape& s, F p) {
    return (2.0f * p) * s.gd - s.g;
}
// Passed the breakpoint.
template <class F>
[[gnu::always_inline]] inline F pulsePastBreak(const PulseShape& s, F p) {
    return (2.0f * (s.k - p)) * s.gd + s.g;
}
// Passed the cycle start and the whole high part.
inline float pulsePastHigh(const PulseShape& s) { return (2.0f * s.k) * s.gd - s.g; }
// Passed the breakpoint, the whole low part and the cycle start.
inline float pulsePastLow(const PulseShape& s) { return (2.0f * s.k - 2.0f) * s.gd + s.g; }

// Sine: the quarter-shifted phase folded onto a half cycle and mapped to [-pi/2, pi/2),
// where the polynomial holds; the value is (g x) times sinPoly(x) (of synth_math, or its
// lane form).
template <class F, class U>
[[gnu::always_inline]] inline F sineArgument(U phase) {
    U w = phase + 0x40000000u;
    w = w >= 0x80000000u ? w ^ 0xFFFFFFFFu : w;
    return std::bit_cast<F>((w >> 8) | 0x3F800000u) * kPi - kThreeHalfPi;
}
template <class F>
[[gnu::always_inline]] inline F sineValue(float g, F x, F poly) {
    return (g * x) * poly;
}

// Noise: the random generator's next value as white noise in [-1, 1), through the noise
// filter, a state-variable pass whose notch and band outputs sum by the resonance q;
// answers the value at level g. f, q and g are floats or per lane.
template <class F, class U>
[[gnu::always_inline]] inline F noiseStep(U& seed, F& low, F& band, F f, F q, F g) {
    seed = lcgStep(seed);
    const F white = ((std::bit_cast<F>((seed >> 9) | 0x40000000u) - 1.0f) - 1.0f) - 1.0f;
    low = low + f * band;
    const F high = (white - q * band) - low;
    band = band + f * high;
    return g * (q * (high + low) + band);
}

void oscInit(Oscillator& osc, int index);
// Parameters are floats of 0 to 128 (the patch bytes after modulation), indexed by the
// names of synth/base/patch_layout.h.
//   kOscMode       OscMode, the low three bits
//   kOscRing       bit 0: multiply into the earlier oscillators instead of adding
//   kOscTranspose  semitones, 64 = none
//   kOscDetune     1/128 semitone steps, 64 = none
//   kOscColour     value / 128 of a cycle: tri-saw peak, pulse width; noise resonance
//   kOscLevel      gain, value / 128
void oscSet(Oscillator& osc, const float* p, const RateConstants& rate);
void oscUpdatePitch(Oscillator& osc);
// auxA and auxB are the interleaved stereo aux buses, read by modes 6 and 7.
void oscRender(Oscillator& osc, float* buf, int n, const float* auxA, const float* auxB);

}  // namespace synth
