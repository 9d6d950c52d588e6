/*
 * Runs the player on songs built in memory and checks its event batches, its timing in sample
 * frames, its transport, the parsing of song images and the rendering of frame ranges. A typical
 * test takes baseSong(), adds events and a last tick, and lets openSong() build the image and open
 * a player on it. Tests of single ticks call rewind(), set the state to Playing by hand and step
 * with tick(), reading public fields in between, while transport tests go through play() and
 * render().
 */
#include "player/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "authoring/song_image.h"
#include "data/test_song.h"
#include "synth/units/lfo.h"

namespace {

using authoring::Song;
using player::Player;

// A song with one sine patch and the tune's global block; events are added by each test.
Song baseSong() {
    Song song;
    song.timeDivision = 96;
    song.globalParams.assign({42, 119, 46, 98, 94, 71, 72, 85, 0, 0, 64, 18, 123, 1, 1, 1, 2, 88, 64, 63, 106, 63, 0});
    // Six copies of the same patch make programs 0 to 5 exist, so a test can select program 5.
    song.patchMap = authoring::buildPatchMap({data::sinePatch(), data::sinePatch(), data::sinePatch(),
                                              data::sinePatch(), data::sinePatch(), data::sinePatch()});
    return song;
}

std::vector<uint8_t> image(const Song& song) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(authoring::buildSongImage(song, &bytes, &error)) << error;
    return bytes;
}

// Keeps the image next to the player, whose globalParams points into these bytes. Members are
// destroyed in reverse order, so the player goes first and the bytes outlive it.
struct Opened {
    std::vector<uint8_t> bytes;
    std::unique_ptr<Player> player = std::make_unique<Player>();
};

std::unique_ptr<Opened> openSong(const Song& song, uint32_t rate = 44100) {
    auto o = std::make_unique<Opened>();
    o->bytes = image(song);
    EXPECT_TRUE(o->player->open(o->bytes.data(), rate));
    return o;
}

std::vector<uint8_t> batchOf(const Player& p) { return std::vector<uint8_t>(p.batch, p.batch + p.batchLength); }

TEST(PlayerTick, BatchOfProgramControllerAndTwoNotesSharesStatusBytes) {
    Song song = baseSong();
    auto& t = song.channels[0];
    t.programs.push_back({0, 5});
    t.controllers[6].push_back({0, 100});
    t.notes = {{0, 60, 100}, {0, 64, 100}, {10, 60, 0}, {10, 64, 0}};
    song.lastTick = 10;
    auto o = openSong(song);
    Player& p = *o->player;
    p.rewind();
    p.state = Player::Playing;
    p.tick();
    // Controller slot 6 goes out as number 7, one above its index. The second note follows the
    // first without another 0x90, since the status byte has not changed, and 0xFD closes the
    // batch.
    EXPECT_EQ(batchOf(p), (std::vector<uint8_t>{0xC0, 0x05, 0xB0, 0x07, 0x64, 0x90, 0x3C, 0x64, 0x40, 0x64, 0xFD}));
    EXPECT_EQ(p.nextEventTime, 10u);
}

TEST(PlayerTick, EmptySongHandsAnEmptyBatchAndFinishes) {
    Song song = baseSong();
    auto o = openSong(song);
    Player& p = *o->player;
    p.rewind();
    EXPECT_EQ(p.nextEventTime, player::kNoEvent);
    p.state = Player::Playing;
    p.tick();
    EXPECT_EQ(batchOf(p), std::vector<uint8_t>{0xFD});
    EXPECT_EQ(p.state, uint32_t(Player::Finished));
}

