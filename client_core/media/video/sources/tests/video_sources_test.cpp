// The free functions reach the process-wide sources (made once, here with
// recording services): one test, since the sources live for the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/media/media.h"
#include "client_core/media/rtp_session_media/media_source.h"
#include "client_core/media/video/sources/tests/video_sources_test_support.h"
#include "client_core/media/video/sources/video_sources.h"
#include "client_core/media/video/video_source_access.h"
#include "common/text_utils/text_writer.h"

namespace {

namespace Media = ClientCore::Media;
using VideoSourcesTest::cameraList;
using VideoSourcesTest::RecordingDeviceHandler;
using VideoSourcesTest::RecordingEnumerator;
using VideoSourcesTest::RecordingServices;
using VideoSourcesTest::RecordingVideoHandler;
using Texts = std::vector<std::string>;

// Lives for the process, like the sources made with it.
RecordingServices g_services;

// Must run before createVideoSources, as the sources cannot be unmade afterwards. Queries answer
// 0, null or false, and setters are dropped: the mute requested here is not remembered, and no
// message reaches the services.
void checkNothingBeforeTheSources() {
    EXPECT_EQ(0u, Media::enumerateCameras(nullptr));
    EXPECT_EQ(nullptr, Media::getSelfViewSurface(0, 64, 48));
    EXPECT_FALSE(Media::isVideoSourceObject(1));
    Media::startSelfView();
    Media::setVideoCpuTradeoff(1);
    Media::setCameraMuted(true);
    EXPECT_FALSE(Media::isCameraMuted());
    EXPECT_EQ(0u, g_services.messageCount());
}

// One long sequence in which later steps rely on earlier ones: the camera chosen from the list is
// the one the self view starts, and the running self view shows up in the diagnostics.
TEST(VideoSources, TheFreeFunctionsReachTheProcessSources) {
    checkNothingBeforeTheSources();
    RecordingDeviceHandler shell;
    RecordingVideoHandler models;
    // Set before the sources exist, and still used by them: the events and mute reports checked
    // below arrive at these two handlers.
    Media::setVideoDeviceEventHandler(&shell);
    Media::setCameraMuteListener(&models);
    Media::installVideoSources();

    Media::createVideoSources(g_services);
    // The second call must change nothing, which the creation counts of one confirm.
    Media::createVideoSources(g_services);
    EXPECT_EQ(1u, g_services.createdCount("video_io"));
    EXPECT_EQ(1u, g_services.createdCount("video_screen_grab"));
    Media::CameraSource* camera = Media::cameraSource();
    Media::ScreenGrabSource* grab = Media::screenGrabSource();
    ASSERT_NE(nullptr, camera);
    ASSERT_NE(nullptr, grab);
    const uint64_t io = g_services.handleOf("video_io");
    const uint64_t screen = g_services.handleOf("video_screen_grab");
    EXPECT_TRUE(Media::isVideoSourceObject(io));
    EXPECT_TRUE(Media::isVideoSourceObject(screen));
    // Handles start at 100, so the sum of the two is larger than either and belongs to neither
    // source.
    EXPECT_FALSE(Media::isVideoSourceObject(io + screen));
    EXPECT_FALSE(Media::isVideoSourceObject(0));

    // The list comes from the dispatcher for the camera's object only.
    Media::deliverCameraEnumeration(screen, cameraList(true, true, {{"Cam A", "dev-a"}}));
    // The list addressed to the screen-grab object was dropped, so there is still no camera.
    EXPECT_EQ(0u, Media::enumerateCameras(nullptr));
    Media::deliverCameraEnumeration(
        io, cameraList(true, true, {{"Cam A", "dev-a"}, {"Cam B", "dev-b"}}));
    // A list marked both first and last is complete in one record. Ids are given out from the
    // lowest free one, so the cameras get 0 and 1, and the first is chosen without being asked
    // for.
    EXPECT_EQ((Texts{"added 0", "added 1", "chosen 0"}), shell.events());
    RecordingEnumerator list;
    EXPECT_EQ(2u, Media::enumerateCameras(&list));
    // Picks "dev-b", the device the self view's input message must name further down.
    Media::selectCamera(list.devices[1]);
    EXPECT_EQ("chosen 1", shell.events().back());

    // The self view through the preview bitmapifier.
    g_services.clearMessages();
    Media::setSelfViewFormat(0);
    // The repeat sends the format again but reuses the bitmapifier, hence two configure texts and
    // one created object.
    Media::setSelfViewFormat(0);
    EXPECT_EQ(1u, g_services.createdCount("video_bitmapifier"));
    const uint64_t preview = g_services.handleOf("video_bitmapifier");
    EXPECT_EQ((Texts{"configure\nformats rgb32\n", "configure\nformats rgb32\n"}),
              g_services.texts(preview));
    // Starts the camera by itself, with no consumer attached by a call.
    Media::startSelfView();
    EXPECT_EQ((Texts{"input dev-b\nmuted no\n"}), g_services.texts(io));
    // The recording services return null for every surface, so the check is on the request passed
    // on: the preview's handle, time 90 and size 64x48.
    EXPECT_EQ(nullptr, Media::getSelfViewSurface(90, 64, 48));
    EXPECT_EQ((Texts{std::to_string(preview) + " 90 64x48"}), g_services.surfaceRequests());

    // Mute: the models hear, the media layer's answer follows.
    Media::setCameraMuted(true);
    EXPECT_EQ((std::vector<bool>{true}), models.heard());
    EXPECT_TRUE(Media::isCameraMuted());
    char text[256];
    TextBuffer<char> writer(text, sizeof text);
    // Written while the self view is running and the camera is muted; after the two calls below,
    // the started, muted and user lines could not be checked this way.
    Media::writeCameraDiagnostics(&writer);
    EXPECT_EQ("Camera source\n  Started: yes\n  Muted: yes\n  Self view users: 1\n",
              std::string(writer.text()));
    Media::stopSelfView();
    Media::setCameraMuted(false);
    EXPECT_FALSE(Media::isCameraMuted());

    // The trade-off goes to both sources.
    g_services.clearMessages();
    Media::setVideoCpuTradeoff(2);
    // 3 is outside the range and sends nothing, so the two texts both come from the call with 2:
    // the camera's first, then the grab's.
    Media::setVideoCpuTradeoff(3);
    EXPECT_EQ((Texts{"camera_resolution_control\ncpu_tradeoff high_cpu\nmax_width 1920\n"
                     "max_height 1080",
                     "grab_control\ncpu_tradeoff high_cpu\n"}),
              g_services.texts());
    Media::showCameraPropertyPage(77);
    EXPECT_EQ("show_camera_property_page\nparent_window_handle 77\n", g_services.texts(io).back());

    // The transmit halves' access.
    Media::setScreenGrabOptions(Media::ScreenGrabOptions{1, 0x1234, 0, 0});
    Media::VideoSourceAccess* access = Media::videoSourceAccess();
    ASSERT_NE(nullptr, access);
    // false selects the camera and true the screen grab. The casts make both sides MediaSource
    // pointers, the type the access returns.
    EXPECT_EQ(static_cast<Media::MediaSource*>(camera), access->source(false));
    EXPECT_EQ(static_cast<Media::MediaSource*>(grab), access->source(true));
    EXPECT_EQ(0x1234u, access->sharedWindow());
    EXPECT_FALSE(access->cameraMuted());

    // The factory's hooks of the video module do nothing.
    Media::videoSourcesStarted();
    EXPECT_EQ(nullptr, Media::createBfcpInterface());
    EXPECT_EQ(nullptr, Media::floorControlLocalMediaDescription());
    Media::setFloorControlRemoteMediaDescription(nullptr);
}

}  // namespace
