// video_io driven through a framework instance on the fake camera: test
// consumers connect to its outputs and record what they get, a test
// producer feeds its input (the local display), and every message reaches it
// as control text.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "media/media_common/media_diagnostics.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/pipes/mf_pipe_wire.h"
#include "media/media_framework/testing/mf_test_video_consumer.h"
#include "media/media_framework/testing/mf_test_video_producer.h"
#include "media/media_framework/video_objects/mf_video_io.h"
#include "media/media_framework/video_objects/tests/mf_video_io_test_support.h"
#include "media/media_framework/video_objects/tests/mf_video_test_support.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/camera/camera_reselect.h"
#include "media/video/videoutils/videoutils.h"
#include "platform/camera/camera_fake.h"
#include "tools/test_support/wait_for.h"

namespace T = VideoObjectsTest;
namespace V = VideoIoTest;

namespace video_io_object_test {

// --- a consumer that records what reaches it ----------------------------------

struct Received {
    int width;
    int height;
    uint8_t luma;  // top-left pixel
    uint32_t source_id;
};

// The framework calls frame() and requirements() with the sink as consumer, on whatever thread
// delivers, while the test's thread reads the results and changes the asks. Hence the lock around
// the three members marked below; input is outside it and is looked at after a flush or once the
// connection has ended.
struct Sink {
    mf_video_input_connection input{};
    std::mutex lock;
    std::vector<Received> frames;    // under lock
    video_backchannel asked{};   // under lock: what the sink asks for
    std::function<void()> on_frame;  // under lock; called after each frame, unlocked
    static void frame(void* consumer, void* surface_pointer);
    static void requirements(void* consumer, void* record);
};
using SinkType = MfTestClient::VideoConsumerType<Sink>;

void Sink::frame(void* consumer, void* surface_pointer) {
    Sink* sink = static_cast<Sink*>(consumer);
    videosurface* s = static_cast<videosurface*>(surface_pointer);
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(sink->lock);
        sink->frames.push_back({s->width, s->height, s->y ? s->y[0] : uint8_t{0}, s->source_id});
        // The hook is copied under the lock and run after it is released. std::mutex is not
        // recursive, so a hook that led back to this sink would otherwise block itself, and the
        // copy keeps the hook whole if the test replaces on_frame meanwhile.
        hook = sink->on_frame;
    }
    if (hook) hook();
}

// Answers with the whole record, so a field the test left at zero overwrites whatever the caller
// had there.
void Sink::requirements(void* consumer, void* record) {
    Sink* sink = static_cast<Sink*>(consumer);
    std::lock_guard<std::mutex> hold(sink->lock);
    *static_cast<video_backchannel*>(record) = sink->asked;
}

// Call this before touching the fake camera or creating a sink: its first call installs the fake
// platform and registers the sink type. call_once makes later and simultaneous calls harmless.
mf_framework_handle_t framework() {
    static std::once_flag once;
    std::call_once(once, [] {
        V::install();
        SinkType::registerAs("video_io_test_sink");
    });
    return T::framework();
}

// Tests flush between sending and checking, so that the checks do not run ahead of the messages.
bool flush(mf_object_handle_t io) {
    return MfTestClient::flush(io, "video_io");
}

std::vector<std::string> errors(mf_object_handle_t object) {
    return T::texts(object, MF_STATUS_ERROR);
}

// Compares whole texts, so a newline at the end of a status counts too.
bool hasText(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts) {
        if (t == text) return true;
    }
    return false;
}

void ignore(void*, void*) {}

// Tries a call that does nothing on the object; the result tells whether the handle still names a
// video_io.
bool alive(mf_object_handle_t io) {
    return mf_call_object(framework(), io, "video_io", ignore, nullptr);
}

