// Fuzz harness: the WAV writer to a file and to a pipe, with arbitrary float samples (NaNs
// and infinities included) in writes of arbitrary sizes, finished or abandoned, over an
// older file or none. What it leaves must be exactly the WAV file of the samples, or the
// older file untouched, and nothing else in the directory.
//
// Input: one option byte, then blocks of a 16-bit little-endian frame count followed by
// that many stereo frames of raw 32-bit floats (a short last block takes what is left).
//   bit 0: 32-bit float samples instead of 16-bit
//   bit 1: to a pipe (a reader drains it) instead of a file
//   bit 2: a file starts with the template header that finish patches
//   bit 3: the file is abandoned instead of finished
//   bit 4: an older file lies at the target
//   bits 5-7: the sample rate, one of kRates
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "player/wave_writer.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;
constexpr uint32_t kRates[8] = {44100, 48000, 8000, 96000, 22050, 11025, 192000, 32000};
const std::string kOlder = "an older file";

const std::string& directory() {
    static const std::string d = [] {
        char dir[] = "/dev/shm/wave_writer_fuzz.XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        return std::string(dir);
    }();
    return d;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) std::abort();
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

std::string readAll(int fd) {
    std::string out;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) out.append(chunk, size_t(n));
    return out;
}

std::string readFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    std::string s = readAll(fd);
    close(fd);
    return s;
}

void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char(uint8_t(v >> (8 * i)));
}

// The bytes a render of these samples must give: the header, then the samples.
std::string expectedWave(const std::vector<float>& samples, bool pcm, uint32_t rate) {
    const uint32_t dataBytes = uint32_t(samples.size() * (pcm ? 2 : 4));
    // 16-bit: the 44-byte PCM header; float: an 18-byte fmt chunk and a fact chunk (58 bytes).
    std::string want = "RIFF";
    put32(want, dataBytes + (pcm ? 36 : 50));
    want += "WAVEfmt ";
    put32(want, pcm ? 16 : 18);
    want += char(pcm ? 1 : 3);
    want += '\0';
    want += char(2);
    want += '\0';
    put32(want, rate);
    put32(want, rate * (pcm ? 4 : 8));
    want += char(pcm ? 4 : 8);
    want += '\0';
    want += char(pcm ? 16 : 32);
    want += '\0';
    if (!pcm) {
        want += '\0';
        want += '\0';
        want += "fact";
        put32(want, 4);
        put32(want, uint32_t(samples.size() / 2));
    }
    want += "data";
    put32(want, dataBytes);
    for (float x : samples) {
        if (pcm) {
            const uint16_t v = uint16_t(player::convertSample16(x));
            want += char(uint8_t(v));
            want += char(uint8_t(v >> 8));
        } else {
            char bytes[4];
            std::memcpy(bytes, &x, 4);
            want.append(bytes, 4);
        }
    }
    return want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    const uint8_t option = data[0];
    const bool pcm = (option & 1) == 0;
    const bool toPipe = (option & 2) != 0;
    const bool templateHeader = (option & 4) != 0;
    const bool abandon = (option & 8) != 0 && !toPipe;
    const bool older = (option & 16) != 0 && !toPipe;
    const uint32_t rate = kRates[option >> 5];

    // The writes: their frame counts and samples.
    std::vector<std::vector<float>> writes;
    std::vector<float> all;
    for (size_t pos = 1; pos + 2 <= size;) {
        uint32_t frames = uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8;
        pos += 2;
        const size_t available = (size - pos) / 8;
        if (frames > available) frames = uint32_t(available);
        std::vector<float> w(2 * size_t(frames));
        if (frames) std::memcpy(w.data(), data + pos, w.size() * sizeof(float));
        pos += w.size() * sizeof(float);
        all.insert(all.end(), w.begin(), w.end());
        writes.push_back(std::move(w));
    }
    uint64_t nonFinite = 0;
    for (float x : all) nonFinite += !std::isfinite(x);

    const std::string& dir = directory();
    const std::string target = dir + "/render.wav";
    std::string drained;
    std::thread reader;
    // The fuzzer's timer signal would interrupt the blocking open and writes of the pipe,
    // which no render meets; it waits until the input is done.
    sigset_t timer, saved;
    sigemptyset(&timer);
    sigaddset(&timer, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &timer, &saved);
    if (toPipe) {
        if (mkfifo(target.c_str(), 0600) != 0) std::abort();
        reader = std::thread([&] {
            const int fd = open(target.c_str(), O_RDONLY);
            if (fd < 0) std::abort();
            drained = readAll(fd);
            close(fd);
        });
    } else if (older) {
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, kOlder.data(), kOlder.size()) != ssize_t(kOlder.size())) std::abort();
        close(fd);
    }

    {
        player::WaveSink sink;
        const uint64_t known = all.size() / 2;
        if (!sink.open(target.c_str(), pcm ? player::WaveFormat::Pcm16 : player::WaveFormat::Float32, rate, known,
                       templateHeader)) {
            std::abort();
        }
        for (const auto& w : writes) {
            if (!sink.write(w.data(), uint32_t(w.size() / 2))) std::abort();
        }
        if (sink.nonFiniteSamples() != nonFinite) std::abort();
        if (abandon) {
            sink.abandon();
        } else if (!sink.finish()) {
            std::abort();
        }
    }
    if (toPipe) reader.join();
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);

    const std::vector<std::string> left = entries(dir);
    if (left.size() > 1 || (left.size() == 1 && left[0] != "render.wav")) std::abort();  // debris
    if (abandon) {
        if (older ? readFile(target) != kOlder : !left.empty()) std::abort();
    } else {
        const std::string got = toPipe ? drained : readFile(target);
        if (got != expectedWave(all, pcm, rate)) std::abort();
    }
    std::remove(target.c_str());
    return 0;
}
