// The TURN message layer on its own: against coturn over a plain UDP socket
// (no agent, no component), and the MS-TURN forms checked with the codec.
#include "protocols/ice/src/turn_messages.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "common/vn_random/vn_random.h"
#include "protocols/ice/tests/fake_turn_servers.h"
#include "protocols/ice/tests/ice_test_support.h"
#include "tools/test_support/coturn_service.h"

using namespace Ice;

namespace {

// Copies size bytes into a field of the allocation and stores the length beside it, with no
// terminator added. There is no bound check here, so the caller must keep the value within the
// field.
void setText(uint8_t* out, uint32_t* length, const uint8_t* value, size_t size) {
    std::memcpy(out, value, size);
    *length = uint32_t(size);
}

// The user name and password are raw bytes with separate lengths, copied without a bound check, so
// both must fit their fields. Realm and nonce are not set here, because they come from the
// server's challenge.
void setCredentials(Allocation* a, const std::string& user, const std::string& password) {
    std::memcpy(a->base.turnUser, user.data(), user.size());
    a->base.turnUserLength = uint32_t(user.size());
    std::memcpy(a->base.turnPassword, password.data(), password.size());
    a->base.turnPasswordLength = uint32_t(password.size());
}

// Wraps a built message as the in-test server receives it: from the allocation's base address to
// its TURN address. The frame is copied, so the datagram does not depend on the message staying
// alive. The last field is the time, fixed at 0 because nothing in these tests moves a clock.
IceTest::Datagram datagramOf(const StunMessage& m, const Allocation& a) {
    return {std::vector<uint8_t>(m.frame(), m.frame() + m.frameLength()),
            a.base.baseAddress,
            a.base.basePort,
            a.turnAddress,
            a.turnPort,
            0};
}

// Shared by the tests that build messages. The TurnPolicy tests below do without it, since they
// call just the two delay functions.
class TurnMessagesTest : public ::testing::Test {
protected:
    void SetUp() override { vn_random_initialise(); }
};

}  // namespace

