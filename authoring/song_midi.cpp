/*
 * Converts parsed MIDI files to the song model and back. songFromMidi scans the tracks for facts
 * that govern the rest (the time division, whether the file was written from a song), merges the
 * tracks' events by tick and sends them into channel columns, the global track and separate drum
 * notes; then it drops channels without notes, moves parts to free channels and settles the last
 * tick. midiFromSong writes a format 1 file and puts what standard events cannot express into
 * sequencer-specific ones, which songFromMidi reads back. A change to such an event must be made
 * in both directions.
 */
#include "authoring/song_midi.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace authoring {

namespace {

// A carried event is these four bytes, a kind letter and the payload from byte 5 on. A size of 9
// therefore means a 32-bit number, and a size of 8 the three bytes of a time signature.
const uint8_t kCarryPrefix[4] = {0x7D, 'p', 'n', 'd'};
constexpr uint8_t kCarryEnd = 'E';
constexpr uint8_t kCarryDivision = 'D';
constexpr uint8_t kCarrySignature = 'T';
constexpr uint8_t kCarrySpeechSize = 'S';
// Bit 15 of the division marks SMPTE time, so ticks per quarter note have 15 bits.
constexpr uint32_t kMaxMidiDivision = 0x7FFF;

// The kind letter of one of our sequencer-specific events, or 0.
uint8_t carryKind(const MidiEvent& e) {
    if (e.kind != MidiKind::Meta || e.status != kMetaSequencerSpecific || e.data.size() < 5) return 0;
    if (!std::equal(kCarryPrefix, kCarryPrefix + 4, e.data.begin())) return 0;
    return e.data[4];
}

MidiEvent carryEvent(uint32_t tick, uint8_t kind, std::vector<uint8_t> payload) {
    MidiEvent e;
    e.tick = tick;
    e.kind = MidiKind::Meta;
    e.status = kMetaSequencerSpecific;
    e.data.assign(kCarryPrefix, kCarryPrefix + 4);
    e.data.push_back(kind);
    e.data.insert(e.data.end(), payload.begin(), payload.end());
    return e;
}

MidiEvent metaEvent(uint32_t tick, uint8_t type, std::vector<uint8_t> data) {
    MidiEvent e;
    e.tick = tick;
    e.kind = MidiKind::Meta;
    e.status = type;
    e.data = std::move(data);
    return e;
}

MidiEvent channelEvent(uint32_t tick, uint8_t status, uint8_t a, uint8_t b) {
    MidiEvent e;
    e.tick = tick;
    e.status = status;
    e.data1 = a;
    e.data2 = b;
    return e;
}

// "1 event was dropped", "2 events were dropped".
std::string counted(size_t n, const std::string& noun, const std::string& rest) {
    return std::to_string(n) + " " + noun + (n == 1 ? " was " : "s were ") + rest;
}

std::string where(int track, uint32_t tick) {
    return "track " + std::to_string(track) + ", tick " + std::to_string(tick);
}

struct EventRef {
    uint32_t tick;
    int track;
    size_t index;
};

// Builds the global track: an entry takes at most one tempo and one time signature of its
// tick; anything more starts the next entry from the values in force.
class GlobalTrackBuilder {
public:
    explicit GlobalTrackBuilder(std::vector<GlobalEntry>* entries) : entries_(entries) {}

    void tempo(uint32_t tick, uint32_t value) {
        GlobalEntry& e = entryFor(tick, &openHasTempo_);
        e.tempo = value;
        current_.tempo = value;
    }
    // Answers the index of the entry that took the signature.
    size_t signature(uint32_t tick, uint8_t numerator, uint8_t denominator, uint8_t third) {
        GlobalEntry& e = entryFor(tick, &openHasSignature_);
        e.numerator = current_.numerator = numerator;
        e.denominator = current_.denominator = denominator;
        e.third = current_.third = third;
        return entries_->size() - 1;
    }
    // Corrects a signature already taken without opening another entry. The values in force follow
    // only when the entry is the last one, since the next entry is copied from them.
    void replaceSignature(size_t entry, uint8_t numerator, uint8_t denominator, uint8_t third) {
        GlobalEntry& e = (*entries_)[entry];
        e.numerator = numerator;
        e.denominator = denominator;
        e.third = third;
        if (entry + 1 == entries_->size()) {
            current_.numerator = numerator;
            current_.denominator = denominator;
            current_.third = third;
        }
    }

private:
    GlobalEntry& entryFor(uint32_t tick, bool* taken) {
        // taken points at one of the two flags of the open entry. A second tempo on the same tick
        // opens a new entry, while a signature there joins the open one; the reset has to come
        // before taken is set, or the new entry would lose its mark.
        if (entries_->empty() || entries_->back().tick != tick || *taken) {
            GlobalEntry e = current_;
            e.tick = tick;
            entries_->push_back(e);
            openHasTempo_ = openHasSignature_ = false;
        }
        *taken = true;
        return entries_->back();
    }

