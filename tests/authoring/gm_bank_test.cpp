// The General MIDI bank, judged without listening: every program's note 69 has its
// fundamental at 440 Hz, every program sounds at a level near the others', no two programs
// sound alike, and the families keep the shapes a listener knows them by (pianos and
// plucks die away while held, organs hold, pads swell in).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "authoring/bank_text.h"
#include "authoring/song_compiler.h"
#include "authoring/song_image.h"
#include "player/player.h"
#include "tests/authoring/midi_bytes.h"

namespace {

using namespace miditest;

// The player renders at this rate, and the measurements turn seconds into samples and bins into Hz
// with it. The two must agree, or every measured frequency would be off by their ratio.
constexpr double kRate = 44100;

// Reads the bank from the source tree when the test runs, so an edit to the bank is judged without
// rebuilding the test. A missing file gives an empty text, which then fails where programs are
// counted.
std::string generalMidiText() {
    std::ifstream in(std::string(PENDULUM_SOURCE_DIR) + "/data/banks/gm.bank");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Mono sum of a render of note 69 at velocity 100, held for 1.2 s, with program p.
std::vector<double> renderNote(const std::string& bank, int program) {
    // 480 ticks per quarter note at 120 bpm: 960 ticks a second.
    const Bytes midi = file(0, 480, {track({{0, {0xC0, uint8_t(program)}}, {0, {0x90, 69, 100}}, {1152, {0x80, 69, 0}}})});
    authoring::CompileInput input;
    input.midiName = "note.mid";
    input.midi = midi;
    input.bank = {"gm.bank", bank, true};
    authoring::CompileOutput out;
    std::string error;
    // The function returns a value, and the ASSERT macros need a void function, so failures here
    // are recorded without stopping the render.
    EXPECT_TRUE(authoring::compileSong(input, &out, &error)) << error;
    auto p = std::make_unique<player::Player>();
    // A fixed seed makes repeated runs measure the same sound, so that a program close to a limit
    // does not pass on one run and fail on the next.
    synth::setFixedSeed(p->synth, true, 1);
    EXPECT_TRUE(p->open(out.image.data(), uint32_t(kRate)));
    std::vector<double> mono;
    std::vector<float> block(2 * 4096);
    p->play(0);
    while (p->isPlaying() && mono.size() < p->totalFrames()) {
        // The last block is cut to the frames that remain, so the result never grows past the
        // total. A song of 10000 frames is rendered as 4096, 4096 and 1808.
        const uint32_t n = uint32_t(std::min<uint64_t>(4096, p->totalFrames() - mono.size()));
        p->render(block.data(), n, false);
        // Left and right are interleaved and added without halving, so a centred sound comes out
        // at twice its channel level. The tests compare levels as ratios, where that factor
        // cancels.
        for (uint32_t i = 0; i < n; ++i) mono.push_back(double(block[2 * i]) + block[2 * i + 1]);
    }
    return mono;
}

// Transforms in place and needs a length that is a power of two, since both the reordering and the
// doubling stages halve it down to 1. The caller uses 16384, which takes 14 stages.
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Puts the samples in bit-reversed order, with j counting upwards from the top bit. For a
    // length of 8, index 1 pairs with 4 and index 3 with 6. Swapping only when i is below j
    // exchanges each pair once; without that test the second visit would undo the first.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Joins neighbouring transforms of half the length into one of length len. The factor v starts
    // again at 1 for each block and turns by w at each step, so its rounding error cannot build up
    // beyond len / 2 multiplications.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> v = 1;
            for (size_t k = 0; k < len / 2; ++k, v *= w) {
                const std::complex<double> x = a[i + k], y = a[i + k + len / 2] * v;
                a[i + k] = x + y;
                a[i + k + len / 2] = x - y;
            }
        }
    }
}

struct Features {
    double fundamental = 0;  // Hz: the lowest spectral peak of at least a fifth of the strongest
    double early = 0;        // RMS over the first 40 ms
    double held = 0;         // RMS from 0.15 to 0.35 s
    double late = 0;         // RMS from 0.9 to 1.1 s, the key still down
    double centroid = 0;     // Hz, of the held stretch
    std::vector<double> spectrum;
};

