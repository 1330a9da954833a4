// The bridge's media endpoint answers a client's offer with a transport of
// its own: a client-layer RTP session per section on the client's side
// (the same class the program uses) completes ICE with the bridge on the
// machine's own address and keys with it by DTLS or SDES as its offer asks;
// a fingerprint that is not the client's leaves the bridge's session unkeyed;
// sections with nothing the bridge takes are rejected; datagrams from a
// stranger are counted and dropped while the keyed session goes on.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "client_core/media/media.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/rtp_session_media_hosts.h"
#include "client_core/media/rtp_session/rtp_session_security.h"
#include "client_core/media/rtp_session_keying/keying.h"
#include "client_core/media/rtp_session_media/media_statistics.h"
#include "client_core/media/rtp_session_media/rx_media.h"
#include "common/network_interface/network_interface.h"
#include "common/network_socket/network_socket.h"
#include "common/session_description/media_codec.h"
#include "common/session_description/session_description.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "media/media_framework/mf_helper.h"
#include "protocols/ice/ice_runtime.h"
#include "tools/local-service/bridge_sim/media/media_endpoint.h"
#include "tools/local-service/bridge_sim/media/media_engine.h"
#include "tools/test_support/wait_for.h"

namespace {

using namespace ClientCore::Media;
using BridgeSim::Media::Endpoint;
using BridgeSim::Media::SessionStatus;

// Gives the client's sessions what they ask of their surroundings: one local interface, no TURN
// credentials and the media lock. SetUp makes a single instance that the tests of a process share,
// so it must keep no state that belongs to one test.
class ClientEnvironment final : public RtpSessionEnvironment {
public:
    explicit ClientEnvironment(const IpAddress& host) {
        std::snprintf(m_interface.address.name, sizeof m_interface.address.name, "client");
        m_interface.address.address = host;
        m_interface.preferred = true;
    }
    // Writes at most one entry and returns how many it wrote; with no room it leaves the caller's
    // array untouched.
    uint32_t localInterfaces(RtpLocalInterface* out, uint32_t maximum) override {
        if (maximum == 0) return 0;
        out[0] = m_interface;
        return 1;
    }
    bool turnCredentials(const vn_guid&, TurnCredentials*) override { return false; }
    // The fixture takes this lock itself around registering media, setting descriptions and
    // tearing down receive media, and each call must be paired with unlockMedia().
    void lockMedia() override { m_media.lock(); }
    void unlockMedia() override { m_media.unlock(); }
    void registerSession(RtpSessionImplementation*) override {}
    void unregisterSession(RtpSessionImplementation*) override {}

private:
    RtpLocalInterface m_interface{};
    // Recursive, so a thread that already holds the media lock can take it again without deadlock;
    // it is released only after as many unlocks.
    std::recursive_mutex m_media;
};

// The callbacks do nothing because the tests learn of progress by polling the sessions and the
// bridge's status with waitFor, not by being told.
class Owner final : public RtpSessionOwner {
public:
    void candidateGatheringRestart(RtpSessionInterface*) override {}
    void candidateGatheringComplete(RtpSessionInterface*) override {}
    void iceComplete(RtpSessionInterface*) override {}
    void lipSyncData(RtpSessionInterface*, const uint8_t*, uint32_t) override {}
};

// A receive side that discards what arrives and hands back the zero handle. The fixture needs it
// to have a description made for the offer, not to play media.
class ClientRx final : public RxMedia {
public:
    explicit ClientRx(RtpSessionRxHost& host) : RxMedia(host, frameworkControlChannel()) {}
    mf_object_handle_t packetArrived(const uint8_t*, size_t) override { return 0; }
};

// Returns void because gtest's ASSERT macros leave the function with a plain return.
void addCodec(MediaDescription* m, uint8_t payloadType, uint32_t kind, uint32_t rate) {
    MediaCodec* c = MediaCodec::create(payloadType);
    ASSERT_NE(c, nullptr);
    MediaCodec::setType(c, kind);
    c->clockRate = rate;
    // The description owns the codec only once it has accepted it; a refused codec still belongs
    // to this function and is destroyed here.
    if (!MediaDescription::addCodec(m, c)) MediaCodec::destroy(c);
}

// One section of the client's: its session, receive media and offer.
struct ClientLeg {
    // Ended with destroy() in TearDown, after the host and receive media built on it have gone.
    RtpSessionImplementation* session = nullptr;
    std::unique_ptr<RtpSessionRxHost> host;
    std::unique_ptr<ClientRx> rx;
    MediaDescription* offer = nullptr;  // owned by the client's description
    bool answered = false;              // the bridge took the section
};

// Dtls offers the description as the session made it. Sdes takes the fingerprint and setup role
// out of the offer. ForgedFingerprint offers like Dtls, but exchange() alters the fingerprint in
// the copy that the bridge sees.
enum class Keying { Dtls, Sdes, ForgedFingerprint };

// A test calls addSection() once per section, then exchange() once, then polls. The legs, the
// offer's sections and the answer's sections are all in the order of the addSection() calls, and
// exchange() pairs them by that order.
class BridgeMediaEndpoint : public ::testing::Test {
protected:
    void SetUp() override {
        m_host = network_interface_first_non_loopback_ipv4();
        // Skips the test body on a machine with no usable address. TearDown still runs after a
        // skip, so it has to cope with members that were never set.
        if (!ip_address_is_valid(&m_host)) GTEST_SKIP() << "no non-loopback IPv4 address";
        // Once: the sockets' globals are read by ICE threads of earlier tests.
        static const bool initialised = [] {
            vn_random_initialise();
            network_socket_initialise(nullptr, nullptr);
            return true;
        }();
        ASSERT_TRUE(initialised);
        ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
        ASSERT_TRUE(Ice::initialise(nullptr));
        // A destroyed session's threads end after destroy() returns and still
        // read the environment: it lives for the process.
        static ClientEnvironment* const shared = new ClientEnvironment(m_host);
        m_environment = shared;
        BridgeSim::Media::EndpointConfig config;
        config.hostAddress = m_host;
        m_endpoint = Endpoint::create(config);
        ASSERT_NE(m_endpoint, nullptr);
    }
    void TearDown() override {
        // The endpoint is null if SetUp skipped or failed before creating it. Both participant
        // names are closed whatever the test did, so close() is also called for names without
        // sessions, and a second time for alice after the test that closes her itself.
        if (m_endpoint) m_endpoint->close("alice");
        if (m_endpoint) m_endpoint->close("mallory");
        // Takes each leg apart in the reverse of how it was built: unregister, receive media,
        // host, then session. The first three steps run under the media lock; the session is
        // destroyed after the lock is released.
        for (ClientLeg& leg : m_legs) {
            m_environment->lockMedia();
            leg.host->unregisterMedia();
            leg.rx.reset();
            leg.host.reset();
            m_environment->unlockMedia();
            leg.session->destroy();
        }
        SessionDescription::destroy(m_offer);
        SessionDescription::destroy(m_answer);
    }