    std::vector<GlobalEntry>* entries_;
    GlobalEntry current_;  // the rewind values until the first event
    bool openHasTempo_ = false;
    bool openHasSignature_ = false;
};

uint32_t u32be(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// Marks the lyrics that belong to MIDI channel 16's track.
std::vector<bool> channelSixteenLyrics(const MidiTrack& track) {
    // A channel prefix of 15 claims the lyrics after it, up to the next prefix. Before any prefix,
    // a lyric counts if the track has channel events and they are all on channel 16; hence the
    // whole track is scanned first.
    bool anyChannel = false, allSixteen = true;
    for (const MidiEvent& e : track.events) {
        if (e.kind == MidiKind::Channel) {
            anyChannel = true;
            if ((e.status & 0x0F) != 15) allSixteen = false;
        }
    }
    std::vector<bool> marks(track.events.size());
    int prefix = -1;
    for (size_t i = 0; i < track.events.size(); ++i) {
        const MidiEvent& e = track.events[i];
        if (e.kind == MidiKind::Meta && e.status == kMetaChannelPrefix && !e.data.empty()) prefix = e.data[0] & 0x0F;
        if (e.kind == MidiKind::Meta && e.status == kMetaLyric) {
            marks[i] = prefix == 15 || (prefix < 0 && anyChannel && allSixteen);
        }
    }
    return marks;
}

// Time in microseconds times the division, exact: the sum of every stretch's ticks times
// its tempo.
using ScaledTime = unsigned __int128;

// An entry at the tick itself does not count yet, and before the first entry the tempo is 500000.
// At 96 ticks per quarter note, tick 96 gives 96 * 500000 = 48,000,000, which is 96 times half a
// second.
ScaledTime timeOfTick(const std::vector<GlobalEntry>& globals, uint32_t tick) {
    ScaledTime time = 0;
    uint32_t from = 0, tempo = 500000;
    for (const GlobalEntry& g : globals) {
        if (g.tick >= tick) break;
        time += ScaledTime(g.tick - from) * tempo;
        from = g.tick;
        tempo = g.tempo;
    }
    return time + ScaledTime(tick - from) * tempo;
}

// The first tick at least the given microseconds after the tick; the song's last tick at
// most 2^32 - 1.
uint32_t tickAfter(const std::vector<GlobalEntry>& globals, uint32_t division, uint32_t tick, uint32_t micros) {
    // With division 96, tempo 500000, tick 96 and 1,000,000 microseconds, the target is 48,000,000
    // + 96,000,000 = 144,000,000, and 144,000,000 / 500000 is tick 288. With large ticks and
    // tempos the sum can pass 64 bits.
    const ScaledTime target = timeOfTick(globals, tick) + ScaledTime(micros) * division;
    ScaledTime time = 0;
    uint64_t from = 0;
    uint32_t tempo = 500000;
    auto within = [&](uint64_t limit) -> uint64_t {  // the answer if it lies before limit, else 0
        // Rounds up, so the answer is not early. A tempo of 0 is taken as 1 to avoid a division by
        // zero.
        const ScaledTime need = target > time ? target - time : 0;
        const ScaledTime step = tempo ? tempo : 1;
        const ScaledTime ticks = (need + step - 1) / step;
        return from + ticks < limit ? uint64_t(from + ticks) : 0;
    };
    for (const GlobalEntry& g : globals) {
        if (g.tick > from) {
            // The stretch before this entry still runs at the previous tempo. Time stands still
            // where the tempo is 0, so the target can seem reached before the starting tick; the
            // second test passes over such an answer.
            if (uint64_t t = within(g.tick); t && t >= tick) return uint32_t(t);
            time += ScaledTime(g.tick - from) * tempo;
            from = g.tick;
        }
        tempo = g.tempo;
    }
    const uint64_t t = within(uint64_t(1) << 33);
    return t > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(std::max<uint64_t>(t, tick));
}

// Gives each drum sound that plays a channel the song leaves free, channel 10 first and in
// the kit's order; a sound left without one plays on the channel of the sound it shares.
void assignDrumChannels(const std::vector<DrumSound>& kit, const ChannelTrack& controls,
                        std::vector<std::vector<Event>>* notes, MidiImport* result) {
    std::vector<uint8_t> free;
    // Channel 16 is not offered, since the speech voice plays there. songFromMidi moves an
    // ordinary part off channel 16 before it calls this, so that part has first choice of the free
    // channels.
    for (uint8_t ch : {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14}) {
        if (result->song.channels[ch].notes.empty()) free.push_back(ch);
    }
    std::vector<int> channelOf(kit.size(), -1);
    size_t playing = 0, next = 0;
    for (size_t s = 0; s < kit.size(); ++s) {
        if ((*notes)[s].empty()) continue;
        ++playing;
        if (next < free.size()) {
            channelOf[s] = free[next++];
            result->drumChannels.push_back({uint8_t(channelOf[s]), s});
        }
    }
    std::vector<std::string> shared, dropped;
    for (size_t s = 0; s < kit.size(); ++s) {
        if ((*notes)[s].empty() || channelOf[s] >= 0) continue;
        size_t host = s;
        // Follows the kit's share numbers until a sound with a channel turns up: if A shares with
        // B, B has none and B shares with C, then A plays on C's channel. Sixteen steps bound the
        // walk, because the numbers could form a loop.
        for (int step = 0; step < 16 && channelOf[host] < 0; ++step) {
            size_t found = kit.size();
            for (size_t k = 0; k < kit.size(); ++k) {
                if (kit[k].number == kit[host].share) found = k;
            }
            if (found == kit.size()) break;
            host = found;
        }
        if (channelOf[host] < 0) {
            dropped.push_back(kit[s].name);
            (*notes)[s].clear();
            continue;
        }
        shared.push_back(kit[s].name + " on " + kit[host].name + "'s");
        std::vector<Event>& into = (*notes)[host];
        std::vector<Event> merged;
        // Both lists are in tick order, as merging needs, because songFromMidi appends in the
        // order of the ticks. On equal ticks the host's own events come first.
        std::merge(into.begin(), into.end(), (*notes)[s].begin(), (*notes)[s].end(), std::back_inserter(merged),
                   [](const Event& a, const Event& b) { return a.tick < b.tick; });
        into = std::move(merged);
        (*notes)[s].clear();
    }
    for (const DrumChannel& d : result->drumChannels) {
        // Replaces the whole channel with a copy of MIDI channel 10's controllers, so that a
        // volume set there reaches every sound that got a channel.
        ChannelTrack& t = result->song.channels[d.channel];
        t = controls;
        t.bends.clear();
        t.programs = {{0, 0, 0}};  // the compiler fills in the sound's program
        t.notes = std::move((*notes)[d.sound]);
    }
    if (shared.empty() && dropped.empty()) return;
    std::string text = "MIDI channel 10's drums play " + std::to_string(playing) + " sounds, and the song leaves " +
                       std::to_string(free.size()) + (free.size() == 1 ? " channel" : " channels") + " for them:";
    for (size_t i = 0; i < shared.size(); ++i) text += (i ? ", " : " ") + shared[i] + " channel";
    if (!dropped.empty()) {
        text += shared.empty() ? " dropped" : "; dropped";
        for (size_t i = 0; i < dropped.size(); ++i) text += (i ? ", " : " ") + dropped[i];
    }
    result->warnings.push_back(text);
}

}  // namespace

// error must point at a string, as the failures write to it without a test. A failure can leave
// the result partly filled.
bool songFromMidi(const MidiFile& file, const MidiImportOptions& options, MidiImport* result, std::string* error) {
    *result = MidiImport{};
    Song& song = result->song;
    if (file.format > 1) {
        *error = "MIDI format " + std::to_string(file.format) + " is not supported (format 0 or 1)";
        return false;
    }
    if (file.division & 0x8000) {
        *error = "the file counts time in SMPTE frames; save it with ticks per quarter note";
        return false;
    }
    uint32_t division = file.division;
    for (size_t t = 0; t < file.tracks.size(); ++t) {
        for (const MidiEvent& e : file.tracks[t].events) {
            // Read before any tick is converted, because it replaces the header's division;
            // midiFromSong writes it when the real one needs more than 15 bits.
            if (carryKind(e) == kCarryDivision && e.data.size() == 9) division = u32be(e.data, 5);
        }
    }
    if (division == 0) {
        *error = "the time division is 0 ticks per quarter note";
        return false;
    }
    const uint32_t target = options.division ? options.division : division;
    song.timeDivision = target;
    // Rounds to the nearest tick of the new division, halves up; keeps the order of ticks.
    auto scale = [&](uint32_t tick) -> uint64_t {
        if (target == division) return tick;
        // With 480 ticks turned into 96, tick 3 is 0.6 and becomes (3 * 96 * 2 + 480) / 960 = 1,
        // while tick 2 is 0.4 and becomes 864 / 960 = 0.
        return (uint64_t(tick) * target * 2 + division) / (uint64_t(division) * 2);
    };

    std::vector<EventRef> order;
    std::vector<std::vector<bool>> lyrics;
    for (size_t t = 0; t < file.tracks.size(); ++t) {
        const auto& events = file.tracks[t].events;
        for (size_t i = 0; i < events.size(); ++i) order.push_back({events[i].tick, int(t), i});
        lyrics.push_back(channelSixteenLyrics(file.tracks[t]));
    }
    // Stable, so events on the same tick keep the order of the tracks and of the events within a
    // track. Note-offs before note-ons, repeated controllers and a carried signature right after
    // its time signature depend on that.
    std::stable_sort(order.begin(), order.end(), [](const EventRef& a, const EventRef& b) { return a.tick < b.tick; });

    // A file that carries its last tick was written from a song: its events are the song's.
    bool exact = false, ownPanControllers = false;
    for (const MidiTrack& track : file.tracks) {
        for (const MidiEvent& e : track.events) {
            exact = exact || carryKind(e) == kCarryEnd;
            // A file that sends controllers 3 or 4 itself keeps them; pan, which is turned into
            // these two, would otherwise write over its values.
            if (e.kind == MidiKind::Channel && (e.status & 0xF0) == 0xB0 && (e.data1 == 3 || e.data1 == 4)) {
                ownPanControllers = true;
            }
        }
    }
    const bool mapPan = !ownPanControllers;
    const std::vector<DrumSound>* kit = options.drums && !options.drums->empty() ? options.drums : nullptr;
    ChannelTrack drumControls;  // MIDI channel 10's controllers, for every drum channel
    std::vector<std::vector<Event>> drumNotes(kit ? kit->size() : 0);
    std::set<int> missingKeys;
    uint32_t droppedDrumNotes = 0;
    // The keys held down, the note-offs the pedal holds, and the controllers in force.
    std::vector<std::array<uint16_t, 128>> down(16), sustained(16);
    // The counts above are per channel and key: down counts strikes not yet released, sustained
    // those released while the pedal was held and still waiting for their note-off.
    bool pedal[16] = {};
    uint8_t current[16][7] = {};
    for (auto& c : current) c[6] = 127;

    GlobalTrackBuilder globals(&song.globals);
    std::vector<std::pair<size_t, size_t>> lastSignature(file.tracks.size(), {SIZE_MAX, 0});  // event, entry
    std::map<int, uint32_t> droppedControllers;  // controller number: count
    uint32_t droppedPressure = 0, droppedSysEx = 0, otherLyrics = 0, unknownCarry = 0;
    bool hasEnd = false;
    uint32_t endTick = 0;
    for (const EventRef& ref : order) {
        const MidiEvent& e = file.tracks[ref.track].events[ref.index];
        const int trackNumber = ref.track + 1;
        const uint64_t wide = scale(e.tick);
        if (wide > 0xFFFFFFFFull) {
            *error = where(trackNumber, e.tick) + ": the tick does not fit the new division";
            return false;
        }
        const uint32_t tick = uint32_t(wide);
        if (e.kind == MidiKind::SysEx) {
            ++droppedSysEx;
            continue;
        }
        if (e.kind == MidiKind::Meta) {
            const uint8_t carry = carryKind(e);
            if (e.status == kMetaTempo) {
                if (e.data.size() != 3) {
                    *error = where(trackNumber, e.tick) + ": a tempo event of " + std::to_string(e.data.size()) +
                             " bytes (3 expected)";
                    return false;
                }
                globals.tempo(tick, uint32_t(e.data[0]) << 16 | uint32_t(e.data[1]) << 8 | e.data[2]);
            } else if (e.status == kMetaTimeSignature) {
                // The second byte is a power: 3 stands for 2^3 = 8, and 7 gives 128, the largest
                // power of two that a byte holds. The fourth byte falls back to 8 in a short
                // event.
                if (e.data.size() < 2 || e.data[1] > 7) {
                    *error = where(trackNumber, e.tick) + ": a time signature " +
                             (e.data.size() < 2 ? std::string("without its denominator")
                                                : "with the denominator 2^" + std::to_string(e.data[1]) +
                                                      " (at most 2^7 fits)");
                    return false;
                }
                const uint8_t third = e.data.size() >= 4 ? e.data[3] : 8;
                size_t entry = globals.signature(tick, e.data[0], uint8_t(1u << e.data[1]), third);
                lastSignature[ref.track] = {ref.index, entry};
            } else if (carry == kCarrySignature && e.data.size() == 8) {
                const auto& last = lastSignature[ref.track];
                const auto& events = file.tracks[ref.track].events;
                // midiFromSong writes a standard signature and then the real one when the
                // denominator is no power of two. Adjacent in the same track and on the same tick,
                // the pair belongs to one entry; a carried signature on its own opens or joins an
                // entry like a standard one.
                if (last.first != SIZE_MAX && last.first + 1 == ref.index && events[last.first].tick == e.tick) {
                    globals.replaceSignature(last.second, e.data[5], e.data[6], e.data[7]);
                } else {
                    globals.signature(tick, e.data[5], e.data[6], e.data[7]);
                }
            } else if (carry == kCarryEnd) {
                hasEnd = true;
                endTick = tick;
            } else if (carry == kCarrySpeechSize && e.data.size() == 9) {
                result->speechBlockSize = u32be(e.data, 5);
            } else if (e.status == kMetaLyric) {
                if (lyrics[ref.track][ref.index]) {
                    result->texts.emplace_back(e.data.begin(), e.data.end());
                } else {
                    ++otherLyrics;
                }
            } else if (carry && carry != kCarryDivision) {
                ++unknownCarry;
            }
            continue;  // names, markers, key signatures and the like are not kept
        }
        ChannelTrack& t = song.channels[e.status & 0x0F];
        const uint8_t channel = e.status & 0x0F;
        const bool drums = kit && channel == 9;
        auto control = [&](int number, uint8_t value) {
            (drums ? drumControls : t).controllers[number - 1].push_back({tick, value, 0});
            current[channel][number - 1] = value;
        };
        const uint8_t kind = e.status & 0xF0;
        if (kind == 0x80 || kind == 0x90) {
            // A note-on with velocity 0 is a note-off in MIDI, so both become velocity 0 here,
            // which is how the song ends a note.
            const uint8_t key = e.data1, velocity = kind == 0x90 ? e.data2 : 0;
            if (drums) {
                // The first sound in the kit's order that has the key wins, and the kit may play
                // it at another note. A note-off for a key without a sound is passed over
                // silently; the warning counts the strikes.
                size_t sound = 0;
                while (sound < kit->size() && !(*kit)[sound].keys[key]) ++sound;
                if (sound < kit->size()) {
                    drumNotes[sound].push_back({tick, (*kit)[sound].notes[key], velocity});
                } else if (velocity) {
                    ++droppedDrumNotes;
                    missingKeys.insert(key);
                }
                continue;
            }
            // Follow a key under the pedal: struck, held is 1; released, held is 0 and waiting 1
            // with no event written; struck again, the waiting note-off is written first and then
            // the new note. The pedal's release writes whatever still waits.
            uint16_t& held = down[channel][key];
            uint16_t& waiting = sustained[channel][key];
            if (velocity) {
                if (waiting) {  // struck again: the note the pedal held ends first
                    t.notes.push_back({tick, key, 0});
                    --waiting;
                }
                ++held;
                t.notes.push_back({tick, key, velocity});
            } else if (pedal[channel] && held) {
                --held;
                ++waiting;
            } else {
                // A note-off without a counted strike is written too, since a song may hold such
                // events; the closing event added further down can be one.
                if (held) --held;
                t.notes.push_back({tick, key, 0});
            }
            continue;
        }
        switch (kind) {
        case 0xB0:
            if (e.data1 >= 1 && e.data1 <= 7) {
                control(e.data1, e.data2);
            } else if (e.data1 == 10 && mapPan && channel != 15) {  // the speech voice reads controller 4
                // Pan 100 gives controller 3 the value 36 and controller 4 the value 0; pan 30
                // gives 0 and 34; the centre, 64, clears both. Both are written each time, or the
                // side last used would stay on.
                control(3, e.data2 > 64 ? uint8_t(e.data2 - 64) : 0);
                control(4, e.data2 < 64 ? uint8_t(64 - e.data2) : 0);
            } else if (e.data1 == 64 && drums) {
                // Drums have no pedal to hold.
            } else if (e.data1 == 64) {
                const bool pressed = e.data2 >= 64;
                // Only a change from pressed to released ends notes; repeated values below 64 do
                // nothing. The note-offs fall on the pedal's tick, in key order.
                if (pedal[channel] && !pressed) {
                    for (int key = 0; key < 128; ++key) {
                        for (; sustained[channel][key]; --sustained[channel][key]) t.notes.push_back({tick, uint8_t(key), 0});
                    }
                }
                pedal[channel] = pressed;
            } else {
                ++droppedControllers[e.data1];
            }
            break;
        case 0xC0:
            if (drums) break;  // a kit's own sounds play whatever kit the file selects
            t.programs.push_back({tick, e.data1, 0});
            result->programUses.push_back({e.data1, channel, trackNumber, e.tick});
            // The synthesizer clears controllers 1 to 6 at a program change; MIDI keeps them.
            for (int c = 0; c < 6 && !exact; ++c) {
                // Repeats the values on the program's own tick, where the player sends the program
                // first and the controllers after it. Zeros need no repeat, and a file written
                // from a song already holds whatever repeats the song had.
                if (current[channel][c]) t.controllers[c].push_back({tick, current[channel][c], 0});
            }
            break;
        case 0xE0:
            if (drums) ++droppedPressure;
            else t.bends.push_back({tick, e.data1, e.data2});
            break;
        default: ++droppedPressure; break;
        }
    }

    auto& warnings = result->warnings;
    for (int ch = 0; ch < 16; ++ch) {
        ChannelTrack& t = song.channels[ch];
        // The image cannot hold such a channel. Its program uses go too, so that the result lists
        // no program for a channel that has been emptied.
        if (t.notes.empty() && !t.empty()) {
            size_t count = t.programs.size() + t.bends.size();
            for (const auto& c : t.controllers) count += c.size();
            warnings.push_back("MIDI channel " + std::to_string(ch + 1) + " has " + std::to_string(count) +
                               " program, controller or pitch-bend events but no notes; they were dropped");
            for (auto it = result->programUses.begin(); it != result->programUses.end();) {
                it = it->channel == ch ? result->programUses.erase(it) : it + 1;
            }
            t = ChannelTrack{};
        }
    }
    // A file not written from a song may use channel 16 as an ordinary part. Without texts that
    // part moves to the first free channel, before the drums take theirs.
    if (!exact && !options.textsGiven && result->texts.empty() && !song.channels[15].notes.empty()) {
        int to = -1;
        for (int ch : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 9}) {  // channel 10 last: the kick's
            // Channel 10 also counts as taken when the kit's first sound has notes, because
            // assignDrumChannels offers channel 10 first.
            if (song.channels[ch].notes.empty() && !(ch == 9 && kit && !drumNotes[0].empty())) {
                to = ch;
                break;
            }
        }
        if (to >= 0) {
            song.channels[to] = std::move(song.channels[15]);
            song.channels[15] = ChannelTrack{};
        } else {
            warnings.push_back("MIDI channel 16 plays notes without speech texts, and no other channel is free; "
                               "the speech voice leaves them silent");
        }
    }
    if (kit) assignDrumChannels(*kit, drumControls, &drumNotes, result);
    if (droppedDrumNotes) {
        std::string keys;
        for (int k : missingKeys) keys += (keys.empty() ? "" : ", ") + std::to_string(k);
        warnings.push_back(counted(droppedDrumNotes, "drum note", "dropped") +
                           " (MIDI channel 10's keys that the drum kit lacks: " + keys + ")");
    }
    if (!droppedControllers.empty()) {
        uint32_t total = 0;
        std::string numbers;
        for (const auto& [number, count] : droppedControllers) {
            total += count;
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(number);
        }
        warnings.push_back(counted(total, "controller event", "dropped") + " (only controllers 1 to 7 are kept; controllers dropped: " +
                           numbers + ")");
    }
    if (droppedPressure) warnings.push_back(counted(droppedPressure, "key or channel pressure event", "dropped"));
    if (droppedSysEx) warnings.push_back(counted(droppedSysEx, "system exclusive event", "dropped"));
    if (otherLyrics) {
        warnings.push_back(counted(otherLyrics, "lyric event", "ignored") + " (they are outside MIDI channel 16's track)");
    }
    if (unknownCarry) warnings.push_back(counted(unknownCarry, "unknown song event", "ignored"));

