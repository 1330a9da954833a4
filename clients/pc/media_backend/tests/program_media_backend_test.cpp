// The program's media backend over a real audio side and a real camera
// source, whose framework objects, device table and media lock are
// recording stand-ins: the lists the settings see, selections, effects,
// trade-off, level monitor, mute and the notifications.
#include "clients/pc/media_backend/program_media_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_core/media/audio/audio_environment.h"
#include "client_core/media/audio/audio_side.h"
#include "client_core/media/media.h"
#include "client_core/media/status_reports/status_record.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "client_core/media/video/sources/camera_source.h"
#include "client_core/media/video/sources/video_source_services.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

namespace Media = ClientCore::Media;
using Desko::ProgramMediaBackend;

// The media layer's device table; acquire holds it until release.
class DeviceTable {
public:
    // Takes the lowest empty slot, so ids start at 0 and one given back by remove is handed out
    // again. A full table gives -1, which is why the result is signed.
    int32_t add(Media::MediaDeviceInterface* device) {
        VnStdLock hold(m_mutex);
        for (uint32_t id = 0; id < Media::MAX_DEVICES; ++id) {
            if (!m_devices[id]) {
                m_devices[id] = device;
                return static_cast<int32_t>(id);
            }
        }
        return -1;
    }
    void remove(uint32_t id) {
        VnStdLock hold(m_mutex);
        if (id < Media::MAX_DEVICES) m_devices[id] = nullptr;
    }
    // The mutex is dropped on return; what lasts until release is the count in m_held. Only a
    // successful lookup raises it, so a null result must not be followed by a release.
    Media::MediaDeviceInterface* acquire(uint32_t id) {
        VnStdLock hold(m_mutex);
        if (id >= Media::MAX_DEVICES || !m_devices[id]) return nullptr;
        ++m_held;
        return m_devices[id];
    }
    void release() {
        VnStdLock hold(m_mutex);
        --m_held;
    }
    int held() {
        VnStdLock hold(m_mutex);
        return m_held;
    }

private:
    VnStdMutex m_mutex;
    Media::MediaDeviceInterface* m_devices[Media::MAX_DEVICES] VN_GUARDED_BY(m_mutex) = {};
    // One count for the whole table, not one per device. It is signed, so a release too many shows
    // as -1 and fails the check for 0 in TearDown just as a missing one does.
    int m_held VN_GUARDED_BY(m_mutex) = 0;
};

// Every control text the framework objects get, as "<handle> <text>".
class Texts {
public:
    // One element per control call, even when the text itself has line breaks. A test can
    // therefore count calls by the size of the list.
    void add(uint64_t object, const char* text) {
        VnStdLock hold(m_mutex);
        m_lines.push_back(std::to_string(object) + " " + text);
    }
    // Swapping empties the store under the lock, so each check sees just the texts sent since the
    // previous take. Tests also call it without using the result, to drop what came before the
    // step they look at.
    std::vector<std::string> take() {
        VnStdLock hold(m_mutex);
        std::vector<std::string> out;
        out.swap(m_lines);
        return out;
    }

private:
    VnStdMutex m_mutex;
    std::vector<std::string> m_lines VN_GUARDED_BY(m_mutex);
};

// Dispatcher options with no outside effect: the clock stands still at 1000 and the lock, report
// and text callbacks do nothing. The callbacks are filled in so that the dispatcher has something
// to call.
Media::StatusReportDispatcherOptions quietDispatcher() {
    Media::StatusReportDispatcherOptions options;
    options.nowMs = [] { return uint64_t{1000}; };
    options.lockMedia = [] {};
    options.unlockMedia = [] {};
    options.globalReport = [](const Media::StatusRecord&) {};
    options.storeDebugText = [](const char*) {};
    options.storeDiagnosticsText = [](const char*) {};
    return options;
}

