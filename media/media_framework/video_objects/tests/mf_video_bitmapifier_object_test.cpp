// video_bitmapifier driven through a framework instance: a test producer
// object connects to its input and delivers surfaces from the test thread;
// the display side fetches them with mf_video_bitmapifier_get_surface.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "media/media_common/media_diagnostics.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/pipes/mf_pipe_wire.h"
#include "media/media_framework/testing/mf_test_video_producer.h"
#include "media/media_framework/video_objects/mf_video_objects.h"
#include "media/media_framework/video_objects/tests/mf_video_test_support.h"
#include "media/records/videosurface/videosurface.h"
#include "tools/test_support/wait_for.h"

namespace T = VideoObjectsTest;

namespace {

// The bitmapifier's handle and a producer connected to it, both created.
struct Graph {
    mf_object_handle_t bitmapifier = T::newHandle();
    mf_object_handle_t source = T::newHandle();
    // Borrowed from the source object and never freed here; it is valid until the source is
    // destroyed.
    mf_video_output_connection* output = nullptr;

    Graph() {
        T::framework();
        EXPECT_EQ(T::create(bitmapifier, "video_bitmapifier"), MF_OK);
        EXPECT_EQ(T::create(source, MfTestClient::kVideoProducerType), MF_OK);
        EXPECT_EQ(T::connect(source, bitmapifier), MF_OK);
        // The bitmapifier carries out a message only after the connect
        // barrier both objects passed.
        EXPECT_TRUE(flush());
        output = T::handSourceOutput(source);
        EXPECT_TRUE(output && output->connected_to);
    }
    // Takes the graph down in the reverse order of the constructor, so the connection is gone
    // before either end is destroyed.
    ~Graph() {
        T::disconnect(source, bitmapifier);
        T::destroy(source);
        T::destroy(bitmapifier);
    }

    // Calls the input's frame entry directly on the test thread. The creator's reference is
    // dropped straight afterwards, so whatever the bitmapifier hands out later has to live on a
    // reference of its own. A failed ASSERT leaves only this helper, not the test that called it.
    void deliver(uint32_t format, uint64_t timestamp) {
        videosurface* surface = videosurface_create(format, 64, 48, 0);
        ASSERT_NE(surface, nullptr);
        surface->timestamp = timestamp;
        output->frame_entry(output->input_user, surface);
        videosurface_destroy(surface);
    }

    // Asks the way a producer does. The record starts at zero, so a field the bitmapifier does not
    // fill reads as not given.
    video_backchannel requirements() {
        video_backchannel asked{};
        output->requirements(output->input_user, &asked);
        return asked;
    }

    // Counts over all the status reports recorded for this handle, so the number only grows during
    // a test.
    size_t surfaceReadyCount() {
        size_t n = 0;
        for (const std::string& text : T::texts(bitmapifier, MF_STATUS_REPORT))
            n += text == "SurfaceReady\n";
        return n;
    }

    // Waits until every message sent so far was carried out.
    bool flush() { return MfTestClient::flush(bitmapifier, "video_bitmapifier"); }

    // A fetch is more than a read: the size passed becomes the display size the producer is asked
    // for, even when no surface comes back. The caller must destroy the surface it gets.
    videosurface* fetch(uint32_t width = 640, uint32_t height = 360) {
        return mf_video_bitmapifier_get_surface(T::framework(), bitmapifier, 0, width, height);
    }

    // The first surface the display gets, waiting for the FIFO to release it.
    videosurface* fetchDue() {
        videosurface* got = nullptr;
        // A surface is not necessarily due at once, so the fetch is repeated. When the wait runs
        // out, got is still null and the caller's check fails.
        TestSupport::waitFor([&] { return (got = fetch()) != nullptr; });
        return got;
    }
};

// One row: the configured word list, the format the producer delivers and the format the display
// must get.
struct FormatCase {
    const char* formats;
    uint32_t delivered;
    uint32_t expected;
};

// A listed format passes unchanged even when it is not the first: yuv420 stays yuv420 under "rgb32
// yuv420". NV12 is not in that list and comes out as rgb32, its first word.
TEST(VideoBitmapifierObject, KeepsAListedFormatAndConvertsOthersToTheFirst) {
    const FormatCase cases[] = {
        {"yuv420", VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_YUV420},
        {"yuv420", VIDEOSURFACE_PIXEL_FORMAT_RGB32, VIDEOSURFACE_PIXEL_FORMAT_YUV420},
        {"rgb32 yuv420", VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_YUV420},
        {"rgb32 yuv420", VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, VIDEOSURFACE_PIXEL_FORMAT_RGB32},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.formats);
        Graph graph;
        T::send(graph.bitmapifier, std::string("configure\nformats ") + c.formats + "\n");
        // Messages are carried out later than they are sent. Without this wait the frame could
        // arrive before the configure, when the object takes nothing.
        ASSERT_TRUE(graph.flush());
        graph.deliver(c.delivered, 9000);
        // Checked without waiting, so the report has to be made before the frame entry returns.
        EXPECT_EQ(graph.surfaceReadyCount(), 1u);
        videosurface* got = graph.fetchDue();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->fmt, c.expected);
        EXPECT_EQ(got->width, 64);
        videosurface_destroy(got);
    }
}

// The flush shows that no message is still pending, so the frame is refused because no formats
// were configured and not because of timing.
TEST(VideoBitmapifierObject, TakesNothingBeforeConfigure) {
    Graph graph;
    ASSERT_TRUE(graph.flush());
    graph.deliver(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 9000);
    EXPECT_EQ(graph.surfaceReadyCount(), 0u);
    EXPECT_EQ(graph.fetch(), nullptr);
}

