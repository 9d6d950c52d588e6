#include "synth/core/synth_instance.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "synth/core/meter.h"
#include "synth/core/render_pool.h"
#include "synth/fx/globals.h"
#include "synth/fx/master_chain.h"
#include "synth/voice/lane_kernels.h"
#include "synth/voice/modulation.h"
#include "synth/voice/voice_batch.h"
#include "synth/voice/synth_math.h"

namespace synth {

namespace {

// The parts of a frame that may run on several threads. Each part takes a run of
// neighbouring entries of its list (neighbours share cache lines at the ends of their
// records); a voice or a channel depends on nothing another part writes.
struct FramePart {
    SynthInstance* s;
    const int* list;
    int count;
    int n;
};

// How many parts to make of count items, at least `each` items to a part.
int partsFor(int count, int each) {
    const int parts = count / each;
    const int threads = renderThreads();
    return parts < 1 ? 1 : (parts > threads ? threads : parts);
}

void voicePart(void* context, int part, int parts) {
    const FramePart& f = *static_cast<const FramePart*>(context);
    int list[kVoiceCount];
    int count = 0;
    for (int j = f.count * part / parts; j < f.count * (part + 1) / parts; ++j) list[count++] = f.list[j];
    voiceBatchRender(*f.s, list, count, f.n);
}

// Channels dealt to parts by their voice counts, so that one thread renders the voices of
// its channels and then their strips, and the voices' blocks stay in its caches.
struct ChannelParts {
    int parts;
    int count[kMaxRenderThreads];
    int channels[kMaxRenderThreads][kChannelCount];
};

void dealChannels(const int* active, int activeCount, const int* voiceCount, int parts, ChannelParts& out) {
    if (parts > activeCount) parts = activeCount;
    if (parts < 1) parts = 1;
    out.parts = parts;
    int load[kMaxRenderThreads] = {};
    for (int p = 0; p < parts; ++p) out.count[p] = 0;
    // The busiest channels first, each to the part with the fewest voices so far.
    int order[kChannelCount];
    for (int j = 0; j < activeCount; ++j) order[j] = active[j];
    for (int a = 1; a < activeCount; ++a) {
        for (int b = a; b > 0 && voiceCount[order[b]] > voiceCount[order[b - 1]]; --b) std::swap(order[b], order[b - 1]);
    }
    for (int j = 0; j < activeCount; ++j) {
        int best = 0;
        for (int p = 1; p < parts; ++p) {
            if (load[p] < load[best]) best = p;
        }
        out.channels[best][out.count[best]++] = order[j];
        load[best] += voiceCount[order[j]];
    }
    // Within a part the channels keep their order.
    for (int p = 0; p < parts; ++p) std::sort(out.channels[p], out.channels[p] + out.count[p]);
}

struct GroupJob {
    SynthInstance* s;
    const ChannelParts* parts;
    const int (*owned)[kVoiceCount];
    const int* ownedCount;
    int n;
    // Per channel, for the tick: whether its part ticks the channel after its voices.
    const bool* tickInPart;
    // Per part (a cache line each): whether one of its voices reads an aux bus.
    struct alignas(64) Flag {
        bool aux;
    } aux[kMaxRenderThreads];
};

void tickGroupPart(void* context, int part, int) {
    GroupJob& g = *static_cast<GroupJob*>(context);
    SynthInstance& s = *g.s;
    bool aux = false;
    for (int c = 0; c < g.parts->count[part]; ++c) {
        const int ch = g.parts->channels[part][c];
        for (int j = 0; j < g.ownedCount[ch]; ++j) {
            const int v = g.owned[ch][j];
            voiceUpdate(s, v);
            voiceTick(s.voices[v]);
            if (s.voices[v].env[0].state == kEnvOff) s.owner[v] = -1;
            else aux = aux || voiceReadsAuxBus(s.voices[v]);
        }
    }
    g.aux[part].aux = aux;
    // A channel's modulation reads the voice it last started, after that voice's tick.
    for (int c = 0; c < g.parts->count[part]; ++c) {
        const int ch = g.parts->channels[part][c];
        if (g.tickInPart[ch]) channelTick(s, ch);
    }
}

// The voices of the part's channels, then the channels' buffers and strips.
void channelGroupPart(void* context, int part, int) {
    const GroupJob& g = *static_cast<const GroupJob*>(context);
    SynthInstance& s = *g.s;
    const int n = g.n;
    const int* channels = g.parts->channels[part];
    const int count = g.parts->count[part];
    int voices[kVoiceCount];
    int voiceCount = 0;
    for (int c = 0; c < count; ++c) {
        for (int j = 0; j < g.ownedCount[channels[c]]; ++j) voices[voiceCount++] = g.owned[channels[c]][j];
    }
    if (voiceCount) voiceBatchRender(s, voices, voiceCount, n);
    const LaneKernels& k = laneKernels();
    float* blocks[kChannelCount];
    for (int c = 0; c < count; ++c) {
        const int ch = channels[c];
        float* block = s.channelBlocks[ch];
        // Every voice adds (s x pan + 2^-18) to the buffer, in voice order.
        std::memset(block, 0, sizeof(float) * 2 * n);
        for (int j = 0; j < g.ownedCount[ch]; ++j) k.accumulate(block, s.voiceBlocks[g.owned[ch][j]].out, 2 * n);
        if (ch == 15) speechRender(s.speech, block, n);
        blocks[c] = block;
    }
    channelBatchRenderStrips(s, channels, count, blocks, n);
    MeterJob meters[kChannelCount];
    for (int c = 0; c < count; ++c) meters[c] = {s.channelMeters[channels[c]], blocks[c]};
    k.meter(meters, count, n, s.meterMode);
}

// Answers whether a voice that sounds in this frame reads an aux bus (their settings do
// not change until the frame is rendered).
bool frameTick(SynthInstance& s) {
    int owned[kChannelCount][kVoiceCount];
    int ownedCount[kChannelCount] = {};
    int active[kChannelCount];
    int activeCount = 0, count = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        const int ch = s.owner[v];
        if (ch < 0) continue;
        owned[ch][ownedCount[ch]++] = v;
        ++count;
    }
    for (int ch = 0; ch < kChannelCount; ++ch) {
        if (ownedCount[ch]) active[activeCount++] = ch;
    }
    ChannelParts parts;
    dealChannels(active, activeCount, ownedCount, partsFor(count, 4), parts);
    // A part ticks those of its channels whose last started voice is one of its own or is
    // not ticked at all; the others tick here afterwards, as do the channels without voices.
    int partOf[kVoiceCount];
    for (int v = 0; v < kVoiceCount; ++v) partOf[v] = -1;
    for (int p = 0; p < parts.parts; ++p) {
        for (int c = 0; c < parts.count[p]; ++c) {
            const int ch = parts.channels[p][c];
            for (int j = 0; j < ownedCount[ch]; ++j) partOf[owned[ch][j]] = p;
        }
    }
    bool tickInPart[kChannelCount] = {};
    for (int p = 0; p < parts.parts; ++p) {
        for (int c = 0; c < parts.count[p]; ++c) {
            const int ch = parts.channels[p][c];
            const int source = partOf[s.lastVoice[ch]];
            tickInPart[ch] = source == -1 || source == p;
        }
    }
    GroupJob g{&s, &parts, owned, ownedCount, 0, tickInPart, {}};
    poolRun(tickGroupPart, &g, parts.parts);
    bool aux = false;
    for (int p = 0; p < parts.parts; ++p) aux = aux || g.aux[p].aux;
    for (int ch = 0; ch < kChannelCount; ++ch) {
        if (!tickInPart[ch]) channelTick(s, ch);
    }
    speechFrameStep(s.speech);
    return aux;
}

void renderFrame(SynthInstance& s, bool auxVoices) {
    const int n = gRate.frameLength;
    std::memset(s.mainMix, 0, sizeof(float) * 2 * n);
    std::memset(s.reverbBus, 0, sizeof(float) * n);
    std::memset(s.delayBus, 0, sizeof(float) * n);
    std::memset(s.auxBusA, 0, sizeof(float) * 2 * n);
    std::memset(s.auxBusB, 0, sizeof(float) * 2 * n);

    // The voices of each channel in voice order. A voice depends on nothing of the
    // channels but the aux buses.
    int owned[kChannelCount][kVoiceCount];
    int ownedCount[kChannelCount] = {};
    int total = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        const int ch = s.owner[v];
        if (ch < 0) continue;
        owned[ch][ownedCount[ch]++] = v;
        ++total;
    }
    const LaneKernels& k = laneKernels();

