// A whole song rendered for a benchmark: the player on the given pool with a fixed seed,
// pulled `pull` sample frames at a time from start to end in every iteration, with the
// speed as a multiple of real time in the counter x_realtime.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "synth/engine/render_pool.h"

namespace bench {

void renderWholeSong(benchmark::State& state, const uint8_t* image, synth::RenderPool& pool, int pull);

}  // namespace bench
