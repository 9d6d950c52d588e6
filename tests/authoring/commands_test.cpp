// pendulum compile and pendulum export as a build or a musician runs them: files in and
// out, exit codes, and errors that say where the mistake is.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "authoring/song_image.h"
#include "tests/authoring/midi_bytes.h"

// These stay outside the unnamed namespace: declared inside it they would name other variables
// with internal linkage, and the link to the built-in song would fail.
extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace {

using namespace miditest;

// Binary mode keeps line ends and zero bytes as they are, which the comparisons of songs and MIDI
// files need. A file that cannot be opened reads as an empty string, not as a failure.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> readBytes(const std::string& path) {
    const std::string s = readText(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete before the next run starts.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Gives each test a fresh directory and runs the program inside it. Tests can therefore use bare
// file names in their arguments, and the expected messages can contain those names without a path
// that changes from run to run.
class AuthoringCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char dirTemplate[] = "/tmp/pendulum-authoring-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    // Runs pendulum in the test's directory; answers the exit code, stderr in err.
    int run(const std::string& args) {
        // The directory changes before the program starts, so PENDULUM_BINARY must be an absolute
        // path. The arguments reach the shell unquoted and are split at blanks. Each run
        // overwrites out.txt and err.txt, so a test has to read them before it runs the next
        // command.
        const std::string cmd = "cd '" + dir + "' && " + PENDULUM_BINARY + " " + args + " >out.txt 2>err.txt";
        const int status = std::system(cmd.c_str());
        err = readText(dir + "/err.txt");
        // The value of system is a wait status and has to be unpacked before it can be compared. A
        // command that did not exit normally gives -1, which matches none of the exit codes 0, 1
        // and 2 the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string dir;
    std::string err;
};

TEST_F(AuthoringCommands, ExportThenCompileRebuildsTheBuiltInTune) {
    // The runs are asserted instead of expected, because each later step reads files that the one
    // before it wrote.
    ASSERT_EQ(run("export --midi tune.mid --patches tune.bank --globals tune.globals"), 0) << err;
    ASSERT_EQ(run("compile -q --midi tune.mid --patches tune.bank --globals tune.globals -o tune.song"), 0) << err;
    EXPECT_EQ(err, "");
    const std::vector<uint8_t> builtin(builtinSongImage, builtinSongImage + builtinSongImageSize);
    EXPECT_EQ(readBytes(dir + "/tune.song"), builtin);
    // The same inputs give the same bytes, whatever the output is called.
    ASSERT_EQ(run("compile --midi tune.mid --patches tune.bank --globals tune.globals -o -"), 0) << err;
    // With "-o -" the song goes to standard output, which run stores in out.txt. This run leaves
    // out -q, so the comparison also shows that the summary does not mix into the song's bytes.
    EXPECT_EQ(readBytes(dir + "/out.txt"), builtin);
    // An exported song image file exports to the same files.
    ASSERT_EQ(run("export tune.song --midi second.mid --patches second.bank --globals second.globals"), 0) << err;
    EXPECT_EQ(readBytes(dir + "/second.mid"), readBytes(dir + "/tune.mid"));
    EXPECT_EQ(readText(dir + "/second.bank"), readText(dir + "/tune.bank"));
}

TEST_F(AuthoringCommands, CompileNamesTheOutputAfterTheMidiFile) {
    writeFile(dir + "/melody.mid", file(0, 96, {track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}})}));
    writeFile(dir + "/one.bank", "[program.0]\nosc1.mode = \"sine\"\n");
    // No -o is given, so the song must appear as melody.song. The check that follows takes the
    // size from the file just written, which keeps it valid when the image format grows or
    // shrinks.
    ASSERT_EQ(run("compile --midi melody.mid --patches one.bank"), 0) << err;
    // The two notes and the closing event 2 s after the note-off.
    EXPECT_EQ(err, "melody.song: " + std::to_string(readBytes(dir + "/melody.song").size()) +
                       " bytes; 1 channel, 3 events, 1 program, 0 texts\n");
}

