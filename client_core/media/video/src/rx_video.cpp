/*
 * Builds and drives the receiving end of a video stream: a decoder object that feeds either a
 * display object or a bitmapifier, as the receive option chooses. The constructor creates and
 * connects them, and the destructor takes the connections and routes away before it destroys each
 * object. In between, calls become control texts to those objects, or feedback to the media host
 * addressed with the SSRC from the statistics. A handle of 0 means the object does not exist, and
 * the methods skip it. The attached display and the diagnostics setting share m_displayMutex.
 */
#include "client_core/media/video/rx_video.h"

#include <cstdio>
#include <cstring>

#include "client_core/media/rtp_session/rtp_session_media_hosts.h"
#include "media/records/videosurface/videosurface.h"

namespace ClientCore {
namespace Media {

RxVideo::RxVideo(RxMediaHost& mediaHost, RxVideoTransport& videoTransport,
                 VideoFramework& framework, uint8_t receiveOption)
    : RxMedia(mediaHost, framework),
      m_transport(videoTransport),
      m_framework(framework),
      m_receiveOption(receiveOption) {
    // Runs last, since it reads the transport, framework and option members set above.
    construct();
}

// A failed creation leaves the object partly built rather than failing: without a decoder the
// output object is still made, just not connected.
void RxVideo::construct() {
    const uint64_t decoder = m_framework.create("video_decoder");
    setDecoder(decoder);
    if (decoder) {
        m_framework.control(decoder, "error_behaviour\nconcealment freeze", nullptr, 0);
        if (RtpSession* session = m_transport.dataSession())
            m_framework.registerDataRoute(decoder, session);
    }
    if (m_receiveOption) {
        const uint64_t display = m_framework.create("video_io");
        m_display = display;
        if (!display) return;
        m_framework.control(display, "diagnostics\nenabled yes\n", nullptr, 0);
        m_framework.control(display, "output potato\nwidth 1280\nheight 720\n", nullptr, 0);
        if (decoder) m_framework.connect(decoder, display);
    } else {
        // The bitmapifier is the pull variant: its pictures are fetched through getSurface, which
        // answers null for the display variant.
        const uint64_t bitmapifier = m_framework.create("video_bitmapifier");
        m_bitmapifier = bitmapifier;
        if (!bitmapifier) return;
        m_framework.control(bitmapifier, "automatic_scaling\nenabled no", nullptr, 0);
        if (decoder) m_framework.connectIndexed(decoder, 0, bitmapifier, 0);
    }
}

RxVideo::~RxVideo() {
    detachDisplay();
    const uint64_t decoder = this->decoder();
    // The exchange clears the handle first, so later loads see 0 instead of an object being
    // destroyed.
    if (const uint64_t bitmapifier = m_bitmapifier.exchange(0)) {
        if (decoder) m_framework.disconnectIndexed(decoder, 0, bitmapifier, 0);
        if (m_registered) m_framework.removeDecoderRoute(bitmapifier);
        m_framework.destroy(bitmapifier);
    }
    if (const uint64_t display = m_display.exchange(0)) {
        if (decoder) m_framework.disconnect(decoder, display);
        m_framework.destroy(display);
    }
    if (decoder) {
        m_framework.unregisterDataRoutes(decoder);
        if (m_registered) m_framework.removeDecoderRoute(decoder);
        // Cleared before the destroy, so decoder() no longer hands out the handle.
        setDecoder(0);
        m_framework.destroy(decoder);
    }
    if (host) host->unregisterMedia();
}

// Without a session the reports go to m_ownRoute. The flag set at the end tells the destructor to
// remove the routes. The display object gets none.
void RxVideo::registerWithDispatcher(StatusReportSession* session) {
    StatusReportSession* route = session ? session : &m_ownRoute;
    if (const uint64_t decoder = this->decoder()) m_framework.addDecoderRoute(decoder, route);
    if (const uint64_t bitmapifier = m_bitmapifier.load())
        m_framework.addDecoderRoute(bitmapifier, route);
    m_registered = true;
}

bool RxVideo::ownsHandle(uint64_t handle) const {
    // Zero is ruled out first, or it would match a decoder or bitmapifier that was never made.
    return handle && (handle == decoder() || handle == m_bitmapifier.load());
}

void RxVideo::senderReportReceived(const rtcp_sender_info& info) {
    lipSync(info.ntpSeconds, info.ntpFraction, info.rtpTimestamp);
}

void RxVideo::lipSync(uint32_t ntpSeconds, uint32_t ntpFraction, uint32_t rtpTime) {
    const uint64_t decoder = this->decoder();
    if (!decoder) return;
    char text[128];
    // The NTP halves are joined as 16 hex digits: 1 second and a fraction of 0x80000000, half a
    // second, give 0000000180000000. The whole text is 78 characters, so it fits the buffer.
    std::snprintf(text, sizeof text,
                  "rtcp_lipsync\nntp_time %08x%08x\nrtp_time %08x\nuid 0000000000000000\n",
                  ntpSeconds, ntpFraction, rtpTime);
    m_framework.control(decoder, text, nullptr, 0);
}

videosurface* RxVideo::getSurface(int64_t time, uint32_t width, uint32_t height) {
    const uint64_t bitmapifier = m_bitmapifier.load();
    return bitmapifier ? m_framework.getSurface(bitmapifier, time, width, height) : nullptr;
}

uint32_t RxVideo::query(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    (void)d;
    // Asks only whether a picture is available: a is the time, b the width, c the height. The
    // surface is a reference, so it is given back at once.
    videosurface* surface = getSurface(a, b, c);
    if (!surface) return 0;
    videosurface_destroy(surface);
    return 1;
}

// Any format other than 0 or 1 leaves the picture format alone, but the diagnostics setting and
// the reset are still sent. The lock covers only the stored value, not the framework calls.
void RxVideo::setDisplayMode(uint32_t diagnostics, uint32_t format) {
    const char* enabled = diagnostics ? "diagnostics\nenabled yes" : "diagnostics\nenabled no";
    const uint64_t decoder = this->decoder();
    const uint64_t bitmapifier = m_bitmapifier.load();
    if (decoder) m_framework.control(decoder, enabled, nullptr, 0);
    if (bitmapifier) m_framework.control(bitmapifier, enabled, nullptr, 0);
    {
        VnStdLock hold(m_displayMutex);
        m_diagnostics = diagnostics;
    }
    if (bitmapifier) m_framework.control(bitmapifier, "reset\n", nullptr, 0);
    const char* formats = nullptr;
    if (format == 1) {
        m_framework.print("Rx Video setting bitmapifier to yuv420\n");
        formats = "configure\nformats yuv420\n";
    } else if (format == 0) {
        m_framework.print("Rx Video setting bitmapifier to rgb32\n");
        formats = "configure\nformats rgb32\n";
    }
    if (formats && bitmapifier) m_framework.control(bitmapifier, formats, nullptr, 0);
}

void RxVideo::attachDisplay(const RxVideoDisplay* display, uint32_t format) {
    if (!display) {
        detachDisplay();
        return;
    }
    uint32_t diagnostics = 0;
    {
        VnStdLock hold(m_displayMutex);
        // Only the pointer is kept, so the display has to live until it is detached or replaced.
        m_attached = display;
        diagnostics = m_diagnostics;
    }
    // Called after the lock is dropped, because setDisplayMode takes the same mutex. Passing the
    // stored diagnostics value back keeps that setting across an attach.
    setDisplayMode(diagnostics, format);
}

void RxVideo::detachDisplay() {
    VnStdLock hold(m_displayMutex);
    m_attached = nullptr;
}

const RxVideoDisplay* RxVideo::attachedDisplay() {
    VnStdLock hold(m_displayMutex);
    return m_attached;
}

uint32_t RxVideo::lastSsrc() {
    return statistics().ssrc;
}

void RxVideo::requestKeyFrame() {
    m_host.sendPli(lastSsrc());
}

void RxVideo::sendApplicationFeedback(const uint8_t* data, size_t length) {
    if (!data || !length) return;
    m_host.sendApplicationFeedback(lastSsrc(), data, length);
}

void RxVideo::remoteInputEvent(const RemoteInputEvent& event) {
    RemoteControl::RemoteInputEvent wire;
    if (event.kind == 1) {
        // The two numberings run opposite ways: kind 1 here is the pointer, which the wire side
        // initialises as its kind 0.
        RemoteControl::RemoteInputPointer* p = RemoteControl::input_event_init_kind0(&wire);
        p->flags = event.flags;
        // Clamped before narrowing: -5 becomes 0 and 70000 becomes 65535, where a bare cast would
        // wrap 70000 round to 4464.
        p->x = static_cast<uint16_t>(event.x < 0 ? 0 : (event.x > 0xFFFF ? 0xFFFF : event.x));
        p->y = static_cast<uint16_t>(event.y < 0 ? 0 : (event.y > 0xFFFF ? 0xFFFF : event.y));
    } else if (event.kind == 0) {
        RemoteControl::RemoteInputKey* k = RemoteControl::input_event_init_kind1(&wire);
        k->flags = event.flags;
        // One code carries both values: 0x0041001E gives scan code 0x1E and virtual key 0x41.
        k->scanCode = event.code & 0xFFFFu;
        k->virtualKey = event.code >> 16;
    } else {
        return;
    }
    (void)sendRemoteInput(wire);
}

}  // namespace Media
}  // namespace ClientCore