// The end is clamped to the length of the sound but the start is not, so a sound that stopped
// before the stretch gives an end at or below the start. The loop then does nothing and the result
// is 0 instead of a division by zero or a wrapped difference.
double rms(const std::vector<double>& x, double from, double to) {
    const size_t a = size_t(from * kRate), b = std::min(x.size(), size_t(to * kRate));
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += x[i] * x[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

Features measure(const std::vector<double>& x) {
    Features f;
    f.early = rms(x, 0, 0.04);
    f.held = rms(x, 0.15, 0.35);
    f.late = rms(x, 0.9, 1.1);
    // A length of 16384 at 44100 Hz covers about 0.37 s, so the analysed stretch runs from 0.2 to
    // about 0.57 s, past the attack and well before the key is released at 1.2 s. Each bin is
    // about 2.7 Hz wide. When the render is shorter, the rest stays zero.
    constexpr size_t n = 16384;
    const size_t start = size_t(0.2 * kRate);
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n && start + i < x.size(); ++i) {
        // The Hann window fades both ends to zero. Cutting the note off abruptly would smear each
        // partial over many bins and produce false peaks below the fundamental.
        a[i] = x[start + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n)));
    }
    fft(a);
    // The input is real, so the upper half of the transform mirrors the lower and can be left out.
    f.spectrum.resize(n / 2);
    for (size_t k = 0; k < n / 2; ++k) f.spectrum[k] = std::abs(a[k]);
    const double bin = kRate / double(n);
    // The search covers bins 29 to 1856, about 80 to 5000 Hz. Starting above 0 and ending far
    // below 8192 also keeps the reads of the bins at k - 1 and k + 1 inside the spectrum.
    const size_t lo = size_t(80 / bin), hi = size_t(5000 / bin);
    const double strongest = *std::max_element(f.spectrum.begin() + lo, f.spectrum.begin() + hi);
    double weighted = 0, total = 0;
    // Starts at bin 1 so that a constant offset in the signal does not pull the centroid down.
    for (size_t k = 1; k < n / 2; ++k) {
        weighted += double(k) * bin * f.spectrum[k];
        total += f.spectrum[k];
    }
    f.centroid = total > 0 ? weighted / total : 0;
    // Walks upwards and stops at the first local peak of sufficient height, not at the strongest.
    // A note whose second harmonic at 880 Hz is louder than its 440 Hz partial is thus still
    // measured at 440, provided the lower peak reaches a fifth of the strongest.
    for (size_t k = lo; k < hi; ++k) {
        const double m = f.spectrum[k];
        if (m >= 0.2 * strongest && m >= f.spectrum[k - 1] && m >= f.spectrum[k + 1]) {
            // The peak's centre from the parabola through it and its neighbours.
            const double l = f.spectrum[k - 1], r = f.spectrum[k + 1];
            // Moves the peak towards its larger neighbour by a fraction of a bin. Heights of 1, 4
            // and 3 give 0.5 * (1 - 3) / (1 - 8 + 3) = 0.25. This matters here because 440 Hz lies
            // almost midway between bins 163 and 164.
            const double shift = 0.5 * (l - r) / (l - 2 * m + r);
            f.fundamental = (double(k) + shift) * bin;
            break;
        }
    }
    return f;
}

