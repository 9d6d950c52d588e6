/*
 * Turns the song model into the player's byte image and back. buildSongImage writes the header,
 * the global track, sixteen channels and three length-prefixed blocks in one fixed order, and
 * readSongImage walks the same order with a moving pointer, so a change to one side needs the same
 * change in the other. Numbers are little-endian, and event columns hold tick gaps and value
 * differences in separate byte planes. The patch map and the speech block are plain bytes to these
 * two functions; their own pairs of builders and readers work with the contents.
 */
#include "authoring/song_image.h"

#include <cstring>

namespace authoring {

namespace {

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Appends a column: three delta planes, then one plane per field of differences.
bool putColumn(std::vector<uint8_t>& out, const std::vector<Event>& events, int fields, std::string* error) {
    // The bytes are grouped by kind, not by event: n low bytes of the gaps, n middle bytes, n high
    // bytes, then n bytes for each field. Two notes take 4 + 5 * 2 = 14 bytes with the count.
    const size_t n = events.size();
    std::vector<uint8_t> planes((3 + fields) * n);
    uint32_t previous = 0;
    uint8_t last[2] = {0, 0};
    for (size_t i = 0; i < n; ++i) {
        const Event& e = events[i];
        // Checked before the subtraction below, which would wrap to a huge gap for an earlier
        // tick. Equal ticks are fine and store a gap of 0.
        if (e.tick < previous) {
            *error = "events of a column are out of order at tick " + std::to_string(e.tick);
            return false;
        }
        uint32_t delta = e.tick - previous;
        if (delta > 0xFFFFFF) {
            *error = "a gap of more than 16,777,215 ticks before tick " + std::to_string(e.tick);
            return false;
        }
        previous = e.tick;
        planes[i] = uint8_t(delta);
        planes[n + i] = uint8_t(delta >> 8);
        planes[2 * n + i] = uint8_t(delta >> 16);
        const uint8_t values[2] = {e.a, e.b};
        for (int f = 0; f < fields; ++f) {
            // The difference wraps modulo 256 and the reader adds it back the same way: a value of
            // 58 after 60 is stored as 254, and 60 + 254 = 314 gives 58 again.
            planes[(3 + f) * n + i] = uint8_t(values[f] - last[f]);
            last[f] = values[f];
        }
    }
    putU32(out, uint32_t(n));
    out.insert(out.end(), planes.begin(), planes.end());
    return true;
}

void readColumn(const uint8_t*& p, std::vector<Event>& events, int fields) {
    const uint32_t n = getU32(p);
    p += 4;
    events.resize(n);
    uint32_t tick = 0;
    uint8_t last[2] = {0, 0};
    for (uint32_t i = 0; i < n; ++i) {
        tick += uint32_t(p[i]) + 256u * p[n + i] + 65536u * p[2 * n + i];
        events[i].tick = tick;
        for (int f = 0; f < fields; ++f) {
            last[f] = uint8_t(last[f] + p[(3 + f) * n + i]);
            (f == 0 ? events[i].a : events[i].b) = last[f];
        }
    }
    // Leaves p just past the column, which is where the next one starts; nothing else in the image
    // says where a column begins.
    p += size_t(3 + fields) * n;
}

void putBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& block) {
    putU32(out, uint32_t(block.size()));
    out.insert(out.end(), block.begin(), block.end());
}

}  // namespace

bool ChannelTrack::empty() const {
    if (!notes.empty() || !programs.empty() || !bends.empty()) return false;
    for (const auto& c : controllers) {
        if (!c.empty()) return false;
    }
    return true;
}

bool buildSongImage(const Song& song, std::vector<uint8_t>* image, std::string* error) {
    std::string scratch;
    if (!error) error = &scratch;
    std::vector<uint8_t>& out = *image;
    out.clear();
    putU32(out, song.timeDivision);
    putU32(out, song.lastTick);
    const size_t g = song.globals.size();
    putU32(out, uint32_t(g));
    // Ten bytes per entry: three for the gap, four for the tempo, one each for the numerator, the
    // denominator and the third value. The tempo's four bytes stay together at 3g + 4i; the rest
    // are planes of one byte per entry.
    std::vector<uint8_t> track(10 * g);
    uint32_t previous = 0;
    for (size_t i = 0; i < g; ++i) {
        const GlobalEntry& e = song.globals[i];
        if (e.tick < previous || e.tick - previous > 0xFFFFFF) {
            *error = "global entries out of order or too far apart at tick " + std::to_string(e.tick);
            return false;
        }
        uint32_t delta = e.tick - previous;
        previous = e.tick;
        track[i] = uint8_t(delta);
        track[g + i] = uint8_t(delta >> 8);
        track[2 * g + i] = uint8_t(delta >> 16);
        for (int b = 0; b < 4; ++b) track[3 * g + 4 * i + b] = uint8_t(e.tempo >> (8 * b));
        track[7 * g + i] = e.numerator;
        track[8 * g + i] = e.denominator;
        track[9 * g + i] = e.third;
    }
    out.insert(out.end(), track.begin(), track.end());
    for (int ch = 0; ch < 16; ++ch) {
        const ChannelTrack& t = song.channels[ch];
        // A note count of 0 stands for the whole channel, and the reader skips to the next one
        // after it. Other columns would have no place, so a channel with events but no notes is an
        // error rather than a silent loss.
        if (t.notes.empty()) {
            if (!t.empty()) {
                *error = "channel " + std::to_string(ch + 1) + " has events but no notes";
                return false;
            }
            putU32(out, 0);
            continue;
        }
        if (!putColumn(out, t.notes, 2, error) || !putColumn(out, t.programs, 1, error) ||
            !putColumn(out, t.bends, 2, error)) {
            return false;
        }
        for (const auto& c : t.controllers) {
            if (!putColumn(out, c, 1, error)) return false;
        }
    }
    putBlock(out, song.globalParams);
    putBlock(out, song.patchMap);
    putBlock(out, song.speechBlock);
    return true;
}

