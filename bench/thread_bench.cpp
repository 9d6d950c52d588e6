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
    // The pull of the render command: up to a quarter of a second, cut at the ticks.
    bench::renderWholeSong(state, image, pool, 11025);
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
    bench::renderWholeSong(state, image.data(), pool, 11025);
}
BENCHMARK(BM_DenseSongChannelsOneThread)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("channels")
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The dense song rendered on one thread by each of 1 to 4 threads at the same time, each
// with its own player: how much slower one thread's render becomes while the machine runs
// others like it. Every thread of a split render works under that load, so the time of
// four copies over the time of one bounds what four threads can gain.
void BM_DenseSongCopiesAtOnce(benchmark::State& state) {
    static const std::vector<uint8_t> image = bench::denseSongImage();
    synth::RenderPool pool;
    synth::poolSetThreads(pool, 1);
    bench::renderWholeSong(state, image.data(), pool, 11025);
}
BENCHMARK(BM_DenseSongCopiesAtOnce)->Threads(1)->Threads(4)->Threads(1)->Threads(4)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
