#include "synth/engine/synth_instance.h"

#include <atomic>
#include <cmath>
#include <algorithm>
#include <cstring>

#include "synth/base/patch_layout.h"
#include "synth/base/synth_math.h"
#include "synth/engine/channel_frame.h"
#include "synth/engine/globals.h"
#include "synth/engine/patch.h"
#include "synth/engine/render_pool.h"
#include "synth/engine/voice_batch.h"
#include "synth/engine/voice_frame.h"
#include "synth/lanes/lane_kernels.h"
#include "synth/units/meter.h"

namespace synth {

static_assert(kMaxFrameParts == kMaxRenderThreads, "a frame has a plan per render thread");
static_assert(kVoiceParamRow >= kVoiceParamCount && kChannelParamRow >= kChannelParamCount, "parameter rows hold every parameter");

namespace {

// Whether every value of a block is finite, on the instance's lane table.
bool blockFinite(const SynthInstance& s, const float* x, int count) { return s.lanes->finite(x, count); }

// A voice whose block is not finite never reaches its channel: it is freed, its state
// cleared as a cut-off leaves it. Answers whether the voice may be added.
bool keepVoice(SynthInstance& s, int v, int n) {
    if (blockFinite(s, s.voiceBlocks[v].out, 2 * n)) return true;
    const int ch = s.owner[v];
    voiceInit(s.voices[v], s.rate, s.setup.seed);
    s.owner[v] = -1;
    s.contained.channels[ch] |= kContainedVoice;
    return false;
}

// A strip whose block is not finite sends nothing: the block is silenced and the strip
// starts again from its init state at the next tick. Answers whether the block was kept.
bool keepStrip(SynthInstance& s, int ch, float* block, int n) {
    if (blockFinite(s, block, 2 * n)) return true;
    std::memset(block, 0, sizeof(float) * 2 * n);
    channelClear(s.channels[ch], s.rate);
    return false;
}

// The speech voice adds itself to channel 16's block, after the voices that were kept: a
// block not finite then is the speech voice's doing. It starts again as init leaves it,
// with its texts.
void speechRenderKept(SynthInstance& s, float* block, int n) {
    speechRender(s.speech, block, n);
    if (blockFinite(s, block, 2 * n)) return;
    std::memset(block, 0, sizeof(float) * 2 * n);
    const char* texts[kSpeechTextSlots];
    for (int i = 0; i < kSpeechTextSlots; ++i) texts[i] = s.speech.texts[i];
    std::memset(static_cast<void*>(&s.speech), 0, sizeof(SpeechVoice));
    speechSetTexts(s.speech, texts);
    speechInit(s.speech, s.sampleRate);
    s.contained.channels[kSpeechChannel] |= kContainedSpeech;
}

// The voices of a frame split over threads, each part a run of neighbouring entries of
// the list; a voice depends on nothing another part writes.
struct FramePart {
    SynthInstance* s;
    const int* list;
    int count;
    int n;
};

// How many parts to make of count items, at least `each` items to a part.
int partsFor(int count, int each, int threads) {
    const int parts = count / each;
    return parts < 1 ? 1 : (parts > threads ? threads : parts);
}

// A voice's estimated cost in a frame, in halves of a voice without a ladder filter: a
// ladder's serial chain of two steps a sample costs as much as four or five other voices.
constexpr int kPlainVoiceCost = 2;
constexpr int kLadderCost = 7;
// The least cost a part gets (four plain voices), and the least a frame needs before the
// automatic thread choice splits it at all: below that, waking helpers costs more than
// they take off the caller.
constexpr int kPartCost = 4 * kPlainVoiceCost;
constexpr int kWorthyCost = 12 * kPlainVoiceCost;

bool isLadder(const VoiceFilter& f) { return (static_cast<uint32_t>(f.mode) & 7u) >= kFilterLadderLowPass; }

int voiceCost(const Voice& v) {
    const bool dual = (static_cast<uint32_t>(v.filterRouting) & 0xFFu) != kRoutingSingle;
    const bool ladder = isLadder(v.filter[0]) || (dual && isLadder(v.filter[1])) ||
                        ((static_cast<uint32_t>(v.distortion.mode) & 15u) >= kDistortionFilter && isLadder(v.distortion.filterA));
    return ladder ? kPlainVoiceCost + kLadderCost : kPlainVoiceCost;
}

void voicePart(void* context, int part, int parts) {
    const FramePart& f = *static_cast<const FramePart*>(context);
    int list[kVoiceCount];
    int count = 0;
    for (int j = f.count * part / parts; j < f.count * (part + 1) / parts; ++j) list[count++] = f.list[j];
    voiceBatchRender(*f.s, list, count, f.n);
}

// Channels dealt to parts by their voices' estimated cost, so that one thread renders the
// voices of its channels and then their strips, and the voices' blocks stay in its caches.
struct ChannelParts {
    int parts;
    int count[kMaxFrameParts];
    int channels[kMaxFrameParts][kChannelCount];
};

void dealChannels(SynthInstance& s, const int* active, int activeCount, const int* cost, int parts,
                  ChannelParts& out) {
    if (parts > activeCount) parts = activeCount;
    if (parts > kMaxFrameParts) parts = kMaxFrameParts;  // the plans' capacity
    if (parts < 1) parts = 1;
    out.parts = parts;
    // The costliest channels first, each to the part with the least cost so far.
    int order[kChannelCount];
    for (int j = 0; j < activeCount; ++j) order[j] = active[j];
    for (int a = 1; a < activeCount; ++a) {
        for (int b = a; b > 0 && cost[order[b]] > cost[order[b - 1]]; --b) std::swap(order[b], order[b - 1]);
    }
    int load[kMaxFrameParts] = {};
    int dealt[kChannelCount];
    for (int j = 0; j < activeCount; ++j) {
        int best = 0;
        for (int p = 1; p < parts; ++p) {
            if (load[p] < load[best]) best = p;
        }
        dealt[order[j]] = best;
        load[best] += cost[order[j]];
    }
    int dealtMost = 0;
    for (int p = 0; p < parts; ++p) dealtMost = std::max(dealtMost, load[p]);
    // The parts of the last frame, while they are within a plain voice of the new deal's
    // costliest part.
    bool keep = s.channelParts == parts;
    int kept[kMaxFrameParts] = {};
    for (int j = 0; keep && j < activeCount; ++j) {
        const int p = s.channelPart[active[j]];
        keep = p >= 0 && p < parts;
        if (keep) kept[p] += cost[active[j]];
    }
    for (int p = 0; keep && p < parts; ++p) keep = kept[p] <= dealtMost + kPlainVoiceCost;
    for (int p = 0; p < parts; ++p) out.count[p] = 0;
    // Within a part the channels keep their order.
    for (int j = 0; j < activeCount; ++j) {
        const int ch = active[j];
        const int p = keep ? s.channelPart[ch] : dealt[ch];
        s.channelPart[ch] = p;
        out.channels[p][out.count[p]++] = ch;
    }
    s.channelParts = parts;
}

// The voices of each channel in voice order, and their estimated costs.
struct Owners {
    int voices[kChannelCount][kVoiceCount];
    int count[kChannelCount];
    int cost[kChannelCount];
    int total;
    int totalCost;

