// The element table of the speech synthesizer: per element the formant frequencies and
// bandwidths, the source and resonator levels, the duration and the transition weight.
// It is kept in a compact stored form and unpacked once into floats.
#pragma once

#include <cstdint>

namespace synth {

inline constexpr int kElementCount = 69;
inline constexpr int kElementColumns = 19;
inline constexpr int kElementStoredBytes = kElementCount * kElementColumns;
// The only element of the silent phoneme.
inline constexpr int kSilentElement = 18;

// Column meanings. Frequencies and bandwidths in Hz; levels on a scale where 70 is a gain
// of 1 and every 6 more doubles it.
enum ElementColumn : int {
    kColF1 = 0,   // resonator 1 frequency (first formant)
    kColBw1,      // resonator 1 bandwidth
    kColF2,       // resonator 2 frequency (second formant)
    kColBw2,      // resonator 2 bandwidth
    kColF3,       // resonator 3 frequency
    kColBw3,      // resonator 3 bandwidth
    kColFn,       // resonator 0 frequency (nasal)
    kColVoice,    // voiced source level
    kColAsp,      // aspiration noise level
    kColFric,     // frication noise level
    kColByp,      // bypass path level
    kColG1,       // resonator 1 level
    kColG2,       // resonator 2 level
    kColG3,       // resonator 3 level
    kColG4,       // resonator 4 level (3,200 Hz)
    kColGn,       // resonator 0 level
    kColG56,      // resonators 5 and 6 level (4,000 and 6,000 Hz)
    kColDur,      // duration in steps before the multiplier
    kColWeight,   // transition weight
};

// The unpacked table, shared by every speech voice; filled by elementTableBuild.
extern float gElementTable[kElementCount][kElementColumns];

// The stored form: one scale byte per column, and the values divided by their scale as
// differences in column order, one running sum over the whole stream.
extern const uint8_t kElementColumnScales[kElementColumns];
extern const int8_t kElementDifferences[kElementStoredBytes];

// Unpacks the stored form into gElementTable; answers the last running sum.
int32_t elementTableBuild();

}  // namespace synth
