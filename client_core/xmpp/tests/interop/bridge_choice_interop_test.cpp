// The call-bridge choice against the local service with two simulated
// bridges: both answer the pre-hello, one lists a host that answers the
// client's probes, the other only hosts that never answer (and no TURN
// server). After the wait for probes the reachable one is chosen, whichever
// of the two it is, and only it sees the hello (protocol 1, nextKeepalive
// 60), the TURN-server request and a keepalive. Two silent bridges make the
// discovery time out (reason 3) and send each a new pre-hello.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client_core/vn_control/call_bridge_choice.h"
#include "client_core/vn_control/hello.h"
#include "client_core/vn_control/vn_control.h"
#include "client_core/xmpp/tests/interop/session_interop_fixture.h"

namespace {

using ClientCore::Models::UserModels;
using SessionInteropTest::StringWriter;

const char kReachable[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" } ],
  "preHello": { "hosts": [ "reachable" ] }
})";
const char kDeadHosts[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" } ],
  "preHello": { "hosts": [ "unreachable", "unreachable" ], "turnServers": false }
})";
const char kSilent[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" } ],
  "answers": { "clientPreHello": { "reply": "silence" } }
})";

// The parameter: which of the two bridges (1 or 2) has the reachable host.
class BridgeChoiceInterop : public SessionInteropTest::SessionInteropFixture,
                            public testing::WithParamInterface<int> {};

TEST_P(BridgeChoiceInterop, TheReachableBridgeIsChosenAndGreeted) {
    const int reachable = GetParam();
    const int dead = 3 - reachable;
    ASSERT_TRUE(startService(reachable == 1 ? std::vector<std::string>{kReachable, kDeadHosts}
                                            : std::vector<std::string>{kDeadHosts, kReachable}));
    ASSERT_TRUE(signIn());
    makeModels();
    user->restartDiscovery();
    ASSERT_TRUE(pump([&] { return sawEvent(UserModels::EVENT_MANAGEMENT_SERVER_DISCOVERED); }))
        << service.log(1) << service.log(2);
    char server[256];
    user->getManagementServer(server, sizeof server);
    EXPECT_EQ(bridgeJid(reachable), server);

    // Both were asked; the choice waited for the probes and measured only
    // the reachable bridge's host.
    StringWriter log;
    ClientCore::VnControl::writeCallBridgeChoiceLog(&log);
    const std::string choice = log.text;
    ASSERT_EQ(0u, choice.find("Choosing from 2 servers after ")) << choice;
    EXPECT_GE(std::atoll(choice.c_str() + 30), 500) << choice;
    const std::string deadBlock =
        " Server " + bridgeJid(dead) + " (score (ignored) 100):\n  RTT direct: Unreachable\n";
    const size_t deadAt = choice.find(deadBlock);
    ASSERT_NE(std::string::npos, deadAt) << choice;
    // No way through a TURN server either: the next line is no "  RTT via".
    EXPECT_NE(0, choice.compare(deadAt + deadBlock.size(), 2, "  ")) << choice;
    EXPECT_EQ(std::string::npos, choice.find(" Server " + bridgeJid(reachable) +
                                             " (score (ignored) 100):\n  RTT direct: Unreachable"))
        << choice;
    EXPECT_NE(std::string::npos,
              choice.find("\n Chosen best server " + bridgeJid(reachable) + " with RTT "))
        << choice;

    // The chosen bridge: hello with the client's protocol and keepalive
    // time, then the TURN servers, then a keepalive.
    ASSERT_TRUE(pump([&] {
        return count(bridgeRequests(reachable), "clientKeepalive") >= 1 && turn.count >= 0;
    })) << service.log(reachable);
    EXPECT_EQ((std::vector<std::string>{"clientPreHello", "clientHello", "turnServerRequest",
                                        "clientKeepalive"}),
              firsts(bridgeRequests(reachable)))
        << service.log(reachable);
    char jid[400];
    const size_t length = client->getFullJid(jid, sizeof jid);
    const std::string self =
        "clientHello from " + std::string(jid, length < sizeof jid ? length : 0) + ": answered";
    EXPECT_EQ(1u, count(requestLines(reachable), self + " (protocol=1 nextKeepalive=60)"))
        << service.log(reachable);
    EXPECT_EQ(1, turn.count.load());

    // The other one only saw the pre-hello.
    EXPECT_EQ(std::vector<std::string>{"clientPreHello"}, firsts(bridgeRequests(dead)))
        << service.log(dead);
    EXPECT_TRUE(hub().takeErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(EitherBridge, BridgeChoiceInterop, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("FirstReachable")
                                                    : std::string("SecondReachable");
                         });

TEST_F(BridgeChoiceInterop, TwoSilentBridgesTimeOutAndAreAskedAgain) {
    ASSERT_TRUE(startService(std::vector<std::string>{kSilent, kSilent}));
    ASSERT_TRUE(signIn());
    client->setRequestTimeout(1500);
    makeModels();
    user->restartDiscovery();
    ASSERT_TRUE(pump([&] { return sawEvent(UserModels::EVENT_MANAGEMENT_SERVER_TIMED_OUT); }))
        << service.log(1) << service.log(2);
    StringWriter log;
    ClientCore::VnControl::writeCallBridgeChoiceLog(&log);
    EXPECT_EQ(0u, log.text.find("Choosing from 0 servers after ")) << log.text;
    EXPECT_NE(std::string::npos, log.text.find(" Couldn't find a call bridge\n")) << log.text;
    // Discovery starts again: each bridge gets a second pre-hello, neither a hello.
    for (int bridge = 1; bridge <= 2; ++bridge) {
        ASSERT_TRUE(pump([&] {
            return count(bridgeRequests(bridge), "clientPreHello unanswered") >= 2;
        })) << service.log(bridge);
        EXPECT_EQ(0u, count(bridgeRequests(bridge), "clientHello")) << service.log(bridge);
    }
}

}  // namespace
