// The oscillators' waves and the waveshapers: several samples of one unit at once.
// Included only by the lane table files, inside their instruction-set region (see
// lane_kernels_impl.h).
#pragma once

#include "synth/lanes/vector.h"

namespace synth {
namespace {

// ---- oscillators: several samples of one oscillator ------------------------------------

template <int W>
inline typename Vec<W>::U laneIndex() {
    typename Vec<W>::U u;
    for (int j = 0; j < W; ++j) u[j] = uint32_t(j);
    return u;
}

template <int W, bool Ring>
inline typename Vec<W>::F combineAdd(typename Vec<W>::F v, typename Vec<W>::F b) {
    if constexpr (Ring) return v * b;
    else return b + v;
}

// Stores the first count lanes of v at p (a block's tail).
template <int W>
inline void storePart(float* p, typename Vec<W>::F v, int count) {
    for (int j = 0; j < count; ++j) p[j] = v[j];
}

// The oscillators' loops: per block of W samples the phases of those samples; the block
// past the end is computed whole and stored in part. Each routine's value() returns the
// signal of W samples from their phases.
// For the waves with corners (tri-saw, pulse): whether the steps of a block of W samples,
// from first - increment on, pass neither the cycle start nor the breakpoint, so that
// every sample of the block is a still rising (below the breakpoint) or a still falling
// one, and which.
struct Smooth {
    bool smooth;
    bool rising;
};
template <int W>
inline Smooth smoothBlock(uint32_t first, uint32_t inc, uint32_t colour) {
    const uint32_t start = first - inc;
    const uint64_t end = uint64_t(start) + uint64_t(inc) * W;
    const bool passes = end >= (uint64_t(1) << 32) || (start < colour && uint64_t(colour) <= end);
    return {!passes, start < colour};
}

template <int W, bool Ring, class Wave>
inline void oscLoop(Oscillator& o, float* buf, int n, Wave& wave) {
    using F = typename Vec<W>::F;
    using U = typename Vec<W>::U;
    const uint32_t inc = o.increment;
    U phase = o.phase + inc * laneIndex<W>();
    uint32_t first = o.phase;
    const uint32_t blockStep = inc * uint32_t(W);
    for (int i = 0; i < n; i += W) {
        const int count = n - i < W ? n - i : W;
        F v;
        if constexpr (Wave::kCorners) {
            const Smooth m = smoothBlock<W>(first, inc, wave.colour);
            v = m.smooth ? wave.smooth(phase, m.rising) : wave.value(phase, count);
        } else {
            v = wave.value(phase, count);
        }
        first += blockStep;
        const F b = loadv<F>(buf + i);
        if (count == W) storev(buf + i, combineAdd<W, Ring>(v, b));
        else storePart<W>(buf + i, combineAdd<W, Ring>(v, b), count);
        phase += blockStep;
    }
    o.phase = o.phase + inc * uint32_t(n);
}

// The step as a fraction of a cycle, as the plain oscillator forms it.
inline float stepFractionOf(uint32_t increment) {
    const float d = phaseToUnit(increment);
    return d == 0.0f ? 1.1920929e-07f : d;
}

template <int W>
struct TriSawWave {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    using U = typename Vec<W>::U;
    float g, d, onePlusK, invD, up, down, oneMinusD;
    uint32_t inc, colour;

    static constexpr bool kCorners = true;

    // A block of still rising or still falling samples: cases 5 and 0.
    __attribute__((always_inline)) F smooth(U phase, bool rising) const {
        const F u = reinterpret_cast<F>((phase >> 9) | 0x3F800000u) - onePlusK;
        return g + (2.0f * u - d) * (rising ? up : down);
    }

    explicit TriSawWave(const Oscillator& o)
        : g(o.level), d(stepFractionOf(o.increment)), onePlusK(phaseToOnePlusUnit(o.colour)),
          invD(1.0f / d), up(g / phaseToUnit(o.colour)), down(-(g / (1.0f - phaseToUnit(o.colour)))),
          oneMinusD(1.0f - d), inc(o.increment), colour(o.colour) {}

    __attribute__((always_inline)) F value(U phase, int) const {
        const F u = reinterpret_cast<F>((phase >> 9) | 0x3F800000u) - onePlusK;
        const I sPrev = (phase - inc) < colour;
        const I wrap = phase < inc;
        const I sNow = phase < colour;
        // Cases 1 and 5 rise, 0 and 6 fall; the others passed a corner in the last step.
        const I rising = sNow & ~wrap;
        const I falling = ~sNow & ~(sPrev ^ wrap);
        const F slope = rising ? splat<W>(up) : splat<W>(down);
        F v = g + (2.0f * u - d) * slope;
        const I corner = ~(rising | falling);
        if (anyLane(corner)) {
            const F ud = u - d;
            const F c4 = g + ((u * u) * down - (ud * ud) * up) * invD;
            const F w = (1.0f + u) - d;
            const F c3 = g - ((((w * w) * down - (u * u) * up) + g) * invD);
            const F span = oneMinusD * ((2.0f * u + 1.0f) - d);
            const F c2 = g - ((span * down + g) * invD);
            const F c7 = g - ((span * up + g) * invD);
            v = (sPrev & ~wrap & ~sNow) ? c4 : v;
            v = (~sPrev & wrap & sNow) ? c3 : v;
            v = (~sPrev & wrap & ~sNow) ? c2 : v;
            v = (sPrev & wrap & sNow) ? c7 : v;
        }
        return v;
    }
};

template <int W>
struct PulseWave {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    using U = typename Vec<W>::U;
    float g, k, gd;
    uint32_t inc, colour;

