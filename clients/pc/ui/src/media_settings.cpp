/*
 * Carries the stored audio, video and bandwidth choices to the media layer and shows them in the
 * settings widgets. MediaSettingsObject registers as the backend's event handler, applies the
 * stored choices once when it is made, and afterwards turns backend events into Qt signals. The
 * widgets fill their boxes by enumerating devices and then follow those signals, which they
 * connect to only if the object already exists when they are built. A change by the user goes the
 * other way, into QSettings and the backend. An updating flag shared with DeviceBox keeps changes
 * made by the program from being taken for the user's.
 */
#include "clients/pc/ui/media_settings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

#include "clients/pc/models/desko_models.h"
#include "clients/pc/ui/camera_view.h"
#include "clients/pc/ui/common_widgets.h"
#include "platform/annotations/annotated_mutex.h"

namespace Desko {
namespace Ui {

// Rates in kbps, in ascending order because bandwidthStepIndex keeps the last entry that is not
// above the value it looks for. The sliders store positions in this table, so their ends are its
// first and last entries.
const uint32_t kBandwidthSteps[kBandwidthStepCount] = {
    100, 200, 300, 400, 500, 600, 800, 1000, 1200, 1500, 2000, 2500, 3000, kUnlimitedBandwidth};

namespace {

// Without a media layer there are no devices and nothing to apply.
class NoMediaBackend : public MediaBackend {
public:
    void setEventHandler(MediaEventHandler*) override {}
    // Returns zero without calling the enumerator, so the device boxes stay empty and hasCameras()
    // is false.
    uint enumerateCaptureDevices(MediaDeviceEnumerator*) override { return 0; }
    uint enumeratePlaybackDevices(MediaDeviceEnumerator*) override { return 0; }
    uint enumerateCameras(MediaDeviceEnumerator*) override { return 0; }
    // Null is the answer for a handle that does not resolve; added() and chooseItem() both stop on
    // it and then release nothing.
    MediaDeviceInterface* acquireMediaDevice(uint) override { return nullptr; }
    void releaseMediaDevice(MediaDeviceInterface*) override {}
    void setCaptureDevice(MediaDeviceInterface*) override {}
    void setPlaybackDevice(MediaDeviceInterface*) override {}
    void selectCamera(MediaDeviceInterface*) override {}
    void setAutomaticGainControl(bool) override {}
    void setNoiseSuppression(bool) override {}
    void setEchoCancellation(bool) override {}
    void setAudioTestOption(int, bool) override {}
    void setVideoCpuTradeoff(int) override {}
    void setAllDisplaysQuality(int) override {}
    bool isMicrophoneMuted() override { return false; }
    void startAudioLevelMonitor() override {}
    void stopAudioLevelMonitor() override {}
    void startAudioTest() override {}
    void showCameraPropertyPage(quintptr) override {}
    // The models keep the pair for the calls' media sessions.
    void setCallBandwidth(uint32_t tx, uint32_t rx) override { Models::setCallBandwidth(tx, rx); }
    ClientCore::Models::MUTE_STATE getAudioMuteState() override {
        return ClientCore::Models::MUTE_STATE_NOT_MUTED;
    }
    void setAudioMute(bool) override {}
    QString activeEndpointName() override { return QString(); }
};

// Null stands for the NoMediaBackend in mediaBackend(). The pointer is borrowed: nothing here
// deletes it.
MediaBackend* g_backend = nullptr;
// The MediaSettingsObject made last, or null; it is set at the end of its constructor and cleared
// by its destructor.
MediaSettingsObject* g_instance = nullptr;

// The fallback covers only a missing key. A stored value that does not convert to a number gives
// 0, which the switches read as off.
int settingInt(const char* key, int fallback) {
    return QSettings().value(QLatin1String(key), fallback).toInt();
}

QString settingText(const char* key) {
    return QSettings().value(QLatin1String(key)).toString();
}

// In kbps. Both a missing key and a value that does not convert give 1500. The result need not be
// one of kBandwidthSteps; the slider rounds it for itself.
uint32_t settingBandwidth(const char* key) {
    bool ok = false;
    const uint value = QSettings().value(QLatin1String(key), 1500u).toUInt(&ok);
    return ok ? value : 1500u;
}

// Reads both directions back from the settings, because the backend takes them as a pair. Callers
// must have stored a new value before they call this.
void applyBandwidth(MediaBackend* backend) {
    backend->setCallBandwidth(bandwidthBits(settingBandwidth("call/txBandwidth")),
                              bandwidthBits(settingBandwidth("call/rxBandwidth")));
}

// One number from 0 (low) to 2 (high) drives both backend settings, so they cannot drift apart.
void applyQuality(MediaBackend* backend, int quality) {
    backend->setVideoCpuTradeoff(quality);
    backend->setAllDisplaysQuality(quality);
}

// Style sheets can select by object name, but Qt does not evaluate them again when only the name
// changes, so the restyle has to follow the rename.
void restyleAs(QWidget* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    restyle(widget);
}

}  // namespace

// Must run before the settings objects are made: MediaSettingsObject, AudioSettings and
// VideoSettings keep the pointer they find in their constructors, while the advanced settings ask
// mediaBackend() at each change. The backend has to outlive those that keep it.
void setMediaBackend(MediaBackend* backend) {
    g_backend = backend;
}

// Never returns null, so callers use the result unchecked.
MediaBackend* mediaBackend() {
    static NoMediaBackend none;
    return g_backend ? g_backend : &none;
}

// Rounds down to a step: 1400 passes 1200 at index 8 but not 1500 at index 9, so the result is 8.
// A value below 100 gives index 0.
int bandwidthStepIndex(uint32_t kbps) {
    int index = 0;
    for (int i = 0; i < kBandwidthStepCount; ++i)
        if (kBandwidthSteps[i] <= kbps) index = i;
    return index;
}

// Compares the fixed words that qualitySelected stores, not the translated texts of the box.
// Anything else, "Low" and an empty text included, gives 0.
int videoQualityNumber(const QString& text) {
    if (text == QLatin1String("High")) return 2;
    if (text == QLatin1String("Medium")) return 1;
    return 0;
}

// Only the count is wanted, so a backend has to accept a null enumerator here.
bool hasCameras() {
    return mediaBackend()->enumerateCameras(nullptr) > 0;
}

// ---- MediaSettingsObject ----

MediaSettingsObject::MediaSettingsObject(MediaBackend* backend)
    : m_backend(backend ? backend : mediaBackend()) {
    // Qt needs the type registered under this name before it can carry a MediaDiagnostics through
    // a queued connection.
    qRegisterMetaType<Desko::Ui::MediaDiagnostics>("Desko::Ui::MediaDiagnostics");
    // The backend holds a plain pointer to this object from here until the destructor takes it
    // back.
    m_backend->setEventHandler(this);
    // The enumerator callback does not say what kind of device it reports, so device() reads
    // m_kind. It must be set before each enumeration, or a device would be compared with the wrong
    // stored key.
    m_kind = KIND_SOURCE;
    m_backend->enumerateCaptureDevices(this);
    m_kind = KIND_SINK;
    m_backend->enumeratePlaybackDevices(this);
    m_kind = KIND_CAMERA;
    m_backend->enumerateCameras(this);
    m_backend->setAutomaticGainControl(settingInt("audio/agc", 1) != 0);
    m_backend->setNoiseSuppression(settingInt("audio/noiseSuppression", 1) != 0);
    m_backend->setEchoCancellation(settingInt("audio/echoCancellation", 1) != 0);
    // The boost is off unless stored otherwise, unlike the three switches above. These fallbacks
    // must equal those of the check boxes in the advanced settings, or a box would show a state
    // that was not applied.
    m_backend->setAudioTestOption(0, settingInt("audio/audioBoost", 0) != 0);
    applyQuality(m_backend, videoQualityNumber(QSettings()
                                                   .value(QStringLiteral("video/quality"),
                                                          QStringLiteral("Medium"))
                                                   .toString()));
    applyBandwidth(m_backend);
    // Widgets built before this point find no instance and stay unconnected.
    g_instance = this;
}

// The handler is withdrawn first, while the object is still whole. The instance is cleared only if
// it is this object, so a newer one keeps its place.
MediaSettingsObject::~MediaSettingsObject() {
    m_backend->setEventHandler(nullptr);
    if (g_instance == this) g_instance = nullptr;
}

MediaSettingsObject* MediaSettingsObject::instance() {
    return g_instance;
}

// Copies under the same mutex that diagnostics() writes under, so the caller gets one whole
// snapshot even while the media thread delivers the next. The target must not be null.
void MediaSettingsObject::currentDiagnostics(MediaDiagnostics* out) {
    VnStdLock hold(m_diagnosticsMutex);
    *out = m_diagnostics;
}

// Compares the device with the stored choice of its kind and selects it only on a match. It writes
// no setting, so an absent device stays the stored choice until it returns.
void MediaSettingsObject::selectIfStored(MediaDeviceInterface* device, int kind) {
    const char* key = kind == KIND_SINK     ? "audio/sink"
                      : kind == KIND_SOURCE ? "audio/source"
                                            : "video/camera";
    // The identity is what chooseItem stores; the numeric id serves only as the item data of the
    // boxes.
    if (settingText(key) != device->identity()) return;
    if (kind == KIND_SINK)
        m_backend->setPlaybackDevice(device);
    else if (kind == KIND_SOURCE)
        m_backend->setCaptureDevice(device);
    else
        m_backend->selectCamera(device);
}

// Called during the enumerations of the constructor. The backend's own selected flag is ignored:
// here only the stored choice counts.
void MediaSettingsObject::device(MediaDeviceInterface* device, bool) {
    selectIfStored(device, m_kind);
}

// The snapshot is kept under the lock and the GUI thread takes its copy
// there: a signal queued from the media thread would copy it into Qt's
// queue, whose own locks the race checks cannot see. Snapshots that come
// faster than the GUI thread runs are told once, the newest.
void MediaSettingsObject::diagnostics(const MediaDiagnostics& diagnostics) {
    bool post = false;
    {
        VnStdLock hold(m_diagnosticsMutex);
        m_diagnostics = diagnostics;
        // Only the first snapshot since the last pass posts a call. If three arrive before the GUI
        // thread runs, the first posts, the other two just replace m_diagnostics, and the one call
        // tells the third.
        post = !m_diagnosticsPosted;
        m_diagnosticsPosted = true;
    }
    // On the object's own thread no queue is needed. The lock has to be released by now, because
    // passDiagnostics takes the same mutex.
    if (thread() == QThread::currentThread()) {
        passDiagnostics();
    } else if (post) {
        QMetaObject::invokeMethod(this, "passDiagnostics", Qt::QueuedConnection);
    }
}

// Copies the newest snapshot and lowers the posted flag under one lock. A snapshot that comes
// later therefore finds the flag down and posts again, so none is left untold.
void MediaSettingsObject::passDiagnostics() {
    MediaDiagnostics newest;
    {
        VnStdLock hold(m_diagnosticsMutex);
        newest = m_diagnostics;
        m_diagnosticsPosted = false;
    }
    // Emitted after the lock is released, so a slot may call currentDiagnostics() without blocking
    // on the mutex.
    emit signalDiagnostics(newest);
}

// Arrivals are queued to this object's thread, and only the handle travels. The device is acquired
// when the call runs, by which time it may be gone; added() then does nothing.
void MediaSettingsObject::videoAdded(uint handle) {
    QMetaObject::invokeMethod(this, "addVideoSource", Qt::QueuedConnection,
                              Q_ARG(unsigned int, handle));
}
void MediaSettingsObject::audioSourceAdded(uint handle) {
    QMetaObject::invokeMethod(this, "addAudioSource", Qt::QueuedConnection,
                              Q_ARG(unsigned int, handle));
}
void MediaSettingsObject::audioSinkAdded(uint handle) {
    QMetaObject::invokeMethod(this, "addAudioSink", Qt::QueuedConnection,
                              Q_ARG(unsigned int, handle));
}
// Removals and choices need only the handle, so they are emitted straight from the calling thread.
// The widgets' default connections queue them when that is not the GUI thread.
void MediaSettingsObject::videoRemoved(uint handle) {
    emit signalVideoSourceRemoved(handle);
}
void MediaSettingsObject::videoChosen(uint handle) {
    emit signalVideoSourceChosen(handle);
}
void MediaSettingsObject::audioSourceRemoved(uint handle) {
    emit signalAudioSourceRemoved(handle);
}
void MediaSettingsObject::audioSourceChosen(uint handle) {
    emit signalAudioSourceChosen(handle);
}
void MediaSettingsObject::audioSinkRemoved(uint handle) {
    emit signalAudioSinkRemoved(handle);
}
void MediaSettingsObject::audioSinkChosen(uint handle) {
    emit signalAudioSinkChosen(handle);
}
void MediaSettingsObject::muted(bool muted) {
    emit signalAudioDeviceMuted(muted);
}
void MediaSettingsObject::level(float level) {
    emit signalAudioLevel(level);
}

// Holds the device from acquire to release while the signal and the selection use it. Slots must
// read what they need during the emission, since a queued connection would use the pointer after
// the release.
void MediaSettingsObject::added(uint handle, int kind) {
    MediaDeviceInterface* device = m_backend->acquireMediaDevice(handle);
    if (!device) return;
    // The signal comes before the selection so that the boxes already hold the item:
    // DeviceBox::choose ignores an id it cannot find.
    if (kind == KIND_SOURCE)
        emit signalAudioSourceAdded(device);
    else if (kind == KIND_SINK)
        emit signalAudioSinkAdded(device);
    else
        emit signalVideoSourceAdded(device);
    // A device plugged in again becomes the chosen one again.
    selectIfStored(device, kind);
    m_backend->releaseMediaDevice(device);
}

void MediaSettingsObject::addVideoSource(uint handle) {
    added(handle, KIND_CAMERA);
}
void MediaSettingsObject::addAudioSource(uint handle) {
    added(handle, KIND_SOURCE);
}
void MediaSettingsObject::addAudioSink(uint handle) {
    added(handle, KIND_SINK);
}

// ---- boxes ----

QSize QComboboxItemHeightDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The option and the index are ignored, so each row is 17 pixels high whatever its text or
    // font.
    return QSize(1, 17);
}

// The first item added to an empty QComboBox becomes current and emits currentIndexChanged; the
// raised flag keeps that from being stored as a choice. A device whose id is already listed is
// skipped, so one that is both enumerated and signalled appears once.
void DeviceBox::add(MediaDeviceInterface* device) {
    *m_updating = true;
    if (m_box->findData(device->id()) < 0) m_box->addItem(device->displayName(), device->id());
    *m_updating = false;
}

// Removing the current item makes the box move to another one. Under the flag that is only shown,
// so the stored choice survives and the device is selected again when it returns.
void DeviceBox::remove(uint id) {
    *m_updating = true;
    const int index = m_box->findData(id);
    if (index >= 0) m_box->removeItem(index);
    *m_updating = false;
}

// Shows a choice already made elsewhere, without storing it or passing it on. An unknown id leaves
// the box as it is.
void DeviceBox::choose(uint id) {
    *m_updating = true;
    const int index = m_box->findData(id);
    if (index >= 0) m_box->setCurrentIndex(index);
    *m_updating = false;
}

namespace {

QComboBox* makeBox(QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setItemDelegate(new QComboboxItemHeightDelegate(box));
    return box;
}

// Selects the device of a box item in the media layer and stores its
// identity; nothing when the id no longer resolves.
template <typename Select>
void chooseItem(MediaBackend* backend, QComboBox* box, int index, const char* key, Select select) {
    // The item data is the device id that DeviceBox::add put there.
    MediaDeviceInterface* device = backend->acquireMediaDevice(box->itemData(index).toUInt());
    if (!device) return;
    select(device);
    // Stores the identity, which selectIfStored compares at the next start or when the device is
    // plugged in again.
    QSettings().setValue(QLatin1String(key), device->identity());
    // Comes after the last use of the device, the reading of its identity included.
    backend->releaseMediaDevice(device);
}

}  // namespace

// ---- AudioSettings ----

AudioSettings::AudioSettings(bool hideMuteButton, QWidget* parent)
    : QWidget(parent), m_backend(mediaBackend()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 10, 0);
    layout->setSpacing(8);
    layout->addWidget(new QLabel(tr("lan_call_settings_microphone"), this));

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_microphones = makeBox(this);
    // Connected before the box is filled. Filling stores nothing because device() goes through
    // DeviceBox, which raises m_updating.
    connect(m_microphones, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &AudioSettings::sourceSelected);
    row->addWidget(m_microphones, 1);
    m_mute = new QToolButton(this);
    m_mute->setToolTip(tr("lan_microphone_mute"));
    m_mute->setIconSize(QSize(32, 32));
    m_mute->setFixedWidth(48);
    showMuteButton(m_backend->isMicrophoneMuted());
    connect(m_mute, &QToolButton::clicked, this, &AudioSettings::muteAudioClicked);
    // The button is hidden rather than left out, so the other methods can use m_mute without a
    // check.
    m_mute->setVisible(!hideMuteButton);
    row->addWidget(m_mute);
    layout->addLayout(row);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    m_level = new QProgressBar(this);
    // The same bounds that displayAudioLevel clamps to.
    m_level->setRange(-30, 0);
    m_level->setTextVisible(false);
    m_level->setFixedHeight(8);
    m_level->setObjectName(m_backend->isMicrophoneMuted() ? QStringLiteral("disabled")
                                                          : QStringLiteral("active"));
    column->addWidget(m_level);
    layout->addLayout(column);

