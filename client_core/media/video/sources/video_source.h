// Base of the process-wide camera and screen-grab sources: a media source
// (one framework source object feeding one consumer, the transmit half's
// compose) with the self-view users and the preview bitmapifier the camera
// uses. The media layer's lock ("mediaMutex") guards every source: the
// transmit halves attach and detach holding it, the sources' own entry
// points take it.
//
// Owner: the process (made by createVideoSources, never destroyed) or a test.
#pragma once

#include <cstdint>

#include "client_core/media/rtp_session_media/media_source.h"
#include "client_core/media/video/sources/video_source_services.h"

namespace ClientCore {
namespace Media {

class VideoSource : public MediaSource {
public:
    explicit VideoSource(VideoSourceServices& services)
        : MediaSource(services), m_services(services) {}
    ~VideoSource() override = default;

    uint64_t objectHandle() const { return source(); }

protected:
    // Sends the text (and the attached bytes) to the source's object; nothing
    // when the object could not be made.
    void send(const char* text, const void* data = nullptr, uint32_t length = 0);
    // The same to another object of the source.
    void sendTo(uint64_t object, const char* text);
    void print(const char* text) { m_services.print(text); }

    VideoSourceServices& m_services;  // the creator's; outlives the source
    uint32_t m_selfViewCount VN_GUARDED_BY(mediaLock) = 0;
    uint64_t m_preview VN_GUARDED_BY(mediaLock) = 0;  // the self-view bitmapifier
};

// Copies text into out (size bytes, at least 1) for a line of a control
// message: control characters (and DEL) become blanks, and the copy ends at
// size - 1 bytes (at a character boundary of UTF-8).
void sanitiseControlText(const char* text, char* out, size_t size);

}  // namespace Media
}  // namespace ClientCore
