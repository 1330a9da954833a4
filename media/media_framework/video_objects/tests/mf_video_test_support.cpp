#include "media/media_framework/video_objects/tests/mf_video_test_support.h"

#include "media/media_framework/testing/mf_test_video_producer.h"
#include "media/media_framework/video_objects/mf_video_objects.h"
#include "media/video/videosurface/videosurface.h"

namespace VideoObjectsTest {

namespace {

void registerTypes() {
    mf_video_objects_register();
    MfTestClient::registerVideoProducer();
    videosurface_ensure_init();
}

[[maybe_unused]] const bool configured = MfTestClient::configure("video objects", registerTypes);

}  // namespace

mf_video_output_connection* handSourceOutput(mf_object_handle_t source) {
    MfTestClient::VideoProducer* producer = MfTestClient::videoProducerOf(source);
    return producer ? &producer->output : nullptr;
}

}  // namespace VideoObjectsTest