    // device() gets no kind, so m_filling names the box that the running enumeration fills. It
    // must be set before each enumerate call.
    m_filling = m_microphones;
    m_backend->enumerateCaptureDevices(this);

    layout->addWidget(new QLabel(tr("lan_call_settings_speakers"), this));
    auto* speakers = new QHBoxLayout;
    speakers->setContentsMargins(0, 0, 0, 0);
    speakers->setSpacing(4);
    m_speakers = makeBox(this);
    connect(m_speakers, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &AudioSettings::sinkSelected);
    speakers->addWidget(m_speakers, 1);
    m_filling = m_speakers;
    m_backend->enumeratePlaybackDevices(this);
    // From here on device() ignores calls; later devices come through the signals below.
    m_filling = nullptr;
    m_test = new QPushButton(this);
    m_test->setIcon(QIcon(QStringLiteral(":/call-controls-audio-test.png")));
    m_test->setIconSize(QSize(32, 32));
    m_test->setToolTip(tr("lan_call_settings_test_speakers_tooltip"));
    m_test->setObjectName(QStringLiteral("settingsButton"));
    m_test->setFixedWidth(48);
    connect(m_test, &QPushButton::clicked, this, &AudioSettings::testButtonClicked);
    speakers->addWidget(m_test, 0, Qt::AlignRight);
    layout->addLayout(speakers);