class GeneralMidiBank : public ::testing::Test {
protected:
    // Renders and measures the 128 programs once for the whole suite instead of once per test.
    // They are added in order, so the index into programs is the program number, and the tests
    // only read them.
    static void SetUpTestSuite() {
        const std::string bank = generalMidiText();
        for (int p = 0; p < 128; ++p) programs.push_back(measure(renderNote(bank, p)));
    }
    // Both ends are included. For an even count this takes the upper of the two middle values, the
    // fifth smallest of a family of eight. The measure is a plain function pointer, so the lambdas
    // passed in must not capture anything.
    static double median(int first, int last, double (*value)(const Features&)) {
        std::vector<double> v;
        for (int p = first; p <= last; ++p) v.push_back(value(programs[p]));
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    static std::vector<Features> programs;
};
std::vector<Features> GeneralMidiBank::programs;

TEST_F(GeneralMidiBank, TheBankParsesWithAllProgramsAndAKit) {
    authoring::Bank bank;
    std::string error;
    ASSERT_TRUE(authoring::parseBank(generalMidiText(), "gm.bank", &bank, &error)) << error;
    ASSERT_EQ(bank.patches.size(), 128u);
    EXPECT_EQ(std::count(bank.defined.begin(), bank.defined.end(), true), 128);
    for (const authoring::Patch& patch : bank.patches) EXPECT_EQ(patch.params[1], 76) << "concert pitch";
    ASSERT_EQ(bank.drums.size(), 4u);
    // The kick, snare, closed and open hats, crash and ride, and the toms all have a sound.
    for (int key : {35, 36, 38, 40, 42, 46, 49, 51, 41, 45, 48, 50}) {
        // A key may belong to any of the four drum sounds, so it is enough that one of them
        // answers to it.
        EXPECT_TRUE(std::any_of(bank.drums.begin(), bank.drums.end(), [&](const auto& d) { return d.keys[key]; }))
            << "key " << key;
    }
}

// Sound effects (120 to 127) and the reverse cymbal are noises without a pitch.
TEST_F(GeneralMidiBank, EveryTonalProgramSoundsAtConcertPitch) {
    // Stops before 119, the reverse cymbal. The tolerance of 1.5 percent allows 433.4 to 446.6 Hz,
    // about a quarter of a semitone either way, so a program tuned a semitone off fails.
    for (int p = 0; p < 119; ++p) {
        EXPECT_NEAR(programs[p].fundamental, 440.0, 440.0 * 0.015) << "program " << p;
    }
}

TEST_F(GeneralMidiBank, EveryProgramSoundsNearTheOthersLevel) {
    // The loudest of the three stretches stands for the program's level, so a pluck is judged by
    // its attack and a pad by the part where it has swelled up.
    auto loudest = [](const Features& f) { return std::max({f.early, f.held, f.late}); };
    const double typical = median(0, 127, loudest);
    for (int p = 0; p < 128; ++p) {
        const double level = loudest(programs[p]);
        // Relative to the median program, -12 dB is about a quarter of the amplitude and 9 dB
        // about 2.8 times. A silent program gives minus infinity and fails the lower limit.
        const double db = 20 * std::log10(level / typical);
        EXPECT_GT(db, -12.0) << "program " << p;
        EXPECT_LT(db, 9.0) << "program " << p;
    }
}

TEST_F(GeneralMidiBank, NoTwoProgramsSoundAlike) {
    // The held stretch's spectra, normalised, against each other.
    for (int a = 0; a < 128; ++a) {
        // Starting at a + 1 visits each of the 8128 pairs once and keeps a program from being
        // compared with itself.
        for (int b = a + 1; b < 128; ++b) {
            const auto& x = programs[a].spectrum;
            const auto& y = programs[b].spectrum;
            double xy = 0, xx = 0, yy = 0;
            for (size_t k = 0; k < x.size(); ++k) {
                xy += x[k] * y[k];
                xx += x[k] * x[k];
                yy += y[k] * y[k];
            }
            // The cosine of the angle between the two spectra: loudness cancels, and equal shapes
            // give 1.
            const double similarity = xy / std::sqrt(xx * yy);
            // Two programs count as alike when their spectra match and their late levels also lie
            // within about a tenth of each other, so the same timbre with a different decay
            // passes. The small addend keeps the logarithm finite for a sound that has died away.
            const double levels = std::fabs(std::log(programs[a].late + 1e-9) - std::log(programs[b].late + 1e-9));
            EXPECT_FALSE(similarity > 0.995 && levels < 0.1) << "programs " << a << " and " << b;
        }
    }
}

TEST_F(GeneralMidiBank, FamiliesKeepTheirShapes) {
    auto fade = [](const Features& f) { return f.late / f.held; };    // below 1: dies away while held
    auto swell = [](const Features& f) { return f.early / f.held; };  // below 1: comes in slowly
    struct Family {
        const char* name;
        int first;
        double (*value)(const Features&);
        bool below;
        double bound;
    };
    // Each row covers the eight programs from first on, and below tells on which side of the bound
    // their median must lie. For the pianos, 0.5 means that the typical one loses more than half
    // its amplitude between the held and the late stretch. Taking the median lets a single unusual
    // member differ without failing its family.
    const Family families[] = {
        {"pianos die away", 0, fade, true, 0.5},
        {"chromatic percussion dies away", 8, fade, true, 0.5},
        {"organs hold", 16, fade, false, 0.8},
        {"guitars die away", 24, fade, true, 0.7},
        {"strings hold", 40, fade, false, 0.7},
        {"strings come in slowly", 40, swell, true, 0.8},
        {"ensembles hold", 48, fade, false, 0.7},
        {"reeds hold", 64, fade, false, 0.8},
        {"pipes hold", 72, fade, false, 0.8},
        {"pads hold", 88, fade, false, 0.8},
        {"pads come in slowly", 88, swell, true, 0.4},
        {"percussive sounds die away", 112, fade, true, 0.5},
    };
    for (const Family& f : families) {
        const double m = median(f.first, f.first + 7, f.value);
        if (f.below) EXPECT_LT(m, f.bound) << f.name;
        else EXPECT_GT(m, f.bound) << f.name;
    }
    // Basses sit lower than leads in the spectrum.
    auto centroid = [](const Features& f) { return f.centroid; };
    // All programs were rendered at the same note, so the centroid compares how bright the sounds
    // are and not how low they are usually played.
    EXPECT_LT(median(32, 39, centroid), median(80, 87, centroid));
}

bool samePatch(const authoring::Patch& a, const authoring::Patch& b) {
    if (std::memcmp(a.params, b.params, sizeof a.params) != 0 || a.polyphony != b.polyphony) return false;
    if (a.routings.size() != b.routings.size()) return false;
    for (size_t i = 0; i < a.routings.size(); ++i) {
        const auto &x = a.routings[i], &y = b.routings[i];
        if (x.source != y.source || x.amount != y.amount || x.destination != y.destination) return false;
    }
    return true;
}

// The field ok reports the compilation alone. The song and patches are filled by reading the
// finished image back, so tests assert the number of patches before they index them.
struct Compiled {
    bool ok = false;
    std::string error;
    authoring::CompileOutput out;
    authoring::Song song;
    std::vector<authoring::Patch> patches;
};

// A null bank leaves input.bank as constructed, which is how a song without its own bank is
// compiled. The General MIDI bank is supplied in both cases, and its name here is the one that the
// warning about lacking programs quotes.
Compiled compileWith(const Bytes& midi, const std::string* bank, bool strict = false) {
    Compiled c;
    authoring::CompileInput input;
    input.midiName = "song.mid";
    input.midi = midi;
    if (bank) input.bank = {"my.bank", *bank, true};
    input.generalMidi = {"the General MIDI bank", generalMidiText(), true};
    input.strict = strict;
    c.ok = authoring::compileSong(input, &c.out, &c.error);
    // The image is read back only after a successful compile, so the tests see what a reader of
    // the song finds and not the compiler's own data.
    if (c.ok && authoring::readSongImage(c.out.image.data(), c.out.image.size(), &c.song, &c.error)) {
        c.patches = authoring::readPatchMap(c.song.patchMap);
    }
    return c;
}

// A song without a bank of its own: channel 1 plays program 0 (no program change),
// channel 2 program 40, channel 10 the kit's kick and snare.
Bytes generalMidiSong() {
    return file(1, 96, {track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}}),
                        track({{0, {0xC1, 40}}, {0, {0x91, 64, 100}}, {96, {0x81, 64, 0}}}),
                        track({{0, {0x99, 36, 100}}, {48, {0x99, 38, 100}}, {48, {0x89, 36, 0}}, {0, {0x89, 38, 0}}})});
}

