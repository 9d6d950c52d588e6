// The LV2 instrument: the synthesizer behind one MIDI input and a stereo output, with an
// output gain, the sample-and-hold seed, and a sound set file as a path parameter that the
// host saves with its project. run() renders up to each event's sample offset and hands
// the events of that offset over as one batch; files are read on the host's worker thread
// and the new set is handed back as a pointer.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "plugin/midi_batch.h"
#include "plugin/plugin_uris.h"
#include "plugin/sound_set.h"
#include "plugin/synth_host.h"

namespace plugin {

namespace {

// Drives one synthesizer from three kinds of host thread. In run, the control sequence is cut into
// MIDI batches and stretches of rendering, while sound file requests go to the worker as messages.
// The worker reads a new set and answers with its pointer; the audio thread then swaps it in and
// sends the old one back to be deleted, so that run itself neither reads files nor frees sets.
// Saving and restoring state use the watched path, which is shared with the worker under a lock. A
// flag telling whether anything has sounded decides if a new set restarts the synthesizer or is
// swapped into it.
enum Port : uint32_t { kPortControl = 0, kPortNotify, kPortLeft, kPortRight, kPortGain, kPortSeed, kPortCount };

// Longest sound file path the audio thread passes on to the worker.
constexpr uint32_t kMaxPath = 2048;

// Requests from the audio thread. PathTooLong only writes a log line, which is left to the worker
// to keep the audio thread from doing it.
enum class WorkKind : uint32_t { Load, LoadBuiltin, PathTooLong, Check, Free };
struct WorkMessage {
    WorkKind kind;
    uint32_t length;  // of path, without its terminator
    SoundSet* set;    // Free: the set to delete
    char path[kMaxPath + 1];
};
// Messages without a path are sent as these bytes alone, and a Load adds just its path and
// terminator, so the whole 2,049-byte array does not pass through the host's queue.
constexpr uint32_t kWorkHeader = offsetof(WorkMessage, path);

// A set in a response passes to the audio thread, which owns it from then on. A null set marks the
// end of a Check.
struct WorkResponse {
    SoundSet* set;
};

// Mapped once in instantiate, so that run compares integers instead of URI strings.
struct Uris {
    LV2_URID atomPath, atomObject, atomResource, atomBlank, atomUrid, atomSequence, midiEvent, patchSet, patchGet,
        patchProperty, patchValue, patchSubject, sounds;
};

// One plugin instance. It owns synth and sounds, both released in cleanup; the port buffers, the
// map and the schedule belong to the host. Fields are grouped by the thread that may touch them,
// and only the last group is locked.
struct Instrument {
    SynthHost* synth = nullptr;
    uint32_t rate = 0;
    Uris uris{};
    LV2_URID_Map* map = nullptr;
    LV2_Log_Logger logger{};
    LV2_Worker_Schedule* schedule = nullptr;
    LV2_Atom_Forge forge{};
    LV2_Atom_Forge_Frame notifyFrame{};

    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    float* left = nullptr;
    float* right = nullptr;
    const float* gain = nullptr;
    const float* seed = nullptr;

    // Audio thread.
    SoundSet* sounds = nullptr;
    // The seed of the latest start; run compares the port with it to notice a change.
    uint32_t appliedSeed = 1;
    // Nothing has sounded since the last start: new sounds start the synthesizer afresh,
    // so that a set chosen before playing gives exactly what a render gives.
    bool fresh = true;
    // Asks the next run to send the current path to the host; set by a new set or by patch:Get and
    // cleared once handled.
    bool announce = false;
    uint32_t framesSinceCheck = 0;
    // Keeps at most one Check under way, however long the worker takes to answer.
    bool checkPending = false;
    MidiBatch batch{};

