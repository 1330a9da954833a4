// The check list on its own: no agent, no component, no socket. A scripted
// host records the checks it is asked to start (giving each a transaction)
// and the clock is moved by hand.
#include "protocols/ice/src/check_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/text_utils/vn_printf.h"
#include "platform/ip_address/ip_address.h"

using namespace Ice;

namespace {

// These tests drive a CheckList directly and watch it through the host it calls back. A test makes
// pairs with Fixture::pairsTo, calls the list, and then reads what ScriptedHost recorded: checks
// started, deadlines set and nominations answered. Time moves only when a test moves it, so before
// a tick that should start a check, host.clock is set to the same value that onTimer is given. The
// host owns the transactions while pairs hold plain pointers to them, which lets a test inspect a
// transaction after its pair is gone.
class ScriptedHost final : public CheckListHost {
public:
    uint64_t now() override { return clock; }
    void vlog(const char* format, va_list args) override {
        char line[512];
        vn_vsnprintf(line, sizeof line, format, args);
        logs.emplace_back(line);
    }
    bool controlling() override { return isControlling; }
    void startCheck(CandidatePair* pair) override {
        // Links pair and transaction both ways, because the list reaches the check through
        // pair->transaction and the tests follow check->pair back.
        started.push_back(pair);
        transactions.push_back(std::make_unique<Transaction>());
        transactions.back()->pair = pair;
        pair->transaction = transactions.back().get();
    }
    void deadlineSet(uint64_t due) override { deadlines.push_back(due); }
    void nominatedPairAnswered() override { ++nominationsAnswered; }

    // Starts above zero because zero means "none" in the values tested here, such as
    // firstSucceeded before a success and nextDeadline with nothing to start.
    uint64_t clock = 1000;
    bool isControlling = true;
    std::vector<CandidatePair*> started;
    // Held by unique_ptr so that growth of the vector never moves a Transaction that a pair points
    // to.
    std::vector<std::unique_ptr<Transaction>> transactions;
    std::vector<uint64_t> deadlines;
    int nominationsAnswered = 0;
    std::vector<std::string> logs;
};

IpAddress address(const char* text) {
    IpAddress a;
    // A text that does not parse marks the test as failed but does not stop it; the address is
    // still returned.
    EXPECT_TRUE(ip_address_parse(&a, text, std::strlen(text))) << text;
    return a;
}

Candidate candidate(uint32_t type, const char* ip, uint16_t port, uint32_t priority,
                    const char* foundation = "1") {
    // The braces zero the fields not set below. The default foundation "1" adds 1 to the pair
    // priority.
    Candidate c{};
    c.type = type;
    c.address = address(ip);
    c.port = port;
    c.priority = priority;
    vn_snprintf(c.foundation, sizeof c.foundation, "%s", foundation);
    return c;
}

// A local candidate on the base 10.0.0.1:5000.
LocalCandidate local(uint32_t type, const char* ip, uint16_t port, uint32_t priority,
                     const char* foundation = "1") {
    LocalCandidate l;
    l.candidate = candidate(type, ip, port, priority, foundation);
    l.baseAddress = address("10.0.0.1");
    l.basePort = 5000;
    return l;
}

// The host is declared before the list, which is built on a reference to it; members are destroyed
// in reverse order, so the list goes while its host still exists.
struct Fixture {
    ScriptedHost host;
    CheckList list{host, &host};

    // Pairs the base host candidate with remotes of the given priorities.
    std::vector<CandidatePair*> pairsTo(const std::vector<uint32_t>& remotePriorities) {
        std::vector<CandidatePair*> made;
        // Each remote gets its own port, so no two pairs share endpoints and none is pruned: {200,
        // 900, 500} gives ports 6000, 6001 and 6002. The result keeps the order of the argument,
        // not that of the list.
        uint16_t port = 6000;
        for (uint32_t priority : remotePriorities) {
            made.push_back(list.makePair(local(CANDIDATE_HOST, "10.0.0.1", 5000, 2000),
                                         candidate(CANDIDATE_HOST, "192.0.2.7", port++, priority),
                                         nullptr, __FILE__, __LINE__));
        }
        return made;
    }
};

}  // namespace

