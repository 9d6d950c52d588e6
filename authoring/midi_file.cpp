/*
 * Parses the bytes of a Standard MIDI File into tracks of events at absolute ticks, and turns such
 * tracks back into bytes. Reading walks the chunks, checks that each fits in the buffer and hands
 * every track body to a TrackReader, whose cursor moves forward until the end of track event or
 * the end of the chunk. The first fault ends the read and leaves its message in the error string.
 * Writing collects each track in a buffer of its own, because the chunk's length stands before its
 * body. Both directions ask channelDataBytes for the size of a channel message and so agree on it.
 */
#include "authoring/midi_file.h"

#include <cstdio>
#include <cstring>

namespace authoring {

namespace {

// The casts come before the shifts: a plain byte is promoted to int, and shifting it by 24 could
// run into the sign bit.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Returns false so that a caller can report and leave in one statement; a null error pointer drops
// the message.
bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Reads one track chunk's events from [pos, end).
class TrackReader {
public:
    // The offsets count from the start of the file, not of the chunk, so messages can quote pos_
    // as it stands. The caller must have checked that end lies inside the buffer.
    TrackReader(const uint8_t* file, size_t pos, size_t end, int number)
        : file_(file), pos_(pos), end_(end), number_(number) {}

    bool read(MidiTrack* track, std::string* error) {
        // Summed in 64 bits, so that a delta added near the 32-bit limit cannot wrap before it is
        // compared.
        uint64_t tick = 0;
        uint8_t running = 0;
        while (pos_ < end_) {
            const size_t start = pos_;
            uint32_t delta = 0;
            if (!varLength(&delta, error)) return false;
            tick += delta;
            if (tick > 0xFFFFFFFFull) return failAt(start, "the track runs past tick 4294967295", error);
            if (pos_ >= end_) return failAt(start, "the track ends inside an event", error);
            MidiEvent e;
            e.tick = uint32_t(tick);
            e.offset = uint32_t(start);
            uint8_t status = file_[pos_];
            // The cursor moves only past a real status byte. Under running status it stays, and
            // the same byte is read again below as data1.
            if (status & 0x80) {
                ++pos_;
            } else if (running) {
                status = running;  // running status: the byte is the first data byte
            } else {
                return failAt(pos_, "a data byte without a status byte before it", error);
            }
            if (status < 0xF0) {
                running = status;
                e.kind = MidiKind::Channel;
                e.status = status;
                const int n = channelDataBytes(status);
                // The cursor does not pass end_, so the subtraction cannot wrap.
                if (end_ - pos_ < size_t(n)) return failAt(start, "the track ends inside a channel message", error);
                for (int i = 0; i < n; ++i) {
                    if (file_[pos_ + i] & 0x80) {
                        return failAt(pos_ + i, "a status byte where a data byte belongs", error);
                    }
                }
                e.data1 = file_[pos_];
                if (n == 2) e.data2 = file_[pos_ + 1];
                pos_ += n;
            } else if (status == 0xFF) {
                if (pos_ >= end_) return failAt(start, "the track ends inside a meta event", error);
                e.kind = MidiKind::Meta;
                e.status = file_[pos_++];
                if (!payload(&e, start, error)) return false;
                // Returning here skips the push_back below, which keeps the end of track out of
                // the event list.
                if (e.status == kMetaEndOfTrack) {
                    track->endTick = e.tick;
                    return true;  // anything after the end of track is not part of it
                }
            } else if (status == 0xF0 || status == 0xF7) {
                e.kind = MidiKind::SysEx;
                e.status = status;
                if (!payload(&e, start, error)) return false;
            } else {
                // Reached by 0xF1 to 0xF6 and 0xF8 to 0xFE, which belong to a live MIDI
                // connection.
                char text[64];
                std::snprintf(text, sizeof text, "status byte 0x%02X cannot appear in a MIDI file", status);
                return failAt(start, text, error);
            }
            track->events.push_back(std::move(e));
        }
        track->endTick = uint32_t(tick);  // tolerated: a track without its end of track
        return true;
    }

private:
    bool failAt(size_t offset, const std::string& message, std::string* error) {
        return fail(error, "track " + std::to_string(number_) + ", byte " + std::to_string(offset) + ": " + message);
    }

    // Seven bits a byte, high group first, with the top bit set on all but the last byte: 83 60
    // gives 3 * 128 + 96 = 480. Four bytes hold 28 bits, so the shift loses nothing.
    bool varLength(uint32_t* value, std::string* error) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= end_) return failAt(pos_, "the track ends inside a variable-length number", error);
            const uint8_t b = file_[pos_++];
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) {
                *value = v;
                return true;
            }
        }
        // Four bytes have been consumed by now, so this offset names the first of them.
        return failAt(pos_ - 4, "a variable-length number longer than four bytes", error);
    }

    bool payload(MidiEvent* e, size_t start, std::string* error) {
        uint32_t length = 0;
        if (!varLength(&length, error)) return false;
        // Checked before the copy, so a false length can neither read past the track nor allocate
        // for it.
        if (length > end_ - pos_) return failAt(start, "an event of " + std::to_string(length) + " bytes runs past the track", error);
        e->data.assign(file_ + pos_, file_ + pos_ + length);
        pos_ += length;
        return true;
    }

    const uint8_t* file_;
    size_t pos_;
    size_t end_;
    int number_;
};

