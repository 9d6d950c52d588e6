#include "synth/speech/speech_voice.h"

#include <bit>
#include <cmath>

#include "synth/base/synth_math.h"
#include "synth/speech/element_table.h"
#include "synth/speech/text_reader.h"

namespace synth {

namespace {

constexpr float kSixth = 0.16666667f;  // the float nearest 1/6
static_assert(std::bit_cast<uint32_t>(kSixth) == 0x3E2AAAABu);
constexpr float kHighPass = 0.012f;
static_assert(std::bit_cast<uint32_t>(kHighPass) == 0x3C449BA6u);

// The fixed resonators: frequency and bandwidth in Hz.
constexpr float kNasalBandwidth = 100.0f;
constexpr float kRes4Frequency = 3200.0f, kRes4Bandwidth = 200.0f;
constexpr float kRes5Frequency = 4000.0f, kRes5Bandwidth = 500.0f;
constexpr float kRes6Frequency = 6000.0f, kRes6Bandwidth = 800.0f;
constexpr float kOutputFrequency = 12000.0f, kOutputBandwidth = 4000.0f, kOutputGain = 2.0f;

// Products and sums of the reader's step counts wrap like the machine's 32-bit integers.
int32_t mulWrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int32_t addWrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

float resonatorStep(const float* c, SpeechResonator& r, float x) {
    float y = (c[2] * r.y2 + c[1] * r.y1) + c[0] * x;
    r.y2 = r.y1;
    r.y1 = y;
    return y;
}

float noise(SpeechVoice& sv) {
    sv.noiseState = lcgNext(sv.noiseState);
    float w = bitsFloat((sv.noiseState >> 9) | 0x40000000u) - 3.0f;  // [2, 4) moved to [-1, 1)
    float n = w + 0.75f * sv.noiseFilter;
    sv.noiseFilter = n;
    return 0.25f * n;
}

// A text selection and the initialisation both start from the silent element at once,
// with no ramp; the reader reads the text at its next advance.
void reset(SpeechVoice& sv) {
    speechCoefficientSet(sv, kSilentElement, kSilentElement, 0.0f, sv.current);
    speechCoefficientSet(sv, kSilentElement, kSilentElement, 0.0f, sv.target);
    sv.previousElement = kSilentElement;
    sv.currentElement = kSilentElement;
    sv.elementPos = 4;
}

void selectText(SpeechVoice& sv, const char* text) {
    if (!text) text = kEmptyText;
    sv.textStart = text;
    sv.readPos = text;
}

}  // namespace

namespace {

void setSampleRate(SpeechVoice& sv, int32_t sampleRate) {
    const double pi = std::atan(1.0) * 4.0;
    const double rate = static_cast<double>(static_cast<uint32_t>(sampleRate));
    sv.twoPiOverRate = static_cast<float>((2.0 * pi) / rate);
    sv.negPiOverRate = static_cast<float>(-pi / rate);
}

}  // namespace

float speechLevelGain(float level) { return exactExp2((level - 70.0f) * kSixth); }

void speechResonatorCoeffs(const SpeechVoice& sv, float frequency, float bandwidth, float gain, float* triple) {
    float r = exactExp(bandwidth * sv.negPiOverRate);
    float b2 = -(r * r);
    float b1 = (2.0f * r) * exactCos(frequency * sv.twoPiOverRate);
    // Makes the gain at 0 Hz equal to gain.
    float a0 = gain * ((1.0f - b1) - b2);
    triple[0] = a0;
    triple[1] = b1;
    triple[2] = b2;
}

const float* speechOutputCoeffs(const SpeechVoice& sv) { return sv.outputCoeffs; }

void speechCoefficientSet(const SpeechVoice& sv, int a, int b, float x, float* set) {
    const float* ea = gElementTable[a];
    const float* eb = gElementTable[b];
    // Levels are interpolated before they become gains: a transition is linear in level.
    auto lerp = [&](int column) { return ea[column] + (eb[column] - ea[column]) * x; };
    const float scale = sv.formantScale;

    speechResonatorCoeffs(sv, lerp(kColFn) * scale, kNasalBandwidth, speechLevelGain(lerp(kColGn)), set + 0);
    speechResonatorCoeffs(sv, lerp(kColF1) * scale, lerp(kColBw1), speechLevelGain(lerp(kColG1)), set + 3);
    speechResonatorCoeffs(sv, lerp(kColF2) * scale, lerp(kColBw2), speechLevelGain(lerp(kColG2)), set + 6);
    speechResonatorCoeffs(sv, lerp(kColF3) * scale, lerp(kColBw3), speechLevelGain(lerp(kColG3)), set + 9);
    speechResonatorCoeffs(sv, kRes4Frequency * scale, kRes4Bandwidth, speechLevelGain(lerp(kColG4)), set + 12);
    const float level56 = lerp(kColG56);
    speechResonatorCoeffs(sv, kRes5Frequency * scale, kRes5Bandwidth, speechLevelGain(level56), set + 15);
    speechResonatorCoeffs(sv, kRes6Frequency * scale, kRes6Bandwidth, speechLevelGain(level56), set + 18);

    set[kSpeechVoicingGain] = speechLevelGain(lerp(kColVoice));
    set[kSpeechAspirationGain] = speechLevelGain(lerp(kColAsp));
    set[kSpeechFricationGain] = speechLevelGain(lerp(kColFric));
    set[kSpeechBypassGain] = speechLevelGain(lerp(kColByp));
}

void speechInit(SpeechVoice& sv, int32_t sampleRate) {
    // The table is unpacked once, by whichever instance comes first, and only read after.
    static const bool built = (elementTableBuild(), true);
    (void)built;
    setSampleRate(sv, sampleRate);
    // The reset uses the scale as it stands (0 in a cleared instance); 1.0 applies from
    // the first element on.
    reset(sv);
    sv.formantScale = 1.0f;
    sv.stepLength = 3;
    selectText(sv, sv.texts[0]);
    sv.previousSource = 0.0f;
    speechResonatorCoeffs(sv, kOutputFrequency, kOutputBandwidth, kOutputGain, sv.outputCoeffs);
}

void speechSetTexts(SpeechVoice& sv, const char* const* texts) {
    for (int i = 0; i < kSpeechTextSlots; ++i) sv.texts[i] = texts[i];
    // A missing first text leaves the reader without a read position: it stays silent.
    sv.textStart = sv.texts[0];
    sv.readPos = sv.texts[0];
}

void speechNoteOn(SpeechVoice& sv) { sv.waitFlag = 0; }

void speechNoteOff(SpeechVoice& sv) { sv.holdFlag = 0; }

void speechControl(SpeechVoice& sv, int controller, int value) {
    if (controller == 4) {
        if (value >= 0 && value < 63) {
            reset(sv);
            selectText(sv, sv.texts[value]);
        } else {
            // 63 would make a step of no frames and an element of length 0; the shortest
            // step is one frame.
            int32_t length = value - 63;
            sv.stepLength = length < 1 ? 1 : length;
        }
    } else if (controller == 5) {
        sv.formantScale = exactExp2(static_cast<float>(value - 64) * 0.0078125f);
    }
}

void speechFrameStep(SpeechVoice& sv) {
    if (sv.holdFlag || sv.waitFlag || !sv.readPos) return;
    if (sv.stepCountdown <= 0) {
        sv.stepCountdown = sv.stepLength;
        if (sv.stepsRemaining > 0) {
            sv.stepsRemaining = sv.stepsRemaining - 1;
        } else {
            // A mark is read after the countdown was set: once its note event clears the
            // flag, that countdown runs out before the next element starts.
            const int32_t element = speechAdvance(sv);
            if (element == kReaderMark) return;
            sv.previousElement = sv.currentElement;
            sv.currentElement = element;
            int32_t steps = toInt32(static_cast<float>(sv.multiplier) * gElementTable[element][kColDur]);
            if (steps == 0) steps = 1;
            sv.lengthInv = 1.0f / static_cast<float>(mulWrap(steps, sv.stepLength));
            // A multiplier too large for the element's length gives 0x80000000 steps,
            // whose remaining count wraps like the rest of the step arithmetic.
            sv.stepsRemaining = addWrap(steps, -1);
        }
    }
    sv.stepCountdown = sv.stepCountdown - 1;

    // x0 falls from (length - 1) / length to 0 over the element, one step per frame.
    const int32_t t = addWrap(mulWrap(sv.stepsRemaining, sv.stepLength), sv.stepCountdown);
    const float x0 = static_cast<float>(t) * sv.lengthInv;
    const int32_t q = sv.currentElement;
    const int32_t p = sv.previousElement;
    const float wQ = gElementTable[q][kColWeight];
    const float wP = gElementTable[p][kColWeight];
    // Weights far apart (a silence against a vowel, say) make no transition at all.
    const int32_t from = std::fabs(wQ - wP) > 8.0f ? q : p;
    // A weight ratio above 1 makes the move early, below 1 late.
    const float w = x0 == 0.0f ? 0.0f
                               : static_cast<float>(std::pow(static_cast<double>(x0),
                                                             static_cast<double>(wP / wQ)));
    speechCoefficientSet(sv, q, from, w, sv.target);
}

void speechRender(SpeechVoice& sv, float* channelBuffer, int n) {
    if (n <= 0) return;
    // The increments are added n times; whatever rounding leaves over stays in the
    // current set.
    const float inv = 1.0f / static_cast<float>(n);
    float inc[kSpeechCoeffCount];
    for (int i = 0; i < kSpeechCoeffCount; ++i) inc[i] = (sv.target[i] - sv.current[i]) * inv;

    float* c = sv.current;
    SpeechResonator* res = sv.resonators;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < kSpeechCoeffCount; ++i) c[i] = c[i] + inc[i];
        const float x = channelBuffer[2 * j];  // the voiced source is the left channel

        const float aspiration = noise(sv);
        const float s = aspiration * c[kSpeechAspirationGain] + c[kSpeechVoicingGain] * x;
        const float nasal = resonatorStep(c + 0, res[0], s);
        const float first = resonatorStep(c + 3, res[1], s);
        const float p = nasal + first;

        const float frication = noise(sv);
        const float d = frication * c[kSpeechFricationGain] + s - sv.previousSource;
        sv.previousSource = s;

        // The higher resonators are summed with alternating signs.
        float acc = p;
        for (int r = 2; r < kSpeechResonators; ++r) acc = resonatorStep(c + 3 * r, res[r], d) - acc;

        const float u = c[kSpeechBypassGain] * d - acc - sv.highPass1;
        sv.highPass1 = sv.highPass1 + kHighPass * u;
        const float v = u - sv.highPass2;
        sv.highPass2 = sv.highPass2 + kHighPass * v;
        const float out = resonatorStep(sv.outputCoeffs, sv.output, v) - v;

        channelBuffer[2 * j] = out;
        channelBuffer[2 * j + 1] = out;
    }
}

}  // namespace synth
