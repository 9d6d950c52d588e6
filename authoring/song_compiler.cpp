/*
 * Compiles a MIDI file, a patch bank and optional globals and texts into a song image, and splits
 * an image into such files again. The order in compileSong matters: the bank is parsed before the
 * MIDI import, which needs its drum sounds, and the patches are chosen after the import, which
 * finds out what programs are played. The finished image must then pass the player's own
 * validator. exportSong goes the other way and compiles its result once more to compare it with
 * its input. Faults that stop the work go to the error string, tolerable losses to the warnings.
 */
#include "authoring/song_compiler.h"

#include <algorithm>
#include <cstring>

#include "authoring/bank_text.h"
#include "authoring/patch_params.h"
#include "player/song_validator.h"

namespace authoring {

namespace {

constexpr size_t kMaxTexts = 256;         // the player's text table
constexpr size_t kSungTexts = 64;         // the speech voice's text slots
constexpr size_t kMaxSpeechBlock = 8191;  // a larger block is not read at all

// Numbers in the speech block and the patch map are little-endian, unlike those of a MIDI file.
// The caller must make sure that four bytes are there.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

size_t eventCount(const Song& song) {
    size_t n = song.globals.size();
    for (const ChannelTrack& t : song.channels) {
        n += t.notes.size() + t.programs.size() + t.bends.size();
        for (const auto& c : t.controllers) n += c.size();
    }
    return n;
}

// The texts the player reads from a speech block.
std::vector<std::string> readTexts(const std::vector<uint8_t>& block, std::vector<std::string>* warnings) {
    std::vector<std::string> texts;
    if (block.empty()) return texts;
    if (block.size() > kMaxSpeechBlock) {
        warnings->push_back("the speech block of " + std::to_string(block.size()) +
                            " bytes is too large to be read by the player; it is not exported");
        return texts;
    }
    if (block.size() < 4) return texts;
    // The block starts with a 32-bit count, followed by 32-bit offsets from the block's start. The
    // count is limited here before the loop relies on it.
    const size_t count = std::min<size_t>(le32(block.data()), kMaxTexts);
    // Entry j takes the bytes from 4 + 4j to 7 + 4j, so it is whole when 8 + 4j does not exceed
    // the size: 12 bytes have room for entries 0 and 1.
    for (size_t j = 0; j < count && 8 + 4 * j <= block.size(); ++j) {
        const uint32_t offset = le32(block.data() + 4 + 4 * j);
        // The list ends at a bad offset; skipping just that entry would move the later texts to
        // lower numbers.
        if (offset >= block.size()) break;
        const char* s = reinterpret_cast<const char*>(block.data() + offset);
        // The length is bounded by the rest of the block, for a last text without its zero byte.
        texts.emplace_back(s, strnlen(s, block.size() - offset));
    }
    return texts;
}

// The patches of programs 0 to 127 that the map's offset table holds, each read only
// where it lies inside the map; a patch that cannot be written into a bank becomes the
// default patch (the loader's checks guarantee that the song never selects it).
std::vector<Patch> readPatches(const std::vector<uint8_t>& map, std::vector<std::string>* warnings) {
    std::vector<Patch> patches;
    if (map.size() < 4) return patches;
    // The first patch follows the offset table, so the first offset also tells the table's size:
    // an offset of 16 means four programs.
    size_t count = le32(map.data()) / 4;
    if (count > map.size() / 4) count = map.size() / 4;
    if (count > size_t(kMaxPrograms)) {
        warnings->push_back("the patch map holds " + std::to_string(count) +
                            " programs; only programs 0 to 127 can be selected, and only they are exported");
        count = kMaxPrograms;
    }
    for (size_t k = 0; k < count; ++k) {
        const uint32_t offset = le32(map.data() + 4 * k);
        const std::string which = "program " + std::to_string(k);
        // A patch is 88 parameter bytes, the polyphony, the routing count and 3 bytes a routing,
        // so two routings make 96 bytes. The first test must stay first, because it makes the
        // count at offset + 89 readable. The sums are 64-bit, so a huge offset cannot wrap into
        // range.
        if (uint64_t(offset) + 90 > map.size() || uint64_t(offset) + 90 + 3u * map[offset + 89] > map.size()) {
            warnings->push_back(which + " lies outside the patch map; it is exported as the default patch");
            // A placeholder, not a gap: the position in the vector is the program number, and
            // leaving one out would renumber the rest.
            patches.push_back(defaultPatch());
            continue;
        }
        const uint8_t* p = map.data() + offset;
        Patch patch;
        std::memcpy(patch.params, p, 88);
        patch.polyphony = p[88];
        for (int r = 0; r < p[89]; ++r) patch.routings.push_back(Routing{p[90 + 3 * r], p[91 + 3 * r], p[92 + 3 * r]});
        const bool bytesInRange = std::all_of(p, p + 88, [](uint8_t b) { return b <= kParamMax; });
        // The loader refuses such a patch on a program the song plays, so this one is
        // never heard.
        const bool amountsInRange =
            std::all_of(patch.routings.begin(), patch.routings.end(), [](const Routing& r) { return r.amount <= kParamMax; });
        if (!bytesInRange || !amountsInRange || patch.polyphony == 0) {
            warnings->push_back(which + " has " +
                                (!bytesInRange     ? "parameter bytes above 127"
                                 : !amountsInRange ? "routing amounts above 127"
                                                   : "polyphony 0") +
                                "; it is exported as the default patch");
            patches.push_back(defaultPatch());
            continue;
        }
        patches.push_back(std::move(patch));
    }
    return patches;
}

// When one vector is the start of the other, the result is the shorter length. Equal vectors give
// their length too, so the caller has to compare them first.
size_t firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return i;
    }
    return n;
}

