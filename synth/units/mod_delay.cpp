// Stereo modulated delay. One triangle LFO sweeps both taps; the right side reads it with
// a phase offset. Each side reads its line between two neighbouring entries, weighted by
// the sweep's fractional part, before the step writes the input plus feedback.
#include "synth/units/mod_delay.h"

#include <cmath>

#include "synth/base/synth_math.h"

namespace synth {

namespace {

struct Tap {
    uint32_t whole;  // sweep in whole samples
    float weight;    // applied to the difference towards the later entry
};

inline Tap sweep(uint32_t phase, uint32_t depth) {
    const uint64_t p = static_cast<uint64_t>(chorusTriangle(phase)) * depth;
    return {static_cast<uint32_t>(p >> 32), chorusWeight<float>(static_cast<uint32_t>(p))};
}

// One sample of both sides; dry scales the input into the output (0 for the send use,
// which still multiplies it so a non-finite input behaves the same in both uses).
inline void step(ModDelay& d, float inL, float inR, float dry, float& outL, float& outR) {
    const uint32_t mask = static_cast<uint32_t>(d.mask);
    const uint32_t pos = static_cast<uint32_t>(d.writePos);

    // The right tap sits one place further from the write position than the left one.
    const Tap tr = sweep(d.phase + d.phaseOffset, d.depth);
    const uint32_t r0 = (pos - (tr.whole + static_cast<uint32_t>(d.delayR)) - 1u) & mask;
    outR = chorusSideStep(d.lineR[r0], d.lineR[(r0 + 1u) & mask], tr.weight, inR, d.wet, dry, d.feedback, d.lineR[pos]);

    const Tap tl = sweep(d.phase, d.depth);
    const uint32_t l0 = (pos - (tl.whole + static_cast<uint32_t>(d.delayL))) & mask;
    outL = chorusSideStep(d.lineL[l0], d.lineL[(l0 + 1u) & mask], tl.weight, inL, d.wet, dry, d.feedback, d.lineL[pos]);

    d.phase = d.phase + d.phaseInc;
    d.writePos = static_cast<int32_t>((pos + 1u) & mask);
}

}  // namespace

void modDelayInit(ModDelay& d) {
    d.writePos = 0;
    d.phase = 0;
    for (int32_t i = 0; i <= d.mask; ++i) {
        d.lineL[i] = 0.0f;
        d.lineR[i] = 0.0f;
    }
}

void modDelaySet(ModDelay& d, const float* q, const RateConstants& rate) {
    d.wet = ((q[0] - 64.0f) * kParamScale) * 2.0f;
    d.dry = 1.0f - std::fabs(d.wet);
    d.feedback = ((q[1] - 64.0f) * kParamScale) * 2.0f;
    // Samples per parameter step: 8 for the 2048 lines, 248 for the 32768 lines.
    const float k = static_cast<float>(d.mask - 1023) * kParamScale;
    d.delayL = toInt32(q[2] * k);
    d.delayR = toInt32(q[3] * k);
    d.phaseInc = static_cast<uint32_t>(
        toInt32((expCurve10(q[4] * kParamScale) * 1973915.5f) * rate.rateScale));
    d.depth = static_cast<uint32_t>(toInt32((q[5] * kParamScale) * 1023.0f));
    d.phaseOffset =
        2u * static_cast<uint32_t>(toInt32(((q[6] - 64.0f) * kParamScale) * kTwoPow31));
}

void modDelayRenderInsert(ModDelay& d, float* block, int n) {
    if (modDelayFrozen(d)) return;
    const float dry = d.dry;
    for (int i = 0; i < n; ++i) {
        const float inL = block[2 * i] + kAntiDenormal;
        const float inR = block[2 * i + 1] + kAntiDenormal;
        step(d, inL, inR, dry, block[2 * i], block[2 * i + 1]);
    }
}

void modDelaySendPlain(ModDelay& d, const float* bus, float* out, int n, bool add) {
    for (int i = 0; i < n; ++i) {
        const float x = bus[i] + kAntiDenormal;
        float outL, outR;
        step(d, x, x, 0.0f, outL, outR);
        out[2 * i] = add ? out[2 * i] + outL : outL;
        out[2 * i + 1] = add ? out[2 * i + 1] + outR : outR;
    }
}

void modDelayRenderSend(ModDelay& d, const float* bus, float* mix, int n) {
    if (!modDelayFrozen(d)) modDelaySendPlain(d, bus, mix, n, true);
}

}  // namespace synth
