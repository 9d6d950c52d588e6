// A small LV2 host on lilv for the instrument's tests: loads the bundle of the build tree,
// feeds MIDI events and sound file choices in host blocks, runs the plugin's worker between
// blocks (as a host's worker thread would, without sleeping), saves and restores state, and
// keeps what the plugin logs. Nothing the plugin calls back during run() allocates, so that
// an allocation counter around run() counts the plugin alone.
#pragma once

#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plugintest {

// One MIDI message at a sample frame of the whole run.
struct TimedMidi {
    uint64_t frame;
    uint8_t bytes[3];
    uint8_t size;
};

// URIDs and the world are shared by every host of the test process.
LilvWorld* testWorld();
const LilvPlugin* testPlugin();
LV2_URID_Map* testMap();
LV2_URID_Unmap* testUnmap();

class TestHost {
public:
    explicit TestHost(double rate);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    bool ok() const { return instance_ != nullptr; }
    LilvInstance* instance() { return instance_; }

    void setGain(float gain) { gain_ = gain; }
    void setSeed(float seed) { seed_ = seed; }
    // A patch:Set of the sound file, sent at the start of the next block.
    void chooseSounds(const std::string& path);

    // Runs one block of count frames (events whose frame lies in it go in at their
    // offset), then the worker and its responses. Appends the block's left and right
    // samples interleaved to out when given.
    void runBlock(uint32_t count, const std::vector<TimedMidi>& events, size_t* next, std::vector<float>* out);
    // Blocks of the lengths given in turn (cycling) until frames are done.
    std::vector<float> runSong(uint64_t frames, const std::vector<TimedMidi>& events, const std::vector<uint32_t>& blocks);
    // Runs the pending work and its responses; the worker of a host runs it between blocks.
    void runWorker();
    uint64_t position() const { return position_; }

    // State through lilv into a directory, and back.
    LilvState* saveState(const std::string& dir);
    void restoreState(const LilvState* state);

    std::vector<std::string> log() const { return log_; }
    // The value of the last patch:Set the plugin sent on its notify port; empty if none.
    std::string announcedPath() const { return announced_; }

    // Allocations (malloc, calloc, realloc, free and the aligned forms) made on the thread
    // inside the plugin's run() since the host was made; -1 when the counter is not built in.
    static long allocationsInRun();

private:
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
    static int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...);
    static int logVprintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list ap);
    void readNotify();

    // Fixed rings: schedule_work runs inside run(), where nothing may allocate.
    static constexpr int kSlots = 64;
    static constexpr uint32_t kSlotBytes = 4352;
    struct Slot {
        uint32_t size;
        alignas(8) uint8_t data[kSlotBytes];
    };
    struct Ring {
        Slot slots[kSlots];
        int head = 0, count = 0;
        bool push(uint32_t size, const void* data);
    };

    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    LV2_Worker_Schedule schedule_{};
    LV2_Log_Log logFeature_{};
    LV2_Feature mapFeature_{}, unmapFeature_{}, scheduleFeature_{}, logFeatureEntry_{};
    const LV2_Feature* features_[5] = {};
    std::unique_ptr<Ring> work_, responses_;
    std::vector<uint8_t> input_, notify_;
    std::vector<float> left_, right_;
    float gain_ = 1.0f, seed_ = 1.0f;
    std::string pendingPath_;
    bool pathPending_ = false;
    uint64_t position_ = 0;
    std::vector<std::string> log_;
    std::string announced_;
};

// The frames and batches `pendulum events` prints for a song (or the built-in tune when
// song is empty), as MIDI messages with their status bytes.
std::vector<TimedMidi> eventsFromCommand(const std::string& song);
// The same from the player in this process at any rate.
std::vector<TimedMidi> eventsAtRate(const std::vector<uint8_t>& image, uint32_t rate);
// The messages of one batch (running status written out).
void batchToMidi(const uint8_t* batch, size_t length, uint64_t frame, std::vector<TimedMidi>* out);

// The allocation counter's switch for the calling thread.
void allocationCountingOn(bool on);

// Interleaved float samples of a render (found through the chunk list of the WAV file).
std::vector<float> renderF32(const std::vector<std::string>& args);
std::vector<uint8_t> readFile(const std::string& path);
std::string tempDir();

}  // namespace plugintest