    // Worker, state and main threads, under fileLock: the file of the newest set handed to
    // the audio thread, which state saves and the worker watches for saves, and its stamp
    // when last read.
    std::mutex fileLock;
    // Empty for the built-in sounds, which are neither saved nor checked.
    std::string watchPath;
    timespec watchMtime{};
    off_t watchSize = 0;
};

uint32_t seedFrom(const float* port) {
    if (!port) return kLowestSeed;
    const float v = *port;
    // Written as a negated comparison so that NaN also gives the lowest seed. With both limits
    // tested first, the rounding below only sees values in range; halves go up, so 2.5 between the
    // limits becomes 3.
    if (!(v >= float(kLowestSeed))) return kLowestSeed;
    if (v >= float(kHighestSeed)) return kHighestSeed;
    return uint32_t(std::lround(v));
}

void logError(Instrument& p, const std::string& text) { lv2_log_error(&p.logger, "pendulum: %s\n", text.c_str()); }

// Every start marks the instrument fresh again; the first message handed over or frame rendered
// clears the mark.
void startSynth(Instrument& p) {
    synthHostStart(*p.synth, *p.sounds, p.appliedSeed);
    p.fresh = true;
}

// --- the worker -----------------------------------------------------------------------

// Reads a set on the worker; the audio thread takes it in work_response.
void watch(Instrument& p, const SoundSet& set) {
    // Path and stamp change together under the lock, so that a Check never compares one file with
    // the stamp of another.
    std::lock_guard<std::mutex> guard(p.fileLock);
    p.watchPath = set.path;
    p.watchMtime = set.mtime;
    p.watchSize = set.size;
}

// Gives a set to the audio thread. It is noted before the response, since after a successful one
// the set is no longer the worker's to read. If the host refuses the response nobody else holds
// the set, and it is deleted here.
void offerSet(Instrument& p, SoundSet* set, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle) {
    watch(p, *set);
    WorkResponse response{set};
    if (respond(handle, sizeof response, &response) != LV2_WORKER_SUCCESS) delete set;
}

// Returns a new set that the caller owns, or null after logging the reason. An empty path means
// the built-in sounds. The set in use is not touched, so a failed read leaves the instrument
// playing as before.
SoundSet* readSet(Instrument& p, const std::string& path) {
    SoundSet* set = new (std::nothrow) SoundSet;
    if (!set) {
        logError(p, path + ": out of memory");
        return nullptr;
    }
    std::string error;
    const bool ok = path.empty() ? loadBuiltinSounds(set, &error) : loadSoundFile(path, set, &error);
    if (!ok) {
        logError(p, error);
        delete set;
        return nullptr;
    }
    return set;
}

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle respondHandle,
                       uint32_t size, const void* data) {
    Instrument& p = *static_cast<Instrument*>(handle);
    if (size < kWorkHeader) return LV2_WORKER_ERR_UNKNOWN;
    const WorkMessage& m = *static_cast<const WorkMessage*>(data);
    switch (m.kind) {
    case WorkKind::Free: delete m.set; break;
    case WorkKind::PathTooLong: logError(p, "a sound file path longer than 2048 bytes was ignored"); break;
    case WorkKind::Load:
    case WorkKind::LoadBuiltin: {
        const std::string path = m.kind == WorkKind::Load ? std::string(m.path, m.length) : std::string();
        if (SoundSet* set = readSet(p, path)) offerSet(p, set, respond, respondHandle);
        break;
    }
    // The watched values are copied out first, so that the lock is not held while the file is
    // looked up and read; otherwise save could wait on the disk.
    case WorkKind::Check: {
        std::string path;
        timespec known{};
        off_t knownSize = 0;
        {
            std::lock_guard<std::mutex> guard(p.fileLock);
            path = p.watchPath;
            known = p.watchMtime;
            knownSize = p.watchSize;
        }
        timespec mtime{};
        off_t fileSize = 0;
        // Any difference counts, not just a later time: an older copy put back over the file is
        // read too.
        if (!path.empty() && soundFileStamp(path, &mtime, &fileSize) &&
            (mtime.tv_sec != known.tv_sec || mtime.tv_nsec != known.tv_nsec || fileSize != knownSize)) {
            {
                // Noted before the read, so that a bad save is reported once, not every second.
                std::lock_guard<std::mutex> guard(p.fileLock);
                // A restore may have chosen another file since the copy was taken; its stamp must
                // not be replaced by this one's.
                if (p.watchPath == path) {
                    p.watchMtime = mtime;
                    p.watchSize = fileSize;
                }
            }
            if (SoundSet* set = readSet(p, path)) offerSet(p, set, respond, respondHandle);
        }
        // Sent whether the file was unchanged, read or found bad. Without it checkPending would
        // stay set and no further Check would be scheduled.
        WorkResponse done{nullptr};
        respond(respondHandle, sizeof done, &done);
        break;
    }
    }
    return LV2_WORKER_SUCCESS;
}

void scheduleFree(Instrument& p, SoundSet* set) {
    WorkMessage m;
    m.kind = WorkKind::Free;
    m.length = 0;
    m.set = set;
    // When the host's queue is full the old set stays allocated: freeing it here could block.
    p.schedule->schedule_work(p.schedule->handle, kWorkHeader, &m);
}

// Takes the worker's answer in the audio context. A new set replaces the old one in the
// synthesizer first, and only then is the old one sent off for deletion.
LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* data) {
    Instrument& p = *static_cast<Instrument*>(handle);
    if (size < sizeof(WorkResponse)) return LV2_WORKER_ERR_UNKNOWN;
    SoundSet* set = static_cast<const WorkResponse*>(data)->set;
    // The end of a Check, which follows any set that Check produced.
    if (!set) {
        p.checkPending = false;
        return LV2_WORKER_SUCCESS;
    }
    SoundSet* old = p.sounds;
    p.sounds = set;
    if (p.fresh) startSynth(p);
    else synthHostSwapSounds(*p.synth, *set);
    p.announce = true;
    scheduleFree(p, old);
    return LV2_WORKER_SUCCESS;
}