// The framework as the audio side sees it: each control call is recorded and succeeds with 0, and
// devices go into the table shared with VideoWorld, so audio and camera ids come from one range
// and do not clash.
class AudioWorld final : public Media::AudioEnvironment {
public:
    AudioWorld(DeviceTable& table, Texts& texts) : m_table(table), m_texts(texts) {}
    int control(uint64_t object, const char* text, const void*, uint32_t) override {
        m_texts.add(object, text);
        return 0;
    }
    uint64_t createObject(const char*) override { return m_next++; }
    void destroyObject(uint64_t) override {}
    int connectIndexed(uint64_t, uint8_t, uint64_t, uint8_t) override { return 0; }
    int disconnectIndexed(uint64_t, uint8_t, uint64_t, uint8_t) override { return 0; }
    void print(const char*) override {}
    int32_t registerDevice(Media::MediaDeviceInterface* device) override {
        return m_table.add(device);
    }
    void unregisterDevice(uint32_t id) override { m_table.remove(id); }
    Media::StatusReportDispatcher& dispatcher() override { return m_dispatcher; }

private:
    DeviceTable& m_table;
    Texts& m_texts;
    // Handles count up from 100 here and from 500 in VideoWorld, so the number that opens a
    // recorded text tells which side made the object. They are not reused, because destroyObject
    // leaves the counter alone.
    std::atomic<uint64_t> m_next{100};
    Media::StatusReportDispatcher m_dispatcher{quietDispatcher()};
};

// The camera source's counterpart of AudioWorld. It adds one picture that a test can set, a log of
// the sizes asked for, and a real mutex behind lockMedia and unlockMedia.
class VideoWorld final : public Media::VideoSourceServices {
public:
    VideoWorld(DeviceTable& table, Texts& texts) : m_table(table), m_texts(texts) {}
    int control(uint64_t object, const char* text, const void*, uint32_t) override {
        m_texts.add(object, text);
        return 0;
    }
    uint64_t create(const char*) override { return m_next++; }
    void connectIndexed(uint64_t, uint8_t, uint64_t, uint8_t) override {}
    // A new reference to the picture set (none when none is).
    videosurface* getSurface(uint64_t object, int64_t, uint32_t width, uint32_t height) override {
        VnStdLock hold(m_pictureMutex);
        // The request is logged before the picture is looked at, so asked() also shows requests
        // that got null. Handle 500 at 64 by 36 is logged as "500 64x36".
        m_asked.push_back(std::to_string(object) + " " + std::to_string(width) + "x" +
                          std::to_string(height));
        return m_picture ? videosurface_reference(m_picture) : nullptr;
    }
    // Takes over the caller's reference and lets the previous picture go, so a test must not
    // destroy a surface it has passed in. Null just clears the picture, which is how the
    // destructor frees the last one.
    void setPicture(videosurface* picture) {
        VnStdLock hold(m_pictureMutex);
        if (m_picture) videosurface_destroy(m_picture);
        m_picture = picture;
    }
    std::vector<std::string> asked() {
        VnStdLock hold(m_pictureMutex);
        return m_asked;
    }
    ~VideoWorld() override { setPicture(nullptr); }
    int32_t registerDevice(Media::MediaDeviceInterface* device) override {
        return m_table.add(device);
    }
    void unregisterDevice(uint32_t id) override { m_table.remove(id); }
    // The lock is taken in one method and let go in another. The thread safety analysis checks
    // each function by itself and would reject both, hence the annotation that turns it off.
    void lockMedia() override VN_NO_THREAD_SAFETY_ANALYSIS { m_media.lock(); }
    void unlockMedia() override VN_NO_THREAD_SAFETY_ANALYSIS { m_media.unlock(); }
    bool readConfiguration(const char*, char*, size_t) override { return false; }
    void startWindowMonitor(uint32_t,
                            ClientCore::QtUi::ProcessWindowMonitorEventHandler*) override {}
    void stopWindowMonitor() override {}
    bool useNewScreenGrab() override { return false; }
    void shareSound(bool) override {}
    void print(const char*) override {}

private:
    DeviceTable& m_table;
    Texts& m_texts;
    std::atomic<uint64_t> m_next{500};
    VnStdMutex m_media;  // stands in for "mediaMutex"
    // Kept apart from m_media so that getSurface works whether or not its caller holds the media
    // lock; with a single mutex, a caller already holding it would block itself.
    VnStdMutex m_pictureMutex;
    videosurface* m_picture VN_GUARDED_BY(m_pictureMutex) = nullptr;
    std::vector<std::string> m_asked VN_GUARDED_BY(m_pictureMutex);
};

