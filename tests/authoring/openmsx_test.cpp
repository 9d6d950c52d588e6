// Real MIDI files that nobody here wrote (the openttd-openmsx package): each compiles with
// no bank given, renders without NaN for at least its MIDI length as an independent reader
// measures it, lands between -23 and -9 LUFS without a sample at full scale, and its kick
// drum sounds on the kit's kick.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "authoring/loudness.h"
#include "authoring/song_compiler.h"
#include "authoring/song_image.h"
#include "player/player.h"
#include "player/wave_writer.h"

namespace {

const std::string kDir = "/usr/share/games/openttd/baseset/openmsx";

// The length of a Standard MIDI File in seconds: the last end-of-track marker on the
// file's tempo map. Written apart from the project's reader, in Python's standard library.
const char* kLengthScript = R"PY(
import struct, sys
def midi_length(path):
    """Seconds from the start to the last end-of-track marker, by the file's tempo map."""
    data = open(path, 'rb').read()
    fmt, ntracks, division = struct.unpack('>HHH', data[8:14])
    pos, tempos, end = 8 + struct.unpack('>I', data[4:8])[0], [], 0
    for _ in range(ntracks):
        size = struct.unpack('>I', data[pos + 4:pos + 8])[0]
        track, i, tick, status = data[pos + 8:pos + 8 + size], 0, 0, 0
        pos += 8 + size
        while i < len(track):
            delta = 0
            while True:
                b = track[i]; i += 1
                delta = delta << 7 | (b & 0x7F)
                if b < 0x80: break
            tick += delta
            b = track[i]
            if b == 0xFF:
                kind = track[i + 1]; i += 2
                length = 0
                while True:
                    c = track[i]; i += 1
                    length = length << 7 | (c & 0x7F)
                    if c < 0x80: break
                if kind == 0x51: tempos.append((tick, int.from_bytes(track[i:i + 3], 'big')))
                i += length
                if kind == 0x2F: break
            elif b in (0xF0, 0xF7):
                i += 1; length = 0
                while True:
                    c = track[i]; i += 1
                    length = length << 7 | (c & 0x7F)
                    if c < 0x80: break
                i += length
            else:
                if b & 0x80: status = b; i += 1
                i += 1 if status & 0xF0 in (0xC0, 0xD0) else 2
        end = max(end, tick)
    seconds, last, tempo = 0.0, 0, 500000
    for t, value in sorted(tempos, key=lambda x: x[0]):
        if t >= end: break
        seconds += (t - last) * tempo / division / 1e6
        last, tempo = t, value
    return seconds + (end - last) * tempo / division / 1e6
for p in sys.argv[1:]: print(repr(midi_length(p)))
)PY";

