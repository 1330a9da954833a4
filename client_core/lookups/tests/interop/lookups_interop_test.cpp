// The two-phase lookups and the recent calls against the local service
// (prosody, coturn and the call-bridge simulator): a signed-in client that
// said hello looks conferences up by address and meeting id, searches a
// directory the simulator answers in batches, schedules a conference and
// invites to it, and a conference it joins comes back on its recent-calls
// node as a recent call of its model tree with an item of its own on the
// activity list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

// The session layer's headers first: their Xmpp names the stream's
// namespace, which the models' ClientCore::Xmpp would hide.
#include "client_core/lookups/conference_lookups.h"
#include "client_core/server_lists/recent_list.h"
#include "client_core/vn_control/message_handlers.h"
// The models after them.
#include "client_core/models/activity_list.h"
#include "client_core/models/activity_list_item.h"
#include "client_core/models/recent_call.h"
#include "client_core/models/scheduled_call.h"
#include "client_core/models/tests/model_twin.h"
#include "client_core/xmpp/session_entry.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_management_client_messages/call_messages.h"
#include "protocols/vn_messages_interop/requester.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_sign_in/bridge_sign_in.h"
#include "tools/test_support/bridge_sim_fixture.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

namespace Mc = VnManagementClientMessages;
namespace Vc = ClientCore::VnControl;
namespace Models = ClientCore::Models;

const char kConference[] = "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f";
const char kScenario[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" } ],
  "conferences": [
    { "guid": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "name": "Weekly planning",
      "type": "scheduled", "uri": "weekly@example.test", "numericId": "4711",
      "passcode": "1357", "instance": "5b0c7e2a-9d14-4f3b-8a26-c1e9d7f40b58" } ],
  "directory": [
    { "name": "Ann Archer", "jid": "ann@example.test" },
    { "name": "Ben Baker", "jid": "ben@example.test" },
    { "name": "Cy Carter", "jid": "cy@example.test" },
    { "name": "Di Dyer", "jid": "di@example.test" },
    { "name": "Ed Eaton", "jid": "ed@example.test" },
    { "name": "Zed Other", "jid": "zed@elsewhere.test" } ]
})";

// Reports arrive on the receive thread; the test thread waits for them.
class Recorder : public Vc::ConferenceUriLookupResponseHandler,
                 public Vc::CorporateDirectoryLookupResponseHandler {
public:
    void uriLookupSucceeded(const Mc::ConferenceUriLookupResultRequest& result) override {
        char guid[36];
        vn_guid_format(guid, &result.configuredGuid);
        add(std::string("succeeded ") + result.name + " " + std::string(guid, 36) +
            (result.passcodeProtected ? " passcode" : ""));
    }
    void uriLookupFailed() override { add("failed"); }
    void entryReceived(uint32_t value, const Mc::DirectoryServiceRecord& record) override {
        add("entry " + std::to_string(value) + " " + record.jid);
    }
    void partialResults(uint32_t value) override { add("partial " + std::to_string(value)); }
    void searchComplete(uint32_t value, bool more) override {
        add("complete " + std::to_string(value) + (more ? " more" : " all"));
    }
    void add(const std::string& line) {
        VnStdLock hold(m_mutex);
        m_lines.push_back(line);
    }
    // Waits until the last line starts with prefix; the lines so far.
    std::vector<std::string> waitUntil(const std::string& prefix) {
        TestSupport::waitFor(
            [&] {
                VnStdLock hold(m_mutex);
                return !m_lines.empty() && m_lines.back().rfind(prefix, 0) == 0;
            },
            std::chrono::seconds(20));
        VnStdLock hold(m_mutex);
        std::vector<std::string> out;
        out.swap(m_lines);
        return out;
    }

private:
    VnStdMutex m_mutex;
    std::vector<std::string> m_lines VN_GUARDED_BY(m_mutex);
};