class TestAccess final : public Desko::ProgramMediaAccess {
public:
    explicit TestAccess(DeviceTable& table) : m_table(table) {}
    Media::AudioSide* audioSide() override { return audio; }
    Media::CameraSource* cameraSource() override { return camera; }
    void setVideoCpuTradeoff(int tradeoff) override { tradeoffs.push_back(tradeoff); }
    Media::MediaDeviceInterface* acquireDevice(uint32_t id) override { return m_table.acquire(id); }
    void releaseDevice() override { m_table.release(); }
    // Keeps the balance of holds and releases: 1 while one user needs the framework, 0 when all
    // are done, and below 0 if something lets go of a hold it never took.
    void holdActivity(bool held) override { holds += held ? 1 : -1; }
    void setMediaEventHandler(Media::MediaEventHandler* handler) override {
        diagnosticsHandler = handler;
    }

    // Neither pointer is owned. Both start as null, which is the state of a program without a
    // media layer; the fixture fills them in SetUp.
    Media::AudioSide* audio = nullptr;
    Media::CameraSource* camera = nullptr;
    std::vector<int> tradeoffs;
    int holds = 0;  // the framework's activity held
    Media::MediaEventHandler* diagnosticsHandler = nullptr;

private:
    DeviceTable& m_table;
};

// What the settings' handler heard, one line each ("source added 3").
class Heard final : public Desko::Ui::MediaEventHandler {
public:
    // "diagnostics" and each level present ("diagnostics 22=3").
    void diagnostics(const Desko::Ui::MediaDiagnostics& d) override {
        std::string line = "diagnostics";
        for (uint32_t i = 0; i < Desko::Ui::kMediaWarningKinds; ++i) {
            // Levels of 0 are left out of the line. With 2 at index 0 and 3 at index 22 the result
            // is "diagnostics 0=2 22=3", so one comparison also proves that the other levels are
            // 0.
            if (d.levels[i]) line += " " + std::to_string(i) + "=" + std::to_string(d.levels[i]);
        }
        add(line);
    }
    void videoAdded(uint h) override { add("video added " + std::to_string(h)); }
    void videoRemoved(uint h) override { add("video removed " + std::to_string(h)); }
    void videoChosen(uint h) override { add("video chosen " + std::to_string(h)); }
    void audioSourceAdded(uint h) override { add("source added " + std::to_string(h)); }
    void audioSourceRemoved(uint h) override { add("source removed " + std::to_string(h)); }
    void audioSourceChosen(uint h) override { add("source chosen " + std::to_string(h)); }
    void audioSinkAdded(uint h) override { add("sink added " + std::to_string(h)); }
    void audioSinkRemoved(uint h) override { add("sink removed " + std::to_string(h)); }
    void audioSinkChosen(uint h) override { add("sink chosen " + std::to_string(h)); }
    void muted(bool m) override { add(m ? "muted" : "unmuted"); }
    void level(float level) override {
        char text[32];
        // One decimal is enough for the values used: -12.5 is exact in a float and prints as
        // "level -12.5", so tests can compare whole lines.
        std::snprintf(text, sizeof text, "level %.1f", static_cast<double>(level));
        add(text);
    }
    std::vector<std::string> take() {
        VnStdLock hold(m_mutex);
        std::vector<std::string> out;
        out.swap(m_lines);
        return out;
    }

private:
    void add(const std::string& line) {
        // Notifications come from the thread that reports, which in some tests is not the one that
        // calls take, so both lock the list.
        VnStdLock hold(m_mutex);
        m_lines.push_back(line);
    }
    VnStdMutex m_mutex;
    std::vector<std::string> m_lines VN_GUARDED_BY(m_mutex);
};

// A list as a box shows it: "name [identity] id", "*" for the selected one.
class Shown final : public Desko::Ui::MediaDeviceEnumerator {
public:
    void device(Desko::Ui::MediaDeviceInterface* device, bool selected) override {
        // The id is left out of the row and stored in ids at the same index. Rows can then be
        // compared with fixed text, while idOf finds the id by position.
        rows.push_back(device->displayName().toStdString() + " [" +
                       device->identity().toStdString() + "]" + (selected ? " *" : ""));
        ids.push_back(device->id());
    }
    std::vector<std::string> rows;
    std::vector<uint> ids;
};

