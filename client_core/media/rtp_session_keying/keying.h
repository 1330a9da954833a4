// DTLS-SRTP or SDES keying of one RTP session: two DTLS endpoints (media and
// control path), the local and remote crypto attributes, and the rule that
// says which SRTP parameters the receive and transmit media get and when the
// transport counts as ready.
//
// Owner: the RTP session (through its keying hook); the transport must
// outlive the keying. Keying never fails open: once security is required, a
// peer that offers neither a verified DTLS fingerprint with the one usable
// profile nor an SDES tag in common leaves the session not ready, and
// selectReceiveCrypto/selectTransmitCrypto answer false. The peer's
// "unencrypted"/"unauthenticated" flags are ignored. No key byte is ever
// written to a log line or a dump.
//
// Threads: descriptions on the media-session worker; dtlsReceived on the
// receive threads; DTLS handshake callbacks on those or on the DTLS
// retransmission thread. One internal mutex; no transport call and no DTLS
// call is made while it is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/session_description/session_description.h"

class TextWriter;

namespace ClientCore {
namespace Media {

// What the keying needs of its session. Any thread, no keying lock held.
class RtpKeyingTransport {
public:
    virtual ~RtpKeyingTransport() = default;
    // Sends one DTLS datagram on the media (isMedia) or control path; the
    // session adds the TURN channel header when that path is relayed.
    virtual void sendDtls(bool isMedia, const uint8_t* data, size_t length) = 0;
    // SRTCP keys for the RTCP session (it ignores keys equal to its own).
    virtual void setRtcpSendKey(const CryptoAttribute& key) = 0;
    virtual void setRtcpReceiveKey(const CryptoAttribute& key) = 0;
    // Every present receive media programs its decoder and every transmit
    // media its encoder (they call selectReceiveCrypto/selectTransmitCrypto).
    virtual void programMedia() = 0;
    // ICE and keying are done: transmitters may start.
    virtual void transportReady() = 0;
    // One log line (no key material); condition is a media diagnostic
    // condition number (52: the DTLS peer's certificate does not match), or 0.
    virtual void logLine(const char* text, int condition) = 0;
};

struct RtpKeyingConfig {
    // True: media is only sent protected (the client always asks for it).
    bool requireSecurity = true;
};

class RtpSessionKeyingEngine {
public:
    virtual ~RtpSessionKeyingEngine() = default;
    // Media-session worker. Null clears the list (and, for the remote one,
    // the transport state and both DTLS endpoints, so a new description keys
    // again).
    virtual void setLocalDescription(const MediaDescription* description) = 0;
    virtual void setRemoteDescription(const MediaDescription* description) = 0;
    // The remote transport address is configured (ICE completion or a
    // description without candidates): start DTLS when due.
    virtual void transportConfigured() = 0;
    // A DTLS record that passed the session's sender check.
    virtual void dtlsReceived(bool isMedia, const uint8_t* data, size_t length) = 0;
    // The SRTP parameters for the receive (peer's sending) and transmit
    // direction; false: none (the media resets its SRTP and must not send).
    virtual bool selectReceiveCrypto(CryptoAttribute* out) = 0;
    virtual bool selectTransmitCrypto(CryptoAttribute* out) = 0;
    // Media may flow: the transport is configured and media keys are known
    // (or security is not required).
    virtual bool ready() = 0;
    // Key material for the session's own SRTP context (remote input, probes):
    // the same choice as the media's; false when not ready.
    virtual bool sideChannelKeys(CryptoAttribute* transmit, CryptoAttribute* receive) = 0;
    // The DTLS and keying lines of the session's dump (never key material).
    virtual void writeDump(TextWriter* writer) = 0;
};

// Null when a DTLS endpoint cannot be made (Ssl::initialise has not run).
std::unique_ptr<RtpSessionKeyingEngine> createRtpSessionKeying(const RtpKeyingConfig& config,
                                                               RtpKeyingTransport& transport);

// "SRTP_NONE", "SRTP_AES_128_CM_SHA1_80", "SRTP_AES_128_CM_SHA1_32" by suite.
const char* srtpProfileName(uint32_t suite);

}  // namespace Media
}  // namespace ClientCore