    explicit Owners(const SynthInstance& s) : count{}, cost{}, total(0), totalCost(0) {
        for (int v = 0; v < kVoiceCount; ++v) {
            const int ch = s.owner[v];
            if (ch < 0) continue;
            voices[ch][count[ch]++] = v;
            const int c = voiceCost(s.voices[v]);
            cost[ch] += c;
            totalCost += c;
            ++total;
        }
    }
};

// Whether the frame has work enough for the automatic thread choice to split it.
bool worthSplitting(const Owners& owners) { return owners.totalCost >= kWorthyCost; }

// Fills plan with the channels of a part (those without voices left out) and their voices.
void makePlan(PartPlan& plan, const int* channels, int channelCount, const Owners& owners) {
    std::memset(static_cast<void*>(&plan), 0, sizeof plan);
    for (int c = 0; c < channelCount; ++c) {
        const int ch = channels[c];
        if (owners.count[ch] == 0) continue;
        const int k = plan.channelCount++;
        plan.channels[k] = int8_t(ch);
        plan.firstVoice[k] = int8_t(plan.voiceCount);
        plan.voicesOf[k] = int8_t(owners.count[ch]);
        for (int j = 0; j < owners.count[ch]; ++j) plan.voices[plan.voiceCount++] = int8_t(owners.voices[ch][j]);
    }
}

// Writes a plan only where it differs, so that unchanged lines stay shared.
template <class T>
void keepPlan(T& stored, const T& fresh) {
    if (std::memcmp(&stored, &fresh, sizeof(T)) != 0) std::memcpy(static_cast<void*>(&stored), &fresh, sizeof(T));
}

// Ticks a plan's voices that still sound (a voice whose envelope ends leaves its channel),
// then the channels it ticks; with params, a channel's parameters go to its row there and
// its settings are left to whoever runs its strip. Answers whether a voice that still
// sounds reads an aux bus.
int32_t tickPlan(SynthInstance& s, const PartPlan& plan, float (*params)[kChannelParamRow] = nullptr) {
    int32_t aux = 0;
    for (int j = 0; j < plan.voiceCount; ++j) {
        const int v = plan.voices[j];
        if (s.owner[v] < 0) continue;
        voiceUpdate(s, v);
        voiceTick(s.voices[v]);
        if (s.voices[v].env[0].state == kEnvOff) s.owner[v] = -1;
        else aux = aux | int32_t(voiceReadsAuxBus(s.voices[v]));
    }
    // A channel's modulation reads the voice it last started, after that voice's tick.
    for (int c = 0; c < plan.tickCount; ++c) {
        const int ch = plan.ticks[c];
        if (params) channelTickParams(s, ch, params[ch]);
        else channelTick(s, ch);
    }
    return aux;
}

void tickPart(void* context, int part, int) {
    SynthInstance& s = *static_cast<SynthInstance*>(context);
    const int32_t aux = tickPlan(s, s.tickPlans[part]);
    PartTickResult& result = s.tickResults[part];
    if (result.readsAux != aux) result.readsAux = aux;
}

// The voices of a plan's channels that still sound, rendered: listed in voices, those of
// plan channel c from first[c], many[c] of them.
void renderLiveVoices(SynthInstance& s, const PartPlan& plan, int* voices, int* first, int* many) {
    int count = 0;
    for (int c = 0; c < plan.channelCount; ++c) {
        first[c] = count;
        for (int j = plan.firstVoice[c]; j < plan.firstVoice[c] + plan.voicesOf[c]; ++j) {
            if (s.owner[plan.voices[j]] >= 0) voices[count++] = plan.voices[j];
        }
        many[c] = count - first[c];
    }
    if (count) voiceBatchRender(s, voices, count, s.rate.frameLength);
}

// Adds the `many` live voices of plan channel c (from voices) into its block in voice
// order, after what an earlier part added when `sounded`; the speech voice after them when
// no later part has more of the channel. Answers whether the channel sounds: whether any
// of its voices still sounds after the tick.
bool addChannelVoices(SynthInstance& s, const PartPlan& plan, int c, const int* voices, int many, float* block,
                      bool sounded) {
    const int n = s.rate.frameLength;
    if (many && !sounded) std::memset(block, 0, sizeof(float) * 2 * n);
    // Every voice adds (s x pan + 2^-18) to the buffer, in voice order.
    for (int j = 0; j < many; ++j) {
        if (keepVoice(s, voices[j], n)) s.lanes->accumulate(block, s.voiceBlocks[voices[j]].out, 2 * n);
    }
    const bool sounding = sounded || many != 0;
    if (plan.channels[c] == kSpeechChannel && sounding && !plan.continued[c]) speechRenderKept(s, block, n);
    return sounding;
}

// The voices of a plan's channels that still sound, added into their channels' blocks
// (by channel). Answers bit c set for each plan channel c that sounded.
uint32_t renderVoiceBlocks(SynthInstance& s, const PartPlan& plan, float (*blocks)[2 * kLaneFrameLength]) {
    int voices[kVoiceCount];
    int first[kChannelCount], many[kChannelCount];
    renderLiveVoices(s, plan, voices, first, many);
    uint32_t sounded = 0;
    for (int c = 0; c < plan.channelCount; ++c) {
        if (addChannelVoices(s, plan, c, voices + first[c], many[c], blocks[plan.channels[c]], false)) sounded |= 1u << c;
    }
    return sounded;
}

// The strips and meters of count sounding channels, side by side, each on its block.
// Answers the channels (bit ch) whose strip had to be cleared.
uint32_t renderStrips(SynthInstance& s, const int* channels, int count, float* const* blocks) {
    const int n = s.rate.frameLength;
    channelBatchRenderStrips(s, channels, count, blocks, n);
    MeterJob meters[kChannelCount];
    uint32_t cleared = 0;
    for (int j = 0; j < count; ++j) {
        if (!keepStrip(s, channels[j], blocks[j], n)) cleared |= 1u << channels[j];
        meters[j] = {s.channelMeters[channels[j]], blocks[j]};
    }
    s.lanes->meter(meters, count, n, s.meterMode);
    return cleared;
}

void noteClearedStrips(SynthInstance& s, uint32_t cleared) {
    for (int ch = 0; ch < kChannelCount; ++ch) {
        if ((cleared >> ch) & 1u) s.contained.channels[ch] |= kContainedStrip;
    }
}

// A plan's channels whole: voices, strips and meters. A channel none of whose voices
// sounds any more reads zero on its meter.
void renderChannels(SynthInstance& s, const PartPlan& plan, float (*blocks)[2 * kLaneFrameLength]) {
    const uint32_t sounded = renderVoiceBlocks(s, plan, blocks);
    int channels[kChannelCount];
    float* used[kChannelCount];
    int sounding = 0;
    for (int c = 0; c < plan.channelCount; ++c) {
        const int ch = plan.channels[c];
        if (!((sounded >> c) & 1u)) {
            s.channelMeters[ch][0] = 0.0f;
            s.channelMeters[ch][1] = 0.0f;
            continue;
        }
        channels[sounding] = ch;
        used[sounding++] = blocks[ch];
    }
    noteClearedStrips(s, renderStrips(s, channels, sounding, used));
}

void renderPart(void* context, int part, int) {
    SynthInstance& s = *static_cast<SynthInstance*>(context);
    renderChannels(s, s.renderPlans[part], s.channelBlocks);
}

// Deals the channels to the parts and writes each part's tick plan. partOf[v] is the part
// that ticks voice v (-1: none).
void planFrame(SynthInstance& s, const Owners& owners, int threads, ChannelParts& parts, int* partOf) {
    int active[kChannelCount];
    int activeCount = 0;
    for (int ch = 0; ch < kChannelCount; ++ch) {
        if (owners.count[ch]) active[activeCount++] = ch;
    }
    const bool automatic = s.setup.pool && s.setup.pool->choice.automatic;
    const int split = automatic && !worthSplitting(owners) ? 1 : partsFor(owners.totalCost, kPartCost, threads);
    dealChannels(s, active, activeCount, owners.cost, split, parts);
    // A channel ticks in the part that ticks the voice it last started, or where its own
    // voices tick when no part ticks that voice; channels without voices are spread.
    for (int v = 0; v < kVoiceCount; ++v) partOf[v] = -1;
    int home[kChannelCount];
    for (int ch = 0; ch < kChannelCount; ++ch) home[ch] = ch % parts.parts;
    for (int p = 0; p < parts.parts; ++p) {
        for (int c = 0; c < parts.count[p]; ++c) {
            const int ch = parts.channels[p][c];
            home[ch] = p;
            for (int j = 0; j < owners.count[ch]; ++j) partOf[owners.voices[ch][j]] = p;
        }
    }
    PartPlan plans[kMaxFrameParts];
    for (int p = 0; p < parts.parts; ++p) makePlan(plans[p], parts.channels[p], parts.count[p], owners);
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const int source = partOf[s.lastVoice[ch]];
        PartPlan& plan = plans[source >= 0 ? source : home[ch]];
        plan.ticks[plan.tickCount++] = int8_t(ch);
    }
    for (int p = 0; p < parts.parts; ++p) keepPlan(s.tickPlans[p], plans[p]);
}

// Ticks the planned parts. Answers whether a voice that sounds in this frame reads an aux
// bus (their settings do not change until the frame is rendered).
bool frameTick(SynthInstance& s, const ChannelParts& parts) {
    poolRun(s.setup.pool, tickPart, &s, parts.parts);
    bool aux = false;
    for (int p = 0; p < parts.parts; ++p) aux = aux || s.tickResults[p].readsAux != 0;
    speechFrameStep(s.speech);
    return aux;
}

// Whether the parts may tick and render several frames each without waiting for one
// another: no channel receives from an aux bus or has a voice that reads one, whatever its
// modulation does.
bool auxFree(const SynthInstance& s, const Owners& owners) {
    for (int ch = 0; ch < kChannelCount; ++ch) {
        if (owners.count[ch] != 0 && patchMayUseAux(channelPatch(s, ch))) return false;
    }
    return true;
}

struct alignas(64) PartProgress {
    std::atomic<int> frames{0};  // frames the part has finished
    std::atomic<int> begun{0};   // frames whose channels that begin in the part it has added
};

struct Batch {
    SynthInstance* s;
    int frames;
    int parts;
    int speechPart;
    uint32_t cleared;    // the strips the lead cleared, bit ch
    PartProgress progress[kMaxFrameParts];
};

// What a waiter waits for: every part (part < 0) or one part through frame `frame`, all
// of it or (begun) its channels that begin in it.
struct BatchWait {
    const Batch* b;
    int part;
    int frame;
    bool begun;
};

bool framesReady(void* context) {
    const BatchWait& w = *static_cast<const BatchWait*>(context);
    const int from = w.part < 0 ? 0 : w.part, to = w.part < 0 ? w.b->parts : w.part + 1;
    for (int p = from; p < to; ++p) {
        const std::atomic<int>& done = w.begun ? w.b->progress[p].begun : w.b->progress[p].frames;
        if (done.load(std::memory_order_seq_cst) <= w.frame) return false;
    }
    return true;
}

void waitFor(const Batch& b, int part, int frame, bool begun = false) {
    BatchWait w{&b, part, frame, begun};
    // The lead may run any part nobody has begun; a part only those it waits for.
    while (!poolWaitOrHelp(b.s->setup.pool, framesReady, &w, part < 0 ? b.parts : part + 1)) {
    }
}

// Frame f of a part's voices, added into their channels' blocks in voice order: first the
// channels that begin in the part, then the first one if it began in the part before (only
// the first can), once that part has added its own share: the channels it begins when the
// channel began there, else the whole frame.
void renderAheadVoices(Batch& b, int part, int f) {
    SynthInstance& s = *b.s;
    const PartPlan& plan = s.tickPlans[part];
    int voices[kVoiceCount];
    int first[kChannelCount], many[kChannelCount];
    renderLiveVoices(s, plan, voices, first, many);
    const bool late = plan.channelCount > 0 && plan.after[0] != 0;
    for (int c = late ? 1 : 0; c < plan.channelCount; ++c) {
        const int ch = plan.channels[c];
        s.batchSounding[f][ch] = uint8_t(addChannelVoices(s, plan, c, voices + first[c], many[c], s.batchBlocks[f][ch], false));
    }
    b.progress[part].begun.store(f + 1, std::memory_order_seq_cst);
    poolProgress(s.setup.pool);
    if (!late) return;
    const int ch = plan.channels[0], before = plan.after[0] - 1;
    const PartPlan& other = s.tickPlans[before];
    waitFor(b, before, f, other.after[other.channelCount - 1] == 0);
    s.batchSounding[f][ch] =
        uint8_t(addChannelVoices(s, plan, 0, voices + first[0], many[0], s.batchBlocks[f][ch], s.batchSounding[f][ch] != 0));
}

// A part's frames one after another: its tick, then its voices, each frame as the frame
// by frame path runs them; the channels' parameters are kept per frame for the lead,
// which makes them the channels' settings before it runs their strips.
void batchPart(void* context, int part, int) {
    Batch& b = *static_cast<Batch*>(context);
    SynthInstance& s = *b.s;
    const PartPlan& plan = s.tickPlans[part];
    for (int f = 0; f < b.frames; ++f) {
        tickPlan(s, plan, s.batchParams[f]);  // no voice reads an aux bus: the batch checked the patches
        if (part == b.speechPart) speechFrameStep(s.speech);
        renderAheadVoices(b, part, f);
        b.progress[part].frames.store(f + 1, std::memory_order_seq_cst);
        poolProgress(s.setup.pool);
    }
}

void mixEffects(SynthInstance& s, int n);
void clearBuses(SynthInstance& s, int n);

// Frame f of a batch once every part has rendered it: every channel's settings of the
// frame, the strips of those that sounded side by side, their sends in channel order, then
// the global effects; the mix is kept for the frame.
void mixBatchFrame(SynthInstance& s, int f, uint32_t& cleared) {
    const int n = s.rate.frameLength;
    int channels[kChannelCount];
    float* blocks[kChannelCount];
    ChannelSends sends[kChannelCount];
    int count = 0;
    for (int ch = 0; ch < kChannelCount; ++ch) {
        channelSet(s.channels[ch], s.batchParams[f][ch], s.rate);
        if (!s.batchSounding[f][ch]) {
            s.channelMeters[ch][0] = 0.0f;
            s.channelMeters[ch][1] = 0.0f;
            continue;
        }
        // The send levels as the tick left them, before a strip that is not finite is
        // cleared.
        sends[count] = channelSends(s.channels[ch]);
        channels[count] = ch;
        blocks[count++] = s.batchBlocks[f][ch];
    }
    cleared |= renderStrips(s, channels, count, blocks);
    clearBuses(s, n);
    channelBatchRenderSends(s, sends, count, blocks, n);
    if (count) std::memcpy(s.channelBuffer, blocks[count - 1], sizeof(float) * 2 * n);
    mixEffects(s, n);
    std::memcpy(s.batchMix[f], s.mainMix, sizeof(float) * 2 * n);
}

void batchLead(void* context) {
    Batch& b = *static_cast<Batch*>(context);
    for (int f = 0; f < b.frames; ++f) {
        waitFor(b, -1, f);
        mixBatchFrame(*b.s, f, b.cleared);
    }
}

// Ahead of the mix the parts share out the voices in channel order, in even runs, no more
// runs than lane groups, since a group costs the same however few of its lanes sound: a
// part of whole channels could need a group more than the voices do. A channel whose
// voices a run boundary cuts is continued in the next part. Each channel ticks in the part
// that ticks the voice it last started, or anywhere when none does. Answers the parts.
int planAhead(SynthInstance& s, const Owners& owners, int threads, int* partOf) {
    int list[kVoiceCount], channelOf[kVoiceCount];
    int total = 0;
    for (int ch = 0; ch < kChannelCount; ++ch) {
        for (int j = 0; j < owners.count[ch]; ++j) {
            list[total] = owners.voices[ch][j];
            channelOf[total++] = ch;
        }
    }
    const int width = s.lanes->lanes;
    const int groups = std::max(1, (total + width - 1) / width);
    const int most = std::max(1, std::min({threads, groups, kMaxFrameParts}));
    const int run = std::max(1, (total + most - 1) / most);
    const int parts = std::max(1, (total + run - 1) / run);
    PartPlan plans[kMaxFrameParts];
    std::memset(static_cast<void*>(plans), 0, sizeof plans);
    for (int v = 0; v < kVoiceCount; ++v) partOf[v] = -1;
    for (int i = 0; i < total; ++i) {
        const int p = i / run, ch = channelOf[i];
        PartPlan& plan = plans[p];
        if (plan.channelCount == 0 || plan.channels[plan.channelCount - 1] != ch) {
            const int c = plan.channelCount++;
            plan.channels[c] = int8_t(ch);
            plan.firstVoice[c] = int8_t(plan.voiceCount);
            if (i > 0 && channelOf[i - 1] == ch) {
                plan.after[c] = int8_t(p);  // part p - 1, plus one
                PartPlan& before = plans[p - 1];
                before.continued[before.channelCount - 1] = 1;
            }
        }
        ++plan.voicesOf[plan.channelCount - 1];
        plan.voices[plan.voiceCount++] = int8_t(list[i]);
        partOf[list[i]] = p;
    }
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const int source = partOf[s.lastVoice[ch]];
        PartPlan& plan = plans[source >= 0 ? source : ch % parts];
        plan.ticks[plan.tickCount++] = int8_t(ch);
    }
    for (int p = 0; p < parts; ++p) keepPlan(s.tickPlans[p], plans[p]);
    return parts;
}

