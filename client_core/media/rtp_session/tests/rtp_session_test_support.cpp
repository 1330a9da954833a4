/*
 * Supplies what the RTP session tests share: an environment that answers from values the test set,
 * stream media that record what reaches them, and builders for sessions, DTLS descriptions and
 * packets. A test fills the environment first and passes it to makeSecureSession, which hands it
 * to the session through the hooks. Setters, getters and recorders take the object's own mutex, so
 * a test can read or change them while other threads call in. For a DTLS run, describeDtls comes
 * first, and keyedEqually can hold once both engines have keys.
 */
#include "client_core/media/rtp_session/tests/rtp_session_test_support.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>
#include <thread>

#include "client_core/media/rtp_session/rtp_session_security.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/dtls_srtp.h"
#include "common/vn_ssl/vn_ssl.h"

namespace RtpSessionTest {

namespace {
// What start-up does before any session exists.
const bool kRandomReady = [] {
    // Runs as the initialiser of a namespace-scope constant, so a test linking this needs no call
    // of its own.
    vn_random_initialise();
    return true;
}();
}  // namespace

IpAddress address(const char* text) {
    IpAddress out{};
    ip_address_parse(&out, text, std::strlen(text));
    return out;
}

void TestEnvironment::setInterfaces(const std::vector<RtpLocalInterface>& list) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_interfaces = list;
}

void TestEnvironment::addInterface(const IpAddress& address, bool preferred) {
    // The entry gets just a name, an address and the preference. A test that needs a TURN server
    // on its interface builds the entry itself and passes it to setInterfaces, which replaces the
    // whole list.
    RtpLocalInterface entry{};
    std::snprintf(entry.address.name, sizeof entry.address.name, "%s", "test");
    entry.address.address = address;
    entry.preferred = preferred;
    std::lock_guard<std::mutex> hold(m_lock);
    m_interfaces.push_back(entry);
}

void TestEnvironment::setCredentials(const TurnCredentials& credentials) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_credentials = credentials;
    m_hasCredentials = true;
}

uint32_t TestEnvironment::localInterfaces(RtpLocalInterface* out, uint32_t maximum) {
    std::lock_guard<std::mutex> hold(m_lock);
    uint32_t count = 0;
    for (const RtpLocalInterface& entry : m_interfaces) {
        // Entries beyond maximum are dropped without notice: with three interfaces and a maximum
        // of 2, the first two are copied and 2 is returned.
        if (count >= maximum) break;
        out[count++] = entry;
    }
    return count;
}

bool TestEnvironment::turnCredentials(const vn_guid&, TurnCredentials* out) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Until setCredentials has run, out is left untouched. Afterwards the same credentials answer
    // for every server, as the guid is ignored.
    if (!m_hasCredentials) return false;
    *out = m_credentials;
    return true;
}

mf_object_handle_t FakeRx::packetArrived(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Copies the bytes, so the record does not depend on the caller's buffer after the return.
    m_packets.emplace_back(data, data + length);
    return handle;
}

size_t FakeRx::count() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_packets.size();
}

std::vector<uint8_t> FakeRx::last() {
    std::lock_guard<std::mutex> hold(m_lock);
    // An empty result can also mean that the last packet had no bytes; count() tells the two
    // apart.
    return m_packets.empty() ? std::vector<uint8_t>{} : m_packets.back();
}

void FakeTx::sendControl(const char* text) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_controls.emplace_back(text);
}

std::vector<std::string> FakeTx::controls() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_controls;
}

RtpSessionImplementation* makeSecureSession(RtpSessionEnvironment* environment,
                                            RtpSessionOwner* owner, uint8_t agentFlag,
                                            std::atomic<int>* freed) {
    RtpSessionCreationRecord record;
    record.useIce = 1;
    record.agentFlag = agentFlag;
    record.owner = owner;
    RtpSessionHooks hooks;
    hooks.environment = environment;
    auto security = makeRtpSessionSecurity({});
    // Captures by value, so the closure does not refer to this function's locals. The keying
    // receives the freed pointer, so the counter must outlive the session; the tests wait on it
    // through destroyAndWait.
    hooks.makeKeying = [freed, security](RtpSessionImplementation& session) {
        return std::make_unique<CountedKeying>(security(session), freed);
    };
    return RtpSessionImplementation::create(record, &hooks);
}

Description dtlsDescription(uint32_t role) {
    Description d(MediaDescription::create());
    MediaDescription::setMediaKind(d.get(), MEDIA_KIND_RTP);
    d->block.rtp.setupRole = role;
    if (Ssl::getLocalCertificateFingerprintSha256(d->block.rtp.fingerprint))
        d->block.rtp.fingerprintHash = FINGERPRINT_SHA256;
    return d;
}

