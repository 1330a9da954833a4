// The camera source over recording framework services: the exact texts its
// video_io object gets, the device list merge, selection, mute, self view
// and the preview bitmapifier.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client_core/media/video/sources/camera_source.h"
#include "client_core/media/video/sources/tests/video_sources_test_support.h"
#include "common/text_utils/text_writer.h"

namespace {

using ClientCore::Media::CameraEnumerationStatus;
using ClientCore::Media::CameraSource;
using ClientCore::Media::VideoSourceLock;
using VideoSourcesTest::cameraList;
using VideoSourcesTest::RecordingDeviceHandler;
using VideoSourcesTest::RecordingEnumerator;
using VideoSourcesTest::RecordingServices;
using VideoSourcesTest::RecordingVideoHandler;
using Texts = std::vector<std::string>;

// Consumer handle that attach and detach pass on; the expected connect and disconnect texts print
// it as consumer_handle.
constexpr uint64_t kCompose = 9001;

// Each test drives its own camera directly. The constructor gets no dispatcher, so a device list
// arrives only when a test merges one, reports one, or connects a dispatcher itself.
class Camera : public ::testing::Test {
protected:
    // The constructor has already created the video_io object, so its handle can be read here. The
    // device handler is set before any list is merged and therefore hears every addition.
    void SetUp() override {
        camera = std::make_unique<CameraSource>(services);
        camera->setDeviceEventHandler(&devices);
        io = services.handleOf("video_io");
    }
    // Both cameras listed (A then B), A chosen; the record marks cleared.
    void listTwo() {
        // A gets id 0 and B id 1, and these are the numbers the "added", "removed" and "chosen"
        // events show. Clearing the messages also drops the two creation texts, so a test's
        // expectations start from nothing.
        camera->mergeDevices(cameraList(true, true, {{"Cam A", "dev-a"}, {"Cam B", "dev-b"}}));
        devices.clear();
        services.clearMessages();
    }
    // Consumers are attached and detached under the media lock, which VideoSourceLock holds to the
    // end of the scope. The functions return void because ASSERT_TRUE needs that.
    void attach() {
        VideoSourceLock hold(services);
        ASSERT_TRUE(camera->attachConsumer(kCompose));
    }
    void detach() {
        VideoSourceLock hold(services);
        ASSERT_TRUE(camera->detachConsumer(kCompose));
    }
    bool started() {
        VideoSourceLock hold(services);
        return camera->started();
    }

