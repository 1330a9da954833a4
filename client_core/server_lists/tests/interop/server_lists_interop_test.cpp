// The server-fed lists and the requesters against the local service
// (prosody, coturn and the call-bridge simulator). A signed-in client that
// announces the lists' "+notify" features gets its huddlet and conference
// lists from its own account; a resource it creates appears on its resource
// list and a call it joins on its recent calls. The requesters' answers come
// from the simulator, and a request it leaves unanswered times out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/server_lists/conference_list.h"
#include "client_core/server_lists/huddlet_list.h"
#include "client_core/server_lists/recent_list.h"
#include "client_core/server_lists/requesters.h"
#include "client_core/server_lists/resource_list.h"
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

// This GUID and the next are repeated as literals in kScenario, so a change must be made in both
// places.
const char kConference[] = "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f";
const char kHuddlet[] = "6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b";
// The one scenario both tests run against. alice is a member of the huddlet, so it shows up on her
// list, and the "silence" answer to conferenceDestroy is what the timeout test depends on.
const char kScenario[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" } ],
  "conferences": [
    { "guid": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "name": "Weekly planning",
      "type": "scheduled", "uri": "weekly@example.test", "numericId": "4711",
      "passcode": "1357", "instance": "5b0c7e2a-9d14-4f3b-8a26-c1e9d7f40b58" } ],
  "huddlets": [
    { "guid": "6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b", "name": "Design review",
      "uri": "design@example.test", "passcode": "2468", "members": ["alice"] } ],
  "answers": { "conferenceDestroy": { "reply": "silence" } }
})";

// The buffer has exactly the 36 characters of a GUID and no room for a terminator, so the length
// is passed explicitly.
std::string text(const vn_guid& g) {
    char out[36];
    vn_guid_format(out, &g);
    return std::string(out, 36);
}

vn_guid guidOf(const char* t) {
    vn_guid g{};
    vn_guid_from_string(&g, t);
    return g;
}

// A log the receive thread writes and the test thread reads.
class Log {
public:
    void add(const std::string& line) {
        VnStdLock lock(m_mutex);
        m_lines.push_back(line);
    }
    // Compares whole lines and searches the log from its beginning, so a line that came in before
    // the question was asked also counts.
    bool has(const std::string& line) {
        VnStdLock lock(m_mutex);
        for (const std::string& l : m_lines)
            if (l == line) return true;
        return false;
    }
    size_t count() {
        VnStdLock lock(m_mutex);
        return m_lines.size();
    }
    // Returns a copy made under the lock, with each line ended by a newline; Reports::next()
    // counts those newlines to find its line.
    std::string all() {
        VnStdLock lock(m_mutex);
        std::string out;
        for (const std::string& l : m_lines) out += l + "\n";
        return out;
    }
    // Gives up after 20 seconds. The lock is taken inside has() for each look and not held over
    // the wait, otherwise the receive thread could never add the awaited line.
    bool waitFor(const std::string& line) {
        return TestSupport::waitFor([&] { return has(line); }, std::chrono::seconds(20));
    }

private:
    // Held for every access to m_lines, because lines are added on the receive thread while the
    // test thread reads.
    VnStdMutex m_mutex;
    std::vector<std::string> m_lines VN_GUARDED_BY(m_mutex);
};