    // Adds a client section of that type with those codecs, keyed as asked.
    void addSection(uint32_t mediaType, const std::vector<uint32_t>& kinds, Keying keying) {
        RtpSessionCreationRecord record;
        record.useIce = 1;
        record.agentFlag = 1;
        record.mediaKind = mediaType == MEDIA_TYPE_VIDEO ? 1 : 0;
        record.owner = &m_owner;
        RtpSessionHooks hooks;
        hooks.environment = m_environment;
        hooks.makeKeying = makeRtpSessionSecurity({});
        ClientLeg leg;
        leg.session = RtpSessionImplementation::create(record, &hooks);
        ASSERT_NE(leg.session, nullptr);
        leg.host = std::make_unique<RtpSessionRxHost>(*leg.session);
        leg.rx = std::make_unique<ClientRx>(*leg.host);
        m_environment->lockMedia();
        leg.host->registerMedia(*leg.rx);
        m_environment->unlockMedia();
        // The description is made only after the session has local candidates in both of its
        // lists. Gathering runs on its own, so an offer made earlier could go out without them.
        ASSERT_TRUE(TestSupport::waitFor([&] {
            // Scratch space only: the wait looks at the returned count and ignores the candidates
            // themselves.
            Ice::Candidate list[Ice::MAX_CANDIDATES];
            return leg.session->localCandidates(true, list, Ice::MAX_CANDIDATES, nullptr, nullptr) >
                       0 &&
                   leg.session->localCandidates(false, list, Ice::MAX_CANDIDATES, nullptr,
                                                nullptr) > 0;
        }));
        MediaDescription* offer = leg.rx->createLocalMediaDescription(true);
        ASSERT_NE(offer, nullptr);
        offer->mediaType = mediaType;
        offer->block.rtp.send = 1;
        // Payload types are handed out from 96 in the order of kinds: ISAC, Opus and
        // telephone-event become 96, 97 and 98. A lone codec is therefore 96, which the wrong-key
        // test relies on when it builds its packets.
        uint8_t payloadType = 96;
        for (uint32_t kind : kinds)
            addCodec(offer, payloadType++, kind, kind == CODEC_OPUS ? 48000 : 90000);
        // Without a fingerprint and a setup role the offer has nothing for DTLS to use, which
        // leaves the bridge the offer's crypto entries to key with.
        if (keying == Keying::Sdes) {
            offer->block.rtp.fingerprintHash = FINGERPRINT_NONE;
            offer->block.rtp.setupRole = SETUP_UNSET;
        }
        leg.offer = offer;
        // The first section creates the description and later ones are added to it, so a test may
        // offer as many sections as it likes.
        if (!m_offer) m_offer = SessionDescription::create();
        ASSERT_TRUE(SessionDescription::addMedia(m_offer, offer));
        // A leg joins the list only when it is complete, so TearDown can use its host and session
        // without checking them for null.
        m_legs.push_back(std::move(leg));
        // The flag holds for the whole offer: exchange() then alters the fingerprint of every
        // section, not just this one.
        if (keying == Keying::ForgedFingerprint) m_forged = true;
    }