    // Members are destroyed in reverse order, so the camera goes before the handler and the
    // services it still refers to. Keep the camera declared after both.
    RecordingServices services;
    RecordingDeviceHandler devices;
    std::unique_ptr<CameraSource> camera;
    uint64_t io = 0;
};

TEST_F(Camera, CreationAsksTheVideoIoObjectForItsCameras) {
    ASSERT_NE(0u, io);
    EXPECT_EQ(1u, services.createdCount("video_io"));
    EXPECT_EQ((Texts{"diagnostics\nenabled yes\n", "enumerate_devices\n"}), services.texts());
    EXPECT_EQ(io, services.messages()[0].object);
}

// The list both opens and closes in one call, so the choice is made at once: additions come first,
// then "chosen 0" for the first camera.
TEST_F(Camera, TwoCamerasAreAddedAndTheFirstIsChosen) {
    camera->mergeDevices(cameraList(true, true, {{"Cam A", "dev-a"}, {"Cam B", "dev-b"}}));
    EXPECT_EQ((std::vector<std::string>{"added 0", "added 1", "chosen 0"}), devices.events());
    EXPECT_EQ("Creating new camera device\nCreating new camera device\n", services.printed());
    RecordingEnumerator list;
    EXPECT_EQ(2u, camera->enumerate(&list));
    EXPECT_EQ((Texts{"Cam A|dev-a|selected", "Cam B|dev-b|-"}), list.seen);
    // Nobody needs the picture yet: no camera is opened.
    EXPECT_EQ(2u, services.messageCount());
    // A null enumerator is allowed and just gets the count.
    EXPECT_EQ(2u, camera->enumerate(nullptr));
}

// The complete list lacks A, so A is removed and the choice falls to B. B is recognised as the
// same device and keeps id 1 rather than getting a new one.
TEST_F(Camera, ALaterListWithoutTheChosenCameraChoosesTheNextOne) {
    listTwo();
    camera->mergeDevices(cameraList(true, true, {{"Cam B", "dev-b"}}));
    EXPECT_EQ((std::vector<std::string>{"removed 0", "chosen 1"}), devices.events());
    RecordingEnumerator list;
    EXPECT_EQ(1u, camera->enumerate(&list));
    EXPECT_EQ((Texts{"Cam B|dev-b|selected"}), list.seen);
    EXPECT_EQ((std::vector<uint32_t>{1}), services.registeredIds());
}

// An empty list that is marked first and last still counts as complete, so everything is removed
// and the choice becomes -1. The input_off text is sent although no camera was open.
TEST_F(Camera, AnEmptyListRemovesEveryCameraAndTurnsTheInputOff) {
    listTwo();
    camera->mergeDevices(cameraList(true, true, {}));
    EXPECT_EQ((std::vector<std::string>{"removed 0", "removed 1", "chosen -1"}), devices.events());
    EXPECT_EQ((Texts{"input_off\n"}), services.texts());
    EXPECT_EQ(0u, camera->enumerate(nullptr));
    EXPECT_TRUE(services.registeredIds().empty());
    EXPECT_FALSE(started());
}

TEST_F(Camera, OneCameraAReportIsMergedAcrossBatches) {
    listTwo();
    // The framework sends one device a report: device 0 opens the list, the
    // last closes it; what the list lacks at the end goes.
    camera->mergeDevices(cameraList(true, false, {{"Cam B", "dev-b"}}));
    EXPECT_TRUE(devices.events().empty());
    // A is removed only when the list closes, after C has been added. Ids 0 and 1 are still taken
    // at that moment, so C gets 2, and "added 2" comes before "removed 0".
    camera->mergeDevices(cameraList(false, true, {{"Cam C", "dev-c"}}));
    EXPECT_EQ((std::vector<std::string>{"added 2", "removed 0", "chosen 1"}), devices.events());
    RecordingEnumerator list;
    camera->enumerate(&list);
    EXPECT_EQ((Texts{"Cam B|dev-b|selected", "Cam C|dev-c|-"}), list.seen);
}

// A stays chosen, so the removal of B brings no "chosen" event.
TEST_F(Camera, RemovingAnotherCameraKeepsTheChoice) {
    listTwo();
    camera->mergeDevices(cameraList(true, true, {{"Cam A", "dev-a"}}));
    EXPECT_EQ((std::vector<std::string>{"removed 1"}), devices.events());
}

// The areas are 76800, 307200, 921600 and 2073600 pixels, which puts 320 wide first and 1920 last,
// whatever order the report used.
TEST_F(Camera, ResolutionsAreSortedByAreaAndCapped) {
    CameraEnumerationStatus list = cameraList(true, true, {{"Cam A", "dev-a"}});
    const uint32_t sizes[4][2] = {{1280, 720}, {320, 240}, {1920, 1080}, {640, 480}};
    for (uint32_t i = 0; i < 4; ++i)
        list.devices[0].resolutions[i] = {sizes[i][0], sizes[i][1], 300};
    list.devices[0].resolutionCount = 4;
    camera->mergeDevices(list);
    RecordingEnumerator seen;
    camera->enumerate(&seen);
    ASSERT_EQ(1u, seen.devices.size());
    auto* device = static_cast<ClientCore::Media::CameraDevice*>(seen.devices[0]);
    // The device's resolutions are read and replaced under the media lock.
    VideoSourceLock hold(services);
    ASSERT_EQ(4u, device->resolutionCount());
    const uint32_t widths[4] = {320, 640, 1280, 1920};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(widths[i], device->resolution(i).width) << i;
    }
    // A device keeps at most 32 resolutions, so a count of 40 is cut to 32.
    device->setResolutions(list.devices[0].resolutions, 40);
    EXPECT_EQ(32u, device->resolutionCount());
}

