// What render and compile say about their output: formats (FLAC holds the 16-bit samples,
// clipping is counted), and failures that name the file, the missing directory or the
// terminal that standard output is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "authoring/song_image.h"
#include "data/test_song.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class WriterMessages : public ::testing::Test {
protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/pendulum-messages-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
        song = (dir / "test.song").string();
        std::vector<uint8_t> image;
        std::string error;
        ASSERT_TRUE(authoring::buildSongImage(data::makeTestSong(), &image, &error)) << error;
        std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    void TearDown() override { fs::remove_all(dir); }
    // Runs the program; standard error is kept in err.
    int run(const std::string& args) {
        const std::string cmd = std::string(PENDULUM_BINARY) + " " + args + " 2>" + (dir / "err.txt").string();
        const int status = std::system(cmd.c_str());
        err = readText(dir / "err.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string compileArgs(const std::string& output) {
        const std::string src = PENDULUM_SOURCE_DIR;
        return "compile -q --midi " + src + "/data/examples/demo.mid --patches " + src + "/data/examples/demo.bank -o '" +
               output + "'";
    }
    fs::path dir;
    std::string song, err;
};

TEST_F(WriterMessages, FlacHoldsTheSamplesOfThe16BitRender) {
    const fs::path wav = dir / "a.wav", flac = dir / "a.flac";
    ASSERT_EQ(run("render -q --seed 5 -o " + wav.string() + " " + song), 0) << err;
    ASSERT_EQ(run("render -q --seed 5 --format flac -o " + flac.string() + " " + song), 0) << err;
    const std::string w = readText(wav);
    ASSERT_GT(w.size(), 44u);
    const size_t samples = (w.size() - 44) / 2;
    std::vector<int16_t> fromWav(samples);
    std::memcpy(fromWav.data(), w.data() + 44, 2 * samples);
    SF_INFO info{};
    SNDFILE* f = sf_open(flac.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.samplerate, 44100);
    std::vector<int16_t> fromFlac(samples + 2);
    EXPECT_EQ(sf_read_short(f, fromFlac.data(), sf_count_t(fromFlac.size())), sf_count_t(samples));
    sf_close(f);
    fromFlac.resize(samples);
    EXPECT_EQ(fromFlac, fromWav);
    // Standard output takes FLAC too.
    ASSERT_EQ(run("render -q --seed 5 --format flac -o - " + song + " > " + (dir / "b.flac").string()), 0) << err;
    f = sf_open((dir / "b.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<int16_t> piped(samples + 2);
    EXPECT_EQ(sf_read_short(f, piped.data(), sf_count_t(piped.size())), sf_count_t(samples));
    sf_close(f);
    piped.resize(samples);
    EXPECT_EQ(piped, fromWav);
}

TEST_F(WriterMessages, AnEmptyOutputNameIsBadUsage) {
    for (const std::string& args : {"render -o '' " + song, compileArgs("")}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run(args), 2) << err;
        EXPECT_NE(err.find("-o wants a file name"), std::string::npos) << err;
        // The reason, then the one line that points to the help.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
        EXPECT_NE(err.find("\nTry 'pendulum "), std::string::npos) << err;
    }
    EXPECT_FALSE(fs::exists("Pendulum_S5_KarelVostrin(kxt version-brightlad).wav"));
}

TEST_F(WriterMessages, FailuresNameTheFileAndTheReason) {
    const std::string missing = (dir / "no-such-dir" / "x.song").string();
    // Any warnings of the compile about the MIDI file come first; the failure is the last line.
    const auto lastLine = [](const std::string& text) {
        const size_t end = text.ends_with('\n') ? text.size() - 1 : text.size();
        const size_t begin = text.rfind('\n', end == 0 ? 0 : end - 1);
        return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
    };
    EXPECT_EQ(run(compileArgs(missing)), 1);
    EXPECT_EQ(lastLine(err), "pendulum compile: cannot create " + missing + ": the directory " +
                                 (dir / "no-such-dir").string() + " does not exist")
        << err;
    const std::string full = std::string("/dev/full: write failed: ") + std::strerror(ENOSPC);
    EXPECT_EQ(run(compileArgs("/dev/full")), 1);
    EXPECT_EQ(lastLine(err), "pendulum compile: " + full) << err;
    EXPECT_EQ(run("render -q -o /dev/full " + song), 1);
    EXPECT_EQ(err, "pendulum render: " + full + "\n");
    // A directory given where a file is read is named as such, not as a read error.
    EXPECT_EQ(run("compile -q --midi " + dir.string() + " --patches x.bank"), 2);
    EXPECT_EQ(err, "pendulum compile: " + dir.string() + ": a directory, not a file\n");
}

// A day-long song: its 16-bit samples pass 4 GiB, which a WAV header on a stream cannot
// count. The render to standard output is refused before the first byte, with the size.
TEST_F(WriterMessages, AStreamRefusesARenderPast4GiB) {
    authoring::Song day;
    day.globalParams.assign({42, 119, 46, 98, 64, 71, 72, 85, 0, 0, 64, 0, 127, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0});
    day.patchMap = authoring::buildPatchMap({data::sinePatch()});
    day.channels[0].notes = {{0, 57, 100}, {16'000'000, 57, 0}};  // 83,333 s at 120 bpm
    day.lastTick = 16'000'000;
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(authoring::buildSongImage(day, &image, &error)) << error;
    const std::string daySong = (dir / "day.song").string();
    std::ofstream(daySong, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    const fs::path piped = dir / "piped.wav";
    EXPECT_EQ(run("render -q -o - " + daySong + " > " + piped.string()), 1) << err;
    EXPECT_EQ(fs::file_size(piped), 0u);
    // 83,333.3 s at 44,100 Hz, 4 bytes per sample frame.
    const uint64_t bytes = 4ull * 3'675'000'000ull;
    EXPECT_NE(err.find(std::to_string(bytes) + " bytes"), std::string::npos) << err;
    EXPECT_NE(err.find("RF64"), std::string::npos) << err;
}

// Binary data is not for a terminal: render -o - refuses one before it writes anything.
TEST_F(WriterMessages, RenderToATerminalRefuses) {
    int master = -1;
    const std::string errPath = (dir / "err.txt").string();
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(e, 2);
        execl(PENDULUM_BINARY, PENDULUM_BINARY, "render", "-q", "-o", "-", song.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    char buffer[4096];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) seen.append(buffer, size_t(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(seen, "") << "bytes reached the terminal";
    const std::string e = readText(errPath);
    EXPECT_NE(e.find("standard output is a terminal"), std::string::npos) << e;
    EXPECT_NE(e.find("> out.wav"), std::string::npos) << e;
}

TEST_F(WriterMessages, A16BitRenderThatClipsSaysHowManyAndThePeak) {
    // Eight sines in unison at full velocity: well past full scale. The float render holds
    // the samples the 16-bit one has to limit.
    authoring::Song loud;
    loud.globalParams.assign({42, 119, 46, 98, 64, 71, 72, 85, 0, 0, 64, 0, 127, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0});
    loud.patchMap = authoring::buildPatchMap({data::sinePatch()});
    for (int c = 0; c < 8; ++c) loud.channels[c].notes = {{0, 57, 127}, {96, 57, 0}};
    loud.lastTick = 192;
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(authoring::buildSongImage(loud, &image, &error)) << error;
    const std::string loudSong = (dir / "loud.song").string();
    std::ofstream(loudSong, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

    ASSERT_EQ(run("render -q --seed 5 --format f32 -o " + (dir / "f.wav").string() + " " + loudSong), 0) << err;
    EXPECT_EQ(err.find("clipped"), std::string::npos) << "float files hold every value: " << err;
    const std::string f = readText(dir / "f.wav");
    uint64_t clipped = 0;
    float peak = 0;
    for (size_t at = 58; at + 4 <= f.size(); at += 4) {
        float x;
        std::memcpy(&x, f.data() + at, 4);
        clipped += std::fabs(double(x) * 32767.0) >= 32767.5;
        peak = std::max(peak, std::fabs(x));
    }
    ASSERT_GT(clipped, 0u) << "the song no longer clips (peak " << peak << "); it needs more voices";
    for (const char* format : {"s16", "flac"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(run("render -q --seed 5 --format " + std::string(format) + " -o " + (dir / "s").string() + " " + loudSong), 0)
            << err;
        char line[160];
        std::snprintf(line, sizeof line, "pendulum render: warning: %llu samples clipped at full scale; the peak is %.3f (%+.1f dBFS)\n",
                      static_cast<unsigned long long>(clipped), double(peak), 20.0 * std::log10(double(peak)));
        EXPECT_EQ(err, line);
    }
    // A render that stays within full scale says nothing.
    ASSERT_EQ(run("render -q --seed 5 -o " + (dir / "quiet.wav").string() + " " + song), 0) << err;
    EXPECT_EQ(err, "");
}

}  // namespace
