/*
 * Runs the sending side of one RTP media stream and, in the other direction, takes in remote-input
 * packets. Settings go to the encoder as text messages, and its reports become statistics and
 * sender data for the host's RTCP. m_mutex guards the statistics and the record of keys in use;
 * m_controlMutex covers the grant of control and the delivery of input events. remoteInputPacket
 * takes these locks one after the other, not nested. Messages for an absent encoder are dropped,
 * not kept for later.
 */
#include "client_core/media/rtp_session_media/tx_media.h"

#include <cstdio>
#include <cstring>

#include "client_core/media/rtp_session_media/src/srtp_settings.h"

namespace ClientCore {
namespace Media {

TxMedia::TxMedia(TxMediaHost& host, MediaControlChannel& control)
    : m_host(host), m_control(control) {}

void TxMedia::setActive(bool active) {
    m_active = active;
    VnStdLock hold(m_mutex);
    m_statistics.active = active ? 1 : 0;
}

void TxMedia::encoderReport(uint64_t handle, const StatusRecord& record) {
    (void)handle;
    const EncoderStatus& e = record.encoder;
    // A report time of 0 means that the record holds nothing from an encoder.
    if (!e.reportTimeMs) return;
    RtpSendUpdate update{};
    {
        VnStdLock hold(m_mutex);
        RtpMediaStatistics& s = m_statistics;
        s.ssrc = e.ssrc;
        s.packets += e.packetsSent;
        // Same guard and units as for the decoder, but a period of 10 ms or less also empties the
        // feature text.
        if (e.reportPeriodMs > 10) {
            s.bitrate = e.octetsSent * 1000u / (e.reportPeriodMs / 8);
            s.frameRate = static_cast<uint16_t>(e.framesSent * 10000u / e.reportPeriodMs);
            std::memcpy(s.mediaControlFeatures, e.vnMediaControlFeatures,
                        sizeof s.mediaControlFeatures);
            s.mediaControlFeatures[sizeof s.mediaControlFeatures - 1] = 0;
        } else {
            s.bitrate = 0;
            s.frameRate = 0;
            s.mediaControlFeatures[0] = 0;
        }
        s.pacingDelay = e.txPacingDelay;
        s.pacingTunedRate = e.txPacingTunedRate;
        s.consumers = e.encoderConsumers;
        s.consumerWidth = e.encoderConsumerWidth;
        s.consumerHeight = e.encoderConsumerHeight;
        s.consumerPeriod = e.encoderConsumerPeriod;
        // The 64-bit NTP time is split into seconds and fraction, the two words of an RTCP sender
        // report.
        update = {e.ssrc,
                  static_cast<uint32_t>(e.lipSyncNtp >> 32),
                  static_cast<uint32_t>(e.lipSyncNtp),
                  e.lipSyncRtp,
                  e.packetsSent,
                  e.octetsSent};
    }
    m_host.updateSendStatistics(update);
    m_host.sendReportsNow();
}

void TxMedia::reportBlockReceived(const rtcp_report_block& block) {
    {
        VnStdLock hold(m_mutex);
        // RTCP gives the lost fraction in steps of 1/256, so 64 becomes 64 * 1000 / 256 = 250. The
        // cumulative loss is a running total already and is stored, not added.
        m_statistics.lossPerMille = block.fractionLost * 1000u / 256u;
        m_statistics.packetsLost = block.cumulativeLost;
        m_statistics.roundTripMs = block.roundTrip;
    }
    const uint64_t encoder = m_encoder;
    if (!encoder) return;
    char text[48];
    std::snprintf(text, sizeof text, "encoder_hint\npacket_loss %u",
                  static_cast<unsigned>(block.fractionLost));
    m_control.control(encoder, text, nullptr, 0);
}

void TxMedia::programEncoderSrtp() {
    const uint64_t encoder = m_encoder;
    if (!encoder) return;
    CryptoAttribute chosen;
    const bool have = m_host.selectTransmitCrypto(&chosen);
    {
        VnStdLock hold(m_mutex);
        if (!recordSrtpChoice(have, chosen, &m_programmed, &m_hasProgrammed)) {
            std::memset(&chosen, 0, sizeof chosen);
            return;
        }
        m_statistics.srtpState = have ? 1 : 0;
    }
    sendSrtpSettings(m_control, encoder, "encoder", have, &chosen);
}

void TxMedia::ssrcChanged(uint32_t ssrc) {
    const uint64_t encoder = m_encoder;
    if (!encoder) return;
    char text[48];
    std::snprintf(text, sizeof text, "rtp_configure\nssrc %x\n", ssrc);
    m_control.control(encoder, text, nullptr, 0);
}

void TxMedia::turnChannel(uint16_t channel) {
    const uint64_t encoder = m_encoder;
    if (!encoder) return;
    char text[48];
    std::snprintf(text, sizeof text, "turn_data\nchannel_number %u",
                  static_cast<unsigned>(channel));
    m_control.control(encoder, text, nullptr, 0);
}

void TxMedia::setStreamKey(uint32_t key) {
    // The key goes out most significant byte first: 0x01020304 becomes 1, 2, 3, 4.
    const uint8_t bytes[4] = {static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                              static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
    if (const uint64_t encoder = m_encoder) {
        m_control.control(encoder, "rfc5285_header_extension\nID 1\n", bytes, sizeof bytes);
    }
    // setActive takes m_mutex itself, so it is called before the lock below.
    setActive(true);
    VnStdLock hold(m_mutex);
    m_statistics.key = key;
    m_statistics.keyed = 1;
}

void TxMedia::setRemoteInputKey(uint32_t key) {
    grantRemoteControl(key);
    m_host.setRemoteInputEntry(key);
}

void TxMedia::clearRemoteInputKey() {
    grantRemoteControl(0);
    m_host.setRemoteInputEntry(0);
}

// When the holder loses control (to none or to another key), what it held
// is let go.
void TxMedia::grantRemoteControl(uint32_t key) {
    VnStdLock hold(m_controlMutex);
    m_remoteInput.grant(key);
    // A repeated grant of the same key ends nothing, and neither does the step from 0 to a key.
    // From one key to 0 or to another, remoteControlEnded runs with m_controlMutex held, so no
    // input event is delivered in the middle of the change.
    if (key == m_controlKey) return;
    const bool held = m_controlKey != 0;
    m_controlKey = key;
    if (held) remoteControlEnded();
}

void TxMedia::endRemoteControl() {
    VnStdLock hold(m_controlMutex);
    remoteControlEnded();
}

RemoteControl::RemoteInputVerdict TxMedia::remoteInputPacket(uint8_t* packet, size_t length,
                                                             bool fromSelectedPeer,
                                                             uint64_t nowMs) {
    CryptoAttribute key;
    const bool have = m_host.remoteInputCrypto(&key);
    {
        VnStdLock hold(m_mutex);
        // Brings the receiver's key up to date before the packet is read. When the crypto goes
        // away the key is cleared once, and a key equal to the last one isn't set again.
        if (!have) {
            if (m_remoteInputKeyed) m_remoteInput.setKey(nullptr);
            m_remoteInputKeyed = false;
        } else if (!m_remoteInputKeyed || !CryptoAttribute::equals(&key, &m_remoteInputCrypto)) {
            m_remoteInput.setKey(&key);
            m_remoteInputCrypto = key;
            m_remoteInputKeyed = true;
        }
    }
    std::memset(&key, 0, sizeof key);
    RemoteControl::RemoteInputEvent event;
    VnStdLock hold(m_controlMutex);
    const RemoteControl::RemoteInputVerdict verdict =
        m_remoteInput.receive(packet, length, fromSelectedPeer, nowMs, &event);
    // Delivered with m_controlMutex still held, so a change of holder waits until the event is
    // done.
    if (verdict == RemoteControl::REMOTE_INPUT_ACCEPTED) remoteInputEvent(event);
    return verdict;
}

void TxMedia::remoteInputPacket(const uint8_t* packet, size_t length) {
    if (!packet || length > RemoteControl::REMOTE_INPUT_MAX_PACKET) return;
    // The other overload needs a writable packet, so the const one is copied; the check above
    // keeps the copy within the buffer. The packet is then treated as coming from the selected
    // peer.
    uint8_t copy[RemoteControl::REMOTE_INPUT_MAX_PACKET];
    std::memcpy(copy, packet, length);
    (void)remoteInputPacket(copy, length, true, m_host.nowMs());
}

void TxMedia::sendControl(const char* text) {
    const uint64_t encoder = m_encoder;
    if (encoder && text) m_control.control(encoder, text, nullptr, 0);
}

RtpMediaStatistics TxMedia::statistics() {
    VnStdLock hold(m_mutex);
    return m_statistics;
}

}  // namespace Media
}  // namespace ClientCore
