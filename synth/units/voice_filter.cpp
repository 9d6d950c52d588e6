// Resonant multimode filter. The state-variable family runs two passes per sample on the
// same input; the ladder runs two full steps per sample. Each family keeps its own
// states, so switching modes between them resumes where that family left off.
#include "synth/units/voice_filter.h"

#include "synth/base/synth_math.h"

namespace synth {

namespace {

enum SvfOut { kLow, kBand, kHigh, kNotch, kPeak };

template <SvfOut Out>
void renderSvf(VoiceFilter& f, const float* in, float* out, int n) {
    const float F = f.svfF;
    const float D = f.svfDamping;
    const int stride = f.stride;
    float low = f.low;
    float band = f.band;
    for (int i = 0; i < n; ++i) {
        const float high = svfStep(in[i * stride], low, band, F, D);
        float y;
        if constexpr (Out == kLow) y = low;
        else if constexpr (Out == kBand) y = band;
        else if constexpr (Out == kHigh) y = high;
        else if constexpr (Out == kNotch) y = svfNotch(high, low);
        else y = svfPeak(high, band, low);
        out[i * stride] = y;
    }
    f.low = low;
    f.band = band;
}

struct Ladder {
    float k, p, r, in, y1, y2, y3, y4;

    float step(float x) { return ladderStep(x, k, p, r, in, y1, y2, y3, y4); }
};

template <bool HighPass>
void renderLadder(VoiceFilter& f, const float* in, float* out, int n) {
    const int stride = f.stride;
    Ladder l{f.ladderK, f.ladderP, f.ladderR, f.ladderIn,
             f.ladderY1, f.ladderY2, f.ladderY3, f.ladderY4};
    for (int i = 0; i < n; ++i) {
        const float x = in[i * stride];
        l.step(x);
        const float y = l.step(x);
        out[i * stride] = HighPass ? x - y : y;
    }
    f.ladderIn = l.in;
    f.ladderY1 = l.y1;
    f.ladderY2 = l.y2;
    f.ladderY3 = l.y3;
    f.ladderY4 = l.y4;
}

void renderBypass(VoiceFilter&, const float* in, float* out, int n) {
    // A bypass copies n consecutive floats whatever the stride.
    if (in == out) return;
    for (int i = 0; i < n; ++i) out[i] = in[i];
}

using Render = void (*)(VoiceFilter&, const float*, float*, int);

constexpr Render kRenders[8] = {renderBypass,        renderSvf<kLow>,   renderSvf<kBand>,
                                renderSvf<kHigh>,    renderSvf<kNotch>, renderSvf<kPeak>,
                                renderLadder<false>, renderLadder<true>};

}  // namespace

void filterInit(VoiceFilter& f) {
    f.low = 0.0f;
    f.band = 0.0f;
    f.ladderIn = 0.0f;
    f.ladderY1 = 0.0f;
    f.ladderY2 = 0.0f;
    f.ladderY3 = 0.0f;
    f.ladderY4 = 0.0f;
    f.stride = 1;
}

void filterSet(VoiceFilter& f, float mode, float cutoff, float resonance, const RateConstants& rate) {
    f.mode = toInt32(mode);
    const float F = expCurve10(f.cutoffCurve, cutoff * kParamScale) * rate.rateScale;
    // The family is chosen by the whole value's low byte, read as signed, while rendering
    // uses only its low three bits: a mode of 9 sets nothing and renders as a low-pass
    // with the last state-variable coefficients, and 128 counts as state-variable.
    if (static_cast<int8_t>(f.mode & 0xFF) < 6) {
        f.svfDamping = 1.0f - resonance * kParamScale;
        f.svfF = F;
        return;
    }
    const float fq = (F * 0.5f) * 0.5f;
    const float q = 1.0f - fq;
    f.ladderP = fq + (q * fq) * 0.8f;
    f.ladderK = -(2.0f * f.ladderP - 1.0f);
    const float t = 1.0f + 0.5f * (q * (5.6f * (q * q) + (1.0f - q)));
    f.ladderR = 4.0f * ((t * resonance) * kParamScale);
}

void filterRender(VoiceFilter& f, const float* in, float* out, int n) {
    kRenders[static_cast<uint32_t>(f.mode) & 7u](f, in, out, n);
}

}  // namespace synth
