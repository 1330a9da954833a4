// Calls against the call-bridge simulator: a signed-in client that said
// hello joins a configured conference by URI and by numeric id; a wrong
// passcode keeps the call for a retry with the right one. The simulator
// publishes the join on the account's devices node and names it as the
// active call, which the device list and the client state carry to the
// models; leaving ends the participation on the service.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "client_core/calls_session/call_session.h"
#include "client_core/calls_session/client_state_models.h"
#include "client_core/calls_session/device_list.h"
#include "client_core/calls_session/device_list_models.h"
#include "client_core/client_state/client_state.h"
#include "client_core/models/tests/models_test_support.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/vn_messages_interop/requester.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_simulator.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

namespace Mc = VnManagementClientMessages;
namespace Models = ClientCore::Models;

const char kConference[] = "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f";
const char kScenario[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" } ],
  "conferences": [
    { "guid": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "name": "Weekly planning",
      "type": "scheduled", "uri": "weekly@example.test", "numericId": "4711",
      "passcode": "1357" } ]
})";

vn_guid guidOf(const char* t) {
    vn_guid g{};
    vn_guid_from_string(&g, t);
    return g;
}

// The call's twin records what it delivers.
class InteropCall : public Models::Testing::Twin<Models::Call> {
public:
    using Models::Testing::Twin<Models::Call>::Twin;
    void processModelEvent() override {
        std::unique_ptr<Models::ServerObjectEvent> event = nextEvent();
        if (event && event->kind == Models::SERVER_OBJECT_EVENT_AUTHENTICATION_FAILURE)
            ++authenticationFailures;
    }
    int authenticationFailures = 0;  // hub thread
};

class CallsInterop : public Models::Testing::ModelsTest {
protected:
    static void SetUpTestSuite() {
        XmppTest::initialiseProcess();
        if (!std::getenv("VN_BINARY_DIR")) {
            char self[4096];
            const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
            ASSERT_GT(n, 0);
            std::string dir(self, static_cast<size_t>(n));
            for (int up = 0; up < 3; ++up) dir = dir.substr(0, dir.rfind('/'));
            setenv("VN_BINARY_DIR", dir.c_str(), 1);
        }
        s_folder = TestSupport::makeTempFolder("vn-calls-");
        std::ofstream(s_folder + "/scenario.json") << kScenario;
        s_service = new TestSupport::BridgeSimulator();
        ASSERT_TRUE(s_service->start(s_folder + "/scenario.json")) << s_service->error();
        ASSERT_TRUE(XmppTest::trustCertificates(s_service->value("CA_FILE")));
    }
    static void TearDownTestSuite() {
        delete s_service;
        s_service = nullptr;
        TestSupport::runCommand("rm -rf '" + s_folder + "'");
    }

