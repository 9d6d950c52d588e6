// The formant speech voice: sings phoneme texts on channel 16, shaping the channel's
// own sound with formant resonators and two noise sources.
#pragma once

#include <cstdint>

namespace synth {

inline constexpr int kSpeechTextSlots = 64;

struct SpeechVoice {
    // Filled in by the speech synthesizer; the instance only holds it.
    float current[25];
    float target[25];
    const char* texts[kSpeechTextSlots];
    const char* textStart;
    const char* readPos;
};

// Module-wide sample-rate constants and tables; called by the synthesizer's init.
void speechSetSampleRate(int32_t sampleRate);
void speechInit(SpeechVoice& sv);
// Takes the first 64 entries of the table.
void speechSetTexts(SpeechVoice& sv, const char* const* texts);
void speechFrameStep(SpeechVoice& sv);
// Renders over the first n stereo sample frames of the channel buffer in place.
void speechRender(SpeechVoice& sv, float* channelBuffer, int n);
void speechNoteOn(SpeechVoice& sv);
void speechNoteOff(SpeechVoice& sv);
void speechControl(SpeechVoice& sv, int controller, int value);

}  // namespace synth
