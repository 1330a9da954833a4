// Camera lists as the framework reports them: each chunk of the input (cut
// at NUL bytes) is the body of a "CameraDeviceEnumeration" report, parsed by
// the status-report parser and merged by the camera source, which is then
// made to open, switch and close its camera. Whatever the names hold, every
// text the camera sends keeps its own lines: an "input" line carries one
// name of at most 127 bytes without control characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "client_core/media/video/sources/camera_source.h"

namespace {

namespace Media = ClientCore::Media;

// The name line of an "input" text, checked; anything else is fine.
void checkInput(const char* text) {
    if (std::strncmp(text, "input ", 6) != 0) return;
    const char* name = text + 6;
    const char* end = std::strchr(name, '\n');
    if (!end || end - name > 127) std::abort();
    for (const char* p = name; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) std::abort();
    }
    const char* rest = end + 1;
    if (*rest && std::strcmp(rest, "muted yes\n") != 0 && std::strcmp(rest, "muted no\n") != 0)
        std::abort();
}

class Services final : public Media::VideoSourceServices {
public:
    int control(uint64_t, const char* text, const void*, uint32_t) override {
        checkInput(text);
        return 0;
    }
    uint64_t create(const char*) override { return ++m_handle; }
    void connectIndexed(uint64_t, uint8_t, uint64_t, uint8_t) override {}
    videosurface* getSurface(uint64_t, int64_t, uint32_t, uint32_t) override { return nullptr; }
    int32_t registerDevice(Media::MediaDeviceInterface*) override {
        for (int32_t id = 0; id < 256; ++id) {
            if (!m_used[id]) {
                m_used[id] = true;
                return id;
            }
        }
        return -1;
    }
    void unregisterDevice(uint32_t id) override {
        if (id >= 256 || !m_used[id]) std::abort();
        m_used[id] = false;
    }
    // One thread: no lock needed.
    void lockMedia() override VN_NO_THREAD_SAFETY_ANALYSIS {}
    void unlockMedia() override VN_NO_THREAD_SAFETY_ANALYSIS {}
    bool readConfiguration(const char*, char*, size_t) override { return false; }
    void startWindowMonitor(uint32_t,
                            ClientCore::QtUi::ProcessWindowMonitorEventHandler*) override {}
    void stopWindowMonitor() override {}
    bool useNewScreenGrab() override { return false; }
    void shareSound(bool) override {}
    void print(const char*) override {}

    bool anyUsed() const {
        for (bool used : m_used) {
            if (used) return true;
        }
        return false;
    }

private:
    uint64_t m_handle = 0;
    bool m_used[256] = {};
};

class Chooser final : public Media::MediaDeviceEnumerator {
public:
    void device(Media::MediaDeviceInterface* device, bool) override { last = device; }
    Media::MediaDeviceInterface* last = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Services services;
    static Media::StatusReportDispatcher dispatcher;  // not started: rounds run here
    {
        Media::CameraSource camera(services);
        const uint64_t io = camera.objectHandle();
        dispatcher.setCameraSource(io, &camera);
        size_t at = 0;
        uint32_t round = 0;
        while (at <= size && round < 16) {
            const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data + at, 0, size - at));
            const size_t end = nul ? static_cast<size_t>(nul - data) : size;
            std::string text("CameraDeviceEnumeration\n");
            text.append(reinterpret_cast<const char*>(data + at), end - at);
            dispatcher.statusCallback(io, 5, text.c_str());
            dispatcher.dispatchPending();
            switch (round++ % 4) {
                case 0:
                    camera.startSelfView();
                    break;
                case 1: {
                    Chooser chooser;
                    camera.enumerate(&chooser);
                    camera.selectDevice(chooser.last);
                    break;
                }
                case 2:
                    camera.setCameraMuted(round % 8 == 3);
                    break;
                default:
                    camera.stopSelfView();
                    break;
            }
            at = end + 1;
        }
        dispatcher.setCameraSource(0, nullptr);
    }
    // Every device id went back with its camera.
    if (services.anyUsed()) std::abort();
    return 0;
}
