// Hand-made Standard MIDI Files for the tests, byte by byte, independent of the writer
// under test: a track is a list of (delta, raw event bytes) written as they stand, so a
// test can leave out status bytes (running status) or break a file on purpose.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace miditest {

using Bytes = std::vector<uint8_t>;

inline Bytes varLength(uint32_t v) {
    Bytes out = {uint8_t(v & 0x7F)};
    while (v >>= 7) out.insert(out.begin(), uint8_t(0x80 | (v & 0x7F)));
    return out;
}

inline Bytes be(uint32_t v, int bytes) {
    Bytes out;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

inline Bytes meta(uint8_t type, const Bytes& data) {
    Bytes out = {0xFF, type};
    Bytes length = varLength(uint32_t(data.size()));
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes tempo(uint32_t microseconds) { return meta(0x51, be(microseconds, 3)); }

// (delta ticks, event bytes); an end of track is appended unless endOfTrack is false.
inline Bytes track(std::initializer_list<std::pair<uint32_t, Bytes>> events, bool endOfTrack = true) {
    Bytes body;
    for (const auto& [delta, bytes] : events) {
        Bytes d = varLength(delta);
        body.insert(body.end(), d.begin(), d.end());
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    if (endOfTrack) body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes out = {'M', 'T', 'r', 'k'};
    Bytes length = be(uint32_t(body.size()), 4);
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes file(uint16_t format, uint16_t division, std::initializer_list<Bytes> tracks) {
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    for (uint32_t v : {uint32_t(format), uint32_t(tracks.size()), uint32_t(division)}) {
        Bytes b = be(v, 2);
        out.insert(out.end(), b.begin(), b.end());
    }
    for (const Bytes& t : tracks) out.insert(out.end(), t.begin(), t.end());
    return out;
}

}  // namespace miditest