bool readSongImage(const uint8_t* data, size_t size, Song* song, std::string* error) {
    if (size < 12) {
        if (error) *error = "too short";
        return false;
    }
    const uint8_t* p = data;
    song->timeDivision = getU32(p);
    song->lastTick = getU32(p + 4);
    const uint32_t g = getU32(p + 8);
    const uint8_t* track = p + 12;
    song->globals.resize(g);
    uint32_t tick = 0;
    for (uint32_t i = 0; i < g; ++i) {
        tick += uint32_t(track[i]) + 256u * track[g + i] + 65536u * track[2 * g + i];
        GlobalEntry& e = song->globals[i];
        e.tick = tick;
        e.tempo = getU32(track + 3 * g + 4 * i);
        e.numerator = track[7 * g + i];
        e.denominator = track[8 * g + i];
        e.third = track[9 * g + i];
    }
    p = track + 10 * size_t(g);
    for (auto& t : song->channels) {
        t = ChannelTrack{};
        if (getU32(p) == 0) {
            p += 4;
            continue;
        }
        readColumn(p, t.notes, 2);
        readColumn(p, t.programs, 1);
        readColumn(p, t.bends, 2);
        for (auto& c : t.controllers) readColumn(p, c, 1);
    }
    for (std::vector<uint8_t>* block : {&song->globalParams, &song->patchMap, &song->speechBlock}) {
        uint32_t n = getU32(p);
        block->assign(p + 4, p + 4 + n);
        p += 4 + size_t(n);
    }
    return true;
}

std::vector<uint8_t> buildPatchMap(const std::vector<Patch>& patches) {
    std::vector<uint8_t> map;
    // Offsets count from the start of the map, and the first patch follows the table. With two
    // patches, the first having one routing, the table holds 8 and 8 + 90 + 3 = 101.
    uint32_t offset = uint32_t(4 * patches.size());
    for (const Patch& patch : patches) {
        putU32(map, offset);
        offset += uint32_t(90 + 3 * patch.routings.size());
    }
    for (const Patch& patch : patches) {
        map.insert(map.end(), patch.params, patch.params + 88);
        map.push_back(patch.polyphony);
        map.push_back(uint8_t(patch.routings.size()));
        for (const Routing& r : patch.routings) {
            map.push_back(r.source);
            map.push_back(r.amount);
            map.push_back(r.destination);
        }
    }
    return map;
}

std::vector<Patch> readPatchMap(const std::vector<uint8_t>& map) {
    std::vector<Patch> patches;
    if (map.size() < 4) return patches;
    // No count is stored: the offset table runs up to the first patch. Entries that point
    // outside the map (a song never selects them) end the list.
    const uint32_t count = getU32(map.data()) / 4;
    for (uint32_t k = 0; k < count && 4 * size_t(k) + 4 <= map.size(); ++k) {
        const size_t offset = getU32(map.data() + 4 * k);
        // The first test keeps the routing count at offset + 89 within the map before the second
        // one reads it.
        if (offset + 90 > map.size() || offset + 90 + 3 * size_t(map[offset + 89]) > map.size()) break;
        const uint8_t* p = map.data() + offset;
        Patch patch;
        std::memcpy(patch.params, p, 88);
        patch.polyphony = p[88];
        for (int r = 0; r < p[89]; ++r) {
            patch.routings.push_back(Routing{p[90 + 3 * r], p[91 + 3 * r], p[92 + 3 * r]});
        }
        patches.push_back(std::move(patch));
    }
    return patches;
}

std::vector<uint8_t> buildSpeechBlock(const std::vector<std::string>& texts) {
    std::vector<uint8_t> block;
    if (texts.empty()) return block;
    putU32(block, uint32_t(texts.size()));
    // The offsets count from the start of the block and allow for a zero byte after a text. The
    // texts "ab" and "c" give the count 2, the offsets 12 and 15, and 17 bytes in all.
    uint32_t offset = uint32_t(4 + 4 * texts.size());
    for (const std::string& t : texts) {
        putU32(block, offset);
        offset += uint32_t(t.size() + 1);
    }
    for (const std::string& t : texts) {
        block.insert(block.end(), t.begin(), t.end());
        block.push_back(0);
    }
    return block;
}

std::vector<std::string> readSpeechBlock(const std::vector<uint8_t>& block) {
    std::vector<std::string> texts;
    if (block.size() < 4) return texts;
    uint32_t count = getU32(block.data());
    for (uint32_t j = 0; j < count && 4 + 4 * j + 4 <= block.size(); ++j) {
        uint32_t offset = getU32(block.data() + 4 + 4 * j);
        if (offset >= block.size()) break;
        const char* s = reinterpret_cast<const char*>(block.data() + offset);
        // Stops at the zero byte, or at the end of the block if the last text has none.
        texts.emplace_back(s, strnlen(s, block.size() - offset));
    }
    return texts;
}

}  // namespace authoring
