/*
 * Runs the receiving side of one RTP media stream: session descriptions become decoder
 * configuration, chosen keys become SRTP settings, and decoder reports become statistics and RTCP
 * feedback. Orders reach the decoder as text messages through a MediaControlChannel, while the
 * host supplies transport, keys and the sending of RTCP. The decoder has to be set before
 * descriptions and keys are passed in, because messages for an unset one are dropped. m_mutex
 * guards the statistics and the record of the programmed key, and is released before the host or
 * the channel is called.
 */
#include "client_core/media/rtp_session_media/rx_media.h"

#include <cstdio>
#include <cstring>

#include "client_core/media/rtp_session_media/src/srtp_settings.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/dtls_srtp.h"
#include "media/media_framework/mf_helper.h"

namespace ClientCore {
namespace Media {

namespace {

constexpr uint32_t kFeedbackNackPli = 1u << 0;
constexpr uint32_t kFeedbackCcmFir = 1u << 1;
constexpr uint32_t kRemoteInputClock = 90000;

class FrameworkControl final : public MediaControlChannel {
public:
    int control(uint64_t object, const char* text, const void* data, uint32_t length) override {
        // The text is an argument to "%s", so a percent sign in it is never read as a format.
        if (data && length) return mf_helper_controlf_data(object, data, length, "%s", text);
        return mf_helper_controlf(object, "%s", text);
    }
};

}  // namespace

MediaControlChannel& frameworkControlChannel() {
    static FrameworkControl channel;
    return channel;
}

RxMedia::RxMedia(RxMediaHost& host, MediaControlChannel& control)
    : m_host(host), m_control(control) {
    uint8_t material[CRYPTO_KEY_SALT_SIZE];
    // One random key and salt serves both suites, so the peer may pick either tag length without
    // changing this side's key.
    vn_random_fill(material, sizeof material);
    const uint32_t suites[2] = {CRYPTO_AES_CM_128_HMAC_SHA1_80, CRYPTO_AES_CM_128_HMAC_SHA1_32};
    for (uint32_t i = 0; i < 2; ++i) {
        CryptoAttribute::init(&m_localCryptos[i]);
        m_localCryptos[i].tag = i;
        m_localCryptos[i].suite = suites[i];
        std::memcpy(m_localCryptos[i].keySalt, material, sizeof material);
    }
    std::memset(material, 0, sizeof material);
    // RTP payload types have seven bits, so 255 can't be a real one and marks that nothing was
    // reported yet.
    m_statistics.payloadType = 255;
}

RxMedia::~RxMedia() {
    std::memset(m_localCryptos, 0, sizeof m_localCryptos);
    VnStdLock hold(m_mutex);
    std::memset(&m_programmed, 0, sizeof m_programmed);
}

void RxMedia::setLocalMediaDescription(const MediaDescription* description) {
    if (!description) return;
    for (const MediaCodec* c = MediaDescription::getCodecs(description); c; c = c->next) {
        char name[17];
        // Only codecs with an internal name are sent to the decoder, but the table below also
        // takes the others. Its entries from an earlier description stay until the same payload
        // type comes again.
        if (m_decoder && MediaCodec::getInternalName(c, name, sizeof name) && name[0]) {
            char text[64];
            std::snprintf(text, sizeof text, "configure %s\npayload_type %u", name,
                          static_cast<unsigned>(c->payloadType));
            m_control.control(m_decoder, text, nullptr, 0);
        }
        if (c->payloadType < 128) {
            m_codecs[c->payloadType] = {c->feedbackFlags, MediaCodec::getName(c), c->clockRate};
        }
    }
}

void RxMedia::setRemoteMediaDescription(const MediaDescription* description) {
    const MediaCodec* io =
        description ? MediaDescription::findCodec(description, CODEC_X_IO, kRemoteInputClock)
                    : nullptr;
    // 0 turns remote input off: a null description, a missing codec and a payload type above 127
    // all end here, and sendRemoteInput then refuses.
    m_remoteInputPayloadType = io && io->payloadType < 128 ? io->payloadType : 0;
}

// The caller owns the result and must destroy it; null means creation failed. The host fills in
// the transport first, so the values written after it are the ones that stand.
MediaDescription* RxMedia::createLocalMediaDescription(bool withCrypto) {
    MediaDescription* d = MediaDescription::create();
    if (!d) return nullptr;
    d->mediaType = isAudio() ? MEDIA_TYPE_AUDIO : MEDIA_TYPE_VIDEO;
    MediaDescription::setMediaKind(d, MEDIA_KIND_RTP);
    m_host.fillLocalTransport(d);
    RtpBlock& rtp = d->block.rtp;
    rtp.secure = 0;
    rtp.feedback = 0;
    rtp.receive = 1;
    rtp.rtcpReducedSize = 1;
    if (withCrypto) {
        rtp.cryptoCount = 2;
        rtp.crypto[0] = m_localCryptos[0];
        rtp.crypto[1] = m_localCryptos[1];
        // Without a local certificate the offer still carries both crypto entries. With one,
        // actpass leaves the choice of DTLS role to the answerer.
        if (Ssl::getLocalCertificateFingerprintSha256(rtp.fingerprint)) {
            rtp.fingerprintHash = FINGERPRINT_SHA256;
            rtp.setupRole = SETUP_ACTPASS;
        }
    }
    rtp.headerExtensionCount = 1;
    rtp.headerExtensions[0] = {1, 0, 0, 0, HDREXT_MULTIPLEX_ID};
    return d;
}

void RxMedia::lipSyncLink(const uint8_t* data, uint32_t length) {
    if (m_decoder) m_control.control(m_decoder, "lipsync_link\n", data, length);
}

mf_object_handle_t RxMedia::packetArrived(const uint8_t* data, size_t length) {
    (void)data;
    (void)length;
    // Returning 0 gives the packet to no object. A session that needs no keys passes packets on
    // even if the decoder was never keyed.
    if (!m_decoderKeyed.load() && m_host.receiveNeedsKeys()) return 0;
    return m_decoder;
}

void RxMedia::programDecoderSrtp() {
    const uint64_t decoder = m_decoder;
    if (!decoder) return;
    CryptoAttribute chosen;
    const bool have = m_host.selectReceiveCrypto(&chosen);
    {
        VnStdLock hold(m_mutex);
        if (!recordSrtpChoice(have, chosen, &m_programmed, &m_hasProgrammed)) {
            std::memset(&chosen, 0, sizeof chosen);
            return;
        }
        m_statistics.srtpState = have ? 1 : 0;
    }
    // Packets stop before the keys go and flow again only once the new ones
    // were sent. (The decoder's data queue may still run ahead of its
    // messages for a moment; the session's sender check lets only the
    // selected peer through by then.)
    const bool protects = have && (chosen.suite == CRYPTO_AES_CM_128_HMAC_SHA1_80 ||
                                   chosen.suite == CRYPTO_AES_CM_128_HMAC_SHA1_32);
    // protects is worked out before the send because sendSrtpSettings wipes chosen, suite
    // included. A reset, or a suite other than the two, clears the flag before the message goes; a
    // protecting suite sets it afterwards.
    if (!protects) m_decoderKeyed.store(false);
    sendSrtpSettings(m_control, decoder, "decoder", have, &chosen);
    if (protects) m_decoderKeyed.store(true);
}

void RxMedia::decoderReport(uint64_t handle, const StatusRecord& record) {
    (void)handle;
    // Handled before the decoder part is checked, so a record with only a FIR request still gets
    // its answer. PLI wins when the codec offers both.
    if (record.fir.present) {
        const uint32_t flags =
            record.fir.payloadType < 128 ? m_codecs[record.fir.payloadType].feedbackFlags : 0;
        if (flags & kFeedbackNackPli) {
            m_host.sendPli(record.fir.ssrc);
        } else if (flags & kFeedbackCcmFir) {
            m_host.sendFir(record.fir.ssrc);
        }
    }
    const DecoderStatus& d = record.decoder;
    if (!d.present) return;
    m_currentPayloadType = d.payloadType;
    RtpReceiveUpdate update{};
    {
        VnStdLock hold(m_mutex);
        RtpMediaStatistics& s = m_statistics;
        s.ssrc = d.ssrc;
        s.highestSequence = d.highestSeq16;
        s.rolloverCounter = d.srtpRolloverCounter;
        s.payloadType = d.payloadType;
        const bool known = d.payloadType < 128;
        s.codecName = known ? m_codecs[d.payloadType].name : nullptr;
        s.clockRate = known ? m_codecs[d.payloadType].clockRate : 0;
        // Counts cover one report period and are added up here, while loss and rates describe the
        // latest report alone.
        s.packets += d.packetsReceived;
        s.packetsLost += d.packetsDropped;
        s.fecReceived += d.fecPacketsReceived;
        s.fecRecovered += d.packetsFecRecovered;
        // With 100 received and 25 dropped the loss is 25 * 1000 / 125 = 200. The 1 avoids
        // dividing by zero after an empty period.
        uint32_t n = d.packetsReceived + d.packetsDropped;
        if (n == 0) n = 1;
        s.lossPerMille = static_cast<uint32_t>(static_cast<uint64_t>(d.packetsDropped) * 1000 / n);
        s.recoveredPerMille =
            static_cast<uint32_t>(static_cast<uint64_t>(d.packetsFecRecovered) * 1000 / n);
        // A keyed stream moves to 2 when a report has decryption failures and back to 1 when one
        // has none. State 0 is left alone, as only programDecoderSrtp leads out of it.
        if (s.srtpState == 1 || s.srtpState == 2)
            s.srtpState = d.packetsDroppedDecryptionFailed ? 2 : 1;
        s.width = d.decodedOptimisedWidth ? d.decodedOptimisedWidth : d.decodedWidth;
        s.height = d.decodedOptimisedHeight ? d.decodedOptimisedHeight : d.decodedHeight;
        s.firRequests += d.requestFir;
        s.intraFrames += d.intraFrames;
        s.gainedSync += d.gainedSync;
        s.repairFrames += d.repairFrames;
        s.discardableFrames += d.discardableFrames;
        s.lostSync += d.lostSync;
        s.ltrFrames += d.ltrFrames;
        // Above 10 ms the divisor reportPeriodMs / 8 can't be 0. For 1000 ms, 125000 octets give
        // 125000 * 1000 / 125 = 1000000 bits per second, and 30 frames give 300, as frame rates
        // are in tenths.
        if (d.reportPeriodMs > 10) {
            s.bitrate = d.octetsReceived * 1000u / (d.reportPeriodMs / 8);
            s.frameRate = static_cast<uint16_t>(d.framesDecoded * 10000u / d.reportPeriodMs);
            s.uniqueFrameRate = static_cast<uint16_t>(d.uniqueFrames * 10000u / d.reportPeriodMs);
        } else {
            s.bitrate = 0;
            s.frameRate = s.uniqueFrameRate = 0;
        }
        s.framesDecoded += d.framesDecoded;
        s.uniqueFrames += d.uniqueFrames;
        s.jitterMs = d.networkJitterMs;
        s.rtpClock = d.rtpTimestampFrequency;
        s.gapDuration = d.gapDuration;
        s.gapDensity = d.gapDensity;
        s.passthroughConsumers = d.decoderPassthroughConsumers;
        s.passthroughExactConsumers = d.decoderPassthroughExactConsumers;
        s.originalBitrate = d.decodedOriginalBitrate;
        std::memcpy(s.mediaControlFeatures, d.vnMediaControlFeatures,
                    sizeof s.mediaControlFeatures);
        // The copy may fill the whole array, so the last byte is set to zero to end the text.
        s.mediaControlFeatures[sizeof s.mediaControlFeatures - 1] = 0;
        // Packets repaired by FEC count as lost here, since they didn't arrive themselves. Jitter
        // changes from milliseconds to RTP clock units: 20 ms at 90000 Hz is 1800.
        update = {d.ssrc,
                  d.packetsDropped + d.packetsFecRecovered,
                  d.packetsReceived,
                  d.highestSeq32,
                  static_cast<uint32_t>(static_cast<uint64_t>(d.networkJitterMs) *
                                        d.rtpTimestampFrequency / 1000),
                  d.largestPacketReceived};
    }
    m_host.updateReceiveStatistics(update);
    m_host.sendReportsNow();
}

void RxMedia::setReceiveKey(uint32_t key) {
    {
        VnStdLock hold(m_mutex);
        m_statistics.active = 1;
        m_statistics.keyed = 1;
        m_statistics.key = key;
    }
    m_host.setReceiveEntry(true, true, key);
}

void RxMedia::receiveUnkeyed() {
    {
        VnStdLock hold(m_mutex);
        m_statistics.active = 1;
        m_statistics.keyed = 0;
    }
    m_host.setReceiveEntry(true, false, 0);
}

void RxMedia::stopReceiving() {
    {
        VnStdLock hold(m_mutex);
        m_statistics.active = 0;
    }
    m_host.setReceiveEntry(false, false, 0);
}

void RxMedia::setRemoteInputKey(uint32_t key) {
    m_remoteInputKey = key;
}
void RxMedia::clearRemoteInputKey() {
    m_remoteInputKey = 0;
}

bool RxMedia::sendRemoteInput(const RemoteControl::RemoteInputEvent& event) {
    if (!m_remoteInputPayloadType || !m_remoteInputKey) return false;
    CryptoAttribute key;
    if (!m_host.remoteInputCrypto(&key)) return false;  // never in the clear
    if (!m_remoteInputKeyed || !CryptoAttribute::equals(&key, &m_remoteInputCrypto)) {
        m_remoteInput.setKey(&key);
        m_remoteInputCrypto = key;
        m_remoteInputKeyed = true;
    }
    std::memset(&key, 0, sizeof key);
    m_remoteInput.setPayloadType(m_remoteInputPayloadType);
    m_remoteInput.setRemoteInputKey(m_remoteInputKey);
    uint8_t packet[RemoteControl::REMOTE_INPUT_MAX_PACKET];
    // Milliseconds times 90 give the 90 kHz timestamp, so 1000 becomes 90000.
    const int length =
        m_remoteInput.build(event, m_host.millisecondClock() * 90u, packet, sizeof packet);
    if (length <= 0) return false;
    return m_host.sendRemoteInputPacket(packet, static_cast<size_t>(length));
}

void RxMedia::sendFeedback(const uint8_t* data, size_t length) {
    uint32_t ssrc;
    {
        VnStdLock hold(m_mutex);
        // The SSRC comes from the last decoder report and is copied out so that the host is called
        // without the lock.
        ssrc = m_statistics.ssrc;
    }
    m_host.sendApplicationFeedback(ssrc, data, length);
}

RtpMediaStatistics RxMedia::statistics() {
    VnStdLock hold(m_mutex);
    return m_statistics;
}

}  // namespace Media
}  // namespace ClientCore
