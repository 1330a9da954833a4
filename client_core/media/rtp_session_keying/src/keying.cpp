/*
 * Decides which keys protect a session's RTP and RTCP, taking them either from matching SDES
 * attributes in the two descriptions or from two DTLS handshakes, one for media and one for
 * control. Descriptions, ICE completion and received datagrams enter through KeyingImplementation,
 * which stores its state under m_mutex and calls the transport and DTLS with that lock released.
 * Each DtlsEndpoint hands its outgoing records and its finished handshake back to the engine, and
 * a generation number marks endpoints that a reset has replaced. No key is handed out before a
 * remote RTP description has arrived.
 */
#include "client_core/media/rtp_session_keying/keying.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/text_utils/text_writer.h"
#include "common/vn_ssl/dtls_srtp.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Media {

const char* srtpProfileName(uint32_t suite) {
    switch (suite) {
        case CRYPTO_AES_CM_128_HMAC_SHA1_80:
            return "SRTP_AES_128_CM_SHA1_80";
        case CRYPTO_AES_CM_128_HMAC_SHA1_32:
            return "SRTP_AES_128_CM_SHA1_32";
        default:
            return "SRTP_NONE";
    }
}

namespace {

constexpr size_t kRecordBufferSize = 1516;
// Second argument of logLine() when the peer's certificate fails the fingerprint check; the other
// log lines here pass 0.
constexpr int kConditionPeerCertificate = 52;
// DTLS datagrams held while the transport is not configured: a flight of
// ours (certificate included) with room for its retransmissions.
constexpr size_t kHeldDatagrams = 16;

// The SDES suites accepted when security is required. A further suite must be listed here before
// sdesPairLocked() will pair it in that mode.
bool suiteProtects(uint32_t suite) {
    return suite == CRYPTO_AES_CM_128_HMAC_SHA1_80 || suite == CRYPTO_AES_CM_128_HMAC_SHA1_32;
}

// The volatile pointer keeps the compiler from dropping these stores as dead writes, as it may
// with a plain memset() on memory about to go out of use.
void wipe(void* data, size_t length) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    while (length--) *p++ = 0;
}

// Keys read from one finished, verified handshake.
struct DtlsKeys {
    bool valid = false;
    CryptoAttribute transmit{};
    CryptoAttribute receive{};
};

// Puts DTLS material into the structure SDES uses, so that both ways of keying share one path
// onwards. The salt follows the key directly in keySalt. The suite is fixed, so handshakeDone()
// must check for the matching profile before it calls this.
CryptoAttribute attributeFromMaterial(const Ssl::SrtpKeyMaterial& material) {
    CryptoAttribute out;
    CryptoAttribute::init(&out);
    out.tag = 0;
    out.suite = CRYPTO_AES_CM_128_HMAC_SHA1_80;
    std::memcpy(out.keySalt, material.key, sizeof material.key);
    std::memcpy(out.keySalt + sizeof material.key, material.salt, sizeof material.salt);
    out.unencryptedSrtp = out.unencryptedSrtcp = out.unauthenticatedSrtp = 0;
    return out;
}

class KeyingImplementation;

// One DTLS endpoint and the handler it calls; replaced whole when a null
// remote description resets DTLS (the generation tells late callbacks of an
// old endpoint apart).
struct DtlsEndpoint final : Ssl::DtlsSrtpEventHandler {
    DtlsEndpoint(KeyingImplementation& owner, bool media, uint32_t gen)
        : keying(owner), isMedia(media), generation(gen) {}
    // No reset() here: reset() clears the pointer before it deletes, while the
    // DTLS retransmission thread may still be reading it in
    // outgoingDataReady(). The member's own destructor deletes first, and the
    // interface's destructor waits for that thread's step under its lock.
    ~DtlsEndpoint() override = default;
    void outgoingDataReady() override;
    void handshakeComplete() override;

    KeyingImplementation& keying;  // owns this endpoint
    const bool isMedia;
    const uint32_t generation;
    std::unique_ptr<Ssl::DtlsSrtpInterface> dtls;
    uint8_t record[kRecordBufferSize];
};

