// The session-layer interop tests' fixture: one local service per test
// (prosody, coturn and one call-bridge simulator per scenario), a signed-in
// client of ours, and its user models with the models' Qt-free twins, whose
// events the test thread pops as the GUI thread would.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client_core/models/tests/model_twin.h"
#include "client_core/xmpp/session_services.h"
#include "common/text_utils/text_writer.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_sim_fixture.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace SessionInteropTest {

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

class SessionInteropFixture : public testing::Test {
protected:
    using UserModels = ClientCore::Models::UserModels;

    static void SetUpTestSuite() { XmppTest::initialiseProcess(); }

    // One bridge per scenario text: the first is BRIDGE_JID, the n-th BRIDGEn_JID.
    bool startService(const std::vector<std::string>& scenarios) {
        if (service.startScenarios("vn-session-", scenarios, &XmppTest::trustCertificates))
            return true;
        ADD_FAILURE() << service.error();
        return false;
    }
    bool startService(const char* scenario) {
        return startService(std::vector<std::string>{scenario});
    }
    std::string bridgeJid(int bridge) const { return service.bridgeJid(bridge); }
    bool signIn() {
        client.configure(service.userJid(1), service.password(1), "127.0.0.1",
                         service.clientPort());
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
        // As when the stream goes: the requests still open (a pre-hello to
        // a silent bridge) end with it rather than at their time-out, then
        // no retry and the final teardown.
        client.signOut();
        if (user) {
            user->destroyAllModels(0);
            pump([&] { return user->getAwaitingHelloResponse() == 0; });
            user->shutDown();
            // Models that do not end are leaked (and the sanitizer's report
            // names only their allocations): what is left is printed.
            if (!pump([&] { return hub().userModels() == nullptr; })) {
                StringWriter left;
                UserModels::dumpAll(&left);
                fprintf(stderr, "session interop: the models did not end:\n%s\n",
                        left.text.c_str());
            }
        }
        hub().reset();
        services.reset();
        service.stop();
    }
    static ClientCore::Models::Testing::TwinHub& hub() {
        return ClientCore::Models::Testing::TwinHub::instance();
    }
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
    // Simulator n's request lines ("<element> from <jid>: <outcome>"), whole.
    std::vector<std::string> requestLines(int bridge = 1) {
        std::vector<std::string> out;
        std::istringstream log(service.log(bridge));
        std::string line;
        while (std::getline(log, line)) {
            const size_t at = line.find("bridge-sim: ");
            if (at == std::string::npos) continue;
            const std::string rest = line.substr(at + 12);
            if (rest.find(" from ") != rest.find(' ')) continue;
            out.push_back(rest);
        }
        return out;
    }
    // The same, element names only ("<element>[ unanswered]").
    std::vector<std::string> bridgeRequests(int bridge = 1) {
        std::vector<std::string> out;
        for (const std::string& rest : requestLines(bridge))
            out.push_back(rest.substr(0, rest.find(' ')) +
                          (rest.find("left unanswered") != std::string::npos ? " unanswered" : ""));
        return out;
    }
    static size_t count(const std::vector<std::string>& lines, const std::string& what) {
        size_t n = 0;
        for (const std::string& l : lines) n += l == what;
        return n;
    }
    // Each element once, in the order of its first request.
    static std::vector<std::string> firsts(const std::vector<std::string>& requests) {
        std::vector<std::string> out;
        for (const std::string& r : requests)
            if (count(out, r) == 0) out.push_back(r);
        return out;
    }

    TestSupport::BridgeSimFixture service;
    XmppTest::TestClient client;
    TurnRecorder turn;
    std::unique_ptr<ClientCore::Xmpp::SessionServices> services;
    UserModels* user = nullptr;
};

}  // namespace SessionInteropTest