// A settings device that is not the backend's.
class ForeignDevice final : public Desko::Ui::MediaDeviceInterface {
public:
    QString displayName() const override { return QStringLiteral("Foreign"); }
    QString identity() const override { return QString(); }
    // 0 is also an id the device table hands out, so the id alone does not tell this device from
    // one of the backend's.
    uint id() const override { return 0; }
};

// One device of a report; playback and capture are 1 or 0, and a device with both set belongs in
// both lists.
struct AudioEntry {
    const char* name;
    const char* guid;
    uint32_t playback;
    uint32_t capture;
};

// Builds a record that is both the first and the last of its list, so it stands for the complete
// set: a device known before and absent here is then announced as removed. An empty list of
// entries is valid and means no devices.
Media::StatusRecord audioDevices(const std::vector<AudioEntry>& entries) {
    Media::StatusRecord record{};
    record.audioDevices.first = 1;
    record.audioDevices.last = 1;
    for (const AudioEntry& e : entries) {
        // The record starts zeroed, so count serves as the next free index and ends as the number
        // of entries. Callers must keep their lists within the size of the record's array.
        Media::AudioDeviceEntry& d = record.audioDevices.devices[record.audioDevices.count++];
        std::snprintf(d.name, sizeof d.name, "%s", e.name);
        std::snprintf(d.guid, sizeof d.guid, "%s", e.guid);
        d.playback = e.playback;
        d.capture = e.capture;
    }
    return record;
}

// The camera counterpart of audioDevices. Each pair is the name shown to the user, then the
// framework's name, which the backend gives out as the identity.
Media::CameraEnumerationStatus cameras(
    const std::vector<std::pair<const char*, const char*>>& list) {
    Media::CameraEnumerationStatus status{};
    status.first = 1;
    status.last = 1;
    for (const auto& camera : list) {
        Media::CameraDeviceEntry& d = status.devices[status.count++];
        std::snprintf(d.friendlyName, sizeof d.friendlyName, "%s", camera.first);
        std::snprintf(d.name, sizeof d.name, "%s", camera.second);
        d.resolutionCount = 1;
        d.resolutions[0] = {1280, 720, 300};
    }
    return status;
}

// Looks for a part of a line, not a whole one, so a test can leave out the object handle in front
// of a control text or the id at the end of a notification.
bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const std::string& line : lines) {
        if (line.find(wanted) != std::string::npos) return true;
    }
    return false;
}

class ProgramMediaBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        side.start();
        // The backend was built before this, while both pointers were still null, so it has to ask
        // the access object for the two sides later than in its constructor.
        access.audio = &side;
        access.camera = &camera;
        // One device that only plays, one that only records and one that does both with an empty
        // guid. Each audio list thus shows two of them plus the default: three rows.
        side.report(audioDevices({{"Desk Speakers", "walk_sink", 1, 0},
                                  {"Desk Microphone", "walk_mic", 0, 1},
                                  {"Headset", "", 1, 1}}));
        camera.mergeDevices(cameras({{"Front Camera", "/dev/video0"}, {"Fake Cam", "fake0"}}));
        // Drops the texts sent during start-up, so that a test sees just those its own calls
        // cause.
        texts.take();
    }
    // Runs after the test body while the members still exist, so it catches an acquire without a
    // release in the backend as well as in the test.
    void TearDown() override { EXPECT_EQ(table.held(), 0) << "a device is still held"; }

    // The id the list gives the named device.
    uint idOf(uint (ProgramMediaBackend::*list)(Desko::Ui::MediaDeviceEnumerator*),
              const std::string& name) {
        Shown shown;
        (backend.*list)(&shown);
        for (size_t i = 0; i < shown.rows.size(); ++i) {
            // The compared part includes the " [" after the name, hence the + 2: "Fake Cam"
            // matches ten characters, and a device whose name merely begins with it is not taken
            // by mistake.
            if (shown.rows[i].compare(0, name.size() + 2, name + " [") == 0) return shown.ids[i];
        }
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // and the test goes on. The 0 returned may be a real id; the recorded failure is what
        // counts.
        ADD_FAILURE() << "no " << name;
        return 0;
    }
    // Chooses the device of that id as the settings do.
    void choose(uint id, void (ProgramMediaBackend::*select)(Desko::Ui::MediaDeviceInterface*)) {
        Desko::Ui::MediaDeviceInterface* device = backend.acquireMediaDevice(id);
        // Leaves only this helper, not the test that called it. Nothing is left held, since a null
        // result of acquire needs no release.
        ASSERT_NE(device, nullptr);
        (backend.*select)(device);
        backend.releaseMediaDevice(device);
    }

    // The order matters: members are built from top to bottom and destroyed in reverse, so the
    // side and the camera can still reach their worlds while going away, and the worlds outlive
    // neither the table nor the texts.
    DeviceTable table;
    Texts texts;
    AudioWorld audioWorld{table, texts};
    VideoWorld videoWorld{table, texts};
    Media::AudioSide side{audioWorld};
    Media::CameraSource camera{videoWorld};
    TestAccess access{table};
    ProgramMediaBackend backend{access};
    Heard heard;
};

