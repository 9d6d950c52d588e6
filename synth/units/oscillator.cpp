// Oscillator. Tri-saw and pulse are alias-reduced: each sample is the exact mean of the
// ideal shape over the last sample period, by cases of what the step passed over.
#include "synth/units/oscillator.h"

#include <cmath>

#include "synth/base/patch_layout.h"
#include "synth/base/synth_math.h"

namespace synth {

namespace {

constexpr uint32_t kSeeds[3] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};
constexpr float kTwelfth = 0.083333336f;
constexpr float kAuxLevel = 0.6f;

inline int caseOf(uint32_t phase, uint32_t inc, uint32_t colour) {
    const uint32_t prev = phase - inc;
    return (prev < colour ? 4 : 0) | (phase < inc ? 2 : 0) | (phase < colour ? 1 : 0);
}

template <bool Ring>
void renderTriSaw(Oscillator& o, float* buf, int n, const float*, const float*) {
    const TriSawShape s = triSawShape(o);
    const uint32_t inc = o.increment;
    const uint32_t colour = o.colour;
    uint32_t phase = o.phase;
    for (int i = 0; i < n; ++i) {
        const float u = triSawPlace<float>(s, phase);
        float v;
        switch (caseOf(phase, inc, colour)) {
            case 1:
            case 5:  // still rising
                v = triSawRamp(s, u, s.up);
                break;
            case 0:
            case 6:  // still falling
                v = triSawRamp(s, u, s.down);
                break;
            case 4:  // passed the peak
                v = triSawPastPeak(s, u);
                break;
            case 3:  // passed the cycle start
                v = triSawPastStart(s, u);
                break;
            case 2:  // passed the cycle start and the whole rising part
                v = triSawPastPart(s, u, s.down);
                break;
            default:  // 7: passed the peak, the falling part and the cycle start
                v = triSawPastPart(s, u, s.up);
                break;
        }
        buf[i] = oscCombine(Ring, v, buf[i]);
        phase += inc;
    }
    o.phase = phase;
}

template <bool Ring>
void renderPulse(Oscillator& o, float* buf, int n, const float*, const float*) {
    const PulseShape s = pulseShape(o);
    const uint32_t inc = o.increment;
    const uint32_t colour = o.colour;
    uint32_t phase = o.phase;
    for (int i = 0; i < n; ++i) {
        float v;
        switch (caseOf(phase, inc, colour)) {
            case 1:
            case 5:
                v = s.g;
                break;
            case 0:
            case 6:
                v = -s.g;
                break;
            case 3:  // passed the cycle start
                v = pulsePastStart(s, pulsePlace<float>(phase));
                break;
            case 4:  // passed the breakpoint
                v = pulsePastBreak(s, pulsePlace<float>(phase));
                break;
            case 2:  // passed the cycle start and the whole high part
                v = pulsePastHigh(s);
                break;
            default:  // 7: passed the breakpoint, the low part and the cycle start
                v = pulsePastLow(s);
                break;
        }
        buf[i] = oscCombine(Ring, v, buf[i]);
        phase += inc;
    }
    o.phase = phase;
}

template <bool Ring>
void renderSine(Oscillator& o, float* buf, int n, const float*, const float*) {
    const float g = o.level;
    const uint32_t inc = o.increment;
    uint32_t phase = o.phase;
    for (int i = 0; i < n; ++i) {
        const float x = sineArgument<float>(phase);
        buf[i] = oscCombine(Ring, sineValue(g, x, sinPoly(x)), buf[i]);
        phase += inc;
    }
    o.phase = phase;
}

template <bool Ring>
void renderNoise(Oscillator& o, float* buf, int n, const float*, const float*) {
    const float g = o.level;
    const float f = o.noiseF;
    const float q = o.noiseQ;
    uint32_t seed = o.seed;
    float low = o.noiseLow;
    float band = o.noiseBand;
    for (int i = 0; i < n; ++i) buf[i] = oscCombine(Ring, noiseStep(seed, low, band, f, q, g), buf[i]);
    o.seed = seed;
    o.noiseLow = low;
    o.noiseBand = band;
}

// Replaces the buffer sample, or with the ring flag multiplies by it.
template <bool Ring>
inline float combineReplace(float v, float b) {
    return Ring ? v * b : v;
}

template <bool Ring>
void renderFm(Oscillator& o, float* buf, int n, const float*, const float*) {
    const float g = o.level;
    const uint32_t inc = o.increment;
    uint32_t phase = o.phase;
    for (int i = 0; i < n; ++i) {
        const float in = buf[i];
        const float arg = (2.0f * in + phaseToOnePlusUnit(phase)) * kTwoPi;
        const float v = g * fastSin(arg);
        phase += inc;
        buf[i] = combineReplace<Ring>(v, in);
    }
    o.phase = phase;
}

template <bool Ring>
void renderAux(const Oscillator& o, float* buf, int n, const float* bus) {
    const float g = o.level;
    for (int i = 0; i < n; ++i) {
        const float v = ((bus[2 * i] + bus[2 * i + 1]) * g) * kAuxLevel;
        buf[i] = combineReplace<Ring>(v, buf[i]);
    }
}

template <bool Ring>
void renderAuxA(Oscillator& o, float* buf, int n, const float* auxA, const float*) {
    renderAux<Ring>(o, buf, n, auxA);
}
template <bool Ring>
void renderAuxB(Oscillator& o, float* buf, int n, const float*, const float* auxB) {
    renderAux<Ring>(o, buf, n, auxB);
}

void renderOff(Oscillator&, float*, int, const float*, const float*) {}

using Render = void (*)(Oscillator&, float*, int, const float*, const float*);

// Indexed by 2 x (mode & 7) + (ring & 1).
constexpr Render kRenders[16] = {
    renderOff,          renderOff,
    renderTriSaw<false>, renderTriSaw<true>,
    renderPulse<false>, renderPulse<true>,
    renderSine<false>,  renderSine<true>,
    renderNoise<false>, renderNoise<true>,
    renderFm<false>,    renderFm<true>,
    renderAuxA<false>,  renderAuxA<true>,
    renderAuxB<false>,  renderAuxB<true>,
};

}  // namespace

