// One DTLS endpoint that runs a DTLS handshake over a media connection,
// negotiates the SRTP protection profile and exports the SRTP master keys and
// salts of both directions (RFC 5764), plus a little application data.
//
// It owns no socket: the owner feeds received DTLS records to receive() and
// sends whatever outgoingDataReady() announces (read it with readOutgoing()).
// Owner: the caller of createDtlsSrtp; the handler must outlive the endpoint.
//
// Threads: start, receive, reads and writes come from the owner's threads; a
// process-wide retransmission thread (every 500 ms) drives the handshake of
// endpoints that are still handshaking. Every use of an endpoint's connection
// (handshake steps, application data, keys, fingerprints, destruction) is
// serialised by one process-wide lock, which may be held while
// outgoingDataReady runs; that lock admits its owner again, so the handler may
// call back into any endpoint. handshakeComplete runs without the lock, once.
// The endpoint may be destroyed inside handshakeComplete, never inside
// outgoingDataReady. After the handshake, receive() lets OpenSSL answer
// handshake records itself (a peer that lost our last flight gets it again);
// application data waits for readApplicationData(). Each direction holds at
// most a bounded number of datagrams; beyond that a datagram is dropped, as
// the network would drop it, so an unread peer cannot grow the endpoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Ssl {

// 16-byte SRTP master key followed by the 14-byte master salt.
struct SrtpKeyMaterial {
    uint8_t key[16];
    uint8_t salt[14];
};
static_assert(sizeof(SrtpKeyMaterial) == 30, "key then salt, packed");

enum : int { SRTP_PROFILE_NONE = 0, SRTP_PROFILE_AES128_CM_SHA1_80 = 1 };

class DtlsSrtpEventHandler {
public:
    virtual ~DtlsSrtpEventHandler() = default;
    // A datagram waits in the endpoint: read it with readOutgoing and send it.
    // Runs on whichever thread made the endpoint write.
    virtual void outgoingDataReady() = 0;
    // The handshake finished; called once per endpoint.
    virtual void handshakeComplete() = 0;
};

class DtlsSrtpInterface {
public:
    virtual ~DtlsSrtpInterface() = default;
    // Sets OpenSSL's default cipher list on this connection; OpenSSL's result.
    virtual int setCipherList() = 0;
    // The next outgoing datagram (or the rest of one that did not fit); 0 when
    // none waits. Never joins two datagrams.
    virtual int readOutgoing(uint8_t* buffer, size_t size) = 0;
    // One received datagram of whole DTLS records; anything else is dropped.
    virtual void receive(const uint8_t* data, size_t length) = 0;
    virtual void startClient() = 0;
    virtual void startServer() = 0;
    // The negotiated SRTP profile (SRTP_PROFILE_*). Only for
    // SRTP_PROFILE_AES128_CM_SHA1_80 are keys written: local gets this
    // endpoint's sending direction, remote the peer's. Either may be null.
    virtual int getSrtpKeys(SrtpKeyMaterial* local, SrtpKeyMaterial* remote) = 0;
    // Application data over the DTLS connection. read returns the bytes read
    // (0 when none, negative on error); write is true only for a non-empty
    // write that OpenSSL accepted.
    virtual int readApplicationData(uint8_t* buffer, size_t size) = 0;
    virtual bool writeApplicationData(const uint8_t* data, size_t length) = 0;
    // Binary digests of the peer certificate's DER encoding; false before the
    // handshake. Both roles demand a certificate from the peer (a client
    // without one fails the handshake), so that its fingerprint can be checked.
    virtual bool peerFingerprintSha256(uint8_t out[32]) = 0;
    virtual bool peerFingerprintMd5(uint8_t out[16]) = 0;
};

// A new endpoint on the DTLS context of Ssl::initialise (which must have run);
// null on failure. The first call starts the retransmission thread.
std::unique_ptr<DtlsSrtpInterface> createDtlsSrtp(DtlsSrtpEventHandler& handler);

// Digests of the certificate this process presents over DTLS; false when
// there is none. Prints "Load localCertificate success" or "... fail".
bool getLocalCertificateFingerprintSha256(uint8_t out[32]);
bool getLocalCertificateFingerprintMd5(uint8_t out[16]);

}  // namespace Ssl
