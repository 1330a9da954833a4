// The session layer against the local service: prosody, coturn and the
// call-bridge simulator. A signed-in client's user models (with the models'
// Qt-free twins) run discovery through the session services: the bridge is
// found by component lookup, answers the pre-hello, accepts the hello
// (protocol 1, nextKeepalive 60) and then sees the TURN-server request and a
// keepalive. A bridge that leaves the pre-hello unanswered makes the
// discovery time out (reason 3) and start again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client_core/models/tests/model_twin.h"
#include "client_core/vn_control/call_bridge_choice.h"
#include "client_core/vn_control/hello.h"
#include "client_core/vn_control/vn_control.h"
#include "client_core/xmpp/session_services.h"
#include "common/text_utils/text_writer.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_simulator.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

using ClientCore::Models::UserModels;
using ClientCore::Models::Testing::TwinHub;

const char kScenario[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell", "first": "Alice", "last": "Liddell" } ]
})";
const char kSilentScenario[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" } ],
  "answers": { "clientPreHello": { "reply": "silence" } }
})";

class StringWriter : public TextWriter {
public:
    void writeBytes(const char* data, size_t length) override { text.append(data, length); }
    std::string text;
};

class TurnRecorder : public ClientCore::Xmpp::TurnServerConsumer {
public:
    void setTurnServers(const VnManagementClientMessages::TurnServerList& l) override {
        count = static_cast<int>(l.count);
    }
    void clearTurnServers() override { count = 0; }
    std::atomic<int> count{-1};
};

// One local service per test: each plays its own scenario.
class SessionInterop : public testing::Test {
protected:
    static void SetUpTestSuite() {
        XmppTest::initialiseProcess();
        // The simulator program is found through the build folder, two
        // levels above this executable.
        if (!std::getenv("VN_BINARY_DIR")) {
            char self[4096];
            const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
            ASSERT_GT(n, 0);
            std::string dir(self, static_cast<size_t>(n));
            for (int up = 0; up < 3; ++up) dir = dir.substr(0, dir.rfind('/'));
            setenv("VN_BINARY_DIR", dir.c_str(), 1);
        }
    }

    bool startService(const char* scenario) {
        folder = TestSupport::makeTempFolder("vn-session-");
        const std::string file = folder + "/scenario.json";
        std::ofstream(file) << scenario;
        if (!service.start(file)) {
            ADD_FAILURE() << service.error();
            return false;
        }
        return XmppTest::trustCertificates(service.value("CA_FILE"));
    }
    bool signIn() {
        client.configure(service.value("USER1") + "@" + service.value("DOMAIN"),
                         service.secret("PASS_FILE1"), "127.0.0.1",
                         static_cast<uint16_t>(service.port("C2S_PORT")));
        return client.signIn();
    }
    void makeModels() {
        hub().reset();
        hub().takeErrors();
        ClientCore::Models::registerModelFactories(ClientCore::Models::Testing::twinFactories());
        services =
            std::make_unique<ClientCore::Xmpp::SessionServices>(client.client, nullptr, &turn);
        ClientCore::Models::UserModelsParameters parameters;
        parameters.eventHandler = &hub();
        parameters.services = services.get();
        parameters.xmppClient = client.client;
        user = UserModels::create(parameters);
        ASSERT_NE(nullptr, user);
        hub().setUserModels(user);
        hub().processAll();
        hub().userEvents.clear();
    }
    void TearDown() override {
        if (user) {
            // As when the stream goes: no retry, then the final teardown.
            user->destroyAllModels(0);
            pump([&] { return user->getAwaitingHelloResponse() == 0; });
            user->shutDown();
            pump([&] { return hub().userModels() == nullptr; });
        }
        hub().reset();
        services.reset();
        client.signOut();
        service.stop();
        if (!folder.empty()) TestSupport::runCommand("rm -rf '" + folder + "'");
    }
    static TwinHub& hub() { return TwinHub::instance(); }
    // Plays the GUI thread (popping events and doing their follow-up) until done() holds.
    bool pump(const std::function<bool()>& done, int seconds = 30) {
        return TestSupport::waitFor(
            [&] {
                hub().processAll();
                return done();
            },
            std::chrono::seconds(seconds));
    }
    bool sawEvent(uint32_t kind) {
        for (uint32_t k : hub().userEvents)
            if (k == kind) return true;
        return false;
    }
    // The simulator's lines for requests from this client, element names only.
    std::vector<std::string> bridgeRequests() {
        std::vector<std::string> out;
        std::istringstream log(service.log());
        std::string line;
        while (std::getline(log, line)) {
            const size_t at = line.find("bridge-sim: ");
            if (at == std::string::npos) continue;
            const std::string rest = line.substr(at + 12);
            // Request lines only: "<element> from <jid>: <outcome>".
            if (rest.find(" from ") != rest.find(' ')) continue;
            out.push_back(rest.substr(0, rest.find(' ')) +
                          (rest.find("left unanswered") != std::string::npos ? " unanswered" : ""));
        }
        return out;
    }
    size_t count(const std::vector<std::string>& lines, const std::string& what) {
        size_t n = 0;
        for (const std::string& l : lines) n += l == what;
        return n;
    }

    TestSupport::BridgeSimulator service;
    std::string folder;
    XmppTest::TestClient client;
    TurnRecorder turn;
    std::unique_ptr<ClientCore::Xmpp::SessionServices> services;
    UserModels* user = nullptr;
};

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
    std::vector<std::string> requests = bridgeRequests();
    std::vector<std::string> firsts;
    for (const std::string& r : requests)
        if (count(firsts, r) == 0) firsts.push_back(r);
    EXPECT_EQ((std::vector<std::string>{"clientPreHello", "clientHello", "turnServerRequest",
                                        "clientKeepalive"}),
              firsts)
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
