// Media settings: stored choices applied at start, devices plugged in and
// out on a media-layer thread, the boxes, the bandwidth steps (x1000 in 32
// bits), the quality and processing switches, the panel's buttons and the
// camera's self view, over a fake media layer.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QToolButton>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/pc/ui/camera_view.h"
#include "clients/pc/ui/media_settings.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "platform/annotations/annotated_mutex.h"

using namespace Desko::Ui;
using DeskoTest::waitEvents;

namespace {

// A device whose three values are fixed when it is made. FakeMedia makes each one in plug() and
// deletes it in unplug() or in its destructor, so a pointer to it is good only while the device
// stays plugged in.
struct FakeDevice : MediaDeviceInterface {
    FakeDevice(uint id, const QString& name, const QString& identity)
        : m_id(id), m_name(name), m_identity(identity) {}
    QString displayName() const override { return m_name; }
    QString identity() const override { return m_identity; }
    uint id() const override { return m_id; }
    uint m_id;
    QString m_name, m_identity;
};

// Devices come and go on any thread; selections and switches are recorded.
struct FakeMedia : MediaBackend {
    // The values also index selected[], so a new kind needs a larger array there.
    enum Kind { MIC, SPEAKER, CAMERA };
    // Adds the device without telling the handler, so a test must call the matching "added" method
    // itself to have it noticed. All three kinds share one range of ids, as the map is keyed by id
    // alone.
    void plug(Kind kind, uint id, const char* name, const char* identity) {
        VnStdLock hold(lock);
        devices[id] = {kind,
                       new FakeDevice(id, QString::fromUtf8(name), QString::fromUtf8(identity))};
    }
    // Waits for the lock, so a device handed out by acquireMediaDevice cannot be deleted before it
    // is released. As with plug(), the handler hears nothing of it.
    void unplug(uint id) {
        VnStdLock hold(lock);
        delete devices[id].second;
        devices.erase(id);
    }
    ~FakeMedia() override {
        for (auto& d : devices) delete d.second.second;
    }
    // Lists one kind in order of id and returns how many there are; a null visitor just gets the
    // count. The visitor's second argument says whether the device is the selected one of its
    // kind.
    uint enumerate(Kind kind, MediaDeviceEnumerator* visitor) {
        std::vector<FakeDevice*> found;
        {
            // The lock covers the copying alone. The visitor runs after it is released, so it may
            // call acquireMediaDevice, which takes the same lock.
            VnStdLock hold(lock);
            for (auto& d : devices)
                if (d.second.first == kind) found.push_back(d.second.second);
        }
        if (visitor)
            for (FakeDevice* d : found) visitor->device(d, d->m_id == selected[kind]);
        return static_cast<uint>(found.size());
    }
    // The tests keep no handler of their own: they raise events through this pointer, so an object
    // that registers itself must exist before a test uses it.
    void setEventHandler(MediaEventHandler* h) override { handler = h; }
    uint enumerateCaptureDevices(MediaDeviceEnumerator* v) override { return enumerate(MIC, v); }
    uint enumeratePlaybackDevices(MediaDeviceEnumerator* v) override {
        return enumerate(SPEAKER, v);
    }
    uint enumerateCameras(MediaDeviceEnumerator* v) override { return enumerate(CAMERA, v); }
    // The backend's contract: a device stays locked from acquireMediaDevice
    // until releaseMediaDevice, so these two pair the mutex across calls.
    MediaDeviceInterface* acquireMediaDevice(uint id) override VN_NO_THREAD_SAFETY_ANALYSIS {
        // On success the lock stays held when this returns, and the caller must release the device
        // on the same thread. Until then plug(), unplug() and enumerate() wait.
        lock.lock();
        auto it = devices.find(id);
        if (it == devices.end()) {
            // An unknown id returns null with the lock already free, so a caller must not call
            // releaseMediaDevice after a null.
            lock.unlock();
            return nullptr;
        }
        return it->second.second;
    }
    void releaseMediaDevice(MediaDeviceInterface*) override VN_NO_THREAD_SAFETY_ANALYSIS {
        // The device passed in is not looked at: there is one lock for all devices, so one release
        // ends whichever acquire is open.
        lock.unlock();
    }
    void setCaptureDevice(MediaDeviceInterface* d) override { choose(MIC, d); }
    void setPlaybackDevice(MediaDeviceInterface* d) override { choose(SPEAKER, d); }
    void selectCamera(MediaDeviceInterface* d) override { choose(CAMERA, d); }
    // Takes no lock, since the device may come straight from acquireMediaDevice with the lock
    // still held. The identity is recorded instead of the id, so a device plugged in again under a
    // new id reads the same in selections. The device must not be null.
    void choose(Kind kind, MediaDeviceInterface* d) {
        selected[kind] = d->id();
        selections.push_back(d->identity().toStdString());
    }
    void setAutomaticGainControl(bool on) override { switches["agc"] = on; }
    void setNoiseSuppression(bool on) override { switches["noise"] = on; }
    void setEchoCancellation(bool on) override { switches["echo"] = on; }
    void setAudioTestOption(int option, bool on) override {
        // Option 0 is recorded as "test0", which is where the tests look for the audio boost.
        switches["test" + std::to_string(option)] = on;
    }
    void setVideoCpuTradeoff(int q) override { tradeoff = q; }
    void setAllDisplaysQuality(int q) override { displays = q; }
    bool isMicrophoneMuted() override { return micMuted; }
    void startAudioLevelMonitor() override { ++monitorStarts; }
    void stopAudioLevelMonitor() override { ++monitorStops; }
    void startAudioTest() override { ++tests; }
    void showCameraPropertyPage(quintptr) override { ++propertyPages; }
    bool hasCameraPropertyPage() override { return cameraPages; }
    void startSelfView() override { ++selfViewStarts; }
    void stopSelfView() override { ++selfViewStops; }
    QImage selfViewPicture(const QSize& size) override {
        // The size asked for is noted but not applied: the picture goes back at its own size, so
        // any scaling seen in a test is the view's.
        lastViewSize = size;
        return picture;
    }
    void setCallBandwidth(uint32_t tx, uint32_t rx) override { bandwidth.push_back({tx, rx}); }
    ClientCore::Models::MUTE_STATE getAudioMuteState() override { return muteState; }
    void setAudioMute(bool mute) override { mutes.push_back(mute); }
    QString activeEndpointName() override { return QStringLiteral("Room kit"); }

