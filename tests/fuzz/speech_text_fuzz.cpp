// Fuzz harness: arbitrary phoneme texts through the text reader, through the speech voice
// with note and controller events between its frame steps, and through the whole
// synthesizer as the texts of a song that sings on the sixteenth channel.
//
// Input: four control bytes, then the texts, separated by zero bytes (at most 64).
//   byte 0: bit 7 set: the step length controller (4) with 63 + bits 0-5
//   byte 1: bit 7 set: the formant scale controller (5) with bits 0-6
//   byte 2: the note pattern: a note every (bits 0-3) + 2 frames, held half of that
//   byte 3: bits 0-5: a text selection every 64 frames, starting at that slot (0: none);
//           bit 6: slots without a text are empty (null) instead of the one-space text;
//           bit 7: sing through the synthesizer instead of the voice alone
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "authoring/song_image.h"
#include "data/examples/sung_text.h"
#include "player/player.h"
#include "player/song_validator.h"
#include "synth/speech/element_table.h"
#include "synth/speech/phoneme_table.h"
#include "synth/speech/speech_voice.h"
#include "synth/speech/text_reader.h"

namespace {

constexpr size_t kMaxInput = 8 * 1024;  // a speech block holds at most 8,191 bytes
constexpr int kVoiceFrames = 200;
constexpr int kVoiceSamples = 16;  // per frame: enough to run every resonator

struct Controls {
    int stepValue = -1;     // controller 4 value, or -1
    int formantValue = -1;  // controller 5 value, or -1
    int notePeriod = 2;
    int firstSelection = 0;  // 0: none
    bool nullSlots = false;
    bool throughSynth = false;
};

Controls controlsOf(const uint8_t* data, size_t size) {
    uint8_t b[4] = {};
    std::memcpy(b, data, size < 4 ? size : 4);
    Controls c;
    if (b[0] & 0x80) c.stepValue = 63 + (b[0] & 0x3F);
    if (b[1] & 0x80) c.formantValue = b[1] & 0x7F;
    c.notePeriod = (b[2] & 0x0F) + 2;
    c.firstSelection = b[3] & 0x3F;
    c.nullSlots = (b[3] & 0x40) != 0;
    c.throughSynth = (b[3] & 0x80) != 0;
    return c;
}

// Each text in an allocation of its own, so that reading past its zero byte is caught.
std::vector<std::unique_ptr<char[]>> textsOf(const uint8_t* data, size_t size) {
    std::vector<std::unique_ptr<char[]>> texts;
    size_t start = 0;
    while (start <= size && texts.size() < size_t(synth::kSpeechTextSlots)) {
        const void* zero = start < size ? std::memchr(data + start, 0, size - start) : nullptr;
        const size_t end = zero ? size_t(static_cast<const uint8_t*>(zero) - data) : size;
        auto text = std::make_unique<char[]>(end - start + 1);
        std::memcpy(text.get(), data + start, end - start);
        text[end - start] = '\0';
        texts.push_back(std::move(text));
        start = end + 1;
    }
    return texts;
}

// Whether every duration number of the texts is one that a song may hold (the song
// validator refuses the others): the voice must time those exactly and stay finite.
bool numbersWithinBound(const std::vector<std::unique_ptr<char[]>>& texts) {
    for (const auto& t : texts) {
        int64_t number = 0;
        for (const char* p = t.get(); *p; ++p) {
            if (*p < '0' || *p > '9') {
                number = 0;
                continue;
            }
            number = number * 10 + (*p - '0');
            if (number > synth::kMaxDurationNumber) return false;
        }
    }
    return true;
}

bool inside(const char* p, const char* text) { return p >= text && p <= text + std::strlen(text); }

void readerAlone(const char* const* table) {
    synth::SpeechVoice sv;
    std::memset(static_cast<void*>(&sv), 0, sizeof sv);
    synth::speechInit(sv, 44100);
    synth::speechSetTexts(sv, table);
    if (!sv.readPos) return;
    for (int i = 0; i < 500; ++i) {
        sv.waitFlag = sv.holdFlag = 0;
        const int32_t element = synth::speechAdvance(sv);
        if (element != synth::kReaderMark && (element < 0 || element >= synth::kElementCount)) std::abort();
        if (sv.phoneme < 0 || sv.phoneme >= synth::kPhonemeCount) std::abort();
        if (!inside(sv.readPos, sv.textStart)) std::abort();
    }
}

void voiceAlone(const Controls& c, const char* const* table, bool mustStayFinite) {
    synth::SpeechVoice sv;
    std::memset(static_cast<void*>(&sv), 0, sizeof sv);
    synth::speechInit(sv, 44100);
    synth::speechSetTexts(sv, table);
    if (c.stepValue >= 0) synth::speechControl(sv, 4, c.stepValue);
    if (c.formantValue >= 0) synth::speechControl(sv, 5, c.formantValue);
    float buffer[2 * kVoiceSamples];
    uint32_t phase = 0;
    int selection = c.firstSelection;
    for (int frame = 0; frame < kVoiceFrames; ++frame) {
        if (frame % c.notePeriod == 0) synth::speechNoteOn(sv);
        if (frame % c.notePeriod == c.notePeriod / 2) synth::speechNoteOff(sv);
        if (selection && frame % 64 == 63) {
            synth::speechControl(sv, 4, selection);
            selection = (selection + 1) % 63;
        }
        synth::speechFrameStep(sv);
        if (sv.readPos && !inside(sv.readPos, sv.textStart)) std::abort();
        for (int i = 0; i < kVoiceSamples; ++i) {
            phase += 0x01000000u;  // a sawtooth source of 256 samples per cycle
            buffer[2 * i] = buffer[2 * i + 1] = float(int32_t(phase)) * (1.0f / 2147483648.0f);
        }
        synth::speechRender(sv, buffer, kVoiceSamples);
        if (mustStayFinite) {
            for (float x : buffer) {
                if (!std::isfinite(x)) std::abort();
            }
        }
    }
}

// The sung example with its notes close together and the texts of the input.
void throughSynth(const Controls& c, const std::vector<std::unique_ptr<char[]>>& texts) {
    authoring::Song song = data::makeSungTextSong();
    authoring::ChannelTrack& voice = song.channels[15];
    voice.notes.clear();
    constexpr uint32_t kSpacing = 24, kNotes = 8;
    for (uint32_t i = 0; i < kNotes; ++i) {
        voice.notes.push_back({kSpacing * i, uint8_t(50 + i), 100});
        voice.notes.push_back({kSpacing * i + uint32_t(c.notePeriod), uint8_t(50 + i), 0});
    }
    if (c.stepValue >= 0) voice.controllers[3].push_back({0, uint8_t(c.stepValue), 0});
    if (c.formantValue >= 0) voice.controllers[4].push_back({0, uint8_t(c.formantValue), 0});
    if (c.firstSelection) voice.controllers[3].push_back({kSpacing * 4, uint8_t(c.firstSelection), 0});
    song.lastTick = kSpacing * kNotes;
    std::vector<std::string> strings;
    for (const auto& t : texts) strings.emplace_back(t.get());
    song.speechBlock = authoring::buildSpeechBlock(strings);

    std::vector<uint8_t> bytes;
    std::string error;
    if (!authoring::buildSongImage(song, &bytes, &error)) std::abort();
    if (!player::validateSongImage(bytes.data(), bytes.size(), 44100, &error)) return;
    // A number the voice cannot time must not get through, unless the block is too large
    // to be read at all (the song then has no texts).
    const size_t block = song.speechBlock.size();
    if (block >= 1 && block <= player::kMaxSpeechBlock && !numbersWithinBound(texts)) std::abort();
    std::vector<uint32_t> storage((bytes.size() + 3) / 4);
    std::memcpy(storage.data(), bytes.data(), bytes.size());
    static player::Player* p = new player::Player();
    if (!p->open(reinterpret_cast<const uint8_t*>(storage.data()), 44100)) std::abort();
    p->play(0);
    static float buffer[2 * 1024];
    for (int i = 0; i < 2 && p->isPlaying(); ++i) p->render(buffer, 1024, false);
    p->stop(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const Controls c = controlsOf(data, size);
    const size_t skip = size < 4 ? size : 4;
    const auto texts = textsOf(data + skip, size - skip);
    if (c.throughSynth) {
        throughSynth(c, texts);
        return 0;
    }
    const char* table[synth::kSpeechTextSlots];
    for (int i = 0; i < synth::kSpeechTextSlots; ++i) {
        table[i] = size_t(i) < texts.size() ? texts[size_t(i)].get() : (c.nullSlots ? nullptr : " ");
    }
    readerAlone(table);
    voiceAlone(c, table, numbersWithinBound(texts));
    return 0;
}