const LV2_Worker_Interface kWorker = {work, workResponse, nullptr};

// --- the audio thread -------------------------------------------------------------------

void scheduleLoad(Instrument& p, const char* path, uint32_t length) {
    WorkMessage m;
    m.set = nullptr;
    // Length 0 asks for the built-in sounds. A path of 2,048 bytes still fits beside its
    // terminator; one of 2,049 is only reported.
    if (length == 0) {
        m.kind = WorkKind::LoadBuiltin;
        m.length = 0;
    } else if (length > kMaxPath) {
        m.kind = WorkKind::PathTooLong;
        m.length = 0;
    } else {
        m.kind = WorkKind::Load;
        m.length = length;
        std::memcpy(m.path, path, length);
        m.path[length] = '\0';
    }
    p.schedule->schedule_work(p.schedule->handle, kWorkHeader + m.length + 1, &m);
}

// A patch:Set of the sound file (or patch:Get, answered by announcing it).
void onObject(Instrument& p, const LV2_Atom_Object* object) {
    const Uris& u = p.uris;
    if (object->body.otype == u.patchGet) {
        p.announce = true;
        return;
    }
    if (object->body.otype != u.patchSet) return;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    // Keys the object lacks leave their pointers null, which the tests below turn into ignoring
    // the message.
    lv2_atom_object_get(object, u.patchProperty, &property, u.patchValue, &value, 0);
    if (!property || property->type != u.atomUrid || reinterpret_cast<const LV2_Atom_URID*>(property)->body != u.sounds)
        return;
    if (!value || value->type != u.atomPath) return;
    const char* path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    // The atom's size bounds the search, so the text may come with or without a terminator.
    scheduleLoad(p, path, uint32_t(strnlen(path, value->size)));
}

void announce(Instrument& p) {
    if (!p.notify) return;
    const Uris& u = p.uris;
    const std::string& path = p.sounds->path;
    LV2_Atom_Forge_Frame frame;
    // Works only inside run, after the sequence head is open. The built-in sounds are announced as
    // an empty path.
    lv2_atom_forge_frame_time(&p.forge, 0);
    if (!lv2_atom_forge_object(&p.forge, &frame, 0, u.patchSet)) return;
    lv2_atom_forge_key(&p.forge, u.patchProperty);
    lv2_atom_forge_urid(&p.forge, u.sounds);
    lv2_atom_forge_key(&p.forge, u.patchValue);
    lv2_atom_forge_path(&p.forge, path.c_str(), uint32_t(path.size()));
    lv2_atom_forge_pop(&p.forge, &frame);
}

void handBatch(Instrument& p) {
    // An empty batch must leave fresh as it is: a start followed by no message and no rendering
    // still counts as fresh.
    if (batchEmpty(p.batch)) return;
    synthHostMessages(*p.synth, batchFinish(p.batch));
    batchClear(p.batch);
    p.fresh = false;
}