    // The bridge answers; each client session takes its offer and the answer.
    void exchange() {
        // The bridge gets a copy so that a forged fingerprint never reaches m_offer. The client's
        // sessions go on with their real descriptions, and only the bridge is misled.
        SessionDescription* sent = SessionDescription::clone(m_offer);
        ASSERT_NE(sent, nullptr);
        // Flipping all the bits of the first byte is certain to change it, whatever it was: 0x3A
        // becomes 0xC5, for example.
        if (m_forged) {
            for (MediaDescription* m = sent->media; m; m = m->next)
                m->block.rtp.fingerprint[0] ^= 0xFF;
        }
        m_answer = m_endpoint->answer("alice", sent);
        SessionDescription::destroy(sent);
        ASSERT_NE(m_answer, nullptr);
        // A rejected section still has its place in the answer. The loop below depends on equal
        // counts, because it steps through legs and answer sections together without checking for
        // the end.
        ASSERT_EQ(m_answer->mediaCount, m_offer->mediaCount);
        const MediaDescription* answer = m_answer->media;
        for (ClientLeg& leg : m_legs) {
            m_environment->lockMedia();
            // The local description is set before the remote one, both under the media lock, and
            // is set even for a section that was rejected.
            leg.session->setLocalMediaDescription(leg.offer);
            // Port 0 is how an SDP answer rejects a section; such a leg gets no remote description
            // and is left out of allKeyed().
            leg.answered = answer->port != 0;
            if (leg.answered) leg.session->setRemoteMediaDescription(answer);
            m_environment->unlockMedia();
            answer = answer->next;
        }
    }

    // True when each answered client session has its keys and each session the bridge lists is
    // keyed with ICE complete. Call it after exchange(): with no legs and no bridge sessions it is
    // true at once. It covers the sessions of all participants, so one that can never key keeps it
    // false.
    bool allKeyed() {
        for (ClientLeg& leg : m_legs) {
            if (leg.answered && !leg.session->keying()->keysIn()) return false;
        }
        for (const SessionStatus& s : m_endpoint->status()) {
            if (!s.keyed || !s.iceComplete) return false;
        }
        return true;
    }