TEST_F(ProgramMediaBackendTest, ListsShowTheReportedNamesAndTheDefaultUnderItsOwn) {
    const std::string shownDefault = ProgramMediaBackend::defaultDeviceName().toStdString();
    ASSERT_FALSE(shownDefault.empty());
    // The framework's plain word for the default device must not show through to the user.
    EXPECT_NE(shownDefault, "default");
    // The three lists share a signature, so a pointer to the method lets one loop check them all.
    // The " *" on the default rows is there because no audio device has been chosen yet.
    struct Case {
        uint (ProgramMediaBackend::*list)(Desko::Ui::MediaDeviceEnumerator*);
        std::vector<std::string> rows;
    } cases[] = {
        {&ProgramMediaBackend::enumerateCaptureDevices,
         {shownDefault + " [] *", "Desk Microphone [walk_mic]", "Headset []"}},
        {&ProgramMediaBackend::enumeratePlaybackDevices,
         {shownDefault + " [] *", "Desk Speakers [walk_sink]", "Headset []"}},
        // The first camera is chosen; the identity is the framework's name.
        {&ProgramMediaBackend::enumerateCameras,
         {"Front Camera [/dev/video0] *", "Fake Cam [fake0]"}},
    };
    for (const Case& c : cases) {
        Shown shown;
        const uint count = (backend.*c.list)(&shown);
        // The device lists are kept in the device set's order: compare as sets.
        std::vector<std::string> got = shown.rows, wanted = c.rows;
        std::sort(got.begin(), got.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(got, wanted);
        EXPECT_EQ(count, c.rows.size());
        EXPECT_EQ((backend.*c.list)(nullptr), c.rows.size()) << "counting only";
    }
}

TEST_F(ProgramMediaBackendTest, ChoicesReachTheMediaLayerAndAreAnnounced) {
    backend.setEventHandler(&heard);
    // Setting a handler is what turns the level reports on; taking it away turns them off again,
    // which the next test checks.
    EXPECT_TRUE(contains(texts.take(), "capture_device_control\nreport_level yes"));
    const uint mic = idOf(&ProgramMediaBackend::enumerateCaptureDevices, "Desk Microphone");
    const uint sink = idOf(&ProgramMediaBackend::enumeratePlaybackDevices, "Desk Speakers");
    const uint cam = idOf(&ProgramMediaBackend::enumerateCameras, "Fake Cam");
    heard.take();

    choose(mic, &ProgramMediaBackend::setCaptureDevice);
    choose(sink, &ProgramMediaBackend::setPlaybackDevice);
    choose(cam, &ProgramMediaBackend::selectCamera);
    // The whole list is compared, so this also proves the order and that a choice causes no second
    // notification. Each one has arrived by the time the selecting call returns.
    EXPECT_EQ(heard.take(), (std::vector<std::string>{"source chosen " + std::to_string(mic),
                                                      "sink chosen " + std::to_string(sink),
                                                      "video chosen " + std::to_string(cam)}));
    // The playback choice is sent on at once. The capture guid goes out later, when the level
    // monitor opens the device.
    EXPECT_TRUE(contains(texts.take(), "playback_guid walk_sink"));

    // The capture device opens while the level display needs it, and the
    // framework runs for it meanwhile.
    backend.startAudioLevelMonitor();
    EXPECT_TRUE(contains(texts.take(), "capture_guid walk_mic"));
    EXPECT_EQ(access.holds, 1);
    backend.stopAudioLevelMonitor();
    EXPECT_TRUE(contains(texts.take(), "capture_device_off"));
    EXPECT_EQ(access.holds, 0);
    backend.stopAudioLevelMonitor();
    EXPECT_EQ(access.holds, 0) << "a stop without a start let a hold go";

    // Each list marks the choice.
    Shown shown;
    backend.enumerateCameras(&shown);
    EXPECT_TRUE(contains(shown.rows, "Fake Cam [fake0] *"));

    // A device the backend did not hand out, or none, changes nothing.
    ForeignDevice foreign;
    backend.setCaptureDevice(&foreign);
    backend.setPlaybackDevice(nullptr);
    backend.selectCamera(&foreign);
    EXPECT_TRUE(heard.take().empty());
    EXPECT_TRUE(texts.take().empty());
    // The table fills from slot 0 and only a few devices exist, so the last slot is empty and the
    // lookup gives null.
    EXPECT_EQ(backend.acquireMediaDevice(Media::MAX_DEVICES - 1), nullptr);
}

TEST_F(ProgramMediaBackendTest, DeviceLevelAndMuteNotificationsReachTheHandlerUntilItGoes) {
    backend.setEventHandler(&heard);
    // A new complete list: "Headset" is missing and "USB Headset" is new. As both can play and
    // record, one record brings changes to the source list and the sink list.
    side.report(audioDevices({{"Desk Speakers", "walk_sink", 1, 0},
                              {"Desk Microphone", "walk_mic", 0, 1},
                              {"USB Headset", "usb", 1, 1}}));
    // Front Camera was the chosen one. With it gone the choice moves to the camera that is left,
    // and that move is announced too.
    camera.mergeDevices(cameras({{"Fake Cam", "fake0"}}));
    const std::vector<std::string> lines = heard.take();
    const uint usb = idOf(&ProgramMediaBackend::enumerateCaptureDevices, "USB Headset");
    EXPECT_TRUE(contains(lines, "source added " + std::to_string(usb)));
    EXPECT_TRUE(contains(lines, "sink added " + std::to_string(usb)));
    EXPECT_TRUE(contains(lines, "source removed "));  // the old headset
    EXPECT_TRUE(contains(lines, "video removed "));   // the front camera
    EXPECT_TRUE(contains(
        lines, "video chosen " +
                   std::to_string(idOf(&ProgramMediaBackend::enumerateCameras, "Fake Cam"))));

    // The device part stays zeroed, without the first and last marks that audioDevices sets, and
    // must not count as an empty device list: the comparison below allows no "removed" lines.
    Media::StatusRecord level{};
    level.microphoneLevel.present = 1;
    level.microphoneLevel.currLevel = -12.5f;
    side.report(level);
    backend.setAudioMute(true);
    EXPECT_TRUE(backend.isMicrophoneMuted());
    EXPECT_EQ(heard.take(), (std::vector<std::string>{"level -12.5", "muted"}));
    EXPECT_TRUE(contains(texts.take(), "capture_device_control\nmuted yes"));
    backend.setAudioMute(false);
    EXPECT_FALSE(backend.isMicrophoneMuted());

    backend.setEventHandler(nullptr);
    EXPECT_TRUE(contains(texts.take(), "capture_device_control\nreport_level no"));
    // Drops what was heard while the handler was still set, so the last check covers just the
    // three reports that follow. With a handler, the two empty lists would have announced
    // removals.
    heard.take();
    side.report(level);
    side.report(audioDevices({}));
    camera.mergeDevices(cameras({}));
    EXPECT_TRUE(heard.take().empty());
}

// The media layer's diagnostics records reach the settings' handler whole,
// from the layer's thread, until the handler goes.
TEST_F(ProgramMediaBackendTest, DiagnosticsRecordsReachTheHandlerUntilItGoes) {
    EXPECT_EQ(access.diagnosticsHandler, nullptr);
    backend.setEventHandler(&heard);
    // The layer gets an object of the backend's, not the settings' handler, since the two
    // interfaces are different types. The pointer is kept to make a late call after the handler
    // has gone.
    Media::MediaEventHandler* layer = access.diagnosticsHandler;
    ASSERT_NE(layer, nullptr);
    Media::MediaDiagnostics record{};
    record.words[0] = 2;   // camera muted
    record.words[22] = 3;  // packet loss
    // The join comes before the check, so the record must have been passed on by the time
    // diagnostics returned on the other thread.
    std::thread([&] { layer->diagnostics(record); }).join();
    EXPECT_EQ(heard.take(), std::vector<std::string>{"diagnostics 0=2 22=3"});
    backend.setEventHandler(nullptr);
    EXPECT_EQ(access.diagnosticsHandler, nullptr);
    layer->diagnostics(record);  // one under way as the handler went
    EXPECT_TRUE(heard.take().empty());
}

TEST_F(ProgramMediaBackendTest, EffectsTestSoundAndTradeOffGoToTheMediaLayer) {
    backend.setEchoCancellation(true);
    backend.setNoiseSuppression(true);
    backend.setAutomaticGainControl(true);
    backend.setAudioTestOption(0, true);
    backend.setAudioTestOption(4, true);  // no such switch
    backend.setAudioTestOption(-1, true);
    std::vector<std::string> sent = texts.take();
    // Three effects and one valid test switch make four texts; indexes 4 and -1 are refused
    // without sending anything. Each text carries the full state, so the last one shows all four
    // settings together.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_NE(sent.back().find("effects\necho_cancellation yes\nnoise_suppression yes\nagc yes\n"
                               "mic_gain_bounder no\ntest0 yes\ntest1 no\n"),
              std::string::npos)
        << sent.back();
    backend.startAudioTest();
    EXPECT_TRUE(contains(texts.take(), "test\nspeaker_test yes"));
    backend.setVideoCpuTradeoff(2);
    backend.setVideoCpuTradeoff(0);
    EXPECT_EQ(access.tradeoffs, (std::vector<int>{2, 0}));
    // The handle is written in decimal: 0x2a becomes 42.
    backend.showCameraPropertyPage(0x2a);
    EXPECT_TRUE(contains(texts.take(), "show_camera_property_page\nparent_window_handle 42"));
}