TEST(PlayerTick, SameTickProgramChangesGoOutInTwoBatchesOfTheSameTime) {
    Song song = baseSong();
    auto& t = song.channels[3];
    t.notes = {{0, 60, 1}, {50, 60, 0}};
    // Notes of one tick share a batch, but a channel sends one program change per batch. The
    // second tick() therefore sends program 1 at time 20 and the third sends program 2 at the same
    // time, 0 frames later.
    t.programs = {{20, 1}, {20, 2}};
    song.lastTick = 50;
    auto o = openSong(song);
    Player& p = *o->player;
    p.rewind();
    p.state = Player::Playing;
    p.tick();
    p.tick();
    EXPECT_EQ(p.currentTime, 20u);
    EXPECT_EQ(batchOf(p), (std::vector<uint8_t>{0xC3, 0x01, 0xFD}));
    EXPECT_EQ(p.interval(), 0u);
    p.tick();
    EXPECT_EQ(p.currentTime, 20u);
    EXPECT_EQ(batchOf(p), (std::vector<uint8_t>{0xC3, 0x02, 0xFD}));
}

TEST(PlayerTick, EventsAtTheLastTickPlayAndLaterOnesNever) {
    Song song = baseSong();
    auto& t = song.channels[0];
    t.notes = {{0, 60, 1}, {40, 60, 0}, {41, 62, 1}};
    t.bends = {{7, 0, 70}};  // timed from its own column, the first one included
    song.lastTick = 40;
    auto o = openSong(song);
    Player& p = *o->player;
    p.rewind();
    p.state = Player::Playing;
    std::vector<uint32_t> times;
    while (p.state == Player::Playing) {
        p.tick();
        times.push_back(p.currentTime);
    }
    EXPECT_EQ(times, (std::vector<uint32_t>{0, 7, 40}));
    EXPECT_EQ(batchOf(p), (std::vector<uint8_t>{0x90, 0x3C, 0x00, 0xFD}));
}

TEST(PlayerTick, SongWithoutGlobalEntriesKeepsTheRewindTempo) {
    Song song = baseSong();
    song.channels[0].notes = {{0, 60, 1}, {96, 60, 0}};
    song.lastTick = 96;
    auto o = openSong(song);
    Player& p = *o->player;
    p.rewind();
    // The factor is a hundredth of the rate times 500,000 microseconds per quarter note, here
    // 220,500,000. Times 96 ticks and divided by 960,000, which is the division of 96 times
    // 10,000, it gives 22,050 frames.
    EXPECT_EQ(p.tempoFactor, 44100u * 5000u);
    p.state = Player::Playing;
    p.tick();
    EXPECT_EQ(p.interval(), 22050u);  // one quarter note at 120 bpm
}

TEST(PlayerTiming, OneTickIntervalsCarryTheRemainderOnlyWhenTheSumWraps) {
    Song song = baseSong();
    // 441 x 319,149 is 140,744,709, and one tick is that over 960,000: 146 frames, remainder
    // 584,709. The remainders add up in a 32-bit accumulator, and a frame is added only when it
    // overflows. After 7,345 intervals the sum is 4,294,687,605, just under 2^32; the next one
    // passes it and becomes 147.
    song.globals.push_back({0, 319149, 4, 4, 8});
    auto& t = song.channels[0];
    // An event on every tick makes each interval one tick long; % 100 keeps the values within a
    // 7-bit data byte.
    for (uint32_t i = 0; i < 7400; ++i) t.controllers[0].push_back({i, uint8_t(i % 100)});
    t.notes = {{0, 60, 1}, {7400, 60, 0}};
    song.lastTick = 7400;
    auto o = openSong(song);
    Player& p = *o->player;
    p.rewind();
    p.state = Player::Playing;
    p.tick();
    EXPECT_EQ(p.tempoFactor, 140744709u);
    EXPECT_EQ(p.intervalDivisor, 960000u);
    std::vector<uint32_t> intervals;
    for (int i = 0; i < 7346; ++i) {
        // interval() also moves the remainder accumulator on, so it is called once per tick; an
        // extra call would shift the interval that gets the carry.
        intervals.push_back(p.interval());
        p.tick();
    }
    for (int i = 0; i < 7345; ++i) ASSERT_EQ(intervals[i], 146u) << "interval " << i;
    EXPECT_EQ(intervals[7345], 147u);
}