class KeyingImplementation final : public RtpSessionKeyingEngine {
public:
    KeyingImplementation(const RtpKeyingConfig& config, RtpKeyingTransport& transport)
        : m_config(config), m_transport(transport) {}

    ~KeyingImplementation() override {
        VnStdLock hold(m_mutex);
        wipe(m_localCryptos, sizeof m_localCryptos);
        wipe(m_remoteCryptos, sizeof m_remoteCryptos);
        wipe(&m_mediaKeys, sizeof m_mediaKeys);
        wipe(&m_controlKeys, sizeof m_controlKeys);
    }

    // Makes and starts a complete new pair before swapping it in, first from
    // createRtpSessionKeying() and then at each reset. It takes m_mutex itself, so the caller must
    // not hold it.
    bool makeEndpoints() {
        uint32_t generation;
        {
            VnStdLock hold(m_mutex);
            // Advanced before the new endpoints exist, so callbacks of the old pair count as late
            // from here on. The first pair gets 1, the pair after one reset 2.
            generation = ++m_generation;
        }
        auto media = std::make_shared<DtlsEndpoint>(*this, true, generation);
        auto control = std::make_shared<DtlsEndpoint>(*this, false, generation);
        media->dtls = Ssl::createDtlsSrtp(*media);
        control->dtls = Ssl::createDtlsSrtp(*control);
        if (!media->dtls || !control->dtls) return false;
        // Waiting as servers, so that a peer's handshake can start at once.
        media->dtls->startServer();
        control->dtls->startServer();
        // These carry the old pair out of the locked block. Destroying an endpoint waits for the
        // DTLS thread's step, and that step may be waiting for m_mutex in sendDtls(), so doing it
        // under the lock could deadlock.
        std::shared_ptr<DtlsEndpoint> oldMedia, oldControl;
        {
            VnStdLock hold(m_mutex);
            oldMedia = std::move(m_media);
            oldControl = std::move(m_control);
            m_media = std::move(media);
            m_control = std::move(control);
        }
        return true;  // the old endpoints go here, with no keying lock held
    }

    // Replaces the local attributes, role and fingerprint, then reworks what depends on them. A
    // null or non-RTP description only clears the attributes; the role and fingerprint keep their
    // last values.
    void setLocalDescription(const MediaDescription* description) override {
        {
            VnStdLock hold(m_mutex);
            wipe(m_localCryptos, sizeof m_localCryptos);
            m_localCount = 0;
            if (description && description->protocolKind == MEDIA_KIND_RTP) {
                const RtpBlock& rtp = description->block.rtp;
                // Clamped so that a larger count cannot make the copy run past the array; slots
                // beyond a smaller count stay zeroed by the wipe.
                m_localCount =
                    rtp.cryptoCount < MEDIA_MAX_CRYPTO ? rtp.cryptoCount : MEDIA_MAX_CRYPTO;
                std::memcpy(m_localCryptos, rtp.crypto, sizeof(CryptoAttribute) * m_localCount);
                m_localRole = rtp.setupRole;
                m_localFingerprintHash = rtp.fingerprintHash;
                std::memcpy(m_localFingerprint, rtp.fingerprint, sizeof m_localFingerprint);
            }
        }
        programRtcpKeys();
        m_transport.programMedia();
        startDtlsWhenDue();
    }