void renderTo(Instrument& p, uint32_t& done, uint32_t until) {
    // Events sharing an offset ask for no frames between them, and a block may end exactly at its
    // last event; both stop here.
    if (until <= done) return;
    synthHostRender(*p.synth, p.left + done, p.right + done, until - done);
    done = until;
    p.fresh = false;
}

void run(LV2_Handle handle, uint32_t frames) {
    Instrument& p = *static_cast<Instrument*>(handle);
    if (p.notify) {
        // The host leaves the buffer's capacity in the atom size, and opening the sequence
        // overwrites it, so it is read first.
        const uint32_t capacity = p.notify->atom.size;
        lv2_atom_forge_set_buffer(&p.forge, reinterpret_cast<uint8_t*>(p.notify), capacity);
        lv2_atom_forge_sequence_head(&p.forge, &p.notifyFrame, 0);
    }
    const uint32_t seed = seedFrom(p.seed);
    if (seed != p.appliedSeed) {
        // The seeds are drawn when the synthesizer starts: a new seed starts it again.
        p.appliedSeed = seed;
        startSynth(p);
    }

    // Frames before done are rendered, and the open batch belongs to offset batchAt. With 256
    // frames and events at 0, 0 and 100, the first two form one batch, frames 0 to 99 are
    // rendered, the third is handed over after the loop, and frames 100 to 255 follow.
    uint32_t done = 0;
    uint32_t batchAt = 0;
    batchClear(p.batch);
    if (p.control) {
        LV2_ATOM_SEQUENCE_FOREACH(p.control, ev) {
            if (ev->body.type == p.uris.midiEvent) {
                int64_t t = ev->time.frames;
                // Offsets are held between what is already rendered and the block's end. In a
                // block of 128, an event at 200 lands at 128: it is handed over after the last
                // frame and sounds from the next block.
                uint32_t at = t < int64_t(done) ? done : (t > int64_t(frames) ? frames : uint32_t(t));
                if (at != batchAt) {
                    handBatch(p);
                    renderTo(p, done, at);
                    batchAt = at;
                }
                const uint8_t* message = static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body));
                // A full batch is handed over early and the message opens the next one; nothing is
                // rendered between the two, so both take effect at the same frame.
                if (batchAppend(p.batch, message, ev->body.size) == BatchAppend::Full) {
                    handBatch(p);
                    batchAppend(p.batch, message, ev->body.size);
                }
            } else if (ev->body.type == p.uris.atomObject || ev->body.type == p.uris.atomResource ||
                       ev->body.type == p.uris.atomBlank) {
                onObject(p, reinterpret_cast<const LV2_Atom_Object*>(&ev->body));
            }
        }
    }
    handBatch(p);
    renderTo(p, done, frames);

    const float g = p.gain ? *p.gain : 1.0f;
    // At exactly 1 the samples stay untouched, bit for bit. Otherwise the gain is held to 0 to 2,
    // and NaN fails the first comparison and gives silence.
    if (g != 1.0f) {
        const float k = g > 0.0f ? (g < 2.0f ? g : 2.0f) : 0.0f;
        for (uint32_t i = 0; i < frames; ++i) {
            p.left[i] = p.left[i] * k;
            p.right[i] = p.right[i] * k;
        }
    }

    // Comes after the events, so that a patch:Get is answered in the block that brought it.
    if (p.announce) {
        announce(p);
        p.announce = false;
    }
    if (p.notify) lv2_atom_forge_pop(&p.forge, &p.notifyFrame);
    // About once a second the worker looks whether the sound file was saved again.
    p.framesSinceCheck += frames;
    // At 44,100 Hz with blocks of 1,024 the count reaches 45,056 in the 44th block and a Check
    // goes out. The count restarts even if the host refuses the request, so the next attempt comes
    // about a second later.
    if (p.framesSinceCheck >= p.rate && !p.checkPending && !p.sounds->path.empty()) {
        p.framesSinceCheck = 0;
        WorkMessage m;
        m.kind = WorkKind::Check;
        m.length = 0;
        m.set = nullptr;
        if (p.schedule->schedule_work(p.schedule->handle, kWorkHeader, &m) == LV2_WORKER_SUCCESS) p.checkPending = true;
    }
}