    // Without aux buses between them the channels are independent: each renders its
    // voices and runs its strip on its own buffer, groups of channels on several threads,
    // and they are metered and send in channel order afterwards. Otherwise every voice
    // that reads no aux bus renders first, and the channels run one after another on the
    // channel buffer, rendering their aux-reading voices at their turn.
    int active[kChannelCount];
    int activeCount = 0;
    bool apart = !auxVoices;
    for (int ch = 0; ch < kChannelCount; ++ch) {
        if (ownedCount[ch] == 0) {
            s.channelMeters[ch][0] = 0.0f;
            s.channelMeters[ch][1] = 0.0f;
            continue;
        }
        active[activeCount++] = ch;
        if (channelReceivesAux(s.channels[ch])) apart = false;
    }

    if (apart) {
        ChannelParts parts;
        dealChannels(active, activeCount, ownedCount, partsFor(total, 4), parts);
        GroupJob g{&s, &parts, owned, ownedCount, n, nullptr, {}};
        poolRun(channelGroupPart, &g, parts.parts);
        float* blocks[kChannelCount];
        for (int j = 0; j < activeCount; ++j) blocks[j] = s.channelBlocks[active[j]];
        channelBatchRenderSends(s, active, activeCount, blocks, n);
        // The channel buffer is left holding the last channel's frame, as when the
        // channels run one after another.
        if (activeCount) std::memcpy(s.channelBuffer, blocks[activeCount - 1], sizeof(float) * 2 * n);
    } else {
        int early[kVoiceCount];
        int earlyCount = 0;
        for (int v = 0; v < kVoiceCount; ++v) {
            if (s.owner[v] >= 0 && !voiceReadsAuxBus(s.voices[v])) early[earlyCount++] = v;
        }
        FramePart f{&s, early, earlyCount, n};
        poolRun(voicePart, &f, partsFor(earlyCount, 4));
        for (int j = 0; j < activeCount; ++j) {
            const int ch = active[j];
            int late[kVoiceCount];
            int lateCount = 0;
            for (int v = 0; v < ownedCount[ch]; ++v) {
                if (voiceReadsAuxBus(s.voices[owned[ch][v]])) late[lateCount++] = owned[ch][v];
            }
            if (lateCount) voiceBatchRender(s, late, lateCount, n);
            // Every voice adds (s x pan + 2^-18) to the buffer, in voice order.
            std::memset(s.channelBuffer, 0, sizeof(float) * 2 * n);
            for (int v = 0; v < ownedCount[ch]; ++v) k.accumulate(s.channelBuffer, s.voiceBlocks[owned[ch][v]].out, 2 * n);
            if (ch == 15) speechRender(s.speech, s.channelBuffer, n);
            channelRender(s, ch, n);
            meterBlock(s.meterMode, s.channelBuffer, n, s.channelMeters[ch]);
        }
    }

