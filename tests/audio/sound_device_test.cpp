// The sound device's ring: locking stretches, the play cursor, losing and restoring the
// output, and releasing.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/sound/sound_device.h"
#include "tests/audio/audio_support.h"

namespace {

using namespace sound;

// Keeps the ring on the heap rather than on the test's stack. It has no destructor of its own, so
// each test calls soundRelease itself.
struct Device {
    Device() : d(std::make_unique<SoundDevice>()) {}
    std::unique_ptr<SoundDevice> d;
    // The ring holds 16-bit samples, while locks and the cursor count bytes; this view lets a byte
    // offset be added directly.
    uint8_t* base() { return reinterpret_cast<uint8_t*>(d->ring); }
};

TEST(SoundRing, LockSplitsAStretchAtTheRingsEnd) {
    Device dev;
    ASSERT_TRUE(soundCreate(*dev.d, SoundBackend::Manual));
    struct Case {
        uint32_t offset, bytes, flags;
        SoundResult result;
        uint32_t at1, n1, n2;  // the first region's offset and size, the second's size
    };
    // A stretch that passes the end is cut there and goes on at the ring's start: from 65504, 96
    // bytes become 32 up to 65536 and 64 from 0. The entire-buffer flag overrides offset and size,
    // even 1234 and 5. Refused are a size of zero or above the ring, an offset at its end, and an
    // offset or size that is not a multiple of the 4-byte frame.
    const Case cases[] = {
        {0, 65536, 0, kSoundOk, 0, 65536, 0},
        {65504, 96, 0, kSoundOk, 65504, 32, 64},
        {4096, 1024, 0, kSoundOk, 4096, 1024, 0},
        {60000, 65536, 0, kSoundOk, 60000, 5536, 60000},
        {1234, 5, kLockEntireBuffer, kSoundOk, 0, 65536, 0},
        {0, 0, 0, kSoundFailed, 0, 0, 0},
        {0, 65540, 0, kSoundFailed, 0, 0, 0},
        {65536, 4, 0, kSoundFailed, 0, 0, 0},
        {2, 4, 0, kSoundFailed, 0, 0, 0},
        {0, 6, 0, kSoundFailed, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The outputs start non-null and non-zero, so a refused lock passes only if it clears them
        // itself.
        void* r1 = reinterpret_cast<void*>(1);
        void* r2 = reinterpret_cast<void*>(1);
        uint32_t n1 = 7, n2 = 7;
        EXPECT_EQ(soundLock(*dev.d, c.offset, c.bytes, &r1, &n1, &r2, &n2, c.flags), c.result) << c.offset << "+" << c.bytes;
        if (c.result != kSoundOk) {
            EXPECT_EQ(r1, nullptr);
            EXPECT_EQ(r2, nullptr);
            EXPECT_EQ(n1 + n2, 0u);
            continue;
        }
        EXPECT_EQ(r1, dev.base() + c.at1);
        EXPECT_EQ(n1, c.n1);
        EXPECT_EQ(n2, c.n2);
        // A second region can only begin at the ring's start; without one the pointer must be
        // null.
        EXPECT_EQ(r2, c.n2 ? dev.base() : nullptr);
        // Hands back exactly what was locked, so the next case starts with nothing held.
        EXPECT_EQ(soundUnlock(*dev.d, r1, n1, r2, n2), kSoundOk);
    }
    soundRelease(*dev.d);
}

TEST(SoundRing, UnlockTakesBackOnlyTheRegionsOfTheLastLock) {
    Device dev;
    ASSERT_TRUE(soundCreate(*dev.d, SoundBackend::Manual));
    void *r1, *r2;
    uint32_t n1, n2;
    EXPECT_EQ(soundUnlock(*dev.d, nullptr, 0, nullptr, 0), kSoundFailed);  // nothing locked
    ASSERT_EQ(soundLock(*dev.d, 65504, 96, &r1, &n1, &r2, &n2, 0), kSoundOk);
    // Leaving out the second region is refused and the lock stays held, which is why the full
    // unlock after it still succeeds.
    EXPECT_EQ(soundUnlock(*dev.d, r1, n1, nullptr, 0), kSoundFailed);
    EXPECT_EQ(soundUnlock(*dev.d, r1, n1, r2, n2), kSoundOk);
    EXPECT_EQ(soundUnlock(*dev.d, r1, n1, r2, n2), kSoundFailed);  // not twice
    soundRelease(*dev.d);
}

TEST(SoundRing, TheDevicePlaysTheRingFromItsCursorAndWraps) {
    Device dev;
    ASSERT_TRUE(soundCreate(*dev.d, SoundBackend::Manual));
    // Each sample holds its own index, so the output shows where it was read from. The 32768
    // samples take the values 0 to 32767, which just fit in int16_t.
    for (uint32_t i = 0; i < kRingBytes / 2; ++i) dev.d->ring[i] = int16_t(i);
    uint32_t cursor = 99;
    ASSERT_EQ(soundGetPosition(*dev.d, &cursor), kSoundOk);
    EXPECT_EQ(cursor, 0u);
    std::vector<int16_t> out(8);
    // With no destination the cursor moves but nothing is copied. It stops 8 bytes before the end,
    // so the 16-byte read takes samples 32764 to 32767, wraps, takes 0 to 3 and leaves the cursor
    // at 8.
    soundConsume(*dev.d, nullptr, 65528);
    soundConsume(*dev.d, reinterpret_cast<uint8_t*>(out.data()), 16);
    EXPECT_EQ(out, (std::vector<int16_t>{32764, 32765, 32766, 32767, 0, 1, 2, 3}));
    ASSERT_EQ(soundGetPosition(*dev.d, &cursor), kSoundOk);
    EXPECT_EQ(cursor, 8u);
    soundConsume(*dev.d, nullptr, 3 * kRingBytes);  // whole laps leave it where it was
    ASSERT_EQ(soundGetPosition(*dev.d, &cursor), kSoundOk);
    EXPECT_EQ(cursor, 8u);
    soundRelease(*dev.d);
}

TEST(SoundRing, ALostOutputAnswersLostUntilRestored) {
    Device dev;
    ASSERT_TRUE(soundCreate(*dev.d, SoundBackend::Manual));
    ASSERT_EQ(soundPlay(*dev.d), kSoundOk);
    // On the manual backend the test does the consuming, so the cursor stands at exactly 400 when
    // the loss comes.
    soundConsume(*dev.d, nullptr, 400);
    soundMarkLost(*dev.d);
    uint32_t cursor = 0;
    void *r1, *r2;
    uint32_t n1, n2;
    EXPECT_EQ(soundGetPosition(*dev.d, &cursor), kSoundBufferLost);
    EXPECT_EQ(soundLock(*dev.d, 0, 64, &r1, &n1, &r2, &n2, 0), kSoundBufferLost);
    EXPECT_EQ(soundRestore(*dev.d), kSoundOk);
    ASSERT_EQ(soundGetPosition(*dev.d, &cursor), kSoundOk);
    EXPECT_EQ(cursor, 400u);  // the ring carries on where it was
    // Restoring also keeps the playing state; no second soundPlay is needed.
    EXPECT_TRUE(dev.d->playing.load());
    // The loss strikes inside the lock call and lasts: the position query after it answers lost as
    // well, until a restore.
    soundLoseAtNextLock(*dev.d);
    EXPECT_EQ(soundLock(*dev.d, 0, 64, &r1, &n1, &r2, &n2, 0), kSoundBufferLost);
    EXPECT_EQ(soundGetPosition(*dev.d, &cursor), kSoundBufferLost);
    soundRelease(*dev.d);
}

TEST(SoundRing, AReleasedDeviceRefusesEverythingAndReleasesOnce) {
    // The count covers devices beyond this test's own, so the checks compare with a baseline
    // instead of zero.
    const int live = soundLiveDevices();
    Device dev;
    ASSERT_TRUE(soundCreate(*dev.d, SoundBackend::Manual));
    EXPECT_EQ(soundLiveDevices(), live + 1);
    soundRelease(*dev.d);
    // The second release must not count again, or the total would end one below the baseline.
    soundRelease(*dev.d);
    EXPECT_EQ(soundLiveDevices(), live);
    uint32_t cursor;
    void *r1, *r2;
    uint32_t n1, n2;
    EXPECT_EQ(soundGetPosition(*dev.d, &cursor), kSoundFailed);
    EXPECT_EQ(soundLock(*dev.d, 0, 64, &r1, &n1, &r2, &n2, 0), kSoundFailed);
    EXPECT_EQ(soundPlay(*dev.d), kSoundFailed);
}

TEST(SdlOutput, TheDummyDriverPlaysTheRing) {
    // Must come before soundCreate, because SDL reads the driver choice from the environment when
    // its audio starts.
    audiotest::DriverChoice driver("dummy");
    const int live = soundLiveDevices();
    Device dev;
    ASSERT_TRUE(soundCreate(*dev.d, SoundBackend::Sdl)) << soundError(*dev.d);
    uint32_t cursor = 1;
    ASSERT_EQ(soundGetPosition(*dev.d, &cursor), kSoundOk);
    EXPECT_EQ(cursor, 0u);
    SDL_Delay(100);
    ASSERT_EQ(soundGetPosition(*dev.d, &cursor), kSoundOk);
    EXPECT_EQ(cursor, 0u);  // paused until play
    ASSERT_EQ(soundPlay(*dev.d), kSoundOk);
    SDL_Delay(200);
    ASSERT_EQ(soundGetPosition(*dev.d, &cursor), kSoundOk);
    // At 44,100 frames a second, 200 ms is about 35,280 bytes, less than one lap of 65536, so the
    // cursor should not have wrapped back to 0.
    EXPECT_GT(cursor, 0u);
    EXPECT_EQ(cursor % 4, 0u);
    soundRelease(*dev.d);
    EXPECT_EQ(soundLiveDevices(), live);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

TEST(SdlOutput, AMissingDriverFailsWithTheReasonAndHoldsNothing) {
    audiotest::DriverChoice driver("no-such-driver");
    const int live = soundLiveDevices();
    Device dev;
    EXPECT_FALSE(soundCreate(*dev.d, SoundBackend::Sdl));
    // The reason must stay readable after the failed create has given up what it held.
    EXPECT_NE(std::strlen(soundError(*dev.d)), 0u);
    EXPECT_EQ(soundLiveDevices(), live);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    // Releasing after a failed create must leave the count alone, since that device was never
    // added to it.
    soundRelease(*dev.d);
    EXPECT_EQ(soundLiveDevices(), live);
}

}  // namespace
