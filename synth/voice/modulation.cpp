// The modulation matrix. The voice and the channel strip share the source lookup and the
// routing loop; each passes the window of destinations it owns.
#include "synth/voice/modulation.h"

#include <cstring>
#include <emmintrin.h>

#include "synth/base/patch_layout.h"
#include "synth/base/synth_math.h"
#include "synth/voice/voice.h"

namespace synth {

namespace {

float modFactor(int amount) { return ((static_cast<float>(amount) - 64.0f) * kParamScale) * 2.0f; }

}  // namespace

float modSourceValue(const Voice& v, const uint8_t* controllers, int source) {
    switch (source) {
        case kSourceVelocity:
            return v.velocity;
        case kSourceCc1: case 2: case 3: case 4: case 5: case 6: case kSourceCc7:
            return static_cast<float>(controllers[source]);
        case kSourceEnv1:
            return v.env[0].output;
        case kSourceEnv2:
            return v.env[1].output;
        case kSourceLfo1:
            return v.lfo[0].output;
        case kSourceLfo2:
            return v.lfo[1].output;
        default:
            // Every source byte from kSourceNote up is the note, centred on 48 and spread so that
            // note 112 reaches the top of the parameter range.
            return 2.0f * (static_cast<float>(v.note) - 48.0f);
    }
}

void modApplyRoutings(const uint8_t* patch, const Voice& v, const uint8_t* controllers,
                      int first, int count, float* params) {
    const int routings = patch[patch::kRoutingCount];
    const uint8_t* r = patch + patch::kRoutings;
    for (int k = 0; k < routings; ++k, r += 3) {
        const int source = r[0];
        const int amount = r[1];
        const int dest = r[2] - first;
        if (dest < 0 || dest >= count) continue;  // the other scheme's parameter, or none
        const float factor = modFactor(amount);
        const float value = modSourceValue(v, controllers, source) * factor;
        // Limited after every routing, so routings on one destination interact.
        params[dest] = limitParam(params[dest] + value);
    }
}

void modSourceSlots(const Voice& v, const uint8_t* controllers, uint32_t used, float* slots) {
    slots[kSourceVelocity] = v.velocity;
    for (uint32_t cc = used & 0xFEu; cc != 0; cc &= cc - 1) {
        const int c = __builtin_ctz(cc);
        slots[c] = static_cast<float>(controllers[c]);
    }
    slots[kSourceEnv1] = v.env[0].output;
    slots[kSourceEnv2] = v.env[1].output;
    slots[kSourceLfo1] = v.lfo[0].output;
    slots[kSourceLfo2] = v.lfo[1].output;
    if (used & (1u << kSourceNote)) slots[kSourceNote] = 2.0f * (static_cast<float>(v.note) - 48.0f);
}

namespace {

// Whether the n bytes (16 or more) at a and b are the same, sixteen at a time, the last
// sixteen overlapping the ones before.
bool sameBytes(const uint8_t* a, const uint8_t* b, int n) {
    auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i diff = _mm_xor_si128(load(a + n - 16), load(b + n - 16));
    for (int i = 0; i + 16 < n; i += 16) diff = _mm_or_si128(diff, _mm_xor_si128(load(a + i), load(b + i)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace

bool modRoutesHold(const ModRoutes& r, const uint8_t* patch, int first) {
    return r.held != 0 && patch[patch::kRoutingCount] == r.routingCount &&
           sameBytes(r.bytes, patch + first, r.span);
}

bool modRoutesMake(ModRoutes& r, const uint8_t* patch, int first, int count) {
    r.held = 0;
    const int routings = patch[patch::kRoutingCount];
    if (routings > kModRouteLimit || count > kModWindowLimit || first + count > patch::kRoutingCount ||
        patch::kRoutings - first < 16)
        return false;
    r.routingCount = routings;
    r.span = patch::kRoutings + 3 * routings - first;
    std::memcpy(r.bytes, patch + first, static_cast<size_t>(r.span));
    uint64_t reached = 0;
    r.routeCount = 0;
    r.destCount = 0;
    r.slotsUsed = 0;
    for (int k = 0; k < routings; ++k) {
        const uint8_t* b = patch + patch::kRoutings + 3 * k;
        const int dest = b[2] - first;
        if (dest < 0 || dest >= count) continue;
        const int slot = b[0] < kSourceNote ? int{b[0]} : int{kSourceNote};
        r.routes[r.routeCount++] = {modFactor(b[1]), static_cast<uint8_t>(slot), static_cast<uint8_t>(dest), 0};
        r.slotsUsed |= 1u << slot;
        if (!(reached & (uint64_t{1} << dest))) {
            r.bases[r.destCount] = static_cast<float>(patch[first + dest]);
            r.dests[r.destCount++] = static_cast<uint8_t>(dest);
        }
        reached |= uint64_t{1} << dest;
    }
    r.held = 1;
    return true;
}

void modRoutesApply(const ModRoutes& r, const float* slots, float* params) {
    for (int j = 0; j < r.destCount; ++j) params[r.dests[j]] = r.bases[j];
    for (int k = 0; k < r.routeCount; ++k) {
        const ModRoute& route = r.routes[k];
        params[route.dest] = limitParam(params[route.dest] + slots[route.slot] * route.factor);
    }
}

}  // namespace synth