void describeDtls(RtpSessionKeyingEngine* a, RtpSessionKeyingEngine* b) {
    // Actpass leaves the choice of role to the answer; passive in the answer makes b the DTLS
    // server and a the client that sends the first hello.
    Description offer = dtlsDescription(SETUP_ACTPASS);
    Description answer = dtlsDescription(SETUP_PASSIVE);
    // Each carries a candidate, as a description of a session with ICE does:
    // the engines start DTLS when their session reports the transport ready,
    // not at once. A client hello sent before a path exists is lost, and
    // OpenSSL's timer then waits 1, 2, 4, 8, 16 s for the next: on a loaded
    // machine, where checks take long, the handshake missed the tests' wait.
    for (Description* d : {&offer, &answer}) {
        (*d)->rtpCandidateCount = 1;
        (*d)->rtpCandidates[0].port = 9;
    }
    // Each engine has its own description before it sees the other's. Both descriptions are
    // destroyed when this function returns, so these pointers are good for the calls alone.
    a->setLocalDescription(offer.get());
    b->setLocalDescription(answer.get());
    b->setRemoteDescription(offer.get());
    a->setRemoteDescription(answer.get());
}

bool keyedEqually(RtpSessionKeyingEngine* a, RtpSessionKeyingEngine* b) {
    CryptoAttribute aTx, aRx, bTx, bRx;
    // An engine without keys yet gives false, not a test failure.
    if (!a->selectTransmitCrypto(&aTx) || !a->selectReceiveCrypto(&aRx)) return false;
    if (!b->selectTransmitCrypto(&bTx) || !b->selectReceiveCrypto(&bRx)) return false;
    // Each direction is compared on its own, a to b and b to a. The last comparison demands that
    // a's two keys differ: without it, four identical keys would pass.
    return aTx.suite == bRx.suite && bTx.suite == aRx.suite &&
           std::memcmp(aTx.keySalt, bRx.keySalt, sizeof aTx.keySalt) == 0 &&
           std::memcmp(bTx.keySalt, aRx.keySalt, sizeof bTx.keySalt) == 0 &&
           std::memcmp(aTx.keySalt, aRx.keySalt, sizeof aTx.keySalt) != 0;
}

std::vector<uint8_t> rtpPacket(uint16_t sequence, const uint32_t* key, uint8_t payloadType) {
    // Multi-byte fields are big-endian: sequence 0x0102 becomes 01 02. The SSRC in bytes 8 to 11
    // is a fixed value that a caller may overwrite. Without a key the packet is 12 + 8 = 20 bytes.
    std::vector<uint8_t> packet = {0x80,
                                   payloadType,
                                   static_cast<uint8_t>(sequence >> 8),
                                   static_cast<uint8_t>(sequence),
                                   0,
                                   0,
                                   0,
                                   1,
                                   0x12,
                                   0x34,
                                   0x56,
                                   0x78};
    if (key) {
        // Sets the X bit, turning 0x80 into 0x90; without it a parser would take the extension for
        // payload.
        packet[0] |= 0x10;
        // The length 0x0002 counts 32-bit words after the first four bytes: 1 element header + 4
        // key bytes + 3 padding = 8. In 0x13 the high half is the id 1 and the low half the data
        // length minus one, 3 for 4 bytes. The packet grows to 32 bytes.
        const uint8_t extension[] = {0xBE,
                                     0xDE,
                                     0x00,
                                     0x02,
                                     0x13,
                                     static_cast<uint8_t>(*key >> 24),
                                     static_cast<uint8_t>(*key >> 16),
                                     static_cast<uint8_t>(*key >> 8),
                                     static_cast<uint8_t>(*key),
                                     0,
                                     0,
                                     0};
        packet.insert(packet.end(), extension, extension + sizeof extension);
    }
    const uint8_t payload[] = {1, 2, 3, 4, 5, 6, 7, 8};
    packet.insert(packet.end(), payload, payload + sizeof payload);
    return packet;
}

std::vector<uint8_t> channelData(uint16_t channel, const std::vector<uint8_t>& inner) {
    // Sized once and copied into: GCC 12 misreads a vector insert here as an
    // out-of-bounds copy (-Warray-bounds).
    std::vector<uint8_t> frame((4 + inner.size() + 3) / 4 * 4, 0);
    frame[0] = static_cast<uint8_t>(channel >> 8);
    frame[1] = static_cast<uint8_t>(channel);
    // Holds the length without padding, so a reader can cut the padding off: 21 inner bytes give a
    // 28-byte frame with 21 here and three zero bytes at the end. The field has 16 bits, so inner
    // must not exceed 65535 bytes.
    frame[2] = static_cast<uint8_t>(inner.size() >> 8);
    frame[3] = static_cast<uint8_t>(inner.size());
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes;
    // the frame is then the 4-byte header alone.
    if (!inner.empty()) std::memcpy(frame.data() + 4, inner.data(), inner.size());
    return frame;
}

}  // namespace RtpSessionTest