// With room for one id, A takes it and B gets none. B is then left out of the list with a printed
// message, and no event is raised for it.
TEST_F(Camera, ACameraWithoutADeviceIdIsNotListed) {
    services.setDeviceTableSize(1);
    camera->mergeDevices(cameraList(true, true, {{"Cam A", "dev-a"}, {"Cam B", "dev-b"}}));
    EXPECT_EQ((std::vector<std::string>{"added 0", "chosen 0"}), devices.events());
    EXPECT_EQ(1u, camera->enumerate(nullptr));
    EXPECT_NE(std::string::npos, services.printed().find("No device id left for a camera"));
}

// An open self view overrides the mute for the input, as the user would otherwise not see the
// picture. The mute state itself is kept.
TEST_F(Camera, TheSelfViewOpensTheCameraUnmutedEvenWhileMuted) {
    listTwo();
    camera->setCameraMuted(true);
    camera->startSelfView();
    EXPECT_EQ((Texts{"input dev-a\nmuted no\n"}), services.texts(io));
    EXPECT_TRUE(started());
}

TEST_F(Camera, MutingWithTheSelfViewOpenKeepsTheCameraRunning) {
    listTwo();
    RecordingVideoHandler models;
    camera->setMuteListener(&models);
    camera->startSelfView();
    camera->setCameraMuted(true);
    // The first text comes from startSelfView, the other two from the mute change. Both say "muted
    // no" because the self view is open, yet the listener hears true and isMuted() agrees.
    EXPECT_EQ((Texts{"input dev-a\nmuted no\n", "input_control\nmuted no\n",
                     "input_control\nmuted no\n"}),
              services.texts(io));
    EXPECT_EQ((std::vector<bool>{true}), models.heard());
    EXPECT_TRUE(camera->isMuted());
    // Unchanged: nothing more.
    camera->setCameraMuted(true);
    EXPECT_EQ(3u, services.messageCount());
    EXPECT_EQ(1u, models.heard().size());
}

// While muted, attaching opens the camera but sends no connect text; the connection is made on
// unmuting, before the input is unmuted. Detaching undoes it in the opposite order: disconnect
// first, then close the input.
TEST_F(Camera, ASendingHalfOpensTheCameraMutedAndUnmutingConnectsIt) {
    listTwo();
    RecordingVideoHandler session;
    camera->setCameraMuted(true);
    {
        VideoSourceLock hold(services);
        camera->setSessionListener(&session);
    }
    attach();
    EXPECT_EQ((Texts{"input dev-a\nmuted yes\n"}), services.texts());
    services.clearMessages();
    camera->setCameraMuted(false);
    EXPECT_EQ((Texts{"connect\nproducer_handle " + std::to_string(io) + "\nconsumer_handle " +
                         std::to_string(kCompose),
                     "input_control\nmuted no\n", "input_control\nmuted no\n"}),
              services.texts());
    // The session listener was set after the camera was muted, so it hears only the unmuting.
    EXPECT_EQ((std::vector<bool>{false}), session.heard());
    services.clearMessages();
    detach();
    EXPECT_EQ((Texts{"disconnect\nproducer_handle " + std::to_string(io) + "\nconsumer_handle " +
                         std::to_string(kCompose),
                     "input_off\n"}),
              services.texts());
    EXPECT_FALSE(started());
}

// Without a self view the mute does reach the input: the consumer is disconnected first, then
// "muted yes" is sent.
TEST_F(Camera, MutingASendingCameraDisconnectsItAndMutesTheInput) {
    listTwo();
    attach();
    services.clearMessages();
    camera->setCameraMuted(true);
    EXPECT_EQ((Texts{"disconnect\nproducer_handle " + std::to_string(io) + "\nconsumer_handle " +
                         std::to_string(kCompose),
                     "input_control\nmuted yes\n", "input_control\nmuted yes\n"}),
              services.texts());
}