    std::vector<uint32_t> ticks;  // of every event kept
    for (const auto& g : song.globals) ticks.push_back(g.tick);
    for (const auto& t : song.channels) {
        for (const auto* column : {&t.notes, &t.programs, &t.bends}) {
            for (const Event& e : *column) ticks.push_back(e.tick);
        }
        for (const auto& c : t.controllers) {
            for (const Event& e : c) ticks.push_back(e.tick);
        }
    }
    const uint32_t lastEvent = ticks.empty() ? 0 : *std::max_element(ticks.begin(), ticks.end());
    // An end given in the options wins over one the file carries, and both win over the computed
    // one. The option is taken without scaling, so it counts in ticks of the new division.
    if (options.hasEndTick) {
        song.lastTick = options.endTick;
    } else if (hasEnd) {
        song.lastTick = endTick;
    } else {
        uint64_t marker = 0;
        for (const MidiTrack& track : file.tracks) marker = std::max<uint64_t>(marker, scale(track.endTick));
        // The player rounds every interval between events down to whole sample frames, so
        // a marker beyond the last event, which needs a closing event anyway, moves on by
        // one frame per interval to be heard whole. A marker on the last event (a score
        // that ends with a deliberate event) ends there.
        std::vector<uint32_t> distinct = ticks;
        std::sort(distinct.begin(), distinct.end());
        // unique needs the sorted copy; ticks itself stays as it is. A hundred distinct ticks give
        // (100,000,000 + 44,099) / 44,100 + 1 = 2269 microseconds of allowance.
        const size_t intervals = std::unique(distinct.begin(), distinct.end()) - distinct.begin();
        const uint32_t allowance = uint32_t(std::min<uint64_t>((uint64_t(intervals) * 1000000 + 44099) / 44100 + 1, kTailMicroseconds));
        uint32_t end = uint32_t(std::min<uint64_t>(marker, 0xFFFFFFFFull));
        if (end > lastEvent) end = tickAfter(song.globals, target, end, allowance);
        bool anyNote = false;
        uint32_t lastNote = 0;
        for (const ChannelTrack& t : song.channels) {
            if (t.notes.empty()) continue;
            anyNote = true;
            // The back of the column is the channel's latest note event, on or off, as notes are
            // appended in tick order; the tail is measured from there.
            lastNote = std::max(lastNote, t.notes.back().tick);
        }
        if (anyNote) end = std::max(end, tickAfter(song.globals, target, lastNote, kTailMicroseconds));
        song.lastTick = std::max(end, lastEvent);
    }
    // The player stops at the last event, so the end needs one: the value of controller 7
    // in force, which changes nothing, or where that column's gap would be too long for
    // the image, a second note-off of the channel's last note.
    if (song.lastTick > lastEvent && !(hasEnd && !options.hasEndTick)) {
        // An end carried by the file is left without a closing event, so that a song read back
        // from its own export gains none. The limit is the largest gap that three bytes hold.
        constexpr uint32_t kLongestGap = 0xFFFFFF;
        // One closing event on one channel is enough. Channels without notes are passed over,
        // because an event there would make the image impossible to build.
        for (int ch = 0; ch < 16; ++ch) {  // the speech voice ignores controller 7 too
            ChannelTrack& t = song.channels[ch];
            if (t.notes.empty()) continue;
            auto& volume = t.controllers[6];
            // An empty column counts its gap from tick 0 and gets 127, the value in force when
            // nothing has set controller 7.
            if (song.lastTick - (volume.empty() ? 0 : volume.back().tick) <= kLongestGap) {
                volume.push_back({song.lastTick, volume.empty() ? uint8_t(127) : volume.back().a, 0});
            } else if (song.lastTick - t.notes.back().tick <= kLongestGap) {
                t.notes.push_back({song.lastTick, t.notes.back().a, 0});
            } else {
                continue;
            }
            ticks.push_back(song.lastTick);
            break;
        }
    }
    const size_t late = std::count_if(ticks.begin(), ticks.end(), [&](uint32_t t) { return t > song.lastTick; });
    if (late) {
        warnings.push_back(std::to_string(late) + (late == 1 ? " event lies" : " events lie") + " after the last tick " +
                           std::to_string(song.lastTick) + " and will never play");
    }
    return true;
}