TEST(PlayerTiming, LengthCountsWholeSecondsOnly) {
    Song song = baseSong();
    song.channels[0].notes = {{0, 60, 1}, {480, 60, 0}};  // 2.5 s at 120 bpm, division 96
    song.lastTick = 480;
    auto o = openSong(song);
    EXPECT_EQ(o->player->lengthMs, 2000u);
    EXPECT_EQ(o->player->totalFrames(), 110250u);
    EXPECT_EQ(o->player->state, uint32_t(Player::Stopped));
}

TEST(PlayerTransport, FirstEventLateInTheTuneSoundsOnTheFirstFrame) {
    Song song = baseSong();
    song.channels[0].notes = {{960, 60, 1}, {1056, 60, 0}};
    song.lastTick = 1056;
    auto o = openSong(song);
    Player& p = *o->player;
    // play() skips the silence before the first event, so tick 960 is due at frame 0 and not after
    // five seconds. The render performs it, then uses 16 of the 22,050 frames to tick 1056.
    p.play(0);
    EXPECT_EQ(p.samplesToTick, 0u);
    std::vector<float> out(2 * 16);
    p.render(out.data(), 16, false);
    EXPECT_EQ(p.currentTime, 960u);
    EXPECT_EQ(p.samplesToTick, 22050u - 16u);
}

TEST(PlayerTransport, PlayFromATimeMatchesTheTimingOfAPlayFromZero) {
    Song song = data::makeTestSong();
    auto o = openSong(song);
    Player& p = *o->player;
    // The sample frame of every tick of a run from the start.
    std::vector<uint64_t> tickFrames;
    p.rewind();
    p.state = Player::Playing;
    uint64_t position = 0;
    while (p.state == Player::Playing) {
        p.tick();
        tickFrames.push_back(position);
        if (p.state == Player::Playing) position += p.interval();
    }
    for (uint32_t ms : {1u, 700u, 1500u}) {
        // The target is rounded down: 1 ms is frame 44, 700 ms is frame 30,870. play() must then
        // be waiting for the first tick at or after it, samplesToTick frames away.
        const uint64_t target = uint64_t(ms) * 44100 / 1000;
        uint64_t expected = 0;
        for (uint64_t f : tickFrames) {
            if (f >= target) {
                expected = f;
                break;
            }
        }
        p.play(ms);
        ASSERT_TRUE(p.isPlaying());
        EXPECT_EQ(target + p.samplesToTick, expected) << ms << " ms";
    }
}

TEST(PlayerTransport, PullOfZeroFramesOnlyRunsTheFadeEndTest) {
    Song song = baseSong();
    song.channels[0].notes = {{0, 60, 1}, {960, 60, 0}};
    song.lastTick = 960;
    auto o = openSong(song);
    Player& p = *o->player;
    p.play(0);
    float dummy[2] = {5.0f, 5.0f};
    p.render(dummy, 0, false);
    EXPECT_EQ(p.currentTime, 0u);
    EXPECT_EQ(p.samplesToTick, 0u);  // no tick happened
    // A level of 0 with a step above 0 is a fade that has run out. render() tests for this even
    // with no frames to deliver, so an empty pull is enough to stop the player.
    p.fadeLevel = 0.0f;
    p.fadeStep = 0.5f;
    p.render(dummy, 0, false);
    EXPECT_EQ(p.state, uint32_t(Player::Stopped));
}

