// The session services between real user models (with the models' Qt-free
// twins) and a fake stream: discovery, hello, the follow-up the models ask
// for (TURN servers, status watch, keepalives) and the events the reports
// become.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client_core/contacts_session/server_contact_list.h"
#include "client_core/models/contact.h"
#include "client_core/models/tests/model_twin.h"
#include "client_core/vn_control/call_bridge_choice.h"
#include "client_core/vn_control/tests/session_fakes.h"
#include "client_core/xmpp/session_services.h"
#include "common/text_utils/text_writer.h"
#include "common/vn_environment/vn_mutex.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/test_support/wait_for.h"

namespace {

using ClientCore::Models::UserModels;
using ClientCore::Models::Testing::TwinHub;
using SessionTest::ns;

const char kBridge[] = "bridge.example.test";

class TurnRecorder : public ClientCore::Xmpp::TurnServerConsumer {
public:
    void setTurnServers(const VnManagementClientMessages::TurnServerList& l) override {
        VnStdLock hold(mutex);
        calls.push_back("set " + std::to_string(l.count));
    }
    void clearTurnServers() override {
        VnStdLock hold(mutex);
        calls.push_back("clear");
    }
    VnStdMutex mutex;
    std::vector<std::string> calls;
};

class ContactListRecorder : public ClientCore::VnControl::ContactListInterface {
public:
    void setServerAddress(const char* jid) override { server = jid ? jid : ""; }
    void setLowTraffic(bool) override {}
    bool addContact(const VnManagementClientMessages::ContactDetails&,
                    Xmpp::IqResponseHandler*) override {
        return false;
    }
    bool modifyContact(const VnManagementClientMessages::ContactEntry&) override { return false; }
    bool removeContact(const vn_guid&) override { return false; }
    std::string server;
};

class SessionServicesTest : public testing::Test {
protected:
    void SetUp() override {
        ClientCore::Media::setCallBridgeChooser(&chooser);
        services.setContactList(&contacts);
        hub().reset();
        hub().takeErrors();
        ClientCore::Models::registerModelFactories(ClientCore::Models::Testing::twinFactories());
        ClientCore::Models::UserModelsParameters parameters;
        parameters.eventHandler = &hub();
        parameters.services = &services;
        parameters.xmppClient = &stream;
        user = UserModels::create(parameters);
        ASSERT_NE(nullptr, user);
        hub().setUserModels(user);
        hub().processAll();
        hub().userEvents.clear();
    }
    void TearDown() override {
        if (hub().userModels()) {
            // Discovery still running ends with nothing found.
            for (int round = 0; round < 10; ++round) {
                answerEverything();
                hub().processAll();
                if (!stream.finishPendingLookups()) break;
                hub().processAll();
            }
            user->shutDown();
            for (int round = 0; round < 100 && hub().userModels(); ++round) {
                hub().processAll();
                answerEverything();
            }
            EXPECT_EQ(nullptr, hub().userModels()) << "models were left alive";
        }
        answerEverything();
        EXPECT_TRUE(hub().takeErrors().empty());
        hub().reset();
        ClientCore::Media::setCallBridgeChooser(nullptr);
    }
    static TwinHub& hub() { return TwinHub::instance(); }
    // Times out every IQ still waiting (as a stream that went away would).
    void answerEverything() {
        for (size_t i = 0; i < stream.sent().size(); ++i) stream.deliverTimeout(i);
    }
    std::vector<uint32_t> events() {
        hub().processAll();
        std::vector<uint32_t> out;
        out.swap(hub().userEvents);
        return out;
    }
    bool answer(const char* element, const std::string& payload) {
        long i = stream.find(kBridge, element);
        return i >= 0 && stream.deliverResult(static_cast<size_t>(i), payload);
    }
    // Discovery up to the discovered event being handled.
    void discover() {
        user->restartDiscovery();
        stream.finishLookup({kBridge, "pubsub.example.test"});
        ASSERT_TRUE(stream.deliverError(
            static_cast<size_t>(stream.find("pubsub.example.test", "clientPreHello")),
            Xmpp::STANZA_ERROR_SERVICE_UNAVAILABLE));
        ASSERT_TRUE(answer("clientPreHello",
                           "<clientPreHelloResponse xmlns=\"" + ns() + "\" score=\"3\"/>"));
        ASSERT_TRUE(answer("clientHello",
                           "<clientHelloResponse xmlns=\"" + ns() +
                               "\" protocol=\"1\"><pubsub server=\"pubsub.example.test\" "
                               "node=\"status/bridge\"/><name><first>Alice</first><last>Liddell</last>"
                               "<display>Alice L.</display></name>"
                               "</clientHelloResponse>"));
        EXPECT_EQ(std::vector<uint32_t>{UserModels::EVENT_MANAGEMENT_SERVER_DISCOVERED}, events());
    }

