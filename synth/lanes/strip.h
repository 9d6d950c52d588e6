// The stereo loops, the DC blockers over stereo blocks, the fronts of the channel strips
// and the meters: one channel side per lane.
// Included only by the lane table files, inside their instruction-set region (see
// lane_kernels_impl.h).
#pragma once

#include "synth/lanes/voice_path.h"

namespace synth {
namespace {


// W sample frames of W / 2 interleaved stereo rows (from rows[m] + offset) as W vectors,
// frame k in x[k] with the left side of row m in lane 2m and its right side in lane 2m + 1:
// a frame's (left, right) pair moves as one 64-bit unit, so this is a transpose of pairs.
inline void loadStereoFrames(const float* const* rows, int offset, Vec<4>::F* x) {
    const __m128d a0 = _mm_loadu_pd(reinterpret_cast<const double*>(rows[0] + offset));
    const __m128d a1 = _mm_loadu_pd(reinterpret_cast<const double*>(rows[0] + offset + 4));
    const __m128d b0 = _mm_loadu_pd(reinterpret_cast<const double*>(rows[1] + offset));
    const __m128d b1 = _mm_loadu_pd(reinterpret_cast<const double*>(rows[1] + offset + 4));
    x[0] = reinterpret_cast<Vec<4>::F>(_mm_unpacklo_pd(a0, b0));
    x[1] = reinterpret_cast<Vec<4>::F>(_mm_unpackhi_pd(a0, b0));
    x[2] = reinterpret_cast<Vec<4>::F>(_mm_unpacklo_pd(a1, b1));
    x[3] = reinterpret_cast<Vec<4>::F>(_mm_unpackhi_pd(a1, b1));
}
inline void storeStereoFrames(float* const* rows, int offset, const Vec<4>::F* x) {
    const __m128d x0 = reinterpret_cast<__m128d>(x[0]), x1 = reinterpret_cast<__m128d>(x[1]);
    const __m128d x2 = reinterpret_cast<__m128d>(x[2]), x3 = reinterpret_cast<__m128d>(x[3]);
    _mm_storeu_pd(reinterpret_cast<double*>(rows[0] + offset), _mm_unpacklo_pd(x0, x1));
    _mm_storeu_pd(reinterpret_cast<double*>(rows[0] + offset + 4), _mm_unpacklo_pd(x2, x3));
    _mm_storeu_pd(reinterpret_cast<double*>(rows[1] + offset), _mm_unpackhi_pd(x0, x1));
    _mm_storeu_pd(reinterpret_cast<double*>(rows[1] + offset + 4), _mm_unpackhi_pd(x2, x3));
}
#if PENDULUM_LANES_AVX2
inline void loadStereoFrames(const float* const* rows, int offset, Vec<8>::F* x) {
    for (int h = 0; h < 2; ++h) {
        __m256d r[4];
        for (int m = 0; m < 4; ++m) r[m] = _mm256_loadu_pd(reinterpret_cast<const double*>(rows[m] + offset + 8 * h));
        const __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
        const __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
        x[4 * h] = reinterpret_cast<Vec<8>::F>(_mm256_permute2f128_pd(t0, t2, 0x20));
        x[4 * h + 1] = reinterpret_cast<Vec<8>::F>(_mm256_permute2f128_pd(t1, t3, 0x20));
        x[4 * h + 2] = reinterpret_cast<Vec<8>::F>(_mm256_permute2f128_pd(t0, t2, 0x31));
        x[4 * h + 3] = reinterpret_cast<Vec<8>::F>(_mm256_permute2f128_pd(t1, t3, 0x31));
    }
}
inline void storeStereoFrames(float* const* rows, int offset, const Vec<8>::F* x) {
    for (int h = 0; h < 2; ++h) {
        const __m256d x0 = reinterpret_cast<__m256d>(x[4 * h]), x1 = reinterpret_cast<__m256d>(x[4 * h + 1]);
        const __m256d x2 = reinterpret_cast<__m256d>(x[4 * h + 2]), x3 = reinterpret_cast<__m256d>(x[4 * h + 3]);
        const __m256d t0 = _mm256_permute2f128_pd(x0, x2, 0x20), t2 = _mm256_permute2f128_pd(x0, x2, 0x31);
        const __m256d t1 = _mm256_permute2f128_pd(x1, x3, 0x20), t3 = _mm256_permute2f128_pd(x1, x3, 0x31);
        _mm256_storeu_pd(reinterpret_cast<double*>(rows[0] + offset + 8 * h), _mm256_unpacklo_pd(t0, t1));
        _mm256_storeu_pd(reinterpret_cast<double*>(rows[1] + offset + 8 * h), _mm256_unpackhi_pd(t0, t1));
        _mm256_storeu_pd(reinterpret_cast<double*>(rows[2] + offset + 8 * h), _mm256_unpacklo_pd(t2, t3));
        _mm256_storeu_pd(reinterpret_cast<double*>(rows[3] + offset + 8 * h), _mm256_unpackhi_pd(t2, t3));
    }
}
#endif

// Runs step over n sample frames of the interleaved blocks of G x W / 2 stereo jobs, the
// left side of job m in lane 2m and its right side in lane 2m + 1, in place.
template <int W, int G, class Step>
inline void stereoLaneLoop(float* const* blocks, int n, Step& step) {
    using F = typename Vec<W>::F;
    constexpr int kPairs = W / 2;
    int i = 0;
    for (; i + W <= n; i += W) {
        F x[G][W];
        for (int g = 0; g < G; ++g) loadStereoFrames(blocks + g * kPairs, 2 * i, x[g]);
        for (int k = 0; k < W; ++k) {
            F s[G];
            for (int g = 0; g < G; ++g) s[g] = x[g][k];
            step(s);
            for (int g = 0; g < G; ++g) x[g][k] = s[g];
        }
        for (int g = 0; g < G; ++g) storeStereoFrames(blocks + g * kPairs, 2 * i, x[g]);
    }
    for (; i < n; ++i) {
        float t[G][W];
        for (int g = 0; g < G; ++g)
            for (int j = 0; j < W; ++j) t[g][j] = blocks[g * kPairs + j / 2][2 * i + (j & 1)];
        F s[G];
        std::memcpy(s, t, sizeof s);
        step(s);
        for (int g = 0; g < G; ++g)
            for (int j = 0; j < W; ++j) blocks[g * kPairs + j / 2][2 * i + (j & 1)] = s[g][j];
    }
}

// Splits count stereo jobs (two lanes each) into chunks and runs Chunk::template run<G>.
template <int W, class Chunk, class Job>
inline void stereoInChunks(const Job* jobs, int count, int n) {
    constexpr int kMaxJobs = kMaxGroups * W / 2;
    while (count > 0) {
        const int take = count < kMaxJobs ? count : kMaxJobs;
        switch ((2 * take + W - 1) / W) {
            case 1: Chunk::template run<1>(jobs, take, n); break;
            case 2: Chunk::template run<2>(jobs, take, n); break;
            case 3: Chunk::template run<3>(jobs, take, n); break;
            default: Chunk::template run<4>(jobs, take, n); break;
        }
        jobs += take;
        count -= take;
    }
}

// Per-lane values of stereo jobs: left(m) for lane 2m, right(m) for lane 2m + 1.
template <int W, int G, class Left, class Right>
inline void fillPairs(typename Vec<W>::F* v, int pairs, Left left, Right right) {
    float a[G * W] = {};
    for (int m = 0; m < pairs; ++m) {
        a[2 * m] = left(m);
        a[2 * m + 1] = right(m);
    }
    std::memcpy(v, a, sizeof a);
}

template <int W, int G>
struct DcStep {
    using F = typename Vec<W>::F;
    F r, inPrev[G], outPrev[G];