// A file that cannot be opened gives an empty vector, which is left for the compiler to refuse.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A missing directory gives an empty list, which the test's count check then reports. The order of
// readdir is unspecified; sorting makes the report the same from run to run.
std::vector<std::string> midiFiles() {
    std::vector<std::string> names;
    if (DIR* d = opendir(kDir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".mid") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Measures all files in one Python run. The script prints one number per argument in order, so
// lengths[i] belongs to names[i]. If it stops on a file, fewer numbers arrive and the caller's
// size check fails.
std::vector<double> independentLengths(const std::vector<std::string>& names) {
    // The process id keeps test processes running at the same time from overwriting or deleting
    // each other's script.
    const std::string script = "/tmp/pendulum_midi_length_" + std::to_string(getpid()) + ".py";
    // The stream is a temporary, destroyed at the end of this statement, so the script is flushed
    // and closed before Python opens it.
    std::ofstream(script) << kLengthScript;
    std::string command = "python3 " + script;
    for (const std::string& n : names) command += " " + kDir + "/" + n;
    std::vector<double> lengths;
    if (FILE* p = popen(command.c_str(), "r")) {
        double v;
        while (std::fscanf(p, "%lf", &v) == 1) lengths.push_back(v);
        pclose(p);
    }
    // This has to come after pclose, which waits for Python to finish.
    std::remove(script.c_str());
    return lengths;
}

authoring::TextInput generalMidi() {
    std::ifstream in(std::string(PENDULUM_SOURCE_DIR) + "/data/banks/gm.bank");
    return {"gm.bank", std::string(std::istreambuf_iterator<char>(in), {}), true};
}

// Holds the result of one rendering. The test keeps two per song: the full mix supplies length,
// loudness, peak and the kick's channel, the kick's own rendering supplies lowShare. The error
// stays empty unless a step fails.
struct Render {
    double seconds = 0;
    bool finite = true;
    double lufs = 0;
    float peak = 0;
    double lowShare = 0;  // the kick channel alone: energy below 150 Hz against the whole
    std::string error;
    // Counted from 0; -1 means that the song has no kick.
    int kickChannel = -1;
};

// Renders an image whole at 44,100 Hz through the 16-bit conversion of the wave writer.
void renderImage(const std::vector<uint8_t>& image, Render* r, bool kickOnly) {
    auto p = std::make_unique<player::Player>();
    synth::setFixedSeed(p->synth, true, 1);
    if (!p->open(image.data(), 44100)) {
        r->error = "the player does not open the song";
        return;
    }
    authoring::MixMeter meter(44100.0);
    // A second-order low-pass at 150 Hz (the cookbook's, Q 0.707) for the kick's share.
    const double w = 2 * M_PI * 150 / 44100, alpha = std::sin(w) / (2 * 0.7071), c = std::cos(w);
    authoring::Biquad low;
    // Dividing the coefficients by a0 leaves the five that the filter step needs. The gain at 0 Hz
    // is then 1, so the low energy can be compared directly with the whole.
    const double a0 = 1 + alpha;
    low.b0 = (1 - c) / 2 / a0; low.b1 = (1 - c) / a0; low.b2 = (1 - c) / 2 / a0;
    low.a1 = -2 * c / a0; low.a2 = (1 - alpha) / a0;
    double lowEnergy = 0, energy = 0;
    // Frames are interleaved left and right, hence two floats for each of the 4096 frames.
    std::vector<float> block(2 * 4096);
    std::vector<int16_t> pcm(block.size());
    p->play(0);
    uint64_t frames = 0;
    while (p->isPlaying() && frames < p->totalFrames()) {
        // The last block is cut to what remains: 10,000 frames are rendered as 4096, 4096 and
        // 1808. The loops below go by n, since the rest of the buffer still holds the previous
        // block.
        const uint32_t n = uint32_t(std::min<uint64_t>(4096, p->totalFrames() - frames));
        p->render(block.data(), n, false);
        for (uint32_t i = 0; i < 2 * n; ++i) {
            // Needs its own flag: a NaN compares false, so std::max on the next line keeps the old
            // peak and would hide it.
            if (!std::isfinite(block[i])) r->finite = false;
            // Taken from the floats, before the 16-bit conversion, so that a level above full
            // scale remains visible.
            r->peak = std::max(r->peak, std::fabs(block[i]));
            pcm[i] = player::convertSample16(block[i]);
        }
        if (kickOnly) {
            for (uint32_t i = 0; i < n; ++i) {
                // The sum of both sides is not halved, because the factor cancels in the ratio of
                // the two energies.
                const double m = double(block[2 * i]) + block[2 * i + 1];
                const double l = low.step(m);
                lowEnergy += l * l;
                energy += m * m;
            }
        } else {
            meter.add16(pcm.data(), n);
        }
        frames += n;
    }
    r->seconds = double(frames) / 44100;
    // In a kick rendering the meter was fed nothing, so this value says nothing there; the test
    // reads it from the full mix alone.
    r->lufs = meter.integratedLufs();
    // Silence gives 0 instead of a division by zero, and so fails the test's demand for more than
    // half.
    r->lowShare = energy > 0 ? lowEnergy / energy : 0;
}

// Worker threads compile and render the songs and only store results; the checks run afterwards on
// the test's own thread, in the order of the names.
TEST(OpenMsxSongs, CompileWithTheGeneralMidiBankAndRenderWhole) {
    const std::vector<std::string> names = midiFiles();
    ASSERT_EQ(names.size(), 31u) << "install openttd-openmsx (scripts/setup does)";
    const std::vector<double> lengths = independentLengths(names);
    ASSERT_EQ(lengths.size(), names.size());

    std::vector<Render> renders(names.size()), kicks(names.size());
    // Hands out the song indices. Each increment returns a different value, so one thread alone
    // writes renders[i] and kicks[i] and the vectors need no lock. They must keep their size while
    // the threads run.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < names.size();) {
            authoring::CompileInput input;
            input.midiName = names[i];
            input.midi = readFile(kDir + "/" + names[i]);
            // The bank goes in as the General MIDI fallback while input.bank stays unset, which is
            // the case under test.
            input.generalMidi = generalMidi();
            authoring::CompileOutput out;
            // A failed step leaves its message in the song's entry and the thread takes the next
            // song; the message fails the test after the join.
            if (!authoring::compileSong(input, &out, &renders[i].error)) continue;
            renderImage(out.image, &renders[i], false);
            // The kick's channel alone: every other channel left out of the song.
            authoring::Song song;
            if (!authoring::readSongImage(out.image.data(), out.image.size(), &song, &renders[i].error)) continue;
            for (const auto& [channel, sound] : out.drumChannels) {
                if (sound == "kick") renders[i].kickChannel = channel;
            }
            if (renders[i].kickChannel < 0) continue;
            for (int ch = 0; ch < 16; ++ch) {
                // Just the channel's events are emptied. Tempo, global settings and patches stay,
                // so the kick plays as it does in the full song.
                if (ch != renders[i].kickChannel) song.channels[ch] = authoring::ChannelTrack{};
            }
            std::vector<uint8_t> kickImage;
            if (!authoring::buildSongImage(song, &kickImage, &kicks[i].error)) continue;
            renderImage(kickImage, &kicks[i], true);
        }
    };
    std::vector<std::thread> threads;
    // hardware_concurrency may answer 0 when it does not know, which becomes one thread; 16 cores
    // are capped at 8.
    const unsigned count = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < count; ++t) threads.emplace_back(work);
    // The results may be read only after the join.
    for (auto& t : threads) t.join();

    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const Render& r = renders[i];
        // An assertion leaves the test, so the songs after the first one with an error are not
        // checked; the expectations below let the loop go on.
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_TRUE(r.finite);
        EXPECT_GE(r.seconds, lengths[i]);
        EXPECT_LE(r.seconds, lengths[i] + 30) << "the tail is about 2 s after the last note";
        EXPECT_GE(r.lufs, -23.0);
        EXPECT_LE(r.lufs, -9.0);
        EXPECT_LT(r.peak, 1.0f) << "the 16-bit file would clip";
        // The line is left open here and finished by one of the two branches below.
        std::printf("%-28s %7.2f s of %7.2f s, %6.1f LUFS, peak %.3f", names[i].c_str(), r.seconds, lengths[i], r.lufs,
                    r.peak);
        if (r.kickChannel >= 0) {
            std::printf(", kick on channel %d: %.0f%% below 150 Hz\n", r.kickChannel + 1, 100 * kicks[i].lowShare);
        } else {
            std::printf(", no kick drum in the file\n");
        }
        if (r.kickChannel >= 0) {
            EXPECT_TRUE(kicks[i].error.empty()) << kicks[i].error;
            // More than half of the channel's energy must lie below 150 Hz, which a kick drum
            // meets and a brighter drum on that channel would be expected to miss.
            EXPECT_GT(kicks[i].lowShare, 0.5) << "the kick's channel";
        }
    }
}

}  // namespace
