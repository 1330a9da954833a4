// Recording stand-ins for the video sources' tests: services that record
// every framework call, device id and print, and handlers that record what
// they hear. Any thread: each records under its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client_core/media/video/sources/camera_source.h"
#include "client_core/media/video/sources/video_source_services.h"
#include "platform/annotations/annotated_mutex.h"

namespace VideoSourcesTest {

struct Message {
    uint64_t object;
    std::string text;
    std::vector<uint8_t> data;
};

struct Connection {
    uint64_t producer;
    uint8_t producerIndex;
    uint64_t consumer;
    uint8_t consumerIndex;
};

class RecordingServices : public ClientCore::Media::VideoSourceServices {
public:
    int control(uint64_t object, const char* text, const void* data, uint32_t length) override;
    uint64_t create(const char* type) override;
    void connectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                        uint8_t consumerIndex) override;
    videosurface* getSurface(uint64_t bitmapifier, int64_t time, uint32_t width,
                             uint32_t height) override;
    int32_t registerDevice(ClientCore::Media::MediaDeviceInterface* device) override;
    void unregisterDevice(uint32_t id) override;
    void lockMedia() override;
    void unlockMedia() override;
    bool readConfiguration(const char* key, char* buffer, size_t size) override;
    void startWindowMonitor(uint32_t window,
                            ClientCore::QtUi::ProcessWindowMonitorEventHandler* handler) override;
    void stopWindowMonitor() override;
    bool useNewScreenGrab() override;
    void shareSound(bool on) override;
    void print(const char* text) override;

    // ---- set-up ----
    void setConfiguration(const std::string& key, const std::string& value);
    void setHelperInstalled(bool installed);
    void setDeviceTableSize(uint32_t size);
    // Monitor calls go to the real process-window monitor as well.
    void useRealMonitor(bool on);

    // ---- what was recorded ----
    std::vector<Message> messages();
    // The texts sent to object (all objects for 0).
    std::vector<std::string> texts(uint64_t object = 0);
    std::vector<std::string> textsSince(size_t first, uint64_t object = 0);
    size_t messageCount();
    void clearMessages();
    uint64_t handleOf(const std::string& type);  // the latest object of the type
    size_t createdCount(const std::string& type);
    std::vector<Connection> connections();
    std::vector<std::string> surfaceRequests();
    std::vector<uint32_t> registeredIds();  // ids given out and not given back
    std::string printed();
    std::vector<uint32_t> monitorStarts();
    size_t monitorStops();
    // Each shareSound call in order: "on" or "off".
    std::vector<std::string> shareSounds();
    ClientCore::QtUi::ProcessWindowMonitorEventHandler* monitorHandler();
    // True while this thread's test holds the media lock (for checks).
    bool mediaLockHeld();

private:
    VnStdMutex m_media;  // stands in for "mediaMutex"
    VnStdMutex m_mutex;
    std::vector<Message> m_messages VN_GUARDED_BY(m_mutex);
    std::vector<std::pair<std::string, uint64_t>> m_created VN_GUARDED_BY(m_mutex);
    uint64_t m_nextHandle VN_GUARDED_BY(m_mutex) = 100;
    std::vector<Connection> m_connections VN_GUARDED_BY(m_mutex);
    std::vector<std::string> m_surfaceRequests VN_GUARDED_BY(m_mutex);
    std::map<uint32_t, bool> m_ids VN_GUARDED_BY(m_mutex);  // id -> in use
    uint32_t m_tableSize VN_GUARDED_BY(m_mutex) = 256;
    std::map<std::string, std::string> m_configuration VN_GUARDED_BY(m_mutex);
    bool m_helper VN_GUARDED_BY(m_mutex) = false;
    bool m_realMonitor VN_GUARDED_BY(m_mutex) = false;
    std::string m_printed VN_GUARDED_BY(m_mutex);
    std::vector<uint32_t> m_monitorStarts VN_GUARDED_BY(m_mutex);
    size_t m_monitorStops VN_GUARDED_BY(m_mutex) = 0;
    std::vector<std::string> m_shareSounds VN_GUARDED_BY(m_mutex);
    ClientCore::QtUi::ProcessWindowMonitorEventHandler* m_monitorHandler VN_GUARDED_BY(m_mutex) =
        nullptr;
    bool m_mediaHeld VN_GUARDED_BY(m_mutex) = false;
};

// What a video device handler heard: "added N", "removed N", "chosen N".
class RecordingDeviceHandler : public ClientCore::Media::VideoDeviceEventHandler {
public:
    void sourceAdded(uint32_t id) override;
    void sourceRemoved(uint32_t id) override;
    void sourceChosen(int32_t id) override;
    std::vector<std::string> events();
    void clear();

private:
    VnStdMutex m_mutex;
    std::vector<std::string> m_events VN_GUARDED_BY(m_mutex);
};

class RecordingVideoHandler : public ClientCore::Media::VideoEventHandler {
public:
    void cameraMuted(bool muted) override;
    std::vector<bool> heard();

private:
    VnStdMutex m_mutex;
    std::vector<bool> m_heard VN_GUARDED_BY(m_mutex);
};

// The devices an enumeration visited: "friendly name|name|selected".
class RecordingEnumerator : public ClientCore::Media::MediaDeviceEnumerator {
public:
    void device(ClientCore::Media::MediaDeviceInterface* device, bool selected) override;
    std::vector<std::string> seen;
    std::vector<ClientCore::Media::MediaDeviceInterface*> devices;
};

// A camera list record: each device as {friendly name, name}; resolutions
// none.
struct CameraEntry {
    const char* friendlyName;
    const char* name;
};
ClientCore::Media::CameraEnumerationStatus cameraList(bool first, bool last,
                                                      std::vector<CameraEntry> devices);

}  // namespace VideoSourcesTest
