// Waveshaper and degrader with sixteen modes (overdrive, clip, bit crusher, decimator
// and filter modes), in mono for voices and in stereo for the channel strip.
#pragma once

#include <bit>
#include <cstdint>

#include "synth/units/voice_filter.h"

namespace synth {

struct Distortion {
    int32_t mode;
    float inGain;
    float outGain;
    float bias;
    float crushPrescale;
    int32_t crushStep;
    int32_t crushXor;
    uint32_t decimPhase;
    uint32_t decimIncrement;
    float heldLeft;
    float heldRight;
    VoiceFilter filterA;
    VoiceFilter filterB;
};

// ---- the shapers' steps, for a float or for a vector of lanes ---------------------------
// Every form of the distortion (the loops of distortion.cpp, the lanes) runs these. F is
// float or a vector of floats; the settings S are floats, or per lane.

// The overdrive's and the clip's input: the gained sample with its bias.
template <class F, class S>
[[gnu::always_inline]] inline F shaperInput(F x, S inGain, S bias) {
    return x * inGain + bias;
}
// The overdrive: the arctangent of the input at the output level. atan is fastAtan, or a
// lane form that gives its bits.
template <class F, class Atan>
[[gnu::always_inline]] inline F overdriveStep(F x, float inGain, float bias, float outGain, Atan atan) {
    return atan(shaperInput(x, inGain, bias)) * outGain;
}
// The clip: the input held within [-1, 1], at the output level. NaN passes.
template <class F, class S>
[[gnu::always_inline]] inline F clipStep(F x, S inGain, S bias, S outGain) {
    F v = shaperInput(x, inGain, bias);
    v = v < -1.0f ? F{} - 1.0f : v;
    v = v > 1.0f ? F{} + 1.0f : v;
    return v * outGain;
}
// The crusher: the sample scaled and rounded (round, the conversion toInt32 makes), times
// the step with the wrap of a 32-bit multiply (a coarse step may overflow), held within
// 16 bits, its chosen bits flipped, and back to a float (toFloat) in units of 2^-15. I is
// int32_t or a vector of them, U its unsigned form.
template <class U, class F, class I, class Round, class ToFloat>
[[gnu::always_inline]] inline F crushStep(F x, F prescale, I step, I flip, Round round, ToFloat toFloat) {
    I v = round(x * prescale);
    v = std::bit_cast<I>(std::bit_cast<U>(v) * std::bit_cast<U>(step));
    v = v > 32767 ? I{} + 32767 : v;
    v = v < -32767 ? I{} - 32767 : v;
    return toFloat(v ^ flip) * 0.000030517578f;
}
// The decimator's phase step: whether its carry takes a new sample (a bool or a lane
// mask); the sample taken is held until the next carry.
template <class U>
[[gnu::always_inline]] inline auto decimateCarry(U& phase, U inc) {
    const U next = phase + inc;
    const auto carry = next < phase;
    phase = next;
    return carry;
}

void distortionInit(Distortion& d);
// Parameters are floats of 0 to 128 (the patch bytes after modulation), indexed by the
// names of synth/base/patch_layout.h.
//   kDistortionMode  DistortionMode, the low four bits; from 5 on the filter in mode - 4
//   kDistortionGain  input gain 2^((value - 32) / 16), 32 = unity
//   kDistortionA     overdrive and clip: output level / 128; crusher: step; decimator:
//                    rate, exponential; filters: cutoff
//   kDistortionB     overdrive and clip: bias, 64 = none; crusher: bits flipped; filters:
//                    resonance
void distortionSet(Distortion& d, const float* p, const RateConstants& rate);
void distortionRender(Distortion& d, const float* in, float* out, int n);
void distortionRenderStereo(Distortion& d, const float* in, float* out, int n);

}  // namespace synth