// A test's video_io. Its end waits for the object's device-change feed to
// go: the object goes on its own thread after the destroy, and a feed still
// live would be counted by the next test's graph as one of its own.
struct IoObject {
    // The comma runs framework() first, which installs the platform, and then takes the count.
    // This has to happen before the constructor body creates the object, or its own feed could be
    // counted and the wait in the destructor would look for the wrong number.
    int feeds_before = (framework(), V::liveFeeds());
    mf_object_handle_t io = T::newHandle();

    IoObject() { EXPECT_EQ(T::create(io, "video_io"), MF_OK); }
    ~IoObject() {
        // Some tests have already destroyed io themselves; then this is a second destroy of the
        // same handle, and the wait still checks that the feed has gone.
        T::destroy(io);
        EXPECT_TRUE(TestSupport::waitFor([this] { return V::liveFeeds() == feeds_before; }));
    }
};

// video_io with the fake camera open and one recording consumer on output 0.
struct CameraGraph {
    IoObject object;  // goes last, after the body of the destructor
    const mf_object_handle_t io = object.io;
    mf_object_handle_t sink_handle = T::newHandle();
    Sink* sink = nullptr;

    // The first message can be replaced, for example to open the camera muted; an empty string
    // sends none. The flush lets the connection and the message settle before the sink is looked
    // at.
    explicit CameraGraph(const std::string& input = "input Test Cam\n") {
        EXPECT_EQ(T::create(sink_handle, "video_io_test_sink"), MF_OK);
        EXPECT_EQ(T::connect(io, sink_handle), MF_OK);
        if (!input.empty()) T::send(io, input);
        EXPECT_TRUE(flush(io));
        // The pointer belongs to the sink object, so it is good until sink_handle is destroyed.
        sink = SinkType::of(sink_handle);
        EXPECT_TRUE(sink && sink->input.connected_to);
    }
    // The next graph opens the camera again: this one lets go of it, and the
    // object's end waits for that.
    ~CameraGraph() {
        T::send(io, "input_off\n");
        // The connection is ended before either end is destroyed: the sink goes on the next line,
        // and the video_io when the object member is destroyed after this body.
        T::disconnect(io, sink_handle);
        T::destroy(sink_handle);
    }

    // Returns a copy made under the lock, so a test can walk it while more frames arrive.
    std::vector<Received> frames() {
        std::lock_guard<std::mutex> hold(sink->lock);
        return sink->frames;
    }
    size_t frameCount() { return frames().size(); }
    void ask(const video_backchannel& asked) {
        std::lock_guard<std::mutex> hold(sink->lock);
        sink->asked = asked;
    }
};

TEST(VideoIoObject, CameraFramesReachTheConsumer) {
    CameraGraph graph;
    uint32_t first = 0;
    // first is the number the fake gives the first of the three frames. Other tests in the same
    // process may have delivered frames before, so the expected luma counts from there and not
    // from 0.
    ASSERT_TRUE(V::deliver(3, &first));
    const std::vector<Received> frames = graph.frames();
    ASSERT_EQ(frames.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].width, V::kWidth);
        EXPECT_EQ(frames[i].height, V::kHeight);
        // The luma depends on the frame number, so this also checks that the frames come in order,
        // with none lost or doubled.
        EXPECT_EQ(frames[i].luma, V::lumaOfFrame(first + i));
    }
}

// The luma of this code base's YUV black.
uint8_t blackLuma() {
    // Black is read back from a surface filled by videosurface_fill_black, so the tests follow
    // that function and hold no luma value of their own.
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, 0);
    videosurface_fill_black(s);
    const uint8_t luma = s->y[0];
    videosurface_destroy(s);
    return luma;
}