    IpAddress m_host{};
    ClientEnvironment* m_environment = nullptr;
    Owner m_owner;
    std::unique_ptr<Endpoint> m_endpoint;
    std::vector<ClientLeg> m_legs;
    SessionDescription* m_offer = nullptr;
    SessionDescription* m_answer = nullptr;
    // Set by addSection() and read by exchange().
    bool m_forged = false;
};

TEST_F(BridgeMediaEndpoint, DtlsOfferIsAnsweredWithTheBridgesTransportAndBothEndsKey) {
    addSection(MEDIA_TYPE_AUDIO, {CODEC_ISAC, CODEC_OPUS, CODEC_TELEPHONE_EVENT}, Keying::Dtls);
    addSection(MEDIA_TYPE_VIDEO, {CODEC_H264}, Keying::Dtls);
    exchange();
    const MediaDescription* audio = m_answer->media;
    const MediaDescription* video = audio->next;
    for (const MediaDescription* m : {audio, video}) {
        EXPECT_NE(m->port, 0);
        EXPECT_GT(m->rtpCandidateCount, 0u);
        EXPECT_GT(m->rtcpCandidateCount, 0u);
        EXPECT_NE(m->iceUfrag[0], '\0');
        EXPECT_NE(m->icePwd[0], '\0');
        EXPECT_EQ(m->block.rtp.fingerprintHash, FINGERPRINT_SHA256);
        // With the bridge passive, the client takes the active role and starts the DTLS handshake.
        EXPECT_EQ(m->block.rtp.setupRole, SETUP_PASSIVE) << "the offer was actpass";
        // The answer settles on one way of keying, so a section answered with a fingerprint
        // carries no SDES key.
        EXPECT_EQ(m->block.rtp.cryptoCount, 0u);
    }
    // Three codecs were offered and one is left out. The two that remain must keep their offered
    // order, which the next checks read off the list.
    ASSERT_EQ(audio->codecCount, 2u) << "ISAC is not taken";
    EXPECT_EQ(audio->codecs->kind, CODEC_OPUS) << "the offer's order of preference";
    EXPECT_EQ(audio->codecs->next->kind, CODEC_TELEPHONE_EVENT);
    ASSERT_EQ(video->codecCount, 1u);
    EXPECT_EQ(video->codecs->kind, CODEC_H264);
    EXPECT_TRUE(TestSupport::waitFor([&] { return allKeyed(); }, std::chrono::seconds(20)));
    // allKeyed() asks the client's sessions only for keys, so their own view of ICE is checked
    // here.
    for (ClientLeg& leg : m_legs) EXPECT_TRUE(leg.session->iceComplete());
    const std::vector<SessionStatus> status = m_endpoint->status();
    ASSERT_EQ(status.size(), 2u);
    // ICE and DTLS traffic from the real client must not be counted as a stranger's.
    for (const SessionStatus& s : status) EXPECT_EQ(s.strangersDropped, 0u);
}

TEST_F(BridgeMediaEndpoint, SdesOfferIsAnsweredWithAKeyUnderTheOfferedTag) {
    addSection(MEDIA_TYPE_AUDIO, {CODEC_OPUS}, Keying::Sdes);
    exchange();
    const RtpBlock& offered = m_offer->media->block.rtp;
    const RtpBlock& answered = m_answer->media->block.rtp;
    EXPECT_EQ(answered.fingerprintHash, FINGERPRINT_NONE);
    ASSERT_EQ(answered.cryptoCount, 1u);
    // Guards the reads of crypto[0] in the offer that follow.
    ASSERT_GE(offered.cryptoCount, 1u);
    EXPECT_EQ(answered.crypto[0].tag, offered.crypto[0].tag);
    EXPECT_EQ(answered.crypto[0].suite, offered.crypto[0].suite);
    // In SDES each side announces the key it sends with, so the answer must repeat the tag and
    // suite but not the key.
    EXPECT_NE(std::memcmp(answered.crypto[0].keySalt, offered.crypto[0].keySalt,
                          sizeof answered.crypto[0].keySalt),
              0)
        << "the bridge's own key";
    EXPECT_TRUE(TestSupport::waitFor([&] { return allKeyed(); }, std::chrono::seconds(20)));
}

TEST_F(BridgeMediaEndpoint, AFingerprintThatIsNotTheClientsLeavesTheBridgeUnkeyed) {
    addSection(MEDIA_TYPE_AUDIO, {CODEC_OPUS}, Keying::ForgedFingerprint);
    exchange();
    // ICE is waited for first, so that the missing keys at the end cannot be put down to the two
    // ends having no path between them.
    ASSERT_TRUE(TestSupport::waitFor(
        [&] {
            const std::vector<SessionStatus> s = m_endpoint->status();
            return s.size() == 1 && s[0].iceComplete;
        },
        std::chrono::seconds(20)));
    // The handshake has had its chance: the client's certificate never
    // matches, so the bridge never takes keys from it.
    (void)TestSupport::waitFor([&] { return m_legs[0].session->keying()->keysIn(); },
                               std::chrono::seconds(3));
    // The result of the wait above is ignored on purpose, since the client's own keys are not what
    // is tested. It only gives the handshake up to three seconds, or less if the client gets keys,
    // before the bridge is judged.
    const std::vector<SessionStatus> status = m_endpoint->status();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_FALSE(status[0].keyed);
}

TEST_F(BridgeMediaEndpoint, ASectionWithNothingTheBridgeTakesIsRejected) {
    addSection(MEDIA_TYPE_AUDIO, {CODEC_OPUS}, Keying::Dtls);
    addSection(MEDIA_TYPE_VIDEO, {CODEC_VP8}, Keying::Dtls);
    exchange();
    EXPECT_NE(m_answer->media->port, 0);
    EXPECT_EQ(m_answer->media->next->port, 0);
    EXPECT_EQ(m_endpoint->status().size(), 1u) << "no session for the rejected section";
    // The rejected video leg has answered set to false, so only the audio leg and the bridge's one
    // session have to key.
    EXPECT_TRUE(TestSupport::waitFor([&] { return allKeyed(); }, std::chrono::seconds(20)));
}

// Malformed RTP, RTCP and runt datagrams from an address that is not the
// ICE-selected peer reach the bridge's media port: each is counted and
// dropped, and the session stays keyed with its participant.
TEST_F(BridgeMediaEndpoint, DatagramsFromAStrangerAreCountedAndDropped) {
    addSection(MEDIA_TYPE_AUDIO, {CODEC_OPUS}, Keying::Dtls);
    exchange();
    // The session is keyed before anything is sent, so the checks at the end show that it stayed
    // keyed.
    ASSERT_TRUE(TestSupport::waitFor([&] { return allKeyed(); }, std::chrono::seconds(20)));
    const MediaDescription* answer = m_answer->media;
    sockaddr_storage to{};
    ip_address_to_sockaddr(reinterpret_cast<sockaddr*>(&to), &answer->address, answer->port);
    const socklen_t toLength = sizeof(sockaddr_in);
    // The socket is not bound, so the system gives it a port of its own on the first send. Its
    // datagrams therefore come from another port than the client's, though from the same machine.
    const int stranger = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(stranger, 0);
    const std::vector<std::vector<uint8_t>> datagrams = {
        {0x80, 0x60, 0x00, 0x01, 0, 0, 0, 1, 0x12, 0x34, 0x56, 0x78, 0xde,
         0xad},                                            // RTP, no auth tag
        {0x81, 0xC8, 0x00, 0x06, 0x12, 0x34, 0x56, 0x78},  // RTCP SR cut short
        {0x80},                                            // a runt
        std::vector<uint8_t>(1500, 0xA5),                  // noise
    };
    // The counter is compared with this snapshot, so the test does not depend on its starting at
    // zero.
    const std::vector<SessionStatus> before = m_endpoint->status();
    ASSERT_EQ(before.size(), 1u);
    // UDP may lose datagrams, so each poll sends the whole set again. The wait ends once the count
    // has risen by at least four, the size of the set: from 0 to 4 or more, for example.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        for (const std::vector<uint8_t>& d : datagrams) {
            (void)sendto(stranger, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                         toLength);
        }
        const std::vector<SessionStatus> now = m_endpoint->status();
        return now.size() == 1 &&
               now[0].strangersDropped >= before[0].strangersDropped + datagrams.size();
    }));
    close(stranger);
    const std::vector<SessionStatus> after = m_endpoint->status();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].keyed);
    EXPECT_TRUE(after[0].iceComplete);
    EXPECT_TRUE(m_legs[0].session->keying()->keysIn());
}

