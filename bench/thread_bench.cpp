// Whole-song renders by thread count, the automatic choice (threads:0) among them: the
// speed as a multiple of real time, and the processor time of the whole process (every
// thread's, helpers included) in the CPU column, so that a choice that burns processors
// for no gain shows.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/thread_choice.h"
#include "bench/dense_song.h"
#include "player/player.h"
#include "synth/engine/render_pool.h"
#include "synth/engine/synth_instance.h"

extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace {

// threads 0: the automatic choice up to the processors this run may use.
void renderSong(benchmark::State& state, const uint8_t* image) {
    const int threads = int(state.range(0));
    synth::RenderPool pool;
    if (threads == 0) synth::poolSetAutomatic(pool, app::renderThreadLimit());
    else synth::poolSetThreads(pool, threads);
    auto p = std::make_unique<player::Player>();
    synth::setFixedSeed(p->synth, true, 1);
    synth::setRenderPool(p->synth, &pool);
    if (!p->open(image, 44100)) {
        state.SkipWithError("the song does not open");
        return;
    }
    // The pull of the render command: up to an eighth of a second, cut at the ticks.
    std::vector<float> buffer(2 * 5512);
    uint64_t frames = 0;
    for (auto _ : state) {
        p->play(0);
        while (p->isPlaying()) {
            p->render(buffer.data(), 5512, false);
            frames += 5512;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["x_realtime"] = benchmark::Counter(double(frames) / 44100.0, benchmark::Counter::kIsRate);
}

void BM_ThreadsBuiltinSong(benchmark::State& state) { renderSong(state, builtinSongImage); }
BENCHMARK(BM_ThreadsBuiltinSong)->Arg(0)->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MeasureProcessCPUTime();

void BM_ThreadsDenseSong(benchmark::State& state) {
    static const std::vector<uint8_t> image = bench::denseSongImage();
    renderSong(state, image.data());
}
BENCHMARK(BM_ThreadsDenseSong)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("threads")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