    // Without the object the panel keeps the devices it found while being built and shows no
    // level.
    if (MediaSettingsObject* o = MediaSettingsObject::instance()) {
        connect(o, &MediaSettingsObject::signalAudioSourceAdded, this,
                &AudioSettings::addAudioSource);
        connect(o, &MediaSettingsObject::signalAudioSourceRemoved, this,
                &AudioSettings::removeAudioSource);
        connect(o, &MediaSettingsObject::signalAudioSourceChosen, this,
                &AudioSettings::chooseAudioSource);
        connect(o, &MediaSettingsObject::signalAudioSinkAdded, this, &AudioSettings::addAudioSink);
        connect(o, &MediaSettingsObject::signalAudioSinkRemoved, this,
                &AudioSettings::removeAudioSink);
        connect(o, &MediaSettingsObject::signalAudioSinkChosen, this,
                &AudioSettings::chooseAudioSink);
        connect(o, &MediaSettingsObject::signalAudioLevel, this, &AudioSettings::displayAudioLevel);
        connect(o, &MediaSettingsObject::signalAudioDeviceMuted, this,
                &AudioSettings::showAudioMuted);
    }
}

// A widget destroyed while shown no longer reaches this class's hideEvent, so a running monitor
// has to be stopped here.
AudioSettings::~AudioSettings() {
    if (m_monitoring) m_backend->stopAudioLevelMonitor();
}

