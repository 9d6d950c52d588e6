/*
 * Checks a song image against what the player takes for granted and turns it down at the first
 * mismatch, with a message saying where. validateSongImage moves a Reader through the image in the
 * order of Player::parse and gathers the programs used, the longest gap and the largest note
 * groups on the way; the checks of patches, interval length and batch size depend on these.
 * Columns are decoded as in Player::tick, so the two must change together. A pass holds for the
 * given sample rate only, as tempo and gap limits depend on it.
 */
#include "player/song_validator.h"

#include <set>
#include <vector>

#include "player/player.h"
#include "synth/synth.h"

namespace player {

namespace {

// A forward cursor over the image. u32, here and skip do not check the size themselves, so each
// read or skip must follow a has that covers it.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // The sum is taken in 64 bits, so that a 32-bit count times its bytes per event cannot wrap
    // and seem to fit.
    bool has(uint64_t bytes) const { return pos_ + bytes <= size_; }
    uint32_t u32() {
        const uint8_t* p = data_ + pos_;
        pos_ += 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    const uint8_t* here() const { return data_ + pos_; }
    void skip(uint64_t bytes) { pos_ += bytes; }
    uint64_t pos() const { return pos_; }

private:
    const uint8_t* data_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

// Reads at any pointer without moving the Reader; the caller must have checked the four bytes.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Answers false so that a check can report and return in one statement. error may be null when no
// message is wanted.
bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

const char* kColumnNames[Player::kColumnCount] = {"note",         "program",      "pitch-bend",
                                                  "controller 1", "controller 2", "controller 3",
                                                  "controller 4", "controller 5", "controller 6",
                                                  "controller 7"};

struct ColumnFacts {
    uint32_t maxDelta = 0;
    uint32_t largestTickGroup = 0;  // most events of the column on one tick
};

// Checks the accumulated values of a column and gathers its timing facts.
bool checkColumn(const uint8_t* col, uint32_t n, int fields, const std::string& where,
                 std::set<int>* programs, ColumnFacts* facts, std::string* error) {
    // Values start from 0 in each column, as the player's cursors do after a rewind.
    uint8_t last[2] = {0, 0};
    uint32_t group = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t delta = uint32_t(col[i]) + 256u * col[n + i] + 65536u * col[2 * n + i];
        if (delta > facts->maxDelta) facts->maxDelta = delta;
        // A delta of 0 puts the event on the tick of the one before it: the deltas 5, 0, 0, 3 give
        // the groups 1, 2, 3, 1 and a largest group of 3. The first event starts a group even when
        // its delta is 0.
        group = (i > 0 && delta == 0) ? group + 1 : 1;
        if (group > facts->largestTickGroup) facts->largestTickGroup = group;
        for (int f = 0; f < fields; ++f) {
            // The running value is checked, not the stored byte: 100 followed by a stored 30 makes
            // 130 and is refused, while a stored 0xFC after 60 makes 56 and passes.
            last[f] = uint8_t(last[f] + col[(3 + f) * n + i]);
            if (last[f] > 127) {
                return fail(error, where + " event " + std::to_string(i) + " has the value " +
                                       std::to_string(last[f]) + " (data values are 0 to 127)");
            }
        }
        // Notes each program the song selects, so that its patch can be checked once the patch map
        // is reached. Only the program column passes a set.
        if (programs) programs->insert(last[0]);
    }
    return true;
}

// A patch is 90 fixed bytes, the parameters 0 to 87, the polyphony at 88 and the routing count at
// 89, followed by 3 bytes per routing. Each size is checked before the bytes it covers are read.
bool checkPatch(const uint8_t* map, uint32_t mapSize, int program, std::string* error) {
    const std::string where = "patch of program " + std::to_string(program);
    // No count is stored: the offset table runs up to the first patch, so the first
    // offset says how many programs it holds.
    if (mapSize < 4) return fail(error, "the patch map has no offset table");
    // With 4 bytes per offset, a first offset of 512 means a table of 128 programs.
    const uint32_t programs = le32(map) / 4;
    // The first offset is itself unchecked data and may claim a larger table than the map holds,
    // so the entry's own four bytes are tested as well.
    if (uint32_t(program) >= programs || uint64_t(4) * program + 4 > mapSize) {
        return fail(error, where + " is missing from the patch map (it holds " + std::to_string(programs) + ")");
    }
    const uint32_t offset = le32(map + 4 * program);
    if (uint64_t(offset) + 90 > mapSize) return fail(error, where + " lies outside the patch map");
    const uint8_t* patch = map + offset;
    const uint32_t routings = patch[89];
    // A patch at offset 512 with 2 routings needs a map of at least 512 + 90 + 6 = 608 bytes.
    if (uint64_t(offset) + 90 + 3 * routings > mapSize) {
        return fail(error, where + ": its routings run past the patch map");
    }
    for (int i = 0; i < 88; ++i) {
        if (patch[i] > 127) {
            return fail(error, where + ": parameter byte " + std::to_string(i) + " is " +
                                   std::to_string(patch[i]) + " (0 to 127)");
        }
    }
    if (patch[88] < 1) return fail(error, where + " has polyphony 0");
    for (uint32_t k = 0; k < routings; ++k) {
        // The amount is the middle byte of a routing; the bytes on either side of it are not
        // checked here.
        const uint8_t amount = patch[91 + 3 * k];
        if (amount > 127) {
            return fail(error, where + ": routing " + std::to_string(k) + " has the amount " +
                                   std::to_string(amount) + " (0 to 127)");
        }
    }
    return true;
}

// Follows one text from its offset to the terminating zero, which must come before the block ends.
// An empty text passes; a text whose last character is a digit does not.
bool checkText(const uint8_t* block, uint32_t size, uint32_t offset, uint32_t j, std::string* error) {
    const std::string where = "speech text " + std::to_string(j);
    if (offset >= size) return fail(error, where + " starts outside the speech block");
    // The -1 keeps "no number" apart from a number that is 0, which matters when the text ends.
    int64_t number = -1;  // the decimal number being read, -1 outside one
    for (uint32_t k = offset; k < size; ++k) {
        const uint8_t c = block[k];
        if (c == 0) {
            if (number >= 0) return fail(error, where + " ends in a number");
            return true;
        }
        if (c >= '0' && c <= '9') {
            number = (number < 0 ? 0 : number) * 10 + (c - '0');
            // Tested after each digit, so a long run of digits is refused long before the 64-bit
            // value could overflow.
            if (number > synth::kMaxDurationNumber) {
                return fail(error, where + " has a duration number above " +
                                       std::to_string(synth::kMaxDurationNumber) +
                                       " (the longest that the voice times exactly)");
            }
        } else {
            number = -1;
        }
    }
    return fail(error, where + " is not terminated inside the speech block");
}

}  // namespace

bool validateSongImage(const uint8_t* data, size_t size, uint32_t sampleRate, std::string* error) {
    Reader r(data, size);
    if (!r.has(12)) return fail(error, "too short for a song image (" + std::to_string(size) + " bytes)");
    const uint32_t division = r.u32();
    // Read to move past it; any value is accepted, as it only decides where playback ends.
    const uint32_t lastTick = r.u32();
    (void)lastTick;
    const uint32_t g = r.u32();
    // The upper limit keeps the player's 32-bit division * 10000 from wrapping, and the lower one
    // keeps interval from dividing by 0.
    if (division < 1 || division > kMaxTimeDivision) {
        return fail(error, "time division " + std::to_string(division) + " is outside 1 to 429496");
    }
    if (!r.has(uint64_t(10) * g)) return fail(error, "the global track of " + std::to_string(g) + " entries runs past the end");
    const uint8_t* track = r.here();
    // Starts from the tempo that the player uses until the first global entry, so a song without
    // entries is measured too.
    uint64_t maxFactor = uint64_t(sampleRate) * 5000u;
    uint32_t maxDelta = 0;
    const uint32_t perHundred = sampleRate / 100u;
    for (uint32_t i = 0; i < g; ++i) {
        const uint32_t tempo = le32(track + 3 * g + 4 * i);
        // Player::tick forms this product in 32 bits with the same rounded-down rate. At 44100 Hz
        // the factor is 441, so a tempo of 9739154 passes and 9739155 is refused.
        if (uint64_t(perHundred) * tempo > 0xFFFFFFFFull) {
            return fail(error, "tempo " + std::to_string(tempo) + " of global entry " + std::to_string(i) +
                                   " is too slow for " + std::to_string(sampleRate) + " Hz");
        }
        if (uint64_t(perHundred) * tempo > maxFactor) maxFactor = uint64_t(perHundred) * tempo;
        uint32_t delta = uint32_t(track[i]) + 256u * track[g + i] + 65536u * track[2 * g + i];
        if (delta > maxDelta) maxDelta = delta;
    }
    r.skip(uint64_t(10) * g);

    // Data bytes per event. With the 3 delta bytes added, these must match the plane counts in
    // Player::parse.
    static const int kFields[Player::kColumnCount] = {2, 1, 2, 1, 1, 1, 1, 1, 1, 1};
    // Every channel reads the patch of its program at every frame, sounding or not, and
    // the program is 0 until a program change: program 0 must be sound in every song.
    std::set<int> programs = {0};
    uint64_t batchBound = 1;  // the end marker
    for (int ch = 0; ch < 16; ++ch) {
        const std::string channel = "channel " + std::to_string(ch + 1);
        if (!r.has(4)) return fail(error, channel + ": the track is missing");
        const uint32_t notes = r.u32();
        // A zero note count is all that is stored for an unused channel, so no column counts
        // follow it.
        if (notes == 0) continue;
        uint32_t largestNoteGroup = 0;
        for (int k = 0; k < Player::kColumnCount; ++k) {
            // The note count was read above, where it also tells whether the channel is present;
            // the other columns each bring their own count.
            uint32_t n = notes;
            if (k > 0) {
                if (!r.has(4)) return fail(error, channel + ": the " + kColumnNames[k] + " count is missing");
                n = r.u32();
            }
            const uint64_t bytes = uint64_t(3 + kFields[k]) * n;
            if (!r.has(bytes)) {
                return fail(error, channel + ": the " + std::string(kColumnNames[k]) + " column of " +
                                       std::to_string(n) + " events runs past the end");
            }
            ColumnFacts facts;
            if (!checkColumn(r.here(), n, kFields[k], channel + " " + kColumnNames[k],
                             k == Player::kProgram ? &programs : nullptr, &facts, error)) {
                return false;
            }
            if (facts.maxDelta > maxDelta) maxDelta = facts.maxDelta;
            if (k == Player::kNotes) largestNoteGroup = facts.largestTickGroup;
            r.skip(bytes);
        }
        // Per tick at most: program 2, controllers 7 x 3, pitch bend 3, notes 1 + 2 each.
        batchBound += 26 + 1 + 2 * uint64_t(largestNoteGroup);
    }
    if (batchBound > uint64_t(kBatchCapacity)) {
        return fail(error, "too many events can fall on one tick (a message batch holds 4096 bytes)");
    }
    // The gap between two event times never exceeds the largest delta of any column.
    if (uint64_t(maxDelta) * maxFactor / (uint64_t(division) * 10000u) > 0xFFFFFFFFull) {
        return fail(error, "an event gap of " + std::to_string(maxDelta) + " ticks is too long at this tempo");
    }

    if (!r.has(4)) return fail(error, "the global parameter block is missing");
    const uint32_t globalSize = r.u32();
    if (globalSize > kMaxGlobalBlock) return fail(error, "global parameter block of " + std::to_string(globalSize) + " bytes (at most 16384)");
    if (globalSize < 22) return fail(error, "global parameter block of " + std::to_string(globalSize) + " bytes (at least 22)");
    if (!r.has(globalSize)) return fail(error, "the global parameter block runs past the end");
    // Byte 22 is not read, but it is a setting on the 0 to 127 scale like the others, and
    // a bank holds nothing else: an image with more there could not be exported.
    for (uint32_t i = 0; i < globalSize && i < 23; ++i) {
        if (r.here()[i] > 127) return fail(error, "global parameter byte " + std::to_string(i) + " is " + std::to_string(r.here()[i]) + " (0 to 127)");
    }
    r.skip(globalSize);

    if (!r.has(4)) return fail(error, "the patch map is missing");
    const uint32_t mapSize = r.u32();
    if (mapSize > kMaxPatchMap) return fail(error, "patch map of " + std::to_string(mapSize) + " bytes (at most 1048576)");
    if (!r.has(mapSize)) return fail(error, "the patch map runs past the end");
    // Only programs that the song can select are checked, so an unused patch may hold anything.
    for (int program : programs) {
        if (!checkPatch(r.here(), mapSize, program, error)) return false;
    }
    r.skip(mapSize);

    if (!r.has(4)) return fail(error, "the speech block size is missing");
    const uint32_t speechSize = r.u32();
    if (!r.has(speechSize)) return fail(error, "the speech block runs past the end");
    // Above kMaxSpeechBlock the player ignores the block and keeps its default texts, so the
    // contents do not matter; the bytes must still be present.
    if (speechSize >= 1 && speechSize <= kMaxSpeechBlock) {
        const uint8_t* block = r.here();
        if (speechSize < 4) return fail(error, "the speech block is too short for its text count");
        uint32_t texts = le32(block);
        // The same cap as in Player::parse: a count of 300 is treated as 256, which needs 4 + 1024
        // bytes for the count and offsets.
        if (texts > uint32_t(kTextTableSize)) texts = kTextTableSize;
        if (uint64_t(4) + 4 * uint64_t(texts) > speechSize) return fail(error, "the speech text offsets run past the speech block");
        for (uint32_t j = 0; j < texts; ++j) {
            if (!checkText(block, speechSize, le32(block + 4 + 4 * j), j, error)) return false;
        }
    }
    r.skip(speechSize);
    // Each skip followed a has, so the position cannot be beyond size and the subtraction cannot
    // wrap.
    if (r.pos() != size) return fail(error, std::to_string(size - r.pos()) + " unexpected bytes after the speech block");
    return true;
}

}  // namespace player