void oscInit(Oscillator& o, int index) {
    o.phase = 0;
    o.noiseLow = 0.0f;
    o.noiseBand = 0.0f;
    o.seed = kSeeds[index];
}

void oscSet(Oscillator& o, const float* p, const RateConstants& rate) {
    o.pitchScale = rate.pitchScale;
    o.rateScale = rate.rateScale;
    o.mode = toInt32(p[patch::kOscMode]);
    o.ring = toInt32(p[patch::kOscRing]);
    o.pitchOffset = (p[patch::kOscTranspose] - 64.0f) + (p[patch::kOscDetune] - 64.0f) * kParamScale;
    oscUpdatePitch(o);
    o.level = p[patch::kOscLevel] * kParamScale;
    const float x = p[patch::kOscColour] * kParamScale;
    // A colour of exactly 128 converts to 2^31, which does not fit and shifts out to 0.
    o.colour = static_cast<uint32_t>(toInt32(x * kTwoPow31)) << 1;
    o.noiseQ = 1.0f - std::sqrt(x);
}

void oscUpdatePitch(Oscillator& o) {
    // The noise filter follows the oscillator's own transpose and detune, not the note. Only
    // the noise reads it, and oscSet comes first whenever the mode turns to noise.
    if ((static_cast<uint32_t>(o.mode) & 7u) == kOscNoise)
        o.noiseF = expCurve10(o.noiseCurve, (o.pitchOffset + 64.0f) * kParamScale) * o.rateScale;
    const float octaves = ((o.pitchOffset + o.note) - 60.0f) * kTwelfth;
    o.increment = static_cast<uint32_t>(toInt32(pow2(o.pitchCurve, octaves) * o.pitchScale));
}

void oscRender(Oscillator& o, float* buf, int n, const float* auxA, const float* auxB) {
    const uint32_t index = ((static_cast<uint32_t>(o.mode) & 7u) << 1) | (static_cast<uint32_t>(o.ring) & 1u);
    kRenders[index](o, buf, n, auxA, auxB);
}

}  // namespace synth