class LookupsInterop : public testing::Test {
protected:
    static void SetUpTestSuite() {
        XmppTest::initialiseProcess();
        s_service = new TestSupport::BridgeSimFixture();
        ASSERT_TRUE(
            s_service->startScenarios("vn-lookups-", {kScenario}, &XmppTest::trustCertificates))
            << s_service->error();
    }
    static void TearDownTestSuite() {
        delete s_service;
        s_service = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(nullptr, s_service);
        bridge = s_service->bridgeJid();
        handlers = Vc::registerMessageHandlers(client.client);
        ASSERT_NE(nullptr, handlers);
        ASSERT_EQ("", TestSupport::signInWithHello(*s_service, 1, client));
    }
    void TearDown() override {
        client.signOut();
        Vc::unregisterMessageHandlers(handlers);
        EXPECT_EQ(0u, Vc::pendingConferenceUriLookups());
        EXPECT_EQ(0u, Vc::pendingDirectorySearches());
    }

    static TestSupport::BridgeSimFixture* s_service;
    XmppTest::TestClient client;
    Vc::MessageHandlers* handlers = nullptr;
    std::string bridge;
};

TestSupport::BridgeSimFixture* LookupsInterop::s_service = nullptr;

TEST_F(LookupsInterop, ConferenceUriLookupFindsByAddressAndMeetingId) {
    struct Case {
        const char* term;
        uint32_t type;
        std::string expected;
    };
    const std::string found = std::string("succeeded Weekly planning ") + kConference + " passcode";
    const Case cases[] = {
        {"weekly@example.test", Mc::URI_LOOKUP_URI, found},
        {"4711", Mc::URI_LOOKUP_MEETING_ID, found},
        {"4711", Mc::URI_LOOKUP_ALL, found},
        {"4711", Mc::URI_LOOKUP_URI, "failed"},
        {"nowhere@example.test", Mc::URI_LOOKUP_ALL, "failed"},
    };
    Recorder recorder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        ASSERT_NE(nullptr, Vc::startConferenceUriLookup(c.term, c.type, &recorder, client.client,
                                                        bridge.c_str()));
        EXPECT_EQ(std::vector<std::string>{c.expected}, recorder.waitUntil(c.expected.substr(0, 6)))
            << s_service->log();
    }
}

// A bridge that does not know the client (it restarted since the client's
// hello) refuses the lookup as not-authorized: the lookup says hello to it
// again and asks once more, so an existing conference is still found, and
// a missing one is still reported as not found.
TEST_F(LookupsInterop, ALookupRefusedForWantOfHelloSaysHelloAgainAndIsAnswered) {
    // A second login of the same user: the bridge knows each login by its
    // full address, and has had no hello from this one.
    XmppTest::TestClient fresh;
    Vc::MessageHandlers* freshHandlers = Vc::registerMessageHandlers(fresh.client);
    ASSERT_NE(nullptr, freshHandlers);
    ASSERT_EQ("", TestSupport::signInAs(*s_service, 1, fresh));
    const std::string found = std::string("succeeded Weekly planning ") + kConference + " passcode";
    struct Case {
        const char* term;
        std::string expected;
    };
    // The first case meets the bridge without a session; the second after
    // the renewed hello.
    const Case cases[] = {{"weekly@example.test", found}, {"nowhere@example.test", "failed"}};
    Recorder recorder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        ASSERT_NE(nullptr, Vc::startConferenceUriLookup(c.term, Mc::URI_LOOKUP_ALL, &recorder,
                                                        fresh.client, bridge.c_str()));
        EXPECT_EQ(std::vector<std::string>{c.expected}, recorder.waitUntil(c.expected.substr(0, 6)))
            << s_service->log();
    }
    fresh.signOut();
    Vc::unregisterMessageHandlers(freshHandlers);
}

TEST_F(LookupsInterop, DirectorySearchArrivesInBatches) {
    Recorder recorder;
    ASSERT_NE(nullptr,
              Vc::startDirectorySearch("EXAMPLE", 9, &recorder, client.client, bridge.c_str()));
    EXPECT_EQ(
        (std::vector<std::string>{"entry 9 ann@example.test", "entry 9 ben@example.test",
                                  "partial 9", "entry 9 cy@example.test", "entry 9 di@example.test",
                                  "partial 9", "entry 9 ed@example.test", "complete 9 all"}),
        recorder.waitUntil("complete"))
        << s_service->log();

    // Nothing matches: one empty batch that completes the search.
    ASSERT_NE(nullptr,
              Vc::startDirectorySearch("nobody", 10, &recorder, client.client, bridge.c_str()));
    EXPECT_EQ(std::vector<std::string>{"complete 10 all"}, recorder.waitUntil("complete"));
}