TEST(VideoIoObject, MuteSendsABlackFrameAtOnce) {
    CameraGraph graph;
    ASSERT_TRUE(V::deliver(1));
    const Received camera = graph.frames().back();
    T::send(graph.io, "input_control\nmuted yes\n");
    ASSERT_TRUE(flush(graph.io));
    const std::vector<Received> frames = graph.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].width, V::kWidth);  // the last camera size
    EXPECT_EQ(frames[1].height, V::kHeight);
    EXPECT_EQ(frames[1].luma, blackLuma());
    // The black frame comes under another source id, so a receiver can tell it from the camera's
    // picture.
    EXPECT_NE(frames[1].source_id, camera.source_id);
    // Muted, the camera stopped: no frame comes through until unmuted.
    EXPECT_FALSE(V::deliver(1));
    T::send(graph.io, "input_control\nmuted no\n");
    ASSERT_TRUE(flush(graph.io));
    EXPECT_TRUE(V::deliver(1));
    // Three frames in all: one from the camera, the black one, and one from the camera after
    // unmuting. Unmuting by itself sends nothing.
    EXPECT_EQ(graph.frameCount(), 3u);
}

TEST(VideoIoObject, MutedFromTheStartGivesBlackFramesOfTheDefaultSize) {
    CameraGraph graph("input Test Cam\nmuted yes\n");
    // The input message has muted already, and this repeats it. The two together must give one
    // black frame, not two. No camera frame has set a size yet, hence 352x288.
    T::send(graph.io, "input_control\nmuted yes\n");
    ASSERT_TRUE(flush(graph.io));
    const std::vector<Received> frames = graph.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 352);
    EXPECT_EQ(frames[0].height, 288);
    EXPECT_EQ(frames[0].luma, blackLuma());
}

TEST(VideoIoObject, DisconnectAndDestroyFromInsideADeliveryAreSafe) {
    // Set up by hand rather than with CameraGraph, because the video_io goes partway through the
    // test, from inside a callback. framework() comes first so that the feed count is taken with
    // the platform in place.
    framework();
    const int feeds_before = V::liveFeeds();
    const mf_object_handle_t io = T::newHandle();
    const mf_object_handle_t sink_handle = T::newHandle();
    ASSERT_EQ(T::create(io, "video_io"), MF_OK);
    ASSERT_EQ(T::create(sink_handle, "video_io_test_sink"), MF_OK);
    ASSERT_EQ(T::connect(io, sink_handle), MF_OK);
    T::send(io, "input Test Cam\n");
    ASSERT_TRUE(flush(io));
    Sink* sink = SinkType::of(sink_handle);
    ASSERT_NE(sink, nullptr);
    {
        // The camera's thread asks for the end while it delivers.
        std::lock_guard<std::mutex> hold(sink->lock);
        // The lambda holds the handles by value and runs on the delivering thread, with the sink's
        // lock already released. It disconnects first and destroys second; the check for the text
        // about being destroyed while connected depends on that order.
        sink->on_frame = [io, sink_handle] {
            T::disconnect(io, sink_handle);
            T::destroy(io);
        };
    }
    EXPECT_TRUE(V::deliver(1));
    {
        std::lock_guard<std::mutex> hold(sink->lock);
        // Taken out so that a later frame could not disconnect and destroy a second time.
        sink->on_frame = nullptr;
    }
    // (The fake camera's stop does not wait for a frame it is handing over,
    // so no frame is delivered while the object goes.)
    EXPECT_TRUE(TestSupport::waitFor([&] { return V::liveFeeds() == feeds_before; }));
    EXPECT_FALSE(alive(io));
    // The camera's stream ends too, once the stop asked from inside the
    // delivery has run after it (a loaded machine may take a moment).
    EXPECT_TRUE(TestSupport::waitFor([] { return !V::deliver(1); }));
    // The retries above may hand more frames to the fake, but the sink is disconnected and must
    // still have just the first one.
    EXPECT_EQ(sink->frames.size(), 1u);
    EXPECT_FALSE(sink->input.connected_to);
    EXPECT_FALSE(hasText(errors(io), "video_io destroyed while connected."));
    T::destroy(sink_handle);
}