    // Guards the device map, and doubles as the lock that acquireMediaDevice leaves held.
    VnStdMutex lock;
    std::map<uint, std::pair<Kind, FakeDevice*>> devices VN_GUARDED_BY(lock);
    // The selected id of each kind, indexed by Kind. 0 means none, which works because the tests
    // number their devices from 1.
    uint selected[3] = {0, 0, 0};
    MediaEventHandler* handler = nullptr;
    std::vector<std::string> selections;
    std::map<std::string, bool> switches;
    // The two quality values start at -1 so that a setter that was not called can be told from one
    // that was given a real value.
    int tradeoff = -1, displays = -1, monitorStarts = 0, monitorStops = 0, tests = 0;
    int propertyPages = 0;
    bool cameraPages = false;
    int selfViewStarts = 0, selfViewStops = 0;
    // Null until a test sets it, which stands for a camera that has not delivered a picture yet.
    QImage picture;
    QSize lastViewSize;
    bool micMuted = false;
    ClientCore::Models::MUTE_STATE muteState = ClientCore::Models::MUTE_STATE_NOT_MUTED;
    std::vector<bool> mutes;
    // Transmit and receive as handed to the backend, which is 1000 times the stored numbers.
    std::vector<std::pair<uint32_t, uint32_t>> bandwidth;
};

// Installs a fresh fake backend and empty settings for each test. Objects local to a test body are
// destroyed before TearDown, so their destructors still reach the fake.
class MediaSettings : public ::testing::Test {
protected:
    void SetUp() override {
        DeskoTest::application();
        QSettings().clear();
        setMediaBackend(&media);
    }
    void TearDown() override {
        // The backend is taken out here because media is destroyed with the fixture, after
        // TearDown, and the global pointer would outlive it.
        setMediaBackend(nullptr);
        QSettings().clear();
    }
    FakeMedia media;
};

// The box's texts in the order shown, so one comparison checks the count, the order and the
// wording.
QStringList items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

}  // namespace