// The recent-calls node feeds the tree as the user models' handler would.
// The session layer's entry, so that the models' requests go out.
class EntryServices : public ClientCore::Models::UserModelsServices {
public:
    ClientCore::VnControl::SessionEntryInterface* sessionEntry() override {
        return &ClientCore::Xmpp::sessionLayerEntry();
    }
};

class RecentFeed : public Vc::RecentListEventHandler {
public:
    explicit RecentFeed(Models::UserModels* user) : m_user(user) {}
    void recentCallReceived(const char* itemId, const Mc::RecentInvitation& call) override {
        ClientCore::Models::TreeLock tree(*m_user);
        Models::recentCallReceived(m_user, itemId, call);
    }

private:
    Models::UserModels* const m_user;
};

TEST_F(LookupsInterop, AJoinedConferenceBecomesARecentCallWithAnItem) {
    using namespace Models::Testing;
    TwinHub& hub = TwinHub::instance();
    hub.reset();
    Models::registerModelFactories(twinFactories());
    Models::ActivityModelFactories factories;
    factories.newActivityListItem = [](Models::UserModels* u) -> Models::ActivityListItem* {
        return new Twin<Models::ActivityListItem>(u);
    };
    factories.newRecentCall = [](Models::UserModels* u, const char* id,
                                 const Mc::RecentInvitation& e) -> Models::RecentCall* {
        return new Twin<Models::RecentCall>(u, id, e);
    };
    Models::registerActivityModelFactories(factories);
    Models::UserModelsParameters parameters;
    parameters.eventHandler = &hub;
    Models::UserModels* user = Models::UserModels::create(parameters);
    ASSERT_NE(nullptr, user);
    hub.setUserModels(user);
    {
        RecentFeed feed(user);
        std::unique_ptr<Vc::RecentListInterface> recent(
            Vc::createRecentListReceiver(&feed, client.client));
        client->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
        client->sendPresenceStatus();

        Mc::CallConferenceRequest join{};
        vn_guid_from_string(&join.configuredGuid, kConference);
        snprintf(join.uri, sizeof join.uri, "weekly@example.test");
        snprintf(join.passcode, sizeof join.passcode, "1357");
        VnMessages::RequestBuffer<Mc::kCallConferenceBufferSize> call;
        Mc::writeCallConference(call, join);
        auto joined = VnInterop::request<Mc::CallConferenceResponseHandler, vn_guid>(
            *client.client, bridge, Xmpp::IQ_SET, call, "callConference");
        ASSERT_TRUE(joined && joined->wait());
        ASSERT_EQ(0u, joined->code());

        // The GUI thread's part: pop the list's events until the item shows.
        Models::ActivityList* list = user->getActivityList();
        Models::ActivityListItem* item = nullptr;
        TestSupport::waitFor(
            [&] {
                hub.processAll();
                std::unique_ptr<Models::ActivityList::Event> event = list->nextEvent();
                if (event && event->getKind() == Models::ActivityList::Event::KIND_ITEM_ADDED)
                    item = event->getItem();
                return item != nullptr;
            },
            std::chrono::seconds(20));
        ASSERT_NE(nullptr, item) << s_service->log();
        char name[64];
        item->getLatestRecentCallName(name, sizeof name);
        EXPECT_STREQ("Weekly planning", name);
        vn_guid guid{};
        char uri[64];
        EXPECT_TRUE(item->getLatestRecentCallConference(&guid, uri, sizeof uri));
        EXPECT_STREQ("weekly@example.test", uri);
        EXPECT_GT(item->getTimestamp(), 0);
        recent->setLowTraffic(true);
    }
    user->shutDown();
    for (int round = 0; round < 100 && hub.userModels(); ++round) hub.processAll();
    EXPECT_EQ(nullptr, hub.userModels());
    EXPECT_TRUE(hub.takeErrors().empty());
    hub.reset();
}