    void setRemoteDescription(const MediaDescription* description) override {
        char line[96];
        std::snprintf(line, sizeof line, "setRemoteMediaDescription description:%p\n",
                      static_cast<const void*>(description));
        m_transport.logLine(line, 0);
        bool reset = false;
        {
            VnStdLock hold(m_mutex);
            wipe(m_remoteCryptos, sizeof m_remoteCryptos);
            m_remoteCount = 0;
            if (description && description->protocolKind == MEDIA_KIND_RTP) {
                const RtpBlock& rtp = description->block.rtp;
                m_remoteCount =
                    rtp.cryptoCount < MEDIA_MAX_CRYPTO ? rtp.cryptoCount : MEDIA_MAX_CRYPTO;
                std::memcpy(m_remoteCryptos, rtp.crypto, sizeof(CryptoAttribute) * m_remoteCount);
                // A fingerprint selects DTLS keying even when the description carries crypto
                // attributes too; see selectLocked().
                m_remoteWantsDtls = rtp.fingerprintHash != FINGERPRINT_NONE;
                m_remoteFingerprintHash = rtp.fingerprintHash;
                std::memcpy(m_remoteFingerprint, rtp.fingerprint, sizeof m_remoteFingerprint);
                m_remoteRole = rtp.setupRole;
                m_hasRemote = true;
                m_rejectedRole = false;
                // Without candidates there is no ICE to wait for, so the transport counts as
                // configured at once. A later description that has candidates does not take this
                // back.
                if (description->rtpCandidateCount == 0) m_iceComplete = true;
            } else {
                // The transport is down until a new description: DTLS starts
                // over so that the next description keys again.
                m_hasRemote = false;
                m_remoteWantsDtls = false;
                m_iceComplete = false;
                m_dtlsStarted = false;
                m_mediaComplete = m_controlComplete = false;
                wipe(&m_mediaKeys, sizeof m_mediaKeys);
                wipe(&m_controlKeys, sizeof m_controlKeys);
                m_mediaKeys.valid = m_controlKeys.valid = false;
                m_held.clear();
                reset = true;
            }
        }
        if (reset && !makeEndpoints()) m_transport.logLine("DTLS endpoints could not be made\n", 0);
        // After a reset there is neither ICE completion nor a remote description, so of these four
        // calls only programMedia() still acts, and the crypto selectors then return false.
        sendHeldDatagrams();
        programRtcpKeys();
        m_transport.programMedia();
        startDtlsWhenDue();
    }

    void transportConfigured() override {
        {
            VnStdLock hold(m_mutex);
            m_iceComplete = true;
        }
        sendHeldDatagrams();
        startDtlsWhenDue();
    }

    // From an endpoint writing (outgoingDataReady, the DTLS lock held): sent
    // at once once the transport is configured. Before, the session has no
    // path to send on and would drop it, yet our end may already answer: the
    // peer's ICE completes first, its client hello reaches us from one of its
    // candidates, and our flight would be lost. The peer's next try then
    // waits for OpenSSL's timer (1, 2, 4, 8, 16 s), so the datagram is held
    // and sent when the transport is configured.
    void sendDtls(const DtlsEndpoint& endpoint, const uint8_t* data, size_t length) {
        {
            VnStdLock hold(m_mutex);
            if (!m_iceComplete) {
                // The data lies in the endpoint's record buffer, which the next read overwrites,
                // so it is copied. A seventeenth datagram is dropped and left to DTLS
                // retransmission.
                if (endpoint.generation == m_generation && m_held.size() < kHeldDatagrams)
                    m_held.push_back({endpoint.isMedia, std::vector<uint8_t>(data, data + length)});
                return;
            }
        }
        m_transport.sendDtls(endpoint.isMedia, data, length);
    }

    void dtlsReceived(bool isMedia, const uint8_t* data, size_t length) override {
        // The copied shared_ptr keeps the endpoint alive through receive() if a reset replaces it
        // meanwhile. The call is made without m_mutex because endpoint callbacks take m_mutex
        // while holding the DTLS lock; the opposite order here could deadlock.
        std::shared_ptr<DtlsEndpoint> endpoint;
        {
            VnStdLock hold(m_mutex);
            endpoint = isMedia ? m_media : m_control;
        }
        if (endpoint && data && length) endpoint->dtls->receive(data, length);
    }

    bool selectReceiveCrypto(CryptoAttribute* out) override { return select(false, out); }
    bool selectTransmitCrypto(CryptoAttribute* out) override { return select(true, out); }

    bool ready() override {
        VnStdLock hold(m_mutex);
        return readyLocked();
    }

