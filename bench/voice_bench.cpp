// The cost of one voice-frame (128 samples at 44,100 Hz): per oscillator mode, per filter
// mode, and a whole voice with its per-frame update and tick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>
#include <memory>

#include "bench/lane_table.h"
#include "synth/base/synth_math.h"
#include "synth/engine/synth_instance.h"
#include "synth/engine/voice_batch.h"
#include "synth/lanes/lane_kernels.h"
#include "synth/units/lfo.h"
#include "synth/voice/voice.h"

namespace {

using namespace synth;

using Params = std::array<float, kVoiceParamCount>;

Params voiceParams(int oscMode, int filterMode, int distortionMode) {
    Params p{};
    p[0] = 64;
    p[1] = 64;
    const float osc[6] = {float(oscMode), 0, 64, 70, 40, 100};
    for (int i = 0; i < 6; ++i) p[2 + i] = osc[i];
    for (int i : {4, 5, 10, 11, 16, 17}) p[i] = 64;
    p[20] = float(filterMode);
    p[21] = 80;
    p[22] = 60;
    p[27] = 64;
    p[28] = float(distortionMode);
    p[29] = 48;
    p[30] = 100;
    p[31] = 64;
    const float env[6] = {10, 60, 100, 64, 40, 127};
    for (int i = 0; i < 6; ++i) p[32 + i] = p[38 + i] = env[i];
    p[47] = p[54] = 64;
    p[50] = p[57] = 20;
    return p;
}

struct Bench {
    std::unique_ptr<SynthInstance> s = std::make_unique<SynthInstance>();
    Voice* v = nullptr;

