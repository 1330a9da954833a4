/*
 * Gives media framework tests four object types whose handlers count or record their calls, and an
 * Instance that runs a framework with its output captured. Handlers write into a TestObject found
 * through the object's context, and tests reach the same TestObject by handle. Status and data
 * callbacks are routed from the framework handle to the Recorder of the Instance that owns it.
 * Both maps share registry_lock, while each Recorder and TestObject has a lock of its own. The
 * Instance constructor maps its Recorder before starting the framework, and the destructor removes
 * it after shutdown.
 */
#include "media/media_framework/tests/mf_test_support.h"

#include <cstring>
#include <map>
#include <memory>

#include "common/memory_allocator/memory_allocator.h"
#include "common/vn_environment/vn_environment.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace MfTest {

namespace {

// Never destroyed: the helper's instance runs until the process ends.
std::mutex& registry_lock = *new std::mutex();
std::map<mf_framework_handle_t, Recorder*>& recorders =
    *new std::map<mf_framework_handle_t, Recorder*>();
// Keyed by object handle alone and kept apart from the framework's objects, so a test can still
// read counters such as destroyed after the object has gone.
std::map<mf_object_handle_t, std::unique_ptr<TestObject>>& objects =
    *new std::map<mf_object_handle_t, std::unique_ptr<TestObject>>();

// The lock is dropped before the pointer is used, so a Recorder has to outlive the callbacks that
// look it up.
Recorder* recorder_of(mf_framework_handle_t framework) {
    std::lock_guard<std::mutex> hold(registry_lock);
    auto it = recorders.find(framework);
    return it == recorders.end() ? nullptr : it->second;
}

void on_status(mf_framework_handle_t framework, mf_object_handle_t object, uint32_t type,
               const char* text) {
    Recorder* recorder = recorder_of(framework);
    if (recorder) recorder->add(Status{object, type, text});
}

void on_data(mf_framework_handle_t framework, mf_object_handle_t object, const char* kind,
             const void* data, uint32_t length) {
    Recorder* recorder = recorder_of(framework);
    if (recorder) {
        recorder->add(Data{object, kind, std::string(static_cast<const char*>(data), length)});
    }
}

uint64_t manual_ticks(void* user) {
    return static_cast<ManualClock*>(user)->ticks.load();
}

Recorder* pending_recorder = nullptr;

TestObject* state(mf_object* o) {
    return static_cast<TestObject*>(mf_object_get_context(o));
}

void t_create(mf_context* context, mf_object* o) {
    // A test may have asked for this handle already; object() then returns that same state, with
    // settings such as hold or interval kept.
    TestObject* t = object(mf_object_get_handle(o));
    mf_audio_output_connection_init(&t->audio_output);
    mf_audio_input_connection_init(&t->audio_input);
    mf_video_output_connection_init(&t->video_output);
    mf_video_input_connection_init(&t->video_input);
    mf_object_set_context(o, t);
    mf_send_report(context, mf_object_get_handle(o), "TestCreated\n");
}
void t_destroy(mf_context*, mf_object* o) {
    TestObject* t = state(o);
    t->destroyed.fetch_add(1);
}
// "send rtp" is handled first, so it ignores hold and leaves no entry in messages. A data block is
// appended after a bar: "put" with the bytes "xy" is stored as "put|xy".
void t_message(mf_context* context, mf_object* o, char* text, uint32_t length,
               mf_data_block* data) {
    TestObject* t = state(o);
    if (std::strcmp(text, "send rtp") == 0) {
        uint8_t payload[20] = {};
        rtp_packet* packet = rtp_packet_create(mf_get_rtp_context(context), 96, true, 7, 1000,
                                               0xabc, payload, sizeof payload);
        packet->flags |= RTP_PACKET_IS_AUDIO;
        mf_send_rtp(context, mf_object_get_handle(o), packet);
        return;
    }
    while (t->hold.load()) vn_sleep(1);
    // Taken only after the wait on hold, so a test can lock and read messages while the handler is
    // blocked.
    std::lock_guard<std::mutex> hold(t->lock);
    std::string s(text, length);
    if (s == "connected?") {
        // Read on the object's own worker, after any barrier it passed.
        s = std::string("audio ") + (t->audio_output.connected_to ? "1" : "0");
    }
    if (data) s += "|" + std::string(reinterpret_cast<char*>(data->data), data->length);
    t->messages.push_back(s);
}
void t_run(mf_context*, mf_object* o) {
    state(o)->runs.fetch_add(1);
}
uint64_t t_periodic(mf_context*, mf_object* o, uint64_t due) {
    TestObject* t = state(o);
    t->periodics.fetch_add(1);
    std::lock_guard<std::mutex> hold(t->lock);
    t->periodic_due.push_back(due);
    // interval is not atomic, so it is read under the lock; a test changing it while the object
    // runs must take the lock as well.
    return t->interval;
}
uint64_t t_report(mf_context*, mf_object* o, uint64_t) {
    state(o)->reports.fetch_add(1);
    return 90000;
}
void t_rtp(mf_context*, mf_object* o, rtp_packet*) {
    state(o)->rtp.fetch_add(1);
}
void t_data(mf_context*, mf_object* o, mf_data_block*) {
    state(o)->blocks.fetch_add(1);
}
mf_audio_output_connection* t_audio_output(mf_context*, mf_object* o, uint16_t) {
    TestObject* t = state(o);
    // Lets a test make an existing object look as if it had no audio output.
    return t->audio_output_missing.load() ? nullptr : &t->audio_output;
}
mf_audio_input_connection* t_audio_input(mf_context*, mf_object* o, uint16_t) {
    return &state(o)->audio_input;
}
mf_video_output_connection* t_video_output(mf_context*, mf_object* o, uint16_t) {
    return &state(o)->video_output;
}
mf_video_input_connection* t_video_input(mf_context*, mf_object* o, uint16_t) {
    return &state(o)->video_input;
}

// "test_audio": high list, notify after run; "test_video": low list with
// video connections; "test_periodic": a periodic and report handler;
// "test_data": takes data and RTP.
const mf_object_call_table audio_table = {"test_audio",  0x108,    900,       t_message,
                                          nullptr,       nullptr,  t_run,     nullptr,
                                          nullptr,       t_create, t_destroy, t_audio_output,
                                          t_audio_input, nullptr,  nullptr,   MF_KIND_AUDIO};
// Entries go by position, so each absent handler needs its nullptr to keep the later ones in their
// slots.
const mf_object_call_table video_table = {
    "test_video", 0x002,          3000,          t_message,    nullptr,   nullptr,
    t_run,        nullptr,        nullptr,       t_create,     t_destroy, nullptr,
    nullptr,      t_video_output, t_video_input, MF_KIND_VIDEO};
const mf_object_call_table periodic_table = {
    "test_periodic", 0x005,    900,       t_message, nullptr, nullptr, t_run,   t_periodic,
    t_report,        t_create, t_destroy, nullptr,   nullptr, nullptr, nullptr, MF_KIND_AUDIO};
const mf_object_call_table data_table = {
    "test_data", 0x109,    900,       t_message, t_data,  t_rtp,   t_run,   nullptr,
    nullptr,     t_create, t_destroy, nullptr,   nullptr, nullptr, nullptr, MF_KIND_VIDEO};

mf_type_registration registration{};

}  // namespace

