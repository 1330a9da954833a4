/*
 * Feeds video surfaces from the test thread into a framework object and reads back what it sends.
 * Both fixtures follow one path: register the producer type, create and connect objects, flush the
 * consumer, then look up the producer's record, through which surfaces are later delivered.
 * Producer attaches to a consumer that its caller owns, while Feed also creates and destroys the
 * encoder.
 */
#include "media/media_framework/video_objects/tests/mf_video_encoder_test_support.h"

#include <gtest/gtest.h>

#include <mutex>

#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/testing/mf_test_video_producer.h"
#include "media/media_framework/video_objects/tests/mf_video_test_support.h"
#include "media/records/videosurface/videosurface.h"
#include "tools/test_support/wait_for.h"

namespace VideoEncoderTest {

namespace {

// One YUV420 surface of the size, filled by fill (when given), to the
// producer's consumer.
void deliverSurface(MfTestClient::VideoProducer* producer, int width, int height,
                    const std::function<void(videosurface*)>& fill) {
    // A fatal assertion returns from this void function, so a null record fails the test before it
    // is dereferenced.
    ASSERT_NE(producer, nullptr);
    videosurface* surface = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0);
    ASSERT_NE(surface, nullptr);
    // An empty std::function throws when called, hence the test. Filling comes before delivery so
    // the consumer gets the finished picture and timestamp.
    if (fill) fill(surface);
    producer->deliver(surface);
    videosurface_destroy(surface);
}

}  // namespace

mf_framework_handle_t framework() {
    static std::once_flag once;
    // Runs once however many fixtures or tests call in, and a concurrent caller waits until the
    // registration is done.
    std::call_once(once, [] {
        MfTestClient::registerVideoProducer();
        videosurface_ensure_init();
    });
    return VideoObjectsTest::framework();
}

Producer::Producer(mf_object_handle_t consumer_handle, const char* consumer_type)
    : source(VideoObjectsTest::newHandle()), consumer(consumer_handle) {
    framework();
    // A constructor cannot use gtest's ASSERT macros, so a failed step is recorded and the rest
    // still runs.
    EXPECT_EQ(VideoObjectsTest::create(source, MfTestClient::kVideoProducerType), MF_OK);
    EXPECT_EQ(VideoObjectsTest::connect(source, consumer), MF_OK);
    // The consumer carries out a message only after the connect barrier.
    EXPECT_TRUE(MfTestClient::flush(consumer, consumer_type));
    record = MfTestClient::videoProducerOf(source);
    EXPECT_TRUE(record && static_cast<MfTestClient::VideoProducer*>(record)->output.connected_to);
}

Producer::~Producer() {
    // The consumer is only disconnected here and must outlive this object; its creator destroys
    // it.
    VideoObjectsTest::disconnect(source, consumer);
    VideoObjectsTest::destroy(source);
}

void Producer::deliver(int width, int height, const std::function<void(videosurface*)>& fill) {
    deliverSurface(static_cast<MfTestClient::VideoProducer*>(record), width, height, fill);
}

Feed::Feed(const char* type)
    : encoder(VideoObjectsTest::newHandle()), source(VideoObjectsTest::newHandle()) {
    framework();
    EXPECT_EQ(VideoObjectsTest::create(encoder, type), MF_OK);
    EXPECT_EQ(VideoObjectsTest::create(source, MfTestClient::kVideoProducerType), MF_OK);
    EXPECT_EQ(VideoObjectsTest::connect(source, encoder), MF_OK);
    EXPECT_TRUE(flush());
    producer = MfTestClient::videoProducerOf(source);
    EXPECT_TRUE(producer &&
                static_cast<MfTestClient::VideoProducer*>(producer)->output.connected_to);
}

Feed::~Feed() {
    VideoObjectsTest::disconnect(source, encoder);
    VideoObjectsTest::destroy(source);
    VideoObjectsTest::destroy(encoder);
}

bool Feed::flush() {
    // The name is fixed, whatever type the constructor was given, because the wait matches the
    // type name in the parser's texts.
    return MfTestClient::flush(encoder, "video_encoder");
}

void Feed::send(const std::string& text, const void* data, uint32_t length) {
    VideoObjectsTest::send(encoder, text, data, length);
}

void Feed::deliver(int width, int height, const std::function<void(videosurface*)>& fill) {
    deliverSurface(static_cast<MfTestClient::VideoProducer*>(producer), width, height, fill);
}

std::vector<MfTestClient::Data> Feed::packets() {
    std::vector<MfTestClient::Data> out;
    for (MfTestClient::Data& d : MfTestClient::data(encoder)) {
        // Matches only the start of the kind, so text after the first line does not matter.
        if (d.kind.rfind("RTP\n", 0) == 0) out.push_back(std::move(d));
    }
    return out;
}

bool Feed::sendOneFrame() {
    // Counted before delivery, so a packet that leaves at once is still noticed. With 3 packets
    // before, a fourth ends the wait.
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
