// What the video halves use of the world around them: the media framework's
// objects (create, connect, control texts, destroy, the bitmapifier's
// pictures), the data routes of the media layer, the status-report
// dispatcher, standard output and the millisecond clock. The default goes to
// the process-wide ones; tests give a recording one.
//
// Owner: the process (the default is never destroyed) or the test, which
// keeps it alive longer than every half made with it. Any thread.
#pragma once

#include <cstdint>

#include "client_core/media/rtp_session_media/media_statistics.h"

struct videosurface;

namespace ClientCore {
namespace Media {

class RtpSession;
class StatusReportSession;

class VideoFramework : public MediaControlChannel {
public:
    // A new framework object of the type, not waiting for its acknowledgement
    // (0: none could be made).
    virtual uint64_t create(const char* type) = 0;
    virtual void destroy(uint64_t object) = 0;
    virtual void connect(uint64_t producer, uint64_t consumer) = 0;
    virtual void disconnect(uint64_t producer, uint64_t consumer) = 0;
    virtual void connectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                                uint8_t consumerIndex) = 0;
    virtual void disconnectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                                   uint8_t consumerIndex) = 0;
    // The bitmapifier's picture due at time (90 kHz, 0 now) for a display of
    // that size: a new reference, or null.
    virtual videosurface* getSurface(uint64_t bitmapifier, int64_t time, uint32_t width,
                                     uint32_t height) = 0;

    // The data an object emits goes to the session (media.h). Not with a
    // lock held that a session's data call takes.
    virtual void registerDataRoute(uint64_t object, RtpSession* session) = 0;
    virtual void unregisterDataRoutes(uint64_t object) = 0;

    // Video routes of the status-report dispatcher. Not from a receiver.
    virtual void addDecoderRoute(uint64_t object, StatusReportSession* session) = 0;
    virtual void addEncoderRoute(uint64_t object, StatusReportSession* session) = 0;
    virtual void removeDecoderRoute(uint64_t object) = 0;
    virtual void removeEncoderRoute(uint64_t object) = 0;

    // One line of standard output (the text carries its own newline).
    virtual void print(const char* text) = 0;
    // The common clock in milliseconds.
    virtual uint64_t nowMs() = 0;
};

// The process-wide framework helper, routes, dispatcher and output.
VideoFramework& defaultVideoFramework();

}  // namespace Media
}  // namespace ClientCore
