// Five-state envelope: linear attack, exponential decay and release, and a sustain stage
// that may itself fall or rise. Stepped once per frame.
#include "synth/units/envelope.h"

#include "synth/base/patch_layout.h"
#include "synth/base/synth_math.h"

namespace synth {

namespace {

constexpr float kFloor = 0.00012207031f;  // 2^-13: below this the envelope is done
constexpr float kTop = 128.0f;

using Handler = void (*)(Envelope&, int32_t);

void tickAttack(Envelope& e, int32_t gate);
void tickRelease(Envelope& e, int32_t gate);

void tickOff(Envelope& e, int32_t gate) {
    if (gate) {
        e.state = kEnvAttack;
        tickAttack(e, gate);
        return;
    }
    e.level = 0.0f;
}

void tickAttack(Envelope& e, int32_t gate) {
    if (!gate) {
        e.state = kEnvRelease;
        tickRelease(e, gate);
        return;
    }
    e.level = e.level + e.attackStep;
    if (e.level >= kTop) {  // the overshoot is cut so the decay starts from full level
        e.level = kTop;
        e.state = kEnvDecay;
    }
}

void tickDecay(Envelope& e, int32_t gate) {
    if (!gate) {
        e.state = kEnvRelease;
        tickRelease(e, gate);
        return;
    }
    e.level = e.level * e.decayFactor;
    if (e.level <= e.sustainLevel) {
        e.level = e.sustainLevel;
        e.state = kEnvSustain;
    } else if (e.level <= kFloor) {
        e.level = 0.0f;
        e.state = kEnvOff;
    }
}

void tickSustain(Envelope& e, int32_t gate) {
    if (!gate) {
        e.state = kEnvRelease;
        tickRelease(e, gate);
        return;
    }
    e.level = e.level * e.sustainFactor;
    if (e.level <= kFloor) {
        e.level = 0.0f;
        e.state = kEnvOff;
    } else if (e.level >= kTop) {
        e.level = kTop;
    }
}

void tickRelease(Envelope& e, int32_t gate) {
    if (gate) {
        e.state = kEnvAttack;
        tickAttack(e, gate);
        return;
    }
    e.level = e.level * e.releaseFactor;
    if (e.level <= kFloor) {
        e.level = 0.0f;
        e.state = kEnvOff;
    }
}

constexpr Handler kHandlers[5] = {tickOff, tickAttack, tickDecay, tickSustain, tickRelease};

}  // namespace

void envInit(Envelope& e) { e.state = kEnvOff; }

void envSet(Envelope& e, const float* p) {
    e.attackStep = pow2(p[patch::kEnvAttack] * -0.09375f + 7.0f);
    e.decayFactor = 1.0f - expCurve11(1.0f - p[patch::kEnvDecay] * kParamScale);
    e.sustainLevel = p[patch::kEnvSustain];
    e.sustainFactor = pow2((p[patch::kEnvSustainTime] - 64.0f) * 0.0019375f);
    e.releaseFactor = 1.0f - expCurve11(1.0f - p[patch::kEnvRelease] * kParamScale);
    e.gain = p[patch::kEnvAmplify] * kParamScale;
}

void envTick(Envelope& e, int32_t gate) {
    // The state is only ever one of the five handlers' values.
    kHandlers[static_cast<uint32_t>(e.state) % 5u](e, gate);
    e.output = e.level * e.gain;
}

}  // namespace synth