// Adds the device to the box being filled and shows the backend's selected one as current, neither
// of which is stored.
void AudioSettings::device(MediaDeviceInterface* device, bool isSelected) {
    if (!m_filling) return;
    DeviceBox box(m_filling, &m_updating);
    box.add(device);
    if (isSelected) box.choose(device->id());
}

// Reacts to the user only: m_updating marks changes by the program, and -1 is what Qt reports when
// the box has no current item.
void AudioSettings::sourceSelected(int index) {
    if (m_updating || index < 0) return;
    chooseItem(m_backend, m_microphones, index, "audio/source",
               [this](MediaDeviceInterface* d) { m_backend->setCaptureDevice(d); });
}

void AudioSettings::sinkSelected(int index) {
    if (m_updating || index < 0) return;
    chooseItem(m_backend, m_speakers, index, "audio/sink", [this](MediaDeviceInterface* d) {
        m_backend->setPlaybackDevice(d);
        std::printf("Setting audio sink to %s\n", d->identity().toUtf8().constData());
    });
}

void AudioSettings::testButtonClicked() {
    m_backend->startAudioTest();
}

// The temporary DeviceBox borrows the box and the flag, so only this one change is hidden from
// sourceSelected. The five slots that follow work the same way.
void AudioSettings::addAudioSource(MediaDeviceInterface* d) {
    DeviceBox(m_microphones, &m_updating).add(d);
}
void AudioSettings::removeAudioSource(uint d) {
    DeviceBox(m_microphones, &m_updating).remove(d);
}
void AudioSettings::chooseAudioSource(uint d) {
    DeviceBox(m_microphones, &m_updating).choose(d);
}
void AudioSettings::addAudioSink(MediaDeviceInterface* d) {
    DeviceBox(m_speakers, &m_updating).add(d);
}
void AudioSettings::removeAudioSink(uint d) {
    DeviceBox(m_speakers, &m_updating).remove(d);
}
void AudioSettings::chooseAudioSink(uint d) {
    DeviceBox(m_speakers, &m_updating).choose(d);
}

