// Whole-song renders by thread count, the automatic choice (threads:0) among them: the
// speed as a multiple of real time, and the processor time of the whole process (every
// thread's, helpers included) in the CPU column, so that a choice that burns processors
// for no gain shows.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/thread_choice.h"
#include "bench/dense_song.h"
#include "bench/song_render.h"
#include "synth/engine/render_pool.h"

extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace {

// threads 0: the automatic choice up to the processors this run may use.
void renderSong(benchmark::State& state, const uint8_t* image) {
    const int threads = int(state.range(0));
    synth::RenderPool pool;
    if (threads == 0) synth::poolSetAutomatic(pool, app::renderThreadLimit(), nullptr, app::spareProcessors);
    else synth::poolSetThreads(pool, threads);
    // The pull of the render command: up to an eighth of a second, cut at the ticks.
    bench::renderWholeSong(state, image, pool, 5512);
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

// The dense song's first k channels alone on one thread: how the work of a frame shrinks
// with its channels. A part that renders k of the eight channels on a helper cannot take
// less time than this, since one thread already runs all the channels' voices and strips
// side by side in its lanes.
void BM_DenseSongChannelsOneThread(benchmark::State& state) {
    const std::vector<uint8_t> image = bench::denseSongImage(int(state.range(0)));
    synth::RenderPool pool;
    synth::poolSetThreads(pool, 1);
    bench::renderWholeSong(state, image.data(), pool, 5512);
}
BENCHMARK(BM_DenseSongChannelsOneThread)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("channels")
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
