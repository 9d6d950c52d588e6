#include "authoring/patch_params.h"

#include <cstring>

namespace authoring {

namespace {

#define SYMBOLS(name, what, ...)                               \
    constexpr Symbol name##Values[] = {__VA_ARGS__};          \
    constexpr SymbolSet name = {what, name##Values, int(sizeof name##Values / sizeof(Symbol))};

SYMBOLS(kOscModes, "oscillator mode",
        {"off", 0}, {"tri-saw", 1}, {"pulse", 2}, {"sine", 3}, {"noise", 4}, {"fm-sine", 5},
        {"aux-a", 6}, {"aux-b", 7})
SYMBOLS(kFilterModes, "filter mode",
        {"bypass", 0}, {"low-pass", 1}, {"band-pass", 2}, {"high-pass", 3}, {"notch", 4},
        {"peak", 5}, {"ladder-low-pass", 6}, {"ladder-high-pass", 7})
SYMBOLS(kFilterRoutings, "filter routing", {"single", 0}, {"serial", 1}, {"parallel", 2})
// Modes 5 to 11 run the voice filter in its modes 1 to 7.
SYMBOLS(kDistortionModes, "distortion mode",
        {"off", 0}, {"overdrive", 1}, {"clip", 2}, {"bit-crusher", 3}, {"decimator", 4},
        {"low-pass", 5}, {"band-pass", 6}, {"high-pass", 7}, {"notch", 8}, {"peak", 9},
        {"ladder-low-pass", 10}, {"ladder-high-pass", 11})
SYMBOLS(kLfoShapes, "LFO shape",
        {"saw", 0}, {"triangle", 1}, {"square", 2}, {"sine", 3}, {"sample-hold", 4})
SYMBOLS(kPolarities, "LFO polarity", {"positive", 0}, {"negative", 1}, {"bipolar", 2})
SYMBOLS(kKeySyncs, "key sync", {"none", 0}, {"oscillators", 1}, {"full", 2})
SYMBOLS(kEffectOrders, "effect order", {"distortion-first", 0}, {"chorus-first", 1})
SYMBOLS(kDetections, "compressor detection", {"off", 0}, {"peak", 1}, {"rms", 2})
SYMBOLS(kStereoModes, "compressor stereo mode", {"linked", 0}, {"independent", 1})
SYMBOLS(kSources, "routing source",
        {"velocity", 0}, {"cc1", 1}, {"cc2", 2}, {"cc3", 3}, {"cc4", 4}, {"cc5", 5}, {"cc6", 6},
        {"cc7", 7}, {"env1", 8}, {"env2", 9}, {"lfo1", 10}, {"lfo2", 11}, {"note", 12})

#undef SYMBOLS

// The defaults make an omitted byte contribute nothing: oscillators off, filters and
// distortions bypassed, sends, chorus and compressor off, every centred value at 64, and
// an envelope that is a plain gate (full level while the key is held).
#define OSC(n, b)                                                                               \
    {"osc" #n ".mode", b, 0, &kOscModes, false, "waveform"},                                  \
    {"osc" #n ".ring", b + 1, 0, nullptr, true, "bit 0: multiply into the earlier oscillators"}, \
    {"osc" #n ".transpose", b + 2, 64, nullptr, false, "semitones, 64 = none"},              \
    {"osc" #n ".detune", b + 3, 64, nullptr, false, "1/128 semitone steps, 64 = none"},      \
    {"osc" #n ".colour", b + 4, 64, nullptr, false, "tri-saw peak, pulse width, noise resonance"}, \
    {"osc" #n ".level", b + 5, 127, nullptr, false, "gain, value / 128"}
#define FILTER(n, b)                                                                   \
    {"filter" #n ".mode", b, 0, &kFilterModes, false, "filter type"},                 \
    {"filter" #n ".cutoff", b + 1, 127, nullptr, false,                              \
     "an octave per 12.8: about 440 Hz at 64, 2.5 kHz at 96, 14 kHz at 127 (state-variable)"},        \
    {"filter" #n ".resonance", b + 2, 0, nullptr, false, "resonance"}
#define DISTORTION(unit, b)                                                                  \
    {unit ".mode", b, 0, &kDistortionModes, false, "shaper or filter type"},                \
    {unit ".gain", b + 1, 32, nullptr, false, "input gain, 32 = unity"},                    \
    {unit ".param-a", b + 2, 64, nullptr, false, "by mode: level, step, rate or cutoff"},   \
    {unit ".param-b", b + 3, 64, nullptr, false, "by mode: bias (64 = none), bit flips or resonance"}
#define ENVELOPE(n, b)                                                                       \
    {"env" #n ".attack", b, 0, nullptr, false, "0 = one frame (2.9 ms), 64 = 0.19 s, 127 = about 11 s"}, \
    {"env" #n ".decay", b + 1, 0, nullptr, false,                                          \
     "time to fall 60 dB: 0 at once, 32 0.12 s, 64 0.9 s, 96 6 s, 127 39 s"},              \
    {"env" #n ".sustain", b + 2, 127, nullptr, false, "sustain level"},                    \
    {"env" #n ".sustain-time", b + 3, 64, nullptr, false, "64 holds, lower falls, higher rises"}, \
    {"env" #n ".release", b + 4, 0, nullptr, false,                                        \
     "time to fall 60 dB after the key: 0 at once, 32 0.12 s, 64 0.9 s, 96 6 s"},          \
    {"env" #n ".amplify", b + 5, 127, nullptr, false, "output gain, value / 128"}
#define LFO(n, b)                                                                          \
    {"lfo" #n ".shape", b, 3, &kLfoShapes, false, "waveform"},                            \
    {"lfo" #n ".key-sync", b + 1, 0, nullptr, true, "restart at the start phase on every note"}, \
    {"lfo" #n ".env-mode", b + 2, 0, nullptr, true, "run one cycle, then hold"},         \
    {"lfo" #n ".rate", b + 3, 64, nullptr, false, "0 = 0.08 Hz, 64 = about 2.7 Hz, 127 = 82 Hz"}, \
    {"lfo" #n ".phase", b + 4, 0, nullptr, false, "start phase, value / 128 of a cycle"}, \
    {"lfo" #n ".polarity", b + 5, 0, &kPolarities, false, "output range"},               \
    {"lfo" #n ".amplify", b + 6, 127, nullptr, false, "output amplitude in parameter units"}

constexpr ParamInfo kPatch[kPatchParamCount] = {
    {"voice.pan", 0, 64, nullptr, false, "0 left, 64 centre, 127 right"},
    {"voice.transpose", 1, 64, nullptr, false, "semitones; 64 plays note 69 at 220 Hz, 76 at concert pitch (440 Hz)"},
    OSC(1, 2),
    OSC(2, 8),
    OSC(3, 14),
    FILTER(1, 20),
    FILTER(2, 23),
    {"voice.filter-routing", 26, 0, &kFilterRoutings, false, "single: filter 1 only"},
    {"voice.filter-balance", 27, 64, nullptr, false, "parallel routing: 64 both, higher lowers filter 1"},
    DISTORTION("distortion", 28),
    ENVELOPE(1, 32),
    ENVELOPE(2, 38),
    LFO(1, 44),
    LFO(2, 51),
    {"voice.key-sync", 58, 0, &kKeySyncs, false, "what a note restarts"},
    {"channel.volume", 59, 100, nullptr, false, "linear, value / 128 x 0.6"},
    {"channel.aux-a-receive", 60, 0, nullptr, false, "gain from aux bus A"},
    {"channel.aux-b-receive", 61, 0, nullptr, false, "gain from aux bus B"},
    {"channel.aux-a-send", 62, 0, nullptr, false, "gain into aux bus A"},
    {"channel.aux-b-send", 63, 0, nullptr, false, "gain into aux bus B"},
    {"channel.reverb-send", 64, 0, nullptr, false, "after the volume"},
    {"channel.delay-send", 65, 0, nullptr, false, "after the volume"},
    {"channel.effect-order", 66, 0, &kEffectOrders, false, "distortion and chorus order"},
    {"bass-boost.amount", 67, 0, nullptr, false, "0 = off"},
    DISTORTION("channel-distortion", 68),
    {"chorus.wet", 72, 64, nullptr, false, "64 = off, 0 fully wet inverted"},
    {"chorus.feedback", 73, 64, nullptr, false, "64 = none"},
    {"chorus.left", 74, 0, nullptr, false, "left delay, 8 samples a step"},
    {"chorus.right", 75, 0, nullptr, false, "right delay, 8 samples a step"},
    {"chorus.rate", 76, 0, nullptr, false, "sweep rate, exponential"},
    {"chorus.depth", 77, 0, nullptr, false, "sweep depth"},
    {"chorus.phase", 78, 64, nullptr, false, "right side sweep offset, 64 = none"},
    {"comp.detection", 79, 0, &kDetections, false, "detector"},
    {"comp.stereo", 80, 0, &kStereoModes, false, "detection per side or linked"},
    {"comp.auto-gain", 81, 0, nullptr, true, "automatic make-up gain"},
    {"comp.lookahead", 82, 0, nullptr, false, "milliseconds"},
    {"comp.threshold", 83, 127, nullptr, false, "threshold"},
    {"comp.ratio", 84, 64, nullptr, false, "ratio, 127 limits"},
    {"comp.attack", 85, 64, nullptr, false, "attack"},
    {"comp.release", 86, 64, nullptr, false, "release"},
    {"comp.output-gain", 87, 64, nullptr, false, "64 = unity"},
};

constexpr ParamInfo kGlobal[kGlobalParamCount] = {
    {"reverb.time", 0, 64, nullptr, false, "decay time"},
    {"reverb.damping", 1, 64, nullptr, false, "brightness of the tail"},
    {"reverb.low-cut", 2, 0, nullptr, false, "low cut of the output"},
    {"reverb.gain", 3, 0, nullptr, false, "input gain, 0 = silent"},
    {"delay.wet", 4, 64, nullptr, false, "64 = off"},
    {"delay.feedback", 5, 64, nullptr, false, "64 = none"},
    {"delay.left", 6, 0, nullptr, false, "left delay, 248 samples a step"},
    {"delay.right", 7, 0, nullptr, false, "right delay, 248 samples a step"},
    {"delay.rate", 8, 0, nullptr, false, "sweep rate"},
    {"delay.depth", 9, 0, nullptr, false, "sweep depth"},
    {"delay.phase", 10, 64, nullptr, false, "right side sweep offset, 64 = none"},
    {"master.lowcut", 11, 0, nullptr, false, "0 = far below hearing"},
    {"master.highcut", 12, 127, nullptr, false, "127 = off"},
    {"master.comp.detection", 13, 0, &kDetections, false, "detector"},
    {"master.comp.stereo", 14, 0, &kStereoModes, false, "detection per side or linked"},
    {"master.comp.auto-gain", 15, 0, nullptr, true, "automatic make-up gain"},
    {"master.comp.lookahead", 16, 0, nullptr, false, "milliseconds"},
    {"master.comp.threshold", 17, 127, nullptr, false, "threshold"},
    {"master.comp.ratio", 18, 64, nullptr, false, "ratio, 127 limits"},
    {"master.comp.attack", 19, 64, nullptr, false, "attack"},
    {"master.comp.release", 20, 64, nullptr, false, "release"},
    {"master.comp.output-gain", 21, 64, nullptr, false, "64 = unity"},
    {"reserved", 22, 0, nullptr, false, "stored, not read"},
};

#undef OSC
#undef FILTER
#undef DISTORTION
#undef ENVELOPE
#undef LFO

const ParamInfo* find(const ParamInfo* table, int count, std::string_view key) {
    for (int i = 0; i < count; ++i) {
        if (key == table[i].key) return &table[i];
    }
    return nullptr;
}

// The tables are written by hand; their byte column must match their position.
constexpr bool tablesInOrder() {
    for (int i = 0; i < kPatchParamCount; ++i) {
        if (kPatch[i].byte != i) return false;
    }
    for (int i = 0; i < kGlobalParamCount; ++i) {
        if (kGlobal[i].byte != i) return false;
    }
    return true;
}
static_assert(tablesInOrder(), "a parameter table is out of order");

}  // namespace

const ParamInfo* patchParams() { return kPatch; }
const ParamInfo* globalParams() { return kGlobal; }

const ParamInfo* findPatchParam(std::string_view key) { return find(kPatch, kPatchParamCount, key); }
const ParamInfo* findGlobalParam(std::string_view key) { return find(kGlobal, kGlobalParamCount, key); }

const SymbolSet& routingSources() { return kSources; }

const char* symbolName(const SymbolSet& set, uint8_t value) {
    for (int i = 0; i < set.count; ++i) {
        if (set.symbols[i].value == value) return set.symbols[i].name;
    }
    return nullptr;
}

bool symbolValue(const SymbolSet& set, std::string_view name, uint8_t* value) {
    for (int i = 0; i < set.count; ++i) {
        if (name == set.symbols[i].name) {
            *value = set.symbols[i].value;
            return true;
        }
    }
    return false;
}

std::string symbolList(const SymbolSet& set) {
    std::string list;
    for (int i = 0; i < set.count; ++i) {
        if (i) list += ", ";
        list += set.symbols[i].name;
    }
    return list;
}

const char* destinationName(uint8_t destination) {
    return destination < kPatchParamCount ? kPatch[destination].key : nullptr;
}

}  // namespace authoring