// SRTP the bridge's decoder cannot authenticate (protected with another key
// than the one agreed) from the ICE-selected peer is counted and dropped; the
// session stays keyed and goes on.
TEST_F(BridgeMediaEndpoint, SrtpWithAWrongKeyIsCountedAndDropped) {
    // The engine is started before an endpoint with media on is created. That endpoint replaces
    // the one SetUp made, and this has to happen before exchange(), which sends the offer to
    // whatever m_endpoint holds.
    ASSERT_TRUE(BridgeSim::Media::startMediaEngine(m_host));
    BridgeSim::Media::EndpointConfig config;
    config.hostAddress = m_host;
    config.media = true;
    m_endpoint = Endpoint::create(config);
    ASSERT_NE(m_endpoint, nullptr);
    addSection(MEDIA_TYPE_AUDIO, {CODEC_OPUS}, Keying::Sdes);
    exchange();
    ASSERT_TRUE(TestSupport::waitFor([&] { return allKeyed(); }, std::chrono::seconds(20)));
    // RTP of payload type 96 with a payload and an authentication tag made
    // under a key the bridge does not have.
    std::vector<uint8_t> packet = {0x80, 0x60, 0x00, 0x01, 0,    0,
                                   0x03, 0xC0, 0x0B, 0xAD, 0x5E, 0xED};
    // Adds 60 bytes to the 12 above, 72 in all. The cast keeps the low byte of each product: i = 7
    // gives 259, stored as 3.
    for (int i = 0; i < 60; ++i) packet.push_back(static_cast<uint8_t>(i * 37));
    uint16_t sequence = 1;
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            // The sequence number goes on rising from one poll to the next, so a packet does not
            // repeat the one before it. It is stored high byte first: 300 becomes 0x01, 0x2C.
            for (int i = 0; i < 10; ++i, ++sequence) {
                packet[2] = static_cast<uint8_t>(sequence >> 8);
                packet[3] = static_cast<uint8_t>(sequence);
                // Sent through the client's own session, so the packets come from the selected
                // peer and get past the check that drops strangers.
                m_legs[0].session->sendMedia(packet.data(), static_cast<uint32_t>(packet.size()));
            }
            const std::vector<SessionStatus> now = m_endpoint->status();
            // One counted failure is enough. The count comes from the decoder's reports and can
            // lag behind the packets, hence the repeated sending.
            return now.size() == 1 && now[0].authenticationDropped > 0;
        },
        std::chrono::seconds(20)))
        << "the decoder's reports count the failed authentication";
    const std::vector<SessionStatus> after = m_endpoint->status();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].keyed);
    EXPECT_TRUE(after[0].iceComplete);
    EXPECT_EQ(after[0].strangersDropped, 0u) << "the packets came from the selected peer";
}