// Walks one allocation through its whole life by hand, doing what a session would otherwise do:
// copying realm, nonce and lifetime from each answer into the allocation before the next request
// is built.
TEST_F(TurnMessagesTest, CoturnAllocatesBindsAChannelRefreshesAndDeallocatesWithoutAnAgent) {
    TestSupport::CoturnService turn;
    ASSERT_TRUE(turn.start()) << turn.error();
    IceTest::LoopbackClient client(uint16_t(turn.port()));
    Allocation a;
    a.base.baseAddress = IceTest::v4("127.0.0.1");
    // The client's socket is open before the allocation is filled in, so its real port can serve
    // as the base port and be compared with the mapped port later.
    a.base.basePort = client.port();
    setCredentials(&a, turn.user(), turn.password());
    a.turnAddress = IceTest::v4("127.0.0.1");
    a.turnPort = uint16_t(turn.port());
    // An empty address for the request kinds that name no peer.
    const IpAddress none{};

    // The first Allocate carries no credentials: 401 with realm and nonce.
    StunMessage allocate;
    // The numbers that end the build and parse calls rise by hand, 1, 2, 3 and so on, in place of
    // a clock.
    ASSERT_EQ(turnBuildRequest(&allocate, TransactionKind::InitialAllocate, &a, "test", none, 0, 1),
              TurnBuild::Ok);
    std::vector<uint8_t> bytes = client.exchange(allocate);
    StunMessage challenge;
    ASSERT_TRUE(challenge.parse(bytes.data(), bytes.size(), 2));
    uint32_t code = 0;
    ASSERT_TRUE(challenge.getErrorCode(&code));
    EXPECT_EQ(code, STUN_ERROR_UNAUTHORIZED);
    // A missing attribute comes back as a null pointer, so both are asserted before they are read.
    const StunAttribute* realm = challenge.findAttribute(STUN_ATTR_REALM);
    const StunAttribute* nonce = challenge.findAttribute(STUN_ATTR_NONCE);
    ASSERT_TRUE(realm && nonce);
    // Realm and nonce are copied into the allocation because the next requests are built from it
    // and not from the challenge.
    setText(a.realm, &a.realmLength, realm->value, realm->length);
    setText(a.nonce, &a.nonceLength, nonce->value, nonce->length);
    // The long-term key is a 16-byte digest over user name, realm and password, so it can't be
    // computed before the challenge has supplied the realm. The nonce is not part of it, which is
    // why one key serves for every later answer.
    uint8_t key[16];
    ASSERT_TRUE(turnLongTermKey(a, key));

    // With them: a signed success granting a relay in the server's range.
    StunMessage credentialAllocate;
    // The same call would return NoCredentials if the realm and nonce had not been stored above.
    ASSERT_EQ(turnBuildRequest(&credentialAllocate, TransactionKind::CredentialAllocate, &a, "test",
                               none, 0, 3),
              TurnBuild::Ok);
    bytes = client.exchange(credentialAllocate);
    StunMessage granted;
    ASSERT_TRUE(granted.parse(bytes.data(), bytes.size(), 4));
    ASSERT_EQ(granted.messageClass(), STUN_CLASS_SUCCESS);
    // The last argument picks the form of the integrity check: false for standard TURN here, true
    // in the MS-TURN tests.
    EXPECT_TRUE(granted.verifyMessageIntegrity(key, 16, false));
    TurnGrant grant = turnReadAllocateSuccess(granted);
    EXPECT_FALSE(grant.ms);
    ASSERT_TRUE(grant.relayKnown);
    EXPECT_GE(grant.relayedPort, turn.minRelayPort());
    EXPECT_LE(grant.relayedPort, turn.maxRelayPort());
    ASSERT_TRUE(grant.mappedKnown);
    // Client and server share the loopback interface with no address translation between them, so
    // the address the server saw must be the client's own address and port.
    EXPECT_TRUE(ip_address_equal(&grant.mapped, &a.base.baseAddress));
    EXPECT_EQ(grant.mappedPort, client.port());
    EXPECT_GT(grant.lifetime, 0u);
    // Refresh and Deallocate are built below, and the builder answers NoLifetime for a Refresh
    // until lifetimeKnown is set.
    a.lifetime = grant.lifetime;
    a.lifetimeKnown = true;

    // A channel to a peer, a refresh and the deallocation, each answered
    // with a signed success.
    Channel channel;
    // The lowest channel number that TURN allows.
    channel.number = 0x4000;
    channel.peer = IceTest::v4("127.0.0.1");
    // Nothing has to listen on the peer's port: binding a channel involves the server alone, and
    // no data is sent to the peer.
    channel.peerPort = 9;
    StunMessage bind;
    ASSERT_TRUE(turnBuildChannelBind(&bind, a, channel, "test", 5));
    StunMessage refresh, deallocate;
    // All three requests are built before the first is sent, so they share the nonce of the
    // challenge. An answer that demanded a new nonce would fail the success check in the loop.
    ASSERT_EQ(turnBuildRequest(&refresh, TransactionKind::Refresh, &a, "test", none, 0, 6),
              TurnBuild::Ok);
    ASSERT_EQ(turnBuildRequest(&deallocate, TransactionKind::Deallocate, &a, "test", none, 0, 7),
              TurnBuild::Ok);
    struct Step {
        const StunMessage* request;
        uint32_t method;
        // Standard TURN deallocates with a Refresh whose lifetime is 0. Both answers therefore
        // carry the Refresh method, and the granted lifetime is what tells them apart.
        bool lifetimeZero;
    } steps[] = {{&bind, STUN_METHOD_CHANNEL_BIND, false},
                 {&refresh, STUN_METHOD_REFRESH, false},
                 {&deallocate, STUN_METHOD_REFRESH, true}};
    // The order matters: the deallocation goes last because the bind and the refresh need a live
    // allocation.
    for (const Step& step : steps) {
        bytes = client.exchange(*step.request);
        StunMessage answer;
        ASSERT_TRUE(answer.parse(bytes.data(), bytes.size(), 8)) << step.method;
        EXPECT_EQ(answer.method(), step.method);
        ASSERT_EQ(answer.messageClass(), STUN_CLASS_SUCCESS) << step.method;
        EXPECT_TRUE(answer.verifyMessageIntegrity(key, 16, false)) << step.method;
        uint32_t lifetime = 0;
        // A ChannelBind answer is not expected to carry a lifetime, so the attribute is read for
        // the two Refresh methods alone.
        if (step.method == STUN_METHOD_REFRESH) {
            ASSERT_TRUE(answer.getU32Attribute(STUN_ATTR_LIFETIME, &lifetime));
            // Comparing the two booleans checks both ways: the refresh must be granted more than 0
            // and the deallocation exactly 0.
            EXPECT_EQ(lifetime == 0, step.lifetimeZero);
        }
    }
}

