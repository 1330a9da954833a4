// Trace and stream logging of the audio device layer. A trace line goes to
// two places: warnings and errors to the process-wide "webrtc_internal"
// microlog once the audio input/output object has set it, and every line to
// the media trace file while media tracing is on. Any thread; no state of its
// own beyond the microlog handle and the test observer.
//
// Our classes live in an inline namespace inside webrtc: the system's
// webrtc-audio-processing library exports webrtc::Trace::Add and friends
// under the same names, and without the extra namespace each side would
// bind to the other's symbols.
#pragma once

#include <cstdint>
#include <sstream>

struct microlog;

namespace webrtc {
inline namespace vn {

enum TraceLevel {
    kTraceNone = 0,
    kTraceStateInfo = 0x0001,
    kTraceWarning = 0x0002,
    kTraceError = 0x0004,
    kTraceCritical = 0x0008,
    kTraceApiCall = 0x0010,
    kTraceModuleCall = 0x0020,
    kTraceMemory = 0x0100,
    kTraceTimer = 0x0200,
    kTraceStream = 0x0400,
    kTraceDebug = 0x0800,
    kTraceInfo = 0x1000,  // DEBUGINFO
    kTraceTerseInfo = 0x2000,
    kTraceAll = 0xffff
};

enum TraceModule {
    kTraceUndefined = 0,
    kTraceVoice = 1,
    kTraceVideo = 2,
    kTraceUtility = 3,
    kTraceRtpRtcp = 4,
    kTraceTransport = 5,
    kTraceSrtp = 6,
    kTraceAudioCoding = 7,
    kTraceAudioMixerServer = 8,
    kTraceAudioMixerClient = 9,
    kTraceFile = 10,
    kTraceAudioProcessing = 11,
    kTraceVideoCoding = 16,
    kTraceVideoMixer = 17,
    kTraceAudioDevice = 18,
    kTraceVideoRenderer = 20,
    kTraceVideoCapture = 21,
    kTraceVideoPreocessing = 22,
    kTraceRemoteBitrateEstimator = 23
};

// The longest formatted message; longer ones are cut.
constexpr int kTraceMaxMessageSize = 253;

class Trace {
public:
    // Formats and writes one line (see the header comment); nothing for a
    // null format or when the level is neither WARNING nor ERROR and media
    // tracing is off. Module and id are accepted and not used.
    static void Add(TraceLevel level, TraceModule module, int32_t id, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
};

// Logging severities of the stream logging.
enum LoggingSeverity {
    LS_SENSITIVE = 0,
    LS_VERBOSE = 1,
    LS_INFO = 2,
    LS_WARNING = 3,
    LS_ERROR = 4
};

}  // namespace vn
}  // namespace webrtc

// The microlog warnings and errors go to; null (the default) for none. Set by
// the audio input/output object; any thread.
void webrtc_set_internal_microlog(microlog* log);
microlog* webrtc_internal_microlog();

// The trace level a logging severity maps to (0 for unknown severities).
int webrtc_log_severity_level(int severity);
// Whether messages of this severity are traced (only warnings and errors).
bool webrtc_log_severity_enabled(int severity);

// One stream-built log line; belongs to the thread that builds it.
struct webrtc_log_message {
    std::ostringstream stream;
    int severity = 0;
};
// Prefixes "(<file name>:<line>): ", the file name being the part of the path
// behind its last '/' or '\\'.
void webrtc_log_message_open(webrtc_log_message* message, const char* file, int line, int severity);
// Traces the text as it stands (never as a format) and clears the stream.
void webrtc_log_message_close(webrtc_log_message* message);

// Tests only: every line that Trace::Add writes (after the cut, before the
// line ends) is also handed to the observer, on the tracing thread. Null to
// remove. The observer must not trace.
typedef void (*webrtc_trace_observer)(void* context, int level, const char* text);
void webrtc_trace_set_observer(webrtc_trace_observer observer, void* context);