// QProgressBar ignores a value outside its range, so an unclamped -45 would leave the old level
// standing; clamped it shows -30, the empty bar. The cast drops the fraction: -12.7 shows as -12.
void AudioSettings::displayAudioLevel(float level) {
    if (level < -30.0f) level = -30.0f;
    if (level > 0.0f) level = 0.0f;
    m_level->setValue(static_cast<int>(level));
}

// Changes only the level bar; the mute button follows muteAudioClicked and audioMuteChanged.
void AudioSettings::showAudioMuted(bool muted) {
    m_level->setEnabled(!muted);
    restyleAs(m_level, muted ? "disabled" : "active");
}

// Only the not muted state leads to muting; any other asks to unmute. The button shows the
// requested state at once, without waiting for the backend to confirm it.
void AudioSettings::muteAudioClicked(bool) {
    const bool mute = m_backend->getAudioMuteState() == ClientCore::Models::MUTE_STATE_NOT_MUTED;
    m_backend->setAudioMute(mute);
    showMuteButton(mute);
}

// The button's picture and style name follow the microphone: struck
// through while muted.
void AudioSettings::showMuteButton(bool muted) {
    m_mute->setIcon(QIcon(muted ? QStringLiteral(":/call-controls-microphone-muted.png")
                                : QStringLiteral(":/call-controls-microphone.png")));
    restyleAs(m_mute, muted ? "muted" : "unmuted");
}