MemoryAllocatorProvider* provider() {
    static MemoryAllocatorProvider* basic = memory_allocator_provider_basic_create(16);
    return basic;
}

// The result carries this object's address, so the ManualClock must stay in place for as long as
// an instance reads it.
mf_clock ManualClock::clock() {
    return mf_clock{manual_ticks, FREQUENCY, this};
}

void Recorder::add(const Status& status) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_statuses.push_back(status);
}
void Recorder::add(const Data& data) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_data.push_back(data);
}
std::vector<Status> Recorder::statuses() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_statuses;
}
std::vector<Data> Recorder::data() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_data;
}
std::vector<std::string> Recorder::texts(int type) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<std::string> out;
    for (auto& s : m_statuses) {
        if (type < 0 || static_cast<int>(s.type) == type) out.push_back(s.text);
    }
    return out;
}
// Counts exact matches in the copy made by texts(). It must not take m_lock itself, because
// texts() locks it and the mutex is not recursive.
int Recorder::count(const std::string& text, int type) {
    int n = 0;
    for (auto& t : texts(type)) n += t == text;
    return n;
}
void Recorder::clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_statuses.clear();
    m_data.clear();
}

Instance::Instance(bool threads, int workers) {
    registerTypes();
    // Handles may come up again in a later instance; forgetting the old states gives them fresh
    // counters.
    resetObjects();
    mf_init_options options{
        provider(), on_status, on_data, "mf test", threads ? mf_clock_default() : m_clock.clock(),
        workers,    threads};
    // The Register text may come before mf_init_with returns: the recorder
    // is found through the handle the claim will give, so register it for
    // every free instance index first.
    {
        std::lock_guard<std::mutex> hold(registry_lock);
        for (uint32_t i = 0; i < MAX_MEDIA_FRAMEWORK_INSTANCES; ++i) {
            // Index 2, for example, gives the key 0xBEEF0002. Keys already present belong to
            // another live Instance and are left alone.
            if (!recorders.count(0xBEEF0000u | i)) recorders[0xBEEF0000u | i] = &m_recorder;
        }
    }
    // registry_lock must be free here: on_status takes it, and a message sent during start-up
    // would otherwise wait forever.
    m_context = mf_init_with(options);
    std::lock_guard<std::mutex> hold(registry_lock);
    // Gives back the keys reserved for the other indexes, leaving this Recorder only under the
    // handle really claimed.
    for (auto it = recorders.begin(); it != recorders.end();) {
        if (it->second == &m_recorder && it->first != m_context->framework) {
            it = recorders.erase(it);
        } else {
            ++it;
        }
    }
}

