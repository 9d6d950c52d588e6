#include "player/wave_writer.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace player {

namespace {

char gPendingTemp[4096];

void putU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const char* pendingTemporaryFile() { return gPendingTemp; }

int16_t convertSample16(float x) {
    double p = double(x) * 32767.0;  // exact: 24 by 15 significant bits
    int32_t v;
    if (!(p >= -2147483648.5 && p < 2147483647.5)) {
        v = INT32_MIN;
    } else {
        double r = std::nearbyint(p);
        v = (r >= 2147483648.0 || r < -2147483648.0) ? INT32_MIN : int32_t(r);
    }
    if (v > 32767) v = 32767;
    if (v < -32767) v = -32767;
    return int16_t(v);
}

void writeWaveHeader(uint8_t* h, WaveFormat format, uint32_t sampleRate, uint32_t dataBytes) {
    const bool pcm = format == WaveFormat::Pcm16;
    const uint16_t bits = pcm ? 16 : 32;
    const uint16_t blockAlign = uint16_t(2 * bits / 8);
    std::memcpy(h, "RIFF", 4);
    putU32(h + 4, dataBytes + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    putU32(h + 16, 16);
    putU16(h + 20, pcm ? 1 : 3);
    putU16(h + 22, 2);
    putU32(h + 24, sampleRate);
    putU32(h + 28, sampleRate * blockAlign);
    putU16(h + 32, blockAlign);
    putU16(h + 34, bits);
    std::memcpy(h + 36, "data", 4);
    putU32(h + 40, dataBytes);
}

WaveSink::~WaveSink() {
    if (file_) abandon();
}

void WaveSink::fail(const std::string& reason) {
    if (!failed_) error_ = reason;
    failed_ = true;
}

bool WaveSink::putBytes(const void* data, size_t size) {
    if (failed_) return false;
    if (std::fwrite(data, 1, size, file_) != size) {
        fail(std::string("write failed: ") + std::strerror(errno));
        return false;
    }
    return true;
}

bool WaveSink::open(const char* path, WaveFormat format, uint32_t sampleRate, uint64_t knownFrames,
                    bool templateHeader) {
    format_ = format;
    sampleRate_ = sampleRate;
    dataBytes_ = 0;
    nonFinite_ = 0;
    failed_ = false;
    error_.clear();
    target_ = path;
    uint8_t header[44];
    const uint32_t frameBytes = format == WaveFormat::Pcm16 ? 4 : 8;
    struct stat existing;
    const bool special = target_ != "-" && stat(target_.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode);
    if (target_ == "-" || special) {
        // Standard output, a device or a pipe: written in place, in one pass, with the
        // sizes known in advance (a rename over a device would replace the device).
        streamed_ = true;
        file_ = special ? std::fopen(target_.c_str(), "wb") : stdout;
        if (!file_) {
            fail("cannot write " + target_ + ": " + std::strerror(errno));
            return false;
        }
        writeWaveHeader(header, format, sampleRate, uint32_t(knownFrames * frameBytes));
    } else {
        streamed_ = false;
        temp_ = directoryOf(target_) + "/." + baseOf(target_) + ".XXXXXX";
        std::vector<char> name(temp_.begin(), temp_.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0) {
            fail("cannot create " + target_ + ": " + std::strerror(errno));
            return false;
        }
        temp_ = name.data();
        std::snprintf(gPendingTemp, sizeof gPendingTemp, "%s", temp_.c_str());
        fchmod(fd, 0644);
        file_ = fdopen(fd, "wb");
        if (!file_) {
            ::close(fd);
            fail("cannot create " + target_ + ": " + std::strerror(errno));
            abandon();
            return false;
        }
        writeWaveHeader(header, format, sampleRate, templateHeader ? 40000u : uint32_t(knownFrames * frameBytes));
    }
    return putBytes(header, sizeof header);
}

bool WaveSink::write(const float* interleaved, uint32_t frames) {
    const size_t samples = 2 * size_t(frames);
    for (size_t i = 0; i < samples; ++i) {
        if (!std::isfinite(interleaved[i])) ++nonFinite_;
    }
    if (format_ == WaveFormat::Pcm16) {
        block_.resize(samples * 2);
        for (size_t i = 0; i < samples; ++i) {
            uint16_t v = uint16_t(convertSample16(interleaved[i]));
            block_[2 * i] = uint8_t(v);
            block_[2 * i + 1] = uint8_t(v >> 8);
        }
        dataBytes_ += uint32_t(samples * 2);
        return putBytes(block_.data(), block_.size());
    }
    dataBytes_ += uint32_t(samples * 4);
    return putBytes(interleaved, samples * 4);  // little-endian host
}

bool WaveSink::finish() {
    if (!file_) return false;
    if (streamed_) {
        if (std::fflush(file_) != 0) fail(std::string("write failed: ") + std::strerror(errno));
        if (file_ != stdout && std::fclose(file_) != 0 && !failed_) {
            fail(std::string("write failed: ") + std::strerror(errno));
        }
        file_ = nullptr;
        return !failed_;
    }
    uint8_t size[4];
    putU32(size, dataBytes_);
    if (!failed_ && std::fseek(file_, 40, SEEK_SET) == 0) putBytes(size, 4);
    putU32(size, dataBytes_ + 36);
    if (!failed_ && std::fseek(file_, 4, SEEK_SET) == 0) putBytes(size, 4);
    if (!failed_ && std::fflush(file_) != 0) fail(std::string("write failed: ") + std::strerror(errno));
    if (!failed_ && fsync(fileno(file_)) != 0 && errno != EINVAL) {
        fail(std::string("write failed: ") + std::strerror(errno));
    }
    if (std::fclose(file_) != 0 && !failed_) fail(std::string("write failed: ") + std::strerror(errno));
    file_ = nullptr;
    if (!failed_ && std::rename(temp_.c_str(), target_.c_str()) != 0) {
        fail("cannot write " + target_ + ": " + std::strerror(errno));
    }
    if (failed_) std::remove(temp_.c_str());
    gPendingTemp[0] = '\0';
    return !failed_;
}

void WaveSink::abandon() {
    if (file_ && !streamed_) {
        std::fclose(file_);
        std::remove(temp_.c_str());
    } else if (file_ && file_ != stdout) {
        std::fclose(file_);
    }
    file_ = nullptr;
    gPendingTemp[0] = '\0';
}

}  // namespace player
