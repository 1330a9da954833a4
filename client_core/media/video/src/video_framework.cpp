/*
 * Puts the video classes' framework interface onto the real media framework: object calls go to
 * the mf_helper functions, text commands to the control channel, routes to the data and status
 * dispatching, and printing and time to the common helpers. The adapter has no data of its own;
 * objects are plain numeric handles that the caller must disconnect and destroy. One shared
 * instance serves callers that name no framework.
 */
#include "client_core/media/video/video_framework.h"

#include "client_core/media/media.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/vn_clock.h"
#include "media/media_framework/mf_helper.h"
#include "media/media_framework/video_objects/mf_video_objects.h"

namespace ClientCore {
namespace Media {

namespace {

class FrameworkVideo final : public VideoFramework {
public:
    // data with its length is optional and carries bytes beside the text command; text-only
    // callers pass null and 0.
    int control(uint64_t object, const char* text, const void* data, uint32_t length) override {
        return frameworkControlChannel().control(object, text, data, length);
    }
    uint64_t create(const char* type) override { return mf_helper_create(type, false); }
    void destroy(uint64_t object) override { (void)mf_helper_destroy(object); }
    void connect(uint64_t producer, uint64_t consumer) override {
        (void)mf_helper_connect(producer, consumer);
    }
    void disconnect(uint64_t producer, uint64_t consumer) override {
        (void)mf_helper_disconnect(producer, consumer);
    }
    void connectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                        uint8_t consumerIndex) override {
        (void)mf_helper_connect_indexed(producer, producerIndex, consumer, consumerIndex);
    }
    void disconnectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                           uint8_t consumerIndex) override {
        (void)mf_helper_disconnect_indexed(producer, producerIndex, consumer, consumerIndex);
    }
    videosurface* getSurface(uint64_t bitmapifier, int64_t time, uint32_t width,
                             uint32_t height) override {
        return mf_helper_bitmapifier_get_surface(bitmapifier, time, width, height);
    }
    void registerDataRoute(uint64_t object, RtpSession* session) override {
        // Needs the Media:: prefix: the bare name would find this method and call itself without
        // end.
        Media::registerDataRoute(object, session);
    }
    void unregisterDataRoutes(uint64_t object) override { Media::unregisterDataRoutes(object); }
    void addDecoderRoute(uint64_t object, StatusReportSession* session) override {
        statusReportDispatcher().addDecoderRoute(object, StatusRouteKind::Video, session);
    }
    void addEncoderRoute(uint64_t object, StatusReportSession* session) override {
        statusReportDispatcher().addEncoderRoute(object, StatusRouteKind::Video, session);
    }
    void removeDecoderRoute(uint64_t object) override {
        statusReportDispatcher().removeDecoderRoute(object);
    }
    void removeEncoderRoute(uint64_t object) override {
        statusReportDispatcher().removeEncoderRoute(object);
    }
    // Passed through "%s", so a percent sign in the text is printed as it is and not taken as a
    // format.
    void print(const char* text) override { vn_stdout_printf("%s", text); }
    // The transmit half uses it for differences, such as the time between two report blocks.
    uint64_t nowMs() override { return vn_clock_ms_since_start(); }
};

}  // namespace

VideoFramework& defaultVideoFramework() {
    static FrameworkVideo framework;
    return framework;
}

}  // namespace Media
}  // namespace ClientCore
