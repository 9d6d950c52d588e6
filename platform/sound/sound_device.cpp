/*
 * Keeps a ring of PCM samples that a writer fills and an audio output drains. The writer reads the
 * play cursor, locks a stretch, writes it and unlocks, while soundConsume, called from SDL's
 * callback or by the owner, copies bytes out and moves the cursor. The two sides meet only in the
 * ring and a few atomics: the unlock count publishes samples to the device, and the cursor
 * publishes progress to the writer. A lost output is a flag that makes position reads, locks and
 * play fail until soundRestore clears it.
 */
#include "platform/sound/sound_device.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace sound {

namespace {

// Raised only at the end of a successful soundCreate and lowered by soundRelease, so a failed
// create never counts.
std::atomic<int> gLiveDevices{0};

void setError(SoundDevice& d, const char* what, const char* detail) {
    if (detail && *detail) std::snprintf(d.error, sizeof d.error, "%s: %s", what, detail);
    else std::snprintf(d.error, sizeof d.error, "%s", what);
}

// Audio back ends probed by SDL (the ALSA library above all) print their own diagnostics
// on standard error while they look for a device; the reason that matters comes back from
// SDL_GetError. Standard error is parked on /dev/null while the device is opened.
class QuietStderr {
public:
    // The flush sends text already buffered to the real standard error before descriptor 2 is
    // redirected. If dup failed there would be no way back, so the redirection is then skipped.
    QuietStderr() {
        std::fflush(stderr);
        saved_ = dup(2);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, 2);
        // Descriptor 2 holds its own reference to /dev/null after dup2, so this one can go.
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        if (saved_ >= 0) {
            dup2(saved_, 2);
            ::close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

// Runs on SDL's audio thread, which is why soundConsume takes no lock and touches only the ring
// and atomics.
void sdlCallback(void* user, Uint8* stream, int len) {
    soundConsume(*static_cast<SoundDevice*>(user), stream, static_cast<uint32_t>(len));
}

bool openSdlOutput(SoundDevice& d) {
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = static_cast<int>(kSampleRate);
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(kChannels);
    want.samples = static_cast<Uint16>(d.stepFrames);
    want.callback = sdlCallback;
    // SDL keeps this address for the callback, so the device must not move in memory while its
    // output is open.
    want.userdata = &d;
    SDL_AudioSpec have;
    SDL_zero(have);
    // No changes allowed: where the output wants another format, SDL converts behind the
    // callback, so the ring always holds 16-bit stereo at 44,100 Hz.
    QuietStderr quiet;
    // SDL opens the device paused; no callback asks for samples until it is unpaused. The final 0
    // forbids format changes.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        setError(d, "cannot open the sound device", SDL_GetError());
        return false;
    }
    d.sdlDevice = id;
    return true;
}

// Once the close returns the callback no longer runs. The id goes back to 0, so a second call does
// nothing.
void closeSdlOutput(SoundDevice& d) {
    if (d.sdlDevice != 0) {
        SDL_CloseAudioDevice(d.sdlDevice);
        d.sdlDevice = 0;
    }
}

}  // namespace

bool soundCreate(SoundDevice& d, SoundBackend backend, uint32_t stepFrames) {
    // Every field is set here, so the storage may be uninitialised. A device that is still open
    // must be released first, because its SDL id is overwritten.
    std::memset(d.ring, 0, sizeof d.ring);
    d.playCursor.store(0, std::memory_order_relaxed);
    d.unlockCount.store(0, std::memory_order_relaxed);
    d.lost.store(false, std::memory_order_relaxed);
    d.playing.store(false, std::memory_order_relaxed);
    d.loseAtNextLock.store(false, std::memory_order_relaxed);
    d.created = false;
    d.sdlStarted = false;
    d.backend = backend;
    // A value out of range falls back to the default instead of failing: 32 becomes 2,048, while
    // 4,096 is kept.
    d.stepFrames = stepFrames >= 64 && stepFrames <= 8192 ? stepFrames : kStepFrames;
    d.sdlDevice = 0;
    d.locked1 = d.locked2 = nullptr;
    d.lockedBytes1 = d.lockedBytes2 = 0;
    d.error[0] = '\0';
    if (backend == SoundBackend::Sdl) {
        {
            QuietStderr quiet;
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
                setError(d, "cannot start the sound system", SDL_GetError());
                return false;
            }
        }
        d.sdlStarted = true;
        if (!openSdlOutput(d)) {
            // SDL counts subsystem initialisations, so the one made above has to be given back on
            // this path.
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            d.sdlStarted = false;
            return false;
        }
    }
    d.created = true;
    gLiveDevices.fetch_add(1, std::memory_order_relaxed);
    return true;
}

SoundResult soundGetPosition(SoundDevice& d, uint32_t* playCursor) {
    if (!d.created) return kSoundFailed;
    // Loss is found by polling: SDL reports a device that has gone away as stopped. Only this
    // function asks SDL; locks and play see just the flag it sets.
    if (d.backend == SoundBackend::Sdl && d.playing.load(std::memory_order_relaxed) &&
        SDL_GetAudioDeviceStatus(d.sdlDevice) == SDL_AUDIO_STOPPED) {
        d.lost.store(true, std::memory_order_relaxed);
    }
    if (d.lost.load(std::memory_order_relaxed)) return kSoundBufferLost;
    *playCursor = d.playCursor.load(std::memory_order_acquire);
    return kSoundOk;
}