// Builds each request, parses its frame again and checks what would go over the wire. No server
// takes part, so everything a server would have granted is filled in by hand.
TEST_F(TurnMessagesTest, MsTurnRequestsAreUnpaddedSequencedAndSignedInTheMsForm) {
    Allocation a;
    a.base.baseAddress = IceTest::v4("10.0.0.1");
    a.base.basePort = 5000;
    a.base.msTurn = 1;
    setCredentials(&a, "user", "secret");
    // The quotation marks belong to the nonce. Dropping the terminating zero leaves 4 bytes of
    // realm and 8 bytes of nonce.
    const uint8_t realm[] = "edge", nonce[] = "\"abcdef\"";
    setText(a.realm, &a.realmLength, realm, sizeof realm - 1);
    setText(a.nonce, &a.nonceLength, nonce, sizeof nonce - 1);
    a.lifetimeKnown = true;
    a.msConnectionIdKnown = true;
    // Bytes 0 to 19 are all different, so an id copied from the wrong offset would not compare
    // equal.
    for (int i = 0; i < 20; ++i) a.msConnectionId[i] = uint8_t(i);
    uint8_t key[16];
    ASSERT_TRUE(turnLongTermKey(a, key, true));
    const IpAddress destination = IceTest::v4("10.0.0.9");
    struct Case {
        TransactionKind kind;
        // In the MS form Refresh and Deallocate go out as Allocate requests, where standard TURN
        // uses the Refresh method.
        uint32_t method;
        bool sequenced;
    } cases[] = {
        {TransactionKind::CredentialAllocate, STUN_METHOD_ALLOCATE, false},
        {TransactionKind::Refresh, STUN_METHOD_ALLOCATE, true},
        {TransactionKind::Deallocate, STUN_METHOD_ALLOCATE, true},
        {TransactionKind::SetActiveDestination, STUN_METHOD_SEND, true},
    };
    // Read before the first request is built, because building advances the counter. From a start
    // of n, the three sequenced requests must carry n, n+1 and n+2; CredentialAllocate carries no
    // number and uses none up.
    uint32_t expectedSequence = a.msSequence;
    for (const Case& c : cases) {
        StunMessage request;
        ASSERT_EQ(turnBuildRequest(&request, c.kind, &a, "test", destination, 7000, 1),
                  TurnBuild::Ok);
        StunMessage parsed;
        ASSERT_TRUE(parsed.parse(request.frame(), request.frameLength(), 1));
        EXPECT_TRUE(parsed.isMsTurnMessage()) << transactionKindName(c.kind);
        EXPECT_EQ(parsed.method(), c.method) << transactionKindName(c.kind);
        EXPECT_FALSE(parsed.hasAttribute(STUN_ATTR_FINGERPRINT)) << transactionKindName(c.kind);
        EXPECT_TRUE(parsed.verifyMessageIntegrity(key, 16, true)) << transactionKindName(c.kind);
        const StunAttribute* sequence = parsed.findAttribute(STUN_ATTR_MS_SEQUENCE_NUMBER);
        ASSERT_EQ(sequence != nullptr, c.sequenced) << transactionKindName(c.kind);
        if (sequence) {
            // 20 bytes of connection id followed by a 4-byte sequence number, high byte first.
            // Byte 23 is thus the lowest byte of the number, and the comparison covers that byte
            // alone.
            ASSERT_EQ(sequence->length, 24);
            EXPECT_EQ(std::memcmp(sequence->value, a.msConnectionId, 20), 0);
            EXPECT_EQ(sequence->value[23], uint8_t(expectedSequence++));
        }
    }
    // A Send request over TCP: the relayed message behind its length.
    const uint8_t inner[] = {1, 2, 3, 4, 5};
    StunMessage send;
    ASSERT_TRUE(turnBuildMsSendRequest(&send, &a, inner, sizeof inner, true, destination, 7000, 1));
    StunMessage parsed;
    ASSERT_TRUE(parsed.parse(send.frame(), send.frameLength(), 1));
    EXPECT_TRUE(parsed.verifyMessageIntegrity(key, 16, true));
    const StunAttribute* data = parsed.findAttribute(STUN_ATTR_DATA);
    ASSERT_NE(data, nullptr);
    // Over TCP the payload starts with a 2-byte length, high byte first: 5 bytes of data give 00
    // 05 and then the data, 7 bytes in all.
    ASSERT_EQ(data->length, 2 + sizeof inner);
    EXPECT_EQ(data->value[0], 0);
    EXPECT_EQ(data->value[1], sizeof inner);
    EXPECT_EQ(std::memcmp(data->value + 2, inner, sizeof inner), 0);
}