TEST(VideoIoObject, AConsumerAskingASizeGetsItsOwnFrame) {
    CameraGraph graph;
    video_backchannel asked{};
    // width and height go together with this flag; the zeroed rest of the record means that no bit
    // rate is asked for.
    asked.size_given = 1;
    asked.width = 320;
    asked.height = 180;
    graph.ask(asked);
    ASSERT_TRUE(V::deliver(1));
    const std::vector<Received> frames = graph.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 320);
    EXPECT_EQ(frames[0].height, 180);
}

TEST(VideoIoObject, EachConsumerGetsTheSizeItAsksFor) {
    CameraGraph graph;
    const mf_object_handle_t second = T::newHandle();
    ASSERT_EQ(T::create(second, "video_io_test_sink"), MF_OK);
    // Joins output 1 of the video_io to input 0 of the second sink; the graph's own sink is on
    // output 0.
    ASSERT_EQ(T::connect(graph.io, second, 1, 0), MF_OK);
    ASSERT_TRUE(flush(graph.io));
    Sink* small = SinkType::of(second);
    ASSERT_NE(small, nullptr);
    {
        std::lock_guard<std::mutex> hold(small->lock);
        small->asked.size_given = 1;
        small->asked.width = 160;
        small->asked.height = 90;
    }
    ASSERT_TRUE(V::deliver(2));
    const std::vector<Received> full = graph.frames();
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full[1].width, V::kWidth);
    {
        std::lock_guard<std::mutex> hold(small->lock);
        ASSERT_EQ(small->frames.size(), 2u);
        EXPECT_EQ(small->frames[1].width, 160);
        EXPECT_EQ(small->frames[1].height, 90);
        // Scaling keeps the source id: both consumers see the same camera although one gets
        // 160x90. Compare the muted case, where the id changes.
        EXPECT_EQ(small->frames[1].source_id, full[1].source_id);
    }
    // CameraGraph's destructor knows just its own sink, so this connection has to be ended here.
    T::disconnect(graph.io, second, 1, 0);
    T::destroy(second);
}

// The bit rate the camera was last chosen for, from its policy text.
std::string reselectedBitRate() {
    // The static buffer is overwritten by the next call, which does no harm because the result is
    // returned as a string of its own.
    static char text[8192];
    camera_reselect_text(text, sizeof text);
    const char* at = std::strstr(text, "bitrate=");
    if (!at) return "";
    // Skips the 8 characters of the key and takes the rest of the line: "bitrate=300000" followed
    // by a newline gives "300000". If no newline follows, strcspn stops at the end of the text.
    return std::string(at + 8, std::strcspn(at + 8, "\n"));
}

TEST(VideoIoObject, TheCameraFollowsTheConsumersBitRate) {
    CameraGraph graph;
    video_backchannel asked{};
    asked.bit_rate_given = 1;
    asked.bit_rate = 300000;
    graph.ask(asked);
    // A frame is delivered after each new ask so that the ask is picked up, and the check then
    // waits, as the camera may be chosen again a little later.
    ASSERT_TRUE(V::deliver(1));
    EXPECT_TRUE(TestSupport::waitFor([] { return reselectedBitRate() == "300000"; }))
        << reselectedBitRate();
    asked.second_bit_rate_given = 1;
    asked.second_bit_rate = 2000000;
    // With both rates given the camera follows the larger, 2000000, since its rate may not fall
    // below the target of 300000.
    graph.ask(asked);
    ASSERT_TRUE(V::deliver(1));
    EXPECT_TRUE(TestSupport::waitFor([] { return reselectedBitRate() == "2000000"; }))
        << reselectedBitRate();
    // No consumer gives a bit rate: 1,000,000.
    graph.ask(video_backchannel{});
    ASSERT_TRUE(V::deliver(1));
    EXPECT_TRUE(TestSupport::waitFor([] { return reselectedBitRate() == "1000000"; }))
        << reselectedBitRate();
}

