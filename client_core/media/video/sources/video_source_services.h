// What the video sources use of the world around them: the media framework's
// objects (create, control texts, indexed connections, the bitmapifier's
// pictures), the media device table, the media layer's lock, the per-user
// media configuration, the in-call interface's process-window monitor and
// screen-grab choice, and standard output. The default goes to the
// process-wide ones; tests give a recording one.
//
// Owner: the process (the default is never destroyed) or the test, which
// keeps it alive longer than every source made with it. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client_core/media/media.h"
#include "client_core/media/rtp_session_media/media_statistics.h"
#include "client_core/qt_ui/process_window_monitor.h"
#include "platform/annotations/thread_annotations.h"

struct videosurface;

namespace ClientCore {
namespace Media {

class VideoSourceServices : public MediaControlChannel {
public:
    // A new framework object of the type, not waiting for its acknowledgement
    // (0: none could be made).
    virtual uint64_t create(const char* type) = 0;
    virtual void connectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                                uint8_t consumerIndex) = 0;
    // The bitmapifier's picture due at time (90 kHz, 0 now) for a display of
    // that size: a new reference, or null.
    virtual videosurface* getSurface(uint64_t bitmapifier, int64_t time, uint32_t width,
                                     uint32_t height) = 0;

    // The media device table ("devicesMutex"): never called holding the
    // media lock. -1 when the table is full.
    virtual int32_t registerDevice(MediaDeviceInterface* device) = 0;
    virtual void unregisterDevice(uint32_t id) = 0;

    // The media layer's lock ("mediaMutex"), which guards the sources as it
    // guards the transmit halves that attach to them.
    virtual void lockMedia() VN_ACQUIRE(mediaLock) = 0;
    virtual void unlockMedia() VN_RELEASE(mediaLock) = 0;

    // A value of the per-user media configuration; false when the key is
    // not there.
    virtual bool readConfiguration(const char* key, char* buffer, size_t size) = 0;

    // The in-call interface (client_core/qt_ui/process_window_monitor.h).
    virtual void startWindowMonitor(uint32_t window,
                                    QtUi::ProcessWindowMonitorEventHandler* handler) = 0;
    virtual void stopWindowMonitor() = 0;
    virtual bool useNewScreenGrab() = 0;

    // A share with the machine's sound started (on) or ended (off): the
    // media layer's audio side (client_core/media/media.h, setShareSound).
    virtual void shareSound(bool on) = 0;

    // Standard output (the text carries its own newlines).
    virtual void print(const char* text) = 0;
};

// The process-wide framework helper, device table, lock and output.
VideoSourceServices& defaultVideoSourceServices();

// Holds the media lock for a scope.
class VN_SCOPED_CAPABILITY VideoSourceLock {
public:
    explicit VideoSourceLock(VideoSourceServices& services) VN_ACQUIRE(mediaLock)
        : m_services(services) {
        m_services.lockMedia();
    }
    ~VideoSourceLock() VN_RELEASE() { m_services.unlockMedia(); }
    VideoSourceLock(const VideoSourceLock&) = delete;
    VideoSourceLock& operator=(const VideoSourceLock&) = delete;

private:
    VideoSourceServices& m_services;
};

}  // namespace Media
}  // namespace ClientCore