    // Both directions are read under one lock, so they belong to the same keying state. Both
    // pointers must be non-null. Without required security the engine can be ready and this still
    // return false, as there may be no keys.
    bool sideChannelKeys(CryptoAttribute* transmit, CryptoAttribute* receive) override {
        VnStdLock hold(m_mutex);
        if (!readyLocked()) return false;
        return selectLocked(true, transmit) && selectLocked(false, receive);
    }

    // Both lines are written under one lock and so describe the same moment. They give states and
    // counts, never key bytes.
    void writeDump(TextWriter* writer) override {
        if (!writer) return;
        VnStdLock hold(m_mutex);
        writer->printf(
            "keying: ice %d dtls %s started %d media %s control %s role %s\n",
            m_iceComplete ? 1 : 0, m_remoteWantsDtls ? "yes" : "no", m_dtlsStarted ? 1 : 0,
            stateName(m_mediaComplete, m_mediaKeys), stateName(m_controlComplete, m_controlKeys),
            dtls_setup_role_name(m_remoteRole) ? dtls_setup_role_name(m_remoteRole) : "none");
        writer->printf("keying: local cryptos %u remote cryptos %u role rejected %d ready %d\n",
                       m_localCount, m_remoteCount, m_rejectedRole ? 1 : 0, readyLocked() ? 1 : 0);
    }

    // DTLS callbacks (see DtlsEndpoint).
    void handshakeDone(DtlsEndpoint& endpoint);
    bool current(const DtlsEndpoint& endpoint) {
        VnStdLock hold(m_mutex);
        return endpoint.generation == m_generation;
    }

private:
    static const char* stateName(bool complete, const DtlsKeys& keys) {
        if (!complete) return "pending";
        return keys.valid ? "keyed" : "failed";
    }

    // Both descriptions say actpass with SHA-256 fingerprints that differ.
    bool bothActpassApartLocked() VN_REQUIRES(m_mutex) {
        return m_remoteRole == SETUP_ACTPASS && m_localRole == SETUP_ACTPASS &&
               m_localFingerprintHash == FINGERPRINT_SHA256 &&
               m_remoteFingerprintHash == FINGERPRINT_SHA256 &&
               std::memcmp(m_localFingerprint, m_remoteFingerprint, sizeof m_localFingerprint) != 0;
    }

    // With security not required, ICE and a remote description are enough, even without keys.
    // Otherwise both directions must yield a key; they are fetched into scratch only to see
    // whether that succeeds, hence the wipe.
    bool readyLocked() VN_REQUIRES(m_mutex) {
        if (!m_iceComplete || !m_hasRemote) return false;
        if (!m_config.requireSecurity) return true;
        CryptoAttribute scratch;
        const bool ok = selectLocked(false, &scratch) && selectLocked(true, &scratch);
        wipe(&scratch, sizeof scratch);
        return ok;
    }

    bool select(bool transmit, CryptoAttribute* out) {
        if (!out) return false;
        VnStdLock hold(m_mutex);
        return selectLocked(transmit, out);
    }

    // The SRTP parameters of one direction; false leaves the media unkeyed.
    bool selectLocked(bool transmit, CryptoAttribute* out) VN_REQUIRES(m_mutex) {
        if (!m_hasRemote) return false;
        // There is no falling back to SDES here: until the media handshake has ended with verified
        // keys the answer is false, even if matching attributes exist.
        if (m_remoteWantsDtls) {
            if (!m_mediaComplete || !m_mediaKeys.valid) return false;
            *out = transmit ? m_mediaKeys.transmit : m_mediaKeys.receive;
            return true;
        }
        return sdesPairLocked(transmit, out);
    }

