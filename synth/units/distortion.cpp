// Waveshaper and degrader. Setting and rendering both go by the mode modulo 16; the
// modes from 5 up reuse the voice filter, with filter mode (mode - 4).
#include "synth/units/distortion.h"

#include "synth/base/patch_layout.h"
#include "synth/base/synth_math.h"

namespace synth {

namespace {

inline float overdrive(const Distortion& d, float x) {
    return overdriveStep(x, d.inGain, d.bias, d.outGain, fastAtan);
}

inline float clip(const Distortion& d, float x) { return clipStep(x, d.inGain, d.bias, d.outGain); }

inline float crush(const Distortion& d, float x) {
    return crushStep<uint32_t>(x, d.crushPrescale, d.crushStep, d.crushXor, toInt32,
                               [](int32_t v) { return static_cast<float>(v); });
}

using Shaper = float (*)(const Distortion&, float);

// The shaper is a template argument, so each instance has its step fixed at compile time and makes
// no choice per sample.
template <Shaper S>
void renderShaper(Distortion& d, const float* in, float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = S(d, in[i]);
}

void renderCopy(Distortion&, const float* in, float* out, int n) {
    if (in == out) return;
    for (int i = 0; i < n; ++i) out[i] = in[i];
}

// A new sample is taken only when the 32-bit phase wraps. After distortionInit with an increment
// of 2^27, the first 31 outputs are the initial zero and the 32nd takes its input. Phase and held
// value are stored back, so the hold runs on across blocks.
void renderDecimator(Distortion& d, const float* in, float* out, int n) {
    uint32_t phase = d.decimPhase;
    const uint32_t inc = d.decimIncrement;
    float held = d.heldLeft;
    for (int i = 0; i < n; ++i) {
        held = decimateCarry(phase, inc) ? in[i] : held;
        out[i] = held;
    }
    d.decimPhase = phase;
    d.heldLeft = held;
}

// One phase serves both sides, so left and right always change in the same frame.
void renderDecimatorStereo(Distortion& d, const float* in, float* out, int n) {
    uint32_t phase = d.decimPhase;
    const uint32_t inc = d.decimIncrement;
    float heldL = d.heldLeft;
    float heldR = d.heldRight;
    for (int i = 0; i < n; ++i) {
        if (decimateCarry(phase, inc)) {
            heldL = in[2 * i];
            heldR = in[2 * i + 1];
        }
        out[2 * i] = heldL;
        out[2 * i + 1] = heldR;
    }
    d.decimPhase = phase;
    d.heldLeft = heldL;
    d.heldRight = heldR;
}

// The stride is set on every call because filterA serves both the mono and the stereo path.
void renderFilter(Distortion& d, const float* in, float* out, int n) {
    d.filterA.stride = 1;
    filterRender(d.filterA, in, out, n);
}

// filterA takes the left samples and filterB, starting one float later, the right ones; each steps
// over the other side.
void renderFilterStereo(Distortion& d, const float* in, float* out, int n) {
    d.filterA.stride = 2;
    d.filterB.stride = 2;
    filterRender(d.filterA, in, out, n);
    filterRender(d.filterB, in + 1, out + 1, n);
}

using Render = void (*)(Distortion&, const float*, float*, int);

// The mono table takes n values; the stereo table n frames. The shapers treat left and
// right alike, so stereo runs them over 2n values.
constexpr Render kMono[16] = {
    renderCopy,   renderShaper<overdrive>, renderShaper<clip>, renderShaper<crush>,
    renderDecimator, renderFilter, renderFilter, renderFilter,
    renderFilter, renderFilter, renderFilter, renderFilter,
    renderFilter, renderFilter, renderFilter, renderFilter};

void stereoCopy(Distortion& d, const float* in, float* out, int n) { renderCopy(d, in, out, 2 * n); }
template <Shaper S>
void stereoShaper(Distortion& d, const float* in, float* out, int n) {
    renderShaper<S>(d, in, out, 2 * n);
}

// Must keep the mode order of kMono and the cases of distortionSet. Sixteen entries match the mask
// of 15, so mode 17, for instance, lands on entry 1.
constexpr Render kStereo[16] = {
    stereoCopy,   stereoShaper<overdrive>, stereoShaper<clip>, stereoShaper<crush>,
    renderDecimatorStereo, renderFilterStereo, renderFilterStereo, renderFilterStereo,
    renderFilterStereo, renderFilterStereo, renderFilterStereo, renderFilterStereo,
    renderFilterStereo, renderFilterStereo, renderFilterStereo, renderFilterStereo};

// The bias shifts the shaped signal off centre; B = 64 leaves it centred.
inline float shaperBias(float b, float inGain) { return (((b - 64.0f) * kParamScale) * 2.0f) * inGain; }

}  // namespace

// Sets only the running state. The mode and the coefficients come from distortionSet, which must
// run before the first render.
void distortionInit(Distortion& d) {
    d.decimPhase = 0;
    d.heldLeft = 0.0f;
    d.heldRight = 0.0f;
    filterInit(d.filterA);
    filterInit(d.filterB);
}

// Only the chosen mode's coefficients are refreshed, and the decimator's phase and held samples
// are left alone, so settings can change between blocks without restarting the hold. The input
// gain acts on the three shapers only.
void distortionSet(Distortion& d, const float* p, const RateConstants& rate) {
    d.mode = toInt32(p[patch::kDistortionMode]);
    d.inGain = pow2((p[patch::kDistortionGain] - 32.0f) * 0.0625f);
    const float a = p[patch::kDistortionA];
    const float b = p[patch::kDistortionB];
    const uint32_t mode = static_cast<uint32_t>(d.mode) & 15u;
    switch (mode) {
        case kDistortionOff:
            break;
        case kDistortionOverdrive:
            // Normalised by the exact arctangent of the gain, so an input of 1.0 comes out
            // near A/128 whatever the drive.
            d.outGain = (a * kParamScale) / exactAtan(d.inGain);
            // The bias carries the gain as a factor, so it acts as an offset on the input before
            // the gain: B = 96 adds 32 / 128 x 2 = 0.5 to x.
            d.bias = shaperBias(b, d.inGain);
            break;
        case kDistortionClip:
            d.outGain = a * kParamScale;
            d.bias = shaperBias(b, d.inGain);
            break;
        case kDistortionCrush: {
            // The prescale divides by what the step multiplies back, so a larger A leaves fewer
            // levels at the same loudness. At unity gain A = 0 gives step 1 and prescale 32768; A
            // = 1 gives step 257 and prescale 127.5.
            const float divisor = a * 256.0f + 1.0f;
            d.crushStep = toInt32(divisor);
            d.crushPrescale = (32768.0f / divisor) * d.inGain;
            // B = 1 flips bit 9, worth 512 / 32768 = 1/64 of full scale.
            d.crushXor = static_cast<int32_t>(static_cast<uint32_t>(toInt32(b)) << 9);
            break;
        }
        case kDistortionDecimate:
            // The conversion is signed, so the curve is scaled to 2^31 and doubled afterwards as
            // unsigned. A = 64 gives 2^-5, an increment of about 2^27 and so a new sample about
            // every 32.
            d.decimIncrement =
                static_cast<uint32_t>(toInt32(expCurve10(a * kParamScale) * kTwoPow31)) << 1;
            break;
        default: {
            const float filterMode = static_cast<float>(static_cast<int32_t>(mode) - (int32_t(kDistortionFilter) - int32_t(kFilterLowPass)));
            filterSet(d.filterA, filterMode, a, b, rate);
            filterSet(d.filterB, filterMode, a, b, rate);
            break;
        }
    }
}

void distortionRender(Distortion& d, const float* in, float* out, int n) {
    kMono[static_cast<uint32_t>(d.mode) & 15u](d, in, out, n);
}

void distortionRenderStereo(Distortion& d, const float* in, float* out, int n) {
    kStereo[static_cast<uint32_t>(d.mode) & 15u](d, in, out, n);
}

}  // namespace synth
