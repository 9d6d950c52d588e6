#include "player/player.h"

#include <cstring>
#include <vector>

#include "player/wave_writer.h"
#include "synth/synth.h"

namespace player {

namespace {

const char kDefaultText[] = " ";

inline uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t readDelta(const uint8_t* p, uint32_t n) {
    return uint32_t(p[0]) + 256u * p[n] + 65536u * p[2 * n];
}

// Status byte and data field count of each column kind.
struct ColumnMessage {
    uint8_t status;
    int fields;
};
ColumnMessage columnMessage(int kind) {
    if (kind == Player::kNotes) return {0x90, 2};
    if (kind == Player::kProgram) return {0xC0, 1};
    if (kind == Player::kPitchBend) return {0xE0, 2};
    return {0xB0, 1};
}

}  // namespace

uint32_t msToFrames(uint32_t ms, uint32_t sampleRate) {
    int64_t product = int64_t(ms) * int64_t(sampleRate);
    return uint32_t(product / 1000);
}

bool Player::parse(const uint8_t* image) {
    const uint8_t* p = image;
    timeDivision = readU32(p);
    intervalDivisor = timeDivision * 10000u;
    lastTick = readU32(p + 4);
    globalCount = readU32(p + 8);
    globalTrack = p + 12;
    p += 12 + 10 * size_t(globalCount);
    // Column planes: notes 3+2, program 3+1, pitch bend 3+2, controllers 3+1.
    static const int kPlanes[kColumnCount] = {5, 4, 5, 4, 4, 4, 4, 4, 4, 4};
    for (int ch = 0; ch < 16; ++ch) {
        noteCount[ch] = readU32(p);
        p += 4;
        for (int k = 0; k < kColumnCount; ++k) columns[ch][k] = Column{nullptr, 0};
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
    if (speechSize == 0 || speechSize > kMaxSpeechBlock) return true;
    speechBlock = p + 4;
    uint32_t texts = readU32(speechBlock);
    if (texts > uint32_t(kTextTableSize)) texts = kTextTableSize;
    for (uint32_t j = 0; j < texts; ++j) {
        textTable[j] = reinterpret_cast<const char*>(speechBlock + readU32(speechBlock + 4 + 4 * j));
    }
    return true;
}

void Player::rewindCursor(Cursor& c, const Column& col) {
    c.pos = col.start;
    c.index = 0;
    c.last[0] = c.last[1] = 0;
    if (col.count != 0) {
        c.nextTime = readDelta(col.start, col.count);
        if (c.nextTime < nextEventTime) nextEventTime = c.nextTime;
    }
}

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

void Player::tick() {
    if (state != Playing) return;
    currentTime = nextEventTime;
    nextEventTime = kNoEvent;
    uint32_t length = 0;
    uint32_t lastStatus = 0;  // no status byte written yet

    if (globalIndex < globalCount && currentTime == globalNextTime) {
        const uint32_t g = globalCount;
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
                if (status != lastStatus) {
                    batch[length++] = status;
                    lastStatus = status;
                }
                if (kind >= kController1) batch[length++] = uint8_t(kind - kController1 + 1);
                for (int f = 0; f < msg.fields; ++f) {
                    c.last[f] = uint8_t(c.last[f] + c.pos[(3 + f) * n]);
                    batch[length++] = c.last[f];
                }
                ++c.pos;
                ++c.index;
                if (c.index < n) c.nextTime = currentTime + readDelta(c.pos, n);
                if (kind != kNotes) break;
            }
            if (c.index < n && c.nextTime < nextEventTime) nextEventTime = c.nextTime;
        }
    }
    batch[length++] = 0xFD;
    batchLength = length;
    synth::processMessages(synth, batch);
    if (nextEventTime == kNoEvent || nextEventTime > lastTick) state = Finished;
}

uint32_t Player::interval() {
    uint32_t d = nextEventTime - currentTime;
    uint64_t product = uint64_t(d) * tempoFactor;
    uint64_t q = product / intervalDivisor;
    uint32_t r = uint32_t(product % intervalDivisor);
    uint32_t before = tickRemainder;
    tickRemainder += r;
    if (tickRemainder < before) ++q;  // the remainder carry adds one frame when the sum wraps
    return uint32_t(q);
}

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

