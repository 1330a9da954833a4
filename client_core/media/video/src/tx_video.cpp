/*
 * Runs the sending half of a video call: a media source feeds a compose object, which feeds an
 * encoder whose output is routed to the RTP session. construct() makes both objects,
 * transportStateChanged() starts or stops the chain from the sending flag and the transport's
 * readiness, and the destructor takes it down. m_runMutex serialises starting, stopping and
 * configuring, while m_mutex covers the state fields for short spans and is taken inside it.
 * Status reports come back through encoderReport(), whose pane geometry lets remote pointer events
 * be mapped onto the shared picture.
 */
#include "client_core/media/video/tx_video.h"

#include <cstdio>
#include <cstring>

#include "client_core/media/rtp_session/rtp_session_media_hosts.h"
#include "client_core/media/rtp_session_media/media_source.h"

namespace ClientCore {
namespace Media {

// With no sources given, videoSourceAccess() is asked at each use; with no injection given, the
// object opens its own.
TxVideoWorld defaultTxVideoWorld() {
    return {&defaultVideoFramework(), nullptr, nullptr};
}

TxVideo::TxVideo(TxMediaHost& mediaHost, TxVideoTransport& videoTransport,
                 const TxVideoWorld& world, VideoEventHandler* sessionHandler,
                 uint8_t transmitOption)
    : TxMedia(mediaHost, *world.framework),
      m_transport(videoTransport),
      m_framework(*world.framework),
      m_sources(world.sources),
      m_injection(chooseInjection(world, m_ownInjection)),
      m_sessionHandler(sessionHandler),
      m_content(transmitOption != 0) {
    construct();
}

// An injection passed in is only borrowed; otherwise a new one is opened and kept alive in own.
// The reference returned becomes m_injection, so own must be constructed before this runs and must
// not be reset while the object lives.
RemoteInputInjection& TxVideo::chooseInjection(const TxVideoWorld& world,
                                               std::unique_ptr<RemoteInputInjection>& own) {
    if (world.injection) return *world.injection;
    own = openDisplayInputInjection(nullptr);
    return *own;
}

void TxVideo::construct() {
    {
        VnStdLock hold(m_mutex);
        m_downspeeding.reset();
    }
    const uint64_t encoder = m_framework.create("video_encoder");
    setEncoder(encoder);
    if (const uint32_t ssrc = m_transport.ssrc()) ssrcChanged(ssrc);
    const uint64_t compose = m_framework.create("video_compose");
    m_compose = compose;
    if (!compose) return;
    char pane[256];
    std::snprintf(pane, sizeof pane,
                  "pane create\nindex 0\nx_denominator 1\ny_denominator 1\nwidth 1\nheight 1\n"
                  "x 0\ny 0\ninput_mismatch_behaviour pad\nblanking_timeout 500\ntype %s",
                  m_content ? "content" : "normal");
    sendToCompose(pane);
    sendToCompose("input_buffering_control\nindex 0\nmin_delay_ms 0\nmax_delay_ms 0\n");
    sendToCompose("usage_hint\nclient_encoder\nsingle_pane\nno_overlay");
    // The position reports asked for here arrive in encoderReport(); mapPointer() has no geometry
    // to work with until one does.
    sendToCompose("pane_location_report\nindex 0\nenabled yes\n");
    sendToCompose(m_content ? "quality sharpness\n" : "quality motion\n");
}

TxVideo::~TxVideo() {
    // Comes first so that a report or state change on another transmitter of the session can no
    // longer reach this object: both walk the registry under its mutex, which leaveRegistry()
    // takes too.
    leaveRegistry(*this);
    {
        VnStdLock run(m_runMutex);
        bool started = false;
        {
            VnStdLock hold(m_mutex);
            started = m_started;
        }
        // Has to come before the handles are cleared, as stop() detaches and disconnects by
        // handle. m_mutex is released by now because stop() locks it.
        if (started) stop();
    }
    endRemoteControl();  // the call is over
    // Zeroing the stored handle first makes sendToCompose() and ownsHandle() miss an object that
    // is about to be destroyed.
    const uint64_t compose = m_compose.exchange(0);
    const uint64_t encoder = this->encoder();
    if (m_registered) {
        if (compose) m_framework.removeEncoderRoute(compose);
        if (encoder) m_framework.removeEncoderRoute(encoder);
    }
    setEncoder(0);
    if (compose) m_framework.destroy(compose);
    if (encoder) m_framework.destroy(encoder);
    if (host) host->unregisterMedia();
    VnStdLock hold(m_mutex);
    MediaDescription::destroy(m_remote);
    m_remote = nullptr;
}

// Routes the status reports of both objects to the session, or to m_ownRoute if none is given. A
// zero handle gets no route, and m_registered makes the destructor remove the routes again.
void TxVideo::registerWithDispatcher(StatusReportSession* session) {
    StatusReportSession* route = session ? session : &m_ownRoute;
    if (const uint64_t compose = m_compose.load()) m_framework.addEncoderRoute(compose, route);
    if (const uint64_t encoder = this->encoder()) m_framework.addEncoderRoute(encoder, route);
    m_registered = true;
}

bool TxVideo::ownsHandle(uint64_t handle) const {
    // Zero is ruled out first: it stands for a missing encoder or compose object and would
    // otherwise match one.
    return handle && (handle == encoder() || handle == m_compose.load());
}

void TxVideo::sendToEncoder(const char* text) {
    if (const uint64_t encoder = this->encoder()) m_framework.control(encoder, text, nullptr, 0);
}

void TxVideo::sendToCompose(const char* text) {
    if (const uint64_t compose = m_compose.load()) m_framework.control(compose, text, nullptr, 0);
}

void TxVideo::print(const char* text) {
    m_framework.print(text);
}

MediaSource* TxVideo::currentSource() {
    VideoSourceAccess* access = m_sources ? m_sources : videoSourceAccess();
    return access ? access->source(m_content) : nullptr;
}

void TxVideo::setActive(bool active) {
    {
        VnStdLock hold(m_mutex);
        if (m_sending == active) return;
        m_sending = active;
    }
    char line[32];
    std::snprintf(line, sizeof line, "Tx video send %u\n", active ? 1u : 0u);
    print(line);
    TxMedia::setActive(active);
    transportStateChanged();
}

// Brings the running state in line with what is wanted: the chain runs only while sending is on
// and the transport is ready, whichever comes second. If sending is turned on before the transport
// is ready, nothing starts; the next call that finds it ready calls start(). A call that finds the
// state right neither starts nor stops.
void TxVideo::transportStateChanged() {
    {
        VnStdLock run(m_runMutex);
        bool shouldRun = false;
        {
            VnStdLock hold(m_mutex);
            shouldRun = m_sending;
        }
        shouldRun = shouldRun && m_transport.ready();
        bool started = false;
        {
            VnStdLock hold(m_mutex);
            started = m_started;
        }
        if (shouldRun && !started) {
            start();
        } else if (!shouldRun && started) {
            stop();
        }
    }
    // Stands outside the m_runMutex block because this locks the registry and then m_runMutex in
    // configureEncoders(); holding m_runMutex here would take the two in the opposite order.
    m_transport.configureSendingTransmitters();
}

void TxVideo::start() {
    const uint64_t compose = m_compose.load();
    const uint64_t encoder = this->encoder();
    if (const uint32_t ssrc = m_transport.ssrc()) ssrcChanged(ssrc);
    VideoSourceAccess* access = m_sources ? m_sources : videoSourceAccess();
    MediaSource* source = access ? access->source(m_content) : nullptr;
    // Remembered only when the attach succeeds, so stop() detaches exactly what was attached.
    if (source && compose && source->attachConsumer(compose)) m_attachedSource = source;
    // Content streams take no camera listener. For a camera the handler is given the present mute
    // state at once, without waiting for a change.
    if (source && !m_content && access) {
        access->setCameraSessionListener(m_sessionHandler);
        m_cameraListener = true;
        if (m_sessionHandler) m_sessionHandler->cameraMuted(access->cameraMuted());
    }
    if (compose && encoder) m_framework.connect(compose, encoder);
    if (encoder) {
        if (RtpSession* session = m_transport.dataSession())
            m_framework.registerDataRoute(encoder, session);
    }
    // A key frame decodes without earlier pictures, so the far end can start with the first one it
    // gets.
    requestKeyFrame();
    VnStdLock hold(m_mutex);
    m_started = true;
}

// Undoes start() link by link and must run with m_runMutex held, as m_attachedSource and
// m_cameraListener have no other lock here.
void TxVideo::stop() {
    const uint64_t compose = m_compose.load();
    const uint64_t encoder = this->encoder();
    if (m_attachedSource) {
        m_attachedSource->detachConsumer(compose);
        m_attachedSource = nullptr;
    }
    if (m_cameraListener) {
        VideoSourceAccess* access = m_sources ? m_sources : videoSourceAccess();
        if (access) access->setCameraSessionListener(nullptr);
        m_cameraListener = false;
    }
    if (compose && encoder) m_framework.disconnect(compose, encoder);
    if (encoder) m_framework.unregisterDataRoutes(encoder);
    {
        VnStdLock hold(m_mutex);
        m_started = false;
        // With the configured codec forgotten, chooseCodec() accepts the same codec again after a
        // restart and the encoder is configured anew.
        m_configuredKind = 0;
    }
    endRemoteControl();  // nothing is shared any more
}

// Stores a clone of its own, and null clears it. The old copy is swapped out under m_mutex and
// destroyed afterwards, which works because chooseCodec() reads m_remote only under that lock and
// clones the codec it takes along.
void TxVideo::setRemoteMediaDescription(const MediaDescription* description) {
    TxMedia::setRemoteMediaDescription(description);
    MediaDescription* copy = description ? MediaDescription::clone(description, false) : nullptr;
    MediaDescription* old = nullptr;
    {
        VnStdLock hold(m_mutex);
        old = m_remote;
        m_remote = copy;
    }
    MediaDescription::destroy(old);
    configureEncoders();
}

void TxVideo::encoderReport(uint64_t handle, const StatusRecord& record) {
    if (handle && handle == m_compose.load()) {
        const ComposePaneStatus& p = record.composePane;
        // An incomplete report leaves the last geometry in place, so a stored one has a pane size
        // above zero for mapPointer() to divide by.
        if (!p.present || !p.paneSurfaceWidth || !p.paneSurfaceHeight) return;
        VnStdLock hold(m_mutex);
        m_geometry = {p.composeSurfaceWidth, p.composeSurfaceHeight, p.paneSurfaceX,
                      p.paneSurfaceY,        p.paneSurfaceWidth,     p.paneSurfaceHeight,
                      p.paneSourceWidth,     p.paneSourceHeight};
        return;
    }
    TxMedia::encoderReport(handle, record);
}

// The pane holds its pixels from paneX to paneX + paneWidth - 1 (and so
// down): a point on the pane's far edge is outside it, as its source pixel
// would be. A button release outside is taken at the nearest pixel of the
// pane, so that nothing the far end pressed stays down.
bool TxVideo::mapPointer(RemoteControl::RemoteInputEvent* event) {
    TxComposeGeometry g;
    bool started = false;
    {
        VnStdLock hold(m_mutex);
        g = m_geometry;
        started = m_started;
    }
    if (!started) return false;                       // nothing is sent
    if (!g.paneWidth || !g.paneHeight) return false;  // no pane report yet
    if (event->type != RemoteControl::REMOTE_INPUT_POINTER) return true;
    // With paneX 100 and paneWidth 200 the last column is 299. The arithmetic is 64-bit so that
    // sums and products do not wrap.
    const uint64_t lastX = static_cast<uint64_t>(g.paneX) + g.paneWidth - 1;
    const uint64_t lastY = static_cast<uint64_t>(g.paneY) + g.paneHeight - 1;
    uint64_t x = event->pointer.x;
    uint64_t y = event->pointer.y;
    if (x < g.paneX || x > lastX || y < g.paneY || y > lastY) {
        // A release names a button but carries neither the pressed flag nor a wheel flag. Plain
        // moves, presses and wheel turns outside the pane are dropped.
        const uint32_t flags = event->pointer.flags;
        const bool release =
            (flags & (RemoteControl::REMOTE_POINTER_LEFT | RemoteControl::REMOTE_POINTER_RIGHT |
                      RemoteControl::REMOTE_POINTER_MIDDLE)) &&
            !(flags &
              (RemoteControl::REMOTE_POINTER_PRESSED | RemoteControl::REMOTE_POINTER_WHEEL_TOWARDS |
               RemoteControl::REMOTE_POINTER_WHEEL_AWAY));
        if (!release) return false;
        x = x < g.paneX ? g.paneX : x > lastX ? lastX : x;
        y = y < g.paneY ? g.paneY : y > lastY ? lastY : y;
    }
    // Scales from pane to source pixels, rounding down. With paneX 100, paneWidth 200 and
    // sourceWidth 400, x 250 gives 150 * 400 / 200 = 300, while a release at 310 is first pulled
    // back to 299 and gives 398.
    event->pointer.x = static_cast<uint16_t>((x - g.paneX) * g.sourceWidth / g.paneWidth);
    event->pointer.y = static_cast<uint16_t>((y - g.paneY) * g.sourceHeight / g.paneHeight);
    return true;
}

void TxVideo::remoteInputEvent(const RemoteControl::RemoteInputEvent& event) {
    if (!m_content) return;  // a camera stream is never controlled
    VideoSourceAccess* access = m_sources ? m_sources : videoSourceAccess();
    if (!access || !access->source(true)) return;
    RemoteControl::RemoteInputEvent copy = event;
    if (!mapPointer(&copy)) return;
    (void)m_injection.inject(copy, access->sharedWindow());
}

void TxVideo::remoteControlEnded() {
    m_injection.releaseAll();
}

void TxVideo::refreshRequested() {
    m_refreshRequests.fetch_add(1);
    requestKeyFrame();
}

void TxVideo::requestKeyFrame() {
    sendToEncoder("control\niframe\n");
}

void TxVideo::applicationFeedback(const uint8_t* data, size_t length) {
    const uint64_t encoder = this->encoder();
    if (!encoder || !data || !length) return;
    m_framework.control(encoder, "vn_media_control", data, static_cast<uint32_t>(length));
}

// Copies the fields under one lock, so the values fit together and callers can use them without
// holding m_mutex.
TxVideoSettings TxVideo::settings() {
    TxVideoSettings s{};
    VnStdLock hold(m_mutex);
    s.configuredKind = m_configuredKind;
    s.configuredClock = m_configuredClock;
    s.bitRateCap = m_bitRateCap;
    s.maxPacketSize = m_maxPacketSize;
    s.rawChannelBandwidth = m_rawChannelBandwidth;
    s.currentBitRate = m_currentBitRate;
    s.currentPacingRate = m_currentPacingRate;
    s.currentPacketSize = m_currentPacketSize;
    s.payloadType = m_payloadType;
    s.clockRate = m_clockRate;
    std::memcpy(s.codecName, m_codecName, sizeof s.codecName);
    s.sending = m_sending;
    s.started = m_started;
    return s;
}

TxComposeGeometry TxVideo::composeGeometry() {
    VnStdLock hold(m_mutex);
    return m_geometry;
}

bool TxVideo::getStatistics(MediaStatistics* out) {
    if (!out) return false;
    const RtpMediaStatistics s = statistics();
    const TxVideoSettings mine = settings();
    *out = MediaStatistics{};
    out->enabled = s.active != 0;
    out->hasMultiplexId = s.keyed != 0;
    out->multiplexId = s.key;
    out->ssrc = s.ssrc;
    out->payloadType = mine.payloadType;
    std::memcpy(out->codecName, mine.codecName, sizeof out->codecName);
    out->clockRate = mine.clockRate;
    out->encryption = s.srtpState;
    out->bitRate = s.bitrate;
    out->maxPacketSize = mine.maxPacketSize;
    out->encoderBitRate = mine.currentBitRate;
    out->packets = s.packets;
    out->lost = s.packetsLost;
    out->currentLoss = s.lossPerMille;
    out->roundTripTime = s.roundTripMs;
    return true;
}

bool TxVideo::getVideoStatistics(VideoStatistics* out) {
    if (!out) return false;
    const RtpMediaStatistics s = statistics();
    const TxVideoSettings mine = settings();
    *out = VideoStatistics{};
    out->frameRate = s.frameRate;
    out->configuredBitRate = mine.bitRateCap;
    out->flowControlBitRate = mine.currentBitRate;
    out->consumers = s.consumers;
    out->consumerWidth = s.consumerWidth;
    out->consumerHeight = s.consumerHeight;
    out->consumerPeriod = s.consumerPeriod;
    out->pacingRate = s.pacingTunedRate;
    out->pacingDelay = s.pacingDelay;
    std::memcpy(out->mediaControl, s.mediaControlFeatures, sizeof out->mediaControl);
    // The copy takes the full field width, so the last byte is forced to zero to end the string.
    out->mediaControl[sizeof out->mediaControl - 1] = 0;
    return true;
}

}  // namespace Media
}  // namespace ClientCore
