#include "audio/audio_stream.h"

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "player/player.h"
#include "synth/synth.h"

namespace audio {

namespace {

// The player first: the stream, destroyed before it, ends the thread that pulls it.
player::Player gPlayer;
AudioStream gStream;

void playerPull(void* user, float* buffer, uint32_t count) {
    static_cast<player::Player*>(user)->render(buffer, count, false);
}

// A device that keeps answering "lost" straight after every restore would otherwise hold
// the cycle, and with it the lock, for good.
constexpr int kMaxRestoresPerCycle = 4;

}  // namespace

int16_t convertSample(float x, float scale) {
    // A sample that is not a number or infinite says nothing about the sound: silence,
    // never the full-scale step its conversion pattern would make.
    if (!std::isfinite(x)) return 0;
    const float scaled = x * scale;
    // Finite products beyond the 32-bit range come back as 0x80000000, which the lower
    // limit catches.
    int32_t v = synth::toInt32(scaled);
    if (v > kSampleLimit) v = kSampleLimit;
    if (v < -kSampleLimit) v = -kSampleLimit;
    return static_cast<int16_t>(v);
}

void convertSamples(const float* in, int16_t* out, uint32_t count, float scale) {
    synth::NumericMode mode;  // the conversion rounds to nearest, ties to even
    uint32_t i = 0;
#if defined(__SSE2__)
    // Eight samples at a time, as convertSample does each: the 32-bit conversion gives
    // 0x80000000 out of its range, the saturating pack keeps that at -32,768, and the
    // 16-bit limits bring both ends to +-32,600; a sample that is not finite is masked to 0.
    const __m128 factor = _mm_set1_ps(scale);
    const __m128i magnitude = _mm_set1_epi32(0x7FFFFFFF);
    const __m128i infinity = _mm_set1_epi32(0x7F800000);
    const __m128i high = _mm_set1_epi16(int16_t(kSampleLimit));
    const __m128i low = _mm_set1_epi16(int16_t(-kSampleLimit));
    auto four = [&](const float* p, __m128i* finite) {
        const __m128 x = _mm_loadu_ps(p);
        *finite = _mm_cmplt_epi32(_mm_and_si128(_mm_castps_si128(x), magnitude), infinity);
        return _mm_cvtps_epi32(_mm_mul_ps(x, factor));
    };
    for (; i + 8 <= count; i += 8) {
        __m128i finiteA, finiteB;
        const __m128i a = four(in + i, &finiteA);
        const __m128i b = four(in + i + 4, &finiteB);
        const __m128i v = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(a, b), high), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(v, _mm_packs_epi32(finiteA, finiteB)));
    }
#endif
    for (; i < count; ++i) out[i] = convertSample(in[i], scale);
}

AudioStream& AudioStream::instance() { return gStream; }
player::Player& AudioStream::player() { return gPlayer; }

bool AudioStream::openForSong(const uint8_t* image, uint32_t sampleRate, void*) {
    // The output thread pulls the player: it must be gone before the player is reopened.
    close();
    gPlayer.opened = false;
    if (sampleRate == 0) sampleRate = sound::kSampleRate;
    gPlayer.open(image, sampleRate);
    StreamOptions options;
    options.wakeMs = kSongWakeMs;
    options.stepFrames = kSongStepFrames;
    return open(playerPull, &gPlayer, options);
}

bool AudioStream::open(RenderCallback callback, void* user, void*) {
    return open(callback, user, StreamOptions{});
}

bool AudioStream::open(RenderCallback callback, void* user, const StreamOptions& options) {
    close();
    callback_ = callback;
    user_ = user;
    wakeMs_ = options.wakeMs;
    scale_.store(0.0f, std::memory_order_relaxed);
    exit_.store(false, std::memory_order_relaxed);
    threadEnded_.store(false, std::memory_order_relaxed);
    region1_ = region2_ = nullptr;
    bytes1_ = bytes2_ = 0;
    playCursor_ = 0;
    writePosition_ = 0;
    eventSignalled_ = false;
    error_[0] = '\0';
    priority_[0] = '\0';
    std::memset(buffer_, 0, sizeof buffer_);

    if (!sound::soundCreate(device_, options.backend, options.stepFrames)) {
        std::snprintf(error_, sizeof error_, "%s", sound::soundError(device_));
        close();
        return false;
    }
    deviceCreated_ = true;

    void* r1 = nullptr;
    void* r2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    if (sound::soundLock(device_, 0, 0, &r1, &n1, &r2, &n2, sound::kLockEntireBuffer) != sound::kSoundOk) {
        std::snprintf(error_, sizeof error_, "cannot lock the sound buffer");
        close();
        return false;
    }
    if (r1) std::memset(r1, 0, n1);
    if (r2) std::memset(r2, 0, n2);
    if (sound::soundUnlock(device_, r1, n1, r2, n2) != sound::kSoundOk) {
        std::snprintf(error_, sizeof error_, "cannot unlock the sound buffer");
        close();
        return false;
    }

    if (sound::soundPlay(device_) != sound::kSoundOk) {
        std::snprintf(error_, sizeof error_, "the sound device does not start playing");
        close();
        return false;
    }
    scale_.store(32768.0f, std::memory_order_relaxed);

    if (options.startThread) {
        if (pthread_create(&thread_, nullptr, threadMain, this) != 0) {
            std::snprintf(error_, sizeof error_, "cannot start the output thread");
            close();
            return false;
        }
        threadStarted_ = true;
        // The thread reports the scheduling it got before its first cycle.
        priorityKnown_.wait(false, std::memory_order_acquire);
    }
    return true;
}

