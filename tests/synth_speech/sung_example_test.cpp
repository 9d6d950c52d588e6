// The example song that sings: rendered through the player, its vowels must show their
// first two formants in the sixteenth channel's sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "authoring/song_image.h"
#include "data/examples/sung_text.h"
#include "player/player.h"
#include "synth/speech/element_table.h"

namespace {

using namespace synth;

constexpr int kFrame = 128;

// One rendered frame of the sixteenth channel: its sound (left samples, after its strip)
// and the element the speech voice was singing.
struct ChannelFrame {
    int element;
    bool sounding;
    std::vector<float> left;
};

struct SungRender {
    std::vector<ChannelFrame> frames;
    int32_t waitingAtEnd = 0;
};

SungRender renderSong() {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(authoring::buildSongImage(data::makeSungTextSong(), &bytes, &error)) << error;
    auto p = std::make_unique<player::Player>();
    EXPECT_TRUE(p->open(bytes.data(), 44100));
    p->play(0);
    SungRender out;
    const uint64_t total = p->totalFrames() + 44100;
    float buffer[2 * kFrame];
    for (uint64_t done = 0; done < total; done += kFrame) {
        // Aligned calls of one frame each: every call renders exactly one new frame.
        p->render(buffer, kFrame, false);
        float left = 0, right = 0;
        getChannelLevel(p->synth, 15, &left, &right);
        ChannelFrame f{p->synth.speech.currentElement, left != 0.0f || right != 0.0f, {}};
        // Channel 15 renders last, so the channel buffer holds its frame.
        for (int i = 0; i < kFrame; ++i) f.left.push_back(p->synth.channelBuffer[2 * i]);
        out.frames.push_back(std::move(f));
    }
    out.waitingAtEnd = p->synth.speech.waitFlag;
    return out;
}

// A Hann-windowed magnitude spectrum on a 5 Hz grid up to 4 kHz.
std::vector<double> spectrum(const std::vector<float>& x) {
    std::vector<double> out;
    for (double hz = 0; hz <= 4000.0; hz += 5.0) {
        double re = 0, im = 0;
        for (size_t n = 0; n < x.size(); ++n) {
            double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(n) / double(x.size() - 1));
            double w = 2.0 * M_PI * hz * double(n) / 44100.0;
            re += window * x[n] * std::cos(w);
            im -= window * x[n] * std::sin(w);
        }
        out.push_back(20.0 * std::log10(std::hypot(re, im) + 1e-12));
    }
    return out;
}

// The spectral envelope in dB at f: the strongest component within 70 Hz, so that one
// harmonic of the sung note always falls inside.
double envelopeAt(const std::vector<double>& db, double f) {
    double m = -1e9;
    for (int k = int(std::lround((f - 70.0) / 5.0)); k <= int(std::lround((f + 70.0) / 5.0)); ++k) {
        if (k >= 0 && k < int(db.size())) m = std::max(m, db[k]);
    }
    return m;
}

// The frequency in [from, to] where the envelope is highest (or, with lowest, lowest).
double extremum(const std::vector<double>& db, double from, double to, bool lowest) {
    double best = from, value = envelopeAt(db, from);
    for (double f = from; f <= to; f += 10.0) {
        double v = envelopeAt(db, f);
        if (lowest ? v < value : v > value) {
            best = f;
            value = v;
        }
    }
    return best;
}

// The sound of element e where its setting has settled: the second half of each of its
// runs, in frames where the channel sounded.
std::vector<float> settledSound(const SungRender& r, int e) {
    std::vector<float> x;
    size_t i = 0;
    while (i < r.frames.size()) {
        size_t end = i;
        while (end < r.frames.size() && r.frames[end].element == r.frames[i].element) ++end;
        if (r.frames[i].element == e) {
            for (size_t k = i + (end - i) / 2; k < end; ++k) {
                if (r.frames[k].sounding) x.insert(x.end(), r.frames[k].left.begin(), r.frames[k].left.end());
            }
        }
        i = end;
    }
    return x;
}

class SungExample : public testing::Test {
protected:
    static void SetUpTestSuite() { sung = new SungRender(renderSong()); }
    static void TearDownTestSuite() { delete sung; }
    static SungRender* sung;
};
SungRender* SungExample::sung = nullptr;

TEST_F(SungExample, VowelsShowPeaksAtTheirFirstTwoFormants) {
    const int vowels[] = {0, 25, 60, 19, 17};  // ax, ih, ah, er, iy
    for (int e : vowels) {
        SCOPED_TRACE(testing::Message() << "element " << e);
        std::vector<float> x = settledSound(*sung, e);
        ASSERT_GE(x.size(), 4096u);
        x.resize(std::min<size_t>(x.size(), 8192));
        const std::vector<double> db = spectrum(x);
        const double f1 = gElementTable[e][kColF1], f2 = gElementTable[e][kColF2];

        const double peak1 = extremum(db, 0.5 * f1, 0.5 * (f1 + f2), false);
        const double valley = extremum(db, peak1, f2, true);
        const double peak2 = extremum(db, valley, 1.2 * f2, false);
        EXPECT_NEAR(peak1, f1, std::max(150.0, 0.15 * f1));
        EXPECT_NEAR(peak2, f2, std::max(150.0, 0.15 * f2));
        EXPECT_GT(envelopeAt(db, peak1) - envelopeAt(db, valley), 10.0);
        EXPECT_GT(envelopeAt(db, peak2) - envelopeAt(db, valley), 3.0);
        EXPECT_GT(envelopeAt(db, peak2) - envelopeAt(db, 1.3 * f2), 3.0);
    }
}

TEST_F(SungExample, EverySyllableIsSungInTurnAndTheReaderWaitsAtTheEnd) {
    const std::vector<int> vowelElements = {0, 2, 4, 17, 19, 25, 40, 42, 46, 60};
    std::vector<int> sung_;
    for (const ChannelFrame& f : sung->frames) {
        bool vowel = std::find(vowelElements.begin(), vowelElements.end(), f.element) != vowelElements.end();
        if (vowel && (sung_.empty() || sung_.back() != f.element)) sung_.push_back(f.element);
    }
    // the, quick, brown, fox, jumps, o-ver, the, la-zy, dog
    EXPECT_EQ(sung_, (std::vector<int>{0, 25, 60, 42, 4, 60, 40, 46, 19, 0, 2, 25, 17, 4}));
    // After the last word the text starts over and waits at its first mark.
    EXPECT_EQ(sung->waitingAtEnd, 1);
    EXPECT_EQ(sung->frames.back().element, kSilentElement);
}

}  // namespace