TEST_F(MediaSettings, StoredChoicesAreAppliedAtStart) {
    QSettings s;
    // The settings are written and the devices plugged in before the object is made, because its
    // constructor is what reads and applies them.
    s.setValue("audio/source", "mic-2");
    s.setValue("audio/agc", 0);
    s.setValue("audio/audioBoost", 1);
    s.setValue("video/quality", "High");
    s.setValue("call/txBandwidth", 4294967295u);
    s.setValue("call/rxBandwidth", 800);
    media.plug(FakeMedia::MIC, 1, "Mic one", "mic-1");
    media.plug(FakeMedia::MIC, 2, "Mic two", "mic-2");
    media.plug(FakeMedia::SPEAKER, 3, "Speaker", "");  // no identity: matches an unset key
    MediaSettingsObject object;
    EXPECT_EQ(MediaSettingsObject::instance(), &object);
    // Selections come in call order, microphone before speaker. The stored identity picks the
    // second microphone although another is listed first.
    EXPECT_EQ(media.selections, (std::vector<std::string>{"mic-2", ""}));
    // Noise suppression and echo cancellation were not stored and come out on, so on is their
    // default; agc follows its stored 0 and the boost its stored 1.
    EXPECT_EQ(media.switches,
              (std::map<std::string, bool>{
                  {"agc", false}, {"noise", true}, {"echo", true}, {"test0", true}}));
    EXPECT_EQ(media.tradeoff, 2);
    EXPECT_EQ(media.displays, 2);
    // Both directions travel in one call.
    ASSERT_EQ(media.bandwidth.size(), 1u);
    // The unlimited step wraps in 32 bits, as the models take it.
    EXPECT_EQ(media.bandwidth[0].first, 4294966296u);
    // 800 stored becomes 800 x 1000 = 800000.
    EXPECT_EQ(media.bandwidth[0].second, 800000u);
}

TEST_F(MediaSettings, HotPluggedDevicesFollowTheBoxesAndTheStoredChoice) {
    // The stored microphone is not plugged in yet, so nothing is selected at start and the
    // selections counted below all come from later events.
    QSettings().setValue("audio/source", "mic-usb");
    media.plug(FakeMedia::MIC, 1, "Built-in", "mic-in");
    media.plug(FakeMedia::CAMERA, 7, "Webcam", "cam-1");
    MediaSettingsObject object;
    CallSettings panel(false);
    AudioSettings* audio = panel.audio();
    EXPECT_EQ(items(audio->microphoneBox()), QStringList{"Built-in"});
    EXPECT_EQ(items(panel.video()->cameraBox()), QStringList{"Webcam"});
    // Filling the boxes stored nothing.
    EXPECT_EQ(QSettings().value("audio/source").toString(), QStringLiteral("mic-usb"));
    EXPECT_FALSE(QSettings().contains("video/camera"));

    // The stored microphone is plugged in on a media-layer thread.
    media.plug(FakeMedia::MIC, 5, "USB mic", "mic-usb");
    std::thread([&] {
        // The device is plugged in before the event is raised, since the event carries just an id
        // that has to be looked up.
        media.handler->audioSourceAdded(5);
        media.handler->audioSourceAdded(5);  // twice: listed once
    }).join();
    ASSERT_TRUE(waitEvents([&] { return audio->microphoneBox()->count() == 2; }));
    // Each of the two events selects the stored device again, hence two equal entries, while the
    // box gains a single line.
    ASSERT_TRUE(waitEvents([&] { return media.selections.size() == 2; }));
    EXPECT_EQ(media.selections, (std::vector<std::string>{"mic-usb", "mic-usb"}));
    // The media layer reports its own choice and the box follows. The wait for a third selection
    // further down relies on this not selecting the device once more.
    std::thread([&] { media.handler->audioSourceChosen(5); }).join();
    ASSERT_TRUE(waitEvents([&] { return audio->microphoneBox()->currentText() == "USB mic"; }));

    // Unplugged: gone from the box; a stale event for it does nothing.
    media.unplug(5);
    std::thread([&] {
        media.handler->audioSourceRemoved(5);
        media.handler->audioSourceAdded(5);
    }).join();
    ASSERT_TRUE(waitEvents([&] { return audio->microphoneBox()->count() == 1; }));
    // The wait can end as soon as the removal is handled, with the late "added" event still
    // queued. This delivers it before the count is checked again.
    QCoreApplication::processEvents();
    EXPECT_EQ(audio->microphoneBox()->count(), 1);

    // Plugged in again: listed and chosen without the user.
    media.plug(FakeMedia::MIC, 6, "USB mic", "mic-usb");
    std::thread([&] { media.handler->audioSourceAdded(6); }).join();
    ASSERT_TRUE(waitEvents([&] { return media.selections.size() == 3; }));
    EXPECT_EQ(items(audio->microphoneBox()), (QStringList{"Built-in", "USB mic"}));

    // The user's choice is stored and selected.
    audio->microphoneBox()->setCurrentIndex(1);
    EXPECT_EQ(QSettings().value("audio/source").toString(), QStringLiteral("mic-usb"));
    // The key has held mic-usb from the start, so it is this move to the other microphone that
    // shows a choice being written.
    audio->microphoneBox()->setCurrentIndex(0);
    EXPECT_EQ(QSettings().value("audio/source").toString(), QStringLiteral("mic-in"));
    EXPECT_EQ(media.selections.back(), "mic-in");
    // A second camera is needed because a combo box reports a change only when the index really
    // changes, and the first camera already sits at index 0.
    media.plug(FakeMedia::CAMERA, 8, "Other cam", "cam-2");
    std::thread([&] { media.handler->videoAdded(8); }).join();
    ASSERT_TRUE(waitEvents([&] { return panel.video()->cameraBox()->count() == 2; }));
    panel.video()->cameraBox()->setCurrentIndex(1);
    EXPECT_EQ(QSettings().value("video/camera").toString(), QStringLiteral("cam-2"));
}

