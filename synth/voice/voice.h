// A voice plays one note: three oscillators, two filters, distortion and DC filter,
// amplitude envelope and pan, added into the channel buffer.
#pragma once

#include <cstdint>

#include "synth/units/dc_filter.h"
#include "synth/units/distortion.h"
#include "synth/units/envelope.h"
#include "synth/units/lfo.h"
#include "synth/units/oscillator.h"
#include "synth/units/voice_filter.h"
#include "synth/voice/modulation.h"

namespace synth {

inline constexpr int kVoiceParamCount = 59;


// On cache lines of its own, since neighbouring voices may render on different threads.
struct alignas(64) Voice {
    int32_t note;
    float velocity;
    int32_t gate;
    float amp;
    float ampStep;
    float transpose;
    int32_t filterRouting;
    float panLeft;
    float panRight;
    float filter1Gain;
    float filter2Gain;
    int32_t keySync;
    Oscillator osc[3];
    VoiceFilter filter[2];
    Envelope env[2];
    Lfo lfo[2];
    Distortion distortion;
    DcFilter dcFilter;
    // The parameters and note of the last voiceSetParams: a unit whose parameters did not
    // change since then keeps its settings, which are the same function of the same values.
    float lastParams[kVoiceParamCount];
    int32_t lastNote;
    int32_t lastSampleRate;  // of the rate those settings were made for; 0: nothing remembered
    float frameLengthInv;    // the rate's, for the amplitude ramp
    // The owner's routings as of the last voiceUpdate, while lastParams are what the patch
    // and they made: then a frame rebuilds only the parameters the routings reach.
    ModRoutes routes;
};

// The end of a voice's path for one sample, for a float or a vector of lanes: the sample
// times the amplitude before its step (so a frame's ramp starts where the last ended), then
// the pan gains, each side offset by 2^-18 so that the channel's filters stay off
// subnormals.
template <class T>
[[gnu::always_inline]] inline void ampPanStep(T x, T& amp, T ampStep, T panLeft, T panRight, T& left, T& right) {
    const T s = x * amp;
    amp = amp + ampStep;
    left = s * panLeft + kAntiDenormal;
    right = s * panRight + kAntiDenormal;
}

void voiceInit(Voice& v, const RateConstants& rate, LfoSeed seed);
void voiceSetParams(Voice& v, const float* p, const RateConstants& rate);
// Whether the voice's routings still describe this patch and its settings this rate.
bool voiceRoutesHold(const Voice& v, const uint8_t* patch, const RateConstants& rate);
// Once they hold: the routed parameters rebuilt from the source slots (modSourceSlots)
// and applied, into lastParams.
void voiceSetRouted(Voice& v, const float* slots, const RateConstants& rate);
// After voiceSetParams with the patch's own parameters: keeps its routings for the
// frames after.
void voiceKeepRoutes(Voice& v, const uint8_t* patch);
void voiceTick(Voice& v);
void voiceNoteOn(Voice& v, int32_t note, int32_t velocity);
void voiceNoteOff(Voice& v);

}  // namespace synth
