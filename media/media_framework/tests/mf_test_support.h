#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/src/mf_internal.h"

namespace MfTest {

MemoryAllocatorProvider* provider();

// A clock the test moves by hand: 90 MHz ticks, so one 90 kHz tick is 1000.
struct ManualClock {
    static const uint64_t FREQUENCY = 90000000;
    std::atomic<uint64_t> ticks{FREQUENCY * 100};
    void advanceMs(uint64_t ms) { ticks.fetch_add(ms * FREQUENCY / 1000); }
    mf_clock clock();
};

struct Status {
    mf_object_handle_t object;
    uint32_t type;
    std::string text;
};
struct Data {
    mf_object_handle_t object;
    std::string kind;
    std::string bytes;
};

// Every text and data message of the instances made through Instance.
class Recorder {
public:
    void add(const Status& status);
    void add(const Data& data);
    std::vector<Status> statuses();
    std::vector<Data> data();
    // Texts of one type (all types with -1).
    std::vector<std::string> texts(int type = -1);
    int count(const std::string& text, int type = -1);
    void clear();

private:
    std::mutex m_lock;
    std::vector<Status> m_statuses;
    std::vector<Data> m_data;
};

// One instance for a test, shut down at the end. Without threads the test
// runs passes with drain().
class Instance {
public:
    explicit Instance(bool threads, int workers = 2);
    ~Instance();
    mf_context* context() { return m_context; }
    mf_framework_handle_t handle() { return m_context->framework; }
    Recorder& recorder() { return m_recorder; }
    ManualClock& clock() { return m_clock; }
    // Passes of worker 0 until one takes nothing (bounded).
    void drain();
    int send(mf_object_handle_t object, const std::string& text);
    int global(const std::string& text) { return send(0, text); }
    mf_object* find(mf_object_handle_t handle) { return mf_object_find(m_context, handle); }

private:
    ManualClock m_clock;
    Recorder m_recorder;
    mf_context* m_context = nullptr;
};

// The test object types, registered once per process.
void registerTypes();

// State of one object of the test types, reachable by handle.
struct TestObject {
    mf_object_handle_t handle = 0;
    std::atomic<int> runs{0};
    std::atomic<int> periodics{0};
    std::atomic<int> reports{0};
    std::atomic<int> rtp{0};
    std::atomic<int> blocks{0};
    std::atomic<int> destroyed{0};
    std::mutex lock;
    std::vector<std::string> messages;
    std::vector<uint64_t> periodic_due;
    uint64_t interval = 900;
    mf_audio_output_connection audio_output;
    mf_audio_input_connection audio_input;
    mf_video_output_connection video_output;
    mf_video_input_connection video_input;
    std::atomic<bool> audio_output_missing{false};
    // Blocks in process_message while set (for back-pressure tests).
    std::atomic<bool> hold{false};
};
TestObject* object(mf_object_handle_t handle);
void resetObjects();

}  // namespace MfTest
