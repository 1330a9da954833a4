/*
 * Sends formatted trace text to three places: a registered observer, the media trace and a
 * microlog. Trace::Add checks whether the line is wanted, formats it into a stack buffer and hands
 * it to writeLine, which passes it on. The webrtc_log_message functions build a line in a stream
 * and end in the same Trace::Add. The microlog pointer and the observer are process-wide state
 * that may be replaced while other threads trace.
 */
#include "media/audio/audio_device/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "media/media_common/media_debug.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

std::atomic<microlog*> g_internal_microlog{nullptr};

// The level filter: levels 1..128; nothing changes it.
constexpr int kLevelFilter = 0xff;

struct TraceObserver {
    VnStdMutex lock;
    webrtc_trace_observer observer VN_GUARDED_BY(lock) = nullptr;
    void* context VN_GUARDED_BY(lock) = nullptr;
    // Lets wanted() and notifyObserver() skip the lock while no observer is registered.
    std::atomic<bool> set{false};
};

TraceObserver& traceObserver() {
    static TraceObserver observer;
    return observer;
}

void notifyObserver(int level, const char* text) {
    TraceObserver& o = traceObserver();
    if (!o.set.load(std::memory_order_acquire)) {
        return;
    }
    // Held during the callback, so once webrtc_trace_set_observer returns, the previous observer
    // is no longer running. An observer that traces or re-registers comes back to this same lock.
    VnStdLock hold(o.lock);
    if (o.observer) {
        o.observer(o.context, level, text);
    }
}

void writeLine(int level, const char* message) {
    const bool warning = level == webrtc::kTraceWarning || level == webrtc::kTraceError;
    const bool traced = media_trace_is_enabled();
    notifyObserver(level, message);
    microlog* log = g_internal_microlog.load(std::memory_order_acquire);
    // The microlog takes warnings and errors alone; the other two outputs take every level.
    if (warning && log) {
        microlog_printf(log, "%s:%s\n", level == webrtc::kTraceWarning ? "WARNING" : "ERROR",
                        message);
    }
    if (traced) {
        std::string line(message);
        line += "\r\n";
        media_trace_write(line.c_str());
    }
}

// Asked before formatting, so an unwanted line costs no vsnprintf. Warnings and errors pass even
// with no observer and the media trace off, because the microlog may take them.
bool wanted(int level) {
    const bool warning = level == webrtc::kTraceWarning || level == webrtc::kTraceError;
    return warning || media_trace_is_enabled() ||
           traceObserver().set.load(std::memory_order_acquire);
}

}  // namespace

namespace webrtc {
inline namespace vn {

void Trace::Add(TraceLevel level, TraceModule, int32_t, const char* format, ...) {
    if (!format || !wanted(level)) {
        return;
    }
    char message[kTraceMaxMessageSize + 1];
    va_list args;
    va_start(args, format);
    // Longer text is cut to kTraceMaxMessageSize characters and still written; a negative result,
    // a formatting error, drops the line.
    const int n = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    writeLine(level, message);
}

}  // namespace vn
}  // namespace webrtc

// The pointer is borrowed: a thread that has already loaded the old log may still print to it
// after this returns.
void webrtc_set_internal_microlog(microlog* log) {
    g_internal_microlog.store(log, std::memory_order_release);
}

microlog* webrtc_internal_microlog() {
    return g_internal_microlog.load(std::memory_order_acquire);
}

int webrtc_log_severity_level(int severity) {
    switch (severity) {
        case webrtc::LS_SENSITIVE:
        case webrtc::LS_VERBOSE:
            return webrtc::kTraceInfo;
        case webrtc::LS_INFO:
            return webrtc::kTraceTerseInfo;
        case webrtc::LS_WARNING:
            return webrtc::kTraceWarning;
        case webrtc::LS_ERROR:
            return webrtc::kTraceError;
        default:
            // No level bit, so webrtc_log_severity_enabled answers false for an unknown severity.
            return 0;
    }
}

bool webrtc_log_severity_enabled(int severity) {
    return (webrtc_log_severity_level(severity) & kLevelFilter) != 0;
}

void webrtc_log_message_open(webrtc_log_message* message, const char* file, int line,
                             int severity) {
    if (!message) {
        return;
    }
    // A message can be reused: str() empties the text and clear() resets the error state, which
    // str() leaves alone.
    message->stream.str(std::string());
    message->stream.clear();
    message->severity = severity;
    const char* name = file ? file : "";
    for (const char* p = name; *p; ++p) {
        if (*p == '/' || *p == '\\') {
            name = p + 1;
        }
    }
    message->stream << "(" << name << ":" << line << "): ";
}

void webrtc_log_message_close(webrtc_log_message* message) {
    if (!message) {
        return;
    }
    const std::string text = message->stream.str();
    // The text goes through "%s", so a percent sign in it is printed and not read as a format.
    webrtc::Trace::Add(
        static_cast<webrtc::TraceLevel>(webrtc_log_severity_level(message->severity)),
        webrtc::kTraceUndefined, 0, "%s", text.c_str());
    message->stream.str(std::string());
    message->stream.clear();
}

void webrtc_trace_set_observer(webrtc_trace_observer observer, void* context) {
    TraceObserver& o = traceObserver();
    VnStdLock hold(o.lock);
    o.observer = observer;
    o.context = context;
    // Stored under the lock after the pair is complete; a null observer turns notification off.
    o.set.store(observer != nullptr, std::memory_order_release);
}
