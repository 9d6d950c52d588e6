/*
 * Runs the plugin inside the test process through lilv and prepares the reference events and
 * samples to hold its output against. For a block, runBlock forges the input sequence, runs the
 * plugin, reads what it announced and then does the queued worker calls on the same thread, so no
 * real worker thread brings in timing. The lilv world, the plugin description and the URID table
 * are shared by the whole process, while queues, buffers and position_ belong to one TestHost,
 * which one thread at a time may drive. The references come from a Player ticked in process or
 * from the command line program.
 */
#include "tests/plugin/lv2_host_support.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "player/player.h"
#include "plugin/plugin_uris.h"

namespace plugintest {

long allocationsCounted();  // lv2_alloc_hook_support.cpp

namespace {

// URID 0 stands for "no id" in LV2, so names starts with a filler entry: the first URI mapped gets
// 1, the second 2, and an id doubles as an index into names. Hosts on different threads share the
// table, hence the lock.
struct UridTable {
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> names{""};
};
UridTable& urids() {
    static UridTable table;
    return table;
}
LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
    UridTable& t = urids();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.ids.find(uri);
    if (it != t.ids.end()) return it->second;
    const LV2_URID id = LV2_URID(t.names.size());
    t.names.emplace_back(uri);
    t.ids.emplace(uri, id);
    return id;
}
// An id that was never handed out gives null, not a read past the end of names.
const char* unmapUri(LV2_URID_Unmap_Handle, LV2_URID id) {
    UridTable& t = urids();
    std::lock_guard<std::mutex> guard(t.lock);
    return id < t.names.size() ? t.names[id].c_str() : nullptr;
}

LV2_URID uri(const char* text) { return mapUri(nullptr, text); }

struct PortValues {
    float gain, seed;
};
// lilv calls this while it builds a state. The pointer it gets leads into the caller's PortValues,
// which therefore has to live until the state is built.
const void* getPortValue(const char* symbol, void* user, uint32_t* size, uint32_t* type) {
    auto* v = static_cast<PortValues*>(user);
    *size = sizeof(float);
    *type = uri(LV2_ATOM__Float);
    if (!std::strcmp(symbol, "gain")) return &v->gain;
    if (!std::strcmp(symbol, "seed")) return &v->seed;
    return nullptr;
}

}  // namespace

// Built on the first call and kept until the process ends, because the plugin description and the
// instances depend on it.
LilvWorld* testWorld() {
    static LilvWorld* world = [] {
        LilvWorld* w = lilv_world_new();
        // The core bundle brings the plugin classes the instrument's description names.
        LilvNode* core = lilv_new_file_uri(w, nullptr, PENDULUM_LV2_CORE_BUNDLE);
        lilv_world_load_bundle(w, core);
        lilv_node_free(core);
        lilv_world_load_plugin_classes(w);
        LilvNode* bundle = lilv_new_file_uri(w, nullptr, PENDULUM_LV2_BUNDLE);
        lilv_world_load_bundle(w, bundle);
        lilv_node_free(bundle);
        return w;
    }();
    return world;
}

// The outcome of the one lookup is kept, so if the plugin was not found, each later call gives
// null as well and TestHost stays without an instance.
const LilvPlugin* testPlugin() {
    static const LilvPlugin* plugin = [] {
        LilvWorld* w = testWorld();
        LilvNode* u = lilv_new_uri(w, plugin::kPluginUri);
        const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), u);
        lilv_node_free(u);
        return p;
    }();
    return plugin;
}

LV2_URID_Map* testMap() {
    static LV2_URID_Map map{nullptr, mapUri};
    return &map;
}
LV2_URID_Unmap* testUnmap() {
    static LV2_URID_Unmap unmap{nullptr, unmapUri};
    return &unmap;
}

// Copies the message in, so the sender's buffer may go at once, and allocates nothing, since the
// plugin schedules work from inside run(), where allocations are counted. A separate count tells a
// full ring from an empty one; the write place wraps, so with head at kSlots - 1 and count 2 it is
// slot 1.
bool TestHost::Ring::push(uint32_t size, const void* data) {
    if (count == kSlots || size > kSlotBytes) return false;
    Slot& s = slots[(head + count) % kSlots];
    s.size = size;
    std::memcpy(s.data, data, size);
    ++count;
    return true;
}

