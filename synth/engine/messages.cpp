// Channel message processing and voice allocation.
#include <cstdint>

#include "synth/base/patch_layout.h"
#include "synth/base/synth_math.h"
#include "synth/engine/patch.h"
#include "synth/engine/synth_instance.h"
#include "synth/engine/voice_frame.h"

namespace synth {

namespace {

// Read as a status byte, it ends the batch before runningStatus is touched, so the previous status
// carries over into the next batch.
constexpr uint8_t kBatchEnd = 0xFD;

// A handler consumes its data bytes from pos and answers false when the rest of the
// batch must be ignored (a message cut short by the end marker, or data after a system
// status byte).
using Handler = bool (*)(SynthInstance& s, uint32_t status, const uint8_t*& pos);

bool takeData(const uint8_t*& pos, int count, uint8_t* out) {
    // All bytes are checked before any is copied, so on failure pos and out are unchanged and
    // nothing past the end marker is read.
    for (int i = 0; i < count; ++i) {
        if (pos[i] == kBatchEnd) return false;
    }
    for (int i = 0; i < count; ++i) out[i] = pos[i];
    pos += count;
    return true;
}

// Smallest stamp below the allocation counter, ties to the lowest voice; -1 when none.
// filter: -1 any voice, otherwise only voices owned by that channel. gateClear: only
// voices whose gate is 0.
int oldestVoice(const SynthInstance& s, int filter, bool gateClear) {
    uint32_t best = s.allocationCounter;
    int found = -1;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (filter >= 0 && s.owner[v] != filter) continue;
        if (gateClear && s.voices[v].gate != 0) continue;
        if (s.stamps[v] < best) {
            best = s.stamps[v];
            found = v;
        }
    }
    return found;
}

// Releases at most one voice, the lowest-numbered match whose gate is set. The owner stays, so the
// voice still counts towards the polyphony in noteOn.
void noteOff(SynthInstance& s, int ch, int note) {
    if (ch == kSpeechChannel) speechNoteOff(s.speech);
    for (int v = 0; v < kVoiceCount; ++v) {
        if (s.owner[v] == ch && s.voices[v].note == note && s.voices[v].gate != 0) {
            voiceNoteOff(s.voices[v]);
            return;
        }
    }
}

void noteOn(SynthInstance& s, int ch, int note, int velocity) {
    if (ch == kSpeechChannel) speechNoteOn(s.speech);
    const int limit = channelPatch(s, ch)[patch::kPolyphony];
    int count = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (s.owner[v] == ch) ++count;
    }
    int chosen = -1;
    // Below the limit an unowned voice comes first, then the oldest with gate 0, then the oldest
    // of all, even one that another channel owns.
    if (count < limit) {
        for (int v = 0; v < kVoiceCount && chosen < 0; ++v) {
            if (s.owner[v] == -1) chosen = v;
        }
        if (chosen < 0) chosen = oldestVoice(s, -1, true);
        if (chosen < 0) chosen = oldestVoice(s, -1, false);
    } else {
        // At the limit the channel reuses one of its own voices, so its count does not grow: with
        // polyphony 4 and four owned voices, a fifth note takes one of those four even while
        // unowned voices exist.
        chosen = oldestVoice(s, ch, true);
        if (chosen < 0) chosen = oldestVoice(s, ch, false);
    }
    // A channel with polyphony 0 has no voice to give: the note is dropped.
    if (chosen < 0) return;
    s.owner[chosen] = ch;
    s.lastVoice[ch] = chosen;
    // Stamped before the counter moves on, so the stamp lies below it at the next search, as
    // oldestVoice requires: counter 7 stamps 7 and becomes 8.
    s.stamps[chosen] = s.allocationCounter;
    ++s.allocationCounter;
    voiceUpdate(s, chosen);
    voiceNoteOn(s.voices[chosen], note, velocity);
}

bool onNoteOff(SynthInstance& s, uint32_t status, const uint8_t*& pos) {
    uint8_t d[2];
    if (!takeData(pos, 2, d)) return false;
    noteOff(s, status & 15, d[0]);
    return true;
}