    // SDES: the first local attribute, in order, with a remote one of the
    // same tag. The flags that would lower protection are not honoured.
    bool sdesPairLocked(bool transmit, CryptoAttribute* out) VN_REQUIRES(m_mutex) {
        for (uint32_t l = 0; l < m_localCount; ++l) {
            for (uint32_t r = 0; r < m_remoteCount; ++r) {
                if (m_localCryptos[l].tag != m_remoteCryptos[r].tag) continue;
                // Each side announces the key it sends with, so we transmit with the local
                // attribute and receive with the remote one. With local tags 1, 2 and remote tags
                // 2, 1 the outer loop settles on tag 1 for both directions.
                const CryptoAttribute& chosen = transmit ? m_localCryptos[l] : m_remoteCryptos[r];
                // A tag match with differing or unaccepted suites ends the search; later pairs are
                // not tried. The test does not depend on the direction, so both directions succeed
                // or fail together.
                if (m_config.requireSecurity &&
                    (!suiteProtects(m_localCryptos[l].suite) ||
                     m_localCryptos[l].suite != m_remoteCryptos[r].suite))
                    return false;
                *out = chosen;
                out->unencryptedSrtp = out->unencryptedSrtcp = out->unauthenticatedSrtp = 0;
                return true;
            }
        }
        return false;
    }

    // Once the transport is configured: what was held, in order, with no
    // keying lock held.
    void sendHeldDatagrams() {
        std::vector<HeldDatagram> held;
        {
            VnStdLock hold(m_mutex);
            if (!m_iceComplete) return;
            // The swap empties the list under the lock, so two callers arriving together cannot
            // send the same datagram twice.
            held.swap(m_held);
        }
        for (const HeldDatagram& datagram : held)
            m_transport.sendDtls(datagram.isMedia, datagram.bytes.data(), datagram.bytes.size());
    }

    // RTCP has a handshake of its own under DTLS and so uses the control keys, while under SDES it
    // shares the attribute pair with the media. Keys are copied out under the lock, passed on
    // without it and wiped. If no key is found, the transport's setter is not called.
    void programRtcpKeys() {
        CryptoAttribute send, receive;
        bool haveSend = false, haveReceive = false;
        {
            VnStdLock hold(m_mutex);
            if (!m_hasRemote) return;
            if (m_remoteWantsDtls) {
                if (m_controlComplete && m_controlKeys.valid) {
                    send = m_controlKeys.transmit;
                    receive = m_controlKeys.receive;
                    haveSend = haveReceive = true;
                }
            } else {
                haveSend = sdesPairLocked(true, &send);
                haveReceive = sdesPairLocked(false, &receive);
            }
        }
        if (haveSend) m_transport.setRtcpSendKey(send);
        if (haveReceive) m_transport.setRtcpReceiveKey(receive);
        wipe(&send, sizeof send);
        wipe(&receive, sizeof receive);
    }

    // After ICE completion, after each description and after the media
    // handshake: fix the DTLS roles once, or tell the transmitters that the
    // transport is ready.
    void startDtlsWhenDue() {
        std::shared_ptr<DtlsEndpoint> media, control;
        bool asClient = false;
        bool announce = false;
        bool rejected = false;
        {
            VnStdLock hold(m_mutex);
            if (!m_iceComplete || !m_hasRemote) return;
            // No role is left to choose: SDES is in use or the media handshake has ended. A failed
            // handshake is not announced when security is required. Earlier announcements are not
            // remembered, so transportReady() can be called again after a later description.
            if (!m_remoteWantsDtls || m_mediaComplete) {
                announce = readyLocked();
            } else if (!m_dtlsStarted) {
                // The order of these tests matters. The last usable branch makes us the client for
                // any actpass peer, so the cases where we serve or compare fingerprints must come
                // before it. Only a reset clears m_dtlsStarted, so an updated description does not
                // choose again.
                if (m_remoteRole == SETUP_ACTIVE) {
                    m_dtlsStarted = true;  // we stay the servers we started as
                } else if (m_remoteRole == SETUP_ACTPASS && m_localRole == SETUP_PASSIVE) {
                    m_dtlsStarted = true;  // our answer said passive: we serve
                } else if (bothActpassApartLocked()) {
                    // Two ends of this client, each offering actpass: the one
                    // whose certificate fingerprint is lower is the client.
                    m_dtlsStarted = true;
                    // Both ends compare the same two values from opposite sides, so just one
                    // becomes the client. If ours starts with 0x10 and the peer's with 0x80, the
                    // result is negative here and positive there: we start and the peer goes on
                    // serving.
                    if (std::memcmp(m_localFingerprint, m_remoteFingerprint,
                                    sizeof m_localFingerprint) < 0) {
                        asClient = true;
                        media = m_media;
                        control = m_control;
                    }
                } else if (m_remoteRole == SETUP_PASSIVE || m_remoteRole == SETUP_ACTPASS) {
                    m_dtlsStarted = true;
                    asClient = true;
                    media = m_media;
                    control = m_control;
                } else {
                    // No rule for these roles: DTLS stays unstarted, media unkeyed.
                    rejected = !m_rejectedRole;
                    m_rejectedRole = true;
                }
            }
        }
        if (rejected) m_transport.logLine("DTLS not started: remote setup role unusable\n", 0);
        if (announce) m_transport.transportReady();
        // The pointers were copied under the lock, but startClient() runs after its release,
        // because DTLS output comes back through sendDtls(), which takes m_mutex.
        if (asClient && media && control) {
            media->dtls->startClient();
            control->dtls->startClient();
        }
    }