// Without a camera the camera list says so instead of showing nothing, and
// neither it nor the camera settings can be used; a camera plugged in
// takes the place of the text, and the text comes back once it is gone.
TEST_F(MediaSettings, WithoutACameraTheCameraListSaysSo) {
    MediaSettingsObject object;
    CallSettings panel(false);
    QComboBox* cameras = panel.video()->cameraBox();
    // No translation is loaded in this case, so the box shows the text's key.
    const QStringList none{"lan_call_settings_no_camera"};
    EXPECT_EQ(items(cameras), none);
    EXPECT_FALSE(cameras->isEnabled());
    EXPECT_FALSE(panel.video()->settingsButton()->isEnabled());

    media.plug(FakeMedia::CAMERA, 7, "Webcam", "cam-1");
    std::thread([&] { media.handler->videoAdded(7); }).join();
    // The wait compares the texts because the count tells nothing: the box holds one line both
    // with the "no camera" text and with the webcam.
    ASSERT_TRUE(waitEvents([&] { return items(cameras) == QStringList{"Webcam"}; }))
        << items(cameras).join(", ").toStdString();
    EXPECT_TRUE(cameras->isEnabled());
    EXPECT_TRUE(panel.video()->settingsButton()->isEnabled());
    EXPECT_TRUE(media.selections.empty()) << "the text's going chose a camera";

    media.unplug(7);
    std::thread([&] { media.handler->videoRemoved(7); }).join();
    ASSERT_TRUE(waitEvents([&] { return items(cameras) == none; }));
    EXPECT_FALSE(cameras->isEnabled());
}

