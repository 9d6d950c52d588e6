// The patch bank and globals files: what they accept, what they refuse and how they say so.
#include "authoring/bank_text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <set>
#include <string>

#include "authoring/patch_params.h"

namespace {

using authoring::Bank;
using authoring::Patch;

// Parses a text that must be accepted. EXPECT_TRUE does not stop the test, so after a refusal the
// caller still gets a bank in whatever state parseBank left it. Callers that index into patches or
// drums therefore assert the size first.
Bank parse(const std::string& text) {
    Bank bank;
    std::string error;
    EXPECT_TRUE(authoring::parseBank(text, "test.bank", &bank, &error)) << error;
    return bank;
}

// The counterpart of parse for texts that must be refused. The name handed to parseBank is what
// the expected messages start with, so changing "test.bank" here means changing the whole table of
// mistakes below.
std::string parseError(const std::string& text) {
    Bank bank;
    std::string error;
    EXPECT_FALSE(authoring::parseBank(text, "test.bank", &bank, &error)) << text;
    return error;
}

// Compares the whole parameter array as raw bytes, then the voice count, then the routings in
// order: the same routings listed in another order count as different. The size check comes before
// the loop because the loop indexes both lists with the length of the first.
bool samePatch(const Patch& a, const Patch& b) {
    if (std::memcmp(a.params, b.params, sizeof a.params) != 0 || a.polyphony != b.polyphony) return false;
    if (a.routings.size() != b.routings.size()) return false;
    for (size_t i = 0; i < a.routings.size(); ++i) {
        const auto& x = a.routings[i];
        const auto& y = b.routings[i];
        if (x.source != y.source || x.amount != y.amount || x.destination != y.destination) return false;
    }
    return true;
}

// Ties each table's order to the byte layout: entry i must describe byte i, so inserting a key in
// the middle of a table without moving the bytes fails here. Both tables share one set of keys,
// and a repeated key shows up as an insert whose second is false.
TEST(PatchParams, EveryKeyIsUniqueAndFindsItsOwnByte) {
    std::set<std::string> keys;
    for (int i = 0; i < authoring::kPatchParamCount; ++i) {
        const auto& p = authoring::patchParams()[i];
        EXPECT_TRUE(keys.insert(p.key).second) << p.key;
        ASSERT_NE(authoring::findPatchParam(p.key), nullptr) << p.key;
        EXPECT_EQ(authoring::findPatchParam(p.key)->byte, i);
    }
    for (int i = 0; i < authoring::kGlobalParamCount; ++i) {
        const auto& p = authoring::globalParams()[i];
        // The prefix keeps a global key apart from a patch key of the same spelling. That is also
        // how the two differ in a bank, where global keys stand under [globals].
        EXPECT_TRUE(keys.insert(std::string("globals.") + p.key).second) << p.key;
        EXPECT_EQ(authoring::findGlobalParam(p.key)->byte, i);
    }
}

// Every byte value, whether it has a symbol, is a flag or is neither, survives writing
// and reading, and so do routings whose source or destination has no name.
TEST(BankText, WrittenBanksReadBackExactly) {
    // The fill spreads different values over the bytes and shifts them from patch to patch while
    // staying within the 0 to 127 the parser accepts. Byte 4 of patch 0 gets 148 % 128 = 20, and
    // byte 2 of patch 1 gets 74 + 11 = 85. The voice counts come out as 1, 101 and 201, inside the
    // allowed 1 to 255.
    std::vector<Patch> patches(3);
    for (int p = 0; p < 3; ++p) {
        for (int i = 0; i < authoring::kPatchParamCount; ++i) patches[p].params[i] = uint8_t((i * 37 + p * 11) % 128);
        patches[p].polyphony = uint8_t(1 + p * 100);
    }
    patches[0].params[2] = 3;    // a symbol ("sine")
    patches[0].params[3] = 1;    // a flag (true)
    patches[0].params[8] = 13;   // a mode without a symbol
    patches[0].params[9] = 5;    // a flag byte that is neither 0 nor 1
    // The amounts include both ends of their range, 0 and 127, and the third routing uses 255, the
    // largest value a byte holds, for source and destination. A routing with amount 0 must be
    // kept, not dropped as having no effect.
    patches[1].routings = {{9, 100, 21}, {13, 0, 88}, {255, 127, 255}, {0, 64, 87}};
    std::vector<uint8_t> globals(23);
    // Runs from 127 down to 127 - 66 = 61, so the 23 values all differ and two swapped bytes would
    // be noticed.
    for (int i = 0; i < 23; ++i) globals[i] = uint8_t(127 - i * 3);

    Bank bank = parse(authoring::writeBank(patches, &globals));
    ASSERT_EQ(bank.patches.size(), 3u);
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(samePatch(bank.patches[p], patches[p])) << "program " << p;
    ASSERT_TRUE(bank.hasGlobals);
    EXPECT_EQ(bank.globals, globals);

    // The same bytes go through the separate globals format, whose keys stand at the top level of
    // the file instead of under a [globals] table.
    std::vector<uint8_t> read;
    std::string error;
    ASSERT_TRUE(authoring::parseGlobals(authoring::writeGlobals(globals), "g", &read, &error)) << error;
    EXPECT_EQ(read, globals);
}

TEST(BankText, OmittedKeysTakeTheirDefaultsAndGapsTheDefaultPatch) {
    Bank bank = parse(
        "[program.2]\n"
        "osc1.mode = \"pulse\"\n"
        "[program.2.env1]\n"
        "attack = 9\n");
    // Defining program 2 alone makes the list three long, because patches are indexed by program
    // number. The flags in defined tell the filled gaps 0 and 1 from a program the text really
    // holds.
    ASSERT_EQ(bank.patches.size(), 3u);
    EXPECT_EQ(bank.defined, (std::vector<bool>{false, false, true}));
    Patch expected = authoring::defaultPatch();
    EXPECT_TRUE(samePatch(bank.patches[0], expected));
    // Byte 2 is osc1.mode, where "pulse" is stored as 2, and byte 32 is env1.attack. Everything
    // else in program 2 must equal the default patch, so a key written to the wrong byte fails the
    // comparison.
    expected.params[2] = 2;
    expected.params[32] = 9;
    EXPECT_TRUE(samePatch(bank.patches[2], expected));
    EXPECT_FALSE(bank.hasGlobals);
}

TEST(BankText, DottedKeysSubtablesAndInlineTablesAreTheSame) {
    // The second text spells the same settings with an inline table, a subtable header and 1 in
    // place of true. The two checks on bytes 32 and 52 pin the values themselves, as two banks
    // that both missed the keys would also compare equal.
    const Bank a = parse("[program.0]\nenv1.attack = 5\nenv1.release = 7\nlfo2.key-sync = true\n");
    const Bank b = parse("[program.0]\nenv1 = { attack = 5, release = 7 }\n[program.0.lfo2]\nkey-sync = 1\n");
    EXPECT_TRUE(samePatch(a.patches[0], b.patches[0]));
    EXPECT_EQ(a.patches[0].params[32], 5);
    EXPECT_EQ(a.patches[0].params[52], 1);
}

TEST(BankText, DrumSoundsTakePatchKeysKeysAndShare) {
    // The snare, number 2, comes first in the text, yet the kick is expected at index 0: drum
    // sounds are ordered by number, not by appearance. In keys the left side is the percussion key
    // and the right side the note to play, so key 38 plays note 60.
    const authoring::Bank bank = parse(
        "[drums.2]\nname = \"snare\"\nkeys = { 38 = 60, 40 = 62 }\nshare = 1\nosc1.mode = \"noise\"\n"
        "polyphony = 3\nroutings = [\"note 40 env1.decay\"]\n"
        "[drums.1]\nname = \"kick\"\nkeys = { 36 = 30 }\n"
        "[program.0]\nosc1.mode = \"sine\"\n");
    ASSERT_EQ(bank.drums.size(), 2u);
    EXPECT_EQ(bank.patches.size(), 1u);
    const authoring::DrumSound& kick = bank.drums[0];
    const authoring::DrumSound& snare = bank.drums[1];
    EXPECT_EQ(kick.number, 1);
    EXPECT_EQ(kick.name, "kick");
    EXPECT_EQ(kick.share, 0);
    EXPECT_TRUE(kick.keys[36]);
    EXPECT_EQ(kick.notes[36], 30);
    // Counting the set flags over all 128 percussion keys shows that key 36 is the one key the
    // kick answers to, with none left set by the snare parsed before it.
    EXPECT_EQ(std::count(kick.keys, kick.keys + 128, true), 1);
    EXPECT_EQ(snare.name, "snare");
    EXPECT_EQ(snare.share, 1);
    EXPECT_EQ(snare.notes[38], 60);
    EXPECT_EQ(snare.notes[40], 62);
    EXPECT_EQ(snare.patch.params[2], 4);  // noise
    EXPECT_EQ(snare.patch.polyphony, 3);
    ASSERT_EQ(snare.patch.routings.size(), 1u);
    // The name "note" stands for source 12 and env1.decay for destination 33, so a drum sound's
    // routings go through the same names as a program's.
    EXPECT_EQ(snare.patch.routings[0].source, 12);
    EXPECT_EQ(snare.patch.routings[0].destination, 33);
    EXPECT_EQ(kick.patch.params[2], 0) << "omitted keys take their defaults";
}

TEST(BankText, RoutingsNameSourcesAndDestinations) {
    // Fields may be separated by several blanks or a tab, and blanks around the text are ignored,
    // as the second entry shows. Sources and destinations can be given by name or by plain number,
    // and the two forms may be mixed, as in "note 64 200".
    Bank bank = parse(
        "[program.0]\n"
        "routings = [\"velocity 100 filter1.cutoff\", \" cc7\t0  channel.volume \", \"note 64 200\", \"30 1 0\"]\n");
    const auto& r = bank.patches[0].routings;
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].source, 0);
    EXPECT_EQ(r[0].amount, 100);
    EXPECT_EQ(r[0].destination, 21);
    EXPECT_EQ(r[1].source, 7);
    EXPECT_EQ(r[1].amount, 0);
    EXPECT_EQ(r[1].destination, 59);
    EXPECT_EQ(r[2].source, 12);
    EXPECT_EQ(r[2].destination, 200);
    EXPECT_EQ(r[3].source, 30);
}