TEST(GeneralMidiCompile, WithoutABankTheSongTakesTheProgramsItPlaysAndTheKit) {
    authoring::Bank gm;
    std::string error;
    ASSERT_TRUE(authoring::parseBank(generalMidiText(), "gm.bank", &gm, &error)) << error;
    const Compiled c = compileWith(generalMidiSong(), nullptr);
    ASSERT_TRUE(c.ok) << c.error;
    // The streamed part is evaluated only when the check fails, and then the list has an entry, so
    // front() is not called on an empty list.
    EXPECT_TRUE(c.out.warnings.empty()) << c.out.warnings.front();
    // Patches are stored by number, so the highest program played, 40, gives 41 entries.
    ASSERT_EQ(c.patches.size(), 41u);
    EXPECT_TRUE(samePatch(c.patches[0], gm.patches[0]));
    EXPECT_TRUE(samePatch(c.patches[40], gm.patches[40]));
    // The kick on channel 10, the snare on channel 3, on the lowest numbers the song leaves.
    ASSERT_EQ(c.out.drumChannels.size(), 2u);
    // Channels count from 0 here, so 9 is MIDI channel 10 and 2 is channel 3. The melody occupies
    // channels 1 and 2, which makes channel 3 the first one free for the second drum sound.
    EXPECT_EQ(c.out.drumChannels[0], (std::pair<uint8_t, std::string>{9, "kick"}));
    EXPECT_EQ(c.out.drumChannels[1], (std::pair<uint8_t, std::string>{2, "snare"}));
    EXPECT_EQ(c.song.channels[9].programs.front().a, 1);
    EXPECT_EQ(c.song.channels[2].programs.front().a, 2);
    EXPECT_TRUE(samePatch(c.patches[1], gm.drums[0].patch));
    EXPECT_TRUE(samePatch(c.patches[2], gm.drums[1].patch));
    // The numbers between the drum sounds and program 40 are unused by the song and hold the
    // default patch.
    for (int p = 3; p < 40; ++p) EXPECT_TRUE(samePatch(c.patches[p], authoring::defaultPatch())) << p;
    // The kit's notes: 36 and 38 of the percussion map.
    EXPECT_EQ(c.song.channels[9].notes.front().a, gm.drums[0].notes[36]);
    EXPECT_EQ(c.song.channels[2].notes.front().a, gm.drums[1].notes[38]);
}