    SessionTest::SessionStream stream;
    SessionTest::FakeChooser chooser;
    SessionTest::TestClock clock;
    TurnRecorder turn;
    ContactListRecorder contacts;
    ClientCore::Xmpp::SessionServices services{&stream, clock.timers, &turn};
    UserModels* user = nullptr;
};

TEST_F(SessionServicesTest, AHelloLeadsToTurnServersStatusWatchAndKeepalives) {
    discover();
    char server[256];
    user->getManagementServer(server, sizeof server);
    EXPECT_STREQ(kBridge, server);
    EXPECT_EQ(kBridge, contacts.server);

    const std::vector<XmppTesting::SentIq> sent = stream.sent();
    std::vector<std::string> toBridge;
    for (const XmppTesting::SentIq& iq : sent) {
        if (iq.to != kBridge) continue;
        const size_t end = iq.payload.find_first_of(" />", 1);
        toBridge.push_back(iq.payload.substr(1, end - 1));
    }
    EXPECT_EQ((std::vector<std::string>{"clientPreHello", "clientHello", "turnServerRequest",
                                        "clientKeepalive"}),
              toBridge);
    EXPECT_NE(std::string::npos,
              sent[stream.find(kBridge, "clientKeepalive")].payload.find("nextKeepalive=\"60\""));
    // The status node the hello named is watched on its server.
    bool watched = false;
    for (size_t i = 0; i < stream.subscriptionCount(); ++i) {
        XmppTesting::Subscription& s = stream.subscription(i);
        watched = watched || (s.node == "status/bridge" && s.server == "pubsub.example.test");
    }
    EXPECT_TRUE(watched);

    EXPECT_EQ(1, user->getAwaitingHelloResponse());  // the TURN request
    ASSERT_TRUE(answer("turnServerRequest", "<turnServerResponse xmlns=\"" + ns() + "\"/>"));
    EXPECT_EQ(std::vector<std::string>{"clear"}, turn.calls);  // no server is as good as none
    EXPECT_EQ(0, user->getAwaitingHelloResponse());
}

TEST_F(SessionServicesTest, TheHelloGivesTheLocalContactItsNames) {
    discover();
    ClientCore::Models::Contact* local = user->getLocalContact();
    ASSERT_NE(nullptr, local);
    EXPECT_EQ("Alice", local->getFirstName());
    EXPECT_EQ("Liddell", local->getLastName());
    EXPECT_EQ("Alice L.", local->getDisplayName());
    const std::vector<std::string>& eventLog =
        ClientCore::Models::Testing::twinBaseOf(local)->eventLog;
    EXPECT_NE(eventLog.end(), std::find(eventLog.begin(), eventLog.end(), "displayName"));
}

TEST_F(SessionServicesTest, ASilentBridgeTimesOutAndDiscoveryStartsAgain) {
    user->restartDiscovery();
    stream.finishLookup({kBridge});
    ASSERT_TRUE(stream.deliverTimeout(static_cast<size_t>(stream.find(kBridge, "clientPreHello"))));
    EXPECT_EQ(std::vector<uint32_t>{UserModels::EVENT_MANAGEMENT_SERVER_TIMED_OUT}, events());
    EXPECT_EQ(2u, stream.lookupCount());  // a new pre-hello
    stream.finishLookup({kBridge});
    EXPECT_GE(stream.find(kBridge, "clientPreHello"), 0);
}

TEST(SessionServicesRetry, PausesGrowFromNoneTo128Seconds) {
    using ClientCore::Xmpp::SessionServices;
    const std::vector<uint64_t> expected = {0,     500,   1000,  2000,   4000,  8000,
                                            16000, 32000, 64000, 128000, 128000};
    for (uint32_t n = 0; n < expected.size(); ++n) {
        EXPECT_EQ(expected[n], SessionServices::retryPauseMs(n)) << n;
    }
    EXPECT_EQ(128000u, SessionServices::retryPauseMs(1000000));
}

// A bridge that stopped while the server stays up: the server answers for it
// at once with a temporary error. Discovery is tried again, after growing
// pauses, until the bridge is back; the session is not ended.
TEST_F(SessionServicesTest, ABridgeTheServerCannotReachIsAskedAgainUntilItIsBack) {
    user->restartDiscovery();
    auto unreachable = [&] {
        stream.finishLookup({kBridge});
        return stream.deliverError(static_cast<size_t>(stream.find(kBridge, "clientPreHello")),
                                   Xmpp::STANZA_ERROR_REMOTE_SERVER_TIMEOUT,
                                   Xmpp::STANZA_ERROR_TYPE_WAIT);
    };
    std::vector<uint32_t> seen;
    auto timedOut = [&] {
        for (uint32_t e : events()) seen.push_back(e);
        return seen == std::vector<uint32_t>{UserModels::EVENT_MANAGEMENT_SERVER_TIMED_OUT};
    };
    ASSERT_TRUE(unreachable());
    EXPECT_TRUE(timedOut());  // the first failure is reported at once
    EXPECT_EQ(2u, stream.lookupCount());
    for (uint64_t pause : {500u, 1000u}) {
        seen.clear();
        ASSERT_TRUE(unreachable());
        clock.advance(pause - 1);
        EXPECT_TRUE(events().empty()) << pause;  // held back for the pause
        clock.advance(1);
        ASSERT_TRUE(TestSupport::waitFor(timedOut)) << pause;
    }
    EXPECT_EQ(4u, stream.lookupCount());
    // The bridge is back.
    stream.finishLookup({kBridge});
    ASSERT_TRUE(
        answer("clientPreHello", "<clientPreHelloResponse xmlns=\"" + ns() + "\" score=\"3\"/>"));
    ASSERT_TRUE(
        answer("clientHello", "<clientHelloResponse xmlns=\"" + ns() + "\" protocol=\"1\"/>"));
    EXPECT_EQ(std::vector<uint32_t>{UserModels::EVENT_MANAGEMENT_SERVER_DISCOVERED}, events());
}

// A report held back for its pause comes at once when the stream is lost:
// nothing is retried while it is down, and the reconnection starts anew.
TEST_F(SessionServicesTest, AHeldBackRetryEndsWhenTheStreamIsLost) {
    user->restartDiscovery();
    for (int i = 0; i < 2; ++i) {
        stream.finishLookup({kBridge});
        ASSERT_TRUE(stream.deliverError(static_cast<size_t>(stream.find(kBridge, "clientPreHello")),
                                        Xmpp::STANZA_ERROR_SERVICE_UNAVAILABLE,
                                        Xmpp::STANZA_ERROR_TYPE_WAIT));
        hub().processAll();
    }
    hub().userEvents.clear();
    const size_t lookups = stream.lookupCount();
    user->destroyAllModels(Xmpp::DISCONNECT_STREAM_ERROR);
    const std::vector<uint32_t> got = events();
    EXPECT_NE(got.end(),
              std::find(got.begin(), got.end(), UserModels::EVENT_MANAGEMENT_SERVER_TIMED_OUT));
    EXPECT_EQ(lookups, stream.lookupCount());  // no pre-hello while the stream is down
    EXPECT_EQ(0, user->getAwaitingHelloResponse());
    user->restartDiscovery();  // the stream is back: discovery starts again
    EXPECT_EQ(lookups + 1, stream.lookupCount());
}

// The hello answer's bookkeeping takes the tree lock once at a time: the
// debug mutex sees no recursive lock.
TEST_F(SessionServicesTest, TheHelloAnswerTakesTheTreeLockWithoutRecursion) {
    const bool debugging = vn_mutex_get_debugging();
    vn_mutex_set_debugging(true);
    testing::internal::CaptureStderr();
    discover();
    const std::string reports = testing::internal::GetCapturedStderr();
    vn_mutex_set_debugging(debugging);
    EXPECT_EQ(std::string::npos, reports.find("recursive mutex lock")) << reports;
}

TEST_F(SessionServicesTest, NoBridgeAtAllEndsWithNoManagementServer) {
    user->restartDiscovery();
    stream.finishLookup({});  // the pre-hello finds nothing: a hello to every bridge follows
    ASSERT_EQ(2u, stream.lookupCount());
    stream.finishLookup({});
    EXPECT_EQ(std::vector<uint32_t>{UserModels::EVENT_NO_MANAGEMENT_SERVER}, events());
    EXPECT_EQ(0, user->getAwaitingHelloResponse());
}

TEST_F(SessionServicesTest, ProfileAndKeepaliveReportsBecomeEvents) {
    discover();
    ASSERT_TRUE(answer("turnServerRequest", "<turnServerResponse xmlns=\"" + ns() + "\"/>"));
    // The profile of the own account.
    XmppTesting::Subscription& profile = stream.subscription(0);
    ASSERT_NE(std::string::npos, profile.node.find("/management/user_profile"));
    profile.receiver->itemStart(&profile, "alice@example.test", 18, "current", 7);
    Xml::XmlParser parser;
    parser.setClient(profile.receiver);
    const std::string item =
        "<userProfile xmlns=\"" + ns() +
        "\"><permissions><canChat enabled=\"false\"/></permissions></userProfile>";
    ASSERT_TRUE(parser.parse(item.data(), static_cast<int>(item.size()), true));
    EXPECT_EQ(std::vector<uint32_t>{UserModels::EVENT_USER_PROFILE_RECEIVED}, events());
    VnManagementClientMessages::UserProfile permissions{};
    user->getUserPermissions(&permissions);
    EXPECT_FALSE(permissions.canChat);
    EXPECT_TRUE(permissions.canCreateCall);

    // A confirmed keepalive, then one that fails: a new pre-hello when idle.
    ASSERT_TRUE(answer("clientKeepalive", ""));
    clock.advance(30000);
    ASSERT_TRUE(stream.waitSent([](const std::vector<XmppTesting::SentIq>& s) {
        size_t n = 0;
        for (const auto& iq : s) n += iq.payload.find("clientKeepalive") != std::string::npos;
        return n >= 2;
    }));
    ASSERT_TRUE(stream.deliverError(static_cast<size_t>(stream.find(kBridge, "clientKeepalive")),
                                    Xmpp::STANZA_ERROR_NOT_AUTHORIZED));
    EXPECT_EQ(std::vector<uint32_t>{UserModels::EVENT_KEEPALIVE_FAILED}, events());
    EXPECT_EQ(2u, stream.lookupCount());
}

TEST_F(SessionServicesTest, AHelloNamingTheSameStatusNodeKeepsTheWatch) {
    discover();
    ASSERT_TRUE(answer("turnServerRequest", "<turnServerResponse xmlns=\"" + ns() + "\"/>"));
    const size_t subscriptions = stream.subscriptionCount();
    XmppTesting::Subscription* status = nullptr;
    for (size_t i = 0; i < subscriptions; ++i) {
        if (stream.subscription(i).node == "status/bridge") status = &stream.subscription(i);
    }
    ASSERT_NE(nullptr, status);
    // The bridge comes back up: the models say hello to it again.
    FixedTextBuffer<256> up;
    VnManagementClientMessages::writeServerUp(up);
    ASSERT_TRUE(stream.deliverItem(*status, "status", up.text()));
    EXPECT_EQ(std::vector<uint32_t>{UserModels::EVENT_SERVER_STATUS}, events());
    ASSERT_TRUE(
        answer("clientHello", "<clientHelloResponse xmlns=\"" + ns() +
                                  "\" protocol=\"1\"><pubsub server=\"pubsub.example.test\" "
                                  "node=\"status/bridge\"/></clientHelloResponse>"));
    EXPECT_EQ(std::vector<uint32_t>{UserModels::EVENT_MANAGEMENT_SERVER_DISCOVERED}, events());
    // Same server and node: the watch is left as it is.
    EXPECT_EQ(subscriptions, stream.subscriptionCount());
    EXPECT_TRUE(status->active());
}

}  // namespace
