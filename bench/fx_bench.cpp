// The cost of the effects per frame (128 samples at 44,100 Hz): one channel strip with
// every unit running, and the master section with the tune's global block.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "authoring/song_image.h"
#include "bench/lane_table.h"
#include "data/test_song.h"
#include "synth/base/synth_math.h"
#include "synth/engine/channel_frame.h"
#include "synth/engine/globals.h"
#include "synth/engine/synth_instance.h"
#include "synth/lanes/lane_kernels.h"
#include "synth/strip/channel.h"
#include "synth/strip/master_chain.h"

namespace {

using namespace synth;

constexpr uint8_t kTuneGlobals[23] = {42, 119, 46, 98, 94, 71, 72, 85, 0,  0,  64, 18,
                                      123, 1,  1,  1,  2,  88, 64, 63, 106, 63, 0};

// Every stage of the strip on: aux return and sends, RMS stereo compressor with
// lookahead, bass boost, overdrive, chorus with sweep and feedback.
authoring::Patch fullStrip(uint8_t compressorDetection) {
    authoring::Patch p = data::sinePatch();
    uint8_t* b = p.params;
    b[59] = 100;
    b[60] = 64;
    b[62] = 50; b[63] = 30; b[64] = 70; b[65] = 20;
    b[66] = 0;
    b[67] = 100;
    b[68] = 1; b[69] = 48; b[70] = 100; b[71] = 70;
    b[72] = 100; b[73] = 80; b[74] = 10; b[75] = 12; b[76] = 64; b[77] = 40; b[78] = 80;
    b[79] = compressorDetection; b[80] = 1; b[81] = 1; b[82] = 2; b[83] = 40; b[84] = 64;
    b[85] = 20; b[86] = 40; b[87] = 64;
    return p;
}

struct Bench {
    std::vector<uint8_t> patchMap;
    std::unique_ptr<SynthInstance> s = std::make_unique<SynthInstance>();
    std::vector<float> input = std::vector<float>(2 * 128);
    explicit Bench(const authoring::Patch& patch)
        : patchMap(authoring::buildPatchMap({patch})) {
        init(*s, patchMap.data(), 44100);
        setGlobals(*s, kTuneGlobals);
        std::mt19937 g(1);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        for (float& x : input) x = u(g);
    }
};

// channelTick and channelRender of one channel; arg: compressor detection (0 off, 1 peak,
// 2 RMS).
void BM_ChannelStripFrame(benchmark::State& state) {
    NumericMode mode;
    Bench b(fullStrip(uint8_t(state.range(0))));
    SynthInstance& s = *b.s;
    const int n = s.rate.frameLength;
    for (auto _ : state) {
        channelTick(s, 0);
        for (int i = 0; i < 2 * n; ++i) s.channelBuffer[i] = b.input[i];
        channelRender(s, 0, n);
        benchmark::DoNotOptimize(s.mainMix);
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChannelStripFrame)->Arg(0)->Arg(1)->Arg(2);

// Reverb, global delay and the master chain over one frame.
void BM_MasterSectionFrame(benchmark::State& state) {
    NumericMode mode;
    Bench b(data::sinePatch());
    SynthInstance& s = *b.s;
    const int n = s.rate.frameLength;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            s.reverbBus[i] = b.input[2 * i];
            s.delayBus[i] = b.input[2 * i + 1];
        }
        for (int i = 0; i < 2 * n; ++i) s.mainMix[i] = b.input[i];
        reverbRender(s.reverb, s.reverbBus, s.mainMix, n, s.lanes->reverbCombs);
        if (!modDelayFrozen(s.globalDelay)) s.lanes->delaySend(s.globalDelay, s.delayBus, s.mainMix, n, true);
        masterChainRender(s.masterDc, s.masterFilter, s.masterCompressor, s.meterMode, s.masterMeter, s.mainMix, n);
        benchmark::DoNotOptimize(s.mainMix);
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MasterSectionFrame);

}  // namespace

