// Five-state envelope generator, stepped once per frame; output in parameter units.
#pragma once

#include <cstdint>

namespace synth {

enum EnvState : int32_t { kEnvOff = 0, kEnvAttack = 1, kEnvDecay = 2, kEnvSustain = 3, kEnvRelease = 4 };

struct Envelope {
    float output;
    int32_t state;
    float level;
    float attackStep;
    float decayFactor;
    float sustainLevel;
    float sustainFactor;
    float releaseFactor;
    float gain;
};

void envInit(Envelope& env);
void envSet(Envelope& env, const float* p);
void envTick(Envelope& env, int32_t gate);

}  // namespace synth