    void operator()(F* x) {
        for (int g = 0; g < G; ++g) {
            x[g] = dcStep(x[g], inPrev[g], outPrev[g], r);
        }
    }
};

// The DC pole of a pass over stereo units: the filters of one pass belong to one
// instance, so the first that runs gives the pole of them all; lanes without a filter
// (idle) are thrown away.
inline float passPole(DcFilter* const* dc, int count, const DcFilter* idle) {
    for (int m = 0; m < count; ++m) {
        if (dc[m] != idle) return dc[m]->pole;
    }
    return 0.0f;
}

template <int W>
struct DcStereoChunks {
    template <int G>
    static void run(const DcStereoJob* jobs, int count, int n) {
        constexpr int kPairs = G * W / 2;
        SpareLanes& spare = tSpare;
        DcFilter idle{};
        float* blocks[kPairs];
        DcFilter* dc[kPairs];
        for (int m = 0; m < kPairs; ++m) {
            blocks[m] = m < count ? jobs[m].block : spare.trash;
            dc[m] = m < count ? jobs[m].dc : &idle;
        }
        DcStep<W, G> step;
        step.r = splat<W>(passPole(dc, count, &idle));
        fillPairs<W, G>(step.inPrev, count, [&](int m) { return dc[m]->inPrevLeft; }, [&](int m) { return dc[m]->inPrevRight; });
        fillPairs<W, G>(step.outPrev, count, [&](int m) { return dc[m]->outPrevLeft; }, [&](int m) { return dc[m]->outPrevRight; });
        stereoLaneLoop<W, G>(blocks, n, step);
        for (int m = 0; m < count; ++m) {
            const int g = (2 * m) / W, j = (2 * m) % W;
            dc[m]->inPrevLeft = step.inPrev[g][j];
            dc[m]->outPrevLeft = step.outPrev[g][j];
            dc[m]->inPrevRight = step.inPrev[g][j + 1];
            dc[m]->outPrevRight = step.outPrev[g][j + 1];
        }
    }
};

template <int W>
void dcStereoV(const DcStereoJob* jobs, int count, int n) {
    stereoInChunks<W, DcStereoChunks<W>>(jobs, count, n);
}

// Stereo jobs with R input blocks each (read) and, with Out, an output block (written,
// which may be one of the inputs); the left side of job m in lane 2m, its right side in
// lane 2m + 1. step(g, v) takes group g's inputs of one sample frame and returns its
// output.
template <int W, int G, int R, bool Out, class Step>
inline void stereoStreamLoop(const float* const (*in)[R], float* const* out, int n, Step& step) {
    using F = typename Vec<W>::F;
    constexpr int kPairs = W / 2;
    const float* rows[R][G * kPairs];
    for (int r = 0; r < R; ++r)
        for (int m = 0; m < G * kPairs; ++m) rows[r][m] = in[m][r];
    int i = 0;
    for (; i + W <= n; i += W) {
        F x[R][G][W];
        for (int r = 0; r < R; ++r)
            for (int g = 0; g < G; ++g) loadStereoFrames(rows[r] + g * kPairs, 2 * i, x[r][g]);
        for (int k = 0; k < W; ++k) {
            for (int g = 0; g < G; ++g) {
                F v[R];
                for (int r = 0; r < R; ++r) v[r] = x[r][g][k];
                if constexpr (Out) x[0][g][k] = step(g, v);
                else step(g, v);
            }
        }
        if constexpr (Out) {
            for (int g = 0; g < G; ++g) storeStereoFrames(out + g * kPairs, 2 * i, x[0][g]);
        }
    }
    for (; i < n; ++i) {
        for (int g = 0; g < G; ++g) {
            F v[R];
            for (int r = 0; r < R; ++r)
                for (int j = 0; j < W; ++j) v[r][j] = in[g * kPairs + j / 2][r][2 * i + (j & 1)];
            if constexpr (Out) {
                const F y = step(g, v);
                for (int j = 0; j < W; ++j) out[g * kPairs + j / 2][2 * i + (j & 1)] = y[j];
            } else {
                step(g, v);
            }
        }
    }
}


// ---- the front of the channel strips: one channel side per lane ------------------------
//
// The first DC blocker, the compressor and the bass boost (and the second DC blocker where it
// follows the boost directly) of several channels in two passes over their blocks, so that
// the dependence chains of the units overlap and each block is transposed twice instead of
// once per unit. The first pass runs the DC blocker and the compressor's detector; the
// lookahead ring then runs per channel on the blocks it left; the second pass runs the gain
// stage, the boost and the second DC blocker. Each lane computes the units of every family a
// lane of its chunk uses and keeps its own; only a lane's own units' states are stored back.
// The detector values stay in lane order between the passes. A linked detector runs in
// both lanes of its channel on the same sum, so both hold the same values.

struct StripScratch {
    float zero[2 * kLaneFrameLength];
    float trash[2 * kLaneFrameLength];
    alignas(64) float detector[kLaneFrameLength * kMaxGroups * kWidestLanes];
};
thread_local StripScratch tStrip;

// Each pair's left lane in both its lanes, and each pair's right lane.
inline Vec<4>::F pairLeft(Vec<4>::F v) {
    const __m128 x = reinterpret_cast<__m128>(v);
    return reinterpret_cast<Vec<4>::F>(_mm_shuffle_ps(x, x, 0xA0));
}
inline Vec<4>::F pairRight(Vec<4>::F v) {
    const __m128 x = reinterpret_cast<__m128>(v);
    return reinterpret_cast<Vec<4>::F>(_mm_shuffle_ps(x, x, 0xF5));
}
inline Vec<4>::F sqrtv(Vec<4>::F v) { return reinterpret_cast<Vec<4>::F>(_mm_sqrt_ps(reinterpret_cast<__m128>(v))); }
#if PENDULUM_LANES_AVX2
inline Vec<8>::F pairLeft(Vec<8>::F v) {
    const __m256 x = reinterpret_cast<__m256>(v);
    return reinterpret_cast<Vec<8>::F>(_mm256_shuffle_ps(x, x, 0xA0));
}
inline Vec<8>::F pairRight(Vec<8>::F v) {
    const __m256 x = reinterpret_cast<__m256>(v);
    return reinterpret_cast<Vec<8>::F>(_mm256_shuffle_ps(x, x, 0xF5));
}
inline Vec<8>::F sqrtv(Vec<8>::F v) { return reinterpret_cast<Vec<8>::F>(_mm256_sqrt_ps(reinterpret_cast<__m256>(v))); }
#endif

// Per-lane masks of stereo jobs: all ones in both lanes of job m where on(m).
template <int W, int G, class On>
inline void fillMasks(typename Vec<W>::I* v, int pairs, On on) {
    int32_t a[G * W] = {};
    for (int m = 0; m < pairs; ++m) a[2 * m] = a[2 * m + 1] = on(m) ? -1 : 0;
    std::memcpy(v, a, sizeof a);
}

template <int W>
inline float laneOf(const typename Vec<W>::F* v, int lane) {
    return v[lane / W][lane % W];
}

// Runs frame(i, g, x, w) over n sample frames of G x W / 2 stereo jobs: x one frame of the
// rows xIn (written back to xOut with StoreX), w one frame of the rows in2 (with In2; else
// zeros) whose value afterwards goes to the rows out2 (with Out2).
template <int W, int G, bool StoreX, bool In2, bool Out2, class Frame>
inline void stripLoop(const float* const* xIn, float* const* xOut, const float* const* in2, float* const* out2, int n,
                      Frame& frame) {
    using F = typename Vec<W>::F;
    constexpr int kPairs = W / 2;
    int i = 0;
    for (; i + W <= n; i += W) {
        // w is only read where it was loaded.
        F x[G][W], w[G][W];
        for (int g = 0; g < G; ++g) {
            loadStereoFrames(xIn + g * kPairs, 2 * i, x[g]);
            if constexpr (In2) loadStereoFrames(in2 + g * kPairs, 2 * i, w[g]);
        }
        for (int k = 0; k < W; ++k)
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g) frame(i + k, g, x[g][k], w[g][k]);
        for (int g = 0; g < G; ++g) {
            if constexpr (StoreX) storeStereoFrames(xOut + g * kPairs, 2 * i, x[g]);
            if constexpr (Out2) storeStereoFrames(out2 + g * kPairs, 2 * i, w[g]);
        }
    }
    for (; i < n; ++i) {
        for (int g = 0; g < G; ++g) {
            F x, w{};
            for (int j = 0; j < W; ++j) {
                x[j] = xIn[g * kPairs + j / 2][2 * i + (j & 1)];
                if constexpr (In2) w[j] = in2[g * kPairs + j / 2][2 * i + (j & 1)];
            }
            frame(i, g, x, w);
            for (int j = 0; j < W; ++j) {
                if constexpr (StoreX) xOut[g * kPairs + j / 2][2 * i + (j & 1)] = x[j];
                if constexpr (Out2) out2[g * kPairs + j / 2][2 * i + (j & 1)] = w[j];
            }
        }
    }
}

// The RMS window's next n places as rows of frames (the linked detector's one value per
// frame in both sides), and the rows back into the window; the index advances over the
// block. The window wraps at most once in a block.
template <class Run>
inline void windowRuns(const Compressor& c, int n, Run run) {
    int32_t idx = c.rmsIndex;
    for (int i = 0; i < n;) {
        int count = kCompressorRmsWindow - idx;
        if (count > n - i) count = n - i;
        run(i, idx, count);
        i += count;
        idx = (idx + count) & (kCompressorRmsWindow - 1);
    }
}

template <int W>
inline void windowOutV(const Compressor& c, float* rows, int n) {
    using F = typename Vec<W>::F;
    windowRuns(c, n, [&](int i, int32_t idx, int count) {
        if (c.mode & 2) {
            std::memcpy(rows + 2 * i, c.rmsWindow + 2 * idx, sizeof(float) * 2 * count);
            return;
        }
        const float* w = c.rmsWindow + idx;
        float* out = rows + 2 * i;
        int k = 0;
        for (; k + W <= count; k += W) {
            const F v = loadv<F>(w + k);
            storeInterleaved(out + 2 * k, v, v);
        }
        for (; k < count; ++k) out[2 * k] = out[2 * k + 1] = w[k];
    });
}

template <int W>
inline void windowInV(Compressor& c, const float* rows, int n) {
    using F = typename Vec<W>::F;
    windowRuns(c, n, [&](int i, int32_t idx, int count) {
        if (c.mode & 2) {
            std::memcpy(c.rmsWindow + 2 * idx, rows + 2 * i, sizeof(float) * 2 * count);
            return;
        }
        float* w = c.rmsWindow + idx;
        const float* in = rows + 2 * i;
        int k = 0;
        for (; k + W <= count; k += W) {
            F l, r;
            loadDeinterleaved(in + 2 * k, l, r);
            storev(w + k, l);
        }
        for (; k < count; ++k) w[k] = in[2 * k];
    });
    c.rmsIndex = (c.rmsIndex + n) & (kCompressorRmsWindow - 1);
}

template <int W>
struct StripChunks {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;

