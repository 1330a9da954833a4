#include "media/media_framework/video_objects/tests/mf_video_test_support.h"

#include "media/media_framework/video_objects/mf_video_objects.h"

namespace VideoObjectsTest {

namespace {

[[maybe_unused]] const bool configured =
    MfTestClient::configure("video objects", mf_video_objects_register);

}  // namespace

}  // namespace VideoObjectsTest