void startBatch(SynthInstance& s, const Owners& owners, int parts, const int* partOf, int frames) {
    for (int ch = 0; ch < kChannelCount; ++ch) {
        if (owners.count[ch] == 0) {
            s.channelMeters[ch][0] = 0.0f;
            s.channelMeters[ch][1] = 0.0f;
        }
    }
    std::memset(s.batchSounding, 0, sizeof(s.batchSounding[0]) * std::size_t(frames));
    // The speech steps every frame, in the part that renders it: the part with channel
    // 16's last voice.
    const int speechPart = owners.count[kSpeechChannel] ? partOf[owners.voices[kSpeechChannel][owners.count[kSpeechChannel] - 1]] : 0;
    Batch b{&s, frames, parts, speechPart, 0, {}};
    poolRunAlongside(s.setup.pool, batchPart, &b, parts, batchLead, &b);
    // The parts are through: the strips' flags join the voices'.
    noteClearedStrips(s, b.cleared);
    s.pendingFrames = frames;
    s.pendingNext = 0;
    s.batchedFrames += frames;
}

// The global effects and the master section on the main mix.
// A global unit whose output is not finite has its part of the frame taken back out and
// its memory cleared (its settings stay); the master chain's frame is silenced.
void mixEffects(SynthInstance& s, int n) {
    const std::size_t bytes = sizeof(float) * 2 * n;
    std::memcpy(s.mixBefore, s.mainMix, bytes);
    reverbRender(s.reverb, s.reverbBus, s.mainMix, n, s.lanes->reverbCombs);
    if (!blockFinite(s, s.mainMix, 2 * n)) {
        std::memcpy(s.mainMix, s.mixBefore, bytes);
        reverbFlush(s.reverb);
        s.contained.globals |= kContainedReverb;
    }
    if (!modDelayFrozen(s.globalDelay)) {
        std::memcpy(s.mixBefore, s.mainMix, bytes);
        s.lanes->delaySend(s.globalDelay, s.delayBus, s.mainMix, n, true);
        if (!blockFinite(s, s.mainMix, 2 * n)) {
            std::memcpy(s.mainMix, s.mixBefore, bytes);
            modDelayInit(s.globalDelay);
            s.contained.globals |= kContainedDelay;
        }
    }
    s.lanes->masterChain(s.masterDc, s.masterFilter, s.masterCompressor, s.meterMode, s.masterMeter, s.mainMix, n);
    if (!blockFinite(s, s.mainMix, 2 * n)) {
        std::memset(s.mainMix, 0, bytes);
        dcInit(s.masterDc, s.rate.dcPole);
        s.masterFilter.lowCutL = s.masterFilter.lowCutR = 0.0f;
        s.masterFilter.highCutL = s.masterFilter.highCutR = 0.0f;
        compressorClear(s.masterCompressor);
        s.masterMeter[0] = s.masterMeter[1] = 0.0f;
        s.contained.globals |= kContainedMaster;
    }
}

