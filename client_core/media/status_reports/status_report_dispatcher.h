// The status-report dispatcher: the media framework's status callback parses
// each report into the reporting object's pending StatusRecord, and one
// dispatcher thread hands the pending records to their receivers: the global
// object's to the media layer's diagnostics, a source's to that source, a
// decoder's or encoder's to the session its route names. Counters of reports
// that arrive before a round add up; after a round every record starts from
// zero again.
//
// Threads: statusCallback on framework workers; routes and sources from any
// thread; receivers are called on the dispatcher thread only, holding the
// dispatcher's mutex (and, for sessions, "mediaMutex"), so once a remove
// returns its receiver is never called again. Receivers must not call back
// into the dispatcher.
//
// Lock order: the dispatcher's mutex, then "mediaMutex" (media.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "client_core/media/media.h"
#include "client_core/media/status_reports/status_record.h"
#include "platform/annotations/annotated_mutex.h"

typedef struct vn_waitable vn_waitable;

namespace ClientCore {
namespace Media {

// An audio or video session as the dispatcher sees it: it passes decoder
// records to its receive media and encoder records to its transmit media.
// Dispatcher thread, "mediaMutex" held.
class StatusReportSession {
public:
    virtual ~StatusReportSession() = default;
    virtual void decoderReport(uint64_t handle, const StatusRecord& record) = 0;
    virtual void encoderReport(uint64_t handle, const StatusRecord& record) = 0;
};

// The microphone or camera source. Dispatcher thread, no media lock held.
class StatusReportSource {
public:
    virtual ~StatusReportSource() = default;
    virtual void sourceReport(uint64_t handle, const StatusRecord& record) = 0;
};

enum class StatusRouteKind : uint8_t { Audio, Video };

// The media layer's entry points the dispatcher uses; each defaults to the
// process-wide one of media.h. Tests give their own.
struct StatusReportDispatcherOptions {
    std::function<uint64_t()> nowMs;  // common clock, milliseconds
    std::function<void()> lockMedia;
    std::function<void()> unlockMedia;
    // A round's record of the global object (handle 0).
    std::function<void(const StatusRecord&)> globalReport;
    std::function<void(const char*)> storeDebugText;
    std::function<void(const char*)> storeDiagnosticsText;
};

// Objects with a pending record at most; reports of further objects before
// the next round are dropped.
constexpr size_t kMaxPendingStatusObjects = 1024;

class StatusReportDispatcher {
public:
    explicit StatusReportDispatcher(StatusReportDispatcherOptions options = {});
    // Stops the thread (a test's dispatcher; the process-wide one is never
    // destroyed). Not from a receiver: the round that called it still runs.
    ~StatusReportDispatcher();
    StatusReportDispatcher(const StatusReportDispatcher&) = delete;
    StatusReportDispatcher& operator=(const StatusReportDispatcher&) = delete;

    // Starts the dispatcher thread; false when it cannot (or runs already).
    bool start();

    // The framework's status callback (object handle, message type, text):
    // type 4 "Fir"; type 5 "DecoderReport", "EncoderReport",
    // "ComposePaneLocationReport", "CameraDeviceEnumeration", "AudioIOReport",
    // "AudioIODeviceEnumeration", "MicrophoneLevel"; "MediaDebug" and
    // "MediaDiagnostics". Names compare by their own length as prefixes.
    void statusCallback(uint64_t object, uint32_t type, const char* text);

    void addDecoderRoute(uint64_t handle, StatusRouteKind kind, StatusReportSession* session);
    void addEncoderRoute(uint64_t handle, StatusRouteKind kind, StatusReportSession* session);
    void removeDecoderRoute(uint64_t handle);  // both kinds
    void removeEncoderRoute(uint64_t handle);
    // Null removes the source.
    void setMicrophoneSource(uint64_t handle, StatusReportSource* source);
    void setCameraSource(uint64_t handle, StatusReportSource* source);

    // One dispatch round on the calling thread (the thread's own step; tests
    // call it on a dispatcher they did not start).
    void dispatchPending();
    size_t pendingCount();

private:
    using RouteMap = std::map<uint64_t, StatusReportSession*>;
    struct SourceRoute {
        uint64_t handle = 0;
        StatusReportSource* source = nullptr;  // owned by the media layer
    };

    void threadMain();
    void dispatchOne(uint64_t handle, const StatusRecord& record) VN_REQUIRES(m_mutex);
    // Parses text into the object's pending record; true when it did.
    bool parseReport(uint64_t object, uint32_t type, const char* text, size_t length)
        VN_REQUIRES(m_mutex);
    StatusRecord* pendingRecord(uint64_t object) VN_REQUIRES(m_mutex);

    StatusReportDispatcherOptions m_options;
    VnStdMutex m_mutex VN_ACQUIRED_BEFORE(mediaLock);
    std::map<uint64_t, std::unique_ptr<StatusRecord>> m_pending VN_GUARDED_BY(m_mutex);
    bool m_wakePending VN_GUARDED_BY(m_mutex) = false;
    bool m_stopping VN_GUARDED_BY(m_mutex) = false;
    RouteMap m_encoderAudio VN_GUARDED_BY(m_mutex);
    RouteMap m_decoderAudio VN_GUARDED_BY(m_mutex);
    RouteMap m_encoderVideo VN_GUARDED_BY(m_mutex);
    RouteMap m_decoderVideo VN_GUARDED_BY(m_mutex);
    SourceRoute m_microphone VN_GUARDED_BY(m_mutex);
    SourceRoute m_camera VN_GUARDED_BY(m_mutex);
    vn_waitable* m_semaphore = nullptr;  // owned; made by the constructor
    std::thread m_thread;
};

// ---- the process-wide dispatcher (made on first use, never destroyed) ----
StatusReportDispatcher& statusReportDispatcher();
// The status callback for the framework helper (any framework worker).
void statusCallback(mf_object_handle_t object, uint32_t type, const char* text);
void startStatusReportDispatcher();
// Gives the media layer the dispatcher's start and the status callback
// (setStatusReportHooks); call once before ClientCore::Media::initialise.
void installStatusReports();

}  // namespace Media
}  // namespace ClientCore