// The self view runs the chosen camera through the preview bitmapifier in
// RGB32 (made once), hands its picture over as an image of the same pixels,
// and stops only what it started.
TEST_F(ProgramMediaBackendTest, SelfViewRunsTheCameraAndHandsOverItsPicture) {
    EXPECT_FALSE(backend.hasCameraPropertyPage());
    EXPECT_TRUE(backend.selfViewPicture(QSize(64, 36)).isNull()) << "not started";
    backend.stopSelfView();  // nothing started: nothing stopped (no assertion)
    EXPECT_TRUE(texts.take().empty());

    backend.startSelfView();
    EXPECT_EQ(access.holds, 1) << "the framework runs for the self view";
    const std::vector<std::string> started = texts.take();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_NE(started[0].find("configure\nformats rgb32\n"), std::string::npos) << started[0];
    EXPECT_NE(started[1].find("input /dev/video0\nmuted no\n"), std::string::npos) << started[1];
    // The handle in front of the first space, which belongs to the preview object. The next
    // request for a picture must go to that object and not to the camera.
    const std::string preview = started[0].substr(0, started[0].find(' '));
    EXPECT_TRUE(backend.selfViewPicture(QSize(64, 36)).isNull()) << "no picture yet";
    EXPECT_EQ(videoWorld.asked().back(), preview + " 64x36");

    videosurface* picture = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 16, 8, 0);
    ASSERT_NE(picture, nullptr);
    // Red grows by 16 per column up to 240 and blue by 32 per row up to 224, so neither spills
    // into another channel. Rows are stepped by the surface's stride, which may be wider than 16
    // pixels.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x)
            picture->rgb[y * picture->stride_rgb + x] = 0xFF000000u | (x * 16u) << 16 | (y * 32u);
    }
    videoWorld.setPicture(picture);
    const QImage shown = backend.selfViewPicture(QSize(160, 80));
    // 160 by 80 was asked for, but the surface is 16 by 8: the image keeps the surface's own size
    // and is not scaled up.
    ASSERT_EQ(shown.size(), QSize(16, 8));
    EXPECT_EQ(shown.pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(shown.pixel(15, 7), 0xFF000000u | (15u * 16u) << 16 | (7u * 32u));
    // An uneven point, which would show swapped axes or a wrong stride: 3 * 16 is 0x30 and 5 * 32
    // is 0xA0, so the pixel is 0xFF3000A0.
    EXPECT_EQ(shown.pixel(3, 5), 0xFF000000u | (3u * 16u) << 16 | (5u * 32u));

    backend.startSelfView();  // a second view: the preview is not made again
    EXPECT_TRUE(texts.take().empty());
    // Starts are counted: of two views the first stop sends nothing, and the second turns the
    // camera input off and resets. One stop more must change neither the texts nor the hold.
    backend.stopSelfView();
    EXPECT_TRUE(texts.take().empty()) << "the other view still shows it";
    backend.stopSelfView();
    const std::vector<std::string> stopped = texts.take();
    EXPECT_TRUE(contains(stopped, "input_off\n"));
    EXPECT_TRUE(contains(stopped, "reset"));
    backend.stopSelfView();
    EXPECT_TRUE(texts.take().empty());
    EXPECT_EQ(access.holds, 0);
    // The picture is still set in videoWorld, so the null image comes from the stopped view and
    // not from a lack of pictures.
    EXPECT_TRUE(backend.selfViewPicture(QSize(160, 80)).isNull()) << "stopped";
}