Instance::~Instance() {
    // Shut down before unmapping, so that messages sent during shutdown still reach the Recorder.
    mf_instance_shutdown(m_context);
    std::lock_guard<std::mutex> hold(registry_lock);
    for (auto it = recorders.begin(); it != recorders.end();) {
        it = it->second == &m_recorder ? recorders.erase(it) : std::next(it);
    }
    (void)pending_recorder;
}

void Instance::drain() {
    // The bound keeps work that feeds itself from hanging the test; reaching it returns silently.
    // The manual clock does not move here, so timed work needs advanceMs() first.
    for (int i = 0; i < 10000; ++i) {
        if (mf_worker_pass(m_context, 0) == 0) return;
    }
}

int Instance::send(mf_object_handle_t object, const std::string& text) {
    return mf_control_message(handle(), object, text.data(), static_cast<uint32_t>(text.size()),
                              nullptr, 0);
}

void registerTypes() {
    static const mf_object_call_table* const tables[] = {&audio_table, &video_table,
                                                         &periodic_table, &data_table};
    // Repeated calls pass the same registration record, and the count must match the length of
    // tables.
    mf_register_types_once(&registration, tables, 4);
}

TestObject* object(mf_object_handle_t handle) {
    std::lock_guard<std::mutex> hold(registry_lock);
    // A first lookup inserts an empty slot, which is filled below. The state lives on the heap, so
    // the returned pointer survives later changes to the map.
    auto& slot = objects[handle];
    if (!slot) {
        slot = std::make_unique<TestObject>();
        slot->handle = handle;
    }
    return slot.get();
}

void resetObjects() {
    // Objects of instances still running (the helper's) may use their state
    // until the process ends: old states are kept, only forgotten.
    static std::vector<std::unique_ptr<TestObject>>* kept =
        new std::vector<std::unique_ptr<TestObject>>();
    std::lock_guard<std::mutex> hold(registry_lock);
    // Only ownership moves; the states keep their addresses, so contexts set in t_create still
    // point at them.
    for (auto& entry : objects) kept->push_back(std::move(entry.second));
    objects.clear();
}

}  // namespace MfTest
