/*
 * Models one video stream and connects it to the media receiver named by its handle. Every call to
 * the receiver fetches the media factory anew, locks the receiver by handle and unlocks the media
 * afterwards; without a factory, handle or receiver the call does nothing or answers zero or null.
 * A new handle or format attaches this object as the display again. Size and layout are only
 * stored and compared with the values last recorded as configured, while changes of the offered
 * layouts are queued as events that nextEvent hands out.
 */
#include "client_core/models/video_stream.h"

#include "client_core/models/call.h"
#include "client_core/models/user_models.h"
#include "common/text_utils/text_writer.h"
#include "common/text_utils/vn_printf.h"

namespace ClientCore {
namespace Models {

VideoStream::VideoStream(UserModels* user, ServerObject* owner, const vn_guid* activeGuid,
                         const MediaStreamDescriptor& stream)
    : Model(user, "Video stream"),
      m_owner(owner),
      m_activeGuid(activeGuid ? *activeGuid : vn_guid{}),
      m_stream(stream) {}

VideoStream::~VideoStream() = default;

// Null when the account has no call media context at the moment, which every caller checks.
Media::MediaFactoryInterface* VideoStream::factory() const {
    CallMediaContext context;
    return getCallMediaContext(m_user, &context) ? context.factory : nullptr;
}

void VideoStream::attach(uint32_t handle, bool attachRecord) {
    Media::MediaFactoryInterface* media = factory();
    if (!media || handle == 0) return;
    if (Media::RxVideoInterface* rx = media->lockVideoRxByHandle(handle)) {
        // Null in place of this detaches the display, so the receiver no longer points here.
        rx->attachDisplay(attachRecord ? this : nullptr, displayFormat);
        media->unlockMedia();
    }
}

void VideoStream::updateLayouts(uint32_t layouts) {
    if (!checkLockHeld()) return;
    // An unchanged value queues nothing. A change from 1 to 3 is stored at once and queues an
    // event holding both 1 and 3.
    if (layouts == m_stream.layouts) return;
    const uint32_t old = m_stream.layouts;
    m_stream.layouts = layouts;
    m_events.push(*this, std::make_unique<Event>(old, layouts));
}

void VideoStream::setDisplaySize(uint32_t width, uint32_t height) {
    displayWidth = width;
    displayHeight = height;
}

void VideoStream::setLayout(uint32_t value) {
    layout = value;
}

void VideoStream::setFormat(uint32_t format) {
    vn_stdout_printf("Setting VideoStream format to %u\n", format);
    displayFormat = format;
    // Attaching again hands the receiver the new format. With no handle yet, the format is just
    // kept for the next setMediaHandle.
    attach(mediaHandle, true);
}

void VideoStream::setMediaHandle(uint32_t handle) {
    // The old receiver is detached while mediaHandle still names it; after the assignment it could
    // no longer be reached and would keep its pointer to this object. Setting 0 only detaches.
    attach(mediaHandle, false);
    mediaHandle = handle;
    attach(mediaHandle, true);
}

// Zero can be the receiver's own answer or mean that there was no receiver to ask.
uint32_t VideoStream::rxVideoQuery4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    Media::MediaFactoryInterface* media = factory();
    if (!media || mediaHandle == 0) return 0;
    uint32_t answer = 0;
    if (Media::RxVideoInterface* rx = media->lockVideoRxByHandle(mediaHandle)) {
        answer = rx->query(a, b, c, d);
        media->unlockMedia();
    }
    return answer;
}

videosurface* VideoStream::rxVideoSurface(int64_t time, uint32_t width, uint32_t height) {
    Media::MediaFactoryInterface* media = factory();
    if (!media || mediaHandle == 0) return nullptr;
    videosurface* surface = nullptr;
    if (Media::RxVideoInterface* rx = media->lockVideoRxByHandle(mediaHandle)) {
        surface = rx->latestSurface(time, width, height);
        media->unlockMedia();
    }
    return surface;
}

void VideoStream::rxVideoControl2(uint32_t a, uint32_t b) {
    Media::MediaFactoryInterface* media = factory();
    if (!media || mediaHandle == 0) return;
    if (Media::RxVideoInterface* rx = media->lockVideoRxByHandle(mediaHandle)) {
        rx->control(a, b);
        media->unlockMedia();
    }
}

void VideoStream::sendInputEvent(const Media::RemoteInputEvent& event) {
    Media::MediaFactoryInterface* media = factory();
    if (!media || mediaHandle == 0) return;
    if (Media::RxVideoInterface* rx = media->lockVideoRxByHandle(mediaHandle)) {
        rx->remoteInputEvent(event);
        media->unlockMedia();
    }
}

// Either dimension is enough: 640x480 against a configured 640x360 needs configuration, until
// setConfiguredSize records 640x480.
bool VideoStream::needsSizeConfiguration() const {
    return displayWidth != configuredWidth || displayHeight != configuredHeight;
}

bool VideoStream::needsLayoutConfiguration() const {
    return layout != configuredLayout;
}

void VideoStream::setConfiguredSize(uint32_t width, uint32_t height) {
    configuredWidth = width;
    configuredHeight = height;
}

void VideoStream::setConfiguredLayout(uint32_t value) {
    configuredLayout = value;
}

void VideoStream::detachAndDestroy() {
    // Detached before destruction is signalled, so the receiver is not left with a pointer to a
    // destroyed display. A second call does not signal again.
    attach(mediaHandle, false);
    TreeLock tree(*m_user);
    if (!isDestroySignalled()) signalDestroy();
}

std::unique_ptr<VideoStream::Event> VideoStream::nextEvent() {
    TreeLock tree(*m_user);
    std::unique_ptr<Event> event = m_events.popLocked();
    return event;
}

void VideoStream::dump(TextWriter* writer) {
    // %G takes the address of a GUID, hence the ampersands.
    writer->printf("  Server object %p active guid %G\n", static_cast<void*>(m_owner),
                   &m_activeGuid);
    writer->printf("  Media stream %G\n", &m_stream.guid);
    if (m_stream.controllable) writer->printf("  Controllable with mux ID %u\n", m_stream.muxId);
    if (m_stream.layouts != 0) writer->printf("  Layouts: %x\n", m_stream.layouts);
}

}  // namespace Models
}  // namespace ClientCore
