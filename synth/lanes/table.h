// The plain vector loops and the table that gathers a lane count's routines.
// Included only by the lane table files, inside their instruction-set region (see
// lane_kernels_impl.h).
#pragma once

#include "synth/lanes/master.h"
#include "synth/lanes/reverb.h"

namespace synth {
namespace {

// ---- plain vector loops -----------------------------------------------------------------

template <int W>
void addScaledV(float* dst, const float* src, float gain, int count) {
    using F = typename Vec<W>::F;
    int i = 0;
    // Whole vectors run while W samples remain and the scalar loop below takes the rest: with W =
    // 8 and count = 19, i stops at 16 and samples 16 to 18 go one by one. Loads and stores go
    // through memcpy, so neither pointer needs alignment.
    for (; i + W <= count; i += W) storev(dst + i, loadv<F>(dst + i) + loadv<F>(src + i) * gain);
    for (; i < count; ++i) dst[i] = dst[i] + src[i] * gain;
}

// n counts stereo frames, so block must hold 2n interleaved floats and bus n. Left and right are
// summed before the gain.
template <int W>
void addMonoV(float* bus, const float* block, float gain, int n) {
    using F = typename Vec<W>::F;
    int i = 0;
    for (; i + W <= n; i += W) {
        F l, r;
        loadDeinterleaved(block + 2 * i, l, r);
        storev(bus + i, loadv<F>(bus + i) + (l + r) * gain);
    }
    for (; i < n; ++i) bus[i] = bus[i] + (block[2 * i] + block[2 * i + 1]) * gain;
}

template <int W>
void accumulateV(float* dst, const float* src, int count) {
    using F = typename Vec<W>::F;
    int i = 0;
    for (; i + W <= count; i += W) storev(dst + i, loadv<F>(src + i) + loadv<F>(dst + i));
    for (; i < count; ++i) dst[i] = src[i] + dst[i];
}

// No exponent field is all ones, lane by lane, then over the lanes.
template <int W>
bool finiteV(const float* x, int count) {
    using U = typename Vec<W>::U;
    U carried{};
    int i = 0;
    for (; i + W <= count; i += W) {
        const U bits = reinterpret_cast<U>(loadv<typename Vec<W>::F>(x + i));
        // The marks of all vectors pile up without an early exit, so the whole row is always read.
        carried |= nonFiniteCarry(bits);
    }
    uint32_t rest = 0;
    for (int j = 0; j < W; ++j) rest |= carried[j];
    for (; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        rest |= nonFiniteCarry(bits);
    }
    // Only the top bit of the gathered words decides; lower bits may be set for finite samples. A
    // count of zero gives true.
    return (rest & 0x80000000u) == 0;
}

template <int W>
constexpr auto chorusFor() {
#if PENDULUM_LANES_AVX2
    if constexpr (W >= 8) return chorusV<8>;
#endif
    // This return is compiled for wide W too, so both functions must decay to the same pointer
    // type for auto to deduce.
    return modDelayRenderInsert;
}

template <int W>
constexpr auto delaySendFor() {
#if PENDULUM_LANES_AVX2
    if constexpr (W >= 8) return delaySendV<8>;
#endif
    return modDelaySendPlain;
}

template <int W>
LaneKernels makeLaneKernels(const char* name) {
    // The values are matched by position, so their order must follow LaneKernels; swapping two
    // routines of the same signature would still compile.
    return LaneKernels{
        name,
        W,
        noiseV<W>,
        voicePostV<W>,
        voicePostFrontV<W>,
        voiceFrontV<W>,
        voiceTailV<W>,
        dcStereoV<W>,
        stripV<W>,
        meterV<W>,
        chorusFor<W>(),
        delaySendFor<W>(),
        oscWave<W, TriSawWave>,
        oscWave<W, PulseWave>,
        oscWave<W, SineWave>,
        overdriveV<W>,
        clipV<W>,
        accumulateV<W>,
        finiteV<W>,
        addScaledV<W>,
        addMonoV<W>,
        // Eight combs fill at most eight lanes.
        reverbCombsV<(W > 8 ? 8 : W)>,
        masterChainV,
    };
}

}  // namespace
}  // namespace synth