// One handler serves all four lists: the overloads are told apart by entry type, and each line
// starts with a word for its kind, so a single log is enough. The handlers only write to the log,
// and the test thread does all checking.
class Lists : public Vc::HuddletListEventHandler,
              public Vc::ConferenceListEventHandler,
              public Vc::ResourceListEventHandler,
              public Vc::RecentListEventHandler {
public:
    void listFrom(const char*) override {}
    // Gives a line such as "huddlet Design review 6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b", the exact
    // text the test waits for.
    void entryAdded(Vc::HuddletListEntryInterface* e) override { log.add("huddlet " + name(e)); }
    void entryRemoved(Vc::HuddletListEntryInterface*) override {}
    void entryChanged(Vc::HuddletListEntryInterface*) override {}
    void entryAdded(Vc::ConferenceListEntryInterface* e) override {
        char n[256];
        e->getName(n, sizeof n);
        log.add(std::string("conference ") + n);
    }
    void entryRemoved(Vc::ConferenceListEntryInterface*) override {}
    void entryChanged(Vc::ConferenceListEntryInterface*) override {}
    void entryAdded(Vc::ResourceListEntryInterface* e) override { log.add("resource " + key(e)); }
    void entryRemoved(Vc::ResourceListEntryInterface* e) override {
        log.add("resource gone " + key(e));
    }
    // Logs how many active GUIDs the entry reports, not the GUIDs, as in "resource <guid> active
    // 1" after an activation.
    void entryChanged(Vc::ResourceListEntryInterface* e) override {
        vn_guid active[4];
        log.add("resource " + key(e) + " active " + std::to_string(e->getActiveGuids(active, 4)));
    }
    void recentCallReceived(const char*, const Mc::RecentInvitation& call) override {
        log.add(std::string("recent ") + call.name);
    }
    // The GUID is appended only if the entry has one, so a wait for name and GUID together fails
    // for an entry without it.
    static std::string name(Vc::HuddletListEntryInterface* e) {
        char n[256];
        e->getName(n, sizeof n);
        vn_guid g{};
        return std::string(n) + (e->getGuid(&g) ? " " + text(g) : "");
    }
    // Resource lines are keyed by the configured GUID, the one the create request returns, so the
    // test can predict them.
    static std::string key(Vc::ResourceListEntryInterface* e) {
        vn_guid g{};
        return e->getConfiguredGuid(&g) ? text(g) : "nil";
    }
    Log log;
};

// Every result interface; each report is one line of the log.
class Reports : public Vc::CreateConferenceResponseHandler,
                public Vc::ParticipantInviteResponseHandler,
                public Vc::GuidResponseHandler,
                public Vc::SimpleResponseHandler,
                public Vc::CreateHuddletResponseHandler,
                public Vc::HuddletMemberAddResponseHandler,
                public Vc::ScheduleConferenceResponseHandler,
                public Vc::DisconnectInfoResponseHandler {
public:
    // last is set before the line is logged. next() wakes up on the line and the test then reads
    // last without a lock, so the other order could hand it the previous GUID.
    void success(const vn_guid& g) override {
        last = g;
        log.add("success guid");
    }
    void success() override { log.add("success"); }
    // Dereferences reason, so this overload needs a non-null pointer.
    void success(const uint32_t* reason) override {
        log.add("success reason " + std::to_string(*reason));
    }
    void failure(uint32_t code) override { log.add("failure " + std::to_string(code)); }
    // Waits for the next report and returns it.
    std::string next() {
        // Waits for the log to grow past the reports already handed out, not past its present
        // size, so a report that arrived before this call is returned at once.
        const size_t before = seen;
        if (!TestSupport::waitFor([&] { return log.count() > before; }, std::chrono::seconds(20)))
            return "no report";
        // Moved on only when a report came; after "no report" the next call waits for the same
        // position again.
        ++seen;
        std::string all = log.all();
        size_t start = 0;
        // Skips one newline for each report already returned. With the log "success
        // guid\nsuccess\n" and before at 1, the first newline is at 12, so start is 13 and the 7
        // characters up to the newline at 20 give "success".
        for (size_t i = 0; i < before; ++i) start = all.find('\n', start) + 1;
        return all.substr(start, all.find('\n', start) - start);
    }
    Log log;
    vn_guid last{};
    // The number of reports handed out. Comparing it with log.count() tells whether any arrived
    // that no test step asked for.
    size_t seen = 0;
};

