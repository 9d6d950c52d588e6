// Whole-song renders: the speed as a multiple of real time.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/dense_song.h"
#include "bench/song_render.h"
#include "synth/engine/render_pool.h"

extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace {

// The pool must outlive the player, which renderWholeSong creates, points at the pool and destroys
// before it returns.
void renderOnThreads(benchmark::State& state, const uint8_t* image, int threads) {
    synth::RenderPool pool(threads);
    bench::renderWholeSong(state, image, pool, 4096);
}

// arg: render threads.
void BM_RenderBuiltinSong(benchmark::State& state) { renderOnThreads(state, builtinSongImage, int(state.range(0))); }
// Wall time is the measure, since the calling thread's processor time would leave out the helpers'
// work.
BENCHMARK(BM_RenderBuiltinSong)->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderDenseSong(benchmark::State& state) {
    // Static, so the image is built once, outside the timed loop, and shared by the runs of all
    // thread counts.
    static const std::vector<uint8_t> image = bench::denseSongImage();
    renderOnThreads(state, image.data(), int(state.range(0)));
}
BENCHMARK(BM_RenderDenseSong)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
