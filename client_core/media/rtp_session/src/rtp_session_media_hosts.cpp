/*
 * Adapters through which one receive or transmit stream's media reaches its RTP session.
 * Registering stores the source the session hands out, and later calls use that source to find the
 * stream's index, its statistics or its receive entry. Keys come from the session's keying engine.
 * RTCP calls check the stream and whether RTCP may leave before they take the session's RTCP
 * mutex, so a call made too early or after unregistering is dropped.
 */
#include "client_core/media/rtp_session/rtp_session_media_hosts.h"

#include <chrono>
#include <cstring>

#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session_keying/keying.h"

namespace ClientCore {
namespace Media {

namespace {

// Null when the session has no keying or the keying has no engine; callers treat both as having no
// keys.
RtpSessionKeyingEngine* engineOf(RtpSessionImplementation& session) {
    RtpSessionKeying* keying = session.keying();
    return keying ? keying->engine() : nullptr;
}

// RTCP may leave: no security was asked for, or the keys are in and the RTCP
// session protects what it sends (the session drops anything else anyway).
bool rtcpMayLeave(RtpSessionImplementation& session) {
    return session.mayLeave(false);
}

// One of the session's own side-channel keys; the other is wiped.
bool sideChannelKey(RtpSessionImplementation& session, bool transmit, CryptoAttribute* out) {
    RtpSessionKeyingEngine* engine = engineOf(session);
    if (!engine || !out) return false;
    CryptoAttribute keys[2];
    const bool have = engine->sideChannelKeys(&keys[0], &keys[1]);
    // Slot 0 is the transmit key and slot 1 the receive key, in the order sideChannelKeys fills
    // them. Without keys the output is left untouched.
    if (have) *out = keys[transmit ? 0 : 1];
    std::memset(keys, 0, sizeof keys);
    return have;
}

uint64_t steadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

// ---- receive ----

bool RtpSessionRxHost::registerMedia(RxMedia& media) {
    // A host serves one medium at a time, so a second registration is refused until
    // unregisterMedia has run. If the session gives no source, null is stored and the host can be
    // tried again.
    if (m_source.load()) return false;
    Rtcp::ReceiveSource* source = m_session.addRxMedia(&media);
    m_source.store(source);
    return source != nullptr;
}

void RtpSessionRxHost::unregisterMedia() {
    // The exchange takes the source out in one step, so a second call finds null and the source is
    // removed only once.
    if (Rtcp::ReceiveSource* source = m_source.exchange(nullptr)) m_session.removeRxMedia(source);
}

bool RtpSessionRxHost::selectReceiveCrypto(CryptoAttribute* out) {
    RtpSessionKeyingEngine* engine = engineOf(m_session);
    return engine && out && engine->selectReceiveCrypto(out);
}

bool RtpSessionRxHost::remoteInputCrypto(CryptoAttribute* out) {
    // The receiving side of the video is the sending side of remote input, so this host asks for
    // the transmit key; the transmit host asks for the receive key.
    return sideChannelKey(m_session, true, out);
}

void RtpSessionRxHost::sendPli(uint32_t ssrc) {
    const int index = m_session.rxStreamIndex(m_source.load());
    // A negative index means the source is not, or no longer, one of the session's streams.
    if (index < 0 || !rtcpMayLeave(m_session)) return;
    VnNamedMutexLock hold(m_session.rtcpMutex());
    m_session.rtcp().sendPli(ssrc, static_cast<uint8_t>(index));
}

void RtpSessionRxHost::sendFir(uint32_t ssrc) {
    const int index = m_session.rxStreamIndex(m_source.load());
    if (index < 0 || !rtcpMayLeave(m_session)) return;
    VnNamedMutexLock hold(m_session.rtcpMutex());
    m_session.rtcp().sendFir(ssrc, static_cast<uint8_t>(index));
}

void RtpSessionRxHost::updateReceiveStatistics(const RtpReceiveUpdate& update) {
    Rtcp::ReceiveSource* source = m_source.load();
    // Unlike the sending calls, this does not ask rtcpMayLeave; it only needs a source the session
    // still knows.
    if (m_session.rxStreamIndex(source) < 0) return;
    const Rtcp::ReceiveStatistics statistics{update.ssrc, update.lost, update.received,
                                             update.highestSequence, update.jitterRtpUnits};
    VnNamedMutexLock hold(m_session.rtcpMutex());
    m_session.rtcp().updateReceiveStatistics(source, statistics);
}

void RtpSessionRxHost::sendReportsNow() {
    if (!rtcpMayLeave(m_session)) return;
    VnNamedMutexLock hold(m_session.rtcpMutex());
    m_session.rtcp().sendReportsNow(false);
}

void RtpSessionRxHost::sendApplicationFeedback(uint32_t ssrc, const uint8_t* data, size_t length) {
    const int index = m_session.rxStreamIndex(m_source.load());
    // Feedback of up to 1024 bytes is passed on; null data or 1025 bytes is dropped without a
    // report to the caller.
    if (index < 0 || !data || length > 1024 || !rtcpMayLeave(m_session)) return;
    VnNamedMutexLock hold(m_session.rtcpMutex());
    m_session.rtcp().sendApplicationFeedback(ssrc, static_cast<uint8_t>(index), data,
                                             static_cast<int>(length));
}

// True only when the transport reports exactly the full length; an error or a short send gives
// false.
bool RtpSessionRxHost::sendRemoteInputPacket(const uint8_t* data, size_t length) {
    // Protected by the remote-input channel already; framed when relayed.
    return m_session.sendTransport(true, data, length) == static_cast<int>(length);
}

// Three states: inactive, whatever the other arguments say; active with a key; or active without
// one, in which case the key value is ignored.
void RtpSessionRxHost::setReceiveEntry(bool active, bool keyed, uint32_t key) {
    Rtcp::ReceiveSource* source = m_source.load();
    if (!source) return;
    if (!active) {
        m_session.setRxInactive(source);
    } else if (keyed) {
        m_session.setRxKey(source, key);
    } else {
        m_session.setRxUnkeyed(source);
    }
}

void RtpSessionRxHost::fillLocalTransport(MediaDescription* description) {
    m_session.fillLocalTransport(description);
}

bool RtpSessionRxHost::receiveNeedsKeys() {
    RtpSessionKeying* keying = m_session.keying();
    return keying && keying->securityRequired();
}

uint32_t RtpSessionRxHost::millisecondClock() {
    // Cut to 32 bits, so it wraps after about 49.7 days. Compare two readings by unsigned
    // subtraction, not by which is larger.
    return static_cast<uint32_t>(steadyMs());
}

// ---- transmit ----

bool RtpSessionTxHost::registerMedia(TxMedia& media) {
    if (m_source.load()) return false;
    Rtcp::SendSource* source = m_session.addTxMedia(&media);
    m_source.store(source);
    // The media learns its SSRC during registration, after the source is stored, so the host is
    // already usable if it calls back from ssrcChanged.
    if (source) media.ssrcChanged(m_session.txSsrc(source));
    return source != nullptr;
}

void RtpSessionTxHost::unregisterMedia() {
    if (Rtcp::SendSource* source = m_source.exchange(nullptr)) m_session.removeTxMedia(source);
}

bool RtpSessionTxHost::selectTransmitCrypto(CryptoAttribute* out) {
    RtpSessionKeyingEngine* engine = engineOf(m_session);
    return engine && out && engine->selectTransmitCrypto(out);
}

bool RtpSessionTxHost::remoteInputCrypto(CryptoAttribute* out) {
    // False asks for the receive key: remote input arrives on the side that sends the video.
    return sideChannelKey(m_session, false, out);
}

void RtpSessionTxHost::updateSendStatistics(const RtpSendUpdate& update) {
    Rtcp::SendSource* source = m_source.load();
    // The RTCP session sends a report at once on an update.
    if (m_session.txStreamIndex(source) < 0 || !rtcpMayLeave(m_session)) return;
    const Rtcp::SendStatistics statistics{update.ssrc,    update.ntpHigh, update.ntpLow,
                                          update.rtpTime, update.packets, update.octets};
    // Taken after the checks above, so a dropped update does not wait for the RTCP mutex.
    VnNamedMutexLock hold(m_session.rtcpMutex());
    m_session.rtcp().updateSendStatistics(source, statistics);
}

uint64_t RtpSessionTxHost::nowMs() {
    return steadyMs();
}

void RtpSessionTxHost::sendReportsNow() {
    if (!rtcpMayLeave(m_session)) return;
    VnNamedMutexLock hold(m_session.rtcpMutex());
    m_session.rtcp().sendReportsNow(false);
}

void RtpSessionTxHost::setRemoteInputEntry(uint32_t key) {
    Rtcp::SendSource* source = m_source.load();
    if (!source) return;
    // Key 0 means no remote input and removes the entry, so 0 cannot be used as a real key.
    if (key) {
        m_session.setTxRemoteInputKey(source, key);
    } else {
        m_session.clearTxRemoteInputKey(source);
    }
}

}  // namespace Media
}  // namespace ClientCore
