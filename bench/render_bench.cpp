// Whole-song renders: the speed as a multiple of real time.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/dense_song.h"
#include "player/player.h"
#include "synth/engine/render_pool.h"
#include "synth/engine/synth_instance.h"

extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace {

void renderWholeSong(benchmark::State& state, const uint8_t* image, int threads = 1) {
    synth::RenderPool pool(threads);
    auto p = std::make_unique<player::Player>();
    synth::setFixedSeed(p->synth, true, 1);
    synth::setRenderPool(p->synth, &pool);
    if (!p->open(image, 44100)) {
        state.SkipWithError("the song does not open");
        return;
    }
    std::vector<float> buffer(2 * 4096);
    uint64_t frames = 0;
    for (auto _ : state) {
        p->play(0);
        while (p->isPlaying()) {
            p->render(buffer.data(), 4096, false);
            frames += 4096;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    // Real-time factor: seconds of music per second of rendering.
    state.counters["x_realtime"] =
        benchmark::Counter(double(frames) / 44100.0, benchmark::Counter::kIsRate);
}

// arg: render threads.
void BM_RenderBuiltinSong(benchmark::State& state) { renderWholeSong(state, builtinSongImage, int(state.range(0))); }
BENCHMARK(BM_RenderBuiltinSong)->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderDenseSong(benchmark::State& state) {
    static const std::vector<uint8_t> image = bench::denseSongImage();
    renderWholeSong(state, image.data(), int(state.range(0)));
}
BENCHMARK(BM_RenderDenseSong)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
