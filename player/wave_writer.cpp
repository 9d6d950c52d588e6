// Render output: WAV headers, RF64 and FLAC through libsndfile, the 16-bit conversion and
// the figures of a render.
#include "player/wave_writer.h"

#include <sndfile.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstring>

namespace player {

namespace {

void putU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::string nameOf(const std::string& path) { return path == "-" ? "standard output" : path; }

}  // namespace

namespace {

// The product both paths round: exact, 24 by 15 significant bits.
double scaled16(float x) { return double(x) * 32767.0; }

// lrint for a value that fits an int32_t; the library call is not inlined under the
// program's numeric flags, while the processor's conversion is one instruction.
int32_t roundToInt(double p) {
#if defined(__SSE2__)
    return _mm_cvtsd_si32(_mm_set_sd(p));
#else
    return int32_t(std::lrint(p));
#endif
}

}  // namespace

int16_t convertSample16(float x) {
    if (!std::isfinite(x)) return 0;
    double p = scaled16(x);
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

namespace {

// One sample the exact way, counting it when the limit took it.
int16_t convertCounting(float x, uint64_t* limited) {
    const int16_t v = convertSample16(x);
    // Beyond 32,767.5 (and at it, which rounds to the even 32,768) the limit takes over.
    if ((v == 32767 || v == -32767) && std::fabs(scaled16(x)) >= 32767.5) ++*limited;
    return v;
}

// The largest finite magnitude into *peak and the count of NaN and infinite samples.
void measureSamples(const float* in, size_t count, float* peak, uint64_t* nonFinite) {
    float largest = *peak;
    size_t i = 0;
#if defined(__SSE2__)
    // The maximum is the same in any order; a group holding a sample that is not finite
    // goes one by one.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 infinity = _mm_set1_ps(INFINITY);
    __m128 most = _mm_set1_ps(largest);
    for (; i + 4 <= count; i += 4) {
        const __m128 a = _mm_and_ps(_mm_loadu_ps(in + i), magnitude);
        if (_mm_movemask_ps(_mm_cmplt_ps(a, infinity)) == 15) {
            most = _mm_max_ps(most, a);
            continue;
        }
        for (size_t k = i; k < i + 4; ++k) {
            if (!std::isfinite(in[k])) ++*nonFinite;
            else if (std::fabs(in[k]) > largest) largest = std::fabs(in[k]);
        }
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, most);
    for (float v : lanes) largest = v > largest ? v : largest;
#endif
    for (; i < count; ++i) {
        if (!std::isfinite(in[i])) ++*nonFinite;
        else if (std::fabs(in[i]) > largest) largest = std::fabs(in[i]);
    }
    *peak = largest;
}

}  // namespace

void convertSamples16(const float* in, int16_t* out, size_t count, uint64_t* clipped) {
    uint64_t limited = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // Four samples at a time, as two pairs of the same double products; a group with any
    // product outside the fast range (NaN fails the comparison) goes the exact way whole.
    const __m128d scale = _mm_set1_pd(32767.0);
    const __m128d range = _mm_set1_pd(32767.5);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(in + i);
        const __m128d lo = _mm_mul_pd(_mm_cvtps_pd(x), scale);
        const __m128d hi = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), scale);
        const int inRange = _mm_movemask_pd(_mm_cmplt_pd(_mm_and_pd(lo, magnitude), range)) &
                            _mm_movemask_pd(_mm_cmplt_pd(_mm_and_pd(hi, magnitude), range));
        if (inRange != 3) {
            for (size_t k = i; k < i + 4; ++k) out[k] = convertCounting(in[k], &limited);
            continue;
        }
        const __m128i both = _mm_unpacklo_epi64(_mm_cvtpd_epi32(lo), _mm_cvtpd_epi32(hi));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(both, both));
    }
#endif
    for (; i < count; ++i) {
        const double p = scaled16(in[i]);
        // NaN and the infinities fail this test too and go the exact way.
        out[i] = std::fabs(p) < 32767.5 ? int16_t(roundToInt(p)) : convertCounting(in[i], &limited);
    }
    *clipped += limited;
}

uint32_t waveHeaderBytes(WaveFormat format) { return format == WaveFormat::Float32 ? 58u : 44u; }

uint32_t waveFrameBytes(WaveFormat format) { return format == WaveFormat::Float32 ? 8u : 4u; }

bool waveNeedsRf64(WaveFormat format, uint64_t dataBytes) {
    return uint64_t(waveHeaderBytes(format)) - 8u + dataBytes > 0xFFFFFFFFull;
}

void writeWaveHeader(uint8_t* h, WaveFormat format, uint32_t sampleRate, uint32_t dataBytes) {
    const bool pcm = format != WaveFormat::Float32;
    const uint16_t bits = pcm ? 16 : 32;
    const uint16_t blockAlign = uint16_t(2 * bits / 8);
    const uint32_t headerBytes = waveHeaderBytes(format);
    std::memcpy(h, "RIFF", 4);
    putU32(h + 4, dataBytes + (headerBytes - 8));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    putU32(h + 16, pcm ? 16 : 18);
    putU16(h + 20, pcm ? 1 : 3);
    putU16(h + 22, 2);
    putU32(h + 24, sampleRate);
    putU32(h + 28, sampleRate * blockAlign);
    putU16(h + 32, blockAlign);
    putU16(h + 34, bits);
    uint8_t* data = h + 36;
    if (!pcm) {
        // Data that is not PCM: the extension size (none) and the sample frame count.
        putU16(h + 36, 0);
        std::memcpy(h + 38, "fact", 4);
        putU32(h + 42, 4);
        putU32(h + 46, dataBytes / blockAlign);
        data = h + 50;
    }
    std::memcpy(data, "data", 4);
    putU32(data + 4, dataBytes);
}