// The dispatcher's thread reports levels and devices while the settings go
// away: once setEventHandler(nullptr) has returned, nothing reaches them.
TEST_F(ProgramMediaBackendTest, NoNotificationAfterTheHandlerIsTakenAway) {
    // The overlap of the two threads differs from run to run, so the sequence is repeated to give
    // a late notification more chances to appear.
    for (int round = 0; round < 20; ++round) {
        Heard settings;
        backend.setEventHandler(&settings);
        std::atomic<bool> stop{false};
        std::thread reports([&] {
            Media::StatusRecord level{};
            level.microphoneLevel.present = 1;
            level.microphoneLevel.currLevel = -3.0f;
            while (!stop.load()) side.report(level);
        });
        while (settings.take().empty()) std::this_thread::yield();
        backend.setEventHandler(nullptr);
        // Lines that came before setEventHandler returned are allowed and dropped. The thread
        // keeps reporting after this point, and the final check waits for the join so that no
        // report is still under way.
        settings.take();
        stop.store(true);
        reports.join();
        EXPECT_TRUE(settings.take().empty()) << "round " << round;
    }
}

// Without a media layer (its start-up did not run) the lists are empty
// and every call does nothing.
TEST(ProgramMediaBackendWithoutMediaLayer, ListsAreEmptyAndCallsDoNothing) {
    DeviceTable table;
    // Its audio and camera pointers stay null, which is how the backend learns that there is no
    // media layer.
    TestAccess access(table);
    ProgramMediaBackend backend(access);
    Heard heard;
    backend.setEventHandler(&heard);
    // One collector for all three lists: a row from any of them would show up in the check below.
    Shown shown;
    EXPECT_EQ(backend.enumerateCaptureDevices(&shown), 0u);
    EXPECT_EQ(backend.enumeratePlaybackDevices(&shown), 0u);
    EXPECT_EQ(backend.enumerateCameras(&shown), 0u);
    EXPECT_TRUE(shown.rows.empty());
    EXPECT_FALSE(backend.isMicrophoneMuted());
    backend.startAudioLevelMonitor();
    backend.stopAudioLevelMonitor();
    backend.setAudioMute(true);
    EXPECT_TRUE(heard.take().empty());
    // Without an audio side the monitor start takes no hold, and the stop after it must not let
    // one go.
    EXPECT_EQ(access.holds, 0);
    // Locals are destroyed in reverse order, so heard goes before backend; the handler is taken
    // away first so that the backend keeps no pointer to it.
    backend.setEventHandler(nullptr);
}

}  // namespace
