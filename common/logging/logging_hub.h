// The logging hub: named loggers that stamp each message with the common time
// base (vn_clock_ms_since_start) and hand it to every sink in the order the
// sinks were added. The hub, its loggers and sinks are made at start-up and
// live until the process ends; nothing is ever removed.
//
// Any thread may log. One mutex guards the lists and every dispatch, so sinks
// run one record at a time on the logging thread; a sink may log again (the
// mutex admits its owner) but must not wait for another thread that logs.
#pragma once

#include <cstdint>

#include "common/logging/logging_interface.h"
#include "common/vn_environment/linked_list.h"
#include "common/vn_environment/vn_environment.h"
#include "platform/annotations/thread_annotations.h"

class MemoryAllocator;

namespace LoggingHub {

// What a sink receives; valid only during the call.
struct LogRecord {
    uint64_t timestamp;  // ms since start, taken at dispatch
    int32_t level;
    int32_t flag;
    const char* text;  // at most 511 characters
};

typedef void (*SinkFunction)(void* context, const LogRecord* record);

// Longest text a record carries; longer messages are cut.
constexpr int kMaxRecordText = 511;

class Hub;

class VnLogger : public LoggingInterface {
public:
    void vlog(int level, int flag, const char* format, va_list args) override;
    void dispatch(int level, int flag, const char* text);
    const char* name() const { return m_name; }

private:
    friend class Hub;
    explicit VnLogger(Hub* hub);
    ~VnLogger() = default;

    LinkedListLink m_link{this};
    char m_name[64] = {};
    Hub* m_hub;  // owns this logger
};

class Hub {
public:
    // Null when the allocator fails. The name is copied (63 characters).
    VnLogger* createLogger(const char* name);
    // Appends a sink; false (nothing added) when the allocator fails.
    bool addSink(void* context, SinkFunction function);

private:
    friend Hub* createHub(MemoryAllocator* allocator, const char* tag);
    friend class VnLogger;
    Hub() = default;
    ~Hub() = default;
    void dispatch(const LogRecord& record);

    vn_os_mutex* m_mutex = nullptr;  // guards both lists and every dispatch
    LinkedList m_sinks VN_GUARDED_BY(m_mutex);
    LinkedList m_loggers VN_GUARDED_BY(m_mutex);
    MemoryAllocator* m_allocator = nullptr;  // not owned; outlives the hub
};

// Null when the allocator or the mutex cannot be had.
Hub* createHub(MemoryAllocator* allocator, const char* tag);

}  // namespace LoggingHub
