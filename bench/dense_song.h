// A dense song for the benchmarks: 8 channels of three-note chords (24 voices struck at
// once, about 42 sounding with the releases),
// every oscillator busy (tri-saw, pulse, noise), a ladder and a state-variable filter,
// overdrive, and chorus, compressor and bass boost on every strip with reverb and delay
// sends; 60 seconds.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

// channels: how many of the eight channels play (the first ones), 1 to 8.
std::vector<uint8_t> denseSongImage(int channels = 8);

}  // namespace bench
