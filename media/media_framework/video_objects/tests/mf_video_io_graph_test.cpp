// video_io on the fake camera feeding a video_bitmapifier through a real
// connection, in the client helper's framework instance, with the display
// side fetching pictures the way the client's video window does.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/media_framework/mf_helper.h"
#include "media/media_framework/video_objects/mf_video_objects.h"
#include "media/media_framework/video_objects/tests/mf_video_io_test_support.h"
#include "media/video/videosurface/videosurface.h"
#include "tools/test_support/wait_for.h"

namespace V = VideoIoTest;

namespace video_io_graph_test {

struct Errors {
    std::mutex lock;
    std::vector<std::string> texts;  // under lock
};

Errors& errors() {
    static Errors* const e = new Errors;
    return *e;
}

void on_status(mf_object_handle_t, uint32_t type, const char* text) {
    if (type != MF_STATUS_ERROR || !text) return;
    std::lock_guard<std::mutex> hold(errors().lock);
    errors().texts.push_back(text);
}

void on_data(mf_object_handle_t, const char*, const void*, uint32_t) {}

bool helper() {
    static const bool started = [] {
        mf_video_objects_register();
        V::install();
        return mf_helper_init(memory_allocator_provider_basic_create(16), on_status, on_data);
    }();
    return started;
}

// Waits until the object carried out every message sent to it so far.
bool flush(mf_object_handle_t object, const char* type) {
    static int marker = 0;
    const std::string name = "graphflush" + std::to_string(++marker);
    const std::string expected = "Unrecognised message " + name + " to " + type + ".";
    mf_helper_controlf(object, "%s", name.c_str());
    return TestSupport::waitFor([&] {
        std::lock_guard<std::mutex> hold(errors().lock);
        for (const std::string& t : errors().texts) {
            if (t == expected) return true;
        }
        return false;
    });
}

TEST(VideoIoGraph, CameraFramesReachTheBitmapifierInOrder) {
    ASSERT_TRUE(helper());
    const mf_object_handle_t io = mf_helper_create("video_io", false);
    const mf_object_handle_t bitmapifier = mf_helper_create("video_bitmapifier", false);
    ASSERT_NE(io, 0u);
    ASSERT_NE(bitmapifier, 0u);
    mf_helper_controlf(bitmapifier, "configure\nformats yuv420\n");
    ASSERT_EQ(mf_helper_connect(io, bitmapifier), MF_OK);
    mf_helper_controlf(io, "input Test Cam\n");
    ASSERT_TRUE(flush(io, "video_io"));
    ASSERT_TRUE(flush(bitmapifier, "video_bitmapifier"));

    const int count = 12;
    uint32_t first = 0;
    ASSERT_TRUE(V::deliver(count, &first));
    // The display polls; each picture it gets is a camera frame no older
    // than the one before, and the last frame shows in the end. A display
    // that names no size gets the camera's frames as they are.
    std::vector<uint32_t> shown;
    const bool last_shown = TestSupport::waitFor([&] {
        videosurface* s = mf_helper_bitmapifier_get_surface(bitmapifier, 0, 0, 0);
        if (!s) return false;
        const int width = s->width, height = s->height;
        const uint8_t luma = s->y[0];
        videosurface_destroy(s);
        EXPECT_EQ(width, V::kWidth);
        EXPECT_EQ(height, V::kHeight);
        for (uint32_t n = first; n < first + count; ++n) {
            if (V::lumaOfFrame(n) != luma) continue;
            if (shown.empty() || shown.back() != n) shown.push_back(n);
            return n == first + count - 1;
        }
        ADD_FAILURE() << "a picture no camera frame made: luma " << int{luma};
        return true;
    });
    EXPECT_TRUE(last_shown);
    ASSERT_FALSE(shown.empty());
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i - 1], shown[i]) << i;

    mf_helper_controlf(io, "input_off\n");
    mf_helper_disconnect(io, bitmapifier);
    mf_helper_destroy(bitmapifier);
    mf_helper_destroy(io);
}

}  // namespace video_io_graph_test