TEST_F(MediaSettings, LevelMonitoringFollowsTheShownPanels) {
    MediaSettingsObject object;
    AudioSettings panel(true);
    // The panel is not shown yet, so isVisible() would be false for any child. isVisibleTo() asks
    // whether the button would appear along with the panel.
    EXPECT_FALSE(panel.muteButton()->isVisibleTo(&panel));
    panel.show();
    // Showing a visible panel again must not start a second monitor, or the single stop on hiding
    // would leave one running.
    panel.show();
    EXPECT_EQ(media.monitorStarts, 1);
    panel.hide();
    EXPECT_EQ(media.monitorStops, 1);
    panel.show();
    EXPECT_EQ(media.monitorStarts, 2);

    std::thread([&] {
        // The level is sent first and the wait is for the mute that follows it, so the level has
        // been handled too once the bar reads as disabled.
        media.handler->level(-45.5f);
        media.handler->muted(true);
    }).join();
    ASSERT_TRUE(waitEvents([&] { return panel.levelBar()->objectName() == "disabled"; }));
    // The bar runs from -30 to 0, so -45.5 is held at -30 and the 3.0 further down at 0.
    EXPECT_EQ(panel.levelBar()->value(), -30);
    panel.displayAudioLevel(-12.7f);
    // The fraction is cut off towards zero: -12.7 gives -12, where rounding would give -13.
    EXPECT_EQ(panel.levelBar()->value(), -12);
    panel.displayAudioLevel(3.0f);
    EXPECT_EQ(panel.levelBar()->value(), 0);

    // A microphone disabled for the endpoint cannot be unmuted here, so the button is switched
    // off; a plain mute switches it back on and offers to unmute.
    panel.audioMuteChanged(ClientCore::Models::MUTE_STATE_DISABLED_FOR_ENDPOINT);
    EXPECT_FALSE(panel.muteButton()->isEnabled());
    EXPECT_EQ(panel.muteButton()->toolTip(), "lan_microphone_disabled_for_endpoint");
    panel.audioMuteChanged(ClientCore::Models::MUTE_STATE_MUTED);
    EXPECT_TRUE(panel.muteButton()->isEnabled());
    EXPECT_EQ(panel.muteButton()->toolTip(), "lan_microphone_unmute");
    panel.muteAudioClicked(true);
    EXPECT_EQ(media.mutes, std::vector<bool>{true});
    EXPECT_EQ(panel.muteButton()->objectName(), "muted");

    MediaDiagnostics d;
    d.levels[22] = 3;  // packet loss
    std::thread([&] { media.handler->diagnostics(d); }).join();
    MediaDiagnostics copy;
    // No events are processed between the join and this read, so the values must be stored during
    // the handler's call, on the calling thread.
    object.currentDiagnostics(&copy);
    EXPECT_EQ(copy.levels[22], 3u);
}

TEST_F(MediaSettings, BandwidthSlidersSnapToStepsAndSaveBoth) {
    // A stored value between two steps drops to the lower one: 1700 lands on 1500, index 9.
    // Anything under the first step gives index 0, and a missing key gives index 9. Index 13,
    // unlimited, needs exactly 4294967295; one less falls back to index 12.
    struct Case {
        QVariant stored;
        int index;
    } cases[] = {{1700, 9}, {4294967295u, 13}, {50, 0},    {100, 0},
                 {1500, 9}, {QVariant(), 9},   {3000, 12}, {4294967294u, 12}};
    for (const Case& c : cases) {
        // Removes both keys of the group, so the receive slider is at its default of 9 in each
        // round whatever the transmit key holds.
        QSettings().remove("call");
        if (c.stored.isValid()) QSettings().setValue("call/txBandwidth", c.stored);
        BandwidthSettings panel;
        EXPECT_EQ(panel.txSlider()->value(), c.index) << c.stored.toString().toStdString();
        EXPECT_EQ(panel.rxSlider()->value(), 9);
    }
    QSettings().remove("call");
    BandwidthSettings panel;
    // Drops whatever was recorded so far, so the count below covers the slider's move alone.
    media.bandwidth.clear();
    panel.rxSlider()->setValue(13);
    EXPECT_EQ(QSettings().value("call/rxBandwidth").toUInt(), 4294967295u);
    // Moving the receive slider rewrites the transmit key as well.
    EXPECT_EQ(QSettings().value("call/txBandwidth").toUInt(), 1500u);
    EXPECT_EQ(panel.rxLabel()->text(), "lan_call_settings_unlimit_bandwidth");
    ASSERT_EQ(media.bandwidth.size(), 1u);
    // The untouched transmit side is sent along as 1500 x 1000, and the unlimited receive side
    // wraps to 2^32 - 1000 = 4294966296.
    EXPECT_EQ(media.bandwidth[0], (std::pair<uint32_t, uint32_t>(1500000u, 4294966296u)));
    panel.txSlider()->setValue(0);
    EXPECT_EQ(QSettings().value("call/txBandwidth").toUInt(), 100u);
    // Index 0 is the 100 step, sent as 100 x 1000.
    EXPECT_EQ(media.bandwidth.back().first, 100000u);
}

