/*
 * Turns a song image into sound: events stored as columns of deltas become message batches, and
 * the synthesizer is rendered in pieces cut at the batches' sample positions. open parses the
 * image, rewinds and measures the length by running the ticks silently; play, render and
 * renderLoop then advance the same timeline. tick sends the events due and finds the next event
 * time, interval turns that gap into sample frames, and samplesToTick counts them down. Cursors
 * and synthesizer are shared, so a file render ends live playback. The image must outlive its use
 * here, since the player keeps pointers into it.
 */
#include "player/player.h"

#include <cstring>
#include <vector>

#include "player/wave_writer.h"
#include "synth/synth.h"

namespace player {

namespace {

// Fills the text slots that a song leaves unset, so that no entry of the table is null after a
// successful parse.
const char kDefaultText[] = " ";

inline uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Time deltas lie in three byte planes of n bytes each, low bytes first. p points at the event's
// byte in the first plane, so adding 1 to p moves on in all three. With n = 4 and the bytes 0x10,
// 0x02 and 0x00 at p[0], p[4] and p[8], the delta is 16 + 512 = 528 ticks.
inline uint32_t readDelta(const uint8_t* p, uint32_t n) {
    return uint32_t(p[0]) + 256u * p[n] + 65536u * p[2 * n];
}

// Status byte and data field count of each column kind.
struct ColumnMessage {
    uint8_t status;
    int fields;
};
// Controller columns store the value alone, hence one field; tick writes the controller number,
// taken from the column kind, ahead of it.
ColumnMessage columnMessage(int kind) {
    if (kind == Player::kNotes) return {0x90, 2};
    if (kind == Player::kProgram) return {0xC0, 1};
    if (kind == Player::kPitchBend) return {0xE0, 2};
    return {0xB0, 1};
}

}  // namespace

uint64_t msToFrames(uint64_t ms, uint32_t sampleRate) {
    // In 128 bits, so that no time a caller can name wraps.
    const unsigned __int128 product = (unsigned __int128)ms * sampleRate;
    // Rounds down: 15 ms at 44100 Hz is 661.5 and gives 661 frames.
    return uint64_t(product / 1000);
}

// Walks the image once, keeping pointers and counts but copying no event data. It is given no size
// and follows counts and offsets as they stand, so the image must already have the form that
// validateSongImage checks. When it answers false, the fields read before that point already
// describe the new image.
bool Player::parse(const uint8_t* image) {
    const uint8_t* p = image;
    timeDivision = readU32(p);
    // Fits 32 bits up to kMaxTimeDivision: 429496 * 10000 = 4294960000. interval divides by this,
    // so the division must be at least 1.
    intervalDivisor = timeDivision * 10000u;
    lastTick = readU32(p + 4);
    globalCount = readU32(p + 8);
    globalTrack = p + 12;
    // A global entry takes 10 bytes: 3 for the time delta, 4 for the tempo and 1 each for
    // numerator, denominator and thirdByte.
    p += 12 + 10 * size_t(globalCount);
    // Column planes: notes 3+2, program 3+1, pitch bend 3+2, controllers 3+1.
    static const int kPlanes[kColumnCount] = {5, 4, 5, 4, 4, 4, 4, 4, 4, 4};
    for (int ch = 0; ch < 16; ++ch) {
        noteCount[ch] = readU32(p);
        p += 4;
        for (int k = 0; k < kColumnCount; ++k) columns[ch][k] = Column{nullptr, 0};
        // A channel without notes is stored as its zero count alone. Reading column counts here
        // would shift everything that follows.
        if (noteCount[ch] == 0) continue;
        columns[ch][kNotes] = Column{p, noteCount[ch]};
        p += size_t(kPlanes[kNotes]) * noteCount[ch];
        for (int k = 1; k < kColumnCount; ++k) {
            uint32_t count = readU32(p);
            p += 4;
            columns[ch][k] = Column{p, count};
            p += size_t(kPlanes[k]) * count;
        }
    }
    globalParamsSize = readU32(p);
    if (globalParamsSize > kMaxGlobalBlock) return false;
    globalParams = p + 4;
    p += 4 + globalParamsSize;
    patchMapSize = readU32(p);
    if (patchMapSize > kMaxPatchMap) return false;
    patchMap = p + 4;
    p += 4 + patchMapSize;
    uint32_t speechSize = readU32(p);
    for (int j = 0; j < kTextTableSize; ++j) textTable[j] = kDefaultText;
    speechBlock = nullptr;
    // An absent or oversized block is not an error: the song opens with the default text in every
    // slot.
    if (speechSize == 0 || speechSize > kMaxSpeechBlock) return true;
    speechBlock = p + 4;
    uint32_t texts = readU32(speechBlock);
    if (texts > uint32_t(kTextTableSize)) texts = kTextTableSize;
    for (uint32_t j = 0; j < texts; ++j) {
        textTable[j] = reinterpret_cast<const char*>(speechBlock + readU32(speechBlock + 4 + 4 * j));
    }
    return true;
}

// Only ever lowers nextEventTime, so the caller must have reset it first. An empty column keeps
// its old nextTime, which tick does not use because index has already reached the count.
void Player::rewindCursor(Cursor& c, const Column& col) {
    c.pos = col.start;
    c.index = 0;
    c.last[0] = c.last[1] = 0;
    if (col.count != 0) {
        c.nextTime = readDelta(col.start, col.count);
        if (c.nextTime < nextEventTime) nextEventTime = c.nextTime;
    }
}

// Puts the timeline and the synthesizer back to the start. state, samplesToTick and the fade are
// left for the caller to set.
void Player::rewind() {
    currentTime = 0;
    nextEventTime = kNoEvent;
    globalIndex = 0;
    if (globalCount != 0) {
        globalNextTime = readDelta(globalTrack, globalCount);
        nextEventTime = globalNextTime;
    }
    for (int ch = 0; ch < 16; ++ch) {
        if (noteCount[ch] == 0) continue;
        for (int k = 0; k < kColumnCount; ++k) rewindCursor(cursors[ch][k], columns[ch][k]);
    }
    // The tempo in force until the first global entry: 44100 * 5000 equals the 441 * 500000 that
    // tick would compute for a tempo of 500000, so timeDivision ticks last half a second.
    tempoFactor = sampleRate * 5000u;
    numerator = 4;
    denominator = 4;
    thirdByte = 8;
    tickRemainder = 0;
    if (sampleRate != 0) {
        synth::init(synth, patchMap, int32_t(sampleRate));
        synth::setGlobals(synth, globalParams);
        synth::setSpeechTexts(synth, textTable);
    }
}

// Jumps to nextEventTime, sends one batch for it and looks for the earliest event still pending.
// Callers run the first tick with no interval before it, so a gap ahead of the first event takes
// no time. A song without events ends on its first tick.
void Player::tick() {
    if (state != Playing) return;
    currentTime = nextEventTime;
    nextEventTime = kNoEvent;
    uint32_t length = 0;
    uint32_t lastStatus = 0;  // no status byte written yet

    if (globalIndex < globalCount && currentTime == globalNextTime) {
        const uint32_t g = globalCount;
        // The tempo is a whole 32-bit value per entry, not split into planes like the deltas. The
        // product must fit 32 bits, which validateSongImage checks for its sample rate.
        tempoFactor = (sampleRate / 100u) * readU32(globalTrack + 3 * g + 4 * globalIndex);
        numerator = globalTrack[7 * g + globalIndex];
        denominator = globalTrack[8 * g + globalIndex];
        thirdByte = globalTrack[9 * g + globalIndex];
        ++globalIndex;
        if (globalIndex < g) globalNextTime = currentTime + readDelta(globalTrack + globalIndex, g);
    }
    if (globalIndex < globalCount) nextEventTime = globalNextTime;

    // Batch order per channel: program, controllers 1 to 7, pitch bend, notes.
    static const int kOrder[kColumnCount] = {kProgram, 3, 4, 5, 6, 7, 8, 9, kPitchBend, kNotes};
    for (int ch = 0; ch < 16; ++ch) {
        if (noteCount[ch] == 0) continue;
        for (int o = 0; o < kColumnCount; ++o) {
            const int kind = kOrder[o];
            const Column& col = columns[ch][kind];
            Cursor& c = cursors[ch][kind];
            const uint32_t n = col.count;
            const ColumnMessage msg = columnMessage(kind);
            const uint8_t status = uint8_t(msg.status + ch);
            while (c.index < n && c.nextTime == currentTime) {
                // A status byte is left out while it repeats. The controller columns share one
                // status, so a run of them writes it once.
                if (status != lastStatus) {
                    batch[length++] = status;
                    lastStatus = status;
                }
                if (kind >= kController1) batch[length++] = uint8_t(kind - kController1 + 1);
                for (int f = 0; f < msg.fields; ++f) {
                    // Data bytes are stored as differences modulo 256 from the column's previous
                    // event: after 60, a stored 0xFC gives 56. Skipping an event would therefore
                    // shift the values of the later ones.
                    c.last[f] = uint8_t(c.last[f] + c.pos[(3 + f) * n]);
                    batch[length++] = c.last[f];
                }
                ++c.pos;
                ++c.index;
                if (c.index < n) c.nextTime = currentTime + readDelta(c.pos, n);
                // Only notes put several events of one tick into a batch. In another column a
                // second event with delta 0 stays pending at currentTime, so the next interval is
                // 0 and a further batch follows at the same sample frame.
                if (kind != kNotes) break;
            }
            if (c.index < n && c.nextTime < nextEventTime) nextEventTime = c.nextTime;
        }
    }
    batch[length++] = 0xFD;
    batchLength = length;
    synth::processMessages(synth, batch);
    // With lastTick 960, an event at 960 is still played, while a next event at 961 ends the song
    // unplayed.
    if (nextEventTime == kNoEvent || nextEventTime > lastTick) state = Finished;
}

uint32_t Player::interval() {
    uint32_t d = nextEventTime - currentTime;
    // At division 480 the divisor is 4800000. A gap of 120 ticks with the factor 220500000 gives
    // 26460000000, which needs 64 bits, and so 5512 frames with 2400000 left over.
    uint64_t product = uint64_t(d) * tempoFactor;
    uint64_t q = product / intervalDivisor;
    uint32_t r = uint32_t(product % intervalDivisor);
    uint32_t before = tickRemainder;
    tickRemainder += r;
    if (tickRemainder < before) ++q;  // the remainder carry adds one frame when the sum wraps
    return uint32_t(q);
}

// The order matters: rewind needs the parsed pointers and the rate, and measureLength runs from
// the rewound start. It leaves the timeline at the song's end, so play and renderLoop rewind
// again.
bool Player::open(const uint8_t* image, uint32_t rate) {
    if (opened) {
        if (state != Stopped) state = Stopped;
        opened = false;
    }
    sampleRate = rate;
    if (!parse(image)) return false;
    rewind();
    synth::setMeterMode(synth, 1);
    measureLength();
    opened = true;
    return true;
}

// Adds up the same intervals that playback uses, so the total agrees with a render to the frame.
void Player::measureLength() {
    lengthMs = 0;
    opened = false;
    state = Playing;
    samplesToTick = 0;
    tickRemainder = 0;
    // The total in 64 bits: a song of long gaps passes 2^32 sample frames.
    uint64_t exactTotal = 0;
    do {
        tick();
        samplesToTick = state == Playing ? interval() : 0;
        exactTotal += samplesToTick;
    } while (state == Playing);
    // Whole seconds only: 100000 frames at 44100 Hz give 2000, while totalFrames_ keeps the exact
    // count.
    lengthMs = sampleRate ? (exactTotal / sampleRate) * 1000u : 0;
    totalFrames_ = exactTotal;
    opened = true;
    samplesToTick = 0;
    tickRemainder = 0;
    state = Stopped;
}

// Reaches the start position by running the earlier ticks without rendering, so that their
// messages still get to the synthesizer. For 0 ms no tick runs here; the first render call runs
// it.
void Player::play(uint32_t ms) {
    if (!opened || sampleRate == 0) return;
    state = Stopped;
    rewind();
    opened = false;
    const uint64_t target = msToFrames(ms, sampleRate);
    state = Playing;
    samplesToTick = 0;
    tickRemainder = 0;
    // The position in 64 bits, so that a start beyond 2^32 sample frames is reached.
    uint64_t position = 0;
    if (target != 0) {
        while (state == Playing) {
            position += samplesToTick;
            tick();
            samplesToTick = state == Playing ? interval() : kNoEvent;
            if (position + samplesToTick >= target) break;
        }
    }
    fadeLevel = 1.0f;
    fadeStep = 0.0f;
    // The distance from the start position to the next tick. For 750 ms at 44100 Hz with a tick
    // every 22050 frames, the loop stops at position 22050, and 22050 + 22050 - 33075 leaves 11025
    // frames.
    samplesToTick = uint32_t(position + samplesToTick - target);
    opened = true;
}

// A fade needs further render calls, which lower the level and stop the player at 0. The step is
// taken from the present level, so a second call during a fade goes on without a jump.
void Player::stop(uint32_t fadeMs) {
    if (!opened) return;
    if (fadeMs == 0) {
        state = Stopped;
        return;
    }
    uint32_t n = uint32_t(msToFrames(fadeMs, sampleRate));
    fadeStep = float(double(fadeLevel) / double(n));
}

void Player::render(float* dest, uint32_t count, bool mix) {
    if (!dest) return;
    if (opened && state == Playing) {
        float* out = dest;
        uint32_t remaining = count;
        while (remaining > 0) {
            // Cutting at the tick lets a batch take effect on its exact frame: with 100 frames to
            // the tick and 256 wanted, 100 are rendered, the tick runs, and the remaining 156
            // follow.
            uint32_t n = remaining < samplesToTick ? remaining : samplesToTick;
            if (n > 0) {
                synth::render(synth, out, int32_t(n), nullptr, mix ? 1 : 0);
                samplesToTick -= n;
                remaining -= n;
                out += 2 * size_t(n);
            }
            if (samplesToTick == 0) {
                tick();
                samplesToTick = state == Playing ? interval() : kNoEvent;
            }
        }
    } else if (opened && state == Finished) {
        synth::render(synth, dest, int32_t(count), nullptr, mix ? 1 : 0);
    } else if (!mix) {
        std::memset(dest, 0, sizeof(float) * 2 * size_t(count));
    }
    if (fadeStep != 0.0f) {
        for (uint32_t i = 0; i < count; ++i) {
            dest[2 * i] = dest[2 * i] * fadeLevel;
            dest[2 * i + 1] = dest[2 * i + 1] * fadeLevel;
            fadeLevel = fadeLevel - fadeStep;
            // Rounding can carry the level past 0. The test after the loop needs exactly 0 to stop
            // the player.
            if (fadeLevel < 0.0f) fadeLevel = 0.0f;
        }
        if (fadeLevel == 0.0f && opened) state = Stopped;
    }
}

namespace {

bool writeToSink(void* context, const float* interleaved, uint32_t frames) {
    return static_cast<WaveSink*>(context)->write(interleaved, frames);
}

}  // namespace

bool Player::renderToFile(const char* path, ProgressCallback progress) {
    if (!opened || sampleRate == 0) return false;
    WaveSink sink;
    if (!sink.open(path, WaveFormat::Pcm16, sampleRate, totalFrames_, /*templateHeader=*/true)) {
        // Nothing can be written: the player stays opened, rewound and stopped.
        state = Stopped;
        rewind();
        return false;
    }
    const FrameOutput out{&sink, writeToSink};
    bool ok = renderLoop(out, 0, totalFrames_, progress, /*fileProgress=*/true);
    if (ok) ok = sink.finish();
    else sink.abandon();
    return ok;
}

// The sink is finished or abandoned even when the player cannot render, so the caller has neither
// left to do.
bool Player::renderTo(WaveSink& sink, uint64_t startFrame, uint64_t endFrame, ProgressCallback progress) {
    const FrameOutput out{&sink, writeToSink};
    bool ok = renderFrames(out, startFrame, endFrame, progress);
    if (ok) ok = sink.finish();
    else sink.abandon();
    return ok;
}

bool Player::renderFrames(const FrameOutput& out, uint64_t startFrame, uint64_t endFrame, ProgressCallback progress) {
    return renderLoop(out, startFrame, endFrame, progress, /*fileProgress=*/false);
}

// Restarts the song whatever was playing. opened is false meanwhile, so isPlaying answers false
// inside a progress callback.
bool Player::renderLoop(const FrameOutput& out, uint64_t startFrame, uint64_t endFrame, ProgressCallback progress,
                        bool fileProgress) {
    if (!opened || sampleRate == 0) return false;
    state = Stopped;
    rewind();
    fadeLevel = 1.0f;
    fadeStep = 0.0f;
    samplesToTick = 0;
    tickRemainder = 0;
    opened = false;
    state = Playing;
    // A quarter of a second a call, so that the synthesizer's helpers run a long batch of
    // frames per wake-up.
    const uint32_t blockFrames = sampleRate / 4u;
    std::vector<float> buffer;
    bool ok = true;
    try {
        buffer.resize(2 * size_t(blockFrames));
    } catch (...) {
        ok = false;
    }
    // The whole tune's render reports the share of its data bytes over whole seconds of
    // length, as the window's bar has always shown it; other renders the exact share.
    const double fileScale = lengthMs != 0 ? 1000.0 / (double(lengthMs) * 4.0 * sampleRate) : 0.0;
    uint64_t position = 0;
    // Blocks are cut at ticks and at the block size only, as in the whole render; the
    // lead-in's part of a block is not written.
    while (ok && position < endFrame) {
        uint32_t n = samplesToTick < blockFrames ? samplesToTick : blockFrames;
        if (uint64_t(n) > endFrame - position) n = uint32_t(endFrame - position);
        if (n > 0) {
            synth::render(synth, buffer.data(), int32_t(n), nullptr, 0);
            const uint64_t next = position + n;
            if (next > startFrame) {
                // With startFrame 15000 and a block of 11025 frames at position 11025, 3975 frames
                // are skipped and 7050 written.
                const uint64_t skip = startFrame > position ? startFrame - position : 0;
                if (!out.write(out.context, buffer.data() + 2 * skip, uint32_t(n - skip))) {
                    ok = false;
                    break;
                }
            }
            position = next;
            if (progress) {
                double p;
                // Can pass 1, because lengthMs is cut to whole seconds: 100000 frames at 44100 Hz
                // are measured against 88200 and end at about 1.13.
                if (fileProgress && lengthMs != 0) p = fileScale * (4.0 * double(position));
                else p = endFrame ? double(position) / double(endFrame) : 1.0;
                progress(float(p));
            }
            if (state != Playing) continue;  // past the last event: the notes die away
            samplesToTick -= n;
        }
        if (state == Playing && samplesToTick == 0) {
            tick();
            samplesToTick = state == Playing ? interval() : kNoEvent;
        }
    }
    // Ticks that fall on the last frame written (a tune's last event time) still run, so
    // that a whole render ends Finished.
    while (ok && state == Playing && samplesToTick == 0) {
        tick();
        samplesToTick = state == Playing ? interval() : kNoEvent;
    }
    // Has to be read before rewind, which initialises the synthesizer again.
    rendered = synth::getContained(synth);
    rewind();
    opened = true;
    // rewind leaves state alone, so a render that reached the last event stays Finished, while an
    // excerpt that ended earlier becomes Stopped.
    if (!ok || state == Playing) state = Stopped;
    return ok;
}

}  // namespace player
