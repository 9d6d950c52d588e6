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
    // The block works on local copies of the positions and memories, so that they stay in
    // registers; every result is stored back to the instance before the flag is read, and
    // the library calls are opaque to the compiler, so no arithmetic of the block moves
    // across either test.
    float* lines[12];
    int32_t pos[12];
    for (int j = 0; j < 12; ++j) {
        lines[j] = r.lines + kOffsets.at[j];
        pos[j] = r.positions[j];
    }
    float comb[8];
    for (int j = 0; j < 8; ++j) comb[j] = r.combMemories[j];
    float lowL = r.lowCutMemories[0], lowR = r.lowCutMemories[1];
    float g[6];
    for (int j = 0; j < 6; ++j) g[j] = r.gains[j];
    const float damp = r.damp, inputGain = r.inputGain, lowCut = r.lowCut;

    std::feclearexcept(FE_ALL_EXCEPT);
    for (int i = 0; i < n; ++i) {
        const float x = bus[i] * inputGain + kAntiDenormal;
        float out[2];
        for (int side = 0; side < 2; ++side) {
            const int first = 6 * side;
            float* m = comb + 4 * side;
            for (int j = 0; j < 4; ++j) {
                float* line = lines[first + j];
                int32_t& p = pos[first + j];
                float v = line[p] * g[j];
                v = (j & 1) ? v - x : v + x;
                m[j] = m[j] + damp * (v - m[j]);
                line[p] = m[j];
                p = p + 1;
                if (p == kLineLengths[first + j]) p = 0;
            }
            float y = ((m[0] + m[1]) + m[2]) + m[3];
            for (int j = 4; j < 6; ++j) {
                float* line = lines[first + j];
                int32_t& p = pos[first + j];
                const float d = line[p];
                const float w = y + d * g[j];
                line[p] = w;
                y = d - w * g[j];
                p = p + 1;
                if (p == kLineLengths[first + j]) p = 0;
            }
            float& u = side == 0 ? lowL : lowR;
            u = u + lowCut * (y - u);
            out[side] = y - u;
        }
        mix[2 * i] = mix[2 * i] + out[0];
        mix[2 * i + 1] = mix[2 * i + 1] + out[1];
    }
    for (int j = 0; j < 12; ++j) r.positions[j] = pos[j];
    for (int j = 0; j < 8; ++j) r.combMemories[j] = comb[j];
    r.lowCutMemories[0] = lowL;
    r.lowCutMemories[1] = lowR;
    if (std::fetestexcept(FE_UNDERFLOW)) reverbFlush(r);
}

}  // namespace synth
