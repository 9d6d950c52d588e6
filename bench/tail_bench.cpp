// Renders of a song that is mostly reverb tail: a chord for half a second into a long
// reverb, a feeding-back delay and the master compressor, then nothing but the decay.
// Far into the tail the speed must stay that of the start: the state of the reverb, the
// delays and the filters decays towards zero, and the anti-denormal offsets keep it away
// from subnormal numbers, which the processor handles many times more slowly.
//
// Each run starts the song, renders up to the offset in seconds given as the argument
// without timing it, and then times four seconds of the song from there.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "authoring/song_image.h"
#include "data/test_song.h"
#include "player/player.h"
#include "synth/engine/synth_instance.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kChunk = 1024;

std::vector<uint8_t> tailSongImage() {
    authoring::Song song;
    song.timeDivision = 96;
    song.globals.push_back({0, 500000, 4, 4, 8});
    // Reverb: longest time, bright, full input; delay: wet, long feedback, two different
    // lengths; master compressor on peak detection.
    song.globalParams = {127, 20, 0, 90, 110, 120, 40, 57, 10, 20, 64, 0, 127,
                         1,   0,  0, 0,   90,  80,  64, 64, 64, 0};
    authoring::Patch patch = data::sinePatch();
    patch.params[64] = 127;  // reverb send
    patch.params[65] = 100;  // delay send
    patch.params[36] = 20;   // a short release: the voices end soon after the chord
    song.patchMap = authoring::buildPatchMap({patch});
    for (uint8_t key : {57, 60, 64, 67}) {
        song.channels[0].notes.push_back({0, key, 70});
    }
    for (uint8_t key : {57, 60, 64, 67}) {
        song.channels[0].notes.push_back({48, key, 0});
    }
    song.lastTick = 48;
    std::vector<uint8_t> image;
    std::string error;
    authoring::buildSongImage(song, &image, &error);
    return image;
}

void BM_ReverbTail(benchmark::State& state) {
    static const std::vector<uint8_t> image = tailSongImage();
    auto p = std::make_unique<player::Player>();
    synth::setFixedSeed(p->synth, true, 1);
    if (image.empty() || !p->open(image.data(), kRate)) {
        state.SkipWithError("the tail song does not open");
        return;
    }
    std::vector<float> buffer(2 * kChunk);
    p->play(0);
    const uint64_t skip = uint64_t(state.range(0)) * kRate;
    for (uint64_t done = 0; done < skip; done += kChunk) p->render(buffer.data(), kChunk, false);

    uint64_t frames = 0, subnormal = 0;
    double peak = 0.0;
    for (auto _ : state) {
        for (uint32_t done = 0; done < kRate; done += kChunk) {
            p->render(buffer.data(), kChunk, false);
            benchmark::DoNotOptimize(buffer.data());
            for (float x : buffer) {
                subnormal += std::fpclassify(x) == FP_SUBNORMAL;
                if (std::fabs(double(x)) > peak) peak = std::fabs(double(x));
            }
            frames += kChunk;
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(double(frames) / kRate, benchmark::Counter::kIsRate);
    // How loud the tail still is, and whether any output sample was subnormal.
    state.counters["peak_dBFS"] = peak > 0.0 ? 20.0 * std::log10(peak) : -999.0;
    state.counters["subnormal_out"] = double(subnormal);
}
BENCHMARK(BM_ReverbTail)
    ->Arg(0)
    ->Arg(5)
    ->Arg(30)
    ->Arg(120)
    ->Arg(600)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