bool onNoteOn(SynthInstance& s, uint32_t status, const uint8_t*& pos) {
    uint8_t d[2];
    if (!takeData(pos, 2, d)) return false;
    if (d[1] == 0) {
        noteOff(s, status & 15, d[0]);
    } else {
        noteOn(s, status & 15, d[0], d[1]);
    }
    return true;
}

// The data must still be consumed, or processMessages would read it as another message under the
// same status.
bool skipTwo(SynthInstance&, uint32_t, const uint8_t*& pos) {
    uint8_t d[2];
    return takeData(pos, 2, d);
}

bool skipOne(SynthInstance&, uint32_t, const uint8_t*& pos) {
    uint8_t d[1];
    return takeData(pos, 1, d);
}

bool onControl(SynthInstance& s, uint32_t status, const uint8_t*& pos) {
    uint8_t d[2];
    if (!takeData(pos, 2, d)) return false;
    const int ch = status & 15;
    const int controller = d[0];
    // Slot 0 of the row holds the program that channelPatch looks up, so controller 0 must not be
    // stored here.
    if (controller >= 1 && controller <= 7) {
        s.controllers[ch][controller] = d[1];
        if (ch == kSpeechChannel) speechControl(s.speech, controller, d[1]);
    } else if (controller == 120) {
        // Resets the voices and gives them up at once, whereas 123 to 127 release them and keep
        // the owner.
        for (int v = 0; v < kVoiceCount; ++v) {
            if (s.owner[v] == ch) {
                voiceInit(s.voices[v], s.rate, s.setup.seed);
                s.owner[v] = -1;
            }
        }
    } else if (controller >= 123 && controller <= 127) {
        if (ch == kSpeechChannel) speechNoteOff(s.speech);
        for (int v = 0; v < kVoiceCount; ++v) {
            if (s.owner[v] == ch) voiceNoteOff(s.voices[v]);
        }
    }
    return true;
}

bool onProgram(SynthInstance& s, uint32_t status, const uint8_t*& pos) {
    uint8_t d[1];
    if (!takeData(pos, 1, d)) return false;
    const int ch = status & 15;
    // takeData lets bytes above 127 through; the mask keeps the patch map index within 0 to 127.
    const uint8_t program = d[0] & 0x7F;
    if (program != s.controllers[ch][0]) {
        s.controllers[ch][0] = program;
        // Clearing the owner does not stop a voice, but later note-offs on this channel no longer
        // find it, and noteOn may take it as unowned.
        for (int v = 0; v < kVoiceCount; ++v) {
            if (s.owner[v] == ch) s.owner[v] = -1;
        }
    }
    // Also runs when the program is unchanged; controller 7 keeps its value.
    for (int c = 1; c <= 6; ++c) s.controllers[ch][c] = 0;
    return true;
}

bool onSystem(SynthInstance& s, uint32_t status, const uint8_t*&) {
    if (status == 0xFF) init(s, s.patchMap, s.sampleRate);
    return true;
}

// Indexed by status bits 4 to 6: 0x93 gives 1, onNoteOn, and its low four bits give channel 3.
constexpr Handler kHandlers[8] = {onNoteOff, onNoteOn, skipTwo, onControl,
                                  onProgram, skipOne, skipTwo, onSystem};

}  // namespace

void processMessages(SynthInstance& s, const uint8_t* batch) {
    NumericMode mode;
    const uint8_t* pos = batch;
    for (;;) {
        uint8_t b = *pos;
        // A data byte here leaves pos in place and reuses the last status: 90 3C 64 3E 64 FD
        // starts notes 60 and 62.
        if (b & 0x80) {
            if (b == kBatchEnd) return;
            s.runningStatus = b;
            ++pos;
        } else if ((s.runningStatus & 0xF0) == 0xF0) {
            return;  // data bytes after a system status byte: the rest is ignored
        }
        // Without a status yet, the masked table index would turn plain data into note-offs.
        if (!(s.runningStatus & 0x80)) return;
        const uint32_t status = s.runningStatus;
        if (!kHandlers[(status >> 4) & 7](s, status, pos)) return;
    }
}

}  // namespace synth