TEST(PlayerTransport, OneSecondFadeEndsOnThe44123rdFrame) {
    Song song = baseSong();
    song.channels[0].notes = {{0, 60, 1}, {96 * 200, 60, 0}};
    song.lastTick = 96 * 200;
    auto o = openSong(song);
    Player& p = *o->player;
    p.play(0);
    p.stop(1000);
    EXPECT_EQ(p.fadeStep, float(1.0 / 44100.0));
    EXPECT_TRUE(p.isPlaying());
    // Count the faded frames until the level reaches 0.
    std::vector<float> buffer(2);
    int frames = 0;
    // The step is 1/44,100 rounded to a float, and the level is rounded again as it falls, which
    // adds 23 frames to the nominal 44,100. Rearranging the fade arithmetic can move this count.
    while (p.fadeLevel != 0.0f) {
        p.render(buffer.data(), 1, false);
        ++frames;
    }
    EXPECT_EQ(frames, 44123);
    EXPECT_EQ(p.state, uint32_t(Player::Stopped));
}

TEST(PlayerTransport, PlayAtOrBeyondTheEndLeavesTheTuneFinished) {
    Song song = baseSong();
    song.channels[0].notes = {{0, 60, 1}, {96, 60, 0}};
    song.lastTick = 96;
    auto o = openSong(song);
    Player& p = *o->player;
    p.play(60000);
    EXPECT_TRUE(p.opened);
    EXPECT_EQ(p.state, uint32_t(Player::Finished));
    EXPECT_FALSE(p.isPlaying());
    p.play(0);  // restarts from the beginning
    EXPECT_TRUE(p.isPlaying());
    EXPECT_EQ(p.currentTime, 0u);
}

TEST(PlayerTransport, ClosedPlayerDeliversSilenceAndIgnoresCommands) {
    auto p = std::make_unique<Player>();
    float buf[4] = {1, 2, 3, 4};
    p->render(buf, 2, false);
    EXPECT_EQ(buf[0], 0.0f);
    EXPECT_EQ(buf[3], 0.0f);
    // With true as the last argument render() adds to the buffer, so silence leaves the 7 alone;
    // with false it writes zeros.
    float mixed[2] = {7, 7};
    p->render(mixed, 1, true);
    EXPECT_EQ(mixed[0], 7.0f);
    p->play(0);
    EXPECT_FALSE(p->isPlaying());
}

// Block-size limits and the speech block, on hand-made images.
std::vector<uint8_t> rawImage(uint32_t s1, uint32_t s2, const std::vector<uint8_t>& speech, uint32_t s3override = 0xFFFFFFFF) {
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    u32(96);
    u32(0);
    u32(0);
    for (int ch = 0; ch < 16; ++ch) u32(0);
    u32(s1);
    out.resize(out.size() + s1, 0);
    u32(s2);
    out.resize(out.size() + s2, 0);
    u32(s3override != 0xFFFFFFFF ? s3override : uint32_t(speech.size()));
    out.insert(out.end(), speech.begin(), speech.end());
    return out;
}

// Each block is tried at its largest accepted size and one byte above it, while the other stays
// small, so a refusal can only come from the block under test.
TEST(PlayerParse, BlockSizeLimits) {
    struct Case {
        uint32_t s1, s2;
        bool accepted;
    } cases[] = {{16384, 8, true}, {16385, 8, false}, {23, 1048576, true}, {23, 1048577, false}};
    for (const Case& c : cases) {
        auto bytes = rawImage(c.s1, c.s2, {});
        auto p = std::make_unique<Player>();
        EXPECT_EQ(p->parse(bytes.data()), c.accepted) << c.s1 << " " << c.s2;
    }
}

TEST(PlayerParse, EmptyTracksTake64Bytes) {
    auto bytes = rawImage(23, 8, {});
    auto p = std::make_unique<Player>();
    ASSERT_TRUE(p->parse(bytes.data()));
    EXPECT_EQ(p->globalParams - bytes.data(), 12 + 64 + 4);
}

