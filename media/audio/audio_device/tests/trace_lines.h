// Collects the trace lines written while it lives (tests of this module).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "media/audio/audio_device/trace.h"
#include "platform/annotations/annotated_mutex.h"

namespace AudioDeviceTest {

// Its address is handed to the trace code, which is why it cannot be copied. The observer is set
// without keeping an earlier one, so two collectors must not overlap: the end of either clears it.
class TraceLines {
public:
    TraceLines() { webrtc_trace_set_observer(&TraceLines::add, this); }
    ~TraceLines() { webrtc_trace_set_observer(nullptr, nullptr); }
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;

    // Lines holding part.
    size_t count(const std::string& part) {
        VnStdLock hold(m_lock);
        size_t n = 0;
        for (const auto& l : m_lines) {
            // Adds one per matching line, however often the text occurs in it.
            n += l.second.find(part) != std::string::npos;
        }
        return n;
    }
    std::vector<std::pair<int, std::string>> lines() {
        VnStdLock hold(m_lock);
        // Returned as a copy, so it can be read while device threads go on tracing.
        return m_lines;
    }

private:
    static void add(void* self, int level, const char* text) {
        auto* t = static_cast<TraceLines*>(self);
        VnStdLock hold(t->m_lock);
        t->m_lines.emplace_back(level, text);
    }
    VnStdMutex m_lock;  // device threads trace too
    std::vector<std::pair<int, std::string>> m_lines VN_GUARDED_BY(m_lock);
};

}  // namespace AudioDeviceTest
