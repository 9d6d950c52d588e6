/*
 * Describes each patch byte and each global byte in two constant tables and answers lookups by
 * key, by byte and by symbolic value. Macros expand a repeated unit, such as an oscillator or an
 * envelope, into its rows. A row's position equals its byte number, which a check at compile time
 * enforces, so a table can be indexed by byte as well as searched by key; destinationName depends
 * on that. The symbol sets only point at the synthesizer's own name arrays, so a value renamed
 * there is renamed here too. All of it is constant data, and no call has to come before another.
 */
#include "authoring/patch_params.h"

#include <cstring>

namespace authoring {

namespace {

namespace patch = synth::patch;

// The value names are the synthesizer's own.
template <int N>
constexpr SymbolSet symbols(const char* what, const Symbol (&values)[N]) {
    // N is deduced from the array, so the count cannot disagree with it. The set keeps a pointer
    // to the array, not a copy, and the array must outlive it.
    return {what, values, N};
}

// Each set is a named object at namespace scope because the table rows store its address, and a
// constexpr table accepts only addresses of static objects.
constexpr SymbolSet kOscModes = symbols("oscillator mode", synth::kOscModeNames);
constexpr SymbolSet kFilterModes = symbols("filter mode", synth::kFilterModeNames);
constexpr SymbolSet kFilterRoutings = symbols("filter routing", synth::kFilterRoutingNames);
constexpr SymbolSet kDistortionModes = symbols("distortion mode", synth::kDistortionModeNames);
constexpr SymbolSet kLfoShapes = symbols("LFO shape", synth::kLfoShapeNames);
constexpr SymbolSet kPolarities = symbols("LFO polarity", synth::kLfoPolarityNames);
constexpr SymbolSet kKeySyncs = symbols("key sync", synth::kKeySyncNames);
constexpr SymbolSet kEffectOrders = symbols("effect order", synth::kEffectOrderNames);
constexpr SymbolSet kDetections = symbols("compressor detection", synth::kCompDetectionNames);
constexpr SymbolSet kStereoModes = symbols("compressor stereo mode", synth::kCompStereoNames);
// No table row refers to this set, since routings are not parameter bytes; it is handed out by
// routingSources().
constexpr SymbolSet kSources = symbols("routing source", synth::kRoutingSourceNames);

// The defaults make an omitted byte contribute nothing: oscillators off, filters and
// distortions bypassed, sends, chorus and compressor off, every centred value at 64, and
// an envelope that is a plain gate (full level while the key is held).
#define OSC(n, b)                                                                               \
    {"osc" #n ".mode", b + patch::kOscMode, 0, &kOscModes, false, "waveform"},                                  \
    {"osc" #n ".ring", b + patch::kOscRing, 0, nullptr, true, "bit 0: multiply into the earlier oscillators"}, \
    {"osc" #n ".transpose", b + patch::kOscTranspose, 64, nullptr, false, "semitones, 64 = none"},              \
    {"osc" #n ".detune", b + patch::kOscDetune, 64, nullptr, false, "1/128 semitone steps, 64 = none"},      \
    {"osc" #n ".colour", b + patch::kOscColour, 64, nullptr, false, "tri-saw peak, pulse width, noise resonance"}, \
    {"osc" #n ".level", b + patch::kOscLevel, 127, nullptr, false, "gain, value / 128"}
// The number n is turned into text and joined to the literals beside it, so FILTER(2,
// patch::kFilter2) begins with the key "filter2.mode". The argument b is the unit's first byte,
// and each row adds the offset of its field. The cutoff figures follow from the step size: 96 is
// 32 steps above 64, 32 / 12.8 = 2.5 octaves, and 440 Hz times 5.66 is about 2.5 kHz.
#define FILTER(n, b)                                                                   \
    {"filter" #n ".mode", b + patch::kFilterMode, 0, &kFilterModes, false, "filter type"},                 \
    {"filter" #n ".cutoff", b + patch::kFilterCutoff, 127, nullptr, false, \
     "an octave per 12.8: about 440 Hz at 64, 2.5 kHz at 96, 14 kHz at 127 (state-variable)"},        \
    {"filter" #n ".resonance", b + patch::kFilterResonance, 0, nullptr, false, "resonance"}
// Takes a whole string literal instead of a number, because the voice and the channel each have
// one such unit under different prefixes: "distortion" and "channel-distortion". Unity gain is at
// 32 here, not at 64 as for the compressor's output gain.
#define DISTORTION(unit, b)                                                                  \
    {unit ".mode", b + patch::kDistortionMode, 0, &kDistortionModes, false, "shaper or filter type"},                \
    {unit ".gain", b + patch::kDistortionGain, 32, nullptr, false, "input gain, 32 = unity"},                    \
    {unit ".param-a", b + patch::kDistortionA, 64, nullptr, false, "by mode: level, step, rate or cutoff"},   \
    {unit ".param-b", b + patch::kDistortionB, 64, nullptr, false, "by mode: bias (64 = none), bit flips or resonance"}
// The gate described above comes from four defaults together: attack 0, sustain 127, sustain-time
// 64 and release 0. Changing one of them changes the sound of each patch that leaves the key out.
#define ENVELOPE(n, b)                                                                       \
    {"env" #n ".attack", b + patch::kEnvAttack, 0, nullptr, false, "0 = one frame (2.9 ms), 64 = 0.19 s, 127 = about 11 s"},          \
    {"env" #n ".decay", b + patch::kEnvDecay, 0, nullptr, false, \
     "time to fall 60 dB: 0 at once, 32 0.12 s, 64 0.9 s, 96 6 s, 127 39 s"},                          \
    {"env" #n ".sustain", b + patch::kEnvSustain, 127, nullptr, false, "sustain level"},                    \
    {"env" #n ".sustain-time", b + patch::kEnvSustainTime, 64, nullptr, false, "64 holds, lower falls, higher rises"}, \
    {"env" #n ".release", b + patch::kEnvRelease, 0, nullptr, false, \
     "time to fall 60 dB after the key: 0 at once, 32 0.12 s, 64 0.9 s, 96 6 s"},                        \
    {"env" #n ".amplify", b + patch::kEnvAmplify, 127, nullptr, false, "output gain, value / 128"}
// The two rows with flag set have no symbol set, so they take numbers as well as true and false.
// The key-sync row concerns one LFO; "voice.key-sync" is a separate byte with named values.
#define LFO(n, b)                                                                          \
    {"lfo" #n ".shape", b + patch::kLfoShape, 3, &kLfoShapes, false, "waveform"},                            \
    {"lfo" #n ".key-sync", b + patch::kLfoKeySync, 0, nullptr, true, "restart at the start phase on every note"}, \
    {"lfo" #n ".env-mode", b + patch::kLfoEnvMode, 0, nullptr, true, "run one cycle, then hold"},         \
    {"lfo" #n ".rate", b + patch::kLfoRate, 64, nullptr, false, "0 = 0.08 Hz, 64 = about 2.7 Hz, 127 = 82 Hz"},      \
    {"lfo" #n ".phase", b + patch::kLfoPhase, 0, nullptr, false, "start phase, value / 128 of a cycle"}, \
    {"lfo" #n ".polarity", b + patch::kLfoPolarity, 0, &kPolarities, false, "output range"},               \
    {"lfo" #n ".amplify", b + patch::kLfoAmplify, 127, nullptr, false, "output amplitude in parameter units"}

// Where the channel's parameters, its chorus and compressor, and the master compressor start.
constexpr int C = patch::kChannel;
// Offsets add up in layers: "chorus.wet" is the channel's start, plus the chorus within the
// channel, plus the wet field within the unit. The chorus rows use the same field offsets as the
// global delay.
constexpr int kChorus = C + patch::kChorus;
constexpr int kComp = C + patch::kCompressor;
// Counted from the start of the global block, so no channel offset is added. The field offsets are
// those of the channel compressor.
constexpr int kMasterComp = patch::kMasterCompressor;

// Rows must stand in byte order. The voice part has 2 + 3 * 6 + 2 * 3 + 2 + 4 + 2 * 6 + 2 * 7 + 1
// = 59 rows, so "channel.volume" is byte 59. One row too many does not compile; one too few leaves
// a zeroed row at the end, whose byte 0 fails the order check below. The third column is the value
// of an omitted key, so changing it alters existing bank files that rely on it.
constexpr ParamInfo kPatch[kPatchParamCount] = {
    {"voice.pan", patch::kPan, 64, nullptr, false, "0 left, 64 centre, 127 right"},
    {"voice.transpose", patch::kTranspose, 64, nullptr, false, "semitones; 64 plays note 69 at 220 Hz, 76 at concert pitch (440 Hz)"},
    OSC(1, patch::kOsc1),
    OSC(2, patch::kOsc2),
    OSC(3, patch::kOsc3),
    FILTER(1, patch::kFilter1),
    FILTER(2, patch::kFilter2),
    {"voice.filter-routing", patch::kFilterRouting, 0, &kFilterRoutings, false, "single: filter 1 only"},
    {"voice.filter-balance", patch::kFilterBalance, 64, nullptr, false, "parallel routing: 64 both, higher lowers filter 1"},
    DISTORTION("distortion", patch::kDistortion),
    ENVELOPE(1, patch::kEnv1),
    ENVELOPE(2, patch::kEnv2),
    LFO(1, patch::kLfo1),
    LFO(2, patch::kLfo2),
    {"voice.key-sync", patch::kKeySync, 0, &kKeySyncs, false, "what a note restarts"},
    {"channel.volume", C + patch::kVolume, 100, nullptr, false, "linear, value / 128 x 0.6"},
    {"channel.aux-a-receive", C + patch::kAuxReceiveA, 0, nullptr, false, "gain from aux bus A"},
    {"channel.aux-b-receive", C + patch::kAuxReceiveB, 0, nullptr, false, "gain from aux bus B"},
    {"channel.aux-a-send", C + patch::kAuxSendA, 0, nullptr, false, "gain into aux bus A"},
    {"channel.aux-b-send", C + patch::kAuxSendB, 0, nullptr, false, "gain into aux bus B"},
    {"channel.reverb-send", C + patch::kReverbSend, 0, nullptr, false, "after the volume"},
    {"channel.delay-send", C + patch::kDelaySend, 0, nullptr, false, "after the volume"},
    {"channel.effect-order", C + patch::kEffectOrder, 0, &kEffectOrders, false, "distortion and chorus order"},
    {"bass-boost.amount", C + patch::kBassBoost, 0, nullptr, false, "0 = off"},
    DISTORTION("channel-distortion", C + patch::kChannelDistortion),
    {"chorus.wet", kChorus + patch::kDelayWet, 64, nullptr, false, "64 = off, 0 fully wet inverted"},
    {"chorus.feedback", kChorus + patch::kDelayFeedback, 64, nullptr, false, "64 = none"},
    {"chorus.left", kChorus + patch::kDelayLeft, 0, nullptr, false, "left delay, 8 samples a step"},
    {"chorus.right", kChorus + patch::kDelayRight, 0, nullptr, false, "right delay, 8 samples a step"},
    {"chorus.rate", kChorus + patch::kDelayRate, 0, nullptr, false, "sweep rate, exponential"},
    {"chorus.depth", kChorus + patch::kDelayDepth, 0, nullptr, false, "sweep depth"},
    {"chorus.phase", kChorus + patch::kDelayPhase, 64, nullptr, false, "right side sweep offset, 64 = none"},
    {"comp.detection", kComp + patch::kCompDetection, 0, &kDetections, false, "detector"},
    {"comp.stereo", kComp + patch::kCompStereo, 0, &kStereoModes, false, "detection per side or linked"},
    {"comp.auto-gain", kComp + patch::kCompAutoGain, 0, nullptr, true, "automatic make-up gain"},
    {"comp.lookahead", kComp + patch::kCompLookahead, 0, nullptr, false, "milliseconds"},
    {"comp.threshold", kComp + patch::kCompThreshold, 127, nullptr, false, "threshold"},
    {"comp.ratio", kComp + patch::kCompRatio, 64, nullptr, false, "ratio, 127 limits"},
    {"comp.attack", kComp + patch::kCompAttack, 64, nullptr, false, "attack"},
    {"comp.release", kComp + patch::kCompRelease, 64, nullptr, false, "release"},
    {"comp.output-gain", kComp + patch::kCompOutputGain, 64, nullptr, false, "64 = unity"},
};

// The same rules hold as for the patch table: 4 reverb rows, 7 delay rows, 2 cuts, 9 compressor
// rows and the reserved one make 23. By default the reverb gets no input (gain 0) and the delay is
// off (wet 64). The reserved row sits at kGlobalBytes, which the order check pins to position 22.
constexpr ParamInfo kGlobal[kGlobalParamCount] = {
    {"reverb.time", patch::kReverb + patch::kReverbTime, 64, nullptr, false, "decay time"},
    {"reverb.damping", patch::kReverb + patch::kReverbDamping, 64, nullptr, false, "brightness of the tail"},
    {"reverb.low-cut", patch::kReverb + patch::kReverbLowCut, 0, nullptr, false, "low cut of the output"},
    {"reverb.gain", patch::kReverb + patch::kReverbGain, 0, nullptr, false, "input gain, 0 = silent"},
    {"delay.wet", patch::kGlobalDelay + patch::kDelayWet, 64, nullptr, false, "64 = off"},
    {"delay.feedback", patch::kGlobalDelay + patch::kDelayFeedback, 64, nullptr, false, "64 = none"},
    {"delay.left", patch::kGlobalDelay + patch::kDelayLeft, 0, nullptr, false, "left delay, 248 samples a step"},
    {"delay.right", patch::kGlobalDelay + patch::kDelayRight, 0, nullptr, false, "right delay, 248 samples a step"},
    {"delay.rate", patch::kGlobalDelay + patch::kDelayRate, 0, nullptr, false, "sweep rate"},
    {"delay.depth", patch::kGlobalDelay + patch::kDelayDepth, 0, nullptr, false, "sweep depth"},
    {"delay.phase", patch::kGlobalDelay + patch::kDelayPhase, 64, nullptr, false, "right side sweep offset, 64 = none"},
    {"master.lowcut", patch::kMasterLowCut, 0, nullptr, false, "0 = far below hearing"},
    {"master.highcut", patch::kMasterHighCut, 127, nullptr, false, "127 = off"},
    {"master.comp.detection", kMasterComp + patch::kCompDetection, 0, &kDetections, false, "detector"},
    {"master.comp.stereo", kMasterComp + patch::kCompStereo, 0, &kStereoModes, false, "detection per side or linked"},
    {"master.comp.auto-gain", kMasterComp + patch::kCompAutoGain, 0, nullptr, true, "automatic make-up gain"},
    {"master.comp.lookahead", kMasterComp + patch::kCompLookahead, 0, nullptr, false, "milliseconds"},
    {"master.comp.threshold", kMasterComp + patch::kCompThreshold, 127, nullptr, false, "threshold"},
    {"master.comp.ratio", kMasterComp + patch::kCompRatio, 64, nullptr, false, "ratio, 127 limits"},
    {"master.comp.attack", kMasterComp + patch::kCompAttack, 64, nullptr, false, "attack"},
    {"master.comp.release", kMasterComp + patch::kCompRelease, 64, nullptr, false, "release"},
    {"master.comp.output-gain", kMasterComp + patch::kCompOutputGain, 64, nullptr, false, "64 = unity"},
    {"reserved", patch::kGlobalBytes, 0, nullptr, false, "stored, not read"},
};

#undef OSC
#undef FILTER
#undef DISTORTION
#undef ENVELOPE
#undef LFO

// Keys must match whole and in the same case. The result points into the constant table, so it
// stays valid and its byte field gives the position; an unknown key gives null.
const ParamInfo* find(const ParamInfo* table, int count, std::string_view key) {
    for (int i = 0; i < count; ++i) {
        if (key == table[i].key) return &table[i];
    }
    return nullptr;
}

// The tables are written by hand; their byte column must match their position.
constexpr bool tablesInOrder() {
    // Catches a row that was moved, repeated or left out. With "osc1.ring" and "osc1.transpose"
    // exchanged, position 3 would hold byte 4 and the result would be false.
    for (int i = 0; i < kPatchParamCount; ++i) {
        if (kPatch[i].byte != i) return false;
    }
    for (int i = 0; i < kGlobalParamCount; ++i) {
        if (kGlobal[i].byte != i) return false;
    }
    return true;
}
// Evaluated by the compiler, so a misplaced row stops the build and the lookups need no check at
// run time.
static_assert(tablesInOrder(), "a parameter table is out of order");

}  // namespace

// Callers may index the result by byte without a search, up to kPatchParamCount - 1 here and
// kGlobalParamCount - 1 for the global table.
const ParamInfo* patchParams() { return kPatch; }
const ParamInfo* globalParams() { return kGlobal; }

const ParamInfo* findPatchParam(std::string_view key) { return find(kPatch, kPatchParamCount, key); }
const ParamInfo* findGlobalParam(std::string_view key) { return find(kGlobal, kGlobalParamCount, key); }

const SymbolSet& routingSources() { return kSources; }

// Compares the stored values instead of using value as an index, so a set may have gaps or any
// order. Should two names share a value, the first one is returned.
const char* symbolName(const SymbolSet& set, uint8_t value) {
    for (int i = 0; i < set.count; ++i) {
        if (set.symbols[i].value == value) return set.symbols[i].name;
    }
    return nullptr;
}

// The output is written only on a match; after a false result the caller's variable still has its
// old content.
bool symbolValue(const SymbolSet& set, std::string_view name, uint8_t* value) {
    for (int i = 0; i < set.count; ++i) {
        if (name == set.symbols[i].name) {
            *value = set.symbols[i].value;
            return true;
        }
    }
    return false;
}

// Names appear in the order of the synthesizer's array, and an empty set gives an empty string.
std::string symbolList(const SymbolSet& set) {
    std::string list;
    for (int i = 0; i < set.count; ++i) {
        if (i) list += ", ";
        list += set.symbols[i].name;
    }
    return list;
}

// Destinations use the numbering of the patch bytes, so the table's order is what makes this index
// correct: 59 gives "channel.volume", and 88 to 255 give null.
const char* destinationName(uint8_t destination) {
    return destination < kPatchParamCount ? kPatch[destination].key : nullptr;
}

}  // namespace authoring
