// The synthesizer's single state block and its operations: init, render across frame
// boundaries, message processing, meters and queries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "synth/base/sizes.h"
#include "synth/speech/speech_voice.h"
#include "synth/strip/channel.h"
#include "synth/units/compressor.h"
#include "synth/units/dc_filter.h"
#include "synth/units/master_filter.h"
#include "synth/units/mod_delay.h"
#include "synth/units/reverb.h"
#include "synth/voice/voice.h"

namespace synth {

inline constexpr int kVoiceParamRow = 64;    // kVoiceParamCount rounded up to whole cache lines
inline constexpr int kChannelParamRow = 32;  // kChannelParamCount likewise

// One voice's own blocks for a frame: its voice buffer, its filter buffer and its output
// (s x pan + 2^-18 per side, interleaved), so that voices can render apart from each
// other and be added into the channel buffer afterwards.
struct alignas(64) VoiceBlock {
    float main[kLaneFrameLength];
    float side[kLaneFrameLength];
    float out[2 * kLaneFrameLength];
};

inline constexpr int kMaxFrameParts = 8;
// Frames the parts may run ahead of the mix within one render call: 16,384 sample frames
// at 44,100 Hz, more than a render command's call holds, so that a call is one batch and
// the helpers' wake-up and the mix's lag behind the parts are paid once a call. The mix
// follows the parts a few frames behind, so the blocks in flight stay in the caches.
inline constexpr int kMaxBatchFrames = 128;

// One thread's share of a frame: its channels in order, each with its voices in voice
// order. Plans are kept from frame to frame and rewritten only where they change, so that
// the helper threads' copies stay valid in their caches.
struct alignas(64) PartPlan {
    int32_t channelCount;
    int32_t voiceCount;
    int8_t channels[kChannelCount];
    int8_t firstVoice[kChannelCount];  // where the channel's voices start in voices
    int8_t voicesOf[kChannelCount];
    int8_t voices[kVoiceCount];
    // Ahead of the mix a channel's voices may be split between neighbouring parts: after
    // is one more than the part whose voices of the channel come before this part's (0:
    // the channel begins here), continued whether a later part has more of them.
    int8_t after[kChannelCount];
    int8_t continued[kChannelCount];
    // The tick: the channels the part ticks after its voices (any channel, with voices or
    // not, whose modulation source is one of the part's voices or a voice nobody ticks).
    int32_t tickCount;
    int8_t ticks[kChannelCount];
};

// What a part answers from its tick, on a line of its own.
struct alignas(64) PartTickResult {
    int32_t readsAux;
};

struct LaneKernels;
struct RenderPool;

// What the frame render silenced since init because its block held a value that is not
// finite: per channel a voice (freed), the strip or the speech voice; per global unit the
// reverb, the global delay or the master chain (each cleared).
inline constexpr uint8_t kContainedVoice = 1;
inline constexpr uint8_t kContainedStrip = 2;
inline constexpr uint8_t kContainedSpeech = 4;
inline constexpr uint32_t kContainedReverb = 1;
inline constexpr uint32_t kContainedDelay = 2;
inline constexpr uint32_t kContainedMaster = 4;
struct ContainedUnits {
    uint8_t channels[16];  // kContained flags of channel c + 1
    uint32_t globals;      // kContained flags of the global units
};

// What the owner of an instance chooses for it. init keeps these; everything else it
// clears.
struct SynthSetup {
    const LaneKernels* lanes = nullptr;  // null: the processor's best table
    RenderPool* pool = nullptr;          // null: the caller's thread alone
    LfoSeed seed = {false, 0};           // the sample-and-hold seeds drawn at init
};

struct SynthInstance {
    SynthSetup setup;
    // Made by init from the sample rate and the setup.
    RateConstants rate;
    const LaneKernels* lanes;
    const uint8_t* patchMap;
    uint32_t runningStatus;
    uint32_t allocationCounter;
    int32_t sampleRate;
    int32_t owner[kVoiceCount];
    uint32_t stamps[kVoiceCount];
    int32_t lastVoice[kChannelCount];
    int32_t framesLeft;
    // Per channel: byte 0 the program, bytes 1 to 7 controllers 1 to 7.
    uint8_t controllers[kChannelCount][8];
    // A row per voice on cache lines of its own: voices of different channels tick on
    // different threads.
    alignas(64) float voiceParams[kVoiceCount][kVoiceParamRow];
    Voice voices[kVoiceCount];
    // Rows on cache lines of their own: channels tick on different threads.
    alignas(64) float channelParams[kChannelCount][kChannelParamRow];
    // The channels' routings and parameters as their ticks last made them.
    ModWindow channelRoutes[kChannelCount];
    Channel channels[kChannelCount];
    float globalValues[23];
    Reverb reverb;
    ModDelay globalDelay;
    DcFilter masterDc;
    Compressor masterCompressor;
    MasterFilter masterFilter;
    float globalDelayLines[2][kGlobalDelayLength];
    float channelDelayLines[kChannelCount][2][kChannelDelayLength];
    // VoiceBuffer and FilterBuffer; taken together also the compressors' detector buffer
    // of 280 stereo sample frames (used only between voice renders).
    float voiceWork[2 * kMaxFrameLength];
    float channelBuffer[2 * kMaxFrameLength];
    float reverbBus[kMaxFrameLength];
    float delayBus[kMaxFrameLength];
    float mainMix[2 * kMaxFrameLength];
    float auxBusA[2 * kMaxFrameLength];
    float auxBusB[2 * kMaxFrameLength];
    SpeechVoice speech;
    uint32_t meterMode;
    float channelMeters[kChannelCount][2];
    float masterMeter[2];
    VoiceBlock voiceBlocks[kVoiceCount];
    // Per channel its own channel buffer, for frames whose strips run side by side.
    alignas(64) float channelBlocks[kChannelCount][2 * kLaneFrameLength];
    // Per channel the compressor's detector values and lookahead output of the frame.
    alignas(64) float compressorBlocks[kChannelCount][2][2 * kLaneFrameLength];
    // The thread part each channel rendered on last, and the number of parts then (0:
    // none yet): a channel stays with its part while the parts stay near balanced, so
    // that its voices stay in one thread's caches.
    int32_t channelPart[kChannelCount];
    int32_t channelParts;
    PartPlan tickPlans[kMaxFrameParts];
    PartPlan renderPlans[kMaxFrameParts];
    PartTickResult tickResults[kMaxFrameParts];
    // Frames whose channels' voices the parts rendered ahead, one after another without
    // waiting for each other, while the caller's thread runs the channels' strips side by
    // side and the mix frame by frame behind them: per frame and channel the block of its
    // voices, its parameters after its tick and whether it sounded; per frame the mix.
    // pendingFrames of the mixed frames are left to hand out, the next is pendingNext.
    alignas(64) float batchBlocks[kMaxBatchFrames][kChannelCount][2 * kLaneFrameLength];
    alignas(64) float batchParams[kMaxBatchFrames][kChannelCount][kChannelParamRow];
    alignas(64) float batchMix[kMaxBatchFrames][2 * kMaxFrameLength];
    uint8_t batchSounding[kMaxBatchFrames][kChannelCount];
    int32_t pendingFrames;
    int32_t pendingNext;
    int64_t batchedFrames;  // frames rendered so, since init
    // The main mix before a global unit adds to it, to take that unit's part back out.
    float mixBefore[2 * kMaxFrameLength];
    // A channel's byte is written by the part that renders the channel.
    ContainedUnits contained;

