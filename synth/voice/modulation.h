// The modulation matrix: parameters rebuilt from the patch bytes every frame, with the
// patch's routings adding scaled source values, limited after every routing.
#pragma once

#include <cstdint>

namespace synth {

struct Voice;

// The value of modulation source `source` for voice v on a channel whose controller
// record is `controllers` (byte 0 the program, bytes 1 to 7 controllers 1 to 7).
float modSourceValue(const Voice& v, const uint8_t* controllers, int source);

// Applies the routings of `patch` whose destinations lie in [first, first + count) to
// params[destination - first], with the sources of voice v.
void modApplyRoutings(const uint8_t* patch, const Voice& v, const uint8_t* controllers,
                      int first, int count, float* params);

}  // namespace synth
