// The TURN session on its own: no agent, no component, no retransmission.
// A scripted host owns the transactions; the test carries each request to a
// server (coturn over a UDP socket, or the in-test standard and MS-TURN
// servers) and hands the answer back, moving the clock by hand.
#include "protocols/ice/src/turn_session.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/text_utils/vn_printf.h"
#include "common/vn_random/vn_random.h"
#include "protocols/ice/tests/fake_turn_servers.h"
#include "protocols/ice/tests/ice_test_support.h"
#include "tools/test_support/coturn_service.h"

using namespace Ice;

namespace ts {

// Owns what the session asks for and records what it reports.
class ScriptedHost final : public TurnSessionHost {
public:
    // Time stands still until a test assigns clock, which lets deadlines be compared exactly.
    uint64_t now() override { return clock; }
    void vlog(const char* format, va_list args) override {
        char line[512];
        vn_vsnprintf(line, sizeof line, format, args);
        logs.emplace_back(line);
    }
    const char* softwareName() override { return "desko-test"; }
    uint32_t componentId() override { return 1; }
    // Each transaction has its own heap object, so the raw pointers held by the session and the
    // outbox stay valid when the vector grows.
    Transaction* newTransaction(TransactionKind kind) override {
        transactions.push_back(std::make_unique<Transaction>());
        transactions.back()->kind = kind;
        return transactions.back().get();
    }
    // The transaction must be one this host created, since erase needs an element that was found.
    // The outbox is not searched, so a transaction has to be taken out of it before it is dropped;
    // pump does this before it delivers an answer.
    void dropTransaction(Transaction* t) override {
        transactions.erase(std::find_if(transactions.begin(), transactions.end(),
                                        [&](const auto& u) { return u.get() == t; }));
    }
    // Queues the request and nothing more. It reaches a server when the test calls pump, so a test
    // can look at the outbox first to see whether anything was asked for.
    void send(Transaction* t) override { outbox.push_back(t); }
    // Keeps every deadline reported, in order, so the last element is the latest one the session
    // asked for.
    void deadlineSet(uint64_t due) override { deadlines.push_back(due); }
    void reportProblem(int code) override { problems.push_back(code); }
    void allocationSettled(Allocation&, bool granted) override { settled.push_back(granted); }
    void allocationReleased(Allocation&) override { ++released; }
    void reservationTokenGranted(Allocation&, uint64_t token) override { tokens.push_back(token); }
    void activeDestinationGranted(Allocation&, bool first, const IpAddress&, uint16_t) override {
        activeDestinations.push_back(first);
    }
    // A null keep spares no connection, which is what the release of a TCP allocation is expected
    // to pass.
    void closeOtherConnections(Allocation&, const AllocationTcpState* keep) override {
        closedAllBut.push_back(keep);
    }

