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
// Parameters are floats of 0 to 128 (the patch bytes after modulation), indexed by the
// names of synth/base/patch_layout.h.
//   kEnvAttack       rise per frame 2^(7 - 0.09375 value): 0 = one frame, 127 = about 11 s
//   kEnvDecay        the level times 1 - 2^(-11 value / 128) a frame down to the sustain
//                    level: 0 = at once
//   kEnvSustain      sustain level in parameter units, 0 to 128
//   kEnvSustainTime  per frame factor 2^((value - 64) x 0.0019375): 64 holds, lower falls
//   kEnvRelease      the same factor from the release value, down to silence
//   kEnvAmplify      output gain, value / 128
void envSet(Envelope& env, const float* p);
void envTick(Envelope& env, int32_t gate);

}  // namespace synth
