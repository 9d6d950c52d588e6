// Render output: WAV files with the 44-byte 16-bit header or the standard float header,
// RF64 where the data passes what a WAV header can count, and 16-bit FLAC; the sample
// conversion; and the clipping and peak figures of a render. Files appear whole or not at
// all (player/output_file.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "player/output_file.h"

struct sf_private_tag;

namespace player {

enum class WaveFormat { Pcm16, Float32, Flac16 };

// The 16-bit conversion of a render: nearest to x * 32767 (the product exact, ties to
// even), limited to -32767..32767; finite values beyond the 32-bit range give -32767; NaN
// and infinities give 0, silence rather than a full-scale step.
int16_t convertSample16(float x);

// convertSample16 over count samples, adding to *clipped the finite samples the limit took
// (those whose product reaches 32,767.5). Products within +-32,767.5, nearly every sample
// of a render, take a fast path: one rounding to an integer in the current rounding mode,
// which is nearest with ties to even as nearbyint rounds there; the rest take the exact one.
void convertSamples16(const float* in, int16_t* out, size_t count, uint64_t* clipped);

// Bytes of the WAV header: 44 for 16-bit PCM; 58 for float, whose fmt chunk carries its
// extension size and which has a fact chunk with the sample frames.
uint32_t waveHeaderBytes(WaveFormat format);
// Writes waveHeaderBytes(format) bytes for the format, rate and data byte count.
void writeWaveHeader(uint8_t* header, WaveFormat format, uint32_t sampleRate, uint32_t dataBytes);
// True when the RIFF size field cannot hold header and data: such data goes into RF64.
bool waveNeedsRf64(WaveFormat format, uint64_t dataBytes);
// Bytes per sample frame in the data of the format (FLAC: of the samples before coding).
uint32_t waveFrameBytes(WaveFormat format);

class WaveSink {
public:
    WaveSink() = default;
    WaveSink(const WaveSink&) = delete;
    WaveSink& operator=(const WaveSink&) = delete;
    ~WaveSink();

    // path "-" is standard output, whose header carries the sizes of knownFrames; so is
    // an existing target that is not a regular file (a device or a pipe), written in place.
    // A template header (sizes 40,036 and 40,000) is written first to a file and patched
    // by finish. Data beyond a WAV header's count goes to a file as RF64 and is refused
    // for a stream, before anything is written.
    bool open(const char* path, WaveFormat format, uint32_t sampleRate, uint64_t knownFrames,
              bool templateHeader);
    bool write(const float* interleaved, uint32_t frames);
    // Completes the file and puts it in place of the target.
    bool finish();
    // Drops what was written: the target stays as it was.
    void abandon();
    void fail(const std::string& reason);

    uint64_t dataBytes() const { return dataBytes_; }
    uint64_t frames() const { return frames_; }
    bool rf64() const { return rf64_; }
    // Samples that were NaN or infinite.
    uint64_t nonFiniteSamples() const { return nonFinite_; }
    // 16-bit formats: finite samples beyond what the conversion can hold, limited to full scale.
    uint64_t clippedSamples() const { return clipped_; }
    // The largest magnitude of the finite samples.
    float peak() const { return peak_; }
    const std::string& error() const { return error_; }

private:
    // Bytes are gathered into writes of about this size: a render cut at every tick would
    // otherwise make thousands of small writes.
    static constexpr size_t kWriteBufferBytes = size_t(1) << 18;

    bool putBytes(const void* data, size_t size);
    bool flushPending();

    OutputFile out_;
    sf_private_tag* sound_ = nullptr;  // the coder of RF64 and FLAC files
    bool failed_ = false;
    bool rf64_ = false;
    WaveFormat format_ = WaveFormat::Pcm16;
    uint32_t sampleRate_ = 0;
    uint64_t dataBytes_ = 0;
    uint64_t frames_ = 0;
    uint64_t nonFinite_ = 0;
    uint64_t clipped_ = 0;
    float peak_ = 0.0f;
    std::string error_;
    std::vector<int16_t> block_;
    std::vector<uint8_t> pending_;  // written by putBytes, not yet in the file
};

}  // namespace player