// The patches of the song's patch map. An own bank gives all of its programs, as they
// stand; the General MIDI bank alone gives only the programs the song plays. A program
// the bank lacks comes from the General MIDI bank (unless strict), and every drum sound
// takes a program number the song does not select.
bool choosePatches(const CompileInput& input, const Bank& bank, bool ownBank, MidiImport* imported,
                   std::vector<Patch>* patches, CompileOutput* output, std::string* error) {
    std::vector<std::string>* warnings = &output->warnings;
    const TextInput& primary = ownBank ? input.bank : input.generalMidi;
    bool used[kMaxPrograms] = {};
    for (const ProgramUse& use : imported->programUses) used[use.program] = true;
    bool drumChannel[16] = {};
    for (const DrumChannel& d : imported->drumChannels) drumChannel[d.channel] = true;
    for (int ch = 0; ch < 16; ++ch) {
        const ChannelTrack& t = imported->song.channels[ch];
        // Until its first program change a channel plays program 0.
        if (!drumChannel[ch] && !t.notes.empty() && (t.programs.empty() || t.notes.front().tick < t.programs.front().tick)) {
            // A program change on the same tick as the first note counts as coming before it.
            used[0] = true;
        }
    }
    // A number within the bank's size may still be a gap, so the flag is asked as well.
    auto defines = [&](size_t p) { return p < bank.patches.size() && bank.defined[p]; };
    if (ownBank) {
        *patches = bank.patches;
    } else {
        for (size_t p = 0; p < bank.patches.size(); ++p) {
            if (used[p] && defines(p)) {
                // The programs come in rising order, so this only grows the vector, and unplayed
                // numbers in between get the default patch. A song that plays 0 and 40 gives 41
                // entries.
                patches->resize(p + 1, defaultPatch());
                (*patches)[p] = bank.patches[p];
            }
        }
    }
    std::vector<uint8_t> missing;
    for (int p = 0; p < kMaxPrograms; ++p) {
        if (used[p] && !defines(p)) missing.push_back(uint8_t(p));
    }
    if (!missing.empty()) {
        // The General MIDI bank can help out only when it is not already the primary bank.
        const bool fallback = ownBank && !input.strict && input.generalMidi.given;
        if (!fallback) {
            // Looks for the program change to name in the message. The loop runs to its end only
            // when the missing program is the implied program 0, for which there is no event to
            // point at.
            for (const ProgramUse& use : imported->programUses) {
                if (defines(use.program)) continue;
                *error = input.midiName + ": track " + std::to_string(use.track) + ", tick " + std::to_string(use.tick) +
                         ": MIDI channel " + std::to_string(use.channel + 1) + " selects program " +
                         std::to_string(use.program) + ", which " + primary.name + " does not define";
                return false;
            }
            *error = input.midiName + ": a channel plays notes before its first program change, and " + primary.name +
                     " does not define program 0";
            return false;
        }
        Bank general;
        // Beside an own bank, the General MIDI text is parsed only when a program is missing, so
        // an error in it shows up only then.
        if (fallback && !parseBank(input.generalMidi.text, input.generalMidi.name, &general, error)) return false;
        std::string list;
        for (uint8_t p : missing) {
            if (p >= general.patches.size() || !general.defined[p]) {
                *error = input.midiName + ": the song plays program " + std::to_string(p) + ", which neither " +
                         primary.name + " nor " + input.generalMidi.name + " defines";
                return false;
            }
            if (patches->size() <= p) patches->resize(p + 1, defaultPatch());
            (*patches)[p] = general.patches[p];
            list += (list.empty() ? "" : ", ") + std::to_string(p);
        }
        warnings->push_back(input.midiName + ": " + primary.name + " lacks program" + (missing.size() == 1 ? " " : "s ") +
                            list + "; " + (missing.size() == 1 ? "it plays" : "they play") + " the sound" +
                            (missing.size() == 1 ? "" : "s") + " of " + input.generalMidi.name);
    }
    // Drum sounds go first where the map holds nothing the song could select.
    std::vector<bool> taken(kMaxPrograms);
    // Marks the numbers that drum sounds may not use. Programs the own bank defines but the song
    // does not play stay available as a second choice.
    for (int p = 0; p < kMaxPrograms; ++p) taken[p] = used[p];
    // Gives the lowest free program number, or -1. Without alsoDefined it passes over what the own
    // bank defines: if that is 0 to 9 and the song plays 0 and 1, the first drum sound goes to 10.
    // With alsoDefined it may replace an unplayed program, here 2.
    auto freeSlot = [&](bool alsoDefined) -> int {
        for (int p = 0; p < kMaxPrograms; ++p) {
            const bool holds = ownBank && size_t(p) < bank.defined.size() && bank.defined[p];
            if (!taken[p] && (alsoDefined || !holds)) return p;
        }
        return -1;
    };
    for (const DrumChannel& d : imported->drumChannels) {
        int slot = freeSlot(false);
        if (slot < 0) slot = freeSlot(true);
        ChannelTrack& t = imported->song.channels[d.channel];
        if (slot < 0) {
            warnings->push_back(input.midiName + ": the song selects every program number, so the drum sound " +
                                bank.drums[d.sound].name + " has none and is dropped");
            // Emptying the whole track takes the channel's notes out of the song, so it no longer
            // counts as playing.
            t = ChannelTrack{};
            continue;
        }
        taken[slot] = true;
        output->drumChannels.push_back({d.channel, bank.drums[d.sound].name});
        if (patches->size() <= size_t(slot)) patches->resize(slot + 1, defaultPatch());
        (*patches)[slot] = bank.drums[d.sound].patch;
        // Points the channel at the slot its sound was given. The import must have left at least
        // one program change on a drum channel, as front() needs an element.
        t.programs.front().a = uint8_t(slot);
    }
    return true;
}

}  // namespace