// G is the priority of the controlling side and D that of the controlled one. In the last case the
// local side is controlled, so G = 900 and D = 100: the minimum is 100, twice the maximum is 1800,
// and G > D adds 1 even though the local priority is the lower.
TEST(CheckList, PairPriorityFollowsTheControllingSideAndAddsTheLocalFoundation) {
    struct Case {
        bool controlling;
        uint32_t local, remote;
        const char* foundation;
        uint64_t expected;  // 2^32 min(G, D) + 2 max(G, D) + (G > D) + foundation
    } cases[] = {
        {true, 300, 200, "1", (uint64_t(200) << 32) + 600 + 1 + 1},
        {false, 300, 200, "1", (uint64_t(200) << 32) + 600 + 0 + 1},
        {true, 200, 200, "7", (uint64_t(200) << 32) + 400 + 0 + 7},
        {false, 100, 900, "0", (uint64_t(100) << 32) + 1800 + 1 + 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.host.isControlling = c.controlling;
        EXPECT_EQ(
            f.list.pairPriority(local(CANDIDATE_HOST, "10.0.0.1", 5000, c.local, c.foundation),
                                candidate(CANDIDATE_HOST, "192.0.2.7", 6000, c.remote)),
            c.expected)
            << "controlling " << c.controlling << " local " << c.local << " remote " << c.remote;
    }
}

TEST(CheckList, KeepsPairsByPriorityAndPrunesTheSameEndpointsByBase) {
    Fixture f;
    // The local priority of 2000 exceeds all three remotes, so the minimum in the high 32 bits is
    // the remote priority and the list order is 900, 500, 200.
    std::vector<CandidatePair*> made = f.pairsTo({200, 900, 500});
    ASSERT_EQ(f.list.size(), 3u);
    EXPECT_EQ(f.list.pairs()[0].get(), made[1]);
    EXPECT_EQ(f.list.pairs()[1].get(), made[2]);
    EXPECT_EQ(f.list.pairs()[2].get(), made[0]);
    EXPECT_EQ(made[0]->state, uint32_t(PAIR_FROZEN));

    // A server-reflexive candidate is compared by its base: of lower
    // priority than the host pair to the same remote, it is dropped.
    const Candidate remote = candidate(CANDIDATE_HOST, "192.0.2.7", 6000, 200);
    // Both pairs have the minimum 200, so twice the maximum decides: 2 * 1000 is below the host
    // pair's 2 * 2000. With 3000 below, 6000 beats 4000. A dropped pair is reported as nullptr.
    EXPECT_EQ(f.list.makePair(local(CANDIDATE_SERVER_REFLEXIVE, "198.51.100.1", 7000, 1000), remote,
                              nullptr, __FILE__, __LINE__),
              nullptr);
    EXPECT_EQ(f.list.size(), 3u);

    // Of higher priority, it takes the host pair's place and records it.
    CandidatePair* better =
        f.list.makePair(local(CANDIDATE_SERVER_REFLEXIVE, "198.51.100.1", 7000, 3000), remote,
                        nullptr, __FILE__, __LINE__);
    // From here made[0] is out of the list and its pointer is not used again.
    ASSERT_NE(better, nullptr);
    EXPECT_EQ(f.list.size(), 3u);
    EXPECT_TRUE(better->pruned);
    EXPECT_EQ(better->prunedLocal.candidate.type, uint32_t(CANDIDATE_HOST));
    EXPECT_EQ(f.list.findPair(address("198.51.100.1"), 7000, remote.address, remote.port), better);
    EXPECT_EQ(f.list.findPair(address("10.0.0.1"), 5000, remote.address, remote.port), nullptr);
}

TEST(CheckList, StartsOneCheckPerTickTriggeredChecksFirst) {
    Fixture f;
    std::vector<CandidatePair*> made = f.pairsTo({900, 800, 700, 100});
    f.list.performNextCheck();
    ASSERT_EQ(f.host.started, std::vector<CandidatePair*>{made[0]});
    EXPECT_EQ(made[0]->state, uint32_t(PAIR_IN_PROGRESS));
    EXPECT_EQ(made[0]->lastAttempted, 1000u);
    EXPECT_EQ(f.host.deadlines, std::vector<uint64_t>{1000 + CheckList::kPacingMs});

    // One millisecond before the deadline of 1020 nothing may start; the tick at 1020 itself does
    // start a check.
    f.list.onTimer(1019);
    EXPECT_EQ(f.host.started.size(), 1u);
    f.host.clock = 1020;
    f.list.onTimer(1020);
    ASSERT_EQ(f.host.started.size(), 2u);
    EXPECT_EQ(f.host.started[1], made[1]);

    // The lowest pair jumps the queue once triggered.
    f.list.triggerCheck(made[3]);
    // A second trigger must not queue the pair twice: the tick at 1060 starts made[2], not made[3]
    // again.
    f.list.triggerCheck(made[3]);
    f.host.clock = 1040;
    f.list.onTimer(1040);
    ASSERT_EQ(f.host.started.size(), 3u);
    EXPECT_EQ(f.host.started[2], made[3]);
    EXPECT_EQ(made[3]->state, uint32_t(PAIR_IN_PROGRESS));
    f.host.clock = 1060;
    f.list.onTimer(1060);
    ASSERT_EQ(f.host.started.size(), 4u);
    EXPECT_EQ(f.host.started[3], made[2]);
    // Every pair has its check in flight: the next tick starts nothing.
    f.host.clock = 1080;
    f.list.onTimer(1080);
    EXPECT_EQ(f.host.started.size(), 4u);
    EXPECT_EQ(f.list.nextDeadline(), 0u);
}

TEST(CheckList, PairStatesMoveThePairBetweenTheLists) {
    struct Case {
        uint32_t state;
        bool onCheckList, onValidList, keepsTransaction;
        uint64_t firstSucceeded, keepaliveFailure;
    } cases[] = {
        {PAIR_WAITING, true, false, true, 0, 900},
        {PAIR_IN_PROGRESS, false, false, true, 0, 900},
        {PAIR_SUCCEEDED, true, true, true, 1000, 0},
        {PAIR_FAILED, false, false, false, 0, 900},
    };
    for (const Case& c : cases) {
        Fixture f;
        CandidatePair* pair = f.pairsTo({500})[0];
        // Runs a real check first, so that the pair has a transaction for setPairState to keep or
        // drop.
        f.list.triggerCheck(pair);
        f.list.performNextCheck();
        ASSERT_NE(pair->transaction, nullptr);
        // Set by hand, together with the failure time and the place on the valid list, so that a
        // cleared value afterwards can only come from setPairState. Success alone clears
        // keepaliveFailure, and it stamps firstSucceeded with the clock, 1000.
        pair->onCheckList = true;
        pair->keepaliveFailure = 900;
        f.list.addValid(pair);
        EXPECT_TRUE(pair->onValidList);
        f.list.setPairState(pair, c.state);
        EXPECT_EQ(pair->onCheckList, c.onCheckList) << "state " << c.state;
        EXPECT_EQ(pair->onValidList, c.onValidList) << "state " << c.state;
        EXPECT_EQ(pair->transaction != nullptr, c.keepsTransaction) << "state " << c.state;
        EXPECT_EQ(pair->firstSucceeded, c.firstSucceeded) << "state " << c.state;
        EXPECT_EQ(pair->keepaliveFailure, c.keepaliveFailure) << "state " << c.state;
        EXPECT_EQ(f.list.validList().size(), c.onValidList ? 1u : 0u) << "state " << c.state;
    }
}

TEST(CheckList, NominationChecksNewValidPairsAndReportsAnsweredOnes) {
    Fixture f;
    std::vector<CandidatePair*> made = f.pairsTo({900, 100});
    for (CandidatePair* pair : made) {
        f.list.setPairState(pair, PAIR_SUCCEEDED);
        f.list.addValid(pair);
    }
    // Both checks start inside this one call, without a timer tick between them.
    f.list.refreshNomination();
    // Each valid pair is nominated with a triggered check of its own, the
    // pairs staying Succeeded; nothing is answered yet.
    EXPECT_TRUE(made[0]->nominated && made[1]->nominated);
    EXPECT_EQ(f.host.started, (std::vector<CandidatePair*>{made[0], made[1]}));
    EXPECT_EQ(made[1]->state, uint32_t(PAIR_SUCCEEDED));
    EXPECT_EQ(f.host.nominationsAnswered, 0);

    // Stands in for the answer to the nominating check. The second refresh reports it once and
    // starts no further check for pairs already nominated.
    made[1]->nominationAnswered = true;
    f.list.refreshNomination();
    EXPECT_EQ(f.host.nominationsAnswered, 1);
    EXPECT_EQ(f.host.started.size(), 2u);
}

TEST(CheckList, DestroyingAPairEndsItsCheckAndForgetsTheSelection) {
    Fixture f;
    std::vector<CandidatePair*> made = f.pairsTo({900, 100});
    f.list.performNextCheck();
    Transaction* check = made[0]->transaction;
    ASSERT_NE(check, nullptr);
    f.list.setSelected(made[0]);
    f.list.triggerCheck(made[1]);
    // Frees the pair, so only check, which the host owns, may be read afterwards.
    f.list.destroyPair(made[0]);
    EXPECT_TRUE(check->ended);
    EXPECT_EQ(check->pair, nullptr);
    EXPECT_EQ(f.list.selected(), nullptr);
    ASSERT_EQ(f.list.size(), 1u);

    // The check of a transaction that ended is forgotten by its pair.
    f.host.clock = 1020;
    f.list.onTimer(1020);
    ASSERT_NE(made[1]->transaction, nullptr);
    // Finds the pair by its transaction and clears the pointer; the Transaction object itself
    // stays with the host.
    f.list.forgetTransaction(made[1]->transaction);
    EXPECT_EQ(made[1]->transaction, nullptr);
    f.list.destroyAllPairs();
    EXPECT_TRUE(f.list.empty());
}
