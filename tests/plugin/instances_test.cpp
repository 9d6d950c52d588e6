// Two instruments in one process, at 44,100 and 48,000 Hz, running on two threads at once:
// each sounds exactly as it does alone, which is the render of the same song at its rate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/lv2_host_support.h"

extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace plugintest {
namespace {

TEST(PluginInstances, TwoRatesOnTwoThreadsEachGiveTheirSoloBits) {
    const std::vector<uint8_t> image(builtinSongImage, builtinSongImage + builtinSongImageSize);
    struct Side {
        uint32_t rate;
        uint32_t seed;
        std::vector<uint32_t> blocks;
        std::vector<TimedMidi> events;
        std::vector<float> solo, together;
    };
    Side sides[2] = {{44100, 11, {64, 333, 1, 4096}, {}, {}, {}}, {48000, 22, {1000, 7, 2048, 129}, {}, {}, {}}};
    for (Side& s : sides) {
        s.events = eventsAtRate(image, s.rate);
        s.solo = renderF32({"--seed", std::to_string(s.seed), "--rate", std::to_string(s.rate), "--end", "8000"});
        ASSERT_GT(s.solo.size(), 2u * s.rate);
    }
    ASSERT_NE(sides[0].solo.size(), sides[1].solo.size());
    // Made on this thread, as a host instantiates on its main thread (lilv's instantiation
    // is not for two threads at once); run on two.
    TestHost host44(sides[0].rate), host48(sides[1].rate);
    ASSERT_TRUE(host44.ok() && host48.ok());
    auto play = [](TestHost* host, Side* s) {
        host->setSeed(float(s->seed));
        s->together = host->runSong(s->solo.size() / 2, s->events, s->blocks);
    };
    std::thread a(play, &host44, &sides[0]), b(play, &host48, &sides[1]);
    a.join();
    b.join();
    for (const Side& s : sides) {
        ASSERT_EQ(s.together.size(), s.solo.size()) << s.rate;
        EXPECT_EQ(std::memcmp(s.together.data(), s.solo.data(), s.solo.size() * sizeof(float)), 0) << s.rate;
    }
}

}  // namespace
}  // namespace plugintest
