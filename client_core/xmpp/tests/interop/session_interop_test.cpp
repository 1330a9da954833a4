// The session layer against the local service: prosody, coturn and the
// call-bridge simulator. A signed-in client's user models (with the models'
// Qt-free twins) run discovery through the session services: the bridge is
// found by component lookup, answers the pre-hello, accepts the hello
// (protocol 1, nextKeepalive 60) and then sees the TURN-server request and a
// keepalive. A bridge that leaves the pre-hello unanswered makes the
// discovery time out (reason 3) and start again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/vn_control/call_bridge_choice.h"
#include "client_core/vn_control/hello.h"
#include "client_core/vn_control/vn_control.h"
#include "client_core/xmpp/tests/interop/session_interop_fixture.h"

namespace {

using ClientCore::Models::UserModels;
using SessionInteropTest::StringWriter;

const char kScenario[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell", "first": "Alice", "last": "Liddell" } ]
})";
const char kSilentScenario[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" } ],
  "answers": { "clientPreHello": { "reply": "silence" } }
})";

class SessionInterop : public SessionInteropTest::SessionInteropFixture {};

TEST_F(SessionInterop, TheBridgeIsFoundGreetedAndKeptAlive) {
    ASSERT_TRUE(startService(kScenario));
    ASSERT_TRUE(signIn());
    makeModels();
    user->restartDiscovery();
    ASSERT_TRUE(pump([&] { return sawEvent(UserModels::EVENT_MANAGEMENT_SERVER_DISCOVERED); }))
        << service.log();
    char server[256];
    user->getManagementServer(server, sizeof server);
    EXPECT_EQ(service.value("BRIDGE_JID"), server);

    ASSERT_TRUE(pump([&] {
        std::vector<std::string> r = bridgeRequests();
        return count(r, "clientKeepalive") >= 1 && turn.count >= 0;
    })) << service.log();
    // In this order: pre-hello, hello, TURN servers, keepalive.
    EXPECT_EQ((std::vector<std::string>{"clientPreHello", "clientHello", "turnServerRequest",
                                        "clientKeepalive"}),
              firsts(bridgeRequests()))
        << service.log();
    EXPECT_EQ(1, turn.count.load());  // the local coturn

    const std::string sent = client.traffic.sentText();
    const size_t hello = sent.find("<clientHello ");
    ASSERT_NE(std::string::npos, hello);
    const std::string helloTag = sent.substr(hello, sent.find('>', hello) - hello);
    EXPECT_NE(std::string::npos, helloTag.find("protocol=\"1\"")) << helloTag;
    EXPECT_NE(std::string::npos, helloTag.find("nextKeepalive=\"60\"")) << helloTag;
    EXPECT_NE(std::string::npos, sent.find("nextKeepalive=\"60\"/>", hello + 1));

    StringWriter log;
    ClientCore::VnControl::writeCallBridgeChoiceLog(&log);
    EXPECT_EQ(0u, log.text.find("Choosing from 1 servers after ")) << log.text;
    EXPECT_NE(std::string::npos,
              log.text.find(" Chosen best server " + service.value("BRIDGE_JID")))
        << log.text;
    EXPECT_TRUE(hub().takeErrors().empty());
}

TEST_F(SessionInterop, ASilentBridgeTimesOutAndDiscoveryStartsAgain) {
    ASSERT_TRUE(startService(kSilentScenario));
    ASSERT_TRUE(signIn());
    client->setRequestTimeout(1500);
    makeModels();
    user->restartDiscovery();
    ASSERT_TRUE(pump([&] { return sawEvent(UserModels::EVENT_MANAGEMENT_SERVER_TIMED_OUT); }))
        << service.log();
    ASSERT_TRUE(pump([&] { return count(bridgeRequests(), "clientPreHello unanswered") >= 2; }))
        << service.log();
    EXPECT_EQ(0u, count(bridgeRequests(), "clientHello"));
    StringWriter log;
    ClientCore::VnControl::writeCallBridgeChoiceLog(&log);
    EXPECT_NE(std::string::npos, log.text.find(" Couldn't find a call bridge\n")) << log.text;
}

TEST_F(SessionInterop, TheProbesMeasureATurnServerAndABridgeAddress) {
    ASSERT_TRUE(startService(kScenario));
    const uint16_t port = static_cast<uint16_t>(service.port("TURN_PORT"));
    ASSERT_NE(0, port);
    vn_guid turnId{};
    ASSERT_EQ(0, vn_guid_create(&turnId));
    ClientCore::VnControl::CallBridgeCandidate bridge{"bridge.example.test", {}};
    IpAddress loopback;
    ASSERT_TRUE(ip_address_parse(&loopback, "127.0.0.1", 9));
    ClientCore::Media::resetCallBridgeProbes();
    // coturn answers the probes both as a TURN server and as a bridge address would.
    ClientCore::Media::addCallBridgeTurnProbe(turnId, "127.0.0.1", port);
    ClientCore::Media::addCallBridgeProbe(bridge, loopback, port);
    // A port nobody listens on stays unreachable.
    ClientCore::VnControl::CallBridgeCandidate silent{"silent.example.test", {}};
    ClientCore::Media::addCallBridgeProbe(silent, loopback, 9);
    EXPECT_EQ(3, ClientCore::Media::callBridgeProbeCount());
    EXPECT_TRUE(TestSupport::waitFor([&] {
        return ClientCore::Media::getProbeRoundTripTime(turnId) >= 0 &&
               ClientCore::Media::getCallBridgeRoundTripTime(bridge) >= 0;
    })) << "no round-trip time measured";
    EXPECT_EQ(-1, ClientCore::Media::getCallBridgeRoundTripTime(silent));
    ClientCore::Media::resetCallBridgeProbes();
    EXPECT_EQ(-1, ClientCore::Media::getProbeRoundTripTime(turnId));
}

}  // namespace