TEST(VideoIoObject, OneOutputWindowShowsWhatReachesTheInput) {
    IoObject object;
    const mf_object_handle_t io = object.io;
    const mf_object_handle_t source = T::newHandle();
    ASSERT_EQ(T::create(source, MfTestClient::kVideoProducerType), MF_OK);
    // The list of displays grows for the whole process, so tests compare with the count at their
    // start.
    const size_t before = V::displays().size();
    T::send(io, "output Self view\nwidth 640\nheight 360\n");
    T::send(io, "output Second\nwidth 320\nheight 240\n");
    ASSERT_EQ(T::connect(source, io), MF_OK);
    ASSERT_TRUE(flush(io));
    const std::vector<V::DisplayMade> made = V::displays();
    // Two output messages make one window: the second, with its other title and size, leaves the
    // first as it was.
    ASSERT_EQ(made.size(), before + 1);
    EXPECT_EQ(made.back().title, "Self view");
    EXPECT_EQ(made.back().width, 640);
    EXPECT_EQ(made.back().height, 360);

    // This is the producer's end of the connection. The test calls its two entries directly, as a
    // producer would, to see what video_io asks for and to hand it frames.
    mf_video_output_connection* output = T::handSourceOutput(source);
    ASSERT_TRUE(output && output->connected_to);
    video_backchannel asked{};
    output->requirements(output->input_user, &asked);
    // Without a forced size the input asks for none; the one viewer is the window opened above.
    EXPECT_EQ(asked.size_given, 0);
    EXPECT_EQ(asked.viewers_given, 1);
    EXPECT_EQ(asked.viewers, 1);
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 48, 0);
    output->frame_entry(output->input_user, s);
    output->frame_entry(output->input_user, s);
    videosurface_destroy(s);
    // The last display made has index size - 1. The same surface sent twice counts as two frames,
    // so a repeat is not dropped.
    EXPECT_EQ(V::framesShown(made.size() - 1), 2);

    // The forced size hint is what the input asks of its producer.
    T::send(io, "force_size_hint\nenabled yes\nwidth 320\nheight 240\n");
    ASSERT_TRUE(flush(io));
    output->requirements(output->input_user, &asked);
    EXPECT_EQ(asked.size_given, 1);
    EXPECT_EQ(asked.width, 320);
    EXPECT_EQ(asked.height, 240);
    T::disconnect(source, io);
    T::destroy(source);
    T::destroy(io);
}

TEST(VideoIoObject, BadInputGetsTheTextsAndTheObjectGoesOn) {
    IoObject object;
    const mf_object_handle_t io = object.io;
    const size_t displays = V::displays().size();
    T::send(io, "output Huge\nwidth 100000\nheight 5\n");
    // Both numbers fit in 32 bits and pass the parser; the range check refuses them. The error
    // prints them unsigned, so 4294967295 does not appear as -1.
    T::send(io, "force_size_hint\nenabled yes\nwidth 70000\nheight 4294967295\n");
    T::send(io, "input_control\nsparkle yes\n");
    T::send(io, "camera_resolution_control\nmax_height 99999\n");
    T::send(io, "sparkle\nmuted yes\n");
    T::send(io, "camera_control\nzoom_absolute x\nface_tracking on\n");  // no camera: nothing
    ASSERT_TRUE(flush(io));
    const std::vector<std::string> e = errors(io);
    EXPECT_TRUE(hasText(e, "video_io: output size 100000x5 is out of range."));
    EXPECT_TRUE(hasText(e, "video_io: forced size 70000x4294967295 is out of range."));
    EXPECT_TRUE(hasText(e, "Unrecognised parameter sparkle in input_control to video_io."));
    EXPECT_TRUE(
        hasText(e, "video_io: max_height 99999 is out of range in camera_resolution_control."));
    EXPECT_TRUE(hasText(e, "Unrecognised message sparkle to video_io."));
    // The unknown message gives two texts: the parser's, which names it, and this general one,
    // whose newline is part of the match.
    EXPECT_TRUE(hasText(e, "Unrecognised video I/O message\n"));
    // The window opened at the display's own size.
    const std::vector<V::DisplayMade> made = V::displays();
    // The output size was refused but the window still opened, with 0x0 passed on in place of
    // 100000x5.
    ASSERT_EQ(made.size(), displays + 1);
    EXPECT_EQ(made.back().width, 0);
    EXPECT_EQ(made.back().height, 0);
    T::destroy(io);
}

