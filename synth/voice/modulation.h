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

// ---- the routings of one window, made ready for the frame ------------------------------
// A patch's routings hardly ever change, yet the routing loop decodes every one of them
// (most aim at the other window) every frame. ModRoutes keeps the routings of one window
// decoded, with the patch bytes they came from, so that a frame can check they still hold
// and then run only the routings that reach the window. The bytes are compared, not the
// patch's place: a program change may land on a patch of the same bytes, and a patch map
// may be rewritten where it lies.

// The source slots: 0 velocity, 1 to 7 the controllers, 8 and 9 the envelopes, 10 and 11
// the LFOs, 12 the note (every source byte from 12 up).
inline constexpr int kModSlots = 13;
// Patches with more routings than this take the plain loop.
inline constexpr int kModRouteLimit = 32;
// Windows up to this many parameters, within the patch's first 90 bytes.
inline constexpr int kModWindowLimit = 64;

// Without padding, so that records compare whole.
struct ModRoute {
    float factor;
    uint8_t slot;
    uint8_t dest;  // within the window
    uint16_t unused;
};

// The patch bytes a ModRoutes keeps: from its window's first parameter through the last
// routing (the parameters after the window, the polyphony and the routing count too).
inline constexpr int kModBytesLimit = 90 + 3 * kModRouteLimit;

// Zeroed, it holds nothing.
struct ModRoutes {
    int32_t held;          // 1 once made from a patch
    int32_t routeCount;    // the routings that reach the window, in the patch's order
    int32_t destCount;     // their distinct destinations
    int32_t routingCount;  // the patch's, of every window
    int32_t span;          // the patch bytes kept
    uint32_t slotsUsed;    // a bit for each source slot the routes read
    ModRoute routes[kModRouteLimit];
    float bases[kModRouteLimit];  // the patch's values of dests
    uint8_t dests[kModRouteLimit];
    uint8_t bytes[kModBytesLimit];
};

// The routes of a window with the parameters they made last, for a user that keeps no row
// of its own; on cache lines of its own, since windows tick on different threads.
struct alignas(64) ModWindow {
    ModRoutes routes;
    float params[kModWindowLimit];
};

// The sources of voice v in slot order, those of the mask `used` (ModRoutes::slotsUsed).
void modSourceSlots(const Voice& v, const uint8_t* controllers, uint32_t used, float* slots);

// Whether r was made from these bytes of `patch` for the window starting at first.
bool modRoutesHold(const ModRoutes& r, const uint8_t* patch, int first);

// Makes r from `patch` for the window [first, first + count); answers false (and r holds
// nothing) when the patch has more routings than r can keep, or the window is too wide.
bool modRoutesMake(ModRoutes& r, const uint8_t* patch, int first, int count);

// Rebuilds the routed parameters of r's window from the patch bytes r keeps and the
// source slots, into params (indexed within the window). The parameters no routing
// reaches are left as they are.
void modRoutesApply(const ModRoutes& r, const float* slots, float* params);

}  // namespace synth
