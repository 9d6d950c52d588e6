/*
 * Converts between TOML text and the byte blocks of patches, drum sounds and global settings, in
 * both directions. Reading parses the whole document first; walkParams then matches its tables
 * against a ParamInfo table and writes values over defaults filled in beforehand, so an omitted
 * key keeps its default. Keys that are no parameters, such as polyphony, go to callbacks layered
 * by parsePatchTable and parseDrum. The first error ends the reading and passes up as false with
 * one message. Writing uses the same ParamInfo and symbol tables, so files and the key reference
 * agree on names.
 */
#include "authoring/bank_text.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>

#include "authoring/patch_params.h"

namespace authoring {

namespace {

std::string lineOf(const toml::source_region& where) {
    return std::to_string(where.begin.line);
}

// Fails with "NAME:LINE: KEY: message".
bool fail(std::string* error, const std::string& name, const toml::source_region& where,
          const std::string& key, const std::string& message) {
    // A caller that wants no message passes null. The result is false either way, so a parser can
    // report and give up in one return statement.
    if (error) *error = name + ":" + lineOf(where) + ": " + key + ": " + message;
    return false;
}

// Takes decimal digits only, no sign or spaces, and leaves value alone on failure. max must not
// exceed 255, as the result is stored in a byte. The limit of three digits keeps v at 999 or less.
bool parseSmallNumber(std::string_view text, unsigned max, uint8_t* value) {
    if (text.empty() || text.size() > 3) return false;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    // A leading zero is refused, so a number has one spelling: "7" passes and "07" does not. Thus
    // program.7 and program.07 cannot both claim one slot.
    if (v > max || (text.size() > 1 && text[0] == '0')) return false;
    *value = uint8_t(v);
    return true;
}

std::string expectation(const ParamInfo& p) {
    std::string text = "a whole number 0 to 127";
    if (p.symbols) text += " or one of " + symbolList(*p.symbols);
    if (p.flag) text += ", or true or false";
    return text;
}

// One parameter value: a number, a symbol of the parameter's set, or a flag.
bool parseValue(const toml::node& node, const ParamInfo& p, const std::string& name, const std::string& key,
                uint8_t* value, std::string* error) {
    // A number is accepted for parameters with symbols too, without a check against them;
    // formatValue relies on this for bytes that have no symbol.
    if (auto n = node.as_integer()) {
        const int64_t v = n->get();
        if (v < 0 || v > kParamMax) {
            return fail(error, name, node.source(), key, std::to_string(v) + " is out of range (0 to 127)");
        }
        *value = uint8_t(v);
        return true;
    }
    if (auto s = node.as_string()) {
        if (p.symbols && symbolValue(*p.symbols, s->get(), value)) return true;
        if (!p.symbols) {
            return fail(error, name, node.source(), key, "\"" + s->get() + "\" is not a number (0 to 127)");
        }
        return fail(error, name, node.source(), key,
                    "unknown " + std::string(p.symbols->what) + " \"" + s->get() + "\" (" +
                        symbolList(*p.symbols) + ", or a number 0 to 127)");
    }
    if (auto b = node.as_boolean()) {
        if (p.flag) {
            *value = b->get() ? 1 : 0;
            return true;
        }
    }
    return fail(error, name, node.source(), key, "expected " + expectation(p));
}

const ParamInfo* findIn(const ParamInfo* table, int count, const std::string& key) {
    for (int i = 0; i < count; ++i) {
        if (key == table[i].key) return &table[i];
    }
    return nullptr;
}

// prefix comes with its final dot, so "osc1." matches osc1.mode while "osc." does not.
bool isUnit(const ParamInfo* table, int count, const std::string& prefix) {
    for (int i = 0; i < count; ++i) {
        if (std::string_view(table[i].key).substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

// Walks a table of parameter keys (dotted keys and subtables alike) and stores the values
// of the keys it knows; handleOther gets the other keys of the top level and answers 1
// for a key it took, 0 for one it does not know, -1 after an error.
template <typename Other>
bool walkParams(const toml::table& table, const std::string& prefix, const std::string& path,
                const ParamInfo* params, int count, Other handleOther, uint8_t* bytes, const std::string& name,
                std::string* error) {
    for (auto&& [k, node] : table) {
        // A dotted key such as osc1.mode arrives as a table osc1 holding mode, just as a subtable
        // does. prefix rebuilds the key as "osc1." + "mode" for the lookup, and path adds the part
        // that only messages need.
        const std::string key = prefix + std::string(k.str());
        const std::string full = path + key;
        if (auto sub = node.as_table()) {
            // A table that is no group of parameters may still belong to the caller, as a drum
            // sound's keys = { 35 = 36 } does. Below the top level nothing is handed over, and
            // such a table is an unknown key.
            if (!isUnit(params, count, key + ".")) {
                const int handled = prefix.empty() ? handleOther(key, node) : 0;
                if (handled < 0) return false;
                if (handled > 0) continue;
                return fail(error, name, k.source(), full, "unknown key");
            }
            if (!walkParams(*sub, key + ".", path, params, count, handleOther, bytes, name, error)) return false;
            continue;
        }
        if (const ParamInfo* p = findIn(params, count, key)) {
            // p->byte is the offset into the block, so bytes has to reach as far as the table's
            // highest byte. Values stored before an error stay there.
            if (!parseValue(node, *p, name, full, &bytes[p->byte], error)) return false;
            continue;
        }
        // A plain value is looked up as a parameter first; polyphony and routings arrive here
        // because the lookup fails. After -1 the callback has already set the message, and calling
        // fail again would overwrite it.
        const int handled = prefix.empty() ? handleOther(key, node) : 0;
        if (handled < 0) return false;
        if (handled == 0) return fail(error, name, k.source(), full, "unknown key");
    }
    return true;
}

bool parseRouting(const toml::node& node, const std::string& name, const std::string& key, Routing* routing,
                  std::string* error) {
    auto s = node.as_string();
    if (!s) return fail(error, name, node.source(), key, "expected a string \"SOURCE AMOUNT DESTINATION\"");
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word, so the same branch stores it as the others. Runs of
    // spaces or tabs give no empty words.
    for (char c : s->get() + " ") {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (words.size() != 3) {
        return fail(error, name, node.source(), key,
                    "\"" + s->get() + "\" is not SOURCE AMOUNT DESTINATION (for example \"env2 100 filter1.cutoff\")");
    }
    // Names are tried before numbers, so a source without a symbol can be given by its byte. "env2
    // 100 filter1.cutoff" stores the bytes of env2 and filter1.cutoff and the amount 100, which
    // stands for (100 - 64) / 64 = 0.5625 of the source.
    if (!symbolValue(routingSources(), words[0], &routing->source) &&
        !parseSmallNumber(words[0], 255, &routing->source)) {
        return fail(error, name, node.source(), key,
                    "unknown source \"" + words[0] + "\" (" + symbolList(routingSources()) + ", or a number 0 to 255)");
    }
    if (!parseSmallNumber(words[1], kParamMax, &routing->amount)) {
        return fail(error, name, node.source(), key,
                    "amount \"" + words[1] + "\" is not a number 0 to 127 (64 = none)");
    }
    if (const ParamInfo* p = findPatchParam(words[2])) {
        routing->destination = p->byte;
    } else if (!parseSmallNumber(words[2], 255, &routing->destination)) {
        return fail(error, name, node.source(), key,
                    "unknown destination \"" + words[2] + "\" (a patch key such as filter1.cutoff, or a number 0 to 255)");
    }
    return true;
}

// extra takes the keys a program does not know (a drum sound's), answering as handleOther.
template <typename Extra>
bool parsePatchTable(const toml::table& table, const std::string& name, const std::string& path, Patch* patch,
                     Extra extra, std::string* error) {
    auto other = [&](const std::string& key, const toml::node& node) -> int {
        auto bad = [&](const std::string& message) {
            fail(error, name, node.source(), path + key, message);
            return -1;
        };
        if (key == "name") {
            if (!node.is_string()) return bad("expected a string");
            // The answer is not used: a program's callback answers 0 to every key, yet name is a
            // known key there too.
            extra(key, node);  // a drum sound keeps its name for messages
            return 1;
        }
        if (key == "polyphony") {
            auto n = node.as_integer();
            if (!n) return bad("expected a number of voices, 1 to 255");
            // The range is tested on the 64-bit number, before the cast to a byte would turn 256
            // into 0.
            if (n->get() < 1 || n->get() > 255) return bad(std::to_string(n->get()) + " is out of range (1 to 255 voices)");
            patch->polyphony = uint8_t(n->get());
            return 1;
        }
        if (key == "routings") {
            auto list = node.as_array();
            if (!list) return bad("expected a list of routings");
            if (list->size() > 255) return bad(std::to_string(list->size()) + " routings (at most 255)");
            patch->routings.clear();
            for (size_t i = 0; i < list->size(); ++i) {
                Routing r;
                if (!parseRouting((*list)[i], name, path + key + "[" + std::to_string(i) + "]", &r, error)) return -1;
                patch->routings.push_back(r);
            }
            return 1;
        }
        return extra(key, node);
    };
    // patch has to hold its defaults on entry, since only the keys present in the table are
    // written.
    return walkParams(table, "", path, patchParams(), kPatchParamCount, other, patch->params, name, error);
}

bool parseProgram(const toml::table& table, const std::string& name, const std::string& path, Patch* patch,
                  std::string* error) {
    // Answers 0 throughout, so a key that parsePatchTable does not take itself is reported as
    // unknown.
    auto none = [](const std::string&, const toml::node&) { return 0; };
    return parsePatchTable(table, name, path, patch, none, error);
}

bool parseDrum(const toml::table& table, const std::string& name, const std::string& path, DrumSound* drum,
               std::string* error) {
    auto extra = [&](const std::string& key, const toml::node& node) -> int {
        auto bad = [&](const toml::node& at, const std::string& full, const std::string& message) {
            fail(error, name, at.source(), full, message);
            return -1;
        };
        if (key == "name") {
            drum->name = node.as_string()->get();  // checked as a string before
            return 1;
        }
        if (key == "share") {
            auto n = node.as_integer();
            if (!n || n->get() < 0 || n->get() > 16) return bad(node, path + key, "expected a drum sound number 1 to 16, or 0");
            // Whether that sound exists cannot be told yet, as its table may come later; parseBank
            // checks it once all drum sounds are read.
            drum->share = int(n->get());
            return 1;
        }
        if (key != "keys") return 0;
        auto keys = node.as_table();
        if (!keys) return bad(node, path + key, "expected a table of percussion keys and notes, { 35 = 36, 36 = 36 }");
        for (auto&& [k, value] : *keys) {
            const std::string full = path + key + "." + std::string(k.str());
            uint8_t percussion;
            if (!parseSmallNumber(k.str(), 127, &percussion)) return bad(value, full, "a percussion key is 0 to 127");
            auto note = value.as_integer();
            if (!note || note->get() < 0 || note->get() > 127) return bad(value, full, "expected the note to play, 0 to 127");
            // The two arrays go together: { 35 = 36 } sets keys[35] to true and notes[35] to 36.
            // Note 0 is valid, so only keys tells whether a percussion key is used.
            drum->keys[percussion] = true;
            drum->notes[percussion] = uint8_t(note->get());
        }
        return 1;
    };
    return parsePatchTable(table, name, path, &drum->patch, extra, error);
}

// Starts from the defaults whatever globals held before, which also gives the vector the length
// walkParams writes into. path is "globals." inside a bank and empty for a separate file, so
// messages show the key as it stands in the file.
bool parseGlobalTable(const toml::table& table, const std::string& name, const std::string& path,
                      std::vector<uint8_t>* globals, std::string* error) {
    *globals = defaultGlobals();
    auto none = [](const std::string&, const toml::node&) { return 0; };
    return walkParams(table, "", path, globalParams(), kGlobalParamCount, none, globals->data(), name, error);
}

// Turns the parser's exception into the false and message that the callers expect. A syntax error
// belongs to no key, so the message has only the name, line and description.
bool parseDocument(std::string_view text, const std::string& name, toml::table* root, std::string* error) {
    try {
        *root = toml::parse(text, name);
    } catch (const toml::parse_error& e) {
        if (error) {
            *error = name + ":" + lineOf(e.source()) + ": " + std::string(e.description());
        }
        return false;
    }
    return true;
}

// Falls back to the number where the byte has no symbol or a flag holds more than 1, so the exact
// byte is kept instead of a name that does not fit.
std::string formatValue(const ParamInfo& p, uint8_t value) {
    if (p.symbols) {
        if (const char* s = symbolName(*p.symbols, value)) return std::string("\"") + s + "\"";
    }
    if (p.flag && value <= 1) return value ? "true" : "false";
    return std::to_string(value);
}

// Writes the keys of a table in byte order, a blank line between units.
void writeParams(std::string& out, const ParamInfo* table, int count, const uint8_t* bytes, size_t size) {
    std::string unit;
    // Entry i of the table is taken to describe byte i, whereas walkParams goes by p->byte, so the
    // table has to list the bytes in order without gaps. size ends the loop early for a shorter
    // block.
    for (int i = 0; i < count && size_t(i) < size; ++i) {
        const std::string key = table[i].key;
        // The unit is the key up to its last dot, osc1 for osc1.mode. Without a dot rfind gives
        // npos, substr takes the whole key, and the key is a unit of its own.
        const std::string thisUnit = key.substr(0, key.rfind('.'));
        if (i > 0 && thisUnit != unit) out += "\n";
        unit = thisUnit;
        out += key + " = " + formatValue(table[i], bytes[i]) + "\n";
    }
}

// The inverse of parseRouting: a source or destination without a name is written as its number,
// which parseRouting also accepts.
std::string routingText(const Routing& r) {
    const char* source = symbolName(routingSources(), r.source);
    const char* destination = destinationName(r.destination);
    return (source ? std::string(source) : std::to_string(r.source)) + " " + std::to_string(r.amount) + " " +
           (destination ? std::string(destination) : std::to_string(r.destination));
}

}  // namespace

Patch defaultPatch() {
    Patch patch;
    // Fills by index, so this too needs entry i of the table to describe byte i.
    for (int i = 0; i < kPatchParamCount; ++i) patch.params[i] = patchParams()[i].defaultValue;
    patch.polyphony = kDefaultPolyphony;
    return patch;
}

std::vector<uint8_t> defaultGlobals() {
    std::vector<uint8_t> globals(kGlobalParamCount);
    for (int i = 0; i < kGlobalParamCount; ++i) globals[i] = globalParams()[i].defaultValue;
    return globals;
}

// A syntax error leaves bank as it was, while a later error leaves it partly filled, so its
// content counts only when the result is true.
bool parseBank(std::string_view text, const std::string& name, Bank* bank, std::string* error) {
    toml::table root;
    if (!parseDocument(text, name, &root, error)) return false;
    *bank = Bank{};
    // Programs are gathered by number first because the parsed table is walked in the text order
    // of its keys, where "10" comes before "2".
    Patch programs[kMaxPrograms];
    bool defined[kMaxPrograms] = {};
    int count = 0;
    for (auto&& [k, node] : root) {
        const std::string key(k.str());
        if (key == "globals") {
            auto table = node.as_table();
            if (!table) return fail(error, name, node.source(), key, "expected a table of global parameters");
            if (!parseGlobalTable(*table, name, "globals.", &bank->globals, error)) return false;
            bank->hasGlobals = true;
            continue;
        }
        if (key == "drums") {
            auto table = node.as_table();
            if (!table) return fail(error, name, node.source(), key, "expected tables [drums.1], [drums.2], ...");
            for (auto&& [number, entry] : *table) {
                const std::string path = "drums." + std::string(number.str());
                uint8_t n;
                if (!parseSmallNumber(number.str(), 16, &n) || n == 0) {
                    return fail(error, name, number.source(), path, "a drum sound number is 1 to 16");
                }
                auto drumTable = entry.as_table();
                if (!drumTable) return fail(error, name, entry.source(), path, "expected a table of patch keys");
                DrumSound drum;
                drum.number = n;
                drum.patch = defaultPatch();
                if (!parseDrum(*drumTable, name, path + ".", &drum, error)) return false;
                bank->drums.push_back(std::move(drum));
            }
            // Sorting turns text order into number order. No two sounds share a number, as TOML
            // refuses a repeated table and parseSmallNumber a leading zero.
            std::sort(bank->drums.begin(), bank->drums.end(),
                      [](const DrumSound& a, const DrumSound& b) { return a.number < b.number; });
            // Runs after the last sound is read, so share may name a later one. With only sounds 1
            // and 2 defined, share = 2 in sound 1 passes, share = 1 there names itself, and share
            // = 3 names a sound that does not exist.
            for (const DrumSound& d : bank->drums) {
                const bool known = std::any_of(bank->drums.begin(), bank->drums.end(),
                                               [&](const DrumSound& o) { return o.number == d.share; });
                if (d.share != 0 && (d.share == d.number || !known)) {
                    return fail(error, name, table->source(), "drums." + std::to_string(d.number) + ".share",
                                "shares " + (d.share == d.number ? std::string("itself") : "drum sound " + std::to_string(d.share) +
                                                                                               ", which the bank does not define"));
                }
            }
            continue;
        }
        if (key != "program") return fail(error, name, k.source(), key, "unknown key (program, drums or globals)");
        auto table = node.as_table();
        if (!table) return fail(error, name, node.source(), key, "expected tables [program.0], [program.1], ...");
        for (auto&& [number, entry] : *table) {
            const std::string path = "program." + std::string(number.str());
            uint8_t program;
            if (!parseSmallNumber(number.str(), kMaxPrograms - 1, &program)) {
                return fail(error, name, number.source(), path, "a program number is 0 to 127");
            }
            auto patchTable = entry.as_table();
            if (!patchTable) return fail(error, name, entry.source(), path, "expected a table of patch keys");
            programs[program] = defaultPatch();
            if (!parseProgram(*patchTable, name, path + ".", &programs[program], error)) return false;
            defined[program] = true;
            if (program + 1 > count) count = program + 1;
        }
    }
    // Gaps are filled so that the index of a patch is its program number. Programs 0 and 3 give
    // four patches, with defined true, false, false, true.
    for (int p = 0; p < count; ++p) {
        bank->patches.push_back(defined[p] ? programs[p] : defaultPatch());
        bank->defined.push_back(defined[p]);
    }
    return true;
}

bool parseGlobals(std::string_view text, const std::string& name, std::vector<uint8_t>* globals,
                  std::string* error) {
    toml::table root;
    if (!parseDocument(text, name, &root, error)) return false;
    // The whole document is the global table here, so its keys stand at the top level and path is
    // empty. After an error in a key, globals holds the defaults and the values read so far.
    return parseGlobalTable(root, name, "", globals, error);
}

// Writes a table for every patch, fillers of gaps included, so a bank read back from this text
// counts all of its programs as defined.
std::string writeBank(const std::vector<Patch>& patches, const std::vector<uint8_t>* globals) {
    std::string out =
        "# Patch bank: one [program.N] table per program. Omitted keys take their defaults;\n"
        "# values are 0 to 127 or a symbol. Routings read SOURCE AMOUNT DESTINATION, where\n"
        "# the amount 64 adds nothing, 0 subtracts the source in full and 127 adds 63/64 of it.\n"
        "# 'pendulum compile --list-keys' lists every key.\n";
    for (size_t p = 0; p < patches.size(); ++p) {
        const Patch& patch = patches[p];
        out += "\n[program." + std::to_string(p) + "]\n";
        out += "polyphony = " + std::to_string(patch.polyphony) + "\n\n";
        writeParams(out, patchParams(), kPatchParamCount, patch.params, kPatchParamCount);
        out += "\nroutings = [";
        // Every routing gets a comma, the last one too, which TOML allows in an array.
        for (const Routing& r : patch.routings) out += "\n  \"" + routingText(r) + "\",";
        out += patch.routings.empty() ? "]\n" : "\n]\n";
    }
    if (globals) {
        out += "\n[globals]\n";
        writeParams(out, globalParams(), kGlobalParamCount, globals->data(), globals->size());
    }
    return out;
}

// The keys stand at the top level without a [globals] header, the form that parseGlobals reads.
std::string writeGlobals(const std::vector<uint8_t>& globals) {
    std::string out = "# Global parameters: reverb, delay and master section, 0 to 127 each.\n\n";
    writeParams(out, globalParams(), kGlobalParamCount, globals.data(), globals.size());
    return out;
}

std::string keyReference() {
    std::string out;
    auto list = [&](const char* title, const ParamInfo* table, int count) {
        out += title;
        for (int i = 0; i < count; ++i) {
            const ParamInfo& p = table[i];
            char line[160];
            // A row has to fit in 159 characters with its newline; snprintf cuts a longer one at
            // the end, and the newline goes first.
            std::snprintf(line, sizeof line, "  %-26s byte %2d  default %-18s %s\n", p.key, p.byte,
                          formatValue(p, p.defaultValue).c_str(), p.meaning);
            out += line;
            if (p.symbols) out += std::string(32, ' ') + "values: " + symbolList(*p.symbols) + "\n";
        }
    };
    list("Patch keys (under [program.N] and [drums.N]; polyphony 1 to 255, default 8):\n", patchParams(),
         kPatchParamCount);
    out += "Drum sounds ([drums.N], N 1 to 16): keys = { KEY = NOTE, ... } maps MIDI channel 10's\n"
           "  percussion keys onto notes of the sound; share = M plays it on sound M's channel\n"
           "  when the song leaves none of its own\n";
    // The figures are typed text and do not follow the code: 344.5 is 44,100 / 128, and 63/64 is
    // (127 - 64) / 64.
    out += "\nRouting sources: " + symbolList(routingSources()) +
           " (or 0 to 255; 12 and above is the note)\n"
           "Routing amounts: the share of the source's value added, (amount - 64) / 64, in the\n"
           "  destination's own units: 0 subtracts it whole, 64 adds nothing, 127 adds 63/64 of it\n"
           "  (velocity 1 to 127, controllers 0 to 127, envelopes and LFOs their output, the note\n"
           "  2 x (note - 48))\n"
           "Routing destinations: any patch key above (or 0 to 255; above 87 does nothing)\n"
           "Envelope times are counted in frames of 128 samples, 344.5 per second at 44,100 Hz.\n\n";
    list("Global keys (a globals file, or [globals] in the bank):\n", globalParams(), kGlobalParamCount);
    return out;
}

}  // namespace authoring
