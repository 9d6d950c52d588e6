// The reverb's eight combs side by side: one comb per lane.
// Included only by the lane table files, inside their instruction-set region (see
// lane_kernels_impl.h).
#pragma once

#include "synth/lanes/delays.h"
#include "synth/units/reverb.h"

namespace synth {
namespace {

// ---- the reverb's combs: one comb per lane ----------------------------------------------
//
// A comb line is longer than any frame, so each comb reads a run of its line that the
// frame does not write before it reads it: the runs are copied into rows, W samples of W
// combs are transposed into W vectors of one sample each, every lane runs reverbCombStep
// on its comb, and the memories go back transposed into the rows and from them into the
// lines. With four lanes the combs of each side take one vector; with eight, all of them.
// Every lane is a comb, so no lane runs an operation the plain pass does not, and the
// pass raises the underflow flag the reverb tests after the block exactly when the plain
// one does (the select computes both the sum and the difference, but a sum or difference
// of two floats that lands among the subnormals is exact, so it never underflows).

struct ReverbRows {
    alignas(32) float comb[8][kLaneFrameLength];
};
thread_local ReverbRows tReverb;

template <int W>
void reverbCombsV(Reverb& r, const float* x, float* left, float* right, int n) {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    static_assert(W <= 8 && 8 % W == 0, "the eight combs fill whole vectors");
    constexpr int G = 8 / W;
    float (*rows)[kLaneFrameLength] = tReverb.comb;
    // The run of each line the frame reads, which wraps at most once.
    auto runs = [&](auto copy) {
        for (int c = 0; c < 8; ++c) {
            const int j = reverbCombLine(c), length = kReverbLineLengths[j];
            float* line = r.lines + reverbLineOffset(j);
            const int pos = r.positions[j];
            const int first = length - pos < n ? length - pos : n;
            copy(line + pos, rows[c], first);
            copy(line, rows[c] + first, n - first);
        }
    };
    runs([](float* line, float* row, int count) { std::memcpy(row, line, sizeof(float) * count); });

    F gain[G], memory[G];
    I invert[G];
    for (int g = 0; g < G; ++g) {
        for (int j = 0; j < W; ++j) {
            const int c = g * W + j;
            gain[g][j] = r.gains[c & 3];
            memory[g][j] = r.combMemories[c];
            invert[g][j] = (c & 1) ? -1 : 0;
        }
    }
    const F damp = splat<W>(r.damp);
    int i = 0;
    for (; i + W <= n; i += W) {
        F v[G][W];
        for (int g = 0; g < G; ++g) {
            for (int j = 0; j < W; ++j) v[g][j] = loadv<F>(rows[g * W + j] + i);
            transpose(v[g]);
        }
        for (int k = 0; k < W; ++k) {
            const F in = splat<W>(x[i + k]);
            for (int g = 0; g < G; ++g) v[g][k] = reverbCombStep(v[g][k], in, invert[g], gain[g], damp, memory[g]);
        }
        for (int g = 0; g < G; ++g) {
            transpose(v[g]);
            for (int j = 0; j < W; ++j) storev(rows[g * W + j] + i, v[g][j]);
        }
    }
    for (; i < n; ++i) {
        const F in = splat<W>(x[i]);
        for (int g = 0; g < G; ++g) {
            F d;
            for (int j = 0; j < W; ++j) d[j] = rows[g * W + j][i];
            d = reverbCombStep(d, in, invert[g], gain[g], damp, memory[g]);
            for (int j = 0; j < W; ++j) rows[g * W + j][i] = d[j];
        }
    }

    runs([](float* line, const float* row, int count) { std::memcpy(line, row, sizeof(float) * count); });
    for (int c = 0; c < 8; ++c) {
        const int j = reverbCombLine(c);
        r.positions[j] = (r.positions[j] + n) % kReverbLineLengths[j];
        r.combMemories[c] = memory[c / W][c % W];
    }
    int k = 0;
    for (; k + W <= n; k += W) {
        storev(left + k, reverbCombSum(loadv<F>(rows[0] + k), loadv<F>(rows[1] + k), loadv<F>(rows[2] + k),
                                       loadv<F>(rows[3] + k)));
        storev(right + k, reverbCombSum(loadv<F>(rows[4] + k), loadv<F>(rows[5] + k), loadv<F>(rows[6] + k),
                                        loadv<F>(rows[7] + k)));
    }
    for (; k < n; ++k) {
        left[k] = reverbCombSum(rows[0][k], rows[1][k], rows[2][k], rows[3][k]);
        right[k] = reverbCombSum(rows[4][k], rows[5][k], rows[6][k], rows[7][k]);
    }
}

}  // namespace
}  // namespace synth
