// Writes the coverage songs of the golden renders: random patches over every oscillator,
// filter, routing, distortion, LFO, key sync, strip and compressor mode, aux buses between
// channels, voice stealing, controller and program changes, and speech on the sixteenth
// channel. The stored images are what the golden hashes were taken from; this program
// documents how they were made. Build it against a build directory B:
//
//   g++ -std=c++20 -O2 -I. tests/golden/tools/make_coverage_songs.cpp \
//       B/libpendulum_authoring.a B/libpendulum_player.a B/libpendulum_synth.a \
//       $(pkg-config --libs tomlplusplus) -o make_coverage_songs
//   ./make_coverage_songs tests/golden/songs
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "authoring/song_image.h"

namespace {

struct Random {
    uint32_t s;
    uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
    int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
    bool chance(int percent) { return range(0, 99) < percent; }
};

// A patch with every mode drawn at random and the levels kept where the sound stays finite.
authoring::Patch randomPatch(Random& r, bool auxVoice) {
    authoring::Patch p;
    uint8_t* b = p.params;
    b[0] = uint8_t(r.range(0, 127));  // pan
    b[1] = uint8_t(r.range(52, 76));  // transpose
    for (int o = 0; o < 3; ++o) {
        uint8_t* q = b + 2 + 6 * o;
        q[0] = uint8_t(r.range(0, auxVoice ? 7 : 5));
        if (r.chance(10)) q[0] = uint8_t(q[0] + 8);  // the mode is read by its low bits
        q[1] = uint8_t(r.chance(25) ? 1 : 0);
        q[2] = uint8_t(r.range(40, 88));
        q[3] = uint8_t(r.range(0, 127));
        q[4] = uint8_t(r.range(0, 127));
        q[5] = uint8_t(r.range(20, 110));
    }
    for (int f = 0; f < 2; ++f) {
        uint8_t* q = b + 20 + 3 * f;
        q[0] = uint8_t(r.chance(8) ? r.range(8, 15) : r.range(0, 7));
        q[1] = uint8_t(r.range(10, 120));
        q[2] = uint8_t(r.range(0, 70));
    }
    b[26] = uint8_t(r.range(0, 3));   // routing
    b[27] = uint8_t(r.range(0, 127)); // balance
    b[28] = uint8_t(r.range(0, 15));  // distortion mode
    b[29] = uint8_t(r.range(0, 80));
    b[30] = uint8_t(r.range(0, 120));
    b[31] = uint8_t(r.range(0, b[28] >= 5 ? 70 : 127));
    for (int e = 0; e < 2; ++e) {
        uint8_t* q = b + 32 + 6 * e;
        q[0] = uint8_t(r.range(0, 90));
        q[1] = uint8_t(r.range(20, 127));
        q[2] = uint8_t(r.range(0, 127));
        q[3] = uint8_t(r.range(30, 100));
        q[4] = uint8_t(r.range(10, 100));
        q[5] = uint8_t(r.range(40, 127));
    }
    for (int l = 0; l < 2; ++l) {
        uint8_t* q = b + 44 + 7 * l;
        q[0] = uint8_t(r.range(0, 7));
        q[1] = uint8_t(r.range(0, 1));
        q[2] = uint8_t(r.chance(20) ? 1 : 0);
        q[3] = uint8_t(r.range(0, 127));
        q[4] = uint8_t(r.range(0, 127));
        q[5] = uint8_t(r.range(0, 3));
        q[6] = uint8_t(r.range(0, 127));
    }
    b[58] = uint8_t(r.range(0, 3));   // key sync
    // The strip.
    b[59] = uint8_t(r.range(50, 110));
    b[60] = uint8_t(r.chance(30) ? r.range(0, 100) : 0);
    b[61] = uint8_t(r.chance(30) ? r.range(0, 100) : 0);
    b[62] = uint8_t(r.chance(40) ? r.range(0, 100) : 0);
    b[63] = uint8_t(r.chance(40) ? r.range(0, 100) : 0);
    b[64] = uint8_t(r.range(0, 80));
    b[65] = uint8_t(r.range(0, 80));
    b[66] = uint8_t(r.range(0, 1));
    b[67] = uint8_t(r.chance(50) ? r.range(0, 127) : 0);
    b[68] = uint8_t(r.range(0, 15));
    b[69] = uint8_t(r.range(16, 48));
    b[70] = uint8_t(r.range(0, 120));
    b[71] = uint8_t(r.range(0, b[68] >= 5 ? 70 : 127));
    b[72] = uint8_t(r.range(0, 127));
    b[73] = uint8_t(r.range(30, 98));
    for (int i = 74; i <= 78; ++i) b[i] = uint8_t(r.range(0, 127));
    b[79] = uint8_t(r.range(0, 2));
    b[80] = uint8_t(r.range(0, 1));
    b[81] = uint8_t(r.range(0, 1));
    b[82] = uint8_t(r.range(0, 20));
    for (int i = 83; i <= 86; ++i) b[i] = uint8_t(r.range(0, 127));
    b[87] = uint8_t(r.range(40, 80));
    p.polyphony = uint8_t(r.range(1, 8));
    const int routings = r.range(0, 8);
    for (int i = 0; i < routings; ++i) {
        authoring::Routing m;
        m.source = uint8_t(r.range(0, 14));
        m.amount = uint8_t(r.range(30, 98));
        m.destination = uint8_t(r.range(0, 90));
        // Modes moved by modulation stay where they were meant to be.
        if (m.destination == 28 || m.destination == 68) m.destination = 27;
        // Resonances stay below self-oscillation.
        if (m.destination == 22 || m.destination == 25 || m.destination == 31 || m.destination == 71)
            m.amount = uint8_t(std::min<int>(m.amount, 64));
        p.routings.push_back(m);
    }
    return p;
}

authoring::Song randomSong(uint32_t seed, int seconds) {
    Random r{seed};
    authoring::Song song;
    song.timeDivision = 96;
    song.globals.push_back({0, uint32_t(r.range(300000, 700000)), 4, 4, 8});
    song.globalParams.assign({42, 119, 46, 98, 94, 71, 72, 85, 0, 0, 64, 18, 123, 1, 1, 1, 2, 88, 64, 63, 106, 63, 0});
    song.globalParams[8] = uint8_t(r.range(0, 127));
    song.globalParams[9] = uint8_t(r.range(0, 60));
    song.globalParams[13] = uint8_t(r.range(0, 2));
    song.globalParams[14] = uint8_t(r.range(0, 1));
    std::vector<authoring::Patch> patches;
    for (int k = 0; k < 20; ++k) patches.push_back(randomPatch(r, k >= 16));
    song.patchMap = authoring::buildPatchMap(patches);
    const uint32_t ticks = uint32_t(seconds) * 2 * 96;
    const int channels[] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 13, 15};
    for (int ch : channels) {
        authoring::ChannelTrack& t = song.channels[ch];
        const int first = ch >= 12 ? 16 + (ch - 12) : ch;
        t.programs.push_back({0, uint8_t(first)});
        if (r.chance(60)) t.programs.push_back({ticks / 2, uint8_t(r.range(0, 19))});
        uint32_t tick = uint32_t(r.range(0, 96));
        while (tick + 48 < ticks) {
            const int chord = r.range(1, 4);
            for (int n = 0; n < chord; ++n) {
                const uint8_t key = uint8_t(r.range(30, 90));
                const uint32_t length = uint32_t(r.range(6, 300));
                t.notes.push_back({tick, key, uint8_t(r.range(1, 127))});
                t.notes.push_back({std::min(tick + length, ticks), key, 0});
            }
            tick += uint32_t(r.range(12, 200));
        }
        std::stable_sort(t.notes.begin(), t.notes.end(),
                         [](const authoring::Event& a, const authoring::Event& b) { return a.tick < b.tick; });
        for (int c = 0; c < 7; ++c) {
            if (!r.chance(40)) continue;
            for (uint32_t at = 0; at < ticks; at += uint32_t(r.range(24, 400))) {
                uint8_t v = uint8_t(r.range(0, 127));
                // On the sixteenth channel controller 4 selects texts and step lengths.
                if (ch == 15 && c == 3) v = uint8_t(r.chance(50) ? r.range(0, 2) : r.range(64, 68));
                t.controllers[c].push_back({at, v});
            }
        }
    }
    song.lastTick = ticks + 192;
    song.speechBlock = authoring::buildSpeechBlock(
        {"!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks ", "!jAH_mps !OW!vER_ !DHAX_ ", "!lEY!zIY_ !dAA_g "});
    return song;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    // A single song of the given seed. Random patches can run away (a resonance fed by
    // modulation, a chain of filters); the seeds above were taken among those whose render
    // stays finite from start to end.
    if (argc > 2) {
        std::vector<uint8_t> image;
        std::string error;
        authoring::buildSongImage(randomSong(uint32_t(std::stoul(argv[2])), 20), &image, &error);
        FILE* f = std::fopen((dir + "/seed_" + argv[2] + ".song").c_str(), "wb");
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
        return 0;
    }
    const struct {
        const char* name;
        uint32_t seed;
        int seconds;
    } songs[] = {{"coverage_a", 9, 20}, {"coverage_b", 10, 20}, {"coverage_c", 12, 20}, {"coverage_d", 17, 20}};
    for (const auto& s : songs) {
        std::vector<uint8_t> image;
        std::string error;
        if (!authoring::buildSongImage(randomSong(s.seed, s.seconds), &image, &error)) {
            std::fprintf(stderr, "%s: %s\n", s.name, error.c_str());
            return 1;
        }
        const std::string path = dir + "/" + s.name + ".song";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) return 1;
    }
    return 0;
}