// The features carry pointers to members and to this object, so a host must not be moved or copied
// once it is built. If the plugin is not found or does not instantiate, the constructor returns
// early, with no port connected and nothing activated.
TestHost::TestHost(double rate) : work_(new Ring), responses_(new Ring), input_(65536), notify_(8192) {
    schedule_.handle = this;
    schedule_.schedule_work = scheduleWork;
    logFeature_.handle = this;
    logFeature_.printf = logPrintf;
    logFeature_.vprintf = logVprintf;
    mapFeature_ = {LV2_URID__map, testMap()};
    unmapFeature_ = {LV2_URID__unmap, testUnmap()};
    scheduleFeature_ = {LV2_WORKER__schedule, &schedule_};
    logFeatureEntry_ = {LV2_LOG__log, &logFeature_};
    features_[0] = &mapFeature_;
    features_[1] = &unmapFeature_;
    features_[2] = &scheduleFeature_;
    features_[3] = &logFeatureEntry_;
    features_[4] = nullptr;
    const LilvPlugin* p = testPlugin();
    if (!p) return;
    instance_ = lilv_plugin_instantiate(p, rate, features_);
    if (!instance_) return;
    worker_ = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    left_.assign(8192, 0.0f);
    right_.assign(8192, 0.0f);
    // The plugin keeps these addresses for all later runs, so the buffers must not be resized from
    // here on. With 8192 samples a channel, a block may have at most 8192 frames.
    lilv_instance_connect_port(instance_, 0, input_.data());
    lilv_instance_connect_port(instance_, 1, notify_.data());
    lilv_instance_connect_port(instance_, 2, left_.data());
    lilv_instance_connect_port(instance_, 3, right_.data());
    lilv_instance_connect_port(instance_, 4, &gain_);
    lilv_instance_connect_port(instance_, 5, &seed_);
    lilv_instance_activate(instance_);
}

// Deactivation comes first so that no run can follow; the worker then needs the instance alive, so
// freeing it comes last.
TestHost::~TestHost() {
    if (!instance_) return;
    lilv_instance_deactivate(instance_);
    runWorker();  // frees what the plugin handed back
    lilv_instance_free(instance_);
}

// Only notes the path; the next runBlock sends it. A second call before that block replaces the
// first path.
void TestHost::chooseSounds(const std::string& path) {
    pendingPath_ = path;
    pathPending_ = true;
}

// Queues the request only; runWorker carries it out once run() has returned. A full ring or an
// oversized message is reported to the plugin as lack of space.
LV2_Worker_Status TestHost::scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
    auto* h = static_cast<TestHost*>(handle);
    return h->work_->push(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

// Handed to the plugin's work() by runWorker. The answer waits in its own ring until the pending
// work is done, then reaches work_response().
LV2_Worker_Status TestHost::respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
    auto* h = static_cast<TestHost*>(handle);
    return h->responses_->push(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

// Text beyond 4095 characters is cut, while the return value is still the full length, as with
// vsnprintf. Storing the message can allocate, so a message logged inside run() can raise the
// allocation count.
int TestHost::logVprintf(LV2_Log_Handle handle, LV2_URID, const char* fmt, va_list ap) {
    char text[4096];
    const int n = std::vsnprintf(text, sizeof text, fmt, ap);
    static_cast<TestHost*>(handle)->log_.emplace_back(text);
    return n;
}

int TestHost::logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = logVprintf(handle, type, fmt, ap);
    va_end(ap);
    return n;
}

void TestHost::runWorker() {
    // Work may schedule more work (a response frees the set it replaced): run until quiet.
    while (work_->count > 0 || responses_->count > 0) {
        while (work_->count > 0) {
            Slot& s = work_->slots[work_->head];
            // Copied out: the work may schedule into the ring it is read from.
            std::vector<uint8_t> data(s.data, s.data + s.size);
            // The slot is released before the call, so that work scheduled from within it finds
            // the room.
            work_->head = (work_->head + 1) % kSlots;
            --work_->count;
            worker_->work(lilv_instance_get_handle(instance_), respond, this, uint32_t(data.size()), data.data());
        }
        while (responses_->count > 0) {
            Slot& s = responses_->slots[responses_->head];
            std::vector<uint8_t> data(s.data, s.data + s.size);
            responses_->head = (responses_->head + 1) % kSlots;
            --responses_->count;
            worker_->work_response(lilv_instance_get_handle(instance_), uint32_t(data.size()), data.data());
        }
    }
    // Optional in the worker interface. It is called once, after the last response, even when
    // nothing was queued.
    if (worker_->end_run) worker_->end_run(lilv_instance_get_handle(instance_));
}

// Keeps the path of the last patch:Set in the plugin's output whose value is a path. A block
// without one leaves the earlier announcement in place.
void TestHost::readNotify() {
    const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(notify_.data());
    const LV2_URID set = uri(LV2_PATCH__Set), value = uri(LV2_PATCH__value), path = uri(LV2_ATOM__Path);
    LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
        const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
        if (obj->body.otype != set) continue;
        const LV2_Atom* v = nullptr;
        // The list of keys ends with 0. If the object lacks the key, v stays null, which the next
        // line tests.
        lv2_atom_object_get(obj, value, &v, 0);
        if (v && v->type == path) announced_ = static_cast<const char*>(LV2_ATOM_BODY_CONST(v));
    }
}

