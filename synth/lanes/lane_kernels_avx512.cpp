// The sixteen-lane table, for processors with AVX-512 F and BW. As in the eight-lane
// table's file, only the routines compiled between the target pragmas use the wider
// instructions, and the headers above them are compiled for the baseline. The modulated
// delays keep their eight-lane forms here: their reads at per-lane positions are what
// limits them, not the width.
// AVX-512 F brings the fused multiply-add instructions with it; the build contracts
// nothing, and the routines below call none, so every product is rounded before its sum
// as in the other tables.
#pragma GCC diagnostic ignored "-Wpsabi"
// GCC's AVX-512 intrinsics fill the unused merge operand of the widening, narrowing and
// half-moving instructions with a deliberately unset vector, which it then reports as
// maybe read unset, or, where the rows come from memory, as read unset.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "synth/base/sizes.h"
#include "synth/base/synth_math.h"
#include "synth/lanes/lane_kernels.h"
#include "synth/units/bass_boost.h"
#include "synth/units/compressor.h"
#include "synth/units/dc_filter.h"
#include "synth/units/distortion.h"
#include "synth/units/meter.h"
#include "synth/units/mod_delay.h"
#include "synth/units/oscillator.h"
#include "synth/units/voice_filter.h"
#include "synth/voice/voice.h"


// The loops load whole vectors up to n rounded up to sixteen lanes.
static_assert(synth::kLaneFrameLength % 16 == 0 && synth::kLaneFrameLength >= synth::kMaxFrameLength,
              "the frame buffers hold whole sixteen-lane vectors");

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif
#define PENDULUM_LANES_AVX2 1
#define PENDULUM_LANES_AVX512 1
#include "synth/lanes/lane_kernels_impl.h"

namespace synth {
namespace {

// A pass of at most one eight-lane group leaves half of every sixteen-lane vector idle
// and still pays for the wider transposes: such passes take the eight-lane forms.
void voicePostWide(const VoicePostJob* jobs, int count, int n) {
    if (count <= 8) voicePostV<8>(jobs, count, n);
    else voicePostV<16>(jobs, count, n);
}
void voicePostFrontWide(const VoicePostJob* post, int postCount, const VoicePostJob* front, int frontCount, int n) {
    if (postCount + frontCount <= 8) voicePostFrontV<8>(post, postCount, front, frontCount, n);
    else voicePostFrontV<16>(post, postCount, front, frontCount, n);
}

void voiceTailWide(const VoicePostJob* jobs, int count, int n) {
    if (count <= 8) voiceTailV<8>(jobs, count, n);
    else voiceTailV<16>(jobs, count, n);
}

LaneKernels makeAvx512Table() {
    LaneKernels t = makeLaneKernels<16>("avx512");
    t.voicePost = voicePostWide;
    t.voicePostFront = voicePostFrontWide;
    t.voiceTail = voiceTailWide;
    // A pulse block with a corner in it takes the corner path for all its samples; sixteen
    // samples hold a corner about twice as often as eight.
    t.pulse = oscWave<8, PulseWave>;
    return t;
}

const LaneKernels& avx512Table() {
    static const LaneKernels kTable = makeAvx512Table();
    return kTable;
}

}  // namespace
}  // namespace synth
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace synth {

const LaneKernels* laneKernelsAvx512() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return nullptr;
    return &avx512Table();
}

}  // namespace synth
