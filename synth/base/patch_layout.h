// The named layout of a patch: where each parameter lies in the patch's bytes, the values
// its mode bytes take, the routing sources, and the channel the speech voice sings on. The
// synthesizer reads patches by these names, and the patch bank's key table is built from
// them, so the two cannot disagree.
#pragma once

#include <cstdint>

namespace synth {

// A value of a mode byte with the name the patch bank writes for it.
struct NamedValue {
    const char* name;
    uint8_t value;
};

namespace patch {

// Voice bytes 0 to 58: the voice's parameters in this order.
inline constexpr int kPan = 0;        // 0 left, 64 centre, 127 right
inline constexpr int kTranspose = 1;  // semitones, 64 = none
inline constexpr int kOsc1 = 2;       // three oscillators of kOscBytes each
inline constexpr int kOsc2 = 8;
inline constexpr int kOsc3 = 14;
inline constexpr int kOscs[3] = {kOsc1, kOsc2, kOsc3};
inline constexpr int kFilter1 = 20;  // two filters of kFilterBytes each
inline constexpr int kFilter2 = 23;
inline constexpr int kFilterRouting = 26;
inline constexpr int kFilterBalance = 27;
inline constexpr int kDistortion = 28;  // kDistortionBytes
inline constexpr int kEnv1 = 32;        // two envelopes of kEnvBytes each
inline constexpr int kEnv2 = 38;
inline constexpr int kLfo1 = 44;  // two LFOs of kLfoBytes each
inline constexpr int kLfo2 = 51;
inline constexpr int kKeySync = 58;
inline constexpr int kVoiceBytes = 59;

// Within an oscillator.
inline constexpr int kOscMode = 0;
inline constexpr int kOscRing = 1;
inline constexpr int kOscTranspose = 2;
inline constexpr int kOscDetune = 3;
inline constexpr int kOscColour = 4;
inline constexpr int kOscLevel = 5;
inline constexpr int kOscBytes = 6;
// Within a filter.
inline constexpr int kFilterMode = 0;
inline constexpr int kFilterCutoff = 1;
inline constexpr int kFilterResonance = 2;
inline constexpr int kFilterBytes = 3;
// Within a distortion (the voice's and the channel's).
inline constexpr int kDistortionMode = 0;
inline constexpr int kDistortionGain = 1;
inline constexpr int kDistortionA = 2;
inline constexpr int kDistortionB = 3;
inline constexpr int kDistortionBytes = 4;
// Within an envelope.
inline constexpr int kEnvAttack = 0;
inline constexpr int kEnvDecay = 1;
inline constexpr int kEnvSustain = 2;
inline constexpr int kEnvSustainTime = 3;
inline constexpr int kEnvRelease = 4;
inline constexpr int kEnvAmplify = 5;
inline constexpr int kEnvBytes = 6;
// Within an LFO.
inline constexpr int kLfoShape = 0;
inline constexpr int kLfoKeySync = 1;
inline constexpr int kLfoEnvMode = 2;
inline constexpr int kLfoRate = 3;
inline constexpr int kLfoPhase = 4;
inline constexpr int kLfoPolarity = 5;
inline constexpr int kLfoAmplify = 6;
inline constexpr int kLfoBytes = 7;

// Channel bytes 59 to 87, counted from kChannel: the channel strip's parameters.
inline constexpr int kChannel = 59;
inline constexpr int kVolume = 0;
inline constexpr int kAuxReceiveA = 1;
inline constexpr int kAuxReceiveB = 2;
inline constexpr int kAuxSendA = 3;
inline constexpr int kAuxSendB = 4;
inline constexpr int kReverbSend = 5;
inline constexpr int kDelaySend = 6;
inline constexpr int kEffectOrder = 7;
inline constexpr int kBassBoost = 8;
inline constexpr int kChannelDistortion = 9;  // kDistortionBytes
inline constexpr int kChorus = 13;            // kChorusBytes
inline constexpr int kCompressor = 20;        // kCompressorBytes
inline constexpr int kChannelBytes = 29;
// Within a modulated delay (the chorus, and the global delay of the global block).
inline constexpr int kDelayWet = 0;
inline constexpr int kDelayFeedback = 1;
inline constexpr int kDelayLeft = 2;
inline constexpr int kDelayRight = 3;
inline constexpr int kDelayRate = 4;
inline constexpr int kDelayDepth = 5;
inline constexpr int kDelayPhase = 6;
inline constexpr int kChorusBytes = 7;
// Within a compressor (the channel's, and the master's of the global block).
inline constexpr int kCompDetection = 0;
inline constexpr int kCompStereo = 1;
inline constexpr int kCompAutoGain = 2;
inline constexpr int kCompLookahead = 3;
inline constexpr int kCompThreshold = 4;
inline constexpr int kCompRatio = 5;
inline constexpr int kCompAttack = 6;
inline constexpr int kCompRelease = 7;
inline constexpr int kCompOutputGain = 8;
inline constexpr int kCompressorBytes = 9;

// After the parameters: the polyphony, then the routings (source, amount, destination).
inline constexpr int kPolyphony = 88;
inline constexpr int kRoutingCount = 89;
inline constexpr int kRoutings = 90;

// The global block.
inline constexpr int kReverb = 0;  // kReverbBytes
inline constexpr int kGlobalDelay = 4;  // kChorusBytes, as a chorus
inline constexpr int kMasterLowCut = 11;
inline constexpr int kMasterHighCut = 12;
inline constexpr int kMasterCompressor = 13;
inline constexpr int kGlobalBytes = 22;
// Within the reverb.
inline constexpr int kReverbTime = 0;
inline constexpr int kReverbDamping = 1;
inline constexpr int kReverbLowCut = 2;
inline constexpr int kReverbGain = 3;
inline constexpr int kReverbBytes = 4;

}  // namespace patch

// Oscillator modes (the low three bits count).
enum OscMode : uint8_t {
    kOscOff = 0, kOscTriSaw = 1, kOscPulse = 2, kOscSine = 3,
    kOscNoise = 4, kOscFmSine = 5, kOscAuxA = 6, kOscAuxB = 7,
};
inline constexpr NamedValue kOscModeNames[] = {
    {"off", kOscOff},     {"tri-saw", kOscTriSaw},   {"pulse", kOscPulse}, {"sine", kOscSine},
    {"noise", kOscNoise}, {"fm-sine", kOscFmSine}, {"aux-a", kOscAuxA},  {"aux-b", kOscAuxB},
};
// The modes that read the aux buses.
inline constexpr bool oscReadsAux(uint32_t mode) { return (mode & 7u) >= kOscAuxA; }

// Filter modes (the low three bits count); 0 to 5 are state-variable, 6 and 7 ladder.
enum FilterMode : uint8_t {
    kFilterBypass = 0, kFilterLowPass = 1, kFilterBandPass = 2, kFilterHighPass = 3,
    kFilterNotch = 4, kFilterPeak = 5, kFilterLadderLowPass = 6, kFilterLadderHighPass = 7,
};
inline constexpr NamedValue kFilterModeNames[] = {
    {"bypass", kFilterBypass}, {"low-pass", kFilterLowPass}, {"band-pass", kFilterBandPass},
    {"high-pass", kFilterHighPass}, {"notch", kFilterNotch}, {"peak", kFilterPeak},
    {"ladder-low-pass", kFilterLadderLowPass}, {"ladder-high-pass", kFilterLadderHighPass},
};

// Filter routings (the low byte counts; any other value runs serial).
enum FilterRouting : uint8_t { kRoutingSingle = 0, kRoutingSerial = 1, kRoutingParallel = 2 };
inline constexpr NamedValue kFilterRoutingNames[] = {
    {"single", kRoutingSingle}, {"serial", kRoutingSerial}, {"parallel", kRoutingParallel},
};

// Distortion modes (the low four bits count); from kDistortionFilter on, the mode runs the
// voice filter in its mode (mode - 4).
enum DistortionMode : uint8_t {
    kDistortionOff = 0, kDistortionOverdrive = 1, kDistortionClip = 2, kDistortionCrush = 3,
    kDistortionDecimate = 4, kDistortionFilter = 5,
};
inline constexpr NamedValue kDistortionModeNames[] = {
    {"off", kDistortionOff}, {"overdrive", kDistortionOverdrive}, {"clip", kDistortionClip},
    {"bit-crusher", kDistortionCrush}, {"decimator", kDistortionDecimate},
    {"low-pass", kDistortionFilter + 0}, {"band-pass", kDistortionFilter + 1},
    {"high-pass", kDistortionFilter + 2}, {"notch", kDistortionFilter + 3},
    {"peak", kDistortionFilter + 4}, {"ladder-low-pass", kDistortionFilter + 5},
    {"ladder-high-pass", kDistortionFilter + 6},
};

enum LfoShape : uint8_t { kLfoSaw = 0, kLfoTriangle = 1, kLfoSquare = 2, kLfoSine = 3, kLfoSampleHold = 4 };
inline constexpr NamedValue kLfoShapeNames[] = {
    {"saw", kLfoSaw}, {"triangle", kLfoTriangle}, {"square", kLfoSquare}, {"sine", kLfoSine},
    {"sample-hold", kLfoSampleHold},
};
enum LfoPolarity : uint8_t { kLfoPositive = 0, kLfoNegative = 1, kLfoBipolar = 2 };
inline constexpr NamedValue kLfoPolarityNames[] = {
    {"positive", kLfoPositive}, {"negative", kLfoNegative}, {"bipolar", kLfoBipolar},
};

// What a note-on restarts (the low byte counts for full).
enum KeySync : uint8_t { kKeySyncNone = 0, kKeySyncOscillators = 1, kKeySyncFull = 2 };
inline constexpr NamedValue kKeySyncNames[] = {
    {"none", kKeySyncNone}, {"oscillators", kKeySyncOscillators}, {"full", kKeySyncFull},
};

enum EffectOrder : uint8_t { kDistortionFirst = 0, kChorusFirst = 1 };
inline constexpr NamedValue kEffectOrderNames[] = {
    {"distortion-first", kDistortionFirst}, {"chorus-first", kChorusFirst},
};

// Compressor detection and stereo mode, as the patch writes them.
enum CompDetection : uint8_t { kDetectOff = 0, kDetectPeak = 1, kDetectRms = 2 };
inline constexpr NamedValue kCompDetectionNames[] = {
    {"off", kDetectOff}, {"peak", kDetectPeak}, {"rms", kDetectRms},
};
enum CompStereo : uint8_t { kStereoLinked = 0, kStereoIndependent = 1 };
inline constexpr NamedValue kCompStereoNames[] = {
    {"linked", kStereoLinked}, {"independent", kStereoIndependent},
};

// Routing sources: velocity, controllers 1 to 7, the envelopes and LFOs, and (from
// kSourceNote up) the note.
enum RoutingSource : uint8_t {
    kSourceVelocity = 0, kSourceCc1 = 1, kSourceCc7 = 7, kSourceEnv1 = 8, kSourceEnv2 = 9,
    kSourceLfo1 = 10, kSourceLfo2 = 11, kSourceNote = 12,
};
inline constexpr NamedValue kRoutingSourceNames[] = {
    {"velocity", kSourceVelocity}, {"cc1", 1}, {"cc2", 2}, {"cc3", 3}, {"cc4", 4}, {"cc5", 5},
    {"cc6", 6}, {"cc7", kSourceCc7}, {"env1", kSourceEnv1}, {"env2", kSourceEnv2},
    {"lfo1", kSourceLfo1}, {"lfo2", kSourceLfo2}, {"note", kSourceNote},
};

// The channel the speech voice sings on (channel 16, counted from 0).
inline constexpr int kSpeechChannel = 15;

}  // namespace synth