    // Requests sent so far of a kind.
    size_t sentOf(TransactionKind kind) const {
        // Counts what pump has taken from the outbox. A request still waiting there is not
        // included.
        return size_t(std::count_if(sentLog.begin(), sentLog.end(),
                                    [&](TransactionKind k) { return k == kind; }));
    }
    bool logged(const std::string& text) const {
        return std::any_of(logs.begin(), logs.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }

    // Milliseconds. The start is above 0 because a deadline of 0 in the allocation means that none
    // is set.
    uint64_t clock = 1000;
    std::vector<std::unique_ptr<Transaction>> transactions;
    // Borrowed pointers into transactions, in sending order.
    std::vector<Transaction*> outbox;
    // Holds kinds and not pointers, so the record outlives transactions that the session has
    // dropped.
    std::vector<TransactionKind> sentLog;
    std::vector<uint64_t> deadlines;
    std::vector<int> problems;
    std::vector<bool> settled;
    int released = 0;
    std::vector<uint64_t> tokens;
    std::vector<bool> activeDestinations;
    std::vector<const AllocationTcpState*> closedAllBut;
    std::vector<std::string> logs;
};

// Carries one request to a server; the answer's bytes, empty when none.
using Server = std::function<std::vector<uint8_t>(const Transaction&)>;

// Delivers every request waiting in the outbox, and what those answers make
// the session send, until nothing is left; returns how many were answered.
int pump(ScriptedHost* host, TurnSession* session, const Server& server) {
    int answered = 0;
    // The limit of 50 rounds ends the loop if every answer makes the session send again. Requests
    // beyond it stay in the outbox.
    for (int rounds = 0; !host->outbox.empty() && rounds < 50; ++rounds) {
        Transaction* t = host->outbox.front();
        // Removed before the answer is delivered, because handling it may drop this transaction or
        // append new ones.
        host->outbox.erase(host->outbox.begin());
        // The kind is noted before the server runs, so requests that get no answer count as sent
        // too.
        host->sentLog.push_back(t->kind);
        std::vector<uint8_t> bytes = server(*t);
        StunMessage answer;
        // A request without a readable answer is passed over and not sent again, as nothing here
        // retransmits. It does not count as answered.
        if (bytes.empty() || !answer.parse(bytes.data(), bytes.size(), host->clock)) continue;
        ++answered;
        // The answer is reported as coming from the address the request was sent to.
        session->handleResponse(answer, t->destination, t->destinationPort);
    }
    return answered;
}

using IceTest::Replies;

// Adapts either in-test server to the Server signature. The pointers are copied into the returned
// function, so server, replies and host must outlive it.
template <typename InTestServer>
Server inTest(InTestServer* server, Replies* replies, const ScriptedHost* host) {
    return [=](const Transaction& t) {
        // Cleared first, so that a request the server ignores yields empty bytes and not the
        // previous answer.
        replies->last.clear();
        // The host's clock is read at each call, so the server sees the time the test has moved
        // to.
        server->handle(
            {std::vector<uint8_t>(t.message.frame(), t.message.frame() + t.message.frameLength()),
             t.source, t.sourcePort, t.destination, t.destinationPort, host->clock});
        return replies->last;
    };
}

// Lengths are stored separately and nothing checks them against the fields, so the strings must
// fit.
void setCredentials(Allocation* a, const std::string& user, const std::string& password) {
    std::memcpy(a->base.turnUser, user.data(), user.size());
    a->base.turnUserLength = uint32_t(user.size());
    std::memcpy(a->base.turnPassword, password.data(), password.size());
    a->base.turnPasswordLength = uint32_t(password.size());
}

// Sets both ends of the allocation: the local base the requests leave from and the TURN server
// they go to.
void pointAt(Allocation* a, const char* base, uint16_t basePort, const char* server,
             uint16_t serverPort) {
    a->base.baseAddress = IceTest::v4(base);
    a->base.basePort = basePort;
    a->turnAddress = IceTest::v4(server);
    a->turnPort = serverPort;
}

bool contains(const std::vector<uint64_t>& values, uint64_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace ts

class TurnSessionAlone : public ::testing::Test {
protected:
    void SetUp() override { vn_random_initialise(); }
};

// Runs a session through grant, channel, refresh and release against a real server. The session
// keeps its state in the allocation, so the checks read it there. Moving host.clock affects the
// session alone: coturn runs on real time, so nothing expires there when the test jumps ahead.
TEST_F(TurnSessionAlone, CoturnGrantsBindsRefreshesOnTimeAndReleases) {
    TestSupport::CoturnService coturn;
    ASSERT_TRUE(coturn.start()) << coturn.error();
    IceTest::LoopbackClient link(uint16_t(coturn.port()));
    ts::Server server = [&](const Transaction& t) { return link.exchange(t.message); };
    ts::ScriptedHost host;
    Allocation a;
    ts::pointAt(&a, "127.0.0.1", link.port(), "127.0.0.1", uint16_t(coturn.port()));
    ts::setCredentials(&a, coturn.user(), coturn.password());
    TurnSession session(a, host);

    // The 401 challenge is answered with credentials; the grant is refreshed
    // at once and the next refresh wakes the host's timer.
    ASSERT_TRUE(session.allocate(false));
    EXPECT_EQ(a.state, ALLOCATION_INITIAL_PENDING);
    // Three answers: the 401 to the first Allocate, the grant to the second, and the success to
    // the Refresh that follows the grant at once.
    EXPECT_EQ(ts::pump(&host, &session, server), 3);
    EXPECT_EQ(host.sentOf(TransactionKind::InitialAllocate), 1u);
    EXPECT_EQ(host.sentOf(TransactionKind::CredentialAllocate), 1u);
    EXPECT_EQ(host.sentOf(TransactionKind::Refresh), 1u);
    ASSERT_EQ(a.state, ALLOCATION_ALLOCATED);
    EXPECT_EQ(host.settled, std::vector<bool>{true});
    ASSERT_TRUE(a.relayedKnown);
    EXPECT_GE(a.relayedPort, coturn.minRelayPort());
    EXPECT_LE(a.relayedPort, coturn.maxRelayPort());
    ASSERT_TRUE(a.mappedKnown);
    EXPECT_EQ(a.mappedPort, link.port());
    ASSERT_NE(a.refreshDeadline, 0u);
    // Exact equality holds because the clock did not move while pump ran. A lifetime of 600 s
    // would put the deadline 540000 ms ahead.
    EXPECT_EQ(a.refreshDeadline, host.clock + turnRefreshDelayMs(a.lifetime));
    EXPECT_TRUE(ts::contains(host.deadlines, a.refreshDeadline));
    // With no channel open yet, the refresh is the one deadline there is.
    EXPECT_EQ(session.nextDeadline(), a.refreshDeadline);

    // A channel to a peer: bound, and rebound before it lapses.
    Channel* channel = session.openChannel(IceTest::v4("127.0.0.1"), 9);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->number, 0x4000);
    EXPECT_EQ(ts::pump(&host, &session, server), 1);
    EXPECT_EQ(channel->lastSuccess, host.clock);
    EXPECT_NE(a.channelRefreshDeadline, 0u);
    EXPECT_TRUE(ts::contains(host.deadlines, a.channelRefreshDeadline));
    EXPECT_TRUE(host.problems.empty());

    // The channel is bound again once its deadline has passed.
    ASSERT_LT(a.channelRefreshDeadline, a.refreshDeadline);
    // One millisecond early must send nothing, which shows that the timer checks the deadline and
    // does not act on every call.
    host.clock = a.channelRefreshDeadline - 1;
    session.onTimer(host.clock);
    EXPECT_TRUE(host.outbox.empty());
    host.clock = a.channelRefreshDeadline + 1;
    session.onTimer(host.clock);
    EXPECT_EQ(ts::pump(&host, &session, server), 1);
    EXPECT_EQ(host.sentOf(TransactionKind::ChannelBind), 2u);
    EXPECT_EQ(channel->lastSuccess, host.clock);

    // No Refresh before its deadline (channel rebinds may come); at it one.
    host.clock = a.refreshDeadline - 1;
    session.onTimer(host.clock);
    // The result is not checked, since the clock has jumped far enough for channels to be bound
    // again. The count of Refresh requests still stands at the one sent after the grant.
    ts::pump(&host, &session, server);
    EXPECT_EQ(host.sentOf(TransactionKind::Refresh), 1u);
    host.clock = a.refreshDeadline;
    session.onTimer(host.clock);
    ts::pump(&host, &session, server);
    EXPECT_EQ(host.sentOf(TransactionKind::Refresh), 2u);
    EXPECT_EQ(a.lastRefreshSuccess, host.clock);

    // The deallocation is granted with lifetime 0.
    ASSERT_TRUE(session.release());
    // The allocation stays in this state until the answer arrives; pump then brings it to
    // ALLOCATION_DESTROYED.
    EXPECT_EQ(a.state, ALLOCATION_DESTROY_SENT);
    EXPECT_EQ(ts::pump(&host, &session, server), 1);
    EXPECT_EQ(a.state, ALLOCATION_DESTROYED);
    EXPECT_EQ(host.released, 1);
    // UINT64_MAX stands for no deadline at all.
    EXPECT_EQ(session.nextDeadline(), UINT64_MAX);
}

TEST_F(TurnSessionAlone, StaleNonceRefreshesRetryAtOnceThenBackOff) {
    ts::Replies replies;
    // The server's own clock stays at 0 for the whole test; the test moves host.clock.
    IceTest::FakeClock clock(0);
    IceTest::FakeTurn turn(&replies, &clock, "example.org");
    ts::ScriptedHost host;
    auto server = ts::inTest(&turn, &replies, &host);
    Allocation a;
    ts::pointAt(&a, "10.0.0.1", 5000, "10.0.0.3", 3478);
    ts::setCredentials(&a, "alice", "secret-turn-pw");
    TurnSession session(a, host);
    ASSERT_TRUE(session.allocate(false));
    ts::pump(&host, &session, server);
    ASSERT_EQ(a.state, ALLOCATION_ALLOCATED);
    EXPECT_EQ(a.lifetime, 600u);
    EXPECT_EQ(a.refreshDeadline, host.clock + turnRefreshDelayMs(600));

    // Every Refresh is answered 438 with a new nonce: three are retried at
    // once (the one after the grant and three more), then the fourth answer
    // moves the refresh a second on and wakes the timer for it.
    turn.staleNonce = true;
    host.clock = a.refreshDeadline;
    session.onTimer(host.clock);
    ts::pump(&host, &session, server);
    // One Refresh after the grant, one from the timer and three immediate retries make 5. The last
    // four were answered 438, and turnStaleNonceBackoffMs(4) is 1000, so no fifth attempt follows
    // within this pump.
    EXPECT_EQ(host.sentOf(TransactionKind::Refresh), 5u);
    EXPECT_EQ(a.staleNonceAnswers, 4u);
    // The nonce from the 438 has replaced the old one, as the next request must carry it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.nonce), a.nonceLength),
              "fedcba9876543210");
    EXPECT_EQ(a.refreshDeadline, host.clock + 1000);
    EXPECT_EQ(host.deadlines.back(), host.clock + 1000);
    EXPECT_TRUE(host.logged("TURN 438 answered 4 times; next refresh in 1000 ms"));
    // Each retry had to be signed again with the new nonce inside, and the server counted no bad
    // signature.
    EXPECT_EQ(turn.badIntegrity, 0);