    explicit Bench(const Params& p) {
        s->rate = rateConstants(44100);
        v = &s->voices[0];
        voiceInit(*v, s->rate, {true, 1});
        voiceSetParams(*v, p.data(), s->rate);
        voiceNoteOn(*v, 60, 100);
        voiceTick(*v);
    }
};

// Oscillator modes 1 to 5 alone, rendering into a cleared voice buffer.
void BM_OscillatorFrame(benchmark::State& state) {
    NumericMode mode;
    Bench b(voiceParams(int(state.range(0)), 0, 0));
    float* buf = b.s->voiceBuffer();
    for (auto _ : state) {
        for (int i = 0; i < 128; ++i) buf[i] = 0.0f;
        oscRender(b.v->osc[0], buf, 128, b.s->auxBusA, b.s->auxBusB);
        benchmark::DoNotOptimize(buf[0]);
    }
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_OscillatorFrame)->DenseRange(1, 5)->ArgName("mode");

// Filter modes alone, on a fixed frame of signal (filtering the output again and again
// would decay it into subnormals and time those instead).
void BM_FilterFrame(benchmark::State& state) {
    NumericMode mode;
    Bench b(voiceParams(1, int(state.range(0)), 0));
    float* in = b.s->voiceBuffer();
    float* out = b.s->filterBuffer();
    for (int i = 0; i < 128; ++i) in[i] = (i & 16) ? 0.5f : -0.5f;
    for (auto _ : state) {
        filterRender(b.v->filter[0], in, out, 128);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_FilterFrame)->Arg(1)->Arg(5)->Arg(6)->Arg(7)->ArgName("mode");

// A whole voice-frame: parameter conversion, tick and render into the voice's output block,
// with the processor's best table.
void BM_VoiceFrame(benchmark::State& state) {
    NumericMode mode;
    constexpr int kVoice = 0;
    const Params p = voiceParams(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    Bench b(p);
    setLaneKernels(*b.s, nullptr);
    for (auto _ : state) {
        voiceSetParams(*b.v, p.data(), b.s->rate);
        voiceTick(*b.v);
        voiceBatchRender(*b.s, &kVoice, 1, 128);
        benchmark::DoNotOptimize(b.s->voiceBlocks[kVoice].out[0]);
    }
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_VoiceFrame)
    ->Args({1, 1, 0})
    ->Args({2, 6, 0})
    ->Args({3, 1, 1})
    ->Args({4, 2, 0})
    ->Args({5, 6, 3})
    ->ArgNames({"osc", "filter", "dist"});

}  // namespace

namespace {

using namespace synth;

const LaneKernels* kernelsByIndex(int i) {
    if (i == 0) return &laneKernelsPlain();
    if (i == 1) return &laneKernelsSse2();
    if (i == 2) return laneKernelsAvx2();
    return laneKernelsAvx512();
}

// count voices sounding a held note each, voice v with the parameters paramsOf(v), their
// buffers a square wave, and their jobs for the path after the oscillators.
template <class ParamsOf>
void sustainedVoices(SynthInstance& s, int count, ParamsOf paramsOf, VoicePostJob* jobs) {
    for (int v = 0; v < count; ++v) {
        Voice& voice = s.voices[v];
        voiceInit(voice, s.rate, {true, 1});
        voiceSetParams(voice, paramsOf(v), s.rate);
        voiceNoteOn(voice, 48 + v, 100);
        voiceTick(voice);
        for (int i = 0; i < 128; ++i) s.voiceBlocks[v].main[i] = ((i + 3 * v) & 16) ? 0.5f : -0.5f;
        jobs[v] = {&voice, s.voiceBlocks[v].main, s.voiceBlocks[v].out, nullptr};
    }
}

// The voices' path after the oscillators (filters, distortion, DC blocker, amplitude and
// pan) for a batch of voices of one kind, per table of vector routines (0 plain, 1 SSE2,
// 2 AVX2, 3 AVX-512). Items are voice samples.
void BM_VoicePostBatch(benchmark::State& state) {
    NumericMode mode;
    const int count = int(state.range(0));
    const LaneKernels* k = kernelsByIndex(int(state.range(3)));
    if (!k) {
        state.SkipWithError("the processor lacks the table's instruction set");
        return;
    }
    auto s = std::make_unique<SynthInstance>();
    s->rate = rateConstants(44100);
    const Params p = voiceParams(1, int(state.range(1)), int(state.range(2)));
    VoicePostJob jobs[kVoiceCount];
    sustainedVoices(*s, count, [&](int) { return p.data(); }, jobs);
    for (auto _ : state) {
        k->voicePost(jobs, count, 128);
        benchmark::DoNotOptimize(s->voiceBlocks[0].out[0]);
    }
    state.SetItemsProcessed(state.iterations() * 128 * count);
}
BENCHMARK(BM_VoicePostBatch)
    ->ArgsProduct({{1, 8, 16, 24, 32, 48}, {1, 6}, {0, 1}, {1, 2, 3}})
    ->ArgNames({"voices", "filter", "dist", "isa"});

// A batch as a dense song holds it: the first ladders voices with a ladder filter, the
// others with a state-variable one, all whole-path; with three groups the ladders' chain
// sets the pace and the other groups' units run in its wait.
void BM_VoicePostMixed(benchmark::State& state) {
    NumericMode mode;
    const int count = int(state.range(0)), ladders = int(state.range(1));
    const LaneKernels* k = kernelsByIndex(int(state.range(2)));
    if (!k) {
        state.SkipWithError("the processor lacks the table's instruction set");
        return;
    }
    auto s = std::make_unique<SynthInstance>();
    s->rate = rateConstants(44100);
    const Params ladder = voiceParams(1, 6, 0), svf = voiceParams(1, 1, 0);
    VoicePostJob jobs[kVoiceCount];
    sustainedVoices(*s, count, [&](int v) { return (v < ladders ? ladder : svf).data(); }, jobs);
    for (auto _ : state) {
        k->voicePost(jobs, count, 128);
        benchmark::DoNotOptimize(s->voiceBlocks[0].out[0]);
    }
    state.SetItemsProcessed(state.iterations() * 128 * count);
}
BENCHMARK(BM_VoicePostMixed)
    ->ArgsProduct({{24, 32, 40, 48}, {8, 16}, {2, 3}})
    ->ArgNames({"voices", "ladders", "isa"});

}  // namespace

namespace {

using namespace synth;

// Oscillator modes 1 to 3 and the overdrive per table of vector routines (0 plain, 1 SSE2,
// 2 AVX2, 3 AVX-512): one voice-frame.
void BM_WaveTable(benchmark::State& state) {
    NumericMode mode;
    const LaneKernels* k = bench::laneTableArg(state, state.range(1));
    if (!k) return;
    Bench b(voiceParams(int(state.range(0)), 0, 0));
    float* buf = b.s->voiceBlocks[0].main;
    auto wave = state.range(0) == 1 ? k->triSaw : state.range(0) == 2 ? k->pulse : k->sine;
    for (auto _ : state) {
        for (int i = 0; i < 128; ++i) buf[i] = 0.0f;
        wave(b.v->osc[0], buf, 128);
        benchmark::DoNotOptimize(buf[0]);
    }
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_WaveTable)->ArgsProduct({{1, 2, 3}, {0, 1, 2, 3}})->ArgNames({"osc", "isa"});

void BM_OverdriveTable(benchmark::State& state) {
    NumericMode mode;
    const LaneKernels* k = bench::laneTableArg(state, state.range(0));
    if (!k) return;
    Bench b(voiceParams(1, 0, 1));
    float* buf = b.s->voiceBlocks[0].main;
    std::vector<float> input(128);
    for (int i = 0; i < 128; ++i) input[i] = 0.9f * std::sin(0.05f * float(i));
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), buf);
        k->overdrive(b.v->distortion, buf, 128);
        benchmark::DoNotOptimize(buf[0]);
    }
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_OverdriveTable)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("isa");

}  // namespace
