// A dense song for the benchmarks: 8 channels of three-note chords (24 voices at once),
// every oscillator busy (tri-saw, pulse, noise), a ladder and a state-variable filter,
// overdrive, and chorus, compressor and bass boost on every strip with reverb and delay
// sends; 60 seconds.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

std::vector<uint8_t> denseSongImage();

}  // namespace bench