// Events must be sorted by frame, with *next at the first one not yet sent. A null next sends no
// MIDI, and a null out drops the audio.
void TestHost::runBlock(uint32_t count, const std::vector<TimedMidi>& events, size_t* next, std::vector<float>* out) {
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, testMap());
    lv2_atom_forge_set_buffer(&forge, input_.data(), input_.size());
    LV2_Atom_Forge_Frame seqFrame;
    lv2_atom_forge_sequence_head(&forge, &seqFrame, 0);
    // Goes in ahead of the MIDI because times in a sequence must not decrease and this one is at
    // frame 0.
    if (pathPending_) {
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &frame, 0, uri(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, uri(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, uri(plugin::kSoundsUri));
        lv2_atom_forge_key(&forge, uri(LV2_PATCH__value));
        lv2_atom_forge_path(&forge, pendingPath_.c_str(), uint32_t(pendingPath_.size() + 1));
        lv2_atom_forge_pop(&forge, &frame);
        pathPending_ = false;
    }
    const LV2_URID midi = uri(LV2_MIDI__MidiEvent);
    // Event frames are absolute, but the plugin wants them relative to the block. With position_
    // 1000 and count 7, an event at 1003 gets time 3, and one at 1007 waits for the next block,
    // where it gets 0.
    while (next && *next < events.size() && events[*next].frame < position_ + count) {
        const TimedMidi& e = events[*next];
        lv2_atom_forge_frame_time(&forge, int64_t(e.frame - position_));
        lv2_atom_forge_atom(&forge, e.size, midi);
        lv2_atom_forge_write(&forge, e.bytes, e.size);
        ++*next;
    }
    lv2_atom_forge_pop(&forge, &seqFrame);
    auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notify_.data());
    // Before a run the size field tells the plugin how much it may write: 8192 less the 8 bytes of
    // the atom header, 8184. The plugin overwrites it with its own sequence, so it is set anew for
    // each block.
    notify->atom.type = 0;
    notify->atom.size = uint32_t(notify_.size() - sizeof(LV2_Atom));

    // Counting spans the run alone; forging the input, reading the output and the worker calls may
    // allocate freely.
    allocationCountingOn(true);
    lilv_instance_run(instance_, count);
    allocationCountingOn(false);

    readNotify();
    runWorker();
    if (out) {
        const size_t base = out->size();
        out->resize(base + 2 * size_t(count));
        for (uint32_t i = 0; i < count; ++i) {
            (*out)[base + 2 * i] = left_[i];
            (*out)[base + 2 * i + 1] = right_[i];
        }
    }
    position_ += count;
}

// Goes through the block sizes in a circle and cuts the last block to fit: 5000 frames in blocks
// of 64, 333, 1 and 4096 end with 64, 333, 1 and then 108. The list needs at least one size above
// zero, or the loop cannot end. position_ carries over from earlier runs, and event frames count
// from the host's first block. The result is interleaved stereo.
std::vector<float> TestHost::runSong(uint64_t frames, const std::vector<TimedMidi>& events,
                                     const std::vector<uint32_t>& blocks) {
    std::vector<float> out;
    out.reserve(2 * size_t(frames));
    size_t next = 0;
    size_t b = 0;
    const uint64_t end = position_ + frames;
    while (position_ < end) {
        uint64_t n = blocks[b++ % blocks.size()];
        if (n > end - position_) n = end - position_;
        runBlock(uint32_t(n), events, &next, &out);
    }
    return out;
}

// The port values are copied to a local that outlives the lilv call. The caller owns the returned
// state and frees it with lilv_state_free.
LilvState* TestHost::saveState(const std::string& dir) {
    PortValues values{gain_, seed_};
    return lilv_state_new_from_instance(testPlugin(), instance_, testMap(), nullptr, nullptr, nullptr, dir.c_str(),
                                        getPortValue, &values, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_);
}

// No setter for port values is passed, so gain_ and seed_ keep what they hold. Work that the
// plugin schedules while restoring is finished before this returns.
void TestHost::restoreState(const LilvState* state) {
    lilv_state_restore(state, instance_, nullptr, nullptr, 0, features_);
    runWorker();
}

// The total for all hosts and threads since the process began, frees included, so a test compares
// two readings. It is -1 where the counter is not built in.
long TestHost::allocationsInRun() { return allocationsCounted(); }

