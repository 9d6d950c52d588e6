// The resampler: exact lengths, chunking that changes nothing, a tone kept and a tone
// above the new band removed.
#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// 44,101 frames at a quarter of the rate come to 11,025.25 and give 11,025, while 44,102 come to
// 11,025.5 and give 11,026: an exact half rounds up.
TEST(ResampledLength, ScalesAndRoundsToNearest) {
    const struct {
        uint64_t in;
        uint32_t from, to;
        uint64_t out;
    } cases[] = {
        {441000, 44100, 22050, 220500}, {1, 44100, 8000, 0},     {3, 44100, 8000, 1},
        {44101, 44100, 11025, 11025},   {44102, 44100, 11025, 11026},
        {uint64_t(1) << 48, 44100, 96000, 612734643179659ull},  // the product passes 64 bits
    };
    for (const auto& c : cases) EXPECT_EQ(audio::resampledLength(c.in, c.from, c.to), c.out) << c.in << " to " << c.to;
}

struct Sink {
    std::vector<float> samples;
};
// The count is in stereo frames, so twice as many floats are copied. Appending joins the output of
// separate calls in order.
bool take(void* context, const float* frames, size_t count) {
    auto& s = *static_cast<Sink*>(context);
    s.samples.insert(s.samples.end(), frames, frames + 2 * count);
    return true;
}

std::vector<float> tone(double hz, uint32_t rate, size_t frames) {
    std::vector<float> s(2 * frames);
    for (size_t i = 0; i < frames; ++i) s[2 * i] = s[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * hz * double(i) / rate));
    return s;
}

// Chunk sizes are in frames and are used in turn, starting over when the list runs out. The list
// needs an entry above zero, or the loop would never move on.
std::vector<float> convert(const std::vector<float>& in, uint32_t to, const std::vector<size_t>& chunks) {
    audio::Resampler r;
    Sink sink;
    EXPECT_TRUE(audio::resamplerOpen(r, 44100, to, take, &sink)) << r.error;
    size_t at = 0, k = 0;
    const size_t frames = in.size() / 2;
    while (at < frames) {
        const size_t n = std::min(chunks[k++ % chunks.size()], frames - at);
        EXPECT_TRUE(audio::resamplerPush(r, in.data() + 2 * at, n));
        at += n;
    }
    EXPECT_TRUE(audio::resamplerFinish(r));
    audio::resamplerClose(r);
    return sink.samples;
}

TEST(Resampler, GivesTheScaledLengthWhateverTheChunks) {
    const std::vector<float> in = tone(1000.0, 44100, 44100 + 17);
    // The vector's size counts samples, twice the frames, so convert cuts it to 44,117 and makes a
    // single push.
    const std::vector<float> whole = convert(in, 22050, {in.size()});
    // 44,117 frames halve to 22,058.5, which rounds to 22,059.
    EXPECT_EQ(whole.size() / 2, audio::resampledLength(44117, 44100, 22050));
    for (const std::vector<size_t>& chunks : {std::vector<size_t>{1}, {7, 5512, 3}, {5512}}) {
        EXPECT_EQ(convert(in, 22050, chunks), whole) << chunks.size();
    }
    EXPECT_EQ(convert(in, 8000, {1000}).size() / 2, audio::resampledLength(44117, 44100, 8000));
}

TEST(Resampler, KeepsAToneInTheBandAndRemovesOneAboveIt) {
    // 1 kHz at 8,000 Hz: the same tone, in time with the input (the converter's delay is
    // taken out), at its level.
    const std::vector<float> out = convert(tone(1000.0, 44100, 44100), 8000, {4096});
    ASSERT_EQ(out.size(), 2u * 8000u);
    double error = 0;
    // A thousand frames are left out at each end, where a filter reaches past the tone's start or
    // stop.
    for (size_t i = 1000; i < 7000; ++i) {
        const double expected = 0.5 * std::sin(2 * M_PI * 1000.0 * double(i) / 8000.0);
        error = std::max(error, std::fabs(double(out[2 * i]) - expected));
    }
    // An output frame is an eighth of a 1 kHz cycle, so a result one frame late would miss by
    // about 0.35.
    EXPECT_LT(error, 1e-3);
    // 6 kHz lies above 8,000 Hz's band: next to nothing is left.
    const std::vector<float> above = convert(tone(6000.0, 44100, 44100), 8000, {4096});
    double peak = 0;
    // Left unfiltered, 6 kHz would fold down to 2 kHz at the full level of 0.5.
    for (size_t i = 1000; i < 7000; ++i) peak = std::max(peak, std::fabs(double(above[2 * i])));
    EXPECT_LT(peak, 1e-5);
}

}  // namespace
