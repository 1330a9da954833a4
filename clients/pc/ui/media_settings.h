// The user's media choices (microphone, speakers, camera, audio processing,
// video quality, call bandwidth) kept in the settings store (groups audio,
// video and call), applied to the media layer at start-up and on each
// change, and shown in the call-device panel and the advanced settings.
//
// MediaSettingsObject is the one object that receives the media layer's
// device, level, mute and diagnostics callbacks (on media-layer threads) and
// re-emits them as Qt signals on the GUI thread; it re-selects the stored
// device whenever a device of that identity is added. The media layer and
// the few model operations used here are reached through MediaBackend (the
// client media layer's binding in the program, fakes in tests). Panels are
// GUI-thread widgets that listen to the object's signals.
#pragma once

#include <QComboBox>
#include <QImage>
#include <QItemDelegate>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "client_core/models/client_core_models.h"
#include "clients/pc/ui/camera_view.h"
#include "clients/pc/ui/common_widgets.h"
#include "platform/annotations/annotated_mutex.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QToolButton;
class TextWriter;

namespace Desko {
namespace Ui {

// One device of the media layer; valid between acquire and release.
class MediaDeviceInterface {
public:
    virtual ~MediaDeviceInterface() = default;
    virtual QString displayName() const = 0;
    // The device's GUID text; empty for a device without one.
    virtual QString identity() const = 0;
    virtual uint id() const = 0;
};

class MediaDeviceEnumerator {
public:
    virtual ~MediaDeviceEnumerator() = default;
    virtual void device(MediaDeviceInterface* device, bool isSelected) = 0;
};

// The media engine's warnings, handed over whole: one severity per warning
// kind in the media layer's order, 0 while the condition is absent.
constexpr uint32_t kMediaWarningKinds = 26;
struct MediaDiagnostics {
    uint32_t levels[kMediaWarningKinds] = {};
};

// The media layer's callbacks (any media-layer thread).
class MediaEventHandler {
public:
    virtual ~MediaEventHandler() = default;
    virtual void diagnostics(const MediaDiagnostics& diagnostics) = 0;
    virtual void videoAdded(uint handle) = 0;
    virtual void videoRemoved(uint handle) = 0;
    virtual void videoChosen(uint handle) = 0;
    virtual void audioSourceAdded(uint handle) = 0;
    virtual void audioSourceRemoved(uint handle) = 0;
    virtual void audioSourceChosen(uint handle) = 0;
    virtual void audioSinkAdded(uint handle) = 0;
    virtual void audioSinkRemoved(uint handle) = 0;
    virtual void audioSinkChosen(uint handle) = 0;
    virtual void muted(bool muted) = 0;
    virtual void level(float level) = 0;
};

// What the settings use of the media layer and the models (GUI thread
// unless said).
class MediaBackend {
public:
    virtual ~MediaBackend() = default;
    // Registers the one handler (level reporting starts with it).
    virtual void setEventHandler(MediaEventHandler* handler) = 0;
    virtual uint enumerateCaptureDevices(MediaDeviceEnumerator* visitor) = 0;
    virtual uint enumeratePlaybackDevices(MediaDeviceEnumerator* visitor) = 0;
    // visitor may be null: only the count.
    virtual uint enumerateCameras(MediaDeviceEnumerator* visitor) = 0;
    virtual MediaDeviceInterface* acquireMediaDevice(uint id) = 0;  // null when gone
    virtual void releaseMediaDevice(MediaDeviceInterface* device) = 0;
    virtual void setCaptureDevice(MediaDeviceInterface* device) = 0;
    virtual void setPlaybackDevice(MediaDeviceInterface* device) = 0;
    virtual void selectCamera(MediaDeviceInterface* device) = 0;
    virtual void setAutomaticGainControl(bool on) = 0;
    virtual void setNoiseSuppression(bool on) = 0;
    virtual void setEchoCancellation(bool on) = 0;
    virtual void setAudioTestOption(int option, bool on) = 0;
    virtual void setVideoCpuTradeoff(int quality) = 0;
    virtual void setAllDisplaysQuality(int quality) = 0;
    virtual bool isMicrophoneMuted() = 0;
    virtual void startAudioLevelMonitor() = 0;
    virtual void stopAudioLevelMonitor() = 0;
    // Plays the test sound on the chosen playback device.
    virtual void startAudioTest() = 0;
    virtual void showCameraPropertyPage(quintptr nativeWindow) = 0;
    // Whether showCameraPropertyPage shows pages of the camera's own (the
    // settings open their camera dialog otherwise).
    virtual bool hasCameraPropertyPage() { return false; }
    // The camera's self view: the camera runs while a start is not yet
    // stopped (starts and stops pair); the latest picture for a view of
    // size, a null image while there is none.
    virtual void startSelfView() {}
    virtual void stopSelfView() {}
    virtual QImage selfViewPicture(const QSize& size) {
        (void)size;
        return QImage();
    }
    // Bits per second, both directions.
    virtual void setCallBandwidth(uint32_t txBitsPerSecond, uint32_t rxBitsPerSecond) = 0;
    virtual ClientCore::Models::MUTE_STATE getAudioMuteState() = 0;
    virtual void setAudioMute(bool mute) = 0;
    virtual QString activeEndpointName() = 0;
};

// The program's backend (a backend without devices until one is set).
void setMediaBackend(MediaBackend* backend);
MediaBackend* mediaBackend();

// Bandwidth steps in kbit/s, in slider order; the last means unlimited.
constexpr int kBandwidthStepCount = 14;
extern const uint32_t kBandwidthSteps[kBandwidthStepCount];
constexpr uint32_t kUnlimitedBandwidth = 4294967295u;
// The highest step at or below kbps (0 below the first step).
int bandwidthStepIndex(uint32_t kbps);
// kbit/s to bit/s in 32 unsigned bits, as the models take it.
inline uint32_t bandwidthBits(uint32_t kbps) {
    return kbps * 1000u;
}
// "High" 2, "Medium" 1, anything else 0.
int videoQualityNumber(const QString& text);

class MediaSettingsObject : public QObject, public MediaEventHandler, public MediaDeviceEnumerator {
    Q_OBJECT

public:
    // Registers with the backend (null: mediaBackend()), selects the stored
    // devices and applies the stored processing, quality and bandwidth.
    explicit MediaSettingsObject(MediaBackend* backend = nullptr);
    ~MediaSettingsObject() override;
    static MediaSettingsObject* instance();
    MediaBackend* backend() const { return m_backend; }
    void currentDiagnostics(MediaDiagnostics* out);