    reverbRender(s.reverb, s.reverbBus, s.mainMix, n);
    modDelayRenderSend(s.globalDelay, s.delayBus, s.mainMix, n);
    masterChainRender(s.masterDc, s.masterFilter, s.masterCompressor, s.meterMode, s.masterMeter, s.mainMix, n);
}

}  // namespace

void init(SynthInstance& s, const uint8_t* patchMap, int32_t sampleRate) {
    std::memset(static_cast<void*>(&s), 0, sizeof(SynthInstance));
    laneKernels();  // chosen once, before any render
    s.sampleRate = sampleRate;
    computeRateConstants(sampleRate);
    speechSetSampleRate(sampleRate);
    s.patchMap = patchMap;
    for (int v = 0; v < kVoiceCount; ++v) {
        s.owner[v] = -1;
        voiceInit(s.voices[v]);
    }
    for (int ch = 0; ch < kChannelCount; ++ch) {
        s.controllers[ch][7] = 127;
        ModDelay& chorus = s.channels[ch].chorus;
        chorus.lineL = s.channelDelayLines[ch][0];
        chorus.lineR = s.channelDelayLines[ch][1];
        chorus.mask = kChannelDelayLength - 1;
        channelInit(s.channels[ch]);
    }
    reverbInit(s.reverb);
    s.globalDelay.lineL = s.globalDelayLines[0];
    s.globalDelay.lineR = s.globalDelayLines[1];
    s.globalDelay.mask = kGlobalDelayLength - 1;
    modDelayInit(s.globalDelay);
    speechInit(s.speech);
    compressorInit(s.masterCompressor);
    dcClear(s.masterDc);
}

