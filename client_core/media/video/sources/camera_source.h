// The process's one camera source: a video source over one framework
// video_io object. It keeps the cameras the framework reports (merged from
// its "CameraDeviceEnumeration" reports), chooses one, gives the object a
// camera ("input") exactly while somebody needs its picture (a transmit
// half attached, or the self view), mutes it, hands out the self-view
// picture through a preview bitmapifier and passes the CPU trade-off and
// the property-page request on.
//
// Threads and locks: the shell's and the in-call windows' calls (GUI
// thread), the device merge (status-report dispatcher) and the transmit
// halves (under "mediaMutex") meet here; everything is guarded by the media
// lock, which the entry points below take themselves (those marked
// VN_REQUIRES expect it held). The device table's lock ("devicesMutex") is
// never taken while it is held. The video device handler and the mute
// listener are called without any lock; the session listener is called
// holding the media lock (its owner clears it under that lock, so no call
// comes after), and must not take it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "client_core/media/video/sources/video_source.h"
#include "client_core/session_api/media_factory_interface.h"

class TextWriter;

namespace ClientCore {
namespace Media {

constexpr uint32_t kCameraNameSize = 128;
constexpr uint32_t kCameraResolutions = 32;

// Video device notifications for the shell (called with no lock held, on the
// thread that changed the list: the dispatcher or the GUI thread).
class VideoDeviceEventHandler {
public:
    virtual ~VideoDeviceEventHandler() = default;
    virtual void sourceAdded(uint32_t deviceId) = 0;
    virtual void sourceRemoved(uint32_t deviceId) = 0;
    // -1: none.
    virtual void sourceChosen(int32_t deviceId) = 0;
};

// One camera the framework reported. Its names never change; its
// resolutions change under the media lock.
class CameraDevice : public MediaDeviceInterface {
public:
    // Takes a device id from the media device table (not holding the media
    // lock); registered() tells whether it got one.
    CameraDevice(VideoSourceServices& services, const char* friendlyName, const char* name);
    // Gives the device id back (not holding the media lock).
    ~CameraDevice() override;
    CameraDevice(const CameraDevice&) = delete;
    CameraDevice& operator=(const CameraDevice&) = delete;

    // The friendly name.
    void getName(char* buffer, size_t size) override;
    // The framework's name of the camera (the one "input" takes); true.
    bool getGuid(char* buffer, size_t size) override;
    bool isDefault() override { return false; }
    uint32_t deviceId() override { return m_id; }

    bool registered() const { return m_registered; }
    const char* friendlyName() const { return m_friendlyName; }
    const char* name() const { return m_name; }
    // At most kCameraResolutions, sorted by width x height ascending.
    void setResolutions(const CameraResolution* resolutions, uint32_t count) VN_REQUIRES(mediaLock);
    uint32_t resolutionCount() const VN_REQUIRES(mediaLock) { return m_resolutionCount; }
    const CameraResolution& resolution(uint32_t i) const VN_REQUIRES(mediaLock) {
        return m_resolutions[i];
    }

private:
    friend class CameraSource;

    VideoSourceServices& m_services;
    char m_friendlyName[kCameraNameSize];
    char m_name[kCameraNameSize];
    uint32_t m_id = 0;
    bool m_registered = false;
    CameraResolution m_resolutions[kCameraResolutions] VN_GUARDED_BY(mediaLock);
    uint32_t m_resolutionCount VN_GUARDED_BY(mediaLock) = 0;
    bool m_seen VN_GUARDED_BY(mediaLock) = false;  // during a merge
};

class CameraSource : public VideoSource, public StatusReportSource {
public:
    // Creates the video_io object, enters it with reports (when given) as
    // the camera source, then switches its diagnostics on and asks it for
    // its cameras: the answer finds the source and its handlers in place.
    explicit CameraSource(VideoSourceServices& services, StatusReportDispatcher* reports = nullptr,
                          VideoDeviceEventHandler* deviceHandler = nullptr,
                          VideoEventHandler* muteListener = nullptr);
    // Leaves the dispatcher and gives the devices back (a test's source; the
    // process's lives on).
    ~CameraSource() override;