TEST_F(Camera, ChoosingAnotherCameraWhileRunningSwitchesTheInput) {
    listTwo();
    attach();
    RecordingEnumerator list;
    camera->enumerate(&list);
    services.clearMessages();
    camera->selectDevice(list.devices[1]);
    // Switching a running input needs only the new name; the "muted" line is sent when a closed
    // camera is opened, as at the end of this test.
    EXPECT_EQ((Texts{"input dev-b\n"}), services.texts());
    EXPECT_EQ((std::vector<std::string>{"chosen 1"}), devices.events());
    camera->selectDevice(nullptr);
    // Selecting null means no camera: the input closes, but the consumer stays attached. The texts
    // have added up since the last clear, so the switch to dev-b is still in front.
    EXPECT_EQ((Texts{"input dev-b\n", "input_off\n"}), services.texts());
    EXPECT_FALSE(started());
    // Not started: the choice opens the camera for the attached half.
    camera->selectDevice(list.devices[0]);
    EXPECT_EQ("input dev-a\nmuted no\n", services.texts().back());
}

// The device is a genuine CameraDevice, but it was never merged into this camera's list, so
// selecting it sends no text and raises no event.
TEST_F(Camera, ADeviceNotInTheListIsIgnored) {
    listTwo();
    VideoSourcesTest::RecordingServices other;
    ClientCore::Media::CameraDevice stranger(other, "Cam X", "dev-x");
    camera->selectDevice(&stranger);
    EXPECT_TRUE(services.texts().empty());
    EXPECT_TRUE(devices.events().empty());
}

TEST_F(Camera, DeviceNamesAreCleanedBeforeTheyEnterAText) {
    const std::string longName(200, 'n');
    // Newline, tab and 0x7f each become a space; a newline let through would start a new line in
    // the control text. The literal is split after \x7f because the following c would otherwise be
    // read as another hex digit.
    camera->mergeDevices(cameraList(true, true,
                                    {{"Cam A",
                                      "dev\na\tb\x7f"
                                      "c"}}));
    services.clearMessages();
    camera->startSelfView();
    EXPECT_EQ((Texts{"input dev a b c\nmuted no\n"}), services.texts());

    char out[128];
    ClientCore::Media::sanitiseControlText(longName.c_str(), out, sizeof out);
    // The 128-byte buffer holds 127 characters and the terminating zero, so 200 are cut to 127.
    EXPECT_EQ(std::string(127, 'n'), out);
    // A cut never leaves half a UTF-8 character.
    const std::string utf8 = std::string(126, 'x') + "\xc3\xa9";
    // 126 letters and a two-byte character make 128 bytes, one more than fits. Cutting at 127
    // would keep only the first byte of the character, so both are dropped.
    ClientCore::Media::sanitiseControlText(utf8.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(126, 'x'), out);
}

// Format 0 gives rgb32 and 1 gives yuv420; 7 is unknown and sends nothing. The bitmapifier is
// created and connected just once, from output 1 of video_io to its input 0.
TEST_F(Camera, ThePreviewBitmapifierIsMadeOnceAndConfiguredEachTime) {
    camera->setPreviewFormat(0);
    camera->setPreviewFormat(1);
    camera->setPreviewFormat(7);
    EXPECT_EQ(1u, services.createdCount("video_bitmapifier"));
    const uint64_t preview = services.handleOf("video_bitmapifier");
    ASSERT_EQ(1u, services.connections().size());
    const VideoSourcesTest::Connection c = services.connections()[0];
    EXPECT_EQ(io, c.producer);
    EXPECT_EQ(1, c.producerIndex);
    EXPECT_EQ(preview, c.consumer);
    EXPECT_EQ(0, c.consumerIndex);
    EXPECT_EQ((Texts{"configure\nformats rgb32\n", "configure\nformats yuv420\n"}),
              services.texts(preview));
    // The recorder has no picture to hand out, so null is expected; the recorded request shows
    // that the call still reached the bitmapifier.
    EXPECT_EQ(nullptr, camera->getPreviewSurface(0, 320, 240));
    EXPECT_EQ((Texts{std::to_string(preview) + " 0 320x240"}), services.surfaceRequests());
}