namespace {

// The channel's events in the order the player sends them: per tick the program change,
// controllers 1 to 7 and the pitch bend (one of each per pass), then every note of the
// tick; further events of a column on the same tick follow in further passes.
void channelEvents(const ChannelTrack& t, int ch, std::vector<MidiEvent>* out) {
    const std::vector<Event>* columns[9] = {&t.programs};
    for (int c = 0; c < 7; ++c) columns[1 + c] = &t.controllers[c];
    columns[8] = &t.bends;
    size_t index[9] = {};
    size_t note = 0;
    for (;;) {
        // UINT32_MAX is itself a possible tick, so any, not now, tells whether events are left.
        uint32_t now = UINT32_MAX;
        bool any = false;
        for (int c = 0; c < 9; ++c) {
            if (index[c] < columns[c]->size()) {
                now = std::min(now, (*columns[c])[index[c]].tick);
                any = true;
            }
        }
        if (note < t.notes.size()) {
            now = std::min(now, t.notes[note].tick);
            any = true;
        }
        if (!any) return;
        for (int c = 0; c < 9; ++c) {
            if (index[c] < columns[c]->size() && (*columns[c])[index[c]].tick == now) {
                // One event per column and pass: with two volume values and a note on tick 0, the
                // order is first value, note, second value. Reading the file back keeps each
                // column's order, which is what the image stores.
                const Event& e = (*columns[c])[index[c]++];
                if (c == 0) out->push_back(channelEvent(now, uint8_t(0xC0 | ch), e.a, 0));
                else if (c < 8) out->push_back(channelEvent(now, uint8_t(0xB0 | ch), uint8_t(c), e.a));
                else out->push_back(channelEvent(now, uint8_t(0xE0 | ch), e.a, e.b));
            }
        }
        while (note < t.notes.size() && t.notes[note].tick == now) {
            const Event& e = t.notes[note++];
            // A note with velocity 0 ends the note; a note off says so to every sequencer.
            if (e.b == 0) out->push_back(channelEvent(now, uint8_t(0x80 | ch), e.a, 64));
            else out->push_back(channelEvent(now, uint8_t(0x90 | ch), e.a, e.b));
        }
    }
}

int powerOfTwo(uint32_t v) {
    for (int k = 0; k < 8; ++k) {
        if (v == (1u << k)) return k;
    }
    return -1;
}

}  // namespace