// --- state --------------------------------------------------------------------------------

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle stateHandle, uint32_t,
                      const LV2_Feature* const* features) {
    Instrument& p = *static_cast<Instrument*>(handle);
    std::string path;
    {
        // The path is copied from the watched one rather than from the current set, which the
        // audio thread may replace at this moment; the lock is released before the host is called.
        std::lock_guard<std::mutex> guard(p.fileLock);
        path = p.watchPath;
    }
    if (path.empty()) return LV2_STATE_SUCCESS;  // the built-in sounds: nothing to keep
    const LV2_State_Map_Path* mapPath = nullptr;
    const LV2_State_Free_Path* freePath = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (!std::strcmp(features[i]->URI, LV2_STATE__mapPath)) mapPath = static_cast<const LV2_State_Map_Path*>(features[i]->data);
        if (!std::strcmp(features[i]->URI, LV2_STATE__freePath)) freePath = static_cast<const LV2_State_Free_Path*>(features[i]->data);
    }
    char* abstract = mapPath ? mapPath->abstract_path(mapPath->handle, path.c_str()) : nullptr;
    // Without path mapping the path is stored as it is.
    const char* kept = abstract ? abstract : path.c_str();
    // The size includes the terminator. The mapped string must outlive this call and is released
    // only after it.
    const LV2_State_Status status = store(stateHandle, p.uris.sounds, kept, std::strlen(kept) + 1, p.uris.atomPath,
                                          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (abstract) {
        if (freePath) freePath->free_path(freePath->handle, abstract);
        else std::free(abstract);
    }
    return status;
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle stateHandle, uint32_t,
                         const LV2_Feature* const* features) {
    Instrument& p = *static_cast<Instrument*>(handle);
    const LV2_State_Map_Path* mapPath = nullptr;
    const LV2_State_Free_Path* freePath = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (!std::strcmp(features[i]->URI, LV2_STATE__mapPath)) mapPath = static_cast<const LV2_State_Map_Path*>(features[i]->data);
        if (!std::strcmp(features[i]->URI, LV2_STATE__freePath)) freePath = static_cast<const LV2_State_Free_Path*>(features[i]->data);
    }
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* value = retrieve(stateHandle, p.uris.sounds, &size, &type, &flags);
    std::string path;
    // A project saved with the built-in sounds holds no value; the path then stays empty and the
    // built-in set is loaded.
    if (value && type == p.uris.atomPath && size > 0) {
        const std::string stored(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
        char* absolute = mapPath ? mapPath->absolute_path(mapPath->handle, stored.c_str()) : nullptr;
        path = absolute ? absolute : stored;
        if (absolute) {
            if (freePath) freePath->free_path(freePath->handle, absolute);
            else std::free(absolute);
        }
    }
    // Restore never runs beside run() (a host's worker may be absent or not yet running at
    // this point): the set is read and put in place here, off the audio thread.
    SoundSet* set = readSet(p, path);
    // Returning before anything is changed keeps the current set, its watched path and the
    // synthesizer as they were.
    if (!set) return LV2_STATE_ERR_UNKNOWN;
    watch(p, *set);
    delete p.sounds;
    p.sounds = set;
    if (p.fresh) startSynth(p);
    else synthHostSwapSounds(*p.synth, *set);
    p.announce = true;
    return LV2_STATE_SUCCESS;
}

const LV2_State_Interface kState = {save, restore};

// --- life cycle -----------------------------------------------------------------------------

void cleanup(LV2_Handle handle) {
    Instrument* p = static_cast<Instrument*>(handle);
    synthHostDestroy(p->synth);
    delete p->sounds;
    delete p;
}

