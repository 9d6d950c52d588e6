// Placeholder bodies: this unit is still to be built.
#include "synth/speech/speech_voice.h"

namespace synth {

void speechSetSampleRate(int32_t) {}
void speechInit(SpeechVoice&) {}
void speechSetTexts(SpeechVoice&, const char* const*) {}
void speechFrameStep(SpeechVoice&) {}
void speechRender(SpeechVoice&, float*, int) {}
void speechNoteOn(SpeechVoice&) {}
void speechNoteOff(SpeechVoice&) {}
void speechControl(SpeechVoice&, int, int) {}

}  // namespace synth
