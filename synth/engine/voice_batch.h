// Renders a set of voices together, unit by unit, so that the vector routines can run
// several voices side by side. Each voice renders into its own blocks of the instance
// and ends in its output block: per sample frame (s x panLeft + 2^-18, s x panRight +
// 2^-18), which the frame render adds into the channel buffer in voice order.
#pragma once

namespace synth {

struct SynthInstance;
struct Voice;

// The voices of list (indices, any order, each at most once) render n samples. Voices
// whose oscillators read the aux buses may be among them only once the buses hold what
// the lower channels sent in this frame.
void voiceBatchRender(SynthInstance& s, const int* list, int count, int n);

// Whether one of the voice's oscillators reads an aux bus (modes 6 and 7).
bool voiceReadsAuxBus(const Voice& v);

}  // namespace synth