    void SetUp() override {
        ModelsTest::SetUp();
        ASSERT_NE(nullptr, s_service);
        bridge = s_service->value("BRIDGE_JID");
        client.configure(s_service->value("USER1") + "@" + s_service->value("DOMAIN"),
                         s_service->secret("PASS_FILE1"), "127.0.0.1",
                         static_cast<uint16_t>(s_service->port("C2S_PORT")));
        ASSERT_TRUE(client.signIn());
        VnMessages::RequestBuffer<Mc::kClientHelloBufferSize> hello;
        Mc::writeClientHello(hello, Mc::HelloRequest{Mc::kClientProtocolVersion, 60});
        auto answer = VnInterop::request<Mc::HelloResponseHandler, Mc::HelloResponse>(
            *client.client, bridge, Xmpp::IQ_GET, hello, "clientHello");
        ASSERT_TRUE(answer && answer->wait());
        ASSERT_EQ(0u, answer->code());

        Models::registerCallFactory([](Models::UserModels* u, const Models::CallCreation& c) {
            return static_cast<Models::Call*>(new InteropCall(u, c));
        });
        parameters.xmppClient = client.client;
        ASSERT_NE(make(), nullptr);
        user->setManagementServer(bridge.c_str());
        session = std::make_unique<ClientCore::VnControl::CallSession>(user, client.client);
        // What the session layer runs for the calls: the device list and the
        // account's own state.
        deviceModels =
            std::make_unique<ClientCore::VnControl::DeviceListModels>(user, session.get());
        char own[257] = {};
        const size_t ownLength = client.client->getBareJid(own, sizeof own);
        ASSERT_LT(ownLength, sizeof own);
        devices = std::make_unique<ClientCore::VnControl::DeviceList>(deviceModels.get(),
                                                                      client.client, own);
        stateModels = std::make_unique<ClientCore::VnControl::ClientStateModels>(user);
        clientState = ClientCore::Xmpp::createClientState(client.client, stateModels.get());
        ASSERT_NE(clientState, nullptr);
        clientState->subscribe(true);
        // The presence announces the nodes' "+notify" features: the service
        // then sends their items.
        client.client->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
        ASSERT_TRUE(client.client->sendPresenceStatus());
        hub().processAll();
    }
    void TearDown() override {
        if (clientState) clientState->subscribe(false);
        clientState.reset();
        devices.reset();
        deviceModels.reset();
        stateModels.reset();
        session.reset();
        ModelsTest::TearDown();
        client.signOut();
    }
    // Drives the hub until done holds or 20 s have passed.
    bool until(const std::function<bool()>& done) {
        return TestSupport::waitFor(
            [&] {
                hub().processAll();
                return done();
            },
            std::chrono::seconds(20));
    }
    // The simulator's devices item makes the call invited and its active
    // call item makes it the active call: in call. Leaving cancels the
    // participation, which the service withdraws from both nodes.
    void followToTheEnd(Models::Call* call) {
        EXPECT_TRUE(until([&] { return call->getState() == Models::CALL_STATE_IN_CALL; }))
            << s_service->log();
        EXPECT_EQ(devices->reportedCount(), 1u);
        EXPECT_EQ(user->getActiveCall(), call);
        call->leave();
        EXPECT_TRUE(until([&] { return user->getCallList()->enumerate(nullptr) == 0; }))
            << s_service->log();
        EXPECT_TRUE(until([&] { return devices->entryCount() == 0; }));
        EXPECT_EQ(user->getActiveCall(), nullptr);
        EXPECT_EQ(devices->queriesSent(), 1u);
    }
    bool joined(Models::Call* call) {
        vn_guid active{};
        return call->getActiveGuid(&active) && !vn_guid_null(&active);
    }

    static TestSupport::BridgeSimulator* s_service;
    static std::string s_folder;
    XmppTest::TestClient client;
    std::string bridge;
    std::unique_ptr<ClientCore::VnControl::CallSession> session;
    std::unique_ptr<ClientCore::VnControl::DeviceListModels> deviceModels;
    std::unique_ptr<ClientCore::VnControl::DeviceList> devices;
    std::unique_ptr<ClientCore::VnControl::ClientStateModels> stateModels;
    std::unique_ptr<ClientCore::Xmpp::ClientStateInterface> clientState;
};

TestSupport::BridgeSimulator* CallsInterop::s_service = nullptr;
std::string CallsInterop::s_folder;

TEST_F(CallsInterop, JoinsByUri) {
    Models::Call* call =
        user->joinConferenceByUri(guidOf(kConference), "weekly@example.test", "1357");
    ASSERT_NE(call, nullptr);
    EXPECT_TRUE(until([&] { return joined(call); })) << s_service->log();
    EXPECT_TRUE(until([&] { return user->getCallList()->enumerate(nullptr) == 1; }));
    followToTheEnd(call);
}

TEST_F(CallsInterop, JoinsByNumericIdAfterAWrongPasscode) {
    Models::Call* call = user->joinConferenceByNumericId(guidOf(kConference), "4711", "0000");
    ASSERT_NE(call, nullptr);
    auto* twin = dynamic_cast<InteropCall*>(call);
    ASSERT_NE(twin, nullptr);
    ASSERT_TRUE(until([&] { return twin->authenticationFailures == 1; })) << s_service->log();
    EXPECT_EQ(call->getState(), Models::CALL_STATE_CREATING);
    EXPECT_EQ(devices->entryCount(), 0u) << "a refused join is no device";
    EXPECT_FALSE(call->isDestroySignalled());
    ASSERT_TRUE(call->joinConference("1357"));
    EXPECT_TRUE(until([&] { return joined(call); })) << s_service->log();
    EXPECT_EQ(twin->authenticationFailures, 1);
    followToTheEnd(call);
}

}  // namespace