TEST(VideoIoObject, EnumerationReportsEveryFormat) {
    IoObject object;
    const mf_object_handle_t io = object.io;
    T::send(io, "enumerate_devices\n");
    ASSERT_TRUE(flush(io));
    const std::vector<std::string> reports =
        MfTestClient::startingWith(io, "CameraDeviceEnumeration\n", MF_STATUS_REPORT);
    ASSERT_EQ(reports.size(), 1u);
    // "Device 0/1" is index 0 of 1 device. The resolutions come in the order of the fake's mode
    // list, each as width, height and frames a second, with one more number after them.
    EXPECT_EQ(reports[0],
              "CameraDeviceEnumeration\nDevice 0/1\nName Test Cam\nFriendlyName Test Cam\n"
              "Resolution 640,360,30.0,0\nResolution 320,240,15.0,0\n");
    // A device change reported by the hot-swap feed lists them again.
    V::hotswap();
    EXPECT_TRUE(TestSupport::waitFor([&] {
        return MfTestClient::startingWith(io, "CameraDeviceEnumeration\n", MF_STATUS_REPORT)
                   .size() == 2;
    }));
    T::destroy(io);
}

TEST(VideoIoObject, PropertyPagesAnswerThatThereAreNone) {
    CameraGraph graph;
    T::send(graph.io, "show_camera_property_page\nparent_window_handle 4660\n");
    ASSERT_TRUE(flush(graph.io));
    // An open camera without such pages answers with an error text, and the request does not fail
    // silently.
    EXPECT_TRUE(hasText(errors(graph.io), "video_io: the camera has no property pages."));
}

TEST(VideoIoObject, AMutedCameraRaisesConditionThirtyUntilUnmuted) {
    CameraGraph graph;
    T::send(graph.io, "input_control\nmuted yes\n");
    ASSERT_TRUE(flush(graph.io));
    // The level is waited for because a flush shows just that the message was handled, while the
    // condition may be raised later.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return T::conditionLevel(graph.io, MEDIA_DIAG_CAMERA_MUTED) == 1; }));
    T::send(graph.io, "input_control\nmuted no\n");
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return T::conditionLevel(graph.io, MEDIA_DIAG_CAMERA_MUTED) == 0; }));
}

TEST(VideoIoObject, NoCameraAnswersDeviceZeroOfZero) {
    // Needed first, because removing the camera uses the fake that the installation creates.
    framework();
    V::removeCamera();
    IoObject object;
    const mf_object_handle_t io = object.io;
    T::send(io, "enumerate_devices\n");
    ASSERT_TRUE(flush(io));
    V::restoreCamera();
    EXPECT_EQ(MfTestClient::count(io, "CameraDeviceEnumeration\nDevice 0/0\n", MF_STATUS_REPORT),
              1);
    // With no device the count is 0, giving "Device 0/0", and the condition stands at level 2
    // until an enumeration finds a camera again.
    EXPECT_EQ(T::conditionLevel(io, MEDIA_DIAG_NO_CAMERA), 2);
    // The camera back: the next enumeration clears the condition.
    T::send(io, "enumerate_devices\n");
    ASSERT_TRUE(flush(io));
    EXPECT_EQ(T::conditionLevel(io, MEDIA_DIAG_NO_CAMERA), 0);
    T::destroy(io);
}

}  // namespace video_io_object_test
