// The framework's snapshot answer as the video_compose object uses it: a
// producer feeds one pane, a bitmapifier takes the composed frames, and a
// snapshot request must come back as a JPEG of the asked size when that size
// passes the dimension check, and of the frame's own size otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "media/media_framework/video_objects/tests/mf_video_encoder_test_support.h"
#include "media/media_framework/video_objects/tests/mf_video_test_support.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/docv/jpeg_surface.h"
#include "tools/test_support/wait_for.h"

namespace video_encoder_snapshot_test {

namespace T = VideoObjectsTest;

// The size of the first "Snapshot" the object sent, or 0 x 0.
bool snapshotSize(mf_object_handle_t object, int* width, int* height) {
    for (const MfTestClient::Data& d : MfTestClient::data(object)) {
        if (d.kind != "Snapshot" || d.bytes.empty()) continue;
        videosurface* s = videosurface_decode_jpeg(reinterpret_cast<const uint8_t*>(d.bytes.data()),
                                                   d.bytes.size());
        if (!s) return false;
        *width = s->width;
        *height = s->height;
        videosurface_destroy(s);
        return true;
    }
    return false;
}

// The composed frame's snapshot for the request.
bool composeSnapshot(const std::string& request, int* width, int* height) {
    VideoEncoderTest::framework();
    const mf_object_handle_t compose = T::newHandle();
    const mf_object_handle_t display = T::newHandle();
    EXPECT_EQ(T::create(compose, "video_compose"), MF_OK);
    EXPECT_EQ(T::create(display, "video_bitmapifier"), MF_OK);
    T::send(display, "configure\nformats yuv420");
    T::send(compose,
            "pane create\nindex 0\nx_denominator 1\ny_denominator 1\nwidth 1\nheight 1\nx 0\ny 0\n"
            "input_mismatch_behaviour pad\ntype normal");
    T::send(compose, "resolution add_choice\nwidth 352\nheight 288\nmax_bitrate 384000\nmpi 2\n");
    EXPECT_EQ(T::connect(compose, display), MF_OK);
    bool got = false;
    {
        VideoEncoderTest::Producer producer(compose, "video_compose");
        T::send(compose, request);
        uint64_t timestamp = 90000;
        got = TestSupport::waitFor([&] {
            producer.deliver(320, 240, [&](videosurface* s) { s->timestamp = timestamp += 3000; });
            return snapshotSize(compose, width, height);
        });
    }
    T::disconnect(compose, display);
    T::destroy(compose);
    T::destroy(display);
    return got;
}

TEST(VideoSnapshotAnswer, ComposeSnapshotsTakeAValidAskedSize) {
    int own_width = 0, own_height = 0;
    ASSERT_TRUE(composeSnapshot("snapshot", &own_width, &own_height));
    EXPECT_GT(own_width, 0);
    struct Case {
        const char* request;
        int width;
        int height;
    };
    const Case cases[] = {
        {"snapshot\nwidth 160\nheight 120\nquality 80", 160, 120},
        {"snapshot\nwidth 96\nheight 96\npreserve_aspect_ratio crop", 96, 96},
        {"snapshot\nwidth 100000\nheight 3", own_width, own_height},
        {"snapshot\nwidth 160", own_width, own_height},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        int width = 0, height = 0;
        ASSERT_TRUE(composeSnapshot(c.request, &width, &height));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

}  // namespace video_encoder_snapshot_test