// A newline ends a text, so a final one adds no empty text after it. Empty lines in between are
// kept, because a text's number is its line position counted from 0.
std::vector<std::string> parseTextsFile(const std::string& text) {
    std::vector<std::string> texts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        texts.push_back(std::move(line));
        start = end + 1;
    }
    return texts;
}

// After a false result the output can be partly filled, even with an image the validator refused,
// so it may be used only after true.
bool compileSong(const CompileInput& input, CompileOutput* output, std::string* error) {
    *output = CompileOutput{};
    MidiFile midi;
    std::string why;
    if (!readMidiFile(input.midi.data(), input.midi.size(), &midi, &why)) {
        *error = input.midiName + ": " + why;
        return false;
    }
    // Without a bank of its own the song takes the General MIDI bank's programs it plays.
    const bool ownBank = input.bank.given;
    const TextInput& primary = ownBank ? input.bank : input.generalMidi;
    if (!primary.given) {
        *error = "no patch bank was given";
        return false;
    }
    Bank bank;
    if (!parseBank(primary.text, primary.name, &bank, error)) return false;
    MidiImportOptions options = input.options;
    // The options point into bank, which therefore has to be parsed already and to stay alive
    // during the import.
    options.drums = &bank.drums;
    options.textsGiven = input.texts.given;
    MidiImport imported;
    if (!songFromMidi(midi, options, &imported, &why)) {
        *error = input.midiName + ": " + why;
        return false;
    }
    for (const std::string& w : imported.warnings) output->warnings.push_back(input.midiName + ": " + w);
    // A reference into imported, so the drum program numbers that choosePatches writes there reach
    // the song that is built below.
    Song& song = imported.song;
    // A globals file takes precedence over the globals in the bank, and those over the defaults.
    if (input.globals.given) {
        if (!parseGlobals(input.globals.text, input.globals.name, &song.globalParams, error)) return false;
    } else {
        song.globalParams = bank.hasGlobals ? bank.globals : defaultGlobals();
    }

    std::vector<std::string> texts = imported.texts;
    if (input.texts.given) {
        if (!texts.empty()) {
            output->warnings.push_back(input.midiName + ": the lyrics of MIDI channel 16 were ignored; the texts come from " +
                                       input.texts.name);
        }
        texts = parseTextsFile(input.texts.text);
    }
    const std::string textSource = input.texts.given ? input.texts.name : input.midiName;
    if (texts.size() > kMaxTexts) {
        *error = textSource + ": " + std::to_string(texts.size()) + " speech texts (at most 256)";
        return false;
    }
    for (size_t j = 0; j < texts.size(); ++j) {
        // Texts in the speech block end at a zero byte, so the rest of such a text would be lost.
        if (texts[j].find('\0') != std::string::npos) {
            *error = textSource + ": speech text " + std::to_string(j) + " holds a zero byte";
            return false;
        }
    }
    if (texts.size() > kSungTexts) {
        output->warnings.push_back(textSource + ": only the first 64 of " + std::to_string(texts.size()) +
                                   " speech texts can be sung");
    }
    song.speechBlock = buildSpeechBlock(texts);
    // The padded size comes from the file: it is checked before any padding is made.
    size_t speechSize = song.speechBlock.size();
    // The size from the import can only enlarge the block, and an empty block stays empty. With
    // 100 bytes of texts and a size of 128, 28 zero bytes are added.
    if (speechSize != 0 && imported.speechBlockSize > speechSize) speechSize = imported.speechBlockSize;
    if (speechSize > kMaxSpeechBlock) {
        *error = textSource + ": the speech texts take " + std::to_string(speechSize) + " bytes (at most 8191)";
        return false;
    }
    song.speechBlock.resize(speechSize, 0);

    std::vector<Patch> patches;
    // Has to run before the image is built: besides filling patches it rewrites the drum channels'
    // program changes.
    if (!choosePatches(input, bank, ownBank, &imported, &patches, output, error)) return false;
    bool plays = false;
    for (const ChannelTrack& t : song.channels) plays = plays || !t.notes.empty();
    // An empty bank is an error only when there are notes to play.
    if (plays && patches.empty()) {
        *error = primary.name + ": the bank defines no programs, and the song plays notes";
        return false;
    }
    song.patchMap = buildPatchMap(patches);

    if (!buildSongImage(song, &output->image, &why)) {
        *error = input.midiName + ": " + why;
        return false;
    }
    if (!player::validateSongImage(output->image.data(), output->image.size(), kCompileSampleRate, &why)) {
        *error = "the compiled song does not pass the loader's checks: " + why;
        return false;
    }
    // Adds 1 for each channel with notes, so a channel whose drum sound was dropped is not
    // counted.
    for (const ChannelTrack& t : song.channels) output->channels += !t.notes.empty();
    output->events = eventCount(song);
    output->programs = patches.size();
    output->texts = texts.size();
    return true;
}

