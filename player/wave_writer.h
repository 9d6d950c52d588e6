// WAV output for renders: the 44-byte header, the sample conversion and safe writing
// (a temporary file in the target directory, renamed over the target only when every
// write succeeded; or standard output, with the sizes known in advance).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace player {

enum class WaveFormat { Pcm16, Float32 };

// The 16-bit conversion of a render: nearest to x * 32767 (the product exact, ties to
// even), limited to -32767..32767; NaN and values beyond the 32-bit range give -32767.
int16_t convertSample16(float x);

// Writes the 44-byte header for the format, rate and data byte count.
void writeWaveHeader(uint8_t* header, WaveFormat format, uint32_t sampleRate, uint32_t dataBytes);

// The temporary file of the render in progress, removed by an interrupt handler.
const char* pendingTemporaryFile();

class WaveSink {
public:
    WaveSink() = default;
    WaveSink(const WaveSink&) = delete;
    WaveSink& operator=(const WaveSink&) = delete;
    ~WaveSink();

    // path "-" is standard output, whose header carries the sizes of knownFrames; so is
    // an existing target that is not a regular file (a device or a pipe), written in place.
    // A template header (sizes 40,036 and 40,000) is written first to a file and
    // patched by finish.
    bool open(const char* path, WaveFormat format, uint32_t sampleRate, uint64_t knownFrames,
              bool templateHeader);
    bool write(const float* interleaved, uint32_t frames);
    bool finish();
    void abandon();
    void fail(const std::string& reason);

    uint32_t dataBytes() const { return dataBytes_; }
    // Samples that were NaN or infinite (converted as the format says).
    uint64_t nonFiniteSamples() const { return nonFinite_; }
    const std::string& error() const { return error_; }

private:
    bool putBytes(const void* data, size_t size);

    FILE* file_ = nullptr;
    bool streamed_ = false;
    bool failed_ = false;
    WaveFormat format_ = WaveFormat::Pcm16;
    uint32_t sampleRate_ = 0;
    uint32_t dataBytes_ = 0;
    uint64_t nonFinite_ = 0;
    std::string target_;
    std::string temp_;
    std::string error_;
    std::vector<uint8_t> block_;
};

}  // namespace player
