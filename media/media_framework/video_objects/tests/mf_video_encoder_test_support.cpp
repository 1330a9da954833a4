#include "media/media_framework/video_objects/tests/mf_video_encoder_test_support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <new>

#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/video_objects/tests/mf_video_test_support.h"
#include "media/video/videosurface/videosurface.h"
#include "tools/test_support/wait_for.h"

namespace VideoEncoderTest {

namespace {

struct Source {
    mf_video_output_connection output;  // first: the output getter answers its address
    mf_context* framework;
    mf_object* object;
};

void sourceCreate(mf_context* context, mf_object* object) {
    auto* s = new (std::nothrow) Source;
    if (!s) return;
    mf_video_output_connection_init(&s->output);
    s->framework = context;
    s->object = object;
    mf_object_set_context(object, s);
}

void sourceDestroy(mf_context*, mf_object* object) {
    delete static_cast<Source*>(mf_object_get_context(object));
    mf_object_set_context(object, nullptr);
}

mf_video_output_connection* sourceOutput(mf_context*, mf_object* object, uint16_t) {
    return &static_cast<Source*>(mf_object_get_context(object))->output;
}

const mf_object_call_table kSourceTable = {
    "encoder_test_source",
    0x002,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    sourceCreate,
    sourceDestroy,
    nullptr,
    nullptr,
    sourceOutput,
    nullptr,
    MF_KIND_VIDEO,
};

void takeContext(void* context, void* user) {
    *static_cast<void**>(user) = context;
}

}  // namespace

mf_framework_handle_t framework() {
    static std::once_flag once;
    std::call_once(once, [] {
        mf_register_object(&kSourceTable);
        videosurface_ensure_init();
    });
    return VideoObjectsTest::framework();
}

Producer::Producer(mf_object_handle_t consumer_handle, const char* consumer_type)
    : source(VideoObjectsTest::newHandle()), consumer(consumer_handle) {
    framework();
    EXPECT_EQ(VideoObjectsTest::create(source, "encoder_test_source"), MF_OK);
    EXPECT_EQ(VideoObjectsTest::connect(source, consumer), MF_OK);
    // The consumer carries out a message only after the connect barrier.
    EXPECT_TRUE(MfTestClient::flush(consumer, consumer_type));
    EXPECT_TRUE(mf_call_object(framework(), source, "encoder_test_source", takeContext, &record));
    EXPECT_TRUE(record && static_cast<Source*>(record)->output.connected_to);
}

Producer::~Producer() {
    VideoObjectsTest::disconnect(source, consumer);
    VideoObjectsTest::destroy(source);
}

void Producer::deliver(int width, int height, const std::function<void(videosurface*)>& fill) {
    auto* s = static_cast<Source*>(record);
    ASSERT_NE(s, nullptr);
    videosurface* surface = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0);
    ASSERT_NE(surface, nullptr);
    if (fill) fill(surface);
    s->output.frame_entry(s->output.input_user, surface);
    videosurface_destroy(surface);
    mf_notify_wake(s->framework, s->object);
}

Feed::Feed(const char* type)
    : encoder(VideoObjectsTest::newHandle()), source(VideoObjectsTest::newHandle()) {
    framework();
    EXPECT_EQ(VideoObjectsTest::create(encoder, type), MF_OK);
    EXPECT_EQ(VideoObjectsTest::create(source, "encoder_test_source"), MF_OK);
    EXPECT_EQ(VideoObjectsTest::connect(source, encoder), MF_OK);
    EXPECT_TRUE(flush());
    EXPECT_TRUE(mf_call_object(framework(), source, "encoder_test_source", takeContext, &producer));
    EXPECT_TRUE(producer && static_cast<Source*>(producer)->output.connected_to);
}

Feed::~Feed() {
    VideoObjectsTest::disconnect(source, encoder);
    VideoObjectsTest::destroy(source);
    VideoObjectsTest::destroy(encoder);
}

bool Feed::flush() {
    return MfTestClient::flush(encoder, "video_encoder");
}

void Feed::send(const std::string& text, const void* data, uint32_t length) {
    VideoObjectsTest::send(encoder, text, data, length);
}

void Feed::deliver(int width, int height, const std::function<void(videosurface*)>& fill) {
    auto* s = static_cast<Source*>(producer);
    ASSERT_NE(s, nullptr);
    videosurface* surface = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0);
    ASSERT_NE(surface, nullptr);
    if (fill) fill(surface);
    s->output.frame_entry(s->output.input_user, surface);
    videosurface_destroy(surface);
    mf_notify_wake(s->framework, s->object);
}

std::vector<MfTestClient::Data> Feed::packets() {
    std::vector<MfTestClient::Data> out;
    for (MfTestClient::Data& d : MfTestClient::data(encoder)) {
        if (d.kind.rfind("RTP\n", 0) == 0) out.push_back(std::move(d));
    }
    return out;
}

bool Feed::sendOneFrame() {
    const size_t before = packets().size();
    deliver();
    return TestSupport::waitFor([&] { return packets().size() > before; });
}

std::vector<std::string> Feed::errors() {
    return VideoObjectsTest::texts(encoder, MF_STATUS_ERROR);
}

int Feed::errorCount(const std::string& text) {
    return MfTestClient::count(encoder, text, MF_STATUS_ERROR);
}

}  // namespace VideoEncoderTest