bool exportSong(const uint8_t* image, size_t size, bool separateGlobals, ExportOutput* output, std::string* error) {
    *output = ExportOutput{};
    Song song;
    if (!readSongImage(image, size, &song, error)) return false;
    auto& warnings = output->warnings;

    std::vector<uint8_t> globals = song.globalParams;
    if (globals.size() != size_t(kGlobalParamCount)) {
        warnings.push_back("the global block holds " + std::to_string(globals.size()) + " bytes; the files hold 23");
        // A short block is filled with zeros, not with the parameter defaults, and a long one
        // loses its tail.
        globals.resize(kGlobalParamCount, 0);
    }
    const std::vector<std::string> texts = readTexts(song.speechBlock, &warnings);
    const std::vector<Patch> patches = readPatches(song.patchMap, &warnings);

    MidiFile midi;
    if (!midiFromSong(song, texts, &midi, &warnings, error)) return false;
    output->midi = writeMidiFile(midi);
    // The globals go either into the bank or into their own file; a null pointer keeps them out of
    // the bank.
    output->bank = writeBank(patches, separateGlobals ? nullptr : &globals);
    if (separateGlobals) output->globals = writeGlobals(globals);

    // Compile the files back and say so when that does not give this image again.
    CompileInput back;
    back.midiName = "the exported MIDI file";
    back.midi = output->midi;
    back.bank = {"the exported bank", output->bank, true};
    // The last member says whether the input is given, so the empty text is not parsed when the
    // globals are in the bank.
    back.globals = {"the exported globals", output->globals, separateGlobals};
    CompileOutput again;
    std::string why;
    // A failed or different round trip is only a warning: the files stay in the output and the
    // export still succeeds.
    if (!compileSong(back, &again, &why)) {
        warnings.push_back("the exported files do not compile back: " + why);
    } else if (again.image != std::vector<uint8_t>(image, image + size)) {
        const std::vector<uint8_t> original(image, image + size);
        warnings.push_back("compiling the exported files back gives a different image (first difference at byte " +
                           std::to_string(firstDifference(original, again.image)) +
                           "): the song is not laid out as compile lays it out");
    }
    return true;
}

}  // namespace authoring