void AudioStream::close() {
    exit_.store(true, std::memory_order_release);
    if (threadStarted_) {
        // The thread is woken rather than left to finish a song's long wait.
        {
            std::lock_guard<std::mutex> guard(eventMutex_);
            eventSignalled_ = true;
        }
        eventCv_.notify_all();
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += kCloseWaitMs / 1000;
        deadline.tv_nsec += static_cast<long>(kCloseWaitMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        // A thread that does not end within the wait (a render that hangs) is left to end
        // on its own; the device it would still touch answers every call with a failure.
        if (pthread_timedjoin_np(thread_, nullptr, &deadline) != 0) pthread_detach(thread_);
        threadStarted_ = false;
        priorityKnown_.store(false, std::memory_order_relaxed);
    }
    if (deviceCreated_) {
        sound::soundRelease(device_);
        deviceCreated_ = false;
    }
}

void AudioStream::setVolume(float volume) { scale_.store(volume * 32768.0f, std::memory_order_relaxed); }

void AudioStream::lock() { lock_.lock(); }
void AudioStream::unlock() { lock_.unlock(); }

void AudioStream::runCycle() {
    region1_ = nullptr;
    region2_ = nullptr;
    bytes1_ = bytes2_ = 0;
    lock();
    for (int restores = 0;;) {
        uint32_t cursor = 0;
        sound::SoundResult r = sound::soundGetPosition(device_, &cursor);
        if (r == sound::kSoundBufferLost) {
            sound::soundRestore(device_);
            r = sound::soundGetPosition(device_, &cursor);
        }
        // Without an answer the last cursor stands, and with it nothing new to fill.
        if (r == sound::kSoundOk) playCursor_ = cursor;
        const uint32_t p = playCursor_ & ~(kCursorUnit - 1);
        int32_t d = static_cast<int32_t>(p - writePosition_);
        if (d == 0) break;
        if (d < 0) d += static_cast<int32_t>(kRingBytes);
        r = sound::soundLock(device_, writePosition_, static_cast<uint32_t>(d), &region1_, &bytes1_, &region2_,
                             &bytes2_, 0);
        writePosition_ = p;
        if (r == sound::kSoundBufferLost) {
            // The stretch is skipped: its old contents play once more.
            sound::soundRestore(device_);
            if (++restores < kMaxRestoresPerCycle) continue;
            break;
        }
        // The tune moves on even when nothing can be written.
        const uint32_t frames = static_cast<uint32_t>(d) / 4;
        callback_(user_, buffer_, frames);
        const float scale = scale_.load(std::memory_order_relaxed);
        if (region1_) convertSamples(buffer_, static_cast<int16_t*>(region1_), bytes1_ / 2, scale);
        if (region2_) convertSamples(buffer_ + bytes1_ / 2, static_cast<int16_t*>(region2_), bytes2_ / 2, scale);
        sound::soundUnlock(device_, region1_, bytes1_, region2_, bytes2_);
        break;
    }
    unlock();
}

void* AudioStream::threadMain(void* self) {
    AudioStream& s = *static_cast<AudioStream*>(self);
    pthread_setname_np(pthread_self(), "pendulum-out");  // so that top -H tells it apart
    s.setThreadPriority();
    s.priorityKnown_.store(true, std::memory_order_release);
    s.priorityKnown_.notify_all();
    while (!s.exit_.load(std::memory_order_acquire)) {
        {
            std::unique_lock<std::mutex> guard(s.eventMutex_);
            s.eventCv_.wait_for(guard, std::chrono::milliseconds(s.wakeMs_), [&s] { return s.eventSignalled_; });
            s.eventSignalled_ = false;
        }
        if (s.exit_.load(std::memory_order_acquire)) break;
        s.runCycle();
    }
    timespec used;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    s.finalCpuSeconds_.store(double(used.tv_sec) + double(used.tv_nsec) * 1e-9, std::memory_order_relaxed);
    s.threadEnded_.store(true, std::memory_order_release);
    return nullptr;
}

// The highest scheduling this process may give the thread: real-time first (the top
// priority, or the one the real-time limit allows), otherwise the lowest nice value the
// nice limit allows.
void AudioStream::setThreadPriority() {
    const int top = sched_get_priority_max(SCHED_FIFO);
    sched_param param{};
    param.sched_priority = top;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
        std::snprintf(priority_, sizeof priority_, "real-time (FIFO %d)", top);
        return;
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
        param.sched_priority = limit.rlim_cur < rlim_t(top) ? int(limit.rlim_cur) : top;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
            std::snprintf(priority_, sizeof priority_, "real-time (FIFO %d)", param.sched_priority);
            return;
        }
    }
    // On Linux the nice value of a thread id belongs to that thread alone.
    const id_t tid = static_cast<id_t>(gettid());
    for (int nice = -20; nice < 0; ++nice) {
        if (setpriority(PRIO_PROCESS, tid, nice) == 0) {
            std::snprintf(priority_, sizeof priority_, "nice %d", nice);
            return;
        }
    }
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    std::snprintf(priority_, sizeof priority_, "normal (nice %d)", errno == 0 ? current : 0);
}

double AudioStream::threadCpuSeconds() const {
    if (threadStarted_ && !threadEnded_.load(std::memory_order_acquire)) {
        clockid_t clock;
        timespec used;
        if (pthread_getcpuclockid(thread_, &clock) == 0 && clock_gettime(clock, &used) == 0) {
            return double(used.tv_sec) + double(used.tv_nsec) * 1e-9;
        }
    }
    return finalCpuSeconds_.load(std::memory_order_relaxed);
}

}  // namespace audio