void Player::measureLength() {
    lengthMs = 0;
    opened = false;
    state = Playing;
    samplesToTick = 0;
    tickRemainder = 0;
    uint32_t total = 0;
    uint64_t exactTotal = 0;
    do {
        tick();
        samplesToTick = state == Playing ? interval() : 0;
        total += samplesToTick;
        exactTotal += samplesToTick;
    } while (state == Playing);
    lengthMs = sampleRate ? (total / sampleRate) * 1000u : 0;
    totalFrames_ = exactTotal;
    opened = true;
    samplesToTick = 0;
    tickRemainder = 0;
    state = Stopped;
}

void Player::play(uint32_t ms) {
    if (!opened || sampleRate == 0) return;
    state = Stopped;
    rewind();
    opened = false;
    const uint32_t target = msToFrames(ms, sampleRate);
    state = Playing;
    samplesToTick = 0;
    tickRemainder = 0;
    uint32_t position = 0;
    if (target != 0) {
        while (state == Playing) {
            position += samplesToTick;
            tick();
            samplesToTick = state == Playing ? interval() : kNoEvent;
            if (uint32_t(position + samplesToTick) >= target) break;
        }
    }
    fadeLevel = 1.0f;
    fadeStep = 0.0f;
    samplesToTick = position + samplesToTick - target;
    opened = true;
}

void Player::stop(uint32_t fadeMs) {
    if (!opened) return;
    if (fadeMs == 0) {
        state = Stopped;
        return;
    }
    uint32_t n = msToFrames(fadeMs, sampleRate);
    fadeStep = float(double(fadeLevel) / double(n));
}

void Player::render(float* dest, uint32_t count, bool mix) {
    if (!dest) return;
    if (opened && state == Playing) {
        float* out = dest;
        uint32_t remaining = count;
        while (remaining > 0) {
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
            if (fadeLevel < 0.0f) fadeLevel = 0.0f;
        }
        if (fadeLevel == 0.0f && opened) state = Stopped;
    }
}

bool Player::renderToFile(const char* path, ProgressCallback progress) {
    if (!opened || sampleRate == 0) return false;
    WaveSink sink;
    if (!sink.open(path, WaveFormat::Pcm16, sampleRate, totalFrames_, /*templateHeader=*/true)) {
        // Nothing can be written: the player stays opened, rewound and stopped.
        state = Stopped;
        rewind();
        return false;
    }
    return renderTo(sink, 0, kNoEvent, progress);
}

bool Player::renderTo(WaveSink& sink, uint32_t startMs, uint32_t endFrames, ProgressCallback progress) {
    if (!opened || sampleRate == 0) {
        sink.abandon();
        return false;
    }
    if (startMs == 0) {
        state = Stopped;
        rewind();
        fadeLevel = 1.0f;
        fadeStep = 0.0f;
        samplesToTick = 0;
        tickRemainder = 0;
        opened = false;
        state = Playing;
    } else {
        play(startMs);
        opened = false;
    }
    const uint32_t blockFrames = sampleRate / 8u;
    std::vector<float> buffer;
    bool ok = true;
    try {
        buffer.resize(2 * size_t(blockFrames));
    } catch (...) {
        ok = false;
        sink.fail("cannot obtain the render buffer");
    }
    const double progressScale = lengthMs != 0 ? 1000.0 / (double(uint32_t(lengthMs * 4u)) * sampleRate) : 0.0;
    uint64_t written = 0;
    while (ok && state == Playing && written < endFrames) {
        uint32_t n = samplesToTick < blockFrames ? samplesToTick : blockFrames;
        if (uint64_t(n) > endFrames - written) n = uint32_t(endFrames - written);
        if (n > 0) {
            synth::render(synth, buffer.data(), int32_t(n), nullptr, 0);
            if (!sink.write(buffer.data(), n)) {
                ok = false;
                break;
            }
            written += n;
            if (progress) {
                double p = lengthMs != 0 ? progressScale * double(sink.dataBytes())
                                         : (totalFrames_ ? double(written) / double(totalFrames_) : 1.0);
                progress(float(p));
            }
            samplesToTick -= n;
        }
        if (samplesToTick == 0) {
            tick();
            samplesToTick = state == Playing ? interval() : kNoEvent;
        }
    }
    if (ok) ok = sink.finish();
    else sink.abandon();
    rewind();
    opened = true;
    if (!ok || state == Playing) state = Stopped;
    return ok;
}

}  // namespace player
