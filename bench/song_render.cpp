// The whole-song render loop the render and thread benchmarks share.
#include "bench/song_render.h"

#include <memory>
#include <vector>

#include "player/player.h"
#include "synth/engine/synth_instance.h"

namespace bench {

void renderWholeSong(benchmark::State& state, const uint8_t* image, synth::RenderPool& pool, int pull) {
    auto p = std::make_unique<player::Player>();
    synth::setFixedSeed(p->synth, true, 1);
    synth::setRenderPool(p->synth, &pool);
    if (!p->open(image, 44100)) {
        state.SkipWithError("the song does not open");
        return;
    }
    std::vector<float> buffer(2 * size_t(pull));
    uint64_t frames = 0;
    for (auto _ : state) {
        p->play(0);
        while (p->isPlaying()) {
            p->render(buffer.data(), pull, false);
            frames += uint64_t(pull);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    // Real-time factor: seconds of music per second of rendering.
    state.counters["x_realtime"] = benchmark::Counter(double(frames) / 44100.0, benchmark::Counter::kIsRate);
}

}  // namespace bench