    // A granted Refresh ends the run of 438s.
    turn.staleNonce = false;
    host.clock = a.refreshDeadline;
    session.onTimer(host.clock);
    ts::pump(&host, &session, server);
    // The count starts over after a success, so a later 438 would again be retried without delay.
    EXPECT_EQ(a.staleNonceAnswers, 0u);
    EXPECT_EQ(a.refreshDeadline, host.clock + turnRefreshDelayMs(600));
}

TEST_F(TurnSessionAlone, AllocateErrorsAfterTheChallengeEndOrKeepTheAllocation) {
    // Each row gives the state, the problems reported and the settled calls after an error to the
    // request with credentials. An empty settled list means the host was told neither success nor
    // failure, and the allocation stays pending.
    struct Case {
        uint32_t code;
        uint32_t state;
        std::vector<int> problems;
        std::vector<bool> settled;
    } cases[] = {
        {STUN_ERROR_UNAUTHORIZED, ALLOCATION_DESTROYED, {TURN_PROBLEM_ALLOCATE_401}, {false}},
        {STUN_ERROR_ADDRESS_FAMILY_NOT_SUPPORTED, ALLOCATION_DESTROYED, {}, {false}},
        {STUN_ERROR_INTEGRITY_CHECK_FAILURE,
         ALLOCATION_CREDENTIAL_PENDING,
         {TURN_PROBLEM_ALLOCATE_431},
         {}},
        {STUN_ERROR_UNKNOWN_USERNAME,
         ALLOCATION_CREDENTIAL_PENDING,
         {TURN_PROBLEM_ALLOCATE_436},
         {}},
        {STUN_ERROR_INSUFFICIENT_CAPACITY, ALLOCATION_CREDENTIAL_PENDING, {}, {}},
    };
    for (const Case& c : cases) {
        ts::ScriptedHost host;
        Allocation a;
        ts::pointAt(&a, "10.0.0.1", 5000, "10.0.0.3", 3478);
        ts::setCredentials(&a, "alice", "secret-turn-pw");
        TurnSession session(a, host);
        // First the challenge, then the scripted error to the request with
        // credentials (errors need no integrity).
        int answers = 0;
        // The first call answers 401 and later calls answer the row's code. In the first row both
        // are 401: the first is the normal challenge, while the second rejects the credentials and
        // ends the allocation.
        ts::Server server = [&](const Transaction& t) {
            uint8_t id[16];
            // The error must repeat the request's transaction id, by which the session matches an
            // answer to its request.
            t.message.getTransactionId(id);
            StunMessage m;
            m.begin(STUN_CLASS_ERROR, STUN_METHOD_ALLOCATE, id, 0, 0);
            m.addErrorCode(answers++ ? c.code : STUN_ERROR_UNAUTHORIZED, "Scripted");
            m.addAttribute(STUN_ATTR_REALM, "realm", 5);
            m.addAttribute(STUN_ATTR_NONCE, "nonce", 5);
            m.finish();
            return std::vector<uint8_t>(m.frame(), m.frame() + m.frameLength());
        };
        ASSERT_TRUE(session.allocate(false));
        // Exactly two answers means that none of these errors makes the session retry at once; a
        // retry would be answered too and raise the count.
        EXPECT_EQ(ts::pump(&host, &session, server), 2) << c.code;
        EXPECT_EQ(a.state, c.state) << c.code;
        EXPECT_EQ(host.problems, c.problems) << c.code;
        EXPECT_EQ(host.settled, c.settled) << c.code;
        EXPECT_EQ(a.lastAllocateErrorCode, c.code);
        // No refresh may be scheduled for an allocation that was not granted, whether it ended or
        // is still pending.
        EXPECT_EQ(a.refreshDeadline, 0u) << c.code;
    }
}

// The session version of the MS-TURN exchange. Setting msTurn on the base switches the session to
// the MS forms, and the connection id is taken from the grant without help from the test.
TEST_F(TurnSessionAlone, MsTurnOverUdpGrantsAConnectionAndAnActiveDestination) {
    ts::Replies replies;
    IceTest::FakeMsTurn turn(&replies);
    ts::ScriptedHost host;
    auto server = ts::inTest(&turn, &replies, &host);
    Allocation a;
    ts::pointAt(&a, "10.0.0.1", 5000, "10.0.0.3", 3478);
    a.base.msTurn = 1;
    ts::setCredentials(&a, "alice", "secret-turn-pw");
    TurnSession session(a, host);
    ASSERT_TRUE(session.allocate(false));
    ts::pump(&host, &session, server);
    ASSERT_EQ(a.state, ALLOCATION_ALLOCATED);
    EXPECT_TRUE(a.msConnectionIdKnown);
    EXPECT_EQ(a.msConnectionId[0], 0x33);
    EXPECT_TRUE(a.msBandwidthKnown);
    EXPECT_EQ(a.relayedPort, 50000);
    EXPECT_EQ(host.settled, std::vector<bool>{true});

    // An MS-TURN channel needs no ChannelBind: the first Send request opens it.
    Channel* channel = session.openChannel(IceTest::v4("10.0.0.9"), 7000);
    ASSERT_NE(channel, nullptr);
    // The success time is set as the channel is opened, before anything is pumped.
    EXPECT_EQ(channel->lastSuccess, host.clock);
    EXPECT_TRUE(host.outbox.empty());

    ASSERT_TRUE(session.setActiveDestination(IceTest::v4("10.0.0.9"), 7000));
    ts::pump(&host, &session, server);
    ASSERT_EQ(turn.activeDestinations.size(), 1u);
    // The recorded value is the first flag of the callback, true because no active destination was
    // granted before.
    EXPECT_EQ(host.activeDestinations, std::vector<bool>{true});
    EXPECT_EQ(a.activeDestinationSuccess, host.clock);
    for (const auto& t : host.transactions) EXPECT_FALSE(t->overMsTcp);
}

// The in-test server still receives each frame directly, with no real connection. The TCP side
// shows in the overMsTcp mark on the transactions and in what release does.
TEST_F(TurnSessionAlone, MsTurnOverTcpSendsOnItsConnectionAndEndsWithIt) {
    ts::Replies replies;
    IceTest::FakeMsTurn turn(&replies);
    ts::ScriptedHost host;
    auto server = ts::inTest(&turn, &replies, &host);
    Allocation a;
    ts::pointAt(&a, "10.0.0.1", 5000, "10.0.0.3", 443);
    a.base.msTurn = 1;
    a.base.transport = 2;
    a.msTcp = true;
    ts::setCredentials(&a, "alice", "secret-turn-pw");
    TurnSession session(a, host);
    ASSERT_TRUE(session.allocate(false));
    ts::pump(&host, &session, server);
    ASSERT_EQ(a.state, ALLOCATION_ALLOCATED);
    ASSERT_TRUE(session.setActiveDestination(IceTest::v4("10.0.0.9"), 7000));
    ts::pump(&host, &session, server);
    EXPECT_EQ(host.activeDestinations, std::vector<bool>{true});
    // Without this the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(host.transactions.empty());
    for (const auto& t : host.transactions) EXPECT_TRUE(t->overMsTcp);

    // The server ends a TCP allocation with its connection: no deallocation.
    size_t sent = host.sentLog.size();
    // No request is sent, so there is no answer to wait for: the state goes straight to
    // ALLOCATION_DESTROYED and released is counted within this call.
    ASSERT_TRUE(session.release());
    EXPECT_TRUE(host.outbox.empty());
    EXPECT_EQ(host.sentLog.size(), sent);
    // One call with a null keep, so no connection is spared.
    EXPECT_EQ(host.closedAllBut, std::vector<const AllocationTcpState*>{nullptr});
    EXPECT_EQ(a.state, ALLOCATION_DESTROYED);
    EXPECT_EQ(host.released, 1);
}

// Shows that giving up on a request clears the refresh and channel timers along with the
// allocation.
TEST_F(TurnSessionAlone, AnAbandonedRequestEndsTheAllocationAndItsTimers) {
    ts::Replies replies;
    IceTest::FakeClock clock(0);
    IceTest::FakeTurn turn(&replies, &clock, "example.org");
    ts::ScriptedHost host;
    auto server = ts::inTest(&turn, &replies, &host);
    Allocation a;
    ts::pointAt(&a, "10.0.0.1", 5000, "10.0.0.3", 3478);
    ts::setCredentials(&a, "alice", "secret-turn-pw");
    TurnSession session(a, host);
    ASSERT_TRUE(session.allocate(false));
    ts::pump(&host, &session, server);
    ASSERT_NE(session.openChannel(IceTest::v4("10.0.0.9"), 7000), nullptr);
    ts::pump(&host, &session, server);
    // Proves that a timer was running, so the UINT64_MAX expected afterwards is a real change.
    ASSERT_NE(session.nextDeadline(), UINT64_MAX);
    // Called by the test because this host does not retransmit and so has no point at which it
    // would give up by itself.
    session.requestAbandoned();
    EXPECT_EQ(a.state, ALLOCATION_DESTROYED);
    EXPECT_EQ(host.problems, std::vector<int>{TURN_PROBLEM_TRANSACTION_ABANDONED});
    EXPECT_EQ(session.nextDeadline(), UINT64_MAX);
    // The latest time that is still distinct from UINT64_MAX, the value for no deadline. Any
    // deadline left behind would be due by now and put a request in the outbox.
    session.onTimer(UINT64_MAX - 1);
    EXPECT_TRUE(host.outbox.empty());
}