// The unknown word is stored as format 0, so the list is not empty but holds nothing a frame could
// match or be converted to.
TEST(VideoBitmapifierObject, UnknownFormatWordTakesNoSurface) {
    Graph graph;
    T::send(graph.bitmapifier, "configure\nformats sparkle\n");
    ASSERT_TRUE(graph.flush());
    graph.deliver(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 9000);
    EXPECT_EQ(graph.surfaceReadyCount(), 0u);
}

// Follows the size through three stages: not given before any fetch, 640x360 after a fetch, then
// 320x240 once the forced size takes precedence. One viewer is reported from the start.
TEST(VideoBitmapifierObject, DisplaySizeThenForcedSizeReachTheProducer) {
    Graph graph;
    video_backchannel asked = graph.requirements();
    EXPECT_EQ(asked.size_given, 0);
    EXPECT_EQ(asked.viewers_given, 1);
    EXPECT_EQ(asked.viewers, 1);
    EXPECT_EQ(asked.no_automatic_scaling, 0);
    // Nothing was delivered, so the result is null, but the size still has to be remembered.
    EXPECT_EQ(graph.fetch(640, 360), nullptr);
    asked = graph.requirements();
    EXPECT_EQ(asked.size_given, 1);
    EXPECT_EQ(asked.width, 640);
    EXPECT_EQ(asked.height, 360);
    T::send(graph.bitmapifier, "force_size_hint\nenabled yes\nwidth 320\nheight 240\n");
    T::send(graph.bitmapifier, "automatic_scaling\nenabled no\n");
    ASSERT_TRUE(graph.flush());
    asked = graph.requirements();
    EXPECT_EQ(asked.size_given, 1);
    EXPECT_EQ(asked.width, 320);
    EXPECT_EQ(asked.height, 240);
    EXPECT_EQ(asked.no_automatic_scaling, 1);
}

// The four frames are 3000 ticks apart, a thirtieth of a second at 90 kHz. The flush after the
// reset makes sure it was carried out before the fetch.
TEST(VideoBitmapifierObject, ResetEmptiesTheFifo) {
    Graph graph;
    T::send(graph.bitmapifier, "configure\nformats yuv420\n");
    ASSERT_TRUE(graph.flush());
    for (uint64_t i = 0; i < 4; ++i)
        graph.deliver(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 9000 + i * 3000);
    T::send(graph.bitmapifier, "reset\n");
    ASSERT_TRUE(graph.flush());
    EXPECT_EQ(graph.fetch(), nullptr);
}

TEST(VideoBitmapifierObject, MessagesWithUnknownNamesGetTheirTexts) {
    Graph graph;
    // The texts accumulate for the handle, so the test counts from what was there before its own
    // messages.
    const size_t before = T::texts(graph.bitmapifier, MF_STATUS_ERROR).size();
    T::send(graph.bitmapifier, "configure\nsparkle yes\n");
    T::send(graph.bitmapifier, "sparkle\n");
    ASSERT_TRUE(graph.flush());
    const std::vector<std::string> errors = T::texts(graph.bitmapifier, MF_STATUS_ERROR);
    // Two messages give three texts: the unknown parameter gets one from the parser, while the
    // unknown message gets one from the parser and another from the object. Stopping here keeps
    // the indexing below in range.
    ASSERT_GE(errors.size(), before + 3);
    EXPECT_EQ(errors[before], "Unrecognised parameter sparkle in configure to video_bitmapifier.");
    EXPECT_EQ(errors[before + 1], "Unrecognised message sparkle to video_bitmapifier.");
    EXPECT_EQ(errors[before + 2], "Unrecognised video bitmapifier message\n");
}

TEST(VideoBitmapifierObject, LookupRefusesOtherTypesAndUnknownHandles) {
    Graph graph;
    // The source is a live object of another type; the handle in the next call was never created.
    // Both have to give null.
    EXPECT_EQ(mf_video_bitmapifier_get_surface(T::framework(), graph.source, 0, 1, 1), nullptr);
    EXPECT_EQ(mf_video_bitmapifier_get_surface(T::framework(), T::newHandle(), 0, 1, 1), nullptr);
    // The type check came first: the source was not treated as a bitmapifier.
    EXPECT_EQ(graph.requirements().size_given, 0);
}

// One frame is delivered and then nothing, so the picture never changes. At 1.5 s a report the
// fourth comes after about 6 s and the eleventh after about 16.5 s, which the two waits of 20 s
// and 30 s leave room for.
TEST(VideoBitmapifierObject, StillPictureRaisesVideoLossLevelTwoThenThree) {
    Graph graph;
    T::send(graph.bitmapifier, "configure\nformats yuv420\n");
    T::send(graph.bitmapifier, "diagnostics\nenabled yes\n");
    ASSERT_TRUE(graph.flush());
    graph.deliver(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 9000);
    // Reports come every 1.5 s: level 2 from the fourth report after the
    // change, level 3 from the eleventh.
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return T::conditionLevel(graph.bitmapifier, MEDIA_DIAG_VIDEO_LOSS) == 2; },
        std::chrono::seconds(20)));
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return T::conditionLevel(graph.bitmapifier, MEDIA_DIAG_VIDEO_LOSS) == 3; },
        std::chrono::seconds(30)));
}

}  // namespace