void clearBuses(SynthInstance& s, int n) {
    std::memset(s.mainMix, 0, sizeof(float) * 2 * n);
    std::memset(s.reverbBus, 0, sizeof(float) * n);
    std::memset(s.delayBus, 0, sizeof(float) * n);
    std::memset(s.auxBusA, 0, sizeof(float) * 2 * n);
    std::memset(s.auxBusB, 0, sizeof(float) * 2 * n);
}

// The channels render in the parts they ticked in, less those whose voices all ended.
void renderFrame(SynthInstance& s, bool auxVoices, const ChannelParts& tickParts) {
    const int n = s.rate.frameLength;
    clearBuses(s, n);

    // The voices of each channel in voice order. A voice depends on nothing of the
    // channels but the aux buses.
    const Owners owners(s);
    const auto& owned = owners.voices;
    const int* ownedCount = owners.count;
    const LaneKernels& k = *s.lanes;

    // Without aux buses between them the channels are independent: each renders its
    // voices, runs its strip and meters on its own buffer, groups of channels on several
    // threads, and they send in channel order afterwards. Otherwise every voice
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
        for (int p = 0; p < tickParts.parts; ++p) {
            PartPlan plan;
            makePlan(plan, tickParts.channels[p], tickParts.count[p], owners);
            keepPlan(s.renderPlans[p], plan);
        }
        poolRun(s.setup.pool, renderPart, &s, tickParts.parts);
        float* blocks[kChannelCount];
        ChannelSends sends[kChannelCount];
        for (int j = 0; j < activeCount; ++j) {
            blocks[j] = s.channelBlocks[active[j]];
            sends[j] = channelSends(s.channels[active[j]]);
        }
        channelBatchRenderSends(s, sends, activeCount, blocks, n);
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
        poolRun(s.setup.pool, voicePart, &f, partsFor(earlyCount, 4, poolThreads(s.setup.pool)));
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
            for (int v = 0; v < ownedCount[ch]; ++v) {
                const int voice = owned[ch][v];
                if (keepVoice(s, voice, n)) k.accumulate(s.channelBuffer, s.voiceBlocks[voice].out, 2 * n);
            }
            if (ch == kSpeechChannel) speechRenderKept(s, s.channelBuffer, n);
            channelRenderReturnsAndStrip(s, ch, n);
            if (!keepStrip(s, ch, s.channelBuffer, n)) s.contained.channels[ch] |= kContainedStrip;
            channelRenderSends(s, s.channels[ch], s.channelBuffer, n);
            meterBlock(s.meterMode, s.channelBuffer, n, s.channelMeters[ch]);
        }
    }

    mixEffects(s, n);
}

}  // namespace

