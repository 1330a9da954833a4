// The media settings' backend in the program: the devices, selections,
// effects, CPU trade-off, level monitor and microphone mute of the client
// media layer, as the shell's MediaBackend (clients/pc/ui/media_settings.h).
//
// Devices: audio devices come from the audio side, cameras from the camera
// source; the settings hold a device only between acquireMediaDevice and
// releaseMediaDevice (the media layer's device table stays locked for that
// time, GUI thread only). The default audio device shows under a translated
// name of its own; the other names are those the devices report.
//
// Activity: each started self view and level meter holds the media
// framework running (ClientCore::Media::holdMediaActivity) until stopped.
//
// Events: the audio side's device and level notifications, the camera
// source's device notifications and the media layer's diagnostics records
// reach the settings' handler on the thread that caused them (the
// status-report dispatcher or the GUI thread); the handler (the media
// settings object) posts them to the GUI thread. A handler set to null is
// not called any more once setEventHandler returns.
//
// Threads: the MediaBackend calls on the GUI thread; the notifications on
// any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "clients/pc/ui/media_settings.h"

namespace ClientCore {
namespace Media {
class AudioSide;
class CameraSource;
class MediaDeviceInterface;
class MediaEventHandler;
}  // namespace Media
}  // namespace ClientCore

namespace Desko {

// What the backend reaches of the media layer: the process's by default, a
// test's recording stand-ins otherwise.
class ProgramMediaAccess {
public:
    virtual ~ProgramMediaAccess() = default;
    // Null before the media start-up made them.
    virtual ClientCore::Media::AudioSide* audioSide() = 0;
    virtual ClientCore::Media::CameraSource* cameraSource() = 0;
    // The camera's and the screen grab's trade-off (0 low CPU, 1 balanced, 2 high CPU).
    virtual void setVideoCpuTradeoff(int tradeoff) = 0;
    // The device table: the device holding the table's lock, or null without it.
    virtual ClientCore::Media::MediaDeviceInterface* acquireDevice(uint32_t id) = 0;
    virtual void releaseDevice() = 0;
    // Holds the framework running (true) or lets one hold go (false).
    virtual void holdActivity(bool held) = 0;
    // The one receiver of the media layer's diagnostics records (null: none;
    // none arrives once this returns).
    virtual void setMediaEventHandler(ClientCore::Media::MediaEventHandler* handler) = 0;
};

// The process-wide media layer.
ProgramMediaAccess& processMediaAccess();

class ProgramMediaBackend final : public Ui::MediaBackend {
public:
    explicit ProgramMediaBackend(ProgramMediaAccess& access = processMediaAccess());
    ~ProgramMediaBackend() override;
    ProgramMediaBackend(const ProgramMediaBackend&) = delete;
    ProgramMediaBackend& operator=(const ProgramMediaBackend&) = delete;

    void setEventHandler(Ui::MediaEventHandler* handler) override;
    uint enumerateCaptureDevices(Ui::MediaDeviceEnumerator* visitor) override;
    uint enumeratePlaybackDevices(Ui::MediaDeviceEnumerator* visitor) override;
    uint enumerateCameras(Ui::MediaDeviceEnumerator* visitor) override;
    Ui::MediaDeviceInterface* acquireMediaDevice(uint id) override;
    void releaseMediaDevice(Ui::MediaDeviceInterface* device) override;
    void setCaptureDevice(Ui::MediaDeviceInterface* device) override;
    void setPlaybackDevice(Ui::MediaDeviceInterface* device) override;
    void selectCamera(Ui::MediaDeviceInterface* device) override;
    void setAutomaticGainControl(bool on) override;
    void setNoiseSuppression(bool on) override;
    void setEchoCancellation(bool on) override;
    void setAudioTestOption(int option, bool on) override;
    void setVideoCpuTradeoff(int quality) override;
    void setAllDisplaysQuality(int quality) override;
    bool isMicrophoneMuted() override;
    void startAudioLevelMonitor() override;
    void stopAudioLevelMonitor() override;
    void startAudioTest() override;
    void showCameraPropertyPage(quintptr nativeWindow) override;
    bool hasCameraPropertyPage() override;
    // The camera source's self view through its preview bitmapifier, set to
    // RGB32 on the first start.
    void startSelfView() override;
    void stopSelfView() override;
    QImage selfViewPicture(const QSize& size) override;
    void setCallBandwidth(uint32_t txBitsPerSecond, uint32_t rxBitsPerSecond) override;
    ClientCore::Models::MUTE_STATE getAudioMuteState() override;
    void setAudioMute(bool mute) override;
    QString activeEndpointName() override;

    // The name the settings show for the default audio device.
    static QString defaultDeviceName();

private:
    class Events;

    ProgramMediaAccess& m_access;
    std::unique_ptr<Events> m_events;
    bool m_previewConfigured = false;  // GUI thread
    int m_selfViews = 0;               // starts not yet stopped (GUI thread)
    int m_levelMonitors = 0;           // likewise
};

// At the media start-up, before the media layer is initialised: the fake
// camera when DESKO_FAKE_CAMERA names one (read once; the value is the
// camera's name, at most 127 bytes), then the program's backend for the
// media settings.
void installProgramMediaBackend();

}  // namespace Desko