// Each mistake is reported with the file, the line and the full key.
TEST(BankText, MistakesNameFileLineAndKey) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"[program.0]\nosc1.mdoe = 3\n", "test.bank:2: program.0.osc1.mdoe: unknown key"},
        {"[program.1]\n\nosc1.mode = \"sinus\"\n", "test.bank:3: program.1.osc1.mode: unknown oscillator mode \"sinus\""},
        {"[program.0]\nfilter1.cutoff = 128\n", "test.bank:2: program.0.filter1.cutoff: 128 is out of range (0 to 127)"},
        {"[program.0]\nvoice.pan = -1\n", "test.bank:2: program.0.voice.pan: -1 is out of range"},
        {"[program.0]\nvoice.pan = 6.5\n", "test.bank:2: program.0.voice.pan: expected a whole number 0 to 127"},
        {"[program.0]\nvoice.pan = \"left\"\n", "test.bank:2: program.0.voice.pan: \"left\" is not a number"},
        {"[program.0]\nvoice.pan = true\n", "test.bank:2: program.0.voice.pan: expected"},
        {"[program.0]\nlfo1.shape = true\n", "program.0.lfo1.shape: expected a whole number 0 to 127 or one of saw,"},
        {"[program.0]\nosc1 = 3\n", "test.bank:2: program.0.osc1: unknown key"},
        {"[program.0]\nosc1.mode.x = 3\n", "test.bank:2: program.0.osc1.mode: unknown key"},
        {"[program.0]\n[program.0.osc4]\n", "test.bank:2: program.0.osc4: unknown key"},
        {"[program.0]\nrouting.x = 1\n", "test.bank:2: program.0.routing: unknown key"},
        {"[program.128]\n", "test.bank:1: program.128: a program number is 0 to 127"},
        {"[program.lead]\n", "test.bank:1: program.lead: a program number is 0 to 127"},
        {"[program.01]\n", "test.bank:1: program.01: a program number is 0 to 127"},
        {"[program.0]\npolyphony = 0\n", "test.bank:2: program.0.polyphony: 0 is out of range (1 to 255 voices)"},
        {"[program.0]\npolyphony = 256\n", "program.0.polyphony: 256 is out of range"},
        {"[program.0]\nname = 3\n", "test.bank:2: program.0.name: expected a string"},
        {"[program.0]\nroutings = [\n  \"env1 64 voice.pan\",\n  \"env1 64\",\n]\n",
         "test.bank:4: program.0.routings[1]: \"env1 64\" is not SOURCE AMOUNT DESTINATION"},
        {"[program.0]\nroutings = [\"env3 64 voice.pan\"]\n", "program.0.routings[0]: unknown source \"env3\""},
        {"[program.0]\nroutings = [\"env1 128 voice.pan\"]\n",
         "program.0.routings[0]: amount \"128\" is not a number 0 to 127"},
        {"[program.0]\nroutings = [\"env1 -3 voice.pan\"]\n", "program.0.routings[0]: amount \"-3\""},
        {"[program.0]\nroutings = [\"env1 64 voice.pann\"]\n", "program.0.routings[0]: unknown destination \"voice.pann\""},
        {"[program.0]\nroutings = [\"env1 64 256\"]\n", "program.0.routings[0]: unknown destination \"256\""},
        {"[program.0]\nroutings = [[8, 64, 0]]\n", "program.0.routings[0]: expected a string"},
        {"[program.0]\nroutings = \"env1 64 voice.pan\"\n", "program.0.routings: expected a list of routings"},
        {"title = \"x\"\n", "test.bank:1: title: unknown key (program, drums or globals)"},
        {"[drums.0]\n", "test.bank:1: drums.0: a drum sound number is 1 to 16"},
        {"[drums.17]\n", "drums.17: a drum sound number is 1 to 16"},
        {"[drums.1]\nkeys = [35, 36]\n", "test.bank:2: drums.1.keys: expected a table of percussion keys and notes"},
        {"[drums.1]\nkeys = { 128 = 36 }\n", "drums.1.keys.128: a percussion key is 0 to 127"},
        {"[drums.1]\nkeys = { 35 = \"low\" }\n", "drums.1.keys.35: expected the note to play, 0 to 127"},
        {"[drums.1]\nshare = 17\n", "drums.1.share: expected a drum sound number 1 to 16, or 0"},
        {"[drums.1]\nshare = 1\n", "drums.1.share: shares itself"},
        {"[drums.1]\nshare = 2\n", "drums.1.share: shares drum sound 2, which the bank does not define"},
        {"[drums.1]\nosc1.mod = \"sine\"\n", "test.bank:2: drums.1.osc1.mod: unknown key"},
        {"program = 3\n", "test.bank:1: program: expected tables"},
        {"[globals]\nreverb.tme = 3\n", "test.bank:2: globals.reverb.tme: unknown key"},
        {"[globals]\nmaster.comp.detection = \"fast\"\n", "globals.master.comp.detection: unknown compressor detection \"fast\""},
        {"[program.0]\nvoice.pan = 1\nvoice.pan = 2\n", "test.bank:3:"},  // TOML's own redefinition error
        {"[program.0]\nvoice.pan = \n", "test.bank:2:"},
    };
    for (const Case& c : cases) {
        const std::string error = parseError(c.text);
        EXPECT_NE(error.find(c.message), std::string::npos) << "text:\n" << c.text << "error: " << error;
    }
}

TEST(GlobalsText, UnknownKeysAndValuesAreRefused) {
    std::vector<uint8_t> globals;
    std::string error;
    EXPECT_FALSE(authoring::parseGlobals("reverb.time = 3\n\ndelay.wet = 300\n", "fx.globals", &globals, &error));
    EXPECT_EQ(error, "fx.globals:3: delay.wet: 300 is out of range (0 to 127)");
    EXPECT_FALSE(authoring::parseGlobals("[program.0]\n", "fx.globals", &globals, &error));
    EXPECT_EQ(error, "fx.globals:1: program: unknown key");
    ASSERT_TRUE(authoring::parseGlobals("master.comp.stereo = \"independent\"\nreserved = 9\n", "g", &globals, &error));
    // The vector went through two refused texts before this one, so comparing all of it with the
    // defaults plus two changes also shows that nothing of those texts remains. Byte 14 is
    // master.comp.stereo, with "independent" stored as 1, and byte 22 is reserved.
    std::vector<uint8_t> expected = authoring::defaultGlobals();
    expected[14] = 1;
    expected[22] = 9;
    EXPECT_EQ(globals, expected);
}

}  // namespace