// Mallory's offer names candidates where nobody answers and mallory never
// takes the answer: its sessions never complete ICE, and alice keys with the
// bridge all the same.
TEST_F(BridgeMediaEndpoint, AParticipantThatNeverCompletesIceLeavesTheOthersGoingOn) {
    addSection(MEDIA_TYPE_AUDIO, {CODEC_OPUS}, Keying::Dtls);
    // Mallory's candidates lead nowhere (the discard port).
    SessionDescription* lost = SessionDescription::clone(m_offer);
    ASSERT_NE(lost, nullptr);
    // Only the copy is changed, so alice's later exchange() still offers her real candidates. The
    // port is replaced in the section and in both candidate lists, leaving no working one behind.
    for (MediaDescription* m = lost->media; m; m = m->next) {
        m->port = 9;
        for (uint32_t i = 0; i < m->rtpCandidateCount; ++i) m->rtpCandidates[i].port = 9;
        for (uint32_t i = 0; i < m->rtcpCandidateCount; ++i) m->rtcpCandidates[i].port = 9;
    }
    SessionDescription* mallory = m_endpoint->answer("mallory", lost);
    SessionDescription::destroy(lost);
    ASSERT_NE(mallory, nullptr);
    SessionDescription::destroy(mallory);
    exchange();
    // Returns a copy of the participant's first session, or a default status if there is none, so
    // callers must check the name before they trust a false flag.
    auto of = [&](const std::string& who) {
        for (const SessionStatus& s : m_endpoint->status()) {
            if (s.participant == who) return s;
        }
        return SessionStatus{};
    };
    // allKeyed() would not do here: mallory's sessions are in the bridge's status too and would
    // keep it false.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return of("alice").keyed && m_legs[0].session->keying()->keysIn(); },
        std::chrono::seconds(20)));
    // Shows that mallory's session exists, so the two false flags below are its own and not those
    // of the default status.
    EXPECT_EQ(of("mallory").participant, "mallory");
    EXPECT_FALSE(of("mallory").iceComplete);
    EXPECT_FALSE(of("mallory").keyed);
}

