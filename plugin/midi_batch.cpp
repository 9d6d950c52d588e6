/*
 * Filters single MIDI messages into a caller-owned batch; every check runs before the first write,
 * so a dropped or refused message leaves the batch as it was.
 */
#include "plugin/midi_batch.h"

namespace plugin {

namespace {

constexpr uint8_t kBatchEnd = 0xFD;

bool controllerTaken(uint8_t controller) {
    return (controller >= 1 && controller <= 7) || controller == 120 || controller >= 123;
}

}  // namespace

BatchAppend batchAppend(MidiBatch& b, const uint8_t* message, uint32_t size) {
    if (size == 0) return BatchAppend::Dropped;
    uint8_t status = message[0];
    const uint8_t kind = status & 0xF0;
    uint32_t dataBytes;
    switch (kind) {
    case 0x80:
    case 0x90:
    case 0xB0:
    case 0xE0: dataBytes = 2; break;
    case 0xC0: dataBytes = 1; break;
    default: return BatchAppend::Dropped;
    }
    if (size < 1 + dataBytes) return BatchAppend::Dropped;
    uint8_t data[2] = {message[1], dataBytes > 1 ? message[2] : uint8_t(0)};
    if ((data[0] | data[1]) & 0x80) return BatchAppend::Dropped;
    if (kind == 0xB0 && !controllerTaken(data[0])) return BatchAppend::Dropped;
    // The channel survives the rewrite: 0x83 0x3C 0x40 goes in as 0x93 0x3C 0x00.
    if (kind == 0x80) {
        status = uint8_t(0x90 | (status & 0x0F));
        data[1] = 0;
    }
    // Room for the message and the end marker.
    if (b.length + 1 + dataBytes + 1 > kBatchBytes) return BatchAppend::Full;
    b.bytes[b.length++] = status;
    for (uint32_t i = 0; i < dataBytes; ++i) b.bytes[b.length++] = data[i];
    return BatchAppend::Added;
}

const uint8_t* batchFinish(MidiBatch& b) {
    // The room check in batchAppend keeps this byte free. The length stays unchanged, so a later
    // append overwrites the marker and the batch must be finished again.
    b.bytes[b.length] = kBatchEnd;
    return b.bytes;
}

}  // namespace plugin