    // MediaEventHandler (media-layer threads).
    void diagnostics(const MediaDiagnostics& diagnostics) override;
    void videoAdded(uint handle) override;
    void videoRemoved(uint handle) override;
    void videoChosen(uint handle) override;
    void audioSourceAdded(uint handle) override;
    void audioSourceRemoved(uint handle) override;
    void audioSourceChosen(uint handle) override;
    void audioSinkAdded(uint handle) override;
    void audioSinkRemoved(uint handle) override;
    void audioSinkChosen(uint handle) override;
    void muted(bool muted) override;
    void level(float level) override;
    // MediaDeviceEnumerator (construction).
    void device(MediaDeviceInterface* device, bool isSelected) override;

signals:
    void signalVideoSourceAdded(Desko::Ui::MediaDeviceInterface* device);
    void signalVideoSourceRemoved(uint handle);
    void signalVideoSourceChosen(uint handle);
    void signalAudioSourceAdded(Desko::Ui::MediaDeviceInterface* device);
    void signalAudioSourceRemoved(uint handle);
    void signalAudioSourceChosen(uint handle);
    void signalAudioSinkAdded(Desko::Ui::MediaDeviceInterface* device);
    void signalAudioSinkRemoved(uint handle);
    void signalAudioSinkChosen(uint handle);
    void signalAudioDeviceMuted(bool muted);
    void signalAudioLevel(float level);
    void signalDiagnostics(const Desko::Ui::MediaDiagnostics& diagnostics);

public slots:
    // The newest diagnostics, told to the listeners on the GUI thread.
    void passDiagnostics();
    void addVideoSource(uint handle);
    void addAudioSource(uint handle);
    void addAudioSink(uint handle);

private:
    enum Kind { KIND_SINK = 0, KIND_SOURCE = 1, KIND_CAMERA = 2 };
    void added(uint handle, int kind);
    void selectIfStored(MediaDeviceInterface* device, int kind);

    MediaBackend* m_backend;  // lives for the program
    int m_kind = KIND_SOURCE;
    VnStdMutex m_diagnosticsMutex;
    MediaDiagnostics m_diagnostics VN_GUARDED_BY(m_diagnosticsMutex);
    bool m_diagnosticsPosted VN_GUARDED_BY(m_diagnosticsMutex) = false;
};

// Every item 17 pixels high.
class QComboboxItemHeightDelegate : public QItemDelegate {
    Q_OBJECT

public:
    using QItemDelegate::QItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A device box: items show the name and carry the device id.
class DeviceBox {
public:
    DeviceBox(QComboBox* box, bool* updating) : m_box(box), m_updating(updating) {}
    void add(MediaDeviceInterface* device);
    void remove(uint id);
    void choose(uint id);

private:
    QComboBox* m_box;
    bool* m_updating;
};

class AudioSettings : public QWidget, public MediaDeviceEnumerator {
    Q_OBJECT

public:
    AudioSettings(bool hideMuteButton, QWidget* parent = nullptr);
    ~AudioSettings() override;
    void device(MediaDeviceInterface* device, bool isSelected) override;