TEST_F(BridgeMediaEndpoint, CloseEndsTheParticipantsSessions) {
    addSection(MEDIA_TYPE_AUDIO, {CODEC_OPUS}, Keying::Dtls);
    exchange();
    // The session is listed as soon as the offer is answered, with no wait for ICE or keys.
    EXPECT_EQ(m_endpoint->status().size(), 1u);
    m_endpoint->close("alice");
    // Checked without waiting: the sessions must be out of the status by the time close() returns.
    EXPECT_TRUE(m_endpoint->status().empty());
}

// The key barrier is answered by its one error text, which the engine keeps
// to itself: nothing is printed for either encoder type, and a second
// barrier (whose answer comes after anything the first could have caused)
// passes the same way.
TEST_F(BridgeMediaEndpoint, TheKeyBarrierPassesWithoutAnErrorShown) {
    ASSERT_TRUE(BridgeSim::Media::startMediaEngine(m_host));
    const struct {
        const char* type;
        const char* configure;
    } cases[] = {
        {"video_encoder", "configure h264\npayload_type 96\nbit_rate 500000"},
        {"audio_encoder", "configure g722\npayload_type 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const uint64_t encoder = mf_helper_create(c.type, false);
        ASSERT_NE(encoder, 0u);
        // The text is passed as an argument to %s, so a percent sign in it would not be taken as a
        // format.
        mf_helper_controlf(encoder, "%s", c.configure);
        for (int round = 0; round < 2; ++round) {
            BridgeSim::Media::sendKeyBarrier(encoder);
            EXPECT_TRUE(
                TestSupport::waitFor([&] { return BridgeSim::Media::barrierPassed(encoder); },
                                     std::chrono::seconds(20)));
            // Clears what was noted for this encoder in the first round, so that the second wait
            // has to see the second barrier's own answer.
            if (round == 0) BridgeSim::Media::forgetObject(encoder);
        }
        EXPECT_EQ(BridgeSim::Media::errorTextsShown(encoder), 0u);
        mf_helper_destroy(encoder);
        BridgeSim::Media::forgetObject(encoder);
    }
}

// The even widths 16 and 4096 are taken while 14 and 4098 are refused, which marks the range apart
// from the even-number rule. The other refused texts are an odd width, a missing height, trailing
// text, an empty string and a negative width.
TEST(BridgeComposeSize, OnlyAnEvenWidthAndHeightInRangeAreTaken) {
    const struct {
        const char* text;
        bool taken;
        // The size expected in the config afterwards, which is 0 by 0 for a refused text.
        uint16_t width, height;
    } cases[] = {
        {"1280x720", true, 1280, 720}, {"16x16", true, 16, 16},    {"4096x2160", true, 4096, 2160},
        {"1281x720", false, 0, 0},     {"14x16", false, 0, 0},     {"4098x720", false, 0, 0},
        {"1280x", false, 0, 0},        {"1280x720p", false, 0, 0}, {"", false, 0, 0},
        {"-2x720", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh config for each case, so that a refused text cannot pass or fail on a size left
        // by the case before it.
        BridgeSim::Media::EndpointConfig config;
        EXPECT_EQ(BridgeSim::Media::parseComposeSize(c.text, &config), c.taken);
        EXPECT_EQ(config.composeWidth, c.width);
        EXPECT_EQ(config.composeHeight, c.height);
    }
}

}  // namespace