// Without --patches the General MIDI bank plays the song; --write-gm-bank hands out the
// same bank for editing, and compiling with the copy gives the same song.
TEST_F(AuthoringCommands, CompileWithoutABankUsesTheGeneralMidiBank) {
    // Program 24 on channel 1 and key 36 on channel 10 make the song need both a melodic program
    // and a drum sound from the fallback bank.
    writeFile(dir + "/gm.mid", file(0, 96, {track({{0, {0xC0, 24}}, {0, {0x90, 60, 100}}, {0, {0x99, 36, 100}},
                                                   {96, {0x80, 60, 0}}, {0, {0x89, 36, 0}}})}));
    ASSERT_EQ(run("compile -q --midi gm.mid -o gm.song"), 0) << err;
    // Falling back to the General MIDI bank is normal when no bank is named, so it must not cause
    // a warning.
    EXPECT_EQ(err, "");
    ASSERT_EQ(run("compile --write-gm-bank copy.bank"), 0) << err;
    EXPECT_EQ(readText(dir + "/copy.bank"), readText(std::string(PENDULUM_SOURCE_DIR) + "/data/banks/gm.bank"));
    ASSERT_EQ(run("compile -q --midi gm.mid --patches copy.bank -o copy.song"), 0) << err;
    // An own bank keeps all of its programs in the song; the sounds the song plays are the same.
    authoring::Song a, b;
    std::string error;
    const std::vector<uint8_t> x = readBytes(dir + "/gm.song"), y = readBytes(dir + "/copy.song");
    ASSERT_TRUE(authoring::readSongImage(x.data(), x.size(), &a, &error)) << error;
    ASSERT_TRUE(authoring::readSongImage(y.data(), y.size(), &b, &error)) << error;
    const std::vector<authoring::Patch> pa = authoring::readPatchMap(a.patchMap), pb = authoring::readPatchMap(b.patchMap);
    // The song from the fallback bank carries programs up to those it needs, so its size has to be
    // checked before entry 24 is read. The two images differ in how many programs they hold, which
    // is why the parameters of program 24 are compared and not the files.
    ASSERT_GT(pa.size(), 24u);
    EXPECT_EQ(pb.size(), 128u);
    EXPECT_EQ(std::vector<uint8_t>(pa[24].params, pa[24].params + 88), std::vector<uint8_t>(pb[24].params, pb[24].params + 88));
}

TEST_F(AuthoringCommands, TextsFileReplacesTheLyrics) {
    // Status 0x9F is a note on channel 16, the channel whose lyrics supply the texts. The lyric is
    // there to be displaced by the texts file.
    writeFile(dir + "/sing.mid", file(0, 96, {track({{0, meta(0x05, text("from the lyric"))}, {0, {0x9F, 60, 100}},
                                                     {96, {0x8F, 60, 0}}})}));
    writeFile(dir + "/one.bank", "[program.0]\n");
    // The three lines end in CR LF, in LF and in nothing. Each must give one text: the carriage
    // return goes, the trailing blank stays, and the empty line counts as an empty text so that
    // the later ones keep their positions.
    writeFile(dir + "/words.txt", "!DHAX_ \r\n\n!kwIH_k ");
    ASSERT_EQ(run("compile -q --midi sing.mid --patches one.bank --texts words.txt -o sing.song"), 0) << err;
    // The warning has to appear although -q was given: that option silences the summary, not the
    // warnings.
    EXPECT_NE(err.find("warning: sing.mid: the lyrics of MIDI channel 16 were ignored; the texts come from words.txt"),
              std::string::npos)
        << err;
    const std::vector<uint8_t> bytes = readBytes(dir + "/sing.song");
    authoring::Song song;
    std::string error;
    ASSERT_TRUE(authoring::readSongImage(bytes.data(), bytes.size(), &song, &error));
    EXPECT_EQ(authoring::readSpeechBlock(song.speechBlock), (std::vector<std::string>{"!DHAX_ ", "", "!kwIH_k "}));
}