// An endpoint that forbids muting disables the button and is named in its tooltip. The two
// ordinary states enable it again, and a state unknown here changes nothing.
void AudioSettings::audioMuteChanged(int state) {
    switch (state) {
        case ClientCore::Models::MUTE_STATE_DISABLED_FOR_ENDPOINT:
            m_mute->setEnabled(false);
            m_mute->setToolTip(
                tr("lan_microphone_disabled_for_endpoint").arg(m_backend->activeEndpointName()));
            return;
        case ClientCore::Models::MUTE_STATE_NOT_MUTED:
        case ClientCore::Models::MUTE_STATE_MUTED:
            m_mute->setEnabled(true);
            m_mute->setToolTip(state == ClientCore::Models::MUTE_STATE_NOT_MUTED
                                   ? tr("lan_microphone_mute")
                                   : tr("lan_microphone_unmute"));
            showMuteButton(m_backend->isMicrophoneMuted());
            return;
        default:
            return;
    }
}

// The level monitor runs only while the panel can be seen. m_monitoring pairs each start with one
// stop, even if Qt sends several show events in a row.
void AudioSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_monitoring) {
        m_backend->startAudioLevelMonitor();
        m_monitoring = true;
    }
}

void AudioSettings::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_monitoring) {
        m_backend->stopAudioLevelMonitor();
        m_monitoring = false;
    }
}

// ---- VideoSettings ----

VideoSettings::VideoSettings(QWidget* parent) : QWidget(parent), m_backend(mediaBackend()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 10, 0);
    layout->setSpacing(8);
    layout->addWidget(new QLabel(tr("lan_call_settings_camera"), this));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_cameras = makeBox(this);
    connect(m_cameras, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &VideoSettings::sourceSelected);
    row->addWidget(m_cameras, 1);
    m_backend->enumerateCameras(this);
    m_settings = new QPushButton(this);
    m_settings->setToolTip(tr("lan_call_settings_camera_settings"));
    m_settings->setIcon(QIcon(QStringLiteral(":/call-controls-options.png")));
    m_settings->setIconSize(QSize(32, 32));
    m_settings->setFixedWidth(48);
    m_settings->setObjectName(QStringLiteral("settingsButton"));
    connect(m_settings, &QPushButton::clicked, this, &VideoSettings::cameraPropertiesPressed);
    row->addWidget(m_settings);
    layout->addLayout(row);
    // Uses both m_cameras and m_settings, so it has to wait until both are made and the cameras
    // have been enumerated.
    showWhetherEmpty();
    if (MediaSettingsObject* o = MediaSettingsObject::instance()) {
        connect(o, &MediaSettingsObject::signalVideoSourceAdded, this,
                &VideoSettings::addVideoSource);
        connect(o, &MediaSettingsObject::signalVideoSourceRemoved, this,
                &VideoSettings::removeVideoSource);
        connect(o, &MediaSettingsObject::signalVideoSourceChosen, this,
                &VideoSettings::chooseVideoSource);
    }
}

void VideoSettings::device(MediaDeviceInterface* device, bool isSelected) {
    DeviceBox box(m_cameras, &m_updating);
    box.add(device);
    if (isSelected) box.choose(device->id());
}

// Unlike a sound server, the system has no default camera to follow: the
// list holds the cameras found, and says so when there is none.
void VideoSettings::showWhetherEmpty() {
    // Adding or removing the placeholder can change the current item, which sourceSelected must
    // not take for a choice.
    m_updating = true;
    // The placeholder is the one item added without data, so a search for an empty variant finds
    // it.
    const int none = m_cameras->findData(QVariant());
    // The placeholder does not count as a camera. With it alone, none is 0 and count is 1, so the
    // list is empty; once a camera joins it, count is 2 and the placeholder goes.
    const bool empty = m_cameras->count() == (none >= 0 ? 1 : 0);
    if (empty && none < 0) {
        m_cameras->addItem(tr("lan_call_settings_no_camera"));
    } else if (!empty && none >= 0) {
        m_cameras->removeItem(none);
    }
    m_cameras->setEnabled(!empty);
    m_settings->setEnabled(!empty);
    m_updating = false;
}