    // ---- the shell and the in-call windows (take the media lock) ----
    // Visits the cameras in list order (device id order) holding the media
    // lock; the count. enumerator may be null (count only).
    uint32_t enumerate(MediaDeviceEnumerator* enumerator);
    // A device of the list, or null for none; a device not (or no longer) in
    // the list is ignored.
    void selectDevice(MediaDeviceInterface* device);
    void setCameraMuted(bool muted);
    void startSelfView();
    void stopSelfView();
    // 0 RGB32, 1 YUV420 (other values make the bitmapifier but configure
    // nothing).
    void setPreviewFormat(int format);
    videosurface* getPreviewSurface(int64_t time, uint32_t width, uint32_t height);
    // 0 low CPU, 1 balanced, 2 high CPU; other values send nothing.
    void setCpuTradeoff(int tradeoff);
    void showPropertyPage(uint64_t parentWindow);
    void writeDiagnostics(TextWriter* writer);
    // Any thread, no lock.
    bool isMuted() const { return m_mutedFlag.load(); }
    void setMuteListener(VideoEventHandler* listener) { m_muteListener.store(listener); }
    void setDeviceEventHandler(VideoDeviceEventHandler* handler) { m_deviceHandler.store(handler); }

    // ---- the transmit half (media lock held) ----
    void setSessionListener(VideoEventHandler* listener) VN_REQUIRES(mediaLock) {
        m_sessionListener = listener;
    }
    bool started() const VN_REQUIRES(mediaLock) { return m_started; }
    uint32_t selfViewCount() const VN_REQUIRES(mediaLock) { return m_selfViewCount; }

    // ---- the status-report dispatcher (no media lock held) ----
    // Merges the record's camera list (first and last batches).
    void mergeDevices(const CameraEnumerationStatus& list);
    void sourceReport(uint64_t handle, const StatusRecord& record) override;

    // MediaSource, under the media lock: muting deactivates (disconnects
    // from the consumer, then stop), unmuting activates; then the session
    // listener hears, and the input is evaluated again. The mute listener
    // is called by setCameraMuted, after the lock is given back.
    void setMuted(bool muted) override VN_REQUIRES(mediaLock);
    void consumerAttached() override VN_REQUIRES(mediaLock) { reevaluateInput(); }
    void consumerDetached() override VN_REQUIRES(mediaLock) { reevaluateInput(); }

private:
    struct Notice {
        enum Kind { Added, Removed, Chosen } kind;
        int32_t id;
    };

    // Gives the object a camera exactly while someone needs its picture.
    void reevaluateInput() VN_REQUIRES(mediaLock);
    void sendInput(const char* format, const CameraDevice* device) VN_REQUIRES(mediaLock);
    // Stores the choice and programs the object; the device id to announce.
    int32_t selectLocked(CameraDevice* device) VN_REQUIRES(mediaLock);
    CameraDevice* findByFriendlyName(const char* friendlyName) VN_REQUIRES(mediaLock);
    bool listed(const MediaDeviceInterface* device) VN_REQUIRES(mediaLock);
    void announce(const Notice* notices, size_t count);

    bool m_started VN_GUARDED_BY(mediaLock) = false;
    bool m_active VN_GUARDED_BY(mediaLock) = true;
    StatusReportDispatcher* const m_reports;  // the creator's, or null
    std::atomic<bool> m_mutedFlag{false};
    std::atomic<VideoEventHandler*> m_muteListener{nullptr};                  // the models'
    std::atomic<VideoDeviceEventHandler*> m_deviceHandler{nullptr};           // the shell's
    VideoEventHandler* m_sessionListener VN_GUARDED_BY(mediaLock) = nullptr;  // a half's
    // The list, in device id order.
    std::map<uint32_t, std::unique_ptr<CameraDevice>> m_devices VN_GUARDED_BY(mediaLock);
    CameraDevice* m_selected VN_GUARDED_BY(mediaLock) = nullptr;  // one of m_devices
};

}  // namespace Media
}  // namespace ClientCore
