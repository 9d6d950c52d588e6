// The lock discipline between the output thread and another caller of the player: run
// under ThreadSanitizer, any access to the player outside the lock is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/song_source.h"
#include "audio/audio_stream.h"
#include "player/player.h"
#include "synth/engine/synth_instance.h"
#include "tests/audio/audio_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Two threads drive the player under the lock while the output thread pulls from it. Both playing
// and stopped states must be seen, so that the pull is exercised in each.
TEST(StreamThreads, PlayerCallsUnderTheLockWhileTheOutputPulls) {
    audiotest::DriverChoice driver("dummy");
    app::SongSource song;
    std::string error;
    ASSERT_TRUE(app::loadSong(nullptr, 44100, &song, &error)) << error;
    audio::AudioStream& stream = audio::AudioStream::instance();
    player::Player& p = audio::AudioStream::player();
    // Done before openForSong starts the pulling, so this needs no lock.
    synth::setFixedSeed(p.synth, true, 99);
    ASSERT_TRUE(stream.openForSong(song.data, 0, nullptr)) << stream.error();

    std::atomic<bool> done{false};
    // Plain ints are enough: both threads change them only under the stream lock, and they are
    // checked after the join.
    int sawPlaying = 0, sawNotPlaying = 0;
    std::thread shell([&] {
        for (int i = 0; !done.load(); ++i) {
            stream.lock();
            // One round starts the tune, looks, stops it with 200, restarts at 1200, looks again
            // and stops with 0.
            switch (i % 6) {
            case 0: p.play(0); break;
            case 1: (p.isPlaying() ? sawPlaying : sawNotPlaying)++; break;
            case 2: p.stop(200); break;
            case 3: p.play(1200); break;
            case 4: (p.isPlaying() ? sawPlaying : sawNotPlaying)++; break;
            case 5: p.stop(0); break;
            }
            stream.unlock();
            // Called after unlock, so the volume changes while the output thread may be pulling.
            stream.setVolume(i % 2 ? 1.0f : 0.5f);
            // Pauses run from 5 to 44 ms, so the calls keep shifting against the device's
            // callbacks.
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + i % 40));
        }
    });
    int cycles = 0;
    for (const auto end = Clock::now() + std::chrono::milliseconds(1500); Clock::now() < end; ++cycles) {
        stream.lock();
        (p.isPlaying() ? sawPlaying : sawNotPlaying)++;
        float left, right;
        // The levels themselves are not checked; reading them while the synthesizer is in use is
        // the point.
        synth::getMasterLevel(p.synth, &left, &right);
        stream.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Must precede the join, as the shell loop ends only on this flag.
    done = true;
    shell.join();
    // The ring's clearing at open is one unlock; each refill after the cursor moved is
    // another. (The cursor itself comes back to 0 after every eight device callbacks.)
    const uint32_t unlocks = stream.device().unlockCount.load();
    // Taken before close, while the output thread is still there to be measured.
    const double cpu = stream.threadCpuSeconds();
    stream.close();
    EXPECT_GT(sawPlaying, 0);
    EXPECT_GT(sawNotPlaying, 0);
    EXPECT_GT(cycles, 10);
    EXPECT_GT(unlocks, 1u);
    EXPECT_GT(cpu, 0.0);
}

// Another thread that holds the lock never finds the render callback running.
struct Watched {
    // Non-zero while a callback runs. Being atomic, it can be read without relying on the lock
    // under test.
    std::atomic<int> inside{0};
    std::atomic<int> calls{0};
    static void render(void* user, float* buffer, uint32_t count) {
        Watched& w = *static_cast<Watched*>(user);
        w.inside.fetch_add(1);
        for (uint32_t i = 0; i < 2 * count; ++i) buffer[i] = 0.25f;
        // Stretches each callback, so one running outside the lock is likely to be noticed.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        w.calls.fetch_add(1);
        w.inside.fetch_sub(1);
    }
};

TEST(StreamThreads, TheCallbackRunsOnlyInsideTheLock) {
    audiotest::DriverChoice driver("dummy");
    // Declared before the stream, so it outlives the thread that writes to it.
    Watched watched;
    auto stream = std::make_unique<audio::AudioStream>();
    ASSERT_TRUE(stream->open(Watched::render, &watched, nullptr)) << stream->error();
    int overlaps = 0;
    for (const auto end = Clock::now() + std::chrono::milliseconds(600); Clock::now() < end;) {
        stream->lock();
        // Finds a callback already running when the lock was granted; the check after the sleep
        // finds one that began during the hold.
        if (watched.inside.load() != 0) ++overlaps;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (watched.inside.load() != 0) ++overlaps;
        stream->unlock();
        // Leaves the lock free for a moment so the output thread can get its turn.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stream->close();
    EXPECT_EQ(overlaps, 0);
    // Without callbacks, zero overlaps would prove nothing.
    EXPECT_GT(watched.calls.load(), 5);
}

}  // namespace
