// The song player: reads a song image in place, decodes its event columns into message
// batches at exact sample positions, and drives the synthesizer (transport, render pull,
// rendering to a WAV file).
#pragma once

#include <cstdint>

#include "synth/synth.h"

namespace player {

using ProgressCallback = void (*)(float progress);

inline constexpr uint32_t kNoEvent = 0xFFFFFFFFu;
inline constexpr int kBatchCapacity = 4096;
inline constexpr int kTextTableSize = 256;
inline constexpr uint32_t kMaxTimeDivision = 429496;
inline constexpr uint32_t kMaxGlobalBlock = 16384;
inline constexpr uint32_t kMaxPatchMap = 1048576;
inline constexpr uint32_t kMaxSpeechBlock = 8191;

class WaveSink;

// Where a render's sample frames go: write takes interleaved stereo frames and answers
// false to end the render.
struct FrameOutput {
    void* context;
    bool (*write)(void* context, const float* interleaved, uint32_t frames);
};

class Player {
public:
    enum State : uint32_t { Stopped = 0, Finished = 1, Playing = 2 };

    // The synthesizer lies at the start of the player object.
    synth::SynthInstance synth;

    bool open(const uint8_t* image, uint32_t sampleRate);
    bool parse(const uint8_t* image);
    void rewind();
    void tick();
    void measureLength();
    void play(uint32_t ms);
    void stop(uint32_t fadeMs);
    bool isPlaying() const { return opened && state == Playing; }
    void render(float* dest, uint32_t count, bool mix);
    // Renders the whole tune into a 16-bit stereo WAV file. The file appears under its
    // name only when every write succeeded.
    bool renderToFile(const char* path, ProgressCallback progress);

    // Renders from the tune's start to sample frame endFrame and hands out the frames from
    // startFrame on: the lead-in is rendered, not skipped, so an excerpt holds exactly the
    // frames of the whole render. Past the last event the notes die away, as in Finished.
    // The progress is the share of endFrame rendered. Answers false when a write failed or
    // the player cannot render; the output is not finished.
    bool renderFrames(const FrameOutput& out, uint64_t startFrame, uint64_t endFrame, ProgressCallback progress);
    // renderFrames into sink, which is finished (or abandoned on a failure).
    bool renderTo(WaveSink& sink, uint64_t startFrame, uint64_t endFrame, ProgressCallback progress);

    // The number of sample frames from the start to the tune's last event: the total of
    // the length measurement.
    uint64_t totalFrames() const { return totalFrames_; }

    // Column of a channel: its first plane and its event count.
    struct Column {
        const uint8_t* start;
        uint32_t count;
    };
    struct Cursor {
        const uint8_t* pos;
        uint32_t index;
        uint32_t nextTime;
        uint8_t last[2];
    };
    // Column order within a channel track: notes, program, pitch bend, controllers 1 to 7.
    enum ColumnKind { kNotes = 0, kProgram = 1, kPitchBend = 2, kController1 = 3, kColumnCount = 10 };

    // Fields (public for the tools and tests that inspect the timeline).
    bool opened = false;
    uint32_t state = Stopped;
    uint32_t sampleRate = 0;
    uint32_t timeDivision = 0;
    uint32_t intervalDivisor = 0;
    uint32_t lastTick = 0;
    uint32_t globalCount = 0;
    const uint8_t* globalTrack = nullptr;
    uint32_t noteCount[16] = {};
    Column columns[16][kColumnCount] = {};
    const uint8_t* globalParams = nullptr;
    uint32_t globalParamsSize = 0;
    const uint8_t* patchMap = nullptr;
    uint32_t patchMapSize = 0;
    const uint8_t* speechBlock = nullptr;
    const char* textTable[kTextTableSize] = {};

    uint32_t currentTime = 0;
    uint32_t nextEventTime = 0;
    uint32_t globalIndex = 0;
    uint32_t globalNextTime = 0;
    uint32_t tempoFactor = 0;
    uint32_t numerator = 0, denominator = 0, thirdByte = 0;
    Cursor cursors[16][kColumnCount] = {};
    uint8_t batch[kBatchCapacity] = {};
    uint32_t batchLength = 0;  // bytes of the last batch, its end marker included

    uint32_t samplesToTick = 0;
    uint32_t tickRemainder = 0;
    float fadeLevel = 1.0f;
    float fadeStep = 0.0f;
    uint64_t lengthMs = 0;  // whole seconds, as the file render's progress counts them
    // What the synthesizer contained in the last renderFrames (rewinding clears its own).
    synth::ContainedUnits rendered = {};

    // Sample frames to the next tick after a tick that left the state Playing.
    uint32_t interval();

private:
    void rewindCursor(Cursor& c, const Column& col);
    bool renderLoop(const FrameOutput& out, uint64_t startFrame, uint64_t endFrame, ProgressCallback progress,
                    bool fileProgress);
    uint64_t totalFrames_ = 0;
};

uint64_t msToFrames(uint64_t ms, uint32_t sampleRate);

}  // namespace player
