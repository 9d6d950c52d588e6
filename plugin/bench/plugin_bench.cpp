// The instrument's processor time in a host: the built-in tune's first minute through the
// plugin loaded by lilv, in host blocks of 128 and 1,024 frames, against the song player's
// own render of the same minute on one thread. Reports processor seconds per second of
// music (cpu_share) and the real-time factor.
#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "player/player.h"
#include "synth/synth.h"

// Times two ways of making the same music, counting only the measuring thread's own processor
// time. The player is first ticked without rendering, which turns its batches into a list of timed
// MIDI events, built once and kept for both block sizes. The plugin benchmark loads the bundle,
// connects six ports by index and, block by block, writes the events that fall due into the input
// sequence before it runs the instance. The player benchmark pulls its minute straight from the
// player. Both report the same two counters, so their figures compare directly.
extern const unsigned char builtinSongImage[];
extern const std::size_t builtinSongImageSize;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint64_t kFrames = 60ull * kRate;

struct Event {
    uint64_t frame;
    uint8_t bytes[3];
    uint8_t size;
};

// The tune's batches as MIDI messages at their sample frames.
std::vector<Event> tuneEvents() {
    auto p = std::make_unique<player::Player>();
    std::vector<Event> out;
    if (!p->open(builtinSongImage, kRate)) return out;
    p->rewind();
    p->state = player::Player::Playing;
    p->tickRemainder = 0;
    uint64_t frame = 0;
    while (p->state == player::Player::Playing && frame < kFrames) {
        p->tick();
        uint8_t status = 0;
        // A batch ends at its length or at 0xFD. Running status is undone here: 90 3C 64 40 50
        // becomes two events, 90 3C 64 and 90 40 50, because a data byte in the status place keeps
        // the last status.
        for (uint32_t i = 0; i < p->batchLength && p->batch[i] != 0xFD;) {
            if (p->batch[i] & 0x80) status = p->batch[i++];
            const int data = (status & 0xF0) == 0xC0 ? 1 : 2;
            Event e{frame, {status, 0, 0}, uint8_t(1 + data)};
            for (int k = 0; k < data; ++k) e.bytes[1 + k] = p->batch[i++];
            out.push_back(e);
        }
        // The events of a tick carry the frame before this step, so frames never decrease along
        // the list, which the feeding loop below relies on.
        if (p->state == player::Player::Playing) frame += p->interval();
    }
    return out;
}

std::map<std::string, LV2_URID>& uridTable() {
    static std::map<std::string, LV2_URID> table;
    return table;
}
LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
    auto& t = uridTable();
    auto it = t.find(uri);
    if (it != t.end()) return it->second;
    // Ids start at 1, since 0 is not a valid URID, and stay unique because no entry is ever
    // removed.
    const LV2_URID id = LV2_URID(t.size() + 1);
    t.emplace(uri, id);
    return id;
}
// Accepts a request and drops it, so no file is read or set replaced while the benchmark runs.
LV2_Worker_Status noWork(LV2_Worker_Schedule_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }

