/*
 * Formats log messages and passes them to each registered sink. A VnLogger writes the text into a
 * stack buffer, stamps the record and calls its Hub, which walks the sink list under the mutex.
 * createHub comes first, as it sets the allocator and mutex that createLogger and addSink use.
 */
#include "common/logging/logging_hub.h"

#include <cstring>
#include <new>

#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/memory_allocator_interface.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_environment/vn_environment.h"

namespace LoggingHub {

namespace {

struct SinkEntry {
    explicit SinkEntry(void* c, SinkFunction f) : context(c), function(f) {}
    // Carries the entry's address, which Hub::dispatch casts back from owner.
    LinkedListLink link{this};
    void* context;
    SinkFunction function;
};

}  // namespace

Hub* createHub(MemoryAllocator* allocator, const char* tag) {
    if (!allocator) return nullptr;
    void* block = allocator->alloc(sizeof(Hub), tag);
    if (!block) return nullptr;
    Hub* hub = new (block) Hub;
    hub->m_allocator = allocator;
    hub->m_mutex = vn_os_mutex_create();
    if (!hub->m_mutex) {
        // Placement new built the hub, so it is destroyed by hand before its block is freed.
        hub->~Hub();
        allocator->free(block);
        return nullptr;
    }
    return hub;
}

VnLogger* Hub::createLogger(const char* name) {
    const char* safeName = name ? name : "";
    void* block = m_allocator->alloc(sizeof(VnLogger), safeName);
    if (!block) return nullptr;
    VnLogger* logger = new (block) VnLogger(this);
    // Copies at most 63 characters; m_name starts zeroed, so its last byte still ends the string.
    std::strncpy(logger->m_name, safeName, sizeof(logger->m_name) - 1);
    vn_os_mutex_lock(m_mutex);
    logger->m_link.addToEnd(&m_loggers);
    vn_os_mutex_unlock(m_mutex);
    return logger;
}

bool Hub::addSink(void* context, SinkFunction function) {
    if (!function) return false;
    void* block = m_allocator->alloc(sizeof(SinkEntry), "sink_fn");
    if (!block) return false;
    SinkEntry* entry = new (block) SinkEntry(context, function);
    vn_os_mutex_lock(m_mutex);
    entry->link.addToEnd(&m_sinks);
    vn_os_mutex_unlock(m_mutex);
    return true;
}

void Hub::dispatch(const LogRecord& record) {
    vn_os_mutex_lock(m_mutex);
    // A sink added by the last sink misses the current record, as next was already null; one added
    // by an earlier sink gets it.
    for (LinkedListLink* at = m_sinks.first; at;) {
        LinkedListLink* next = at->next;  // fetched first: the sink may add a sink
        SinkEntry* entry = static_cast<SinkEntry*>(at->owner);
        entry->function(entry->context, &record);
        at = next;
    }
    vn_os_mutex_unlock(m_mutex);
}

VnLogger::VnLogger(Hub* hub) : m_hub(hub) {}

void VnLogger::vlog(int level, int flag, const char* format, va_list args) {
    char text[kMaxRecordText + 1];
    vn_vsnprintf(text, sizeof(text), format ? format : "", args);
    dispatch(level, flag, text);
}

void VnLogger::dispatch(int level, int flag, const char* text) {
    LogRecord record;
    // Taken before the hub's mutex, so records of two threads can reach the sinks out of time
    // order.
    record.timestamp = vn_clock_ms_since_start();
    record.level = level;
    record.flag = flag;
    record.text = text ? text : "";
    char cut[kMaxRecordText + 1];
    // Text from vlog already fits; this serves direct callers, whose 600 characters become 511.
    if (std::strlen(record.text) > static_cast<size_t>(kMaxRecordText)) {
        std::memcpy(cut, record.text, kMaxRecordText);
        cut[kMaxRecordText] = '\0';
        record.text = cut;
    }
    m_hub->dispatch(record);
}

}  // namespace LoggingHub
