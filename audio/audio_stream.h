// Live playback: a looping device ring of 65,536 bytes (16,384 sample frames, 371.5 ms at
// 44,100 Hz) kept full by one output thread. After each wait the thread takes the stretch
// the device has played since its last cycle, asks the render callback for that many float
// stereo sample frames, converts them to 16-bit samples with a volume scale and a hard limit
// and writes them into the stretch, where the device plays them one ring length later.
//
// The wait sets how finely the pulls cut time. A pull that takes input (notes played live)
// places it at its start, so such a stream waits 21 ms, and the device takes 2,048-frame
// steps. A song's stream takes nothing between pulls that is not a ring late anyway (the
// transport, a fade), so it waits 180 ms and renders about two of the device's 4,096-frame
// steps at once: each wake-up costs a switch and brings the synthesizer back into the
// caches (with 21 ms waits a song's playback took a third more processor time), and the
// device's larger steps wake SDL's thread half as often as 2,048-frame steps would. When the
// song's thread wakes, the ring still holds a tenth of a second (a ring less the wait and
// one device step, 98 ms) before it runs dry.
//
// One lock serialises the render callback with every other caller of the same renderer:
// the output thread holds it for each cycle, and whoever calls into the player from another
// thread takes it around each call.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/sound/sound_device.h"

namespace player {
class Player;
}

namespace audio {

// Fills count interleaved stereo sample frames (left, right) at buffer.
using RenderCallback = void (*)(void* user, float* buffer, uint32_t count);

inline constexpr uint32_t kRingBytes = sound::kRingBytes;
inline constexpr uint32_t kBufferFrames = kRingBytes / 4;
inline constexpr uint32_t kCursorUnit = 32;  // bytes: 8 sample frames
inline constexpr int kWakeMs = 21;
inline constexpr int kSongWakeMs = 180;
inline constexpr uint32_t kSongStepFrames = 4096;
inline constexpr int kCloseWaitMs = 1000;
inline constexpr int32_t kSampleLimit = 32600;

// The conversion of one float: nearest integer to x * scale (the product a float, ties to
// even), limited to +-32,600; finite products beyond the 32-bit range give -32,600; NaN
// and infinities give 0.
int16_t convertSample(float x, float scale);
void convertSamples(const float* in, int16_t* out, uint32_t count, float scale);

struct StreamOptions {
    sound::SoundBackend backend = sound::SoundBackend::Sdl;
    // Without the thread nothing refills the ring but runCycle.
    bool startThread = true;
    // The output thread's wait between cycles.
    int wakeMs = kWakeMs;
    // The sample frames the device takes at a time.
    uint32_t stepFrames = sound::kStepFrames;
};

class AudioStream {
public:
    AudioStream() = default;
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;
    ~AudioStream() { close(); }

    // The process-wide stream and the player it plays (both in static storage).
    static AudioStream& instance();
    static player::Player& player();

    // Opens the player on the song image at sampleRate (44,100 when 0; the player's own
    // answer is not used: a refused image plays silence) and then the stream with the
    // player's pull as the callback, waking every kSongWakeMs. The window is not needed on
    // this platform.
    bool openForSong(const uint8_t* image, uint32_t sampleRate, void* window);
    // True when the device plays and the output thread runs. A stream that is open is
    // closed first.
    bool open(RenderCallback callback, void* user, void* window);
    bool open(RenderCallback callback, void* user, const StreamOptions& options);
    // Ends the thread and releases the device; a second close does nothing.
    void close();
    void setVolume(float volume);
    void lock();
    void unlock();

    // One refill of the ring (steps from the region reset to leaving the lock), as the
    // output thread runs it after each wake-up.
    void runCycle();

    // Why the last open failed: the device's own message.
    const char* error() const { return error_; }
    // The scheduling the output thread got, e.g. "real-time (FIFO 99)" or "nice -20".
    const char* threadPriority() const { return priority_; }
    // Processor time the output thread has used, in seconds; 0 without a thread.
    double threadCpuSeconds() const;
    bool isOpen() const { return deviceCreated_; }
    float scale() const { return scale_.load(std::memory_order_relaxed); }
    uint32_t writePosition() const { return writePosition_; }
    uint32_t lastPlayCursor() const { return playCursor_; }
    sound::SoundDevice& device() { return device_; }

private:
    static void* threadMain(void* self);
    void setThreadPriority();

    sound::SoundDevice device_{};
    bool deviceCreated_ = false;
    RenderCallback callback_ = nullptr;
    void* user_ = nullptr;
    int wakeMs_ = kWakeMs;
    std::atomic<float> scale_{32768.0f};
    std::atomic<bool> exit_{false};
    pthread_t thread_{};
    bool threadStarted_ = false;
    std::atomic<bool> threadEnded_{false};
    std::atomic<bool> priorityKnown_{false};
    std::atomic<double> finalCpuSeconds_{0.0};

    void* region1_ = nullptr;
    uint32_t bytes1_ = 0;
    void* region2_ = nullptr;
    uint32_t bytes2_ = 0;
    uint32_t playCursor_ = 0;
    uint32_t writePosition_ = 0;

    // The wake event: auto-reset; only close signals it, so every other wait runs its full
    // time.
    std::mutex eventMutex_;
    std::condition_variable eventCv_;
    bool eventSignalled_ = false;

    std::mutex lock_;

    char error_[256] = {};
    char priority_[64] = {};
    alignas(64) float buffer_[2 * kBufferFrames] = {};
};

}  // namespace audio
