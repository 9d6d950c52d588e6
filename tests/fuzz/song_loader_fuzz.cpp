// Fuzz harness: the song loader's validation, then the first second of every accepted
// song, rendered on one thread and again on three: the two renders must agree bit for bit,
// and every sample must be finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "player/player.h"
#include "player/song_validator.h"
#include "synth/synth.h"

namespace {

// Long enough for envelopes, LFOs, the delay lines and the reverb's tail to run through
// their states, and for a NaN that takes time to grow; the calls' sizes vary so that the
// helper threads' frames cross call boundaries.
constexpr uint32_t kFrames = 44100;
constexpr uint32_t kCalls[] = {1024, 1, 127, 129, 4000, 300};

void renderSong(player::Player& p, const uint8_t* image, synth::RenderPool& pool, std::vector<float>& out) {
    synth::setRenderPool(p.synth, &pool);
    synth::setFixedSeed(p.synth, true, 7);
    if (!p.open(image, 44100)) std::abort();  // the validator accepted it
    p.play(0);
    out.resize(2 * size_t(kFrames));
    uint32_t done = 0;
    for (int call = 0; done < kFrames; ++call) {
        uint32_t n = kCalls[call % 6];
        if (n > kFrames - done) n = kFrames - done;
        p.render(out.data() + 2 * size_t(done), n, false);
        done += n;
    }
    p.stop(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    if (!player::validateSongImage(data, size, 44100, &error)) return 0;
    // The player reads in place: keep an aligned copy alive while it is open.
    std::vector<uint32_t> storage((size + 3) / 4);
    std::memcpy(storage.data(), data, size);
    const auto* image = reinterpret_cast<const uint8_t*>(storage.data());
    static player::Player* p = new player::Player();
    static std::vector<float> one, three;
    static synth::RenderPool* onePool = new synth::RenderPool(1);
    static synth::RenderPool* threePool = new synth::RenderPool(3);
    renderSong(*p, image, *onePool, one);
    renderSong(*p, image, *threePool, three);
    // Bit for bit, NaNs included: the sums are made in voice order whatever the threads.
    if (std::memcmp(one.data(), three.data(), one.size() * sizeof(float)) != 0) std::abort();
    for (float x : one) {
        if (!std::isfinite(x)) std::abort();
    }
    return 0;
}