TEST_F(LookupsInterop, AScheduledCallInvitesItsParticipantsInOrderOnceScheduled) {
    using namespace Models::Testing;
    TwinHub& hub = TwinHub::instance();
    hub.reset();
    Models::registerModelFactories(twinFactories());
    Models::ActivityModelFactories factories;
    factories.newActivityListItem = [](Models::UserModels* u) -> Models::ActivityListItem* {
        return new Twin<Models::ActivityListItem>(u);
    };
    factories.newScheduledCall = [](Models::UserModels* u,
                                    const Models::ScheduleParameters& p) -> Models::ScheduledCall* {
        return new Twin<Models::ScheduledCall>(u, p);
    };
    Models::registerActivityModelFactories(factories);
    Models::UserModelsParameters parameters;
    EntryServices services;
    parameters.eventHandler = &hub;
    parameters.services = &services;
    parameters.xmppClient = client.client;
    Models::UserModels* user = Models::UserModels::create(parameters);
    ASSERT_NE(nullptr, user);
    hub.setUserModels(user);
    user->setManagementServer(bridge.c_str());

    // Two contacts to invite and one whose only method is a meeting.
    std::vector<TwinContact*> contacts;
    const std::pair<uint32_t, const char*> methods[] = {
        {1, "ben@example.test"}, {2, "ann@example.test"}, {5, "room-7"}};
    ClientCore::Models::TreeLock tree(*user);
    for (const auto& method : methods) {
        auto* contact = static_cast<TwinContact*>(
            Models::getModelFactories()->newContact(user, Models::ContactCreation()));
        contact->addSourceMethod("", method.first, 2, method.second);
        contact->reference();
        contacts.push_back(contact);
    }
    tree.unlock();

    Models::ScheduleParameters schedule;
    schedule.start = 2000000000;
    schedule.end = 2000003600;
    snprintf(schedule.name, sizeof schedule.name, "%s", "Quarterly review");
    Models::ScheduledCall* call = Models::createScheduledCall(user, schedule);
    ASSERT_NE(nullptr, call);
    Models::Contact* some[] = {contacts[0], contacts[2], contacts[1]};
    EXPECT_FALSE(call->addParticipants(some, 3));  // the meeting is refused, the rest wait
    auto state = [&] {
        ClientCore::Models::TreeLock tree(*user);
        Models::ScheduledCall::STATE s = call->getState();
        return s;
    };
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return state() != Models::ScheduledCall::STATE_UNSCHEDULED; },
                             std::chrono::seconds(20)));
    ASSERT_EQ(Models::ScheduledCall::STATE_SCHEDULED, state()) << s_service->log();
    tree.lock();
    char guid[36];
    vn_guid_format(guid, &call->getScheduledGuid());
    tree.unlock();
    const std::string scheduled(guid, 36);
    const std::string first = "addScheduledParticipant " + scheduled + " xmpp ben@example.test";
    const std::string second = "addScheduledParticipant " + scheduled + " sip ann@example.test";
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return s_service->log().find(second) != std::string::npos; },
                             std::chrono::seconds(20)))
        << s_service->log();
    const std::string log = s_service->log();
    EXPECT_NE(std::string::npos,
              log.find("conferenceSchedule \"Quarterly review\" as " + scheduled));
    EXPECT_LT(log.find(first), log.find(second));

    // The stream ends first, as in the program: its receiving thread may
    // still be sending the invitations when the last one is logged.
    ASSERT_TRUE(client.signOut());
    tree.lock();
    call->signalDestroy();
    tree.unlock();
    for (TwinContact* contact : contacts) contact->release();
    hub.processAll();
    user->shutDown();
    for (int round = 0; round < 100 && hub.userModels(); ++round) hub.processAll();
    EXPECT_EQ(nullptr, hub.userModels());
    EXPECT_TRUE(hub.takeErrors().empty());
    hub.reset();
}

}  // namespace