// The service is started once and shared by all tests of the suite, while each test signs in with
// a client of its own. Conferences, huddlets and resources made by one test may therefore still
// exist in the next.
class ServerListsInterop : public testing::Test {
protected:
    static void SetUpTestSuite() {
        XmppTest::initialiseProcess();
        s_service = new TestSupport::BridgeSimFixture();
        ASSERT_TRUE(
            s_service->startScenarios("vn-lists-", {kScenario}, &XmppTest::trustCertificates))
            << s_service->error();
    }
    static void TearDownTestSuite() {
        delete s_service;
        s_service = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(nullptr, s_service);
        bridge = s_service->bridgeJid();
        // signInWithHello() returns an empty text on success, so comparing with "" prints the
        // reason when it fails.
        ASSERT_EQ("", TestSupport::signInWithHello(*s_service, 1, client));
    }
    // GoogleTest runs this even after a failed assertion in SetUp, so signOut() must also cope
    // with a client that never got signed in.
    void TearDown() override { client.signOut(); }

    static TestSupport::BridgeSimFixture* s_service;
    XmppTest::TestClient client;
    std::string bridge;
};

// Null until SetUpTestSuite has run, which is what the check in SetUp looks for.
TestSupport::BridgeSimFixture* ServerListsInterop::s_service = nullptr;

TEST_F(ServerListsInterop, ListsFillFromTheOwnAccountAndFollowRequests) {
    // Declared before the four lists so that it is destroyed after them, since each holds it as
    // its handler.
    Lists lists;
    // All four lists are created before the presence is sent, because the capabilities it carries
    // announce the features registered by then.
    std::unique_ptr<Vc::HuddletListInterface> huddlets(
        Vc::createHuddletList(&lists, client.client));
    std::unique_ptr<Vc::ConferenceListInterface> conferences(
        Vc::createConferenceList(&lists, client.client));
    std::unique_ptr<Vc::ResourceListInterface> resources(
        Vc::createResourceList(&lists, client.client));
    std::unique_ptr<Vc::RecentListInterface> recent(
        Vc::createRecentListReceiver(&lists, client.client));
    // Available presence carries the capabilities with the lists' features.
    client->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
    client->sendPresenceStatus();

    EXPECT_TRUE(lists.log.waitFor(std::string("huddlet Design review ") + kHuddlet))
        << lists.log.all();
    EXPECT_TRUE(lists.log.waitFor("conference Weekly planning")) << lists.log.all();

    // A resource made by the user is published on the user's resource list,
    // and an activation through the requester shows as an active GUID.
    Mc::ResourceCreateRequest resource{};
    // The type goes with the sip part of the parameters, the only part filled in below.
    resource.type = Mc::RESOURCE_TYPE_SIP;
    snprintf(resource.name, sizeof resource.name, "Room 1");
    snprintf(resource.parameters.sip.uri, sizeof resource.parameters.sip.uri,
             "sip:room1@example.test");
    resource.parameters.sip.numScreens = 1;
    VnMessages::RequestBuffer<Mc::kResourceRequestBufferSize> create;
    Mc::writeResourceCreate(create, resource);
    // The request goes directly to the bridge and not through a requester of the lists, since the
    // test needs the new GUID to know which list entry to expect.
    auto made = VnInterop::request<Mc::ResourceCreateResponseHandler, vn_guid>(
        *client.client, bridge, Xmpp::IQ_SET, create, "resourceCreate");
    // request() may return null, so that is checked before waiting; then code 0 means success and
    // result() is valid.
    ASSERT_TRUE(made && made->wait());
    ASSERT_EQ(0u, made->code());
    const vn_guid resourceGuid = made->result();
    EXPECT_TRUE(lists.log.waitFor("resource " + text(resourceGuid))) << lists.log.all();

    Reports reports;
    ASSERT_TRUE(Vc::sendActivateResource(resourceGuid, &reports, client.client, bridge.c_str()));
    EXPECT_EQ("success guid", reports.next());
    // Activation answers with a GUID of its own. Deactivation takes this one and not resourceGuid,
    // and it is copied because a later success would overwrite reports.last.
    const vn_guid active = reports.last;
    // The answer to the request and the list update arrive separately, so each is waited for.
    EXPECT_TRUE(lists.log.waitFor("resource " + text(resourceGuid) + " active 1"))
        << lists.log.all();
    ASSERT_TRUE(Vc::sendDeactivateResource(active, &reports, client.client, bridge.c_str()));
    EXPECT_EQ("success", reports.next());
    EXPECT_TRUE(lists.log.waitFor("resource " + text(resourceGuid) + " active 0"))
        << lists.log.all();
    // Deactivating again: the service no longer knows the active GUID.
    ASSERT_TRUE(Vc::sendDeactivateResource(active, &reports, client.client, bridge.c_str()));
    // The code of the stanza error is passed on as the failure code.
    EXPECT_EQ("failure " + std::to_string(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND), reports.next());

    // A join is published as the user's newest recent call.
    Mc::CallConferenceRequest join{};
    // GUID, address and passcode repeat those of the conference in kScenario.
    join.configuredGuid = guidOf(kConference);
    snprintf(join.uri, sizeof join.uri, "weekly@example.test");
    snprintf(join.passcode, sizeof join.passcode, "1357");
    VnMessages::RequestBuffer<Mc::kCallConferenceBufferSize> call;
    Mc::writeCallConference(call, join);
    auto joined = VnInterop::request<Mc::CallConferenceResponseHandler, vn_guid>(
        *client.client, bridge, Xmpp::IQ_SET, call, "callConference");
    ASSERT_TRUE(joined && joined->wait());
    ASSERT_EQ(0u, joined->code());
    // The join request carries no conference name, so "Weekly planning" can only have come from
    // the service.
    EXPECT_TRUE(lists.log.waitFor("recent Weekly planning")) << lists.log.all();

    // Nothing is checked after this; it just runs the switch once on a live stream.
    recent->setLowTraffic(true);
}