TEST(TurnPolicy, RefreshesComeBeforeTheGrantedLifetimeEnds) {
    // Lifetime in seconds against delay in milliseconds. Up to 60 s the refresh comes at half the
    // lifetime but not under 1000 ms, so 30 gives 15000 and 1 gives 1000. Above that it comes a
    // minute before the end: 600 gives 540000 and 61 gives 1000. The drop between 60 and 61 is
    // therefore expected.
    const std::pair<uint32_t, uint64_t> cases[] = {
        {0, 1000}, {1, 1000}, {2, 1000}, {30, 15000}, {60, 30000}, {61, 1000}, {600, 540000}};
    for (const auto& c : cases) EXPECT_EQ(turnRefreshDelayMs(c.first), c.second) << c.first;
}

TEST(TurnPolicy, StaleNonceAnswersAreRetriedAtOnceThenBackOffTo60s) {
    // Indexed by the number of 438 answers in a row, counted from 1. The first three cost no wait,
    // the fourth waits 1000 ms and each further one doubles that; the tenth would reach 64000 and
    // is held at 60000.
    const uint64_t expected[] = {0, 0, 0, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (uint32_t n = 1; n <= 11; ++n) EXPECT_EQ(turnStaleNonceBackoffMs(n), expected[n - 1]) << n;
}

// Each row leaves out something the request needs and names the refusal. A non-MS
// SetActiveDestination is refused even with a connection id, as that request exists in MS-TURN
// alone.
TEST_F(TurnMessagesTest, RequestsWaitForTheirCredentialsLifetimeAndConnectionId) {
    const IpAddress none{};
    struct Case {
        TransactionKind kind;
        bool ms, credentials, lifetime, connectionId;
        TurnBuild expected;
    } cases[] = {
        {TransactionKind::InitialAllocate, false, false, false, false, TurnBuild::Ok},
        {TransactionKind::CredentialAllocate, false, false, false, false, TurnBuild::NoCredentials},
        {TransactionKind::Refresh, false, true, false, false, TurnBuild::NoLifetime},
        {TransactionKind::Refresh, false, true, true, false, TurnBuild::Ok},
        {TransactionKind::Refresh, true, true, true, false, TurnBuild::NoConnectionId},
        {TransactionKind::SetActiveDestination, false, true, true, true, TurnBuild::NoConnectionId},
        {TransactionKind::SetActiveDestination, true, true, true, false, TurnBuild::NoConnectionId},
        {TransactionKind::SetActiveDestination, true, true, true, true, TurnBuild::Ok},
    };
    for (const Case& c : cases) {
        Allocation a;
        a.base.baseAddress = IceTest::v4("10.0.0.1");
        a.base.msTurn = c.ms;
        // User name and password are present in every row. The credentials flag governs realm and
        // nonce, so NoCredentials here means that no challenge has been stored yet.
        setCredentials(&a, "user", "secret");
        if (c.credentials) {
            const uint8_t text[] = "x";
            setText(a.realm, &a.realmLength, text, 1);
            setText(a.nonce, &a.nonceLength, text, 1);
        }
        a.lifetimeKnown = c.lifetime;
        a.msConnectionIdKnown = c.connectionId;
        StunMessage m;
        // The empty destination is no ground for refusal: the last row expects Ok with it.
        EXPECT_EQ(turnBuildRequest(&m, c.kind, &a, "", none, 0, 1), c.expected)
            << transactionKindName(c.kind) << " ms:" << c.ms;
    }
}

// The MS-TURN counterpart of the coturn test, run in memory. The server handles a datagram within
// the call and leaves its answer in replies.last, so each answer is parsed before the next
// datagram is handed over.
TEST_F(TurnMessagesTest, InTestMsTurnServerGrantsAConnectionAndAnActiveDestination) {
    IceTest::Replies replies;
    IceTest::FakeMsTurn server(&replies);
    Allocation a;
    a.base.baseAddress = IceTest::v4("10.0.0.1");
    a.base.basePort = 5000;
    a.base.msTurn = 1;
    setCredentials(&a, "alice", "secret-turn-pw");
    a.turnAddress = IceTest::v4("10.0.0.3");
    a.turnPort = 3478;
    const IpAddress peer = IceTest::v4("10.0.0.9");

    StunMessage allocate;
    ASSERT_EQ(turnBuildRequest(&allocate, TransactionKind::InitialAllocate, &a, "", peer, 0, 1),
              TurnBuild::Ok);
    server.handle(datagramOf(allocate, a));
    StunMessage challenge;
    ASSERT_TRUE(challenge.parse(replies.last.data(), replies.last.size(), 2));
    uint32_t code = 0;
    ASSERT_TRUE(challenge.getErrorCode(&code));
    ASSERT_EQ(code, STUN_ERROR_UNAUTHORIZED);
    const StunAttribute* realm = challenge.findAttribute(STUN_ATTR_REALM);
    const StunAttribute* nonce = challenge.findAttribute(STUN_ATTR_NONCE);
    ASSERT_TRUE(realm && nonce);
    setText(a.realm, &a.realmLength, realm->value, realm->length);
    setText(a.nonce, &a.nonceLength, nonce->value, nonce->length);

    StunMessage credentialAllocate;
    ASSERT_EQ(turnBuildRequest(&credentialAllocate, TransactionKind::CredentialAllocate, &a, "",
                               peer, 0, 3),
              TurnBuild::Ok);
    server.handle(datagramOf(credentialAllocate, a));
    StunMessage granted;
    ASSERT_TRUE(granted.parse(replies.last.data(), replies.last.size(), 4));
    ASSERT_EQ(granted.messageClass(), STUN_CLASS_SUCCESS);
    uint8_t key[16];
    // Passing true selects the MS form of the key, matching the true given to
    // verifyMessageIntegrity.
    ASSERT_TRUE(turnLongTermKey(a, key, true));
    EXPECT_TRUE(granted.verifyMessageIntegrity(key, 16, true));
    TurnGrant grant = turnReadAllocateSuccess(granted);
    EXPECT_TRUE(grant.ms);
    ASSERT_TRUE(grant.relayKnown);
    const IpAddress relay = IceTest::v4("10.9.9.9");
    EXPECT_TRUE(ip_address_equal(&grant.relayed, &relay));
    EXPECT_EQ(grant.relayedPort, 50000);
    ASSERT_TRUE(grant.mappedKnown);
    // The mapped port differs from the base port 5000 and from the relayed port 50000, so a mix-up
    // of the three would show.
    EXPECT_EQ(grant.mappedPort, 40000);
    // The connection id is meaningful when the sequence attribute was read as Known, hence an
    // assertion before it is used.
    ASSERT_EQ(grant.sequence, TurnGrant::Sequence::Known);
    EXPECT_EQ(grant.connectionId[0], 0x33);
    EXPECT_TRUE(grant.bandwidthKnown);
    EXPECT_EQ(grant.bandwidth, 5000u);
    EXPECT_EQ(grant.lifetime, 600u);
    // Without the id and its flag the SetActiveDestination request below would be refused with
    // NoConnectionId.
    std::memcpy(a.msConnectionId, grant.connectionId, 20);
    a.msConnectionIdKnown = true;
    a.lifetimeKnown = true;

    // Data goes out in Send requests; then the server relays to one peer.
    const uint8_t inner[] = {9, 8, 7};
    StunMessage send;
    // The false argument asks for the form without the TCP length prefix.
    ASSERT_TRUE(turnBuildMsSendRequest(&send, &a, inner, sizeof inner, false, peer, 7000, 5));
    server.handle(datagramOf(send, a));
    ASSERT_EQ(server.sends.size(), 1u);
    StunMessage active;
    ASSERT_EQ(
        turnBuildRequest(&active, TransactionKind::SetActiveDestination, &a, "", peer, 7000, 6),
        TurnBuild::Ok);
    server.handle(datagramOf(active, a));
    ASSERT_EQ(server.activeDestinations.size(), 1u);
    StunMessage answer;
    ASSERT_TRUE(answer.parse(replies.last.data(), replies.last.size(), 7));
    // SetActiveDestination shares the Send method, so the method alone does not tell its answer
    // from that of a data request.
    EXPECT_EQ(answer.method(), STUN_METHOD_SEND);
    EXPECT_EQ(answer.messageClass(), STUN_CLASS_SUCCESS);
    EXPECT_TRUE(answer.verifyMessageIntegrity(key, 16, true));
}