// Time of the calling thread alone: waiting and other threads' work do not count.
double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void BM_PluginTuneMinute(benchmark::State& state) {
    const uint32_t block = uint32_t(state.range(0));
    static const std::vector<Event> events = tuneEvents();
    LilvWorld* world = lilv_world_new();
    // The core bundle brings the plugin classes the instrument's description names.
    LilvNode* core = lilv_new_file_uri(world, nullptr, PENDULUM_LV2_CORE_BUNDLE);
    lilv_world_load_bundle(world, core);
    lilv_node_free(core);
    lilv_world_load_plugin_classes(world);
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, PENDULUM_LV2_BUNDLE);
    lilv_world_load_bundle(world, bundle);
    LilvNode* uri = lilv_new_uri(world, "urn:pendulum:synth");
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    LV2_URID_Map map{nullptr, mapUri};
    LV2_Worker_Schedule schedule{nullptr, noWork};
    LV2_Feature f[] = {{LV2_URID__map, &map}, {LV2_WORKER__schedule, &schedule}};
    const LV2_Feature* features[] = {&f[0], &f[1], nullptr};
    LilvInstance* instance = plugin ? lilv_plugin_instantiate(plugin, kRate, features) : nullptr;
    if (!instance) {
        state.SkipWithError("the bundle does not load");
        return;
    }
    std::vector<uint8_t> input(1 << 16), notify(8192);
    std::vector<float> left(block), right(block);
    float gain = 1.0f, seed = 1.0f;
    lilv_instance_connect_port(instance, 0, input.data());
    lilv_instance_connect_port(instance, 1, notify.data());
    lilv_instance_connect_port(instance, 2, left.data());
    lilv_instance_connect_port(instance, 3, right.data());
    lilv_instance_connect_port(instance, 4, &gain);
    lilv_instance_connect_port(instance, 5, &seed);
    const LV2_URID midi = mapUri(nullptr, LV2_MIDI__MidiEvent);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &map);
    double cpu = 0.0;
    uint64_t played = 0;
    for (auto _ : state) {
        lilv_instance_activate(instance);
        size_t next = 0;
        // At 128 frames the minute takes 20,672 blocks, the last one running past its end.
        for (uint64_t pos = 0; pos < kFrames; pos += block) {
            lv2_atom_forge_set_buffer(&forge, input.data(), input.size());
            LV2_Atom_Forge_Frame frame;
            lv2_atom_forge_sequence_head(&forge, &frame, 0);
            // Event times are relative to the block: frame 200 with blocks of 128 goes into the
            // second block at offset 72.
            while (next < events.size() && events[next].frame < pos + block) {
                lv2_atom_forge_frame_time(&forge, int64_t(events[next].frame - pos));
                lv2_atom_forge_atom(&forge, events[next].size, midi);
                lv2_atom_forge_write(&forge, events[next].bytes, events[next].size);
                ++next;
            }
            lv2_atom_forge_pop(&forge, &frame);
            // The plugin reads the room of its output from this field and then overwrites it with
            // the size of what it wrote, so it is set again before each run: 8,192 bytes less the
            // 8-byte atom header.
            reinterpret_cast<LV2_Atom*>(notify.data())->size = uint32_t(notify.size() - sizeof(LV2_Atom));
            // Only the run call is inside the clock; building the input sequence is left out of
            // cpu_share.
            const double began = cpuSeconds();
            lilv_instance_run(instance, block);
            cpu += cpuSeconds() - began;
        }
        played += kFrames;
        lilv_instance_deactivate(instance);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["cpu_share"] = cpu / (double(played) / kRate);
    // The rate divides the seconds of music by wall time, as UseRealTime asks: a minute done in
    // half a second shows 120. Unlike cpu_share, this includes the building of the sequences.
    state.counters["x_realtime"] = benchmark::Counter(double(played) / kRate, benchmark::Counter::kIsRate);
    lilv_instance_free(instance);
    lilv_node_free(uri);
    lilv_node_free(bundle);
    lilv_world_free(world);
}
BENCHMARK(BM_PluginTuneMinute)->Arg(128)->Arg(1024)->ArgName("block")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same minute as `pendulum render --threads 1` renders it: the player's pull.
void BM_RenderTuneMinute(benchmark::State& state) {
    auto p = std::make_unique<player::Player>();
    // The same seed as the plugin's seed port gets above.
    synth::setFixedSeed(p->synth, true, 1);
    if (!p->open(builtinSongImage, kRate)) {
        state.SkipWithError("the song does not open");
        return;
    }
    std::vector<float> buffer(2 * 5512);
    double cpu = 0.0;
    uint64_t played = 0;
    for (auto _ : state) {
        p->play(0);
        const double began = cpuSeconds();
        // The buffer holds two floats for each of the 5,512 frames; 481 pulls cover the minute.
        for (uint64_t pos = 0; pos < kFrames; pos += 5512) p->render(buffer.data(), 5512, false);
        cpu += cpuSeconds() - began;
        played += kFrames;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["cpu_share"] = cpu / (double(played) / kRate);
    state.counters["x_realtime"] = benchmark::Counter(double(played) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderTuneMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
