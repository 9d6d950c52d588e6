// The master section after the reverb and the global delay: DC filter, master low and high
// cut, master compressor and master meter, run sample frame by sample frame in one loop.
#pragma once

#include <cstdint>

namespace synth {

struct DcFilter;
struct MasterFilter;
struct Compressor;

// In place on n stereo sample frames of mix; meter is the master meter pair, in the mode
// given. The units end as the DC filter, the low and high cut, the compressor and the
// meter over the whole block in that order leave them.
void masterChainRender(DcFilter& dc, MasterFilter& filter, Compressor& comp, uint32_t meterMode, float* meter,
                       float* mix, int n);

}  // namespace synth