void init(SynthInstance& s, const uint8_t* patchMap, int32_t sampleRate) {
    const SynthSetup setup = s.setup;
    std::memset(static_cast<void*>(&s), 0, sizeof(SynthInstance));
    s.setup = setup;
    s.lanes = setup.lanes ? setup.lanes : &laneKernelsBest();
    s.sampleRate = sampleRate;
    s.rate = rateConstants(sampleRate);
    s.patchMap = patchMap;
    for (int v = 0; v < kVoiceCount; ++v) {
        s.owner[v] = -1;
        voiceInit(s.voices[v], s.rate, setup.seed);
    }
    for (int ch = 0; ch < kChannelCount; ++ch) {
        s.controllers[ch][7] = 127;
        ModDelay& chorus = s.channels[ch].chorus;
        chorus.lineL = s.channelDelayLines[ch][0];
        chorus.lineR = s.channelDelayLines[ch][1];
        chorus.mask = kChannelDelayLength - 1;
        channelInit(s.channels[ch], s.rate);
    }
    reverbInit(s.reverb);
    s.globalDelay.lineL = s.globalDelayLines[0];
    s.globalDelay.lineR = s.globalDelayLines[1];
    s.globalDelay.mask = kGlobalDelayLength - 1;
    modDelayInit(s.globalDelay);
    speechInit(s.speech, sampleRate);
    compressorInit(s.masterCompressor);
    dcInit(s.masterDc, s.rate.dcPole);
}