void setSpeechTexts(SynthInstance& s, const char* const* texts) { speechSetTexts(s.speech, texts); }

void setMeterMode(SynthInstance& s, uint32_t mode) { s.meterMode = mode; }

void render(SynthInstance& s, float* dest, int32_t count, float* dest2, int add) {
    NumericMode mode;
    const int frameLength = gRate.frameLength;
    while (count > 0) {
        if (s.framesLeft == 0) {
            const bool auxVoices = frameTick(s);
            s.framesLeft = frameLength;
            renderFrame(s, auxVoices);
        }
        int32_t n = count < s.framesLeft ? count : s.framesLeft;
        const float* src = s.mainMix + 2 * (frameLength - s.framesLeft);
        count -= n;
        s.framesLeft -= n;
        if (dest2) {
            for (int32_t i = 0; i < n; ++i) {
                if (add) {
                    dest[i] = dest[i] + src[2 * i];
                    dest2[i] = dest2[i] + src[2 * i + 1];
                } else {
                    dest[i] = src[2 * i];
                    dest2[i] = src[2 * i + 1];
                }
            }
            dest += n;
            dest2 += n;
        } else {
            if (add) {
                for (int32_t i = 0; i < 2 * n; ++i) dest[i] = dest[i] + src[i];
            } else {
                std::memcpy(dest, src, sizeof(float) * 2 * n);
            }
            dest += 2 * n;
        }
    }
}

void getChannelLevel(const SynthInstance& s, int channel, float* left, float* right) {
    *left = s.channelMeters[channel][0];
    *right = s.channelMeters[channel][1];
}

void getMasterLevel(const SynthInstance& s, float* left, float* right) {
    *left = s.masterMeter[0];
    *right = s.masterMeter[1];
}

void getVoiceCounts(const SynthInstance& s, int32_t counts[17]) {
    for (int k = 0; k < 17; ++k) counts[k] = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (s.owner[v] >= 0) {
            ++counts[s.owner[v]];
            ++counts[16];
        }
    }
}

void getChannelPrograms(const SynthInstance& s, int32_t programs[16]) {
    for (int k = 0; k < kChannelCount; ++k) programs[k] = s.controllers[k][0];
}

std::size_t getStateSize() { return sizeof(SynthInstance); }

int32_t getFrameLength(const SynthInstance&) { return gRate.frameLength; }

SpeechVoice& getSpeechVoice(SynthInstance& s) { return s.speech; }

}  // namespace synth
