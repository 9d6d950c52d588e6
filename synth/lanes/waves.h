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
        const F b = oscCombine(Ring, v, loadv<F>(buf + i));
        if (count == W) storev(buf + i, b);
        else storePart<W>(buf + i, b, count);
        phase += blockStep;
    }
    o.phase = o.phase + inc * uint32_t(n);
}

// Which corner the step before each sample passed, from whether the previous and the
// present phase lie below the breakpoint and whether the step wrapped: the cases of the
// plain loops' switch as lane masks. Cases 1 and 5 rise, 0 and 6 fall; the others passed
// a corner.
template <int W>
struct Corners {
    using I = typename Vec<W>::I;
    using U = typename Vec<W>::U;
    I sPrev, wrap, sNow, rising, falling;

    __attribute__((always_inline)) Corners(U phase, uint32_t inc, uint32_t colour)
        : sPrev((phase - inc) < colour), wrap(phase < inc), sNow(phase < colour), rising(sNow & ~wrap),
          falling(~sNow & ~(sPrev ^ wrap)) {}

    bool any() const { return anyLane(~(rising | falling)); }
    I pastBreak() const { return sPrev & ~wrap & ~sNow; }     // 4
    I pastStart() const { return ~sPrev & wrap & sNow; }      // 3
    I pastStartHigh() const { return ~sPrev & wrap & ~sNow; }  // 2: and the whole part below
    I pastAll() const { return sPrev & wrap & sNow; }         // 7: break, low part and start
};

template <int W>
struct TriSawWave {
    using F = typename Vec<W>::F;
    using U = typename Vec<W>::U;
    TriSawShape s;
    uint32_t inc, colour;
    // Whether one step can pass a whole part of the wave (cases 2 and 7): only a step
    // longer than the rising part (2) or than the falling part (7) can.
    bool wide;

    static constexpr bool kCorners = true;

    explicit TriSawWave(const Oscillator& o)
        : s(triSawShape(o)), inc(o.increment), colour(o.colour),
          wide(inc > colour || uint64_t(inc) + colour > (uint64_t(1) << 32)) {}

    // A block of still rising or still falling samples: cases 5 and 0.
    __attribute__((always_inline)) F smooth(U phase, bool rising) const {
        return triSawRamp(s, triSawPlace<F>(s, phase), rising ? s.up : s.down);
    }

    __attribute__((always_inline)) F value(U phase, int) const {
        const F u = triSawPlace<F>(s, phase);
        const Corners<W> c(phase, inc, colour);
        F v = triSawRamp(s, u, c.rising ? splat<W>(s.up) : splat<W>(s.down));
        if (!c.any()) return v;
        if (!wide) {
            // A block holds at most a peak and a cycle start.
            v = c.pastBreak() ? triSawPastPeak(s, u) : v;
            return c.pastStart() ? triSawPastStart(s, u) : v;
        }
        // A wide step (a saw, or a high note) mostly passes one kind of corner: only the
        // kinds a block holds are computed.
        const typename Vec<W>::I peak = c.pastBreak(), start = c.pastStart(), high = c.pastStartHigh(),
                                 all = c.pastAll();
        if (anyLane(peak)) v = peak ? triSawPastPeak(s, u) : v;
        if (anyLane(start)) v = start ? triSawPastStart(s, u) : v;
        if (anyLane(high)) v = high ? triSawPastPart(s, u, s.down) : v;
        if (anyLane(all)) v = all ? triSawPastPart(s, u, s.up) : v;
        return v;
    }
};

template <int W>
struct PulseWave {
    using F = typename Vec<W>::F;
    using U = typename Vec<W>::U;
    PulseShape s;
    uint32_t inc, colour;

    static constexpr bool kCorners = true;

    explicit PulseWave(const Oscillator& o) : s(pulseShape(o)), inc(o.increment), colour(o.colour) {}

    __attribute__((always_inline)) F smooth(U, bool rising) const { return splat<W>(rising ? s.g : -s.g); }

    __attribute__((always_inline)) F value(U phase, int) const {
        const Corners<W> c(phase, inc, colour);
        F v = c.rising ? splat<W>(s.g) : splat<W>(-s.g);
        if (c.any()) {
            const F p = pulsePlace<F>(phase);
            v = c.pastStart() ? pulsePastStart(s, p) : v;
            v = c.pastBreak() ? pulsePastBreak(s, p) : v;
            v = c.pastStartHigh() ? splat<W>(pulsePastHigh(s)) : v;
            v = c.pastAll() ? splat<W>(pulsePastLow(s)) : v;
        }
        return v;
    }
};

template <int W>
struct SineWave {
    using F = typename Vec<W>::F;
    using U = typename Vec<W>::U;
    float g;

    static constexpr bool kCorners = false;

    explicit SineWave(const Oscillator& o) : g(o.level) {}

    __attribute__((always_inline)) F value(U phase, int count) const {
        const F x = sineArgument<F>(phase);
        Marks<W> marks{};
        F v = sineValue(g, x, sinPolyV<W>(x, marks));
        // The rare lanes whose polynomial needs the careful rounding: the whole vector
        // again by the plain polynomial.
        if (anyMark(marks) || !allModerate<W>(x, kSinLowest, kSinHighest)) {
            for (int j = 0; j < count; ++j) v[j] = sineValue(g, x[j], sinPoly(x[j]));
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
    auto atan = [](F arg) { return fastAtanLanes<W>(arg); };
    shapeLoop<W>(buf, n, [&](F x, int) { return overdriveStep(x, inGain, bias, outGain, atan); });
}

template <int W>
void clipV(const Distortion& d, float* buf, int n) {
    using F = typename Vec<W>::F;
    const float inGain = d.inGain, bias = d.bias, outGain = d.outGain;
    shapeLoop<W>(buf, n, [&](F x, int) { return clipStep(x, inGain, bias, outGain); });
}

}  // namespace
}  // namespace synth
