// Cost of the speech voice per frame: the frame step (one coefficient set) and the render
// of one frame of 128 sample frames over the channel buffer.
#include <benchmark/benchmark.h>

#include <cstring>

#include "synth/base/synth_math.h"
#include "synth/speech/speech_voice.h"

namespace {

struct Prepared {
    synth::SpeechVoice sv;
    const char* table[synth::kSpeechTextSlots];

    explicit Prepared(const char* text) {
        std::memset(static_cast<void*>(&sv), 0, sizeof sv);
        for (auto& t : table) t = text;
        synth::speechInit(sv, 44100);
        synth::speechSetTexts(sv, table);
    }
};

// A text without marks, so that every frame step reads or times an element.
constexpr const char* kText = "DHAX kwIHk br4AHUHn fAAks jAHmps OWvER DHAX lEYzIY dAAg ";

void BM_SpeechFrameStep(benchmark::State& state) {
    synth::NumericMode mode;
    Prepared p(kText);
    for (auto _ : state) {
        synth::speechFrameStep(p.sv);
        benchmark::DoNotOptimize(p.sv.target[0]);
    }
}
BENCHMARK(BM_SpeechFrameStep);

void BM_SpeechRenderFrame(benchmark::State& state) {
    synth::NumericMode mode;
    Prepared p(kText);
    float buffer[2 * 128];
    for (auto _ : state) {
        // A fresh square-wave source each frame, as the channel's voices would leave it.
        for (int i = 0; i < 128; ++i) buffer[2 * i] = buffer[2 * i + 1] = (i % 64) < 32 ? 0.25f : -0.25f;
        synth::speechFrameStep(p.sv);
        synth::speechRender(p.sv, buffer, 128);
        benchmark::DoNotOptimize(buffer[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_SpeechRenderFrame);

}  // namespace