TEST_F(AuthoringCommands, MistakesFailWithTheFileAndWhatIsWrong) {
    // The inputs are shared by the cases below. In ok.mid the second track selects program 5 on
    // channel 3, which five.bank defines and zero.bank lacks. The file bad.mid is a bare header
    // that announces one track.
    writeFile(dir + "/ok.mid", file(1, 96, {track({{0, tempo(500000)}}),
                                            track({{0, {0xC2, 5}}, {0, {0x92, 60, 100}}, {96, {0x82, 60, 0}}})}));
    writeFile(dir + "/bad.mid", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96});
    // With one tick per quarter note and the largest tempo a MIDI file can hold, 16777215
    // microseconds, a single tick lasts almost 17 seconds. The MIDI file itself is readable, and
    // the refusal comes from the check on the finished song.
    writeFile(dir + "/slow.mid", file(0, 1, {track({{0, tempo(0xFFFFFF)}, {0, {0x90, 60, 1}}, {0xFFFFFF, {0x80, 60, 0}}})}));
    writeFile(dir + "/five.bank", "[program.5]\nosc1.mode = \"sine\"\n");
    writeFile(dir + "/typo.bank", "[program.5]\n\nfilter1.cutof = 3\n");
    writeFile(dir + "/zero.bank", "[program.0]\n");
    struct Case {
        std::string args;
        int exit;
        std::string message;
    };
    const Case cases[] = {
        {"compile --patches five.bank", 2, "pendulum compile: --midi FILE is required\n"},
        {"compile --list-keys --bogus", 2, "unrecognized option '--bogus'"},
        {"compile --midi ok.mid --patches five.bank extra", 2, "unexpected argument 'extra'"},
        {"compile --midi ok.mid --patches five.bank --division 0", 2, "--division wants 1 to 429496"},
        {"compile --midi ok.mid --patches five.bank --end-tick x", 2, "--end-tick wants a tick"},
        {"compile --midi missing.mid --patches five.bank", 2, "pendulum compile: missing.mid: No such file or directory\n"},
        {"compile --midi bad.mid --patches five.bank", 2, "pendulum compile: bad.mid: the header announces 1 tracks, the file holds 0\n"},
        {"compile --midi ok.mid --patches typo.bank", 2, "pendulum compile: typo.bank:3: program.5.filter1.cutof: unknown key\n"},
        {"compile --midi ok.mid --patches zero.bank --strict", 2,
         "pendulum compile: ok.mid: track 2, tick 0: MIDI channel 3 selects program 5, which zero.bank does not define\n"},
        {"compile --midi ok.mid --patches five.bank --globals typo.bank", 2, "typo.bank:1: program: unknown key"},
        {"compile --midi slow.mid --patches zero.bank", 2,
         "pendulum compile: the compiled song does not pass the loader's checks: tempo 16777215"},
        {"compile --midi ok.mid --patches five.bank -o no/such/dir/x.song", 1,
         "pendulum compile: cannot create no/such/dir/x.song: the directory no/such/dir does not exist"},
        {"export --patches x.bank", 2, "pendulum export: --midi FILE is required\n"},
        {"export bad.mid --midi x.mid --patches x.bank", 2, "pendulum export: bad.mid: "},
        {"export --midi no/such/dir/x.mid --patches x.bank", 1,
         "pendulum export: cannot create no/such/dir/x.mid: the directory no/such/dir does not exist"},
    };
    for (const Case& c : cases) {
        // The command runs while the macro evaluates its first argument, so err already holds this
        // case's output when the failure text and the next check use it.
        EXPECT_EQ(run(c.args), c.exit) << c.args << "\n" << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.args << "\nexpected: " << c.message << "\ngot: " << err;
    }
    // A failed compile leaves no output behind.
    EXPECT_NE(access((dir + "/ok.song").c_str(), F_OK), 0);
    // The same MIDI file and bank compile once the mistakes are gone, so the failures above come
    // from what each case changed and not from the inputs.
    EXPECT_EQ(run("compile --midi ok.mid --patches five.bank -o ok.song"), 0) << err;
}

TEST_F(AuthoringCommands, ListKeysNamesEveryKey) {
    // Listing the keys works without --midi, which an ordinary compile requires.
    ASSERT_EQ(run("compile --list-keys"), 0);
    const std::string out = readText(dir + "/out.txt");
    // The blank after each name marks where the key ends, so a longer key that begins the same way
    // does not match. The list mixes patch keys with global ones such as master.comp.threshold, as
    // both tables must be printed.
    for (const char* key : {"voice.pan ", "osc3.level ", "filter2.resonance ", "voice.key-sync ", "comp.output-gain ",
                            "chorus.wet ", "master.comp.threshold ", "reserved "}) {
        EXPECT_NE(out.find(key), std::string::npos) << key;
    }
    EXPECT_NE(out.find("values: off, tri-saw, pulse, sine, noise, fm-sine, aux-a, aux-b"), std::string::npos);
}

}  // namespace