bool midiFromSong(const Song& song, const std::vector<std::string>& texts, MidiFile* file,
                  std::vector<std::string>* warnings, std::string* error) {
    *file = MidiFile{};
    file->format = 1;
    MidiTrack conductor;
    std::vector<MidiEvent>& events = conductor.events;
    if (song.timeDivision > kMaxMidiDivision) {
        file->division = kMaxMidiDivision;
        const uint32_t d = song.timeDivision;
        events.push_back(carryEvent(0, kCarryDivision, {uint8_t(d >> 24), uint8_t(d >> 16), uint8_t(d >> 8), uint8_t(d)}));
        if (warnings) {
            warnings->push_back("the time division " + std::to_string(d) +
                                " does not fit a MIDI file; it travels in a song event, and a sequencer shows another tempo");
        }
    } else {
        file->division = uint16_t(song.timeDivision);
    }
    const GlobalEntry* previous = nullptr;
    for (const GlobalEntry& g : song.globals) {
        if (g.tempo > 0xFFFFFF) {
            *error = "the tempo " + std::to_string(g.tempo) + " at tick " + std::to_string(g.tick) +
                     " does not fit a MIDI tempo event";
            return false;
        }
        // Every entry starts with its tempo, so that each one starts a new entry when read.
        events.push_back(metaEvent(g.tick, kMetaTempo, {uint8_t(g.tempo >> 16), uint8_t(g.tempo >> 8), uint8_t(g.tempo)}));
        // A signature is written for the first entry and then on changes; when the file is read,
        // an entry without one inherits the values in force.
        if (!previous || previous->numerator != g.numerator || previous->denominator != g.denominator ||
            previous->third != g.third) {
            // A denominator of 6 is no power of two: the standard event says 2^2 = 4 to other
            // sequencers, and the carried one right after it restores 6. Nothing may be inserted
            // between the two.
            const int power = powerOfTwo(g.denominator);
            events.push_back(metaEvent(g.tick, kMetaTimeSignature,
                                       {g.numerator, uint8_t(power < 0 ? 2 : power), 24, g.third}));
            if (power < 0) events.push_back(carryEvent(g.tick, kCarrySignature, {g.numerator, g.denominator, g.third}));
        }
        previous = &g;
    }
    // A speech block that ends in zero bytes beyond its texts keeps its size.
    const std::vector<uint8_t> needed = buildSpeechBlock(texts);
    // If the texts need 17 bytes and the block has 20, the last three being zero, the size 20 is
    // carried. Other differences from the rebuilt block are not recorded here.
    if (!needed.empty() && song.speechBlock.size() > needed.size() &&
        std::equal(needed.begin(), needed.end(), song.speechBlock.begin()) &&
        std::all_of(song.speechBlock.begin() + needed.size(), song.speechBlock.end(), [](uint8_t b) { return b == 0; })) {
        const uint32_t n = uint32_t(song.speechBlock.size());
        // Placed after the other events of tick 0, so that it does not part a time signature from
        // its carried correction. The search relies on the events being in tick order.
        auto first = std::upper_bound(events.begin(), events.end(), 0u,
                                      [](uint32_t tick, const MidiEvent& e) { return tick < e.tick; });
        events.insert(first, carryEvent(0, kCarrySpeechSize, {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}));
    }
    // The last tick goes after every global event of its tick.
    auto at = std::upper_bound(events.begin(), events.end(), song.lastTick,
                               [](uint32_t tick, const MidiEvent& e) { return tick < e.tick; });
    // This event also makes songFromMidi treat the file as a song's own: no controllers are
    // repeated at program changes, and no closing event is added unless the options give an end.
    events.insert(at, carryEvent(song.lastTick, kCarryEnd, {}));
    conductor.endTick = events.back().tick;
    file->tracks.push_back(std::move(conductor));

    for (int ch = 0; ch < 16; ++ch) {
        const ChannelTrack& t = song.channels[ch];
        const bool sings = ch == 15 && !texts.empty();
        if (t.notes.empty() && !sings) continue;
        MidiTrack track;
        const std::string name = "channel " + std::to_string(ch + 1);
        track.events.push_back(metaEvent(0, kMetaTrackName, std::vector<uint8_t>(name.begin(), name.end())));
        if (sings) {
            // The prefix is what channelSixteenLyrics goes by, and it works without any channel
            // event in the track.
            track.events.push_back(metaEvent(0, kMetaChannelPrefix, {15}));
            for (const std::string& text : texts) {
                track.events.push_back(metaEvent(0, kMetaLyric, std::vector<uint8_t>(text.begin(), text.end())));
            }
        }
        channelEvents(t, ch, &track.events);
        track.endTick = track.events.back().tick;
        file->tracks.push_back(std::move(track));
    }
    return true;
}

}  // namespace authoring
