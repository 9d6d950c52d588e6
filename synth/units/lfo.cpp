// Low-frequency oscillator with five shapes, stepped once per frame. Its output is in
// parameter units and feeds only the modulation matrix.
#include "synth/units/lfo.h"

#include <x86intrin.h>

#include "synth/base/patch_layout.h"
#include "synth/base/synth_math.h"

namespace synth {

namespace {

using Shape = float (*)(Lfo&);

float shapeSaw(Lfo& l) { return phaseToUnit(l.phase); }

float shapeTriangle(Lfo& l) {
    uint32_t t = l.phase << 1;
    if (l.phase >= 0x80000000u) t = ~t;  // the falling half mirrors the rising one
    return phaseToUnit(t);
}

float shapeSquare(Lfo& l) { return l.phase < 0x80000000u ? 0.0f : phaseToUnit(0xFFFFFFFFu); }

float shapeSine(Lfo& l) { return fastSin(phaseToUnit(l.phase) * kTwoPi) * 0.5f + 0.5f; }

float shapeSampleHold(Lfo& l) {
    if (l.phase < l.lastPhase) l.seed = lcgNext(l.seed);  // the phase wrapped: draw anew
    l.lastPhase = l.phase;
    return phaseToUnit(l.seed);
}

constexpr Shape kShapes[8] = {shapeSaw,        shapeTriangle, shapeSquare, shapeSine,
                              shapeSampleHold, shapeSaw,      shapeSaw,    shapeSaw};

}  // namespace

void lfoInit(Lfo& l, LfoSeed seed) {
    l.phase = 0;
    l.lastPhase = 0;
    l.seed = seed.fixed ? seed.value : static_cast<uint32_t>(__rdtsc());
}

void lfoSet(Lfo& l, const float* p) {
    l.shape = toInt32(p[patch::kLfoShape]);
    l.keySync = toInt32(p[patch::kLfoKeySync]);
    l.envMode = toInt32(p[patch::kLfoEnvMode]);
    l.rate = static_cast<uint32_t>(toInt32((expCurve10(p[patch::kLfoRate] * kParamScale) * kTwoPow31) * 0.5f));
    l.startPhase = static_cast<uint32_t>(toInt32((p[patch::kLfoPhase] * kParamScale) * kTwoPow31)) << 1;
    const float a = p[patch::kLfoAmplify];
    switch (static_cast<uint8_t>(toInt32(p[patch::kLfoPolarity]))) {
        case kLfoNegative:
            l.scale = -a;
            l.offset = 0.0f;
            break;
        case kLfoBipolar:  // centred on zero
            l.scale = a;
            l.offset = -(a * 0.5f);
            break;
        default:  // kLfoPositive
            l.scale = a;
            l.offset = 0.0f;
            break;
    }
}

void lfoNoteOn(Lfo& l) {
    if (l.keySync == 0) return;
    l.phase = l.startPhase;
    l.lastPhase = 0xFFFFFFFFu;  // any phase is below this, so sample-and-hold draws next tick
}

void lfoTick(Lfo& l) {
    const float v = kShapes[static_cast<uint32_t>(l.shape) & 7u](l);
    l.output = v * l.scale + l.offset;
    const uint32_t next = l.phase + l.rate;
    const bool carried = next < l.phase;
    // In envelope mode the cycle end parks the phase at its last value, where every later
    // step carries again, so the LFO holds until a key-synced note-on restarts it.
    l.phase = (carried && l.envMode != 0) ? 0xFFFFFFFFu : next;
}

}  // namespace synth