TEST_F(Camera, NoPreviewNoPicture) {
    EXPECT_EQ(nullptr, camera->getPreviewSurface(0, 320, 240));
    EXPECT_TRUE(services.surfaceRequests().empty());
}

// The self view is counted. Two starts open the camera once, the first stop leaves one user, and
// only the second closes the input and resets the bitmapifier so that no old picture remains.
TEST_F(Camera, TheLastSelfViewUserClosesTheCameraAndResetsThePreview) {
    listTwo();
    camera->setPreviewFormat(1);
    const uint64_t preview = services.handleOf("video_bitmapifier");
    camera->startSelfView();
    camera->startSelfView();
    camera->stopSelfView();
    EXPECT_TRUE(started());
    camera->stopSelfView();
    EXPECT_FALSE(started());
    EXPECT_EQ((Texts{"input dev-a\nmuted no\n", "input_off\n"}), services.texts(io));
    EXPECT_EQ("reset", services.texts(preview).back());
}

// Stopping without a start fails the check on the count instead of taking it below zero.
// EXPECT_DEATH runs the statement in a child process, so the test program goes on.
TEST_F(Camera, AnUnbalancedStopOfTheSelfViewIsFatal) {
    // Other tests of this program may have left framework threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(camera->stopSelfView(), "m_selfViewCount != 0");
}

// Starting the self view with no camera listed sends input_off instead of an input text, and the
// source does not count as started.
TEST_F(Camera, NoCameraNoInput) {
    services.clearMessages();
    camera->startSelfView();
    EXPECT_EQ((Texts{"input_off\n"}), services.texts(io));
    EXPECT_FALSE(started());
}

// Values 0 and 1 limit the camera to 1280x720 and 2 allows 1920x1080; anything outside 0 to 2
// sends no text at all.
TEST_F(Camera, TheCpuTradeOffAndThePropertyPageTexts) {
    const struct {
        int tradeoff;
        const char* text;
    } cases[] = {
        {0, "camera_resolution_control\ncpu_tradeoff low_cpu\nmax_width 1280\nmax_height 720"},
        {1, "camera_resolution_control\ncpu_tradeoff balanced\nmax_width 1280\nmax_height 720"},
        {2, "camera_resolution_control\ncpu_tradeoff high_cpu\nmax_width 1920\nmax_height 1080"},
        {3, nullptr},
        {-1, nullptr},
    };
    for (const auto& c : cases) {
        services.clearMessages();
        camera->setCpuTradeoff(c.tradeoff);
        EXPECT_EQ(c.text ? Texts{c.text} : Texts{}, services.texts()) << c.tradeoff;
    }
    services.clearMessages();
    // The handle is wider than 32 bits on purpose: cut to 32 bits it would print as 878082192
    // instead of 78187493520.
    camera->showPropertyPage(0x1234567890ull);
    EXPECT_EQ((Texts{"show_camera_property_page\nparent_window_handle 78187493520\n"}),
              services.texts(io));
}

TEST_F(Camera, DiagnosticsTellStateMuteAndSelfViewUsers) {
    listTwo();
    camera->startSelfView();
    camera->setCameraMuted(true);
    char text[256];
    TextBuffer<char> writer(text, sizeof text);
    camera->writeDiagnostics(&writer);
    EXPECT_EQ("Camera source\n  Started: yes\n  Muted: yes\n  Self view users: 1\n",
              std::string(writer.text()));
}