TEST(PlayerParse, SpeechBlockSizesAndTextCounts) {
    std::vector<uint8_t> one = authoring::buildSpeechBlock({"ah"});
    {
        auto bytes = rawImage(23, 8, one);
        auto p = std::make_unique<Player>();
        ASSERT_TRUE(p->parse(bytes.data()));
        EXPECT_STREQ(p->textTable[0], "ah");
        EXPECT_STREQ(p->textTable[1], " ");
    }
    std::vector<uint8_t> none = {0, 0, 0, 0};
    {
        auto bytes = rawImage(23, 8, none);
        auto p = std::make_unique<Player>();
        ASSERT_TRUE(p->parse(bytes.data()));
        for (int j = 0; j < 256; ++j) ASSERT_STREQ(p->textTable[j], " ");
    }
    // The zero padding leaves the text and its offset alone, so only the size differs. At 8,192
    // bytes parse() still succeeds but takes no text, and entry 0 stays a space.
    for (uint32_t size : {8191u, 8192u}) {
        std::vector<uint8_t> big = one;
        big.resize(size, 0);
        auto bytes = rawImage(23, 8, big);
        auto p = std::make_unique<Player>();
        ASSERT_TRUE(p->parse(bytes.data()));
        EXPECT_STREQ(p->textTable[0], size == 8191 ? "ah" : " ") << size;
    }
}

TEST(SongImage, NoteValuesAreStoredAsWrappingDifferences) {
    Song song = baseSong();
    song.channels[0].notes = {{0, 60, 1}, {1, 64, 1}, {2, 67, 1}, {3, 59, 1}};
    song.lastTick = 3;
    auto bytes = image(song);
    // Header 12 + no globals; channel 0: N then planes of 4 bytes: delta x3, note, velocity.
    const uint8_t* notes = bytes.data() + 12 + 4 + 3 * 4;
    // Each byte is the difference from the note before, modulo 256: 64 - 60 = 4, 67 - 64 = 3, and
    // 59 - 67 = -8, stored as 248. Reading adds 67 + 248 = 315, which wraps back to 59.
    EXPECT_EQ(notes[0], 60);
    EXPECT_EQ(notes[1], 4);
    EXPECT_EQ(notes[2], 3);
    EXPECT_EQ(notes[3], 248);  // 59 after 67 wraps
    Song back;
    std::string error;
    ASSERT_TRUE(authoring::readSongImage(bytes.data(), bytes.size(), &back, &error));
    EXPECT_EQ(back.channels[0].notes[3].a, 59);
}

// Three gaps of 4,000 ticks at division 1 and the slowest tempo 44,100 Hz takes: each gap
// is about 1.7 G sample frames, and the song passes 2^32.
Song threeLongGaps() {
    Song song = baseSong();
    song.timeDivision = 1;
    // The tempo factor becomes 441 x 9,739,000 = 4,294,899,000, which still fits in 32 bits.
    song.globals = {{0, 9739000, 4, 4, 8}};
    song.channels[0].notes = {{0, 60, 1}, {4000, 60, 0}, {8000, 62, 1}, {12000, 62, 0}};
    song.lastTick = 12000;
    return song;
}

TEST(PlayerLongSongs, ALengthPastTwoToThe32FramesIsNotCut) {
    auto o = openSong(threeLongGaps());
    Player& p = *o->player;
    // Tempo factor 441 x 9,739,000 over a divisor of 10,000, per gap of 4,000 ticks; the
    // remainders (below 10,000 each) never wrap the 32-bit accumulator.
    const uint64_t gap = uint64_t(4000) * 441u * 9739000u / 10000u;
    // One gap is 1,717,959,600 frames and three are 5,153,878,800, more than the 4,294,967,296
    // values of a 32-bit counter.
    EXPECT_EQ(p.totalFrames(), 3 * gap);
    EXPECT_GT(p.totalFrames(), uint64_t(1) << 32);
    EXPECT_EQ(p.lengthMs, p.totalFrames() / 44100 * 1000);
    // A play from 30 hours in lands in the third gap, past 2^32 sample frames.
    const uint32_t ms = 30u * 3600u * 1000u;
    p.play(ms);
    ASSERT_TRUE(p.isPlaying());
    EXPECT_EQ(p.currentTime, 8000u);
    // 30 hours are frame 4,762,800,000, leaving 391,078,800 frames to the last event. This
    // distance fits in 32 bits although neither position does.
    EXPECT_EQ(uint64_t(p.samplesToTick), 3 * gap - player::msToFrames(ms, 44100));
}

