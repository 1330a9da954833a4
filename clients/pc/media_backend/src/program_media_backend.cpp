#include "clients/pc/media_backend/program_media_backend.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "client_core/media/audio/audio_side.h"
#include "client_core/media/media.h"
#include "client_core/media/video/sources/camera_source.h"
#include "client_core/media/video/sources/video_sources.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/ui/video_display/video_display_window.h"
#include "media/media_framework/video_objects/mf_video_io.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/camera/camera_fake.h"
#include "platform/display/display.h"

namespace Desko {

namespace Media = ClientCore::Media;

namespace {

constexpr size_t kDeviceTextSize = 128;

// One device of the media layer as the settings see it: the names are read
// once, the media layer's device stays valid while the caller holds it
// (an enumeration's visit, or the device table's lock).
class ProgramMediaDevice final : public Ui::MediaDeviceInterface {
public:
    explicit ProgramMediaDevice(Media::MediaDeviceInterface* device)
        : m_device(device), m_id(device->deviceId()) {
        char text[kDeviceTextSize] = {};
        if (device->isDefault()) {
            m_name = ProgramMediaBackend::defaultDeviceName();
        } else {
            device->getName(text, sizeof text);
            text[sizeof text - 1] = '\0';
            m_name = QString::fromUtf8(text);
        }
        char guid[kDeviceTextSize] = {};
        if (device->getGuid(guid, sizeof guid)) {
            guid[sizeof guid - 1] = '\0';
            m_identity = QString::fromUtf8(guid);
        }
    }
    QString displayName() const override { return m_name; }
    QString identity() const override { return m_identity; }
    uint id() const override { return m_id; }
    Media::MediaDeviceInterface* device() const { return m_device; }

private:
    Media::MediaDeviceInterface* m_device;
    uint m_id;
    QString m_name;
    QString m_identity;
};

// The media layer's device behind a settings device (null for a foreign one).
Media::MediaDeviceInterface* layerDevice(Ui::MediaDeviceInterface* device) {
    auto* own = dynamic_cast<ProgramMediaDevice*>(device);
    return own ? own->device() : nullptr;
}

// Hands each device of an audio walk to the settings' visitor.
class AudioVisit final : public Media::MediaDeviceEnumerator {
public:
    explicit AudioVisit(Ui::MediaDeviceEnumerator* visitor) : m_visitor(visitor) {}
    void device(Media::MediaDeviceInterface* device, bool selected) override {
        ProgramMediaDevice shown(device);
        m_visitor->device(&shown, selected);
    }

private:
    Ui::MediaDeviceEnumerator* m_visitor;
};

// The camera source walks its list under the media lock, which a visitor
// that selects a camera takes again: the walk only notes the ids.
class CameraIds final : public Media::MediaDeviceEnumerator {
public:
    void device(Media::MediaDeviceInterface* device, bool selected) override {
        ids.emplace_back(device->deviceId(), selected);
    }
    std::vector<std::pair<uint32_t, bool>> ids;
};

class ProcessMediaAccess final : public ProgramMediaAccess {
public:
    Media::AudioSide* audioSide() override { return Media::audioSide(); }
    Media::CameraSource* cameraSource() override { return Media::cameraSource(); }
    void setVideoCpuTradeoff(int tradeoff) override { Media::setVideoCpuTradeoff(tradeoff); }
    Media::MediaDeviceInterface* acquireDevice(uint32_t id) override {
        return Media::acquireMediaDevice(id);
    }
    void releaseDevice() override { Media::releaseMediaDevice(); }
    void holdActivity(bool held) override {
        if (held)
            Media::holdMediaActivity();
        else
            Media::releaseMediaActivity();
    }
    void setMediaEventHandler(Media::MediaEventHandler* handler) override {
        Media::setMediaEventHandler(handler);
    }
};

// Plays the fake camera's streaming thread: a frame every 33 ms while the
// camera is started; asleep while it is not, as a real camera's stream
// would be. Stopped at the program's exit; the fake itself lives for the
// process.
class FakeCameraFeeder {
public:
    explicit FakeCameraFeeder(camera_fake* fake) : m_thread([this, fake] { run(fake); }) {}
    ~FakeCameraFeeder() {
        m_stop.store(true);
        m_thread.join();
    }
    FakeCameraFeeder(const FakeCameraFeeder&) = delete;
    FakeCameraFeeder& operator=(const FakeCameraFeeder&) = delete;

private:
    void run(camera_fake* fake) {
        const auto start = std::chrono::steady_clock::now();
        while (!m_stop.load()) {
            if (!camera_fake_wait_started(fake, 0, kStopCheckMs)) continue;
            const std::chrono::duration<double> since = std::chrono::steady_clock::now() - start;
            camera_fake_deliver(fake, 0, since.count(), CAMERA_FAKE_FAULT_NONE);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    }

    // How long the stop waits for an idle feeder at most.
    static constexpr int kStopCheckMs = 500;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// What the video_io objects reach the machine through: the widget display
// (on the GUI thread) for their "output" windows, and the fake camera the
// program was asked for (lives for the process) instead of V4L2.
void installMediaPlatform() {
    mf_video_io_platform platform;
    platform.display = [](const char* title, int w, int h) {
        std::unique_ptr<DisplayInterface> d = createGuiThreadDisplay(title, w, h);
        return d ? std::move(d) : createHeadlessDisplay(w, h);
    };
    const char* name = std::getenv("DESKO_FAKE_CAMERA");
    if (name && *name && std::strlen(name) < kDeviceTextSize) {
        static const camera_backend_mode kModes[] = {
            {CAMERA_FOURCC_I420, 640, 480, 333333},
            {CAMERA_FOURCC_I420, 1280, 720, 333333},
        };
        if (camera_fake* fake = camera_fake_create()) {
            camera_fake_add_device(fake, name, kModes, 2);
            static FakeCameraFeeder feeder(fake);
            static camera_backend_ops ops = camera_fake_ops(fake);
            platform.camera = &ops;
        }
    }
    mf_video_io_set_platform(platform);
}

}  // namespace

// The media layer's notifications, passed to the settings' handler. The
// handler is called holding this object's mutex, so that none reaches a
// handler that was taken away.
class ProgramMediaBackend::Events final : public Media::AudioDeviceEventHandler,
                                          public Media::AudioLevelHandler {
public:
    void setHandler(Ui::MediaEventHandler* handler) {
        VnStdLock hold(m_mutex);
        m_handler = handler;
    }

    void sourceAdded(uint32_t id) override { pass(&Ui::MediaEventHandler::audioSourceAdded, id); }
    void sourceRemoved(uint32_t id) override {
        pass(&Ui::MediaEventHandler::audioSourceRemoved, id);
    }
    void sourceChosen(uint32_t id) override { pass(&Ui::MediaEventHandler::audioSourceChosen, id); }
    void sinkAdded(uint32_t id) override { pass(&Ui::MediaEventHandler::audioSinkAdded, id); }
    void sinkRemoved(uint32_t id) override { pass(&Ui::MediaEventHandler::audioSinkRemoved, id); }
    void sinkChosen(uint32_t id) override { pass(&Ui::MediaEventHandler::audioSinkChosen, id); }

    void muted(bool muted) override {
        VnStdLock hold(m_mutex);
        if (m_handler) m_handler->muted(muted);
    }
    void level(float level) override {
        VnStdLock hold(m_mutex);
        if (m_handler) m_handler->level(level);
    }

    void pass(void (Ui::MediaEventHandler::*event)(uint), uint32_t id) {
        VnStdLock hold(m_mutex);
        if (m_handler) (m_handler->*event)(id);
    }
    void passDiagnostics(const Ui::MediaDiagnostics& record) {
        VnStdLock hold(m_mutex);
        if (m_handler) m_handler->diagnostics(record);
    }

    // The media layer's diagnostics records, one severity per warning kind.
    class Diagnostics final : public Media::MediaEventHandler {
    public:
        explicit Diagnostics(Events& events) : m_events(events) {}
        void diagnostics(const Media::MediaDiagnostics& record) override {
            static_assert(Media::kMediaDiagnosticsLevels == Ui::kMediaWarningKinds,
                          "one severity per warning kind on both sides");
            Ui::MediaDiagnostics copy;
            std::copy(std::begin(record.words), std::end(record.words), std::begin(copy.levels));
            m_events.passDiagnostics(copy);
        }

    private:
        Events& m_events;
    };
    Diagnostics diagnostics{*this};

    // The camera source's notifications (their names are the audio ones').
    class Cameras final : public Media::VideoDeviceEventHandler {
    public:
        explicit Cameras(Events& events) : m_events(events) {}
        void sourceAdded(uint32_t id) override {
            m_events.pass(&Ui::MediaEventHandler::videoAdded, id);
        }
        void sourceRemoved(uint32_t id) override {
            m_events.pass(&Ui::MediaEventHandler::videoRemoved, id);
        }
        // None chosen (-1) matches no box item.
        void sourceChosen(int32_t id) override {
            m_events.pass(&Ui::MediaEventHandler::videoChosen, static_cast<uint32_t>(id));
        }

    private:
        Events& m_events;
    };
    Cameras cameras{*this};

private:
    VnStdMutex m_mutex;
    Ui::MediaEventHandler* m_handler VN_GUARDED_BY(m_mutex) = nullptr;
};

ProgramMediaAccess& processMediaAccess() {
    static ProcessMediaAccess access;
    return access;
}

ProgramMediaBackend::ProgramMediaBackend(ProgramMediaAccess& access)
    : m_access(access), m_events(new Events) {}

ProgramMediaBackend::~ProgramMediaBackend() {
    setEventHandler(nullptr);
}

QString ProgramMediaBackend::defaultDeviceName() {
    // One line: the catalogue check reads the context beside the key.
    // clang-format off
    return QCoreApplication::translate("Desko::Ui::AudioSettings", "lan_call_settings_default_device");
    // clang-format on
}

void ProgramMediaBackend::setEventHandler(Ui::MediaEventHandler* handler) {
    Media::AudioSide* audio = m_access.audioSide();
    Media::CameraSource* camera = m_access.cameraSource();
    if (handler) {
        m_events->setHandler(handler);
        if (audio) {
            audio->setDeviceEventHandler(m_events.get());
            // Level reports start with the handler.
            audio->setLevelHandler(m_events.get());
        }
        if (camera) camera->setDeviceEventHandler(&m_events->cameras);
        m_access.setMediaEventHandler(&m_events->diagnostics);
        return;
    }
    m_access.setMediaEventHandler(nullptr);
    if (audio) {
        audio->setLevelHandler(nullptr);
        audio->setDeviceEventHandler(nullptr);
    }
    if (camera) camera->setDeviceEventHandler(nullptr);
    // A notification under way finishes before this returns.
    m_events->setHandler(nullptr);
}

uint ProgramMediaBackend::enumerateCaptureDevices(Ui::MediaDeviceEnumerator* visitor) {
    Media::AudioSide* audio = m_access.audioSide();
    if (!audio) return 0;
    AudioVisit visit(visitor);
    return audio->enumerateCaptureDevices(visitor ? &visit : nullptr);
}

uint ProgramMediaBackend::enumeratePlaybackDevices(Ui::MediaDeviceEnumerator* visitor) {
    Media::AudioSide* audio = m_access.audioSide();
    if (!audio) return 0;
    AudioVisit visit(visitor);
    return audio->enumeratePlaybackDevices(visitor ? &visit : nullptr);
}

uint ProgramMediaBackend::enumerateCameras(Ui::MediaDeviceEnumerator* visitor) {
    Media::CameraSource* camera = m_access.cameraSource();
    if (!camera) return 0;
    if (!visitor) return camera->enumerate(nullptr);
    CameraIds walk;
    camera->enumerate(&walk);
    uint visited = 0;
    for (const auto& entry : walk.ids) {
        // A camera removed meanwhile is left out (its id may even name
        // another kind of device by now).
        Media::MediaDeviceInterface* device = m_access.acquireDevice(entry.first);
        if (!device) continue;
        if (dynamic_cast<Media::CameraDevice*>(device)) {
            ProgramMediaDevice shown(device);
            visitor->device(&shown, entry.second);
            ++visited;
        }
        m_access.releaseDevice();
    }
    return visited;
}

Ui::MediaDeviceInterface* ProgramMediaBackend::acquireMediaDevice(uint id) {
    Media::MediaDeviceInterface* device = m_access.acquireDevice(id);
    if (!device) return nullptr;
    return new ProgramMediaDevice(device);
}

void ProgramMediaBackend::releaseMediaDevice(Ui::MediaDeviceInterface* device) {
    if (!device) return;
    delete device;
    m_access.releaseDevice();
}

void ProgramMediaBackend::setCaptureDevice(Ui::MediaDeviceInterface* device) {
    Media::MediaDeviceInterface* chosen = layerDevice(device);
    Media::AudioSide* audio = m_access.audioSide();
    if (audio && chosen) audio->setCaptureDevice(chosen);
}

void ProgramMediaBackend::setPlaybackDevice(Ui::MediaDeviceInterface* device) {
    Media::MediaDeviceInterface* chosen = layerDevice(device);
    Media::AudioSide* audio = m_access.audioSide();
    if (audio && chosen) audio->setPlaybackDevice(chosen);
}

void ProgramMediaBackend::selectCamera(Ui::MediaDeviceInterface* device) {
    Media::MediaDeviceInterface* chosen = layerDevice(device);
    Media::CameraSource* camera = m_access.cameraSource();
    if (camera && chosen) camera->selectDevice(chosen);
}

void ProgramMediaBackend::setAutomaticGainControl(bool on) {
    if (Media::AudioSide* audio = m_access.audioSide()) audio->setAutomaticGainControl(on);
}

void ProgramMediaBackend::setNoiseSuppression(bool on) {
    if (Media::AudioSide* audio = m_access.audioSide()) audio->setNoiseSuppression(on);
}

void ProgramMediaBackend::setEchoCancellation(bool on) {
    if (Media::AudioSide* audio = m_access.audioSide()) audio->setEchoCancellation(on);
}

void ProgramMediaBackend::setAudioTestOption(int option, bool on) {
    if (option < 0 || option >= static_cast<int>(Media::kAudioTestOptions)) return;
    if (Media::AudioSide* audio = m_access.audioSide())
        audio->setAudioTestOption(on, static_cast<uint32_t>(option));
}

void ProgramMediaBackend::setVideoCpuTradeoff(int quality) {
    m_access.setVideoCpuTradeoff(quality);
}

void ProgramMediaBackend::setAllDisplaysQuality(int quality) {
    Ui::VideoDisplayWindow::setQualityForAll(quality);
}

bool ProgramMediaBackend::isMicrophoneMuted() {
    Media::AudioSide* audio = m_access.audioSide();
    return audio && audio->microphoneMuted();
}

// The meter's microphone and its reports need the framework running.
void ProgramMediaBackend::startAudioLevelMonitor() {
    Media::AudioSide* audio = m_access.audioSide();
    if (!audio) return;
    m_access.holdActivity(true);
    ++m_levelMonitors;
    audio->startLevelMonitor();
}

void ProgramMediaBackend::stopAudioLevelMonitor() {
    Media::AudioSide* audio = m_access.audioSide();
    if (!audio || m_levelMonitors == 0) return;
    --m_levelMonitors;
    audio->stopLevelMonitor();
    m_access.holdActivity(false);
}

void ProgramMediaBackend::startAudioTest() {
    if (Media::AudioSide* audio = m_access.audioSide()) audio->startAudioTest();
}

void ProgramMediaBackend::showCameraPropertyPage(quintptr nativeWindow) {
    if (Media::CameraSource* camera = m_access.cameraSource())
        camera->showPropertyPage(static_cast<uint64_t>(nativeWindow));
}

bool ProgramMediaBackend::hasCameraPropertyPage() {
    // This platform's cameras (V4L2, the fake) have no pages of their own:
    // the framework answers the request with an error.
    return false;
}

void ProgramMediaBackend::startSelfView() {
    Media::CameraSource* camera = m_access.cameraSource();
    if (!camera) return;
    // The preview bitmapifier is made by the first format request and kept.
    if (!m_previewConfigured) {
        camera->setPreviewFormat(0);
        m_previewConfigured = true;
    }
    // The camera's pictures and the preview need the framework running.
    m_access.holdActivity(true);
    camera->startSelfView();
    ++m_selfViews;
}

void ProgramMediaBackend::stopSelfView() {
    Media::CameraSource* camera = m_access.cameraSource();
    // Only what was started is stopped (the camera source asserts on more).
    if (!camera || m_selfViews == 0) return;
    --m_selfViews;
    camera->stopSelfView();
    m_access.holdActivity(false);
}

QImage ProgramMediaBackend::selfViewPicture(const QSize& size) {
    Media::CameraSource* camera = m_access.cameraSource();
    if (!camera || m_selfViews == 0) return QImage();
    const uint32_t width = static_cast<uint32_t>(std::max(0, size.width()));
    const uint32_t height = static_cast<uint32_t>(std::max(0, size.height()));
    videosurface* surface = camera->getPreviewSurface(0, width, height);
    if (!surface) return QImage();
    QImage picture;
    if (surface->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32 && surface->rgb && surface->width > 0 &&
        surface->height > 0 && surface->stride_rgb >= surface->width) {
        videosurface_wait_rows(surface, VIDEOSURFACE_PLANE_LUMA);
        picture = QImage(surface->width, surface->height, QImage::Format_RGB32);
        for (int y = 0; y < surface->height && !picture.isNull(); ++y) {
            std::memcpy(picture.scanLine(y),
                        surface->rgb + static_cast<size_t>(y) * surface->stride_rgb,
                        static_cast<size_t>(surface->width) * 4);
        }
    }
    videosurface_destroy(surface);
    return picture;
}

void ProgramMediaBackend::setCallBandwidth(uint32_t txBitsPerSecond, uint32_t rxBitsPerSecond) {
    // The models keep the pair for the calls' media sessions.
    Models::setCallBandwidth(txBitsPerSecond, rxBitsPerSecond);
}

ClientCore::Models::MUTE_STATE ProgramMediaBackend::getAudioMuteState() {
    return Models::getAudioMuteState();
}

void ProgramMediaBackend::setAudioMute(bool mute) {
    if (Media::AudioSide* audio = m_access.audioSide()) audio->setMicrophoneMuted(mute);
}

QString ProgramMediaBackend::activeEndpointName() {
    return QString();
}

void installProgramMediaBackend() {
    installMediaPlatform();
    static ProgramMediaBackend backend;
    Ui::setMediaBackend(&backend);
}

}  // namespace Desko