    // The first pass: DC blocker and detector; the detector values of frame i, group g go
    // to det[i * G + g]. Peak and Rms: whether any lane runs that detector family.
    template <int G, bool Peak, bool Rms>
    static void front(const StripJob* jobs, int count, int n, F* det) {
        constexpr int kPairs = G * W / 2;
        StripScratch& scratch = tStrip;
        DcFilter idle{};
        float* blocks[kPairs];
        const float* winIn[kPairs];
        float* winOut[kPairs];
        DcFilter* dc[kPairs];
        Compressor* comp[kPairs];
        for (int m = 0; m < kPairs; ++m) {
            const bool job = m < count;
            blocks[m] = job ? jobs[m].block : scratch.trash;
            dc[m] = job ? jobs[m].dc1 : &idle;
            comp[m] = job ? jobs[m].comp : nullptr;
            const bool rms = comp[m] && (comp[m]->mode & 1);
            winIn[m] = rms ? jobs[m].window : scratch.zero;
            winOut[m] = rms ? jobs[m].window : scratch.trash;
        }
        auto linked = [&](int m) { return comp[m] && !(comp[m]->mode & 2); };
        auto rmsLane = [&](int m) { return comp[m] && (comp[m]->mode & 1); };
        auto peakLane = [&](int m) { return comp[m] && !(comp[m]->mode & 1); };
        const F r = splat<W>(passPole(dc, count, &idle));
        F inPrev[G], outPrev[G], inGain[G], peak[G], sum[G];
        I isLinked[G], isRms[G];
        fillPairs<W, G>(inPrev, count, [&](int m) { return dc[m]->inPrevLeft; }, [&](int m) { return dc[m]->inPrevRight; });
        fillPairs<W, G>(outPrev, count, [&](int m) { return dc[m]->outPrevLeft; }, [&](int m) { return dc[m]->outPrevRight; });
        auto gainOf = [&](int m) { return comp[m] ? comp[m]->inputGain : 0.0f; };
        fillPairs<W, G>(inGain, count, gainOf, gainOf);
        fillPairs<W, G>(peak, count, [&](int m) { return peakLane(m) ? comp[m]->peakL : 0.0f; },
                        [&](int m) { return peakLane(m) ? (linked(m) ? comp[m]->peakL : comp[m]->peakR) : 0.0f; });
        fillPairs<W, G>(sum, count, [&](int m) { return rmsLane(m) ? comp[m]->rmsSumL : 0.0f; },
                        [&](int m) { return rmsLane(m) ? (linked(m) ? comp[m]->rmsSumL : comp[m]->rmsSumR) : 0.0f; });
        fillMasks<W, G>(isLinked, count, linked);
        fillMasks<W, G>(isRms, count, rmsLane);
        auto frame = [&](int i, int g, F& x, F& w) __attribute__((always_inline)) {
            const F y = dcStep(x, inPrev[g], outPrev[g], r);
            x = y;
            if constexpr (Peak || Rms) {
                const F mid = compressorMid(pairLeft(y), pairRight(y));
                F vPeak{}, vRms{};
                if constexpr (Peak) {
                    const F p = isLinked[g] ? mid : y;
                    const F a = reinterpret_cast<F>(reinterpret_cast<I>(p) & 0x7FFFFFFF);
                    vPeak = compressorPeakStep(a, peak[g], inGain[g]);
                }
                if constexpr (Rms) {
                    const F v = isLinked[g] ? mid : y;
                    vRms = compressorRmsLevel(sqrtv(compressorRmsStep(v, sum[g], w, isLinked[g])), inGain[g]);
                }
                if constexpr (Peak && Rms) det[i * G + g] = isRms[g] ? vRms : vPeak;
                else if constexpr (Peak) det[i * G + g] = vPeak;
                else det[i * G + g] = vRms;
            }
        };
        stripLoop<W, G, true, Rms, Rms>(blocks, blocks, winIn, winOut, n, frame);
        for (int m = 0; m < count; ++m) {
            const int l = 2 * m, rr = 2 * m + 1;
            dc[m]->inPrevLeft = laneOf<W>(inPrev, l);
            dc[m]->outPrevLeft = laneOf<W>(outPrev, l);
            dc[m]->inPrevRight = laneOf<W>(inPrev, rr);
            dc[m]->outPrevRight = laneOf<W>(outPrev, rr);
            if (peakLane(m)) {
                comp[m]->peakL = laneOf<W>(peak, l);
                if (!linked(m)) comp[m]->peakR = laneOf<W>(peak, rr);
            }
            if (rmsLane(m)) {
                comp[m]->rmsSumL = laneOf<W>(sum, l);
                if (!linked(m)) comp[m]->rmsSumR = laneOf<W>(sum, rr);
            }
        }
    }