TEST_F(MediaSettings, QualityAndProcessingSwitchesStoreAndApply) {
    QSettings().setValue("video/quality", "Medium");
    {
        QualitySettings kept;
        EXPECT_EQ(kept.qualityBox()->currentIndex(), 1);
        EXPECT_EQ(QSettings().value("video/quality").toString(), QStringLiteral("Medium"));
    }
    // An unknown text falls back to Low, and the stored text is replaced by it, unlike the valid
    // Medium above, which is left as it was.
    QSettings().setValue("video/quality", "weird");
    QualitySettings quality;
    EXPECT_EQ(quality.qualityBox()->currentIndex(), 2);
    EXPECT_EQ(QSettings().value("video/quality").toString(), QStringLiteral("Low"));
    quality.qualityBox()->setCurrentIndex(0);
    EXPECT_EQ(QSettings().value("video/quality").toString(), QStringLiteral("High"));
    // The box lists High first, but the backend's number for it is 2, so index and quality value
    // must not be mixed up.
    EXPECT_EQ(media.tradeoff, 2);
    EXPECT_EQ(media.displays, 2);

    MoreMicrophoneSettings mic;
    MoreSpeakersSettings speakers;
    // With nothing stored, gain control starts on and the boost off. Each is then set to the
    // opposite, because a check box signals nothing when its state stays the same.
    EXPECT_TRUE(mic.agcBox()->isChecked());
    EXPECT_FALSE(speakers.boostBox()->isChecked());
    mic.agcBox()->setChecked(false);
    speakers.boostBox()->setChecked(true);
    EXPECT_EQ(QSettings().value("audio/agc").toInt(), 0);
    EXPECT_EQ(QSettings().value("audio/audioBoost").toInt(), 1);
    EXPECT_FALSE(media.switches["agc"]);
    EXPECT_TRUE(media.switches["test0"]);
}

// Every picture the panel's buttons and the user menu's entries show is in
// the resources, at the size the buttons draw it.
TEST_F(MediaSettings, PanelButtonsShowTheirPictures) {
    const char* paths[] = {":/call-controls-microphone.png",
                           ":/call-controls-microphone-muted.png",
                           ":/call-controls-options.png",
                           ":/call-controls-audio-test.png",
                           ":/settings-help.png",
                           ":/settings-diagnostics.png",
                           ":/settings-about.png"};
    for (const char* path : paths) {
        const QPixmap picture(QString::fromLatin1(path));
        EXPECT_FALSE(picture.isNull()) << path;
        EXPECT_EQ(picture.size(), QSize(32, 32)) << path;
    }
    CallSettings panel(false);
    EXPECT_FALSE(panel.video()->settingsButton()->icon().pixmap(32, 32).isNull());
    EXPECT_FALSE(panel.audio()->testButton()->icon().pixmap(32, 32).isNull());
    // The mute button's picture is struck through while the microphone is muted.
    QToolButton* mute = panel.audio()->muteButton();
    // Taken as an image before muting, so that the later comparison is of pixels and not of icon
    // objects.
    const QImage speaking = mute->icon().pixmap(32, 32).toImage();
    EXPECT_FALSE(speaking.isNull());
    panel.audio()->muteAudioClicked(true);
    EXPECT_EQ(mute->objectName(), QStringLiteral("muted"));
    EXPECT_NE(mute->icon().pixmap(32, 32).toImage(), speaking);
}

TEST_F(MediaSettings, SpeakerTestButtonPlaysTheTestSound) {
    AudioSettings panel(false);
    panel.testButton()->click();
    // The second click counts as well, so the button must stay enabled after the first and start
    // the test each time.
    panel.testButton()->click();
    EXPECT_EQ(media.tests, 2);
}