    QComboBox* microphoneBox() const { return m_microphones; }
    QComboBox* speakerBox() const { return m_speakers; }
    QToolButton* muteButton() const { return m_mute; }
    QPushButton* testButton() const { return m_test; }
    QProgressBar* levelBar() const { return m_level; }
    bool isMonitoring() const { return m_monitoring; }

public slots:
    void sourceSelected(int index);
    void sinkSelected(int index);
    void testButtonClicked();
    void addAudioSource(Desko::Ui::MediaDeviceInterface* d);
    void removeAudioSource(uint d);
    void chooseAudioSource(uint d);
    void addAudioSink(Desko::Ui::MediaDeviceInterface* d);
    void removeAudioSink(uint d);
    void chooseAudioSink(uint d);
    void displayAudioLevel(float level);
    void showAudioMuted(bool muted);
    void muteAudioClicked(bool checked);
    void audioMuteChanged(int state);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showMuteButton(bool muted);

    MediaBackend* m_backend;
    QComboBox* m_microphones;
    QToolButton* m_mute;
    QComboBox* m_speakers;
    QPushButton* m_test;
    QProgressBar* m_level;
    bool m_updating = false;
    bool m_monitoring = false;
    QComboBox* m_filling = nullptr;
};

class VideoSettings : public QWidget, public MediaDeviceEnumerator {
    Q_OBJECT

public:
    explicit VideoSettings(QWidget* parent = nullptr);
    void device(MediaDeviceInterface* device, bool isSelected) override;
    QComboBox* cameraBox() const { return m_cameras; }
    QPushButton* settingsButton() const { return m_settings; }
    // The open camera dialog (null when closed).
    CameraSettingsDialog* cameraDialog() const { return m_dialog; }

public slots:
    void sourceSelected(int index);
    void cameraPropertiesPressed();
    void addVideoSource(Desko::Ui::MediaDeviceInterface* d);
    void removeVideoSource(uint d);
    void chooseVideoSource(uint d);

private:
    // Without a camera the box says so (an item naming no device) and it
    // and the settings button are disabled; with one it lists the cameras.
    void showWhetherEmpty();

    MediaBackend* m_backend;
    QComboBox* m_cameras;
    QPushButton* m_settings;
    QPointer<CameraSettingsDialog> m_dialog;
    bool m_updating = false;
};

// The call-device panel of the user menu.
class CallSettings : public SolidBackgroundWidget {
    Q_OBJECT

public:
    CallSettings(bool hideMuteButton, QWidget* parent = nullptr);
    AudioSettings* audio() const { return m_audio; }
    VideoSettings* video() const { return m_video; }

protected:
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}

private:
    AudioSettings* m_audio;
    VideoSettings* m_video;
};

class MoreMicrophoneSettings : public QWidget {
    Q_OBJECT

public:
    explicit MoreMicrophoneSettings(QWidget* parent = nullptr);
    QCheckBox* agcBox() const { return m_agc; }
    QCheckBox* noiseBox() const { return m_noise; }

public slots:
    void agcChanged(int state);
    void noiseSuppressionChanged(int state);

private:
    QCheckBox* m_agc;
    QCheckBox* m_noise;
};

class MoreSpeakersSettings : public QWidget {
    Q_OBJECT

public:
    explicit MoreSpeakersSettings(QWidget* parent = nullptr);
    QCheckBox* echoBox() const { return m_echo; }
    QCheckBox* boostBox() const { return m_boost; }

public slots:
    void echoCancellationChanged(int state);
    void audioBoostChanged(int state);

private:
    QCheckBox* m_echo;
    QCheckBox* m_boost;
};

class QualitySettings : public QWidget {
    Q_OBJECT

public:
    explicit QualitySettings(QWidget* parent = nullptr);
    QComboBox* qualityBox() const { return m_quality; }

public slots:
    void qualitySelected(int index);

private:
    QComboBox* m_quality;
};

class BandwidthSettings : public QWidget {
    Q_OBJECT

public:
    explicit BandwidthSettings(QWidget* parent = nullptr);
    QSlider* txSlider() const { return m_txSlider; }
    QSlider* rxSlider() const { return m_rxSlider; }
    QLabel* txLabel() const { return m_txValue; }
    QLabel* rxLabel() const { return m_rxValue; }

public slots:
    void savePressed();

private:
    QString valueText(int index) const;

    QLabel* m_txValue;
    QSlider* m_txSlider;
    QLabel* m_rxValue;
    QSlider* m_rxSlider;
};

// True when the media layer counts at least one camera.
bool hasCameras();

}  // namespace Ui
}  // namespace Desko

Q_DECLARE_METATYPE(Desko::Ui::MediaDiagnostics)
