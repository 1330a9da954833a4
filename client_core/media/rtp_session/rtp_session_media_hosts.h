// The RTP session as its stream media see it: one host per registered
// receive or transmit media object (RxMedia/TxMedia), serving that object's
// entry of the session's stream tables, its RTCP source and the session's
// keys. The media object's base is made with the host, then registered.
//
// Owner: whoever owns the media object; the host outlives its object's
// registration and the session outlives the host. Threads: as the media
// objects call their host ("mediaMutex" held, keying threads for the crypto).
// While the session's keying is not ready, nothing the host would send on
// RTCP leaves (the RTCP session would send it in the clear).
#pragma once

#include <atomic>
#include <cstdint>

#include "client_core/media/rtp_session_media/rx_media.h"
#include "client_core/media/rtp_session_media/tx_media.h"

namespace Rtcp {
struct ReceiveSource;
struct SendSource;
}  // namespace Rtcp

namespace ClientCore {
namespace Media {

class RtpSessionImplementation;

class RtpSessionRxHost final : public RxMediaHost {
public:
    explicit RtpSessionRxHost(RtpSessionImplementation& session) : m_session(session) {}
    ~RtpSessionRxHost() override { unregisterMedia(); }
    RtpSessionRxHost(const RtpSessionRxHost&) = delete;
    RtpSessionRxHost& operator=(const RtpSessionRxHost&) = delete;

    // Enters the media into the session's receive table (inactive until it
    // says how it receives); false when the table is full or one is entered.
    bool registerMedia(RxMedia& media);
    void unregisterMedia();
    Rtcp::ReceiveSource* source() const { return m_source.load(); }

    bool selectReceiveCrypto(CryptoAttribute* out) override;
    bool remoteInputCrypto(CryptoAttribute* out) override;
    void sendPli(uint32_t ssrc) override;
    void sendFir(uint32_t ssrc) override;
    void updateReceiveStatistics(const RtpReceiveUpdate& update) override;
    void sendReportsNow() override;
    void sendApplicationFeedback(uint32_t ssrc, const uint8_t* data, size_t length) override;
    bool sendRemoteInputPacket(const uint8_t* data, size_t length) override;
    void setReceiveEntry(bool active, bool keyed, uint32_t key) override;
    uint32_t millisecondClock() override;
    void fillLocalTransport(MediaDescription* description) override;
    bool receiveNeedsKeys() override;

private:
    RtpSessionImplementation& m_session;
    std::atomic<Rtcp::ReceiveSource*> m_source{nullptr};
};

class RtpSessionTxHost final : public TxMediaHost {
public:
    explicit RtpSessionTxHost(RtpSessionImplementation& session) : m_session(session) {}
    ~RtpSessionTxHost() override { unregisterMedia(); }
    RtpSessionTxHost(const RtpSessionTxHost&) = delete;
    RtpSessionTxHost& operator=(const RtpSessionTxHost&) = delete;

    // Enters the media into the session's transmit table and tells it its
    // SSRC; false when the table is full or one is entered.
    bool registerMedia(TxMedia& media);
    void unregisterMedia();
    Rtcp::SendSource* source() const { return m_source.load(); }

    bool selectTransmitCrypto(CryptoAttribute* out) override;
    bool remoteInputCrypto(CryptoAttribute* out) override;
    void updateSendStatistics(const RtpSendUpdate& update) override;
    uint64_t nowMs() override;
    void sendReportsNow() override;
    void setRemoteInputEntry(uint32_t key) override;

private:
    RtpSessionImplementation& m_session;
    std::atomic<Rtcp::SendSource*> m_source{nullptr};
};

}  // namespace Media
}  // namespace ClientCore