// Each request kind gets exactly one report from the simulator's answer.
TEST_F(ServerListsInterop, EachRequestKindIsAnsweredOnce) {
    // Report lines do not name their request, so each send is followed by its own next() before
    // another goes out. That also keeps reports.seen equal to the number of answered requests for
    // the final check.
    Reports reports;
    const char* to = bridge.c_str();
    Xmpp::CommonInterface* x = client.client;
    const vn_guid conference = guidOf(kConference);

    Mc::ConferenceParameters parameters{};
    // The ampersand must be escaped on its way into the XML, or the request would not be well
    // formed.
    snprintf(parameters.name, sizeof parameters.name, "Ad hoc & friends");
    ASSERT_TRUE(Vc::sendConferenceCreate(parameters, &reports, x, to));
    EXPECT_EQ("success guid", reports.next());
    EXPECT_FALSE(vn_guid_null(&reports.last));

    ASSERT_TRUE(Vc::sendInstantiate(conference, &reports, x, to));
    std::string instantiated = reports.next();
    // Either outcome is accepted, as rfind() with position 0 only tests for the prefix. "no
    // report" matches neither, so silence still fails.
    EXPECT_TRUE(instantiated == "success guid" || instantiated.rfind("failure ", 0) == 0)
        << instantiated;

    VnHuddletMessages::HuddletCreate h{};
    snprintf(h.name, sizeof h.name, "New team");
    ASSERT_TRUE(Vc::sendHuddletCreate(h, &reports, x, to));
    EXPECT_EQ("success guid", reports.next());
    // Copied because reports.last changes with the next GUID success. The steps below all act on
    // this huddlet, so destroying it comes last.
    const vn_guid made = reports.last;
    ASSERT_TRUE(Vc::sendAddHuddletMember(made, "carol@example.test", &reports, x, to));
    EXPECT_EQ("success", reports.next());
    ASSERT_TRUE(Vc::sendRemoveHuddletMember(made, "carol@example.test", &reports, x, to));
    EXPECT_EQ("success", reports.next());
    VnHuddletMessages::HuddletEdit edit{};
    edit.guid = made;
    snprintf(edit.name, sizeof edit.name, "Renamed team");
    ASSERT_TRUE(Vc::sendHuddletEdit(edit, &reports, x, to));
    EXPECT_EQ("success", reports.next());
    ASSERT_TRUE(Vc::sendHuddletDestroy(made, &reports, x, to));
    EXPECT_EQ("success", reports.next());

    // Requests the simulator answers with a stanza error still report once.
    ASSERT_TRUE(Vc::sendBlockSelfAudio(conference, true, &reports, x, to));
    // From here on it matters only that something arrives within the 20 seconds of next(), whether
    // success or failure.
    EXPECT_NE("no report", reports.next());
    ASSERT_TRUE(Vc::sendRemoveConferenceParticipant(conference, &reports, x, to));
    EXPECT_NE("no report", reports.next());
    ASSERT_TRUE(Vc::requestDisconnectInfo(conference, &reports, x, to));
    EXPECT_NE("no report", reports.next());
    Mc::ConferenceSchedule schedule{};
    schedule.startTime = 1700000000;
    // Lies 3600 after the start, so the schedule ends after it begins.
    schedule.endTime = 1700003600;
    ASSERT_TRUE(Vc::sendConferenceSchedule(schedule, &reports, x, to));
    EXPECT_NE("no report", reports.next());
    // The schedule's GUID if the request succeeded with one; otherwise last still holds the GUID
    // of an earlier success. Either will do, because the requests using it need only be answered.
    const vn_guid other = reports.last;
    ASSERT_TRUE(Vc::sendAddConferenceParticipant(conference, Vc::ADDRESS_TYPE_XMPP,
                                                 "carol@example.test", &reports, x, to));
    EXPECT_NE("no report", reports.next());
    ASSERT_TRUE(Vc::sendBlockOtherVideo(conference, other, true, &reports, x, to));
    EXPECT_NE("no report", reports.next());
    ASSERT_TRUE(Vc::sendBlockAllExceptSelfAudio(conference, true, &reports, x, to));
    EXPECT_NE("no report", reports.next());
    ASSERT_TRUE(Vc::sendResourceSetFocus(conference, nullptr, &reports, x, to));
    EXPECT_NE("no report", reports.next());
    ASSERT_TRUE(Vc::sendDestroySchedule(other, &reports, x, to));
    EXPECT_NE("no report", reports.next());
    ASSERT_TRUE(Vc::sendAddScheduledParticipant(other, Vc::ADDRESS_TYPE_EMAIL, "dave@example.test",
                                                &reports, x, to));
    EXPECT_NE("no report", reports.next());
    ASSERT_TRUE(Vc::sendRemoveScheduledParticipant(other, &reports, x, to));
    EXPECT_NE("no report", reports.next());
    ASSERT_TRUE(Vc::sendDeinstantiate(conference, &reports, x, to));
    EXPECT_NE("no report", reports.next());
    // The call-control notifications go out without a requester.
    EXPECT_TRUE(Vc::sendResourceCancel(conference, x, to));
    EXPECT_TRUE(Vc::sendResourceRinging(conference, x, to));
    EXPECT_TRUE(Vc::sendResourceIgnore(conference, x, to));
    // Nothing more arrives for any of them.
    EXPECT_EQ(reports.seen, reports.log.count());
}

TEST_F(ServerListsInterop, AnUnansweredRequestTimesOutThroughTheStream) {
    // Has to run out well within the 20 seconds that next() waits, and must be set before the
    // request is sent.
    client->setRequestTimeout(1500);
    Reports reports;
    // Starts before the request is sent, because the failure message is printed while the test
    // waits.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(
        Vc::sendConferenceDestroy(guidOf(kConference), &reports, client.client, bridge.c_str()));
    // kScenario leaves this request unanswered, so the failure comes from the client's own timeout
    // and carries code 1.
    EXPECT_EQ("failure 1", reports.next());
    // Read only after the report has come in, so the message has to be printed before the handler
    // is called.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Destroy conference failed\n")) << out;
    // The timeout must be reported once and not followed by a second report.
    EXPECT_EQ(1u, reports.log.count());
}

}  // namespace
