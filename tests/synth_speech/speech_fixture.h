// A speech voice prepared the way the synthesizer's init and the player prepare it, with
// texts the test chooses.
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

#include "synth/speech/speech_voice.h"

namespace speech_test {

struct SpeechFixture {
    synth::SpeechVoice sv;
    const char* table[synth::kSpeechTextSlots] = {};

    // Slots after the given texts hold the one-space text, as the player's table does.
    explicit SpeechFixture(std::initializer_list<const char*> texts, int sampleRate = 44100) {
        std::memset(static_cast<void*>(&sv), 0, sizeof sv);
        for (auto& t : table) t = " ";
        int i = 0;
        for (const char* t : texts) table[i++] = t;
        synth::speechInit(sv, sampleRate);
        synth::speechSetTexts(sv, table);
    }

    // The current element after each of count frame steps.
    std::vector<int> elementsPerFrame(int count) {
        std::vector<int> out;
        for (int i = 0; i < count; ++i) {
            synth::speechFrameStep(sv);
            out.push_back(sv.currentElement);
        }
        return out;
    }
};

inline std::vector<float> coefficientSet(const synth::SpeechVoice& sv, int a, int b, float x) {
    std::vector<float> set(synth::kSpeechCoeffCount);
    synth::speechCoefficientSet(sv, a, b, x, set.data());
    return set;
}

inline std::vector<float> asVector(const float* set) {
    return std::vector<float>(set, set + synth::kSpeechCoeffCount);
}

}  // namespace speech_test