TEST(GeneralMidiCompile, ProgramsTheBankLacksPlayTheGeneralMidiSounds) {
    // Channels 1 and 2 select programs 40 and 41, which the bank lacks. Channel 3 has no program
    // change and so plays program 0, which the bank defines and which must not appear in the
    // warning.
    const Bytes midi = file(0, 96, {track({{0, {0xC0, 40}}, {0, {0x90, 60, 100}}, {0, {0xC1, 41}}, {0, {0x91, 60, 100}},
                                           {0, {0x92, 60, 100}}, {96, {0x80, 60, 0}}, {0, {0x81, 60, 0}}, {0, {0x82, 60, 0}}})});
    const std::string bank = "[program.0]\nosc1.mode = \"sine\"\n";
    const Compiled c = compileWith(midi, &bank);
    ASSERT_TRUE(c.ok) << c.error;
    ASSERT_EQ(c.out.warnings.size(), 1u);
    EXPECT_EQ(c.out.warnings[0], "song.mid: my.bank lacks programs 40, 41; they play the sounds of the General MIDI bank");
    authoring::Bank gm;
    std::string error;
    ASSERT_TRUE(authoring::parseBank(generalMidiText(), "gm.bank", &gm, &error)) << error;
    ASSERT_EQ(c.patches.size(), 42u);
    // The value 3 is "sine", as the small bank sets it: the fallback fills gaps but does not
    // replace programs the bank defines.
    EXPECT_EQ(c.patches[0].params[2], 3) << "the bank's own program 0";
    EXPECT_TRUE(samePatch(c.patches[40], gm.patches[40]));
    EXPECT_TRUE(samePatch(c.patches[41], gm.patches[41]));

    // With strict set, the same input is refused instead of filled in. The error names the first
    // selection that fails, program 40, whereas the warning above gathers both numbers.
    const Compiled strict = compileWith(midi, &bank, true);
    EXPECT_FALSE(strict.ok);
    EXPECT_EQ(strict.error, "song.mid: track 1, tick 0: MIDI channel 1 selects program 40, which my.bank does not define");
}

// What export writes of a General MIDI song compiles back to the same image: the drum
// channels and the pan controllers are ordinary channels and controllers by then.
TEST(GeneralMidiCompile, AnExportedSongCompilesBackTheSame) {
    const Compiled c = compileWith(generalMidiSong(), nullptr);
    ASSERT_TRUE(c.ok) << c.error;
    authoring::ExportOutput exported;
    std::string error;
    ASSERT_TRUE(authoring::exportSong(c.out.image.data(), c.out.image.size(), false, &exported, &error)) << error;
    EXPECT_TRUE(exported.warnings.empty()) << exported.warnings.front();
    // The exported bank is passed as the song's own, so the programs are taken from what export
    // wrote. Comparing whole images then catches a loss in either the MIDI file or the bank.
    const Compiled back = compileWith(exported.midi, &exported.bank);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.out.image, c.out.image);
}

}  // namespace