// Builds an instance ready to run, or returns null after logging what the host or the rate lacks.
// The map and the worker are required; the log is optional.
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    LV2_URID_Map* map = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    LV2_Log_Log* log = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (!std::strcmp(features[i]->URI, LV2_URID__map)) map = static_cast<LV2_URID_Map*>(features[i]->data);
        if (!std::strcmp(features[i]->URI, LV2_WORKER__schedule)) schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
        if (!std::strcmp(features[i]->URI, LV2_LOG__log)) log = static_cast<LV2_Log_Log*>(features[i]->data);
    }
    LV2_Log_Logger logger;
    lv2_log_logger_init(&logger, map, log);
    if (!map || !schedule) {
        lv2_log_error(&logger, "pendulum: the host gives no %s\n", map ? "worker (worker:schedule)" : "URID map (urid:map)");
        return nullptr;
    }
    // Only whole rates pass, so the conversion to an integer below loses nothing.
    if (!synthRateAccepted(rate)) {
        lv2_log_error(&logger, "pendulum: the synthesizer does not run at %g Hz; it takes whole rates from %u to %u Hz\n",
                      rate, unsigned(kLowestRate), unsigned(kHighestRate));
        return nullptr;
    }
    Instrument* p = new (std::nothrow) Instrument;
    if (!p) return nullptr;
    p->rate = uint32_t(rate);
    p->map = map;
    p->schedule = schedule;
    p->logger = logger;
    Uris& u = p->uris;
    u.atomPath = map->map(map->handle, LV2_ATOM__Path);
    u.atomObject = map->map(map->handle, LV2_ATOM__Object);
    u.atomResource = map->map(map->handle, LV2_ATOM__Resource);
    u.atomBlank = map->map(map->handle, LV2_ATOM__Blank);
    u.atomUrid = map->map(map->handle, LV2_ATOM__URID);
    u.atomSequence = map->map(map->handle, LV2_ATOM__Sequence);
    u.midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
    u.patchSet = map->map(map->handle, LV2_PATCH__Set);
    u.patchGet = map->map(map->handle, LV2_PATCH__Get);
    u.patchProperty = map->map(map->handle, LV2_PATCH__property);
    u.patchValue = map->map(map->handle, LV2_PATCH__value);
    u.patchSubject = map->map(map->handle, LV2_PATCH__subject);
    u.sounds = map->map(map->handle, kSoundsUri);
    lv2_atom_forge_init(&p->forge, map);
    p->synth = synthHostCreate(p->rate);
    std::string error;
    p->sounds = new (std::nothrow) SoundSet;
    // An allocation that failed leaves no text in error, which is how the message below tells it
    // from a sound set that did not load.
    if (!p->synth || !p->sounds || !loadBuiltinSounds(p->sounds, &error)) {
        lv2_log_error(&logger, "pendulum: %s\n", error.empty() ? "out of memory" : error.c_str());
        cleanup(p);
        return nullptr;
    }
    // The ports are not connected yet, so this start uses the default seed; activate starts again
    // with the port's.
    startSynth(*p);
    return p;
}

// Only stores the pointers: run reads them afresh each time, so the host may move a buffer between
// calls. An unknown index is ignored.
void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    Instrument& p = *static_cast<Instrument*>(handle);
    switch (port) {
    case kPortControl: p.control = static_cast<const LV2_Atom_Sequence*>(data); break;
    case kPortNotify: p.notify = static_cast<LV2_Atom_Sequence*>(data); break;
    case kPortLeft: p.left = static_cast<float*>(data); break;
    case kPortRight: p.right = static_cast<float*>(data); break;
    case kPortGain: p.gain = static_cast<const float*>(data); break;
    case kPortSeed: p.seed = static_cast<const float*>(data); break;
    default: break;
    }
}

void activate(LV2_Handle handle) {
    Instrument& p = *static_cast<Instrument*>(handle);
    // Taking the port's seed here spares the first run a second start, unless the seed changes in
    // between.
    p.appliedSeed = seedFrom(p.seed);
    p.framesSinceCheck = 0;
    startSynth(p);
}

// Nothing to undo: activate starts the synthesizer afresh.
void deactivate(LV2_Handle) {}

const void* extensionData(const char* uri) {
    if (!std::strcmp(uri, LV2_WORKER__interface)) return &kWorker;
    if (!std::strcmp(uri, LV2_STATE__interface)) return &kState;
    return nullptr;
}

const LV2_Descriptor kDescriptor = {kPluginUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData};

}  // namespace

}  // namespace plugin

// Hosts count up from 0 until they get null, so the library shows exactly one plugin.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &plugin::kDescriptor : nullptr;
}