void VideoSettings::sourceSelected(int index) {
    if (m_updating || index < 0) return;
    chooseItem(m_backend, m_cameras, index, "video/camera",
               [this](MediaDeviceInterface* d) { m_backend->selectCamera(d); });
}

// The camera's own pages where it has them; else the settings' camera
// dialog (one at a time: a second press raises it).
void VideoSettings::cameraPropertiesPressed() {
    if (m_backend->hasCameraPropertyPage()) {
        // Climbs to the outermost widget, whereas window() would stop at the first window on the
        // way, and passes on its native handle.
        QWidget* top = this;
        while (top->parentWidget()) top = top->parentWidget();
        m_backend->showCameraPropertyPage(static_cast<quintptr>(top->winId()));
        return;
    }
    // Relies on m_dialog turning null when the closed dialog deletes itself; while it is open, a
    // press only brings it to the front.
    if (!m_dialog) {
        m_dialog = new CameraSettingsDialog(m_cameras->currentText(), window());
        m_dialog->setAttribute(Qt::WA_DeleteOnClose);
        m_dialog->setModal(true);
    }
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

// The check comes after the change, so the first camera pushes out the placeholder, and in
// removeVideoSource the last one to go brings it back.
void VideoSettings::addVideoSource(MediaDeviceInterface* d) {
    DeviceBox(m_cameras, &m_updating).add(d);
    showWhetherEmpty();
}
void VideoSettings::removeVideoSource(uint d) {
    DeviceBox(m_cameras, &m_updating).remove(d);
    showWhetherEmpty();
}
void VideoSettings::chooseVideoSource(uint d) {
    DeviceBox(m_cameras, &m_updating).choose(d);
}

// ---- CallSettings ----

CallSettings::CallSettings(bool hideMuteButton, QWidget* parent) : SolidBackgroundWidget(parent) {
    setFixedWidth(255);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_video = new VideoSettings(this);
    m_audio = new AudioSettings(hideMuteButton, this);
    layout->addWidget(m_video);
    layout->addWidget(m_audio);
}

// ---- the advanced settings ----

namespace {

// Sets the stored state before the caller connects stateChanged, so building the page stores and
// applies nothing.
QCheckBox* switchBox(QWidget* parent, QLayout* layout, const QString& text, const char* key,
                     int fallback) {
    auto* box = new QCheckBox(text, parent);
    box->setChecked(settingInt(key, fallback) != 0);
    layout->addWidget(box);
    return box;
}

// Returns the stored number so that the caller passes the backend the same value. Only Qt::Checked
// counts as on.
int storeSwitch(const char* key, int state) {
    const int value = state == Qt::Checked ? 1 : 0;
    QSettings().setValue(QLatin1String(key), value);
    return value;
}

}  // namespace

MoreMicrophoneSettings::MoreMicrophoneSettings(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_agc = switchBox(this, layout, tr("lan_call_settings_adjust_mic_auto"), "audio/agc", 1);
    m_noise = switchBox(this, layout, tr("lan_call_settings_noise_suppression"),
                        "audio/noiseSuppression", 1);
    connect(m_agc, &QCheckBox::stateChanged, this, &MoreMicrophoneSettings::agcChanged);
    connect(m_noise, &QCheckBox::stateChanged, this,
            &MoreMicrophoneSettings::noiseSuppressionChanged);
}

// Stores first, then applies. The backend is looked up at each change, so a backend set after the
// page was built is the one that gets it.
void MoreMicrophoneSettings::agcChanged(int state) {
    mediaBackend()->setAutomaticGainControl(storeSwitch("audio/agc", state) != 0);
}

void MoreMicrophoneSettings::noiseSuppressionChanged(int state) {
    mediaBackend()->setNoiseSuppression(storeSwitch("audio/noiseSuppression", state) != 0);
}

MoreSpeakersSettings::MoreSpeakersSettings(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_echo =
        switchBox(this, layout, tr("lan_call_settings_echo_cancel"), "audio/echoCancellation", 1);
    m_boost = switchBox(this, layout, tr("lan_call_settings_audio_boost"), "audio/audioBoost", 0);
    connect(m_echo, &QCheckBox::stateChanged, this, &MoreSpeakersSettings::echoCancellationChanged);
    connect(m_boost, &QCheckBox::stateChanged, this, &MoreSpeakersSettings::audioBoostChanged);
}

void MoreSpeakersSettings::echoCancellationChanged(int state) {
    mediaBackend()->setEchoCancellation(storeSwitch("audio/echoCancellation", state) != 0);
}

void MoreSpeakersSettings::audioBoostChanged(int state) {
    mediaBackend()->setAudioTestOption(0, storeSwitch("audio/audioBoost", state) != 0);
}

QualitySettings::QualitySettings(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Read before filling: the first item added is stored as it is shown.
    const int stored = videoQualityNumber(
        QSettings().value(QStringLiteral("video/quality"), QStringLiteral("Medium")).toString());
    m_quality = makeBox(this);
    // Connected before the filling, so the first addItem runs qualitySelected(0), which stores and
    // applies High for a moment.
    connect(m_quality, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QualitySettings::qualitySelected);
    m_quality->addItem(tr("lan_call_settings_video_quality_high"));
    m_quality->addItem(tr("lan_call_settings_video_quality_medium"));
    m_quality->addItem(tr("lan_call_settings_video_quality_low"));
    // Rows run from High at 0 to Low at 2, the reverse of the stored numbers: Medium is 1, so 2 -
    // 1 gives row 1. Moving to Medium or Low runs qualitySelected again, which puts the stored
    // quality back; for High the row is already right.
    m_quality->setCurrentIndex(2 - stored);
    layout->addWidget(m_quality);
}

// These words must match the ones videoQualityNumber reads back; they are stored untranslated so
// that a change of language does not lose the choice.
void QualitySettings::qualitySelected(int index) {
    const char* text = index == 0 ? "High" : index == 1 ? "Medium" : "Low";
    QSettings().setValue(QStringLiteral("video/quality"), QLatin1String(text));
    applyQuality(mediaBackend(), index == 0 ? 2 : index == 1 ? 1 : 0);
}

namespace {

// The slider moves over positions in kBandwidthSteps, not over kbps. A stored rate between two
// steps shows at the lower one and is not rewritten until a slider is moved.
QSlider* bandwidthSlider(QWidget* parent, const char* key) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setFixedWidth(256);
    slider->setRange(0, kBandwidthStepCount - 1);
    slider->setPageStep(1);
    slider->setSingleStep(1);
    slider->setTickPosition(QSlider::TicksBothSides);
    slider->setTickInterval(1);
    slider->setValue(bandwidthStepIndex(settingBandwidth(key)));
    return slider;
}

}  // namespace

