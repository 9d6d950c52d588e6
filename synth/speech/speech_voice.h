// The formant speech voice: sings phoneme texts on channel 16, shaping the channel's
// own sound with formant resonators and two noise sources.
#pragma once

#include <cstdint>

namespace synth {

inline constexpr int kSpeechTextSlots = 64;
// Resonators 0 (nasal) to 6; the output resonator is separate, its coefficients fixed by
// the sample rate.
inline constexpr int kSpeechResonators = 7;
// A coefficient set: a0, b1, b2 for each resonator, then the four source gains.
inline constexpr int kSpeechCoeffCount = 3 * kSpeechResonators + 4;
inline constexpr int kSpeechVoicingGain = 3 * kSpeechResonators;
inline constexpr int kSpeechAspirationGain = kSpeechVoicingGain + 1;
inline constexpr int kSpeechFricationGain = kSpeechVoicingGain + 2;
inline constexpr int kSpeechBypassGain = kSpeechVoicingGain + 3;

// The two previous outputs of a two-pole resonator; its coefficients live elsewhere (the
// voice's current set, or the output triple).
struct SpeechResonator {
    float y1;
    float y2;
};

struct SpeechVoice {
    float current[kSpeechCoeffCount];  // moves linearly to target over each rendered frame
    float target[kSpeechCoeffCount];
    SpeechResonator resonators[kSpeechResonators];  // resonator i uses current[3i .. 3i+2]
    float previousSource;
    const char* texts[kSpeechTextSlots];
    float formantScale;
    int32_t stepLength;  // frames per step
    uint32_t noiseState;
    float noiseFilter;
    int32_t stepCountdown;   // frames left in the current step
    int32_t elementPos;      // index into the current phoneme's element list
    int32_t stepsRemaining;  // whole steps of the element after the current one
    int32_t phoneme;
    int32_t multiplier;
    float lengthInv;  // reciprocal of the current element's length in frames
    const char* textStart;
    const char* readPos;  // null: the reader does nothing
    int32_t previousElement;
    int32_t currentElement;
    int32_t waitFlag;
    int32_t holdFlag;
    float highPass1;
    float highPass2;
    SpeechResonator output;
    // Fixed by the sample rate at init.
    float twoPiOverRate;
    float negPiOverRate;
    float outputCoeffs[3];
};

// Sets the voice up for a sample rate; the texts it holds stay.
void speechInit(SpeechVoice& sv, int32_t sampleRate);
// Takes the first 64 entries of the table.
void speechSetTexts(SpeechVoice& sv, const char* const* texts);
void speechFrameStep(SpeechVoice& sv);
// Renders over the first n stereo sample frames of the channel buffer in place.
void speechRender(SpeechVoice& sv, float* channelBuffer, int n);
void speechNoteOn(SpeechVoice& sv);
void speechNoteOff(SpeechVoice& sv);
void speechControl(SpeechVoice& sv, int controller, int value);

// The parts of the voice that tests and tools look at directly.
// Fills a coefficient set from elements a and b of the element table at fraction x, with
// the voice's formant frequency scale.
void speechCoefficientSet(const SpeechVoice& sv, int a, int b, float x, float* set);
// One resonator design at the voice's sample rate: frequency, bandwidth (Hz) and gain into
// a0, b1, b2.
void speechResonatorCoeffs(const SpeechVoice& sv, float frequency, float bandwidth, float gain, float* triple);
// Level to gain: 70 is 1.0, every 6 more doubles it.
float speechLevelGain(float level);
// The output resonator's coefficients.
const float* speechOutputCoeffs(const SpeechVoice& sv);

}  // namespace synth