SoundResult soundLock(SoundDevice& d, uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1,
                      void** region2, uint32_t* bytes2, uint32_t flags) {
    *region1 = nullptr;
    *bytes1 = 0;
    if (region2) *region2 = nullptr;
    if (bytes2) *bytes2 = 0;
    if (!d.created) return kSoundFailed;
    // The exchange clears the request as it reads it, so one request causes one loss.
    if (d.loseAtNextLock.exchange(false, std::memory_order_relaxed)) soundMarkLost(d);
    if (d.lost.load(std::memory_order_relaxed)) return kSoundBufferLost;
    if (flags & kLockEntireBuffer) {
        offset = 0;
        bytes = kRingBytes;
    }
    if (offset >= kRingBytes || bytes == 0 || bytes > kRingBytes || offset % kBytesPerFrame != 0 ||
        bytes % kBytesPerFrame != 0) {
        return kSoundFailed;
    }
    uint8_t* base = reinterpret_cast<uint8_t*>(d.ring);
    // With offset 61,440 and 8,192 bytes, the first region gets the 4,096 bytes up to the ring's
    // end and the second gets 4,096 from its start.
    const uint32_t first = bytes < kRingBytes - offset ? bytes : kRingBytes - offset;
    const uint32_t second = bytes - first;
    // Checked before any output is filled, so a caller that passes no second region gets null and
    // 0 instead of half a stretch.
    if (second > 0 && (!region2 || !bytes2)) return kSoundFailed;
    *region1 = base + offset;
    *bytes1 = first;
    if (second > 0) {
        *region2 = base;
        *bytes2 = second;
    }
    d.locked1 = *region1;
    d.lockedBytes1 = first;
    d.locked2 = second > 0 ? base : nullptr;
    d.lockedBytes2 = second;
    return kSoundOk;
}

SoundResult soundUnlock(SoundDevice& d, void* region1, uint32_t bytes1, void* region2, uint32_t bytes2) {
    if (!d.created || !d.locked1) return kSoundFailed;
    // Pointers and sizes must match the lock exactly. After a mismatch the lock still stands and
    // can be unlocked properly.
    if (region1 != d.locked1 || bytes1 != d.lockedBytes1 || region2 != d.locked2 || bytes2 != d.lockedBytes2) {
        return kSoundFailed;
    }
    d.locked1 = d.locked2 = nullptr;
    d.lockedBytes1 = d.lockedBytes2 = 0;
    // Pairs with the acquire load in soundConsume.
    d.unlockCount.fetch_add(1, std::memory_order_release);
    return kSoundOk;
}

SoundResult soundPlay(SoundDevice& d) {
    if (!d.created) return kSoundFailed;
    if (d.lost.load(std::memory_order_relaxed)) return kSoundBufferLost;
    d.playing.store(true, std::memory_order_relaxed);
    if (d.backend == SoundBackend::Sdl) SDL_PauseAudioDevice(d.sdlDevice, 0);
    return kSoundOk;
}

SoundResult soundRestore(SoundDevice& d) {
    if (!d.created) return kSoundFailed;
    if (!d.lost.load(std::memory_order_relaxed)) return kSoundOk;
    if (d.backend == SoundBackend::Sdl) {
        closeSdlOutput(d);
        // On failure the lost flag stays set and no output is open, so restore can be tried again
        // later.
        if (!openSdlOutput(d)) return kSoundBufferLost;
        // The new output starts paused like the first one, so one that was playing has to be
        // started again.
        if (d.playing.load(std::memory_order_relaxed)) SDL_PauseAudioDevice(d.sdlDevice, 0);
    }
    d.lost.store(false, std::memory_order_relaxed);
    return kSoundOk;
}

void soundRelease(SoundDevice& d) {
    if (!d.created) return;
    // The output is closed before the subsystem is shut down, so no callback is still reading the
    // ring.
    closeSdlOutput(d);
    if (d.sdlStarted) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        d.sdlStarted = false;
    }
    d.playing.store(false, std::memory_order_relaxed);
    d.locked1 = d.locked2 = nullptr;
    d.created = false;
    gLiveDevices.fetch_sub(1, std::memory_order_relaxed);
}

void soundConsume(SoundDevice& d, uint8_t* out, uint32_t bytes) {
    // The value is not needed; the acquire load alone makes samples written before an unlock it
    // observes visible here.
    d.unlockCount.load(std::memory_order_acquire);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(d.ring);
    uint32_t cursor = d.playCursor.load(std::memory_order_relaxed);
    while (bytes > 0) {
        // A request that passes the ring's end takes two rounds: from cursor 61,440, 8,192 bytes
        // are copied as 4,096, the cursor wraps to 0, and 4,096 more follow.
        const uint32_t run = bytes < kRingBytes - cursor ? bytes : kRingBytes - cursor;
        if (out) {
            std::memcpy(out, base + cursor, run);
            out += run;
        }
        cursor = (cursor + run) % kRingBytes;
        bytes -= run;
    }
    // Stored once, after all copying, so the writer never sees the cursor past bytes that are
    // still being read.
    d.playCursor.store(cursor, std::memory_order_release);
}

void soundMarkLost(SoundDevice& d) { d.lost.store(true, std::memory_order_relaxed); }
void soundLoseAtNextLock(SoundDevice& d) { d.loseAtNextLock.store(true, std::memory_order_relaxed); }

// Points into the device, so the text changes with the next failure and is emptied by soundCreate.
const char* soundError(const SoundDevice& d) { return d.error; }

int soundLiveDevices() { return gLiveDevices.load(std::memory_order_relaxed); }

}  // namespace sound