    const RtpKeyingConfig m_config;
    RtpKeyingTransport& m_transport;  // owned by the session; outlives us

    VnStdMutex m_mutex;
    uint32_t m_generation VN_GUARDED_BY(m_mutex) = 0;
    std::shared_ptr<DtlsEndpoint> m_media VN_GUARDED_BY(m_mutex);
    std::shared_ptr<DtlsEndpoint> m_control VN_GUARDED_BY(m_mutex);
    CryptoAttribute m_localCryptos[MEDIA_MAX_CRYPTO] VN_GUARDED_BY(m_mutex){};
    uint32_t m_localCount VN_GUARDED_BY(m_mutex) = 0;
    CryptoAttribute m_remoteCryptos[MEDIA_MAX_CRYPTO] VN_GUARDED_BY(m_mutex){};
    uint32_t m_remoteCount VN_GUARDED_BY(m_mutex) = 0;
    bool m_hasRemote VN_GUARDED_BY(m_mutex) = false;
    bool m_remoteWantsDtls VN_GUARDED_BY(m_mutex) = false;
    uint32_t m_remoteFingerprintHash VN_GUARDED_BY(m_mutex) = 0;
    uint8_t m_remoteFingerprint[FINGERPRINT_DIGEST_SIZE] VN_GUARDED_BY(m_mutex){};
    uint32_t m_remoteRole VN_GUARDED_BY(m_mutex) = SETUP_UNSET;
    uint32_t m_localRole VN_GUARDED_BY(m_mutex) = SETUP_UNSET;
    uint32_t m_localFingerprintHash VN_GUARDED_BY(m_mutex) = 0;
    uint8_t m_localFingerprint[FINGERPRINT_DIGEST_SIZE] VN_GUARDED_BY(m_mutex){};
    bool m_iceComplete VN_GUARDED_BY(m_mutex) = false;
    bool m_dtlsStarted VN_GUARDED_BY(m_mutex) = false;
    // Set when the handshake is over, with or without usable keys; the valid flag in m_mediaKeys
    // tells which. The control pair works the same way.
    bool m_mediaComplete VN_GUARDED_BY(m_mutex) = false;
    bool m_controlComplete VN_GUARDED_BY(m_mutex) = false;
    bool m_rejectedRole VN_GUARDED_BY(m_mutex) = false;
    DtlsKeys m_mediaKeys VN_GUARDED_BY(m_mutex);
    DtlsKeys m_controlKeys VN_GUARDED_BY(m_mutex);
    struct HeldDatagram {
        bool isMedia;
        std::vector<uint8_t> bytes;
    };
    // Filled only while m_iceComplete is false; emptied by sendHeldDatagrams() or by a reset.
    std::vector<HeldDatagram> m_held VN_GUARDED_BY(m_mutex);