BandwidthSettings::BandwidthSettings(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Fills the slider and label members through the pointers, so that both directions share one
    // layout.
    auto addRow = [&](const QString& title, QSlider** slider, QLabel** value, const char* key) {
        auto* label = new QLabel(title, this);
        label->setObjectName(QStringLiteral("max"));
        layout->addWidget(label);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        *slider = bandwidthSlider(this, key);
        *value = new QLabel(valueText((*slider)->value()), this);
        (*value)->setObjectName(QStringLiteral("value"));
        row->addWidget(*slider);
        row->addWidget(*value, 1);
        layout->addLayout(row);
    };
    addRow(tr("lan_call_settings_max_down_speed"), &m_rxSlider, &m_rxValue, "call/rxBandwidth");
    addRow(tr("lan_call_settings_max_up_speed"), &m_txSlider, &m_txValue, "call/txBandwidth");
    // Connected only when both rows exist, because savePressed reads both sliders whichever one
    // moved.
    connect(m_rxSlider, &QSlider::valueChanged, this, &BandwidthSettings::savePressed);
    connect(m_txSlider, &QSlider::valueChanged, this, &BandwidthSettings::savePressed);
}

// The index must be a valid position in kBandwidthSteps; 9 gives the text with 1500 in it. The
// number is put in by replace, so a translation without the mark simply shows no number.
QString BandwidthSettings::valueText(int index) const {
    const uint32_t kbps = kBandwidthSteps[index];
    if (kbps == kUnlimitedBandwidth) return tr("lan_call_settings_unlimit_bandwidth");
    QString text = tr("lan_call_settings_limit_bandwidth");
    return text.replace(QLatin1String("%1"), QString::number(kbps));
}

// Runs at each slider step and writes both directions. A rate that lay between two steps is
// thereby stored as its lower step, even if only the other slider moved.
void BandwidthSettings::savePressed() {
    QSettings settings;
    settings.setValue(QStringLiteral("call/txBandwidth"), kBandwidthSteps[m_txSlider->value()]);
    m_txValue->setText(valueText(m_txSlider->value()));
    settings.setValue(QStringLiteral("call/rxBandwidth"), kBandwidthSteps[m_rxSlider->value()]);
    m_rxValue->setText(valueText(m_rxSlider->value()));
    settings.sync();
    // Reads the values back from the settings, so it has to follow both setValue calls.
    applyBandwidth(mediaBackend());
}

}  // namespace Ui
}  // namespace Desko
