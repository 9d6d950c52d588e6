// Stereo Schroeder reverb. Per side four damped feedback combs in parallel (input signs
// +, -, +, - so their direct paths cancel), two allpasses in series and a one-pole low
// cut. A block in which any result underflowed is followed by a flush of the whole
// network: silence at once instead of lingering subnormals.
#include "synth/units/reverb.h"

#include <cfenv>
#include <algorithm>
#include <cstring>

#include "synth/base/sizes.h"
#include "synth/base/synth_math.h"

namespace synth {

namespace {

constexpr const int* kLineLengths = kReverbLineLengths;
static_assert(reverbLineOffset(11) + kReverbLineLengths[11] == kReverbLineTotal);

// The comb decay per sample at the reference setting, and the two allpass gains.
constexpr float kBaseGains[6] = {0.9663845896720886f, 0.9581863880157471f,
                                 0.9537839293479919f, 0.9509331583976746f,
                                 0.9942600727081299f, 0.9980447292327881f};

}  // namespace

void reverbInit(Reverb& r) { std::memset(static_cast<void*>(&r), 0, sizeof(Reverb)); }

void reverbFlush(Reverb& r) {
    std::memset(r.positions, 0, sizeof(r.positions));
    std::memset(r.combMemories, 0, sizeof(r.combMemories));
    std::memset(r.lowCutMemories, 0, sizeof(r.lowCutMemories));
    std::memset(r.lines, 0, sizeof(r.lines));
}

void reverbSet(Reverb& r, const float* q, const RateConstants& rate) {
    const float t = 64.0f / (q[0] + 1.0f);
    const float x = (t * t) * rate.rateScale;
    for (int i = 0; i < 6; ++i) r.gains[i] = powXY(kBaseGains[i], x);
    r.damp = (q[1] * kParamScale) * rate.rateScale;
    r.inputGain = q[3] * kParamScale;
    const float v = q[2] * kParamScale;
    r.lowCut = ((v * v) * (v * v)) * rate.rateScale;
}

namespace {

typedef float Float4 __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

// An allpass over the block's samples y[0..n) in place. Its line is at least eight samples
// long, so four consecutive samples never read what one of them writes, and runs of them
// between the line's wrap points go four at a time.
void allpass(float* line, int32_t& pos, int32_t length, float g, float* y, int n) {
    int i = 0;
    while (i < n) {
        const int run = std::min(n - i, length - pos);
        float* l = line + pos;
        int k = 0;
        const Float4 g4 = {g, g, g, g};
        for (; k + 4 <= run; k += 4) {
            Float4 slot = load4(l + k);
            store4(y + i + k, reverbAllpassStep(load4(y + i + k), slot, g4));
            store4(l + k, slot);
        }
        for (; k < run; ++k) y[i + k] = reverbAllpassStep(y[i + k], l[k], g);
        i += run;
        pos += run;
        if (pos == length) pos = 0;
    }
}

}  // namespace

void reverbCombsPlain(Reverb& r, const float* x, float* left, float* right, int n) {
    // A comb line is longer than any frame, so the frame's comb reads are all of older
    // samples: only the damping memories link one sample to the next.
    float* line[8];
    int32_t pos[8];
    float m[8], g[8];
    for (int c = 0; c < 8; ++c) {
        const int j = reverbCombLine(c);
        line[c] = r.lines + reverbLineOffset(j);
        pos[c] = r.positions[j];
        m[c] = r.combMemories[c];
        g[c] = r.gains[c & 3];
    }
    const float damp = r.damp;
    for (int i = 0; i < n; ++i) {
        float mm[8];
#pragma GCC unroll 8
        for (int c = 0; c < 8; ++c) {
            float& slot = line[c][pos[c]];
            slot = reverbCombStep(slot, x[i], (c & 1) != 0, g[c], damp, m[c]);
            mm[c] = slot;
            pos[c] = pos[c] + 1;
            if (pos[c] == kLineLengths[reverbCombLine(c)]) pos[c] = 0;
        }
        left[i] = reverbCombSum(mm[0], mm[1], mm[2], mm[3]);
        right[i] = reverbCombSum(mm[4], mm[5], mm[6], mm[7]);
    }
    for (int c = 0; c < 8; ++c) {
        r.positions[reverbCombLine(c)] = pos[c];
        r.combMemories[c] = m[c];
    }
}

void reverbRender(Reverb& r, const float* bus, float* mix, int n, ReverbCombs combs) {
    // The block works on local copies of positions and memories; every result is stored
    // to the instance before the flag is read, and the library calls are opaque to the
    // compiler, so no arithmetic of the block moves across either test.
    static_assert(kLineLengths[0] > kMaxFrameLength && kLineLengths[9] > kMaxFrameLength);
    float x[kMaxFrameLength];
    float y[2][kMaxFrameLength];
    const float inputGain = r.inputGain, lowCut = r.lowCut;

    std::feclearexcept(FE_ALL_EXCEPT);
    for (int i = 0; i < n; ++i) x[i] = reverbInputStep(bus[i], inputGain);
    combs(r, x, y[0], y[1], n);
    int32_t allpassPos[4] = {r.positions[4], r.positions[5], r.positions[10], r.positions[11]};
    for (int side = 0; side < 2; ++side) {
        for (int a = 0; a < 2; ++a) {
            const int j = 6 * side + 4 + a;
            allpass(r.lines + reverbLineOffset(j), allpassPos[2 * side + a], kLineLengths[j], r.gains[4 + a], y[side],
                    n);
        }
    }
    float u[2] = {r.lowCutMemories[0], r.lowCutMemories[1]};
    for (int i = 0; i < n; ++i) {
#pragma GCC unroll 2
        for (int side = 0; side < 2; ++side) {
            mix[2 * i + side] = mix[2 * i + side] + reverbLowCutStep(y[side][i], u[side], lowCut);
        }
    }

    r.positions[4] = allpassPos[0];
    r.positions[5] = allpassPos[1];
    r.positions[10] = allpassPos[2];
    r.positions[11] = allpassPos[3];
    r.lowCutMemories[0] = u[0];
    r.lowCutMemories[1] = u[1];
    if (std::fetestexcept(FE_UNDERFLOW)) reverbFlush(r);
}

}  // namespace synth