    friend struct DtlsEndpoint;
};

// Takes the expected fingerprint under the lock, checks the certificate and reads the keys without
// it, then locks again to store the result. A refused handshake is stored too, as complete but not
// valid. Media then goes on to the RTP keys and readiness, control to the RTCP keys.
void KeyingImplementation::handshakeDone(DtlsEndpoint& endpoint) {
    uint8_t expected[FINGERPRINT_DIGEST_SIZE];
    uint32_t hash;
    {
        VnStdLock hold(m_mutex);
        if (endpoint.generation != m_generation) return;
        hash = m_remoteFingerprintHash;
        std::memcpy(expected, m_remoteFingerprint, sizeof expected);
    }
    DtlsKeys keys;
    uint8_t seen[32];
    // The signalled fingerprint is what ties the handshake to the peer, so no keys are read unless
    // it matches. Any hash other than SHA-256 fails at the first test, before seen is filled.
    const bool verified = hash == FINGERPRINT_SHA256 &&
                          endpoint.dtls->peerFingerprintSha256(seen) &&
                          std::memcmp(seen, expected, sizeof seen) == 0;
    const char* path = endpoint.isMedia ? "media" : "control";
    char line[128];
    if (!verified) {
        std::snprintf(line, sizeof line,
                      "DTLS %s handshake: peer certificate does not match the fingerprint\n", path);
        m_transport.logLine(line, kConditionPeerCertificate);
    } else {
        Ssl::SrtpKeyMaterial local, remote;
        const int profile = endpoint.dtls->getSrtpKeys(&local, &remote);
        if (profile == Ssl::SRTP_PROFILE_AES128_CM_SHA1_80) {
            keys.valid = true;
            // Local material protects what we send and remote material what we receive; swapped,
            // neither end could read the other.
            keys.transmit = attributeFromMaterial(local);
            keys.receive = attributeFromMaterial(remote);
        } else {
            std::snprintf(line, sizeof line, "DTLS %s handshake: SRTP profile %d not usable\n",
                          path, profile);
            m_transport.logLine(line, 0);
        }
        wipe(&local, sizeof local);
        wipe(&remote, sizeof remote);
    }
    {
        VnStdLock hold(m_mutex);
        // A reset may have come while the lock was free. Keys of a replaced endpoint must not mark
        // the new pair as complete.
        if (endpoint.generation != m_generation) {
            wipe(&keys, sizeof keys);
            return;
        }
        if (endpoint.isMedia) {
            m_mediaComplete = true;
            m_mediaKeys = keys;
        } else {
            m_controlComplete = true;
            m_controlKeys = keys;
        }
    }
    wipe(&keys, sizeof keys);
    if (endpoint.isMedia) {
        m_transport.programMedia();
        startDtlsWhenDue();
    } else {
        programRtcpKeys();
    }
}

void DtlsEndpoint::outgoingDataReady() {
    // The handler is given to createDtlsSrtp() before its result is stored here, so a callback
    // during creation would find null.
    if (!dtls) return;
    // Reads until nothing is left. One buffer serves every record, which works because sendDtls()
    // has sent or copied each one before the next read.
    for (;;) {
        const int length = dtls->readOutgoing(record, sizeof record);
        if (length <= 0) return;
        keying.sendDtls(*this, record, static_cast<size_t>(length));
    }
}

void DtlsEndpoint::handshakeComplete() {
    keying.handshakeDone(*this);
}

}  // namespace

// The endpoints are made outside the constructor so that a failure can be reported, as a null
// result. They refer to both the engine and the transport, so the transport must outlive the
// returned object.
std::unique_ptr<RtpSessionKeyingEngine> createRtpSessionKeying(const RtpKeyingConfig& config,
                                                               RtpKeyingTransport& transport) {
    auto keying = std::make_unique<KeyingImplementation>(config, transport);
    if (!keying->makeEndpoints()) return nullptr;
    return keying;
}

}  // namespace Media
}  // namespace ClientCore