    // The second pass: gain stage, boost, second DC blocker, on the lookahead ring's output
    // (the block itself where the compressor is off).
    template <int G, bool Comp, bool Boost, bool Dc2>
    static void back(const StripJob* jobs, int count, int n, const F* det) {
        constexpr int kPairs = G * W / 2;
        StripScratch& scratch = tStrip;
        DcFilter idle{};
        BassBoost off{};
        float* blocks[kPairs];
        const float* src[kPairs];
        Compressor* comp[kPairs];
        BassBoost* boost[kPairs];
        DcFilter* dc[kPairs];
        for (int m = 0; m < kPairs; ++m) {
            const bool job = m < count;
            blocks[m] = job ? jobs[m].block : scratch.trash;
            comp[m] = job ? jobs[m].comp : nullptr;
            src[m] = comp[m] ? jobs[m].delayed : blocks[m];
            boost[m] = job && jobs[m].boost ? jobs[m].boost : &off;
            dc[m] = job && jobs[m].dc2 ? jobs[m].dc2 : &idle;
        }
        auto hasComp = [&](int m) { return comp[m] != nullptr; };
        auto hasBoost = [&](int m) { return boost[m] != &off; };
        auto hasDc = [&](int m) { return dc[m] != &idle; };
        F ratio[G], attack[G], release[G], outGain[G], gain[G];
        auto c = [&](int m) -> const Compressor* { return comp[m]; };
        auto one = [&](int m, float Compressor::*field) { return c(m) ? c(m)->*field : 0.0f; };
        fillPairs<W, G>(ratio, count, [&](int m) { return one(m, &Compressor::ratio); }, [&](int m) { return one(m, &Compressor::ratio); });
        fillPairs<W, G>(attack, count, [&](int m) { return one(m, &Compressor::attack); }, [&](int m) { return one(m, &Compressor::attack); });
        fillPairs<W, G>(release, count, [&](int m) { return one(m, &Compressor::release); }, [&](int m) { return one(m, &Compressor::release); });
        fillPairs<W, G>(outGain, count, [&](int m) { return one(m, &Compressor::outputGain); }, [&](int m) { return one(m, &Compressor::outputGain); });
        fillPairs<W, G>(gain, count, [&](int m) { return c(m) ? c(m)->gainL : 1.0f; }, [&](int m) { return c(m) ? c(m)->gainR : 1.0f; });
        F b0[G], b1[G], b2[G], a1[G], a2[G], x1[G], x2[G], y1[G], y2[G];
        auto b = [&](int m) -> const BassBoost& { return *boost[m]; };
        fillPairs<W, G>(b0, count, [&](int m) { return b(m).b0; }, [&](int m) { return b(m).b0; });
        fillPairs<W, G>(b1, count, [&](int m) { return b(m).b1; }, [&](int m) { return b(m).b1; });
        fillPairs<W, G>(b2, count, [&](int m) { return b(m).b2; }, [&](int m) { return b(m).b2; });
        fillPairs<W, G>(a1, count, [&](int m) { return b(m).a1; }, [&](int m) { return b(m).a1; });
        fillPairs<W, G>(a2, count, [&](int m) { return b(m).a2; }, [&](int m) { return b(m).a2; });
        fillPairs<W, G>(x1, count, [&](int m) { return b(m).x1L; }, [&](int m) { return b(m).x1R; });
        fillPairs<W, G>(x2, count, [&](int m) { return b(m).x2L; }, [&](int m) { return b(m).x2R; });
        fillPairs<W, G>(y1, count, [&](int m) { return b(m).y1L; }, [&](int m) { return b(m).y1R; });
        fillPairs<W, G>(y2, count, [&](int m) { return b(m).y2L; }, [&](int m) { return b(m).y2R; });
        const F r = splat<W>(passPole(dc, count, &idle));
        F inPrev[G], outPrev[G];
        fillPairs<W, G>(inPrev, count, [&](int m) { return dc[m]->inPrevLeft; }, [&](int m) { return dc[m]->inPrevRight; });
        fillPairs<W, G>(outPrev, count, [&](int m) { return dc[m]->outPrevLeft; }, [&](int m) { return dc[m]->outPrevRight; });
        I compOn[G], boostOn[G], dcOn[G];
        fillMasks<W, G>(compOn, count, hasComp);
        fillMasks<W, G>(boostOn, count, hasBoost);
        fillMasks<W, G>(dcOn, count, hasDc);
        // The stage reads the ring's output (src) and writes the block.
        auto frame = [&](int i, int g, const F& v, F& out) __attribute__((always_inline)) {
            F o = v;
            if constexpr (Comp) {
                const F y = compressorGainStep(det[i * G + g], v, gain[g], ratio[g], attack[g], release[g], outGain[g]);
                o = compOn[g] ? y : v;
            }
            if constexpr (Boost) {
                const F y = boostStep(o, b0[g], b1[g], b2[g], a1[g], a2[g], x1[g], x2[g], y1[g], y2[g]);
                o = boostOn[g] ? y : o;
            }
            if constexpr (Dc2) {
                const F y = dcStep(o, inPrev[g], outPrev[g], r);
                o = dcOn[g] ? y : o;
            }
            out = o;
        };
        stripLoop<W, G, false, false, true>(src, nullptr, nullptr, blocks, n, frame);
        for (int m = 0; m < count; ++m) {
            const int l = 2 * m, rr = 2 * m + 1;
            if (comp[m]) {
                comp[m]->gainL = laneOf<W>(gain, l);
                comp[m]->gainR = laneOf<W>(gain, rr);
            }
            if (hasBoost(m)) {
                BassBoost& t = *boost[m];
                t.x1L = laneOf<W>(x1, l);
                t.x2L = laneOf<W>(x2, l);
                t.y1L = laneOf<W>(y1, l);
                t.y2L = laneOf<W>(y2, l);
                t.x1R = laneOf<W>(x1, rr);
                t.x2R = laneOf<W>(x2, rr);
                t.y1R = laneOf<W>(y1, rr);
                t.y2R = laneOf<W>(y2, rr);
            }
            if (hasDc(m)) {
                dc[m]->inPrevLeft = laneOf<W>(inPrev, l);
                dc[m]->outPrevLeft = laneOf<W>(outPrev, l);
                dc[m]->inPrevRight = laneOf<W>(inPrev, rr);
                dc[m]->outPrevRight = laneOf<W>(outPrev, rr);
            }
        }
    }

