// Stereo Schroeder reverb. Per side four damped feedback combs in parallel (input signs
// +, -, +, - so their direct paths cancel), two allpasses in series and a one-pole low
// cut. A block in which any result underflowed is followed by a flush of the whole
// network: silence at once instead of lingering subnormals.
#include "synth/fx/reverb.h"

#include <cfenv>
#include <cstring>

#include "synth/voice/synth_math.h"

namespace synth {

namespace {

constexpr int kLineLengths[12] = {1309, 1635, 1811, 1926, 220, 74,
                                  1327, 1631, 1833, 1901, 205, 77};

struct LineOffsets {
    int at[12];
    constexpr LineOffsets() : at() {
        int o = 0;
        for (int i = 0; i < 12; ++i) {
            at[i] = o;
            o += kLineLengths[i];
        }
    }
};
constexpr LineOffsets kOffsets;
static_assert(kOffsets.at[11] + kLineLengths[11] == kReverbLineTotal);

// The comb decay per sample at the reference setting, and the two allpass gains.
constexpr float kBaseGains[6] = {0.9663845896720886f, 0.9581863880157471f,
                                 0.9537839293479919f, 0.9509331583976746f,
                                 0.9942600727081299f, 0.9980447292327881f};

struct Side {
    float* lines[6];
    int32_t* pos[6];
    float* combs;  // four low-pass memories
    float* lowCut;
    const int* lengths;
};

inline float sideStep(Reverb& r, const Side& s, float x) {
    const float* g = r.gains;
    const float damp = r.damp;
    for (int j = 0; j < 4; ++j) {
        float* line = s.lines[j];
        int32_t& pos = *s.pos[j];
        float v = line[pos] * g[j];
        v = (j & 1) ? v - x : v + x;
        float& m = s.combs[j];
        m = m + damp * (v - m);
        line[pos] = m;
        pos = pos + 1;
        if (pos == s.lengths[j]) pos = 0;
    }
    float y = ((s.combs[0] + s.combs[1]) + s.combs[2]) + s.combs[3];
    for (int j = 4; j < 6; ++j) {
        float* line = s.lines[j];
        int32_t& pos = *s.pos[j];
        const float d = line[pos];
        const float w = y + d * g[j];
        line[pos] = w;
        y = d - w * g[j];
        pos = pos + 1;
        if (pos == s.lengths[j]) pos = 0;
    }
    float& u = *s.lowCut;
    u = u + r.lowCut * (y - u);
    return y - u;
}

Side makeSide(Reverb& r, int first) {
    Side s;
    for (int j = 0; j < 6; ++j) {
        s.lines[j] = r.lines + kOffsets.at[first + j];
        s.pos[j] = &r.positions[first + j];
    }
    s.combs = r.combMemories + (first == 0 ? 0 : 4);
    s.lowCut = r.lowCutMemories + (first == 0 ? 0 : 1);
    s.lengths = kLineLengths + first;
    return s;
}

}  // namespace

void reverbInit(Reverb& r) { std::memset(static_cast<void*>(&r), 0, sizeof(Reverb)); }

void reverbFlush(Reverb& r) {
    std::memset(r.positions, 0, sizeof(r.positions));
    std::memset(r.combMemories, 0, sizeof(r.combMemories));
    std::memset(r.lowCutMemories, 0, sizeof(r.lowCutMemories));
    std::memset(r.lines, 0, sizeof(r.lines));
}

void reverbSet(Reverb& r, const float* q) {
    const float t = 64.0f / (q[0] + 1.0f);
    const float x = (t * t) * gRate.rateScale;
    for (int i = 0; i < 6; ++i) r.gains[i] = powXY(kBaseGains[i], x);
    r.damp = (q[1] * kParamScale) * gRate.rateScale;
    r.inputGain = q[3] * kParamScale;
    const float v = q[2] * kParamScale;
    r.lowCut = ((v * v) * (v * v)) * gRate.rateScale;
}

void reverbRender(Reverb& r, const float* bus, float* mix, int n) {
    const Side left = makeSide(r, 0);
    const Side right = makeSide(r, 6);
    // Every result of the block is stored to the instance before the flag is read, and the
    // library calls are opaque to the compiler, so no arithmetic of the block moves across
    // either test.
    std::feclearexcept(FE_ALL_EXCEPT);
    for (int i = 0; i < n; ++i) {
        const float x = bus[i] * r.inputGain + kAntiDenormal;
        const float outL = sideStep(r, left, x);
        mix[2 * i] = mix[2 * i] + outL;
        const float outR = sideStep(r, right, x);
        mix[2 * i + 1] = mix[2 * i + 1] + outR;
    }
    if (std::fetestexcept(FE_UNDERFLOW)) reverbFlush(r);
}

}  // namespace synth
