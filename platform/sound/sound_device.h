// The sound device: a looping ring of 65,536 bytes of 16-bit stereo 44,100 Hz PCM that the
// device plays from its play cursor onwards, lap after lap. The writer reads the cursor,
// locks the stretch it wants to fill (two regions when the stretch wraps past the ring's
// end), writes the samples and unlocks. The device is opened paused; play starts it looping.
//
// Two backends share the ring and its cursor: SDL's audio subsystem (SDL picks the output;
// SDL_AUDIODRIVER chooses one, `disk` and `dummy` included), whose callback consumes the
// ring at the play cursor; and a manual one without any output, where the owner of the
// device moves the cursor with soundConsume (the tests drive the ring that way).
#pragma once

#include <atomic>
#include <cstdint>

namespace sound {

inline constexpr uint32_t kRingBytes = 65536;
inline constexpr uint32_t kSampleRate = 44100;
inline constexpr uint32_t kChannels = 2;
inline constexpr uint32_t kBytesPerFrame = 4;

// The sample frames SDL's output takes per callback, the steps in which the cursor moves.
// 2,048 (8,192 bytes, about 46 ms, an eighth of the ring) by default: a writer that wakes
// every few tens of milliseconds finds a step or more to refill, and renders it in one piece,
// paying once for bringing the synthesizer back into the caches after its sleep (with
// 512-frame steps live playback cost about 13 % more processor time). A writer that wakes
// less often can take larger steps, and SDL's thread then wakes as much less often.
inline constexpr uint32_t kStepFrames = 2048;

enum SoundResult : uint32_t {
    kSoundOk = 0,
    // The output went away (unplugged, the sound server restarted). Restore brings it back;
    // until then cursor reads and locks answer this.
    kSoundBufferLost = 1,
    kSoundFailed = 2,
};

// Lock flag: the whole ring, whatever offset and length are given.
inline constexpr uint32_t kLockEntireBuffer = 2;

enum class SoundBackend : uint32_t { Sdl = 0, Manual = 1 };

struct SoundDevice {
    // The ring itself; regions handed out by soundLock point into it.
    alignas(64) int16_t ring[kRingBytes / 2];
    // Byte offset of the next byte the device will take; always a multiple of 4.
    std::atomic<uint32_t> playCursor;
    // Bumped by every unlock: the device reads it before it takes ring bytes, which orders
    // the writer's samples before the device's reads of them.
    std::atomic<uint32_t> unlockCount;
    std::atomic<bool> lost;
    std::atomic<bool> playing;
    // The output vanishes at the next lock, between a cursor read and the lock that
    // follows it (a fault the tests inject; a real output can go at any moment).
    std::atomic<bool> loseAtNextLock;
    bool created;
    bool sdlStarted;  // the SDL audio subsystem was initialised for this device
    SoundBackend backend;
    uint32_t stepFrames;  // SDL's callback length, kept for a restore
    uint32_t sdlDevice;  // SDL_AudioDeviceID, 0 when none is open
    // The regions of the current lock, checked by unlock.
    void* locked1;
    void* locked2;
    uint32_t lockedBytes1;
    uint32_t lockedBytes2;
    char error[256];
};

// Opens the default output (or none, for the manual backend), paused, with the ring zeroed
// and the cursor at 0, taking stepFrames per callback (64 to 8,192, otherwise kStepFrames).
// On failure the device holds nothing and soundError says why.
bool soundCreate(SoundDevice& d, SoundBackend backend, uint32_t stepFrames = kStepFrames);

// The play cursor: the offset of the next byte the device takes. Every byte before it, back
// to where the writer last wrote, has been handed to the output.
SoundResult soundGetPosition(SoundDevice& d, uint32_t* playCursor);

// Locks bytes (at most the ring) from offset, modulo the ring: the first region runs to the
// ring's end at most, the second, when the stretch wraps, from the ring's start. The offset
// and the count must be multiples of 4. Unused outputs become null and 0.
SoundResult soundLock(SoundDevice& d, uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1,
                      void** region2, uint32_t* bytes2, uint32_t flags);
// Publishes what was written into the regions of the last lock, which must be given back.
SoundResult soundUnlock(SoundDevice& d, void* region1, uint32_t bytes1, void* region2, uint32_t bytes2);

// Starts the device looping over the ring.
SoundResult soundPlay(SoundDevice& d);
// Reopens a lost output with the same format; the ring and its cursor carry on where they
// were, and a device that was playing plays again.
SoundResult soundRestore(SoundDevice& d);
// Closes the output. A device that holds nothing is left alone, so releasing twice is safe.
void soundRelease(SoundDevice& d);

// The device side of the ring: takes bytes (a multiple of 4) at the play cursor into out
// (or nowhere, when out is null) and moves the cursor past them. The SDL callback calls it;
// with the manual backend the device's owner does.
void soundConsume(SoundDevice& d, uint8_t* out, uint32_t bytes);
// Marks the output lost, as a vanished SDL device does.
void soundMarkLost(SoundDevice& d);
void soundLoseAtNextLock(SoundDevice& d);

const char* soundError(const SoundDevice& d);
// Devices created and not yet released, in the whole process.
int soundLiveDevices();

}  // namespace sound