void setLaneKernels(SynthInstance& s, const LaneKernels* kernels) {
    s.setup.lanes = kernels;
    s.lanes = kernels ? kernels : &laneKernelsBest();
}

void setRenderPool(SynthInstance& s, RenderPool* pool) { s.setup.pool = pool; }

void setFixedSeed(SynthInstance& s, bool enabled, uint32_t seed) { s.setup.seed = {enabled, seed}; }

void setSpeechTexts(SynthInstance& s, const char* const* texts) { speechSetTexts(s.speech, texts); }

void setMeterMode(SynthInstance& s, uint32_t mode) { s.meterMode = mode; }

void render(SynthInstance& s, float* dest, int32_t count, float* dest2, int add) {
    NumericMode mode;
    const int frameLength = s.rate.frameLength;
    while (count > 0) {
        if (s.framesLeft == 0) {
            if (s.pendingFrames == 0) {
                const Owners owners(s);
                int partOf[kVoiceCount];
                // Frames run ahead only as far as frames begin in this call, so that
                // nothing between calls (messages above all) falls inside a batch: a
                // frame ticks and renders when it begins.
                const int frames = std::min((count + frameLength - 1) / frameLength, kMaxBatchFrames);
                const bool worthy = worthSplitting(owners);
                const int threads = poolThreads(s.setup.pool);
                const bool automatic = s.setup.pool && s.setup.pool->choice.automatic;
                // Ahead, the caller's thread runs the strips and the mix behind the parts
                // that render the voices.
                const bool ahead = threads >= 2 && frames >= 2 && (worthy || !automatic) && auxFree(s, owners);
                if (ahead) {
                    startBatch(s, owners, planAhead(s, owners, threads - 1, partOf), partOf, frames);
                    poolFramesRendered(s.setup.pool, frames, worthy);
                } else {
                    ChannelParts parts;
                    planFrame(s, owners, threads, parts, partOf);
                    const bool auxVoices = frameTick(s, parts);
                    renderFrame(s, auxVoices, parts);
                    poolFramesRendered(s.setup.pool, 1, worthy);
                }
            }
            if (s.pendingFrames > 0) {
                std::memcpy(s.mainMix, s.batchMix[s.pendingNext++], sizeof(float) * 2 * frameLength);
                --s.pendingFrames;
            }
            s.framesLeft = frameLength;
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

int32_t getFrameLength(const SynthInstance& s) { return s.rate.frameLength; }

SpeechVoice& getSpeechVoice(SynthInstance& s) { return s.speech; }

ContainedUnits getContained(const SynthInstance& s) { return s.contained; }

}  // namespace synth