TEST(PlayerLongSongs, MillisecondsBecomeFramesWithoutWrapping) {
    EXPECT_EQ(player::msToFrames(1000, 44100), 44100u);
    EXPECT_EQ(player::msToFrames(0xFFFFFFFFull, 96000), 0xFFFFFFFFull * 96u);
    EXPECT_EQ(player::msToFrames(1, 44100), 44u);
}

// Collects what a render hands out.
struct Collected {
    std::vector<float> samples;
};
bool collect(void* context, const float* interleaved, uint32_t frames) {
    auto& c = *static_cast<Collected*>(context);
    c.samples.insert(c.samples.end(), interleaved, interleaved + 2 * size_t(frames));
    return true;
}

Collected renderRange(Player& p, uint64_t start, uint64_t end) {
    // Setting the same seed before each render makes the synth's random values repeat; without it
    // two renders could not be compared bit for bit.
    synth::setFixedSeed(p.synth, true, 5);
    Collected c;
    const player::FrameOutput out{&c, collect};
    EXPECT_TRUE(p.renderFrames(out, start, end, nullptr));
    return c;
}

TEST(PlayerRenderFrames, AnExcerptHoldsExactlyTheWholeRendersFrames) {
    auto o = openSong(data::makeTestSong());
    Player& p = *o->player;
    const uint64_t total = p.totalFrames();
    const Collected whole = renderRange(p, 0, total);
    ASSERT_EQ(whole.samples.size(), 2 * total);
    // Starts inside a block, on a block's edge and at a tick; ends inside the tune.
    struct Range {
        uint64_t start, end;
    };
    for (const Range r : {Range{1, total}, Range{5512, 30000}, Range{12345, total - 777}, Range{total - 1, total}}) {
        const Collected part = renderRange(p, r.start, r.end);
        ASSERT_EQ(part.samples.size(), 2 * (r.end - r.start)) << r.start;
        // Compared as raw bytes, so a difference in the last bit counts. Frame n begins at sample
        // 2 * n of the whole render.
        EXPECT_EQ(std::memcmp(part.samples.data(), whole.samples.data() + 2 * r.start, part.samples.size() * 4), 0)
            << "frames " << r.start << " to " << r.end;
    }
    // The player is left as a whole render leaves it: opened, rewound, able to play.
    EXPECT_TRUE(p.opened);
    p.play(0);
    EXPECT_TRUE(p.isPlaying());
}

TEST(PlayerRenderFrames, PastTheLastEventTheNotesDieAway) {
    // A note released on the last tick: its release sounds after the last event.
    Song song = baseSong();
    song.channels[0].notes = {{0, 69, 100}, {96, 69, 0}};
    song.lastTick = 96;
    auto o = openSong(song);
    Player& p = *o->player;
    const uint64_t total = p.totalFrames();
    const Collected whole = renderRange(p, 0, total);
    const Collected longer = renderRange(p, 0, total + 22050);
    ASSERT_EQ(longer.samples.size(), 2 * (total + 22050));
    EXPECT_EQ(std::memcmp(longer.samples.data(), whole.samples.data(), whole.samples.size() * 4), 0);
    float tailPeak = 0.0f;
    // 441 frames are 10 ms. The note has only just been released there, so cutting the voices at
    // the last event would leave no peak to find.
    for (size_t i = 2 * total; i < 2 * (total + 441); ++i) tailPeak = std::max(tailPeak, std::fabs(longer.samples[i]));
    EXPECT_GT(tailPeak, 1e-3f) << "the first 10 ms after the last event are silent";
    // Once the render is over the player is left stopped, as an interrupted render leaves it.
    EXPECT_TRUE(p.opened);
    EXPECT_FALSE(p.isPlaying());
}

}  // namespace