// Splits a batch into single messages at the same frame, up to the 0xFD end mark. A missing status
// byte means the previous one still holds: 90 3C 64 40 00 FD gives 90 3C 64 and 90 40 00. Statuses
// Cx and Dx take one data byte, the others two.
void batchToMidi(const uint8_t* batch, size_t length, uint64_t frame, std::vector<TimedMidi>* out) {
    uint8_t status = 0;
    size_t i = 0;
    while (i < length && batch[i] != 0xFD) {
        if (batch[i] & 0x80) status = batch[i++];
        const int data = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
        TimedMidi m{frame, {status, 0, 0}, uint8_t(1 + data)};
        // If the batch ends in the middle of a message, the absent data bytes stay 0 and the size
        // is still that of a whole message.
        for (int k = 0; k < data && i < length; ++k) m.bytes[1 + k] = batch[i++];
        out->push_back(m);
    }
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

std::string tempDir() {
    char pattern[] = "/tmp/pendulum-plugin-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

// Reads lines of tick, frame and a batch in hex; the tick is parsed only to get past it. Lines
// without all three fields are skipped.
std::vector<TimedMidi> eventsFromCommand(const std::string& song) {
    std::string command = std::string(PENDULUM_BINARY) + " events";
    if (!song.empty()) command += " '" + song + "'";
    std::vector<TimedMidi> out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char line[65536];
    while (std::fgets(line, sizeof line, p)) {
        unsigned long long tick = 0, frame = 0;
        char hex[65536];
        if (std::sscanf(line, "%llu %llu %65535s", &tick, &frame, hex) != 3) continue;
        std::vector<uint8_t> batch;
        // Two digits make a byte, and a lone digit at the end is dropped.
        for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
            unsigned b;
            std::sscanf(hex + i, "%2x", &b);
            batch.push_back(uint8_t(b));
        }
        batchToMidi(batch.data(), batch.size(), frame, &out);
    }
    pclose(p);
    return out;
}

// Steps the player tick by tick without rendering any audio, adding up the intervals to get each
// batch's frame. The image is first copied into 32-bit words to give it 4-byte alignment, rounded
// up so that 10 bytes take 3 words. An image that does not open gives no events.
std::vector<TimedMidi> eventsAtRate(const std::vector<uint8_t>& image, uint32_t rate) {
    std::vector<uint32_t> aligned((image.size() + 3) / 4);
    std::memcpy(aligned.data(), image.data(), image.size());
    auto player = std::make_unique<player::Player>();
    std::vector<TimedMidi> out;
    if (!player->open(reinterpret_cast<const uint8_t*>(aligned.data()), rate)) return out;
    player->rewind();
    player->state = player::Player::Playing;
    player->tickRemainder = 0;
    uint64_t frame = 0;
    while (player->state == player::Player::Playing) {
        player->tick();
        // Collected before the state is looked at again, so the batch of the tick that ends the
        // song is kept too.
        batchToMidi(player->batch, player->batchLength, frame, &out);
        if (player->state == player::Player::Playing) frame += player->interval();
    }
    return out;
}

// Returns the interleaved samples of the rendered file, or an empty vector if the command fails or
// its output is not a RIFF WAVE file.
std::vector<float> renderF32(const std::vector<std::string>& args) {
    const std::string dir = tempDir();
    const std::string file = dir + "/render.wav";
    std::string command = std::string(PENDULUM_BINARY) + " render -q --format f32 -o '" + file + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    std::vector<float> samples;
    if (std::system(command.c_str()) != 0) return samples;
    const std::vector<uint8_t> wav = readFile(file);
    std::remove(file.c_str());
    rmdir(dir.c_str());
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) || std::memcmp(wav.data() + 8, "WAVE", 4)) return samples;
    size_t pos = 12;
    while (pos + 8 <= wav.size()) {
        uint32_t size;
        std::memcpy(&size, wav.data() + pos + 4, 4);
        if (!std::memcmp(wav.data() + pos, "data", 4)) {
            // The chunk may claim more bytes than the file has, so the size is limited to what
            // follows its 8-byte header.
            const size_t bytes = std::min<size_t>(size, wav.size() - pos - 8);
            samples.resize(bytes / 4);
            std::memcpy(samples.data(), wav.data() + pos + 8, samples.size() * 4);
            return samples;
        }
        // Chunks are padded to even length. In a float file with an 18-byte fmt and a 4-byte fact
        // chunk, pos goes from 12 to 38 to 50, where the data chunk starts.
        pos += 8 + size + (size & 1);
    }
    return samples;
}

}  // namespace plugintest