// The same record is ignored under handle io + 1 and merged under io, so only the handle decides.
TEST_F(Camera, OnlyItsOwnObjectsReportsAreMerged) {
    ClientCore::Media::StatusRecord record{};
    record.cameras = cameraList(true, true, {{"Cam A", "dev-a"}});
    camera->sourceReport(io + 1, record);
    EXPECT_EQ(0u, camera->enumerate(nullptr));
    camera->sourceReport(io, record);
    EXPECT_EQ(1u, camera->enumerate(nullptr));
}

// The framework's report texts, parsed and handed over by a dispatcher.
TEST_F(Camera, TheDispatcherHandsTheReportedListOver) {
    ClientCore::Media::StatusReportDispatcher dispatcher;
    dispatcher.setCameraSource(io, camera.get());
    dispatcher.statusCallback(io, 5,
                              "CameraDeviceEnumeration\nDevice 0/2\nName dev-a\n"
                              "FriendlyName Cam A\nResolution 1280,720,30.0\n"
                              "Resolution 640,480,15.0\n");
    dispatcher.dispatchPending();
    // "Device 0/2" opens the list but does not close it, so A is added and nothing is chosen yet.
    // "Device 1/2" is the last one, and the choice follows it.
    EXPECT_EQ((std::vector<std::string>{"added 0"}), devices.events());
    dispatcher.statusCallback(io, 5,
                              "CameraDeviceEnumeration\nDevice 1/2\nName dev-b\n"
                              "FriendlyName Cam B\n");
    dispatcher.dispatchPending();
    EXPECT_EQ((std::vector<std::string>{"added 0", "added 1", "chosen 0"}), devices.events());
    RecordingEnumerator list;
    camera->enumerate(&list);
    EXPECT_EQ((Texts{"Cam A|dev-a|selected", "Cam B|dev-b|-"}), list.seen);
    auto* a = static_cast<ClientCore::Media::CameraDevice*>(list.devices[0]);
    VideoSourceLock hold(services);
    ASSERT_EQ(2u, a->resolutionCount());
    // The smaller resolution comes first although it was reported second. Frame rates are held in
    // tenths, so 15.0 becomes 150.
    EXPECT_EQ(640u, a->resolution(0).width);
    EXPECT_EQ(150u, a->resolution(0).frameRate);
    EXPECT_EQ(1280u, a->resolution(1).width);
}

// The merge (dispatcher thread), the shell's calls (GUI thread) and a
// transmit half (under the media lock) at once.
TEST_F(Camera, TheListTheChoiceAndTheInputTakeTurns) {
    std::atomic<bool> stop{false};
    // Each round adds A again and then removes it, so the choice keeps moving under the other two
    // threads. The last list merged holds only B, which the final check relies on.
    std::thread merger([&] {
        for (int i = 0; i < 300; ++i) {
            camera->mergeDevices(cameraList(true, true, {{"Cam A", "dev-a"}, {"Cam B", "dev-b"}}));
            camera->mergeDevices(cameraList(true, true, {{"Cam B", "dev-b"}}));
        }
        stop = true;
    });
    std::thread half([&] {
        // Each attach is paired with a detach before stop is read again, so no consumer is left
        // when the thread ends.
        while (!stop) {
            attach();
            detach();
        }
    });
    while (!stop) {
        RecordingEnumerator list;
        camera->enumerate(&list);
        if (!list.devices.empty()) camera->selectDevice(list.devices.back());
        // The start is matched by a stop and the mute is taken back in the same round. Whatever
        // the interleaving, the loop therefore ends with no self view user and the camera unmuted.
        camera->startSelfView();
        camera->setCameraMuted(true);
        camera->stopSelfView();
        camera->setCameraMuted(false);
    }
    merger.join();
    half.join();
    // No consumer and no self view user remain after the joins, so the input must be closed.
    EXPECT_FALSE(started());
    RecordingEnumerator list;
    EXPECT_EQ(1u, camera->enumerate(&list));
    EXPECT_EQ((Texts{"Cam B|dev-b|selected"}), list.seen);
}

}  // namespace
