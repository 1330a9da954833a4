// Base of the process-wide media sources (microphone, camera, screen grab):
// one framework source object and the one consumer it feeds. Routing can be
// disabled (the camera and screen-grab sources mute that way) without
// forgetting the consumer.
//
// Owner: the subclass's owner. All operations under the media layer's lock.
#pragma once

#include <cstdint>

#include "client_core/media/rtp_session_media/media_statistics.h"
#include "client_core/media/status_reports/status_record.h"

namespace ClientCore {
namespace Media {

class MediaSource {
public:
    explicit MediaSource(MediaControlChannel& control) : m_control(control) {}
    // Sends "destroy" for the source object when there is one.
    virtual ~MediaSource();
    MediaSource(const MediaSource&) = delete;
    MediaSource& operator=(const MediaSource&) = delete;

    virtual bool available() { return true; }
    virtual void report(const StatusRecord& record) { (void)record; }
    virtual void setMuted(bool muted) { m_muted = muted; }
    virtual void consumerAttached() {}
    virtual void consumerDetached() {}

    bool attachConsumer(uint64_t consumer);
    bool detachConsumer(uint64_t consumer);
    void enableRouting();
    void disableRouting();
    bool ownsHandle(uint64_t handle) const { return handle && handle == m_source; }
    bool hasConsumer() const { return m_consumer != 0; }
    bool muted() const { return m_muted; }

protected:
    void setSource(uint64_t handle) { m_source = handle; }
    uint64_t source() const { return m_source; }

private:
    void link(const char* verb);

    MediaControlChannel& m_control;  // process-wide or the test's
    uint64_t m_source = 0;
    bool m_muted = false;
    bool m_routing = true;
    uint64_t m_consumer = 0;
};

}  // namespace Media
}  // namespace ClientCore
