// The real media framework for the assembled tests: the client helper's
// instance with every object type, video_io over the fake camera "Test Cam"
// (I420 640x360 at 30 and 320x240 at 15 frames a second, no device changes)
// and a started status-report dispatcher of the test's own that the helper's
// status callback feeds. Made once; lives for the process.
#pragma once

#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "client_core/media/video/sources/tests/video_sources_test_support.h"

struct camera_fake;

namespace VideoSourcesTest {

// False when the framework could not start.
bool startFramework();
ClientCore::Media::StatusReportDispatcher& frameworkDispatcher();
camera_fake* fakeCamera();
int fakeCameraDevice();
// Returns once the object has handled every message sent to it before (it
// answers a message it does not know with an error text); false when that
// answer did not come within 20 s.
bool flushObject(uint64_t object);

// The framework's objects (and pictures), recorded, with the test's lock
// and device ids.
class FrameworkServices : public RecordingServices {
public:
    int control(uint64_t object, const char* text, const void* data, uint32_t length) override;
    uint64_t create(const char* type) override;
    void connectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                        uint8_t consumerIndex) override;
    videosurface* getSurface(uint64_t bitmapifier, int64_t time, uint32_t width,
                             uint32_t height) override;
};

}  // namespace VideoSourcesTest