    float* voiceBuffer() { return voiceWork; }
    float* filterBuffer() { return voiceWork + kMaxFrameLength; }
    float* detectorBuffer() { return voiceWork; }
};

void init(SynthInstance& s, const uint8_t* patchMap, int32_t sampleRate);
// The table the instance renders with from now on; null: the processor's best.
void setLaneKernels(SynthInstance& s, const LaneKernels* kernels);
// The pool the instance splits its frames over from its next render; null: none. The pool
// must outlive its use, and instances sharing one must not render at the same time.
void setRenderPool(SynthInstance& s, RenderPool* pool);
// Fixed sample-and-hold seeds make renders repeatable; they are drawn at the next init.
void setFixedSeed(SynthInstance& s, bool enabled, uint32_t seed);
void setSpeechTexts(SynthInstance& s, const char* const* texts);
void setMeterMode(SynthInstance& s, uint32_t mode);
void processMessages(SynthInstance& s, const uint8_t* batch);
// Writes (or with add, adds) count sample frames. Without a second destination the
// destination is interleaved; with one, left goes to dest and right to dest2.
void render(SynthInstance& s, float* dest, int32_t count, float* dest2, int add);

void getChannelLevel(const SynthInstance& s, int channel, float* left, float* right);
void getMasterLevel(const SynthInstance& s, float* left, float* right);
void getVoiceCounts(const SynthInstance& s, int32_t counts[17]);
void getChannelPrograms(const SynthInstance& s, int32_t programs[16]);
std::size_t getStateSize();
int32_t getFrameLength(const SynthInstance& s);
SpeechVoice& getSpeechVoice(SynthInstance& s);
ContainedUnits getContained(const SynthInstance& s);

}  // namespace synth