    template <int G>
    static void run(const StripJob* jobs, int count, int n) {
        F* det = reinterpret_cast<F*>(tStrip.detector);
        bool peak = false, rms = false, boost = false, dc2 = false;
        for (int m = 0; m < count; ++m) {
            const Compressor* c = jobs[m].comp;
            if (c) (c->mode & 1 ? rms : peak) = true;
            boost = boost || jobs[m].boost;
            dc2 = dc2 || jobs[m].dc2;
        }
        for (int m = 0; m < count; ++m) {
            const Compressor* c = jobs[m].comp;
            if (c && (c->mode & 1)) windowOutV<W>(*c, jobs[m].window, n);
        }
        if (peak && rms) front<G, true, true>(jobs, count, n, det);
        else if (peak) front<G, true, false>(jobs, count, n, det);
        else if (rms) front<G, false, true>(jobs, count, n, det);
        else front<G, false, false>(jobs, count, n, det);
        for (int m = 0; m < count; ++m) {
            Compressor* c = jobs[m].comp;
            if (!c) continue;
            if (c->mode & 1) windowInV<W>(*c, jobs[m].window, n);
            compressorDelay(*c, jobs[m].block, jobs[m].delayed, n);
        }
        const bool comp = peak || rms;
        const int which = (comp ? 4 : 0) + (boost ? 2 : 0) + (dc2 ? 1 : 0);
        switch (which) {
            case 1: back<G, false, false, true>(jobs, count, n, det); break;
            case 2: back<G, false, true, false>(jobs, count, n, det); break;
            case 3: back<G, false, true, true>(jobs, count, n, det); break;
            case 4: back<G, true, false, false>(jobs, count, n, det); break;
            case 5: back<G, true, false, true>(jobs, count, n, det); break;
            case 6: back<G, true, true, false>(jobs, count, n, det); break;
            case 7: back<G, true, true, true>(jobs, count, n, det); break;
            default: break;
        }
    }
};

template <int W>
void stripV(const StripJob* jobs, int count, int n) {
    stereoInChunks<W, StripChunks<W>>(jobs, count, n);
}

// Peak meters (mode 0) fall by the decay factor per sample frame after taking the larger
// magnitude; mean-square meters sum the squares and divide by n.
template <int W, bool Peak>
struct MeterChunks {
    template <int G>
    static void run(const MeterJob* jobs, int count, int n) {
        using F = typename Vec<W>::F;
        using I = typename Vec<W>::I;
        constexpr int kPairs = G * W / 2;
        SpareLanes& spare = tSpare;
        const float* in[kPairs][1];
        for (int m = 0; m < kPairs; ++m) in[m][0] = m < count ? jobs[m].block : spare.trash;
        F acc[G];
        if constexpr (Peak) {
            fillPairs<W, G>(acc, count, [&](int m) { return jobs[m].meter[0]; }, [&](int m) { return jobs[m].meter[1]; });
        } else {
            for (int g = 0; g < G; ++g) acc[g] = F{};
        }
        auto step = [&](int g, const F* v) __attribute__((always_inline)) {
            if constexpr (Peak) {
                meterPeakStep(reinterpret_cast<F>(reinterpret_cast<I>(v[0]) & 0x7FFFFFFF), acc[g]);
            } else {
                meterSquareStep(v[0], acc[g]);
            }
            return v[0];
        };
        stereoStreamLoop<W, G, 1, false>(in, nullptr, n, step);
        const float frames = static_cast<float>(n);
        for (int m = 0; m < count; ++m) {
            const float l = acc[(2 * m) / W][(2 * m) % W], r = acc[(2 * m + 1) / W][(2 * m + 1) % W];
            jobs[m].meter[0] = Peak ? l : l / frames;
            jobs[m].meter[1] = Peak ? r : r / frames;
        }
    }
};

template <int W>
void meterV(const MeterJob* jobs, int count, int n, uint32_t mode) {
    if (mode == 0) stereoInChunks<W, MeterChunks<W, true>>(jobs, count, n);
    else stereoInChunks<W, MeterChunks<W, false>>(jobs, count, n);
}

}  // namespace
}  // namespace synth
