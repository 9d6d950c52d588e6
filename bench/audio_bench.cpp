// Live playback: the processor share of the output thread while it plays the built-in song
// on SDL's dummy output (which takes the ring in real time), and the conversion's speed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "audio/audio_stream.h"
#include "player/player.h"
#include "player/wave_writer.h"
#include "synth/engine/synth_instance.h"

extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One iteration plays the song from its start to its last event, in real time.
void BM_OutputThreadPlayingBuiltinSong(benchmark::State& state) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    audio::AudioStream& stream = audio::AudioStream::instance();
    player::Player& p = audio::AudioStream::player();
    synth::setFixedSeed(p.synth, true, 1);
    if (!stream.openForSong(builtinSongImage, 0, nullptr)) {
        state.SkipWithError(stream.error());
        return;
    }
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu0 = stream.threadCpuSeconds();
        const double wall0 = now();
        stream.lock();
        p.play(0);
        stream.unlock();
        for (bool playing = true; playing;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            stream.lock();
            playing = p.isPlaying();
            stream.unlock();
        }
        cpu += stream.threadCpuSeconds() - cpu0;
        wall += now() - wall0;
        stream.lock();
        p.stop(0);
        stream.unlock();
    }
    state.counters["thread_cpu_percent"] = 100.0 * cpu / wall;
    state.SetLabel(stream.threadPriority());
    stream.close();
}
BENCHMARK(BM_OutputThreadPlayingBuiltinSong)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The output's share while the player is stopped: the pull delivers silence.
void BM_OutputThreadIdle(benchmark::State& state) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    audio::AudioStream& stream = audio::AudioStream::instance();
    if (!stream.openForSong(builtinSongImage, 0, nullptr)) {
        state.SkipWithError(stream.error());
        return;
    }
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu0 = stream.threadCpuSeconds();
        const double wall0 = now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        cpu += stream.threadCpuSeconds() - cpu0;
        wall += now() - wall0;
    }
    state.counters["thread_cpu_percent"] = 100.0 * cpu / wall;
    stream.close();
}
BENCHMARK(BM_OutputThreadIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// One cycle's conversion at 44,100 Hz: 926 sample frames.
void BM_Convert926Frames(benchmark::State& state) {
    std::vector<float> in(2 * 926);
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(int(i % 301) - 150) / 120.0f;
    std::vector<int16_t> out(in.size());
    for (auto _ : state) {
        audio::convertSamples(in.data(), out.data(), uint32_t(in.size()), 32768.0f);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 926);
}
BENCHMARK(BM_Convert926Frames);

// The 16-bit render conversion of one block (an eighth of a second at 44,100 Hz), through
// the block conversion and one sample at a time through the exact one, for their ratio.
std::vector<float> renderLikeBlock() {
    std::vector<float> in(2 * 5512);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.8f * std::sin(float(i) * 0.013f) * float(i % 7) / 6.0f;
    return in;
}

void BM_Convert16Block(benchmark::State& state) {
    const std::vector<float> in = renderLikeBlock();
    std::vector<int16_t> out(in.size());
    uint64_t clipped = 0;
    for (auto _ : state) {
        player::convertSamples16(in.data(), out.data(), in.size(), &clipped);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_Convert16Block);

void BM_Convert16Exact(benchmark::State& state) {
    const std::vector<float> in = renderLikeBlock();
    std::vector<int16_t> out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i) out[i] = player::convertSample16(in[i]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_Convert16Exact);

}  // namespace