namespace {

// The dense song's kind of strip: linked RMS compressor, bass boost and chorus, no
// distortion.
authoring::Patch linkedStrip() {
    authoring::Patch p = fullStrip(2);
    p.params[68] = 0;
    p.params[80] = 0;
    return p;
}

// Eight strips side by side (DC filters, compressors' gain stages, boosts with one channel
// side per lane), per table of vector routines (isa: 0 plain, 1 SSE2, 2 AVX2); strip 0 has
// every unit on, strip 1 is linkedStrip.
void BM_ChannelStripsSideBySide(benchmark::State& state) {
    NumericMode mode;
    const LaneKernels* k = bench::laneTableArg(state, state.range(0));
    if (!k) return;
    Bench b(state.range(1) ? linkedStrip() : fullStrip(1));
    SynthInstance& s = *b.s;
    setLaneKernels(s, k);
    const int n = s.rate.frameLength;
    int list[8];
    float* blocks[8];
    for (int ch = 0; ch < 8; ++ch) {
        s.controllers[ch][0] = 0;
        channelTick(s, ch);
        list[ch] = ch;
        blocks[ch] = s.channelBlocks[ch];
    }
    for (auto _ : state) {
        for (int ch = 0; ch < 8; ++ch)
            for (int i = 0; i < 2 * n; ++i) s.channelBlocks[ch][i] = b.input[i];
        channelBatchRenderStrips(s, list, 8, blocks, n);
        benchmark::DoNotOptimize(s.channelBlocks);
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChannelStripsSideBySide)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"isa", "strip"});

// Peak meters (mode 0) or mean-square meters (1) of eight channel blocks, with the AVX2
// table where the processor has it.
void BM_ChannelMeters(benchmark::State& state) {
    NumericMode mode;
    const LaneKernels& k = laneKernelsAvx2() ? *laneKernelsAvx2() : laneKernelsSse2();
    std::vector<float> blocks(8 * 2 * 128), meters(16);
    std::mt19937 g(1);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (float& x : blocks) x = u(g);
    MeterJob jobs[8];
    for (int j = 0; j < 8; ++j) jobs[j] = {meters.data() + 2 * j, blocks.data() + 256 * j};
    for (auto _ : state) {
        k.meter(jobs, 8, 128, uint32_t(state.range(0)));
        benchmark::DoNotOptimize(meters.data());
    }
}
BENCHMARK(BM_ChannelMeters)->Arg(0)->Arg(1);

// The chorus insert of one channel over a frame, per table of vector routines (0 plain,
// 1 SSE2, 2 AVX2).
void BM_ChorusInsert(benchmark::State& state) {
    NumericMode mode;
    const LaneKernels* k = bench::laneTableArg(state, state.range(0));
    if (!k) return;
    Bench b(fullStrip(1));
    SynthInstance& s = *b.s;
    const int n = s.rate.frameLength;
    s.controllers[0][0] = 0;
    channelTick(s, 0);
    for (auto _ : state) {
        for (int i = 0; i < 2 * n; ++i) s.channelBlocks[0][i] = b.input[i];
        k->chorus(s.channels[0].chorus, s.channelBlocks[0], n);
        benchmark::DoNotOptimize(s.channelBlocks);
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChorusInsert)->Arg(0)->Arg(1)->Arg(2)->ArgName("isa");

// The global delay's send over a frame with the tune's settings, per table of vector
// routines (0 plain, 1 SSE2, 2 AVX2).
void BM_DelaySend(benchmark::State& state) {
    NumericMode mode;
    const LaneKernels* k = bench::laneTableArg(state, state.range(0));
    if (!k) return;
    Bench b(data::sinePatch());
    SynthInstance& s = *b.s;
    const int n = s.rate.frameLength;
    for (int i = 0; i < n; ++i) s.delayBus[i] = b.input[2 * i];
    for (auto _ : state) {
        k->delaySend(s.globalDelay, s.delayBus, s.mainMix, n, true);
        benchmark::DoNotOptimize(s.mainMix);
    }
}
BENCHMARK(BM_DelaySend)->Arg(0)->Arg(1)->Arg(2)->ArgName("isa");

// The master section as the frame render runs it: reverb, global delay, then DC filter,
// master filters, compressor and meter in one loop.
void BM_MasterChainFrame(benchmark::State& state) {
    NumericMode mode;
    Bench b(data::sinePatch());
    SynthInstance& s = *b.s;
    const int n = s.rate.frameLength;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            s.reverbBus[i] = b.input[2 * i];
            s.delayBus[i] = b.input[2 * i + 1];
        }
        for (int i = 0; i < 2 * n; ++i) s.mainMix[i] = b.input[i];
        reverbRender(s.reverb, s.reverbBus, s.mainMix, n, s.lanes->reverbCombs);
        if (!isExactZero(s.globalDelay.wet)) s.lanes->delaySend(s.globalDelay, s.delayBus, s.mainMix, n, true);
        masterChainRender(s.masterDc, s.masterFilter, s.masterCompressor, 1, s.masterMeter, s.mainMix, n);
        benchmark::DoNotOptimize(s.mainMix);
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MasterChainFrame);

}  // namespace