    static constexpr bool kCorners = true;

    __attribute__((always_inline)) F smooth(U, bool rising) const { return splat<W>(rising ? g : -g); }

    explicit PulseWave(const Oscillator& o)
        : g(o.level), k(phaseToUnit(o.colour)), gd(g / stepFractionOf(o.increment)), inc(o.increment),
          colour(o.colour) {}

    __attribute__((always_inline)) F value(U phase, int) const {
        const I sPrev = (phase - inc) < colour;
        const I wrap = phase < inc;
        const I sNow = phase < colour;
        const I rising = sNow & ~wrap;
        const I falling = ~sNow & ~(sPrev ^ wrap);
        F v = rising ? splat<W>(g) : splat<W>(-g);
        const I corner = ~(rising | falling);
        if (anyLane(corner)) {
            const F p = reinterpret_cast<F>((phase >> 9) | 0x3F800000u) - 1.0f;
            const F c3 = (2.0f * p) * gd - g;
            const F c4 = (2.0f * (k - p)) * gd + g;
            const float c2 = (2.0f * k) * gd - g;
            const float c7 = (2.0f * k - 2.0f) * gd + g;
            v = (~sPrev & wrap & sNow) ? c3 : v;
            v = (sPrev & ~wrap & ~sNow) ? c4 : v;
            v = (~sPrev & wrap & ~sNow) ? splat<W>(c2) : v;
            v = (sPrev & wrap & sNow) ? splat<W>(c7) : v;
        }
        return v;
    }
};

template <int W>
struct SineWave {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    using U = typename Vec<W>::U;
    float g;

    static constexpr bool kCorners = false;

    explicit SineWave(const Oscillator& o) : g(o.level) {}

    __attribute__((always_inline)) F value(U phase, int count) const {
        U w = phase + 0x40000000u;
        w = w >= 0x80000000u ? w ^ 0xFFFFFFFFu : w;
        const F x = reinterpret_cast<F>((w >> 8) | 0x3F800000u) * kPi - kThreeHalfPi;
        Marks<W> marks{};
        F v = (g * x) * sinPolyV<W>(x, marks);
        if (anyMark(marks) || !allModerate<W>(x, kSinLowest, kSinHighest)) {
            for (int j = 0; j < count; ++j) v[j] = (g * x[j]) * sinPoly(x[j]);
        }
        return v;
    }
};

template <int W, template <int> class Wave>
void oscWave(Oscillator& o, float* buf, int n) {
    Wave<W> wave(o);
    if (o.ring & 1) oscLoop<W, true>(o, buf, n, wave);
    else oscLoop<W, false>(o, buf, n, wave);
}

// ---- waveshapers: several samples of one distortion --------------------------------------

template <int W, class Shape>
inline void shapeLoop(float* buf, int n, const Shape& shape) {
    using F = typename Vec<W>::F;
    for (int i = 0; i < n; i += W) {
        const int count = n - i < W ? n - i : W;
        const F v = shape(loadv<F>(buf + i), count);
        if (count == W) storev(buf + i, v);
        else storePart<W>(buf + i, v, count);
    }
}

template <int W>
void overdriveV(const Distortion& d, float* buf, int n) {
    using F = typename Vec<W>::F;
    const float inGain = d.inGain, bias = d.bias, outGain = d.outGain;
    shapeLoop<W>(buf, n, [&](F x, int count) {
        const F arg = x * inGain + bias;
        F v;
        Marks<W> marks{};
        if (allModerate<W>(arg, kAtanLowest, kAtanHighest)) v = fastAtanV<W>(arg, marks) * outGain;
        else marks = ~marks;
        if (anyMark(marks)) {
            for (int j = 0; j < count; ++j) v[j] = fastAtan(arg[j]) * outGain;
        }
        return v;
    });
}

template <int W>
void clipV(const Distortion& d, float* buf, int n) {
    using F = typename Vec<W>::F;
    const float inGain = d.inGain, bias = d.bias, outGain = d.outGain;
    shapeLoop<W>(buf, n, [&](F x, int) {
        F v = x * inGain + bias;
        v = v < -1.0f ? F{} - 1.0f : v;
        v = v > 1.0f ? F{} + 1.0f : v;
        return v * outGain;
    });
}

}  // namespace
}  // namespace synth