// The groups are collected low first and pushed in reverse. Five slots cover any 32-bit value,
// since 32 bits need five groups of seven.
void putVarLength(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t bytes[5];
    int n = 0;
    bytes[n++] = uint8_t(v & 0x7F);
    while (v >>= 7) bytes[n++] = uint8_t(0x80 | (v & 0x7F));
    while (n > 0) out.push_back(bytes[--n]);
}

// A delta time holds 28 bits. A longer gap is bridged by empty text events, which
// readers pass over (the song import keeps no text events); they cancel running status
// like every meta event.
constexpr uint32_t kMaxDelta = 0x0FFFFFFF;

// A gap of 268,435,456 ticks becomes a delta of 268,435,455, an empty text event and a delta of 1.
// Clearing running makes the next channel message state its status byte again.
void putDelta(std::vector<uint8_t>& out, uint32_t delta, uint8_t* running) {
    while (delta > kMaxDelta) {
        putVarLength(out, kMaxDelta);
        out.insert(out.end(), {0xFF, 0x01, 0x00});
        *running = 0;
        delta -= kMaxDelta;
    }
    putVarLength(out, delta);
}

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

// Program change (0xC0) and channel pressure (0xD0) carry one data byte. The answer has a meaning
// only for 0x80 to 0xEF.
int channelDataBytes(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

bool readMidiFile(const uint8_t* data, size_t size, MidiFile* file, std::string* error) {
    *file = MidiFile{};
    // Fourteen bytes are the 8-byte chunk header and the 6 header bytes read below, so the fixed
    // offsets up to 13 are in range.
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0) return fail(error, "not a MIDI file (no MThd header)");
    const uint32_t headerLength = be32(data + 4);
    // A header longer than 6 bytes is accepted, and its extra bytes are skipped when pos is set.
    if (headerLength < 6 || headerLength > size - 8) return fail(error, "the MIDI header has a bad length");
    file->format = be16(data + 8);
    const uint16_t tracks = be16(data + 10);
    file->division = be16(data + 12);
    size_t pos = 8 + size_t(headerLength);
    int number = 0;
    // Only MTrk chunks raise number, and whatever follows the last announced track is not looked
    // at.
    while (number < tracks && pos < size) {
        if (size - pos < 8) return fail(error, "the file ends inside a chunk header at byte " + std::to_string(pos));
        const uint32_t length = be32(data + pos + 4);
        const size_t body = pos + 8;
        if (length > size - body) {
            return fail(error, "the chunk at byte " + std::to_string(pos) + " runs past the end of the file");
        }
        if (std::memcmp(data + pos, "MTrk", 4) == 0) {  // other chunk types are skipped
            MidiTrack track;
            if (!TrackReader(data, body, body + length, number + 1).read(&track, error)) return false;
            file->tracks.push_back(std::move(track));
            ++number;
        }
        pos = body + length;
    }
    if (number < tracks) {
        return fail(error, "the header announces " + std::to_string(tracks) + " tracks, the file holds " +
                               std::to_string(number));
    }
    return true;
}

std::vector<uint8_t> writeMidiFile(const MidiFile& file) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    out.push_back(uint8_t(file.format >> 8));
    out.push_back(uint8_t(file.format));
    out.push_back(uint8_t(file.tracks.size() >> 8));
    out.push_back(uint8_t(file.tracks.size()));
    out.push_back(uint8_t(file.division >> 8));
    out.push_back(uint8_t(file.division));
    for (const MidiTrack& track : file.tracks) {
        std::vector<uint8_t> body;
        uint32_t tick = 0;
        uint8_t running = 0;
        for (const MidiEvent& e : track.events) {
            // Needs events in tick order: an earlier tick would wrap the unsigned difference into
            // a huge gap.
            putDelta(body, e.tick - tick, &running);
            tick = e.tick;
            switch (e.kind) {
            case MidiKind::Channel:
                // Two note-ons in a row on one channel take three bytes and then two, besides
                // their deltas.
                if (e.status != running) body.push_back(e.status);
                running = e.status;
                body.push_back(e.data1);
                if (channelDataBytes(e.status) == 2) body.push_back(e.data2);
                break;
            case MidiKind::Meta:
            case MidiKind::SysEx:
                // Strict readers let meta and system exclusive events cancel running status.
                running = 0;
                if (e.kind == MidiKind::Meta) {
                    body.push_back(0xFF);
                    body.push_back(e.status);
                } else {
                    body.push_back(e.status);
                }
                putVarLength(body, uint32_t(e.data.size()));
                body.insert(body.end(), e.data.begin(), e.data.end());
                break;
            }
        }
        // An endTick before the last event gives a delta of 0, so the track ends on that event.
        putDelta(body, track.endTick > tick ? track.endTick - tick : 0, &running);
        body.insert(body.end(), {0xFF, kMetaEndOfTrack, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        putBe32(out, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

}  // namespace authoring