// The camera-settings button opens the camera's own pages where it has them,
// else one camera dialog: the chosen camera, its picture, the video quality.
TEST_F(MediaSettings, CameraSettingsOpenTheCamerasPagesOrTheDialog) {
    media.plug(FakeMedia::CAMERA, 7, "Desk Cam", "cam-7");
    // Marks camera 7 as selected directly, so that enumerateCameras reports it as the chosen one
    // although no stored choice was applied.
    media.selected[FakeMedia::CAMERA] = 7;
    struct Case {
        bool cameraPages;
        int propertyPages;
        bool dialog;
    };
    // A camera with its own pages opens them once and gets no dialog; one without them gets the
    // dialog and no page.
    const Case cases[] = {{true, 1, false}, {false, 0, true}};
    for (const Case& c : cases) {
        media.cameraPages = c.cameraPages;
        // The fake is shared by both rounds, so its counters start again at zero for each.
        media.propertyPages = 0;
        media.selfViewStarts = media.selfViewStops = 0;
        VideoSettings panel;
        panel.show();
        panel.settingsButton()->click();
        EXPECT_EQ(media.propertyPages, c.propertyPages) << c.cameraPages;
        EXPECT_EQ(panel.cameraDialog() != nullptr, c.dialog) << c.cameraPages;
        if (!panel.cameraDialog()) continue;
        CameraSettingsDialog* dialog = panel.cameraDialog();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("lan_call_settings_camera_settings"));
        EXPECT_EQ(dialog->cameraLabel()->text(), QStringLiteral("Desk Cam"));
        EXPECT_EQ(dialog->quality()->qualityBox()->count(), 3);
        EXPECT_TRUE(dialog->selfView()->isRunning());
        EXPECT_EQ(media.selfViewStarts, 1);
        panel.settingsButton()->click();  // raises the same dialog
        EXPECT_EQ(panel.cameraDialog(), dialog);
        // Still one start: the second click must not make a second self view that runs the camera
        // again.
        EXPECT_EQ(media.selfViewStarts, 1);
        dialog->closeButton()->click();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(media.selfViewStops, 1);
        // Closing hides the dialog at once but deletes it later. With no event loop running,
        // processEvents() would not carry out the deferred deletion, so it is asked for by type.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(panel.cameraDialog(), nullptr);  // deleted on close
    }
}

// The view runs the camera while shown, letterboxes the latest picture and
// keeps it through a gap; it stops the camera when hidden or destroyed.
TEST_F(MediaSettings, SelfViewRunsWhileShownAndPaintsThePicture) {
    {
        SelfView view;
        view.resize(200, 100);
        EXPECT_FALSE(view.isRunning());
        EXPECT_FALSE(view.noPictureText().isEmpty());
        view.show();
        view.show();
        EXPECT_TRUE(view.isRunning());
        EXPECT_EQ(media.selfViewStarts, 1);
        // Without a picture from the backend a refresh leaves the view's picture null.
        view.refresh();
        EXPECT_TRUE(view.picture().isNull());

        media.picture = QImage(64, 48, QImage::Format_RGB32);
        media.picture.fill(QColor(200, 30, 40));
        ASSERT_TRUE(waitEvents([&] { return !view.picture().isNull(); }));  // the view's timer
        // The view asks for a picture of its own size, not of the camera's.
        EXPECT_EQ(media.lastViewSize, QSize(200, 100));
        const QImage shown = view.grab().toImage();
        // The 64 x 48 picture fits 200 x 100 by height: 100 / 48 scales it to about 133 x 100,
        // leaving a band of some 33 pixels on each side. The point (100, 50) is therefore inside
        // the picture and (5, 50) in the left band.
        EXPECT_EQ(QColor(shown.pixel(100, 50)), QColor(200, 30, 40));
        EXPECT_NE(QColor(shown.pixel(5, 50)), QColor(200, 30, 40));  // the band beside it

        media.picture = QImage();
        view.refresh();
        // The size is still 64 x 48, so the view keeps the picture unscaled and fits it when
        // painting.
        EXPECT_EQ(view.picture().size(), QSize(64, 48));

        view.hide();
        EXPECT_FALSE(view.isRunning());
        EXPECT_EQ(media.selfViewStops, 1);
        // Hiding drops the picture, where a gap in the stream keeps it, so an old image is not
        // there when the view is shown again.
        EXPECT_TRUE(view.picture().isNull());
        // Shown again so that the view is running when the block ends and its destructor has a
        // camera to stop.
        view.show();
        EXPECT_EQ(media.selfViewStarts, 2);
    }
    // One stop came from hiding, the other from destroying the view while it was shown.
    EXPECT_EQ(media.selfViewStops, 2);
}