WaveSink::~WaveSink() {
    if (out_.kind != OutputFile::None || sound_) abandon();
}

void WaveSink::fail(const std::string& reason) {
    if (!failed_) error_ = reason;
    failed_ = true;
}

bool WaveSink::putBytes(const void* data, size_t size) {
    if (failed_) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    pending_.insert(pending_.end(), bytes, bytes + size);
    return pending_.size() < kWriteBufferBytes || flushPending();
}

bool WaveSink::flushPending() {
    if (failed_) return false;
    std::string error;
    const bool ok = pending_.empty() || outputFileWrite(out_, pending_.data(), pending_.size(), &error);
    pending_.clear();
    if (!ok) fail(error);
    return ok;
}

bool WaveSink::open(const char* path, WaveFormat format, uint32_t sampleRate, uint64_t knownFrames,
                    bool templateHeader) {
    format_ = format;
    sampleRate_ = sampleRate;
    dataBytes_ = frames_ = nonFinite_ = clipped_ = 0;
    peak_ = 0.0f;
    rf64_ = false;
    failed_ = false;
    error_.clear();
    pending_.clear();
    const uint64_t knownBytes = knownFrames * waveFrameBytes(format);
    std::string error;
    if (!outputFileOpen(out_, path, &error)) {
        fail(error);
        return false;
    }
    const bool stream = out_.kind == OutputFile::InPlace;
    rf64_ = format != WaveFormat::Flac16 && waveNeedsRf64(format, knownBytes);
    if (rf64_ && stream) {
        fail(nameOf(path) + ": the render is " + std::to_string(knownBytes) +
             " bytes of samples, more than a WAV header on a stream can announce; write it to a file, "
             "which becomes RF64");
        abandon();
        return false;
    }
    if (format == WaveFormat::Flac16 || rf64_) {
        SF_INFO info;
        std::memset(&info, 0, sizeof info);
        info.samplerate = int(sampleRate);
        info.channels = 2;
        info.format = format == WaveFormat::Flac16 ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_16)
                      : format == WaveFormat::Pcm16 ? (SF_FORMAT_RF64 | SF_FORMAT_PCM_16)
                                                    : (SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
        sound_ = sf_open_fd(out_.fd, SFM_WRITE, &info, SF_FALSE);
        if (!sound_) {
            fail("cannot write " + nameOf(path) + ": " + sf_strerror(nullptr));
            abandon();
            return false;
        }
        // The header holds what a reader needs and nothing that changes with the samples.
        sf_command(sound_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        return true;
    }
    uint8_t header[58];
    writeWaveHeader(header, format, sampleRate,
                    !stream && templateHeader ? 40000u : uint32_t(knownBytes));
    // The header goes out at once: a reader of a stream learns the format before the
    // render's first block.
    return putBytes(header, waveHeaderBytes(format)) && flushPending();
}

bool WaveSink::write(const float* interleaved, uint32_t frames) {
    if (failed_) return false;
    const size_t samples = 2 * size_t(frames);
    measureSamples(interleaved, samples, &peak_, &nonFinite_);
    const uint64_t bytes = uint64_t(samples) * (format_ == WaveFormat::Float32 ? 4u : 2u);
    if (!sound_ && waveNeedsRf64(format_, dataBytes_ + bytes)) {
        fail(nameOf(out_.target) + ": more samples than the header announced");
        return false;
    }
    dataBytes_ += bytes;
    frames_ += frames;
    if (format_ == WaveFormat::Float32) {
        if (sound_) {
            if (sf_write_float(sound_, interleaved, sf_count_t(samples)) != sf_count_t(samples)) {
                fail(nameOf(out_.target) + ": write failed: " + sf_strerror(sound_));
                return false;
            }
            return true;
        }
        return putBytes(interleaved, samples * 4);  // little-endian host
    }
    block_.resize(samples);
    convertSamples16(interleaved, block_.data(), samples, &clipped_);
    if (sound_) {
        if (sf_write_short(sound_, block_.data(), sf_count_t(samples)) != sf_count_t(samples)) {
            fail(nameOf(out_.target) + ": write failed: " + sf_strerror(sound_));
            return false;
        }
        return true;
    }
    return putBytes(block_.data(), samples * 2);  // little-endian host
}

bool WaveSink::finish() {
    if (out_.kind == OutputFile::None) return false;
    flushPending();
    if (sound_) {
        const int closed = sf_close(sound_);
        sound_ = nullptr;
        if (closed != 0 && !failed_) fail(nameOf(out_.target) + ": write failed: " + sf_error_number(closed));
    } else if (!failed_ && out_.kind != OutputFile::InPlace) {
        uint8_t header[58];
        writeWaveHeader(header, format_, sampleRate_, uint32_t(dataBytes_));
        std::string error;
        if (!outputFileWriteAt(out_, 0, header, waveHeaderBytes(format_), &error)) fail(error);
    }
    if (failed_) {
        outputFileDiscard(out_);
        return false;
    }
    std::string error;
    if (!outputFileCommit(out_, &error)) fail(error);
    return !failed_;
}

void WaveSink::abandon() {
    // What a stream or a device was given stays given; a file is dropped whole.
    if (out_.kind == OutputFile::InPlace) flushPending();
    pending_.clear();
    if (sound_) {
        sf_close(sound_);
        sound_ = nullptr;
    }
    outputFileDiscard(out_);
}

}  // namespace player
