// The status callback, the pending records and the dispatcher thread.
#include "client_core/media/status_reports/status_report_dispatcher.h"

#include <cstring>
#include <exception>

#include "client_core/media/status_reports/status_report_parsers.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_environment/vn_environment.h"

namespace ClientCore {
namespace Media {

namespace {

// The calls into the media layer carry their own lock annotations, which the
// options' std::function cannot; the order is the one media.h declares.
void lockMediaLayer() VN_NO_THREAD_SAFETY_ANALYSIS {
    lockMedia();
}
void unlockMediaLayer() VN_NO_THREAD_SAFETY_ANALYSIS {
    unlockMedia();
}

void globalReportToMediaLayer(const StatusRecord& record) {
    onMediaDiagnostics(record.mediaDiagnostics.present ? &record.mediaDiagnostics.diagnostics
                                                       : nullptr);
}

// Fills each empty option on its own, so a caller may replace just some of them. The rest of the
// class calls the options without testing them, and calling an empty std::function throws.
StatusReportDispatcherOptions withDefaults(StatusReportDispatcherOptions options) {
    if (!options.nowMs) options.nowMs = vn_clock_ms_since_start;
    if (!options.lockMedia) options.lockMedia = lockMediaLayer;
    if (!options.unlockMedia) options.unlockMedia = unlockMediaLayer;
    if (!options.globalReport) options.globalReport = globalReportToMediaLayer;
    if (!options.storeDebugText) options.storeDebugText = storeMediaDebugText;
    if (!options.storeDiagnosticsText) options.storeDiagnosticsText = storeMediaDiagnosticsText;
    return options;
}

// N counts the literal's closing NUL, so "Fir" compares three bytes. The length test comes first
// and keeps memcmp inside the text. It is a prefix match: whatever follows the name is not looked
// at.
template <size_t N>
bool startsWith(const char* text, size_t length, const char (&name)[N]) {
    return length >= N - 1 && std::memcmp(text, name, N - 1) == 0;
}

// The text after the name line (empty when there is no line feed).
const char* afterNameLine(const char* text, size_t length, size_t* restLength) {
    const char* feed = static_cast<const char*>(std::memchr(text, '\n', length));
    if (!feed) {
        *restLength = 0;
        // Points at the end of the measured text, with a rest length of 0, so the line parser
        // finds nothing to read.
        return text + length;
    }
    *restLength = length - static_cast<size_t>(feed + 1 - text);
    return feed + 1;
}

// What a text was recognised as. None is dropped at once; MediaDebug has no parser and makes no
// record, its text is just stored.
enum class ReportKind : uint8_t {
    None,
    Fir,
    Decoder,
    Encoder,
    ComposePane,
    Cameras,
    AudioIo,
    AudioDevices,
    MicrophoneLevel,
    MediaDebug,
    MediaDiagnostics
};

// Type 4 admits nothing but "Fir". The two Media names are tested for every other type, including
// a type 5 text that matched none of the names before them. No name here is a prefix of another,
// so the order of the tests does not change the result; a new name that breaks this would have to
// be placed with care.
ReportKind reportKind(uint32_t type, const char* text, size_t length) {
    if (type == 4) return startsWith(text, length, "Fir") ? ReportKind::Fir : ReportKind::None;
    if (type == 5) {
        if (startsWith(text, length, "DecoderReport")) return ReportKind::Decoder;
        if (startsWith(text, length, "EncoderReport")) return ReportKind::Encoder;
        if (startsWith(text, length, "ComposePaneLocationReport")) return ReportKind::ComposePane;
        if (startsWith(text, length, "CameraDeviceEnumeration")) return ReportKind::Cameras;
        if (startsWith(text, length, "AudioIOReport")) return ReportKind::AudioIo;
        if (startsWith(text, length, "AudioIODeviceEnumeration")) return ReportKind::AudioDevices;
        if (startsWith(text, length, "MicrophoneLevel")) return ReportKind::MicrophoneLevel;
    }
    if (startsWith(text, length, "MediaDebug")) return ReportKind::MediaDebug;
    if (startsWith(text, length, "MediaDiagnostics")) return ReportKind::MediaDiagnostics;
    return ReportKind::None;
}

}  // namespace

// The semaphore starts at 0, so the dispatcher thread sleeps until the first report or the
// destructor releases it.
StatusReportDispatcher::StatusReportDispatcher(StatusReportDispatcherOptions options)
    : m_options(withDefaults(std::move(options))), m_semaphore(vn_semaphore_create(0)) {}

// The flag is set before the release, so the woken thread sees it and returns. The semaphore is
// destroyed after the join because the thread waits on it until then. Records still pending at
// this point are not delivered.
StatusReportDispatcher::~StatusReportDispatcher() {
    {
        VnStdLock hold(m_mutex);
        m_stopping = true;
    }
    if (m_thread.joinable()) {
        vn_semaphore_release(m_semaphore);
        m_thread.join();
    }
    if (m_semaphore) vn_semaphore_destroy(m_semaphore);
}

// False when there is no semaphore, when the thread already exists or when the system refuses a
// new one. Without the thread, reports still collect, and a caller can deliver them with
// dispatchPending.
bool StatusReportDispatcher::start() {
    if (!m_semaphore || m_thread.joinable()) return false;
    try {
        m_thread = std::thread([this] { threadMain(); });
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Each wake-up runs one round for everything collected so far. m_stopping is tested after the wait
// and before the round, under the mutex the destructor sets it with.
void StatusReportDispatcher::threadMain() {
    for (;;) {
        vn_semaphore_wait(m_semaphore);
        {
            VnStdLock hold(m_mutex);
            if (m_stopping) return;
        }
        dispatchPending();
    }
}

// Finds or makes the object's record; m_mutex must be held. At the limit new objects get null,
// while objects that already have a record go on merging into it. The map owns the record, so the
// pointer is good until the next round clears the map.
StatusRecord* StatusReportDispatcher::pendingRecord(uint64_t object) {
    auto found = m_pending.find(object);
    if (found != m_pending.end()) return found->second.get();
    if (m_pending.size() >= kMaxPendingStatusObjects) return nullptr;
    auto record = std::make_unique<StatusRecord>();
    StatusRecord* raw = record.get();
    m_pending.emplace(object, std::move(record));
    return raw;
}

// Merges one report into the object's record, with m_mutex held by statusCallback. True means
// there is something to deliver, even if no line of the report could be parsed.
bool StatusReportDispatcher::parseReport(uint64_t object, uint32_t type, const char* text,
                                         size_t length) {
    ReportKind kind = reportKind(type, text, length);
    // Leaves before pendingRecord, so that a text without a parser does not create an empty
    // record.
    if (kind == ReportKind::None || kind == ReportKind::MediaDebug) return false;
    StatusRecord* record = pendingRecord(object);
    if (!record) return false;
    size_t restLength = 0;
    const char* rest = afterNameLine(text, length, &restLength);
    const StatusReportParsers& parsers = statusReportParsers();
    const StatusReportParser* parser = nullptr;
    switch (kind) {
        case ReportKind::Fir:
            parser = &parsers.fir;
            break;
        case ReportKind::Decoder:
            // The present marks are set before the lines are read, so a report with no usable line
            // still counts as received. The Fir part is marked by its parser instead, on the first
            // complete line.
            record->decoder.present = 1;
            parser = &parsers.decoder;
            break;
        case ReportKind::Encoder: {
            uint64_t now = m_options.nowMs();
            record->encoder.reportTimeMs = now ? now : 1;  // non-zero marks the part present
            parser = &parsers.encoder;
            break;
        }
        case ReportKind::ComposePane:
            record->composePane.present = 1;
            parser = &parsers.composePane;
            break;
        case ReportKind::Cameras:
            parser = &parsers.cameras;
            break;
        case ReportKind::AudioIo:
            record->audioIo.present = 1;
            parser = &parsers.audioIo;
            break;
        case ReportKind::AudioDevices:
            parser = &parsers.audioDevices;
            break;
        case ReportKind::MicrophoneLevel:
            record->microphoneLevel.present = 1;
            parser = &parsers.microphoneLevel;
            break;
        case ReportKind::MediaDiagnostics:
            record->mediaDiagnostics.present = 1;
            parser = &parsers.mediaDiagnostics;
            break;
        case ReportKind::None:
        case ReportKind::MediaDebug:
            return false;
    }
    parseReportLines(*parser, record, rest, restLength);
    return true;
}

void StatusReportDispatcher::statusCallback(uint64_t object, uint32_t type, const char* text) {
    if (!text) return;
    // The scan stops at the limit, so a text with no NUL within it is cut there for the name test
    // and the parser.
    size_t length = strnlen(text, kMaxStatusTextLength);
    ReportKind kind = reportKind(type, text, length);
    if (kind == ReportKind::None) return;
    size_t restLength = 0;
    const char* rest = afterNameLine(text, length, &restLength);
    if (kind == ReportKind::MediaDebug) {
        m_options.storeDebugText(rest);
        return;
    }
    {
        VnStdLock hold(m_mutex);
        // One release covers all reports until the next round: with ten reports in a row the first
        // wakes the thread and the other nine just add to the records. A report that was refused
        // wakes nobody.
        if (parseReport(object, type, text, length) && !m_wakePending) {
            m_wakePending = true;
            vn_semaphore_release(m_semaphore);
        }
    }
    // The text store has a lock of its own, never held with the dispatcher's.
    if (kind == ReportKind::MediaDiagnostics) m_options.storeDiagnosticsText(rest);
}

// Delivers one record to a single receiver, tried in this order: the global object, the
// microphone, the camera, the routes. A handle that is set as a source therefore does not reach a
// route with the same number. m_mutex is held by the caller.
void StatusReportDispatcher::dispatchOne(uint64_t handle, const StatusRecord& record) {
    if (handle == 0) {
        m_options.globalReport(record);
        return;
    }
    if (m_microphone.source && handle == m_microphone.handle) {
        m_microphone.source->sourceReport(handle, record);
        return;
    }
    if (m_camera.source && handle == m_camera.handle) {
        m_camera.source->sourceReport(handle, record);
        return;
    }
    // Taken while m_mutex is already held, so the order is dispatcher first, media layer second.
    // Code that holds the media lock and then calls into the dispatcher would take them the other
    // way round. Only the routed sessions are called under this lock.
    m_options.lockMedia();
    // The record goes to the first match alone: a handle that is both an audio encoder and a video
    // decoder is reported to the encoder session.
    auto routed = [&](const RouteMap& routes, bool encoder) {
        auto found = routes.find(handle);
        if (found == routes.end()) return false;
        if (encoder) {
            found->second->encoderReport(handle, record);
        } else {
            found->second->decoderReport(handle, record);
        }
        return true;
    };
    // The first route that knows the handle; none: the record is dropped.
    (void)(routed(m_encoderAudio, true) || routed(m_decoderAudio, false) ||
           routed(m_encoderVideo, true) || routed(m_decoderVideo, false));
    m_options.unlockMedia();
}

// Runs the receivers with m_mutex held for the whole round. Changing a route or source from
// another thread therefore waits for the round to end, and after that the old receiver is no
// longer called. A receiver must not call back into this object, since its thread already holds
// the mutex.
void StatusReportDispatcher::dispatchPending() {
    VnStdLock hold(m_mutex);
    for (const auto& pending : m_pending) dispatchOne(pending.first, *pending.second);
    m_pending.clear();
    // Cleared in the same locked section as the records, so the next accepted report is sure to
    // release the semaphore again.
    m_wakePending = false;
}

size_t StatusReportDispatcher::pendingCount() {
    VnStdLock hold(m_mutex);
    return m_pending.size();
}

void StatusReportDispatcher::addDecoderRoute(uint64_t handle, StatusRouteKind kind,
                                             StatusReportSession* session) {
    // A null session is ignored and leaves an existing route in place; removal goes through
    // removeDecoderRoute. A second session for the same handle and kind replaces the first.
    if (!session) return;
    VnStdLock hold(m_mutex);
    (kind == StatusRouteKind::Audio ? m_decoderAudio : m_decoderVideo)[handle] = session;
}

void StatusReportDispatcher::addEncoderRoute(uint64_t handle, StatusRouteKind kind,
                                             StatusReportSession* session) {
    if (!session) return;
    VnStdLock hold(m_mutex);
    (kind == StatusRouteKind::Audio ? m_encoderAudio : m_encoderVideo)[handle] = session;
}

// The kind is not passed, so both maps are cleared of the handle. A handle without a route is no
// error.
void StatusReportDispatcher::removeDecoderRoute(uint64_t handle) {
    VnStdLock hold(m_mutex);
    m_decoderAudio.erase(handle);
    m_decoderVideo.erase(handle);
}

void StatusReportDispatcher::removeEncoderRoute(uint64_t handle) {
    VnStdLock hold(m_mutex);
    m_encoderAudio.erase(handle);
    m_encoderVideo.erase(handle);
}

// Replaces handle and source together. A null source switches this step off, and the handle is
// then looked up among the routes.
void StatusReportDispatcher::setMicrophoneSource(uint64_t handle, StatusReportSource* source) {
    VnStdLock hold(m_mutex);
    m_microphone = SourceRoute{handle, source};
}

void StatusReportDispatcher::setCameraSource(uint64_t handle, StatusReportSource* source) {
    VnStdLock hold(m_mutex);
    m_camera = SourceRoute{handle, source};
}

// ---- process-wide ----

StatusReportDispatcher& statusReportDispatcher() {
    // Made on the first call, which the language makes safe between threads. As it is not
    // destroyed, a callback late in process exit still finds the object and its mutex.
    static StatusReportDispatcher* dispatcher = new StatusReportDispatcher();  // never destroyed
    return *dispatcher;
}

void statusCallback(mf_object_handle_t object, uint32_t type, const char* text) {
    statusReportDispatcher().statusCallback(object, type, text);
}

// The result of start is dropped, so a repeated call changes nothing and a failure is not reported
// here.
void startStatusReportDispatcher() {
    statusReportDispatcher().start();
}

// Sets the hooks without starting the thread. Reports that arrive before the start are kept, and
// their semaphore release makes the thread run its first round as soon as it exists.
void installStatusReports() {
    StatusReportHooks hooks;
    hooks.startDispatcher = startStatusReportDispatcher;
    hooks.statusCallback = statusCallback;
    setStatusReportHooks(hooks);
}

}  // namespace Media
}  // namespace ClientCore
