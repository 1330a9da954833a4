// The whole local service with the call-bridge simulator, seen by a client
// of ours: sign-in, the bridge found by component lookup, pre-hello, hello,
// TURN servers pointing at the local coturn, the conference list on the
// user's own account, a URI lookup and a join by URI whose participant list
// item names the client itself; then the bad requests, each answered with
// its error while the bridge goes on serving.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/vn_conference_messages/conference_receivers.h"
#include "protocols/vn_conference_messages/participant_messages.h"
#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"
#include "protocols/vn_huddlet_messages/huddlet_messages.h"
#include "protocols/vn_management_client_messages/call_messages.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"
#include "protocols/vn_management_client_messages/profile_messages.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/vn_messages_interop/event_log.h"
#include "protocols/vn_messages_interop/item_reader_receiver.h"
#include "protocols/vn_messages_interop/request_responder.h"
#include "protocols/vn_messages_interop/requester.h"
#include "protocols/vn_resource_control_messages/resource_control_messages.h"
#include "protocols/vn_resource_control_messages/resource_list_messages.h"
#include "protocols/xmpp/component_lookup.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/local-service/bridge_sim/account_items.h"
#include "tools/local-service/bridge_sim/tests/guid_text.h"
#include "tools/test_support/bridge_sign_in/bridge_sign_in.h"
#include "tools/test_support/bridge_simulator.h"
#include "tools/test_support/local_service.h"

namespace {

namespace Mc = VnManagementClientMessages;
using BridgeSimTest::guidText;
using VnInterop::NoData;
using VnInterop::request;

// Must stay equal to the "guid" of the conference in kScenario, which is plain text and does not
// take it from here. This is the configured GUID: joins and the lookup result name the conference
// by it, while the participant list, the wall and the instance information are found by kInstance.
const char kConference[] = "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f";
// Equals the "instance" of the same conference in kScenario. Fixing it in the scenario lets the
// tests build the names of the running conference's nodes without first asking the bridge for
// them.
const char kInstance[] = "5b0c7e2a-9d14-4f3b-8a26-c1e9d7f40b58";
const char kUri[] = "weekly@example.test";
const char kPasscode[] = "1357";

// Alice is a user of the scenario, bob (an account of the server) is not.
const char kScenario[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell", "first": "Alice", "last": "Liddell" } ],
  "conferences": [
    { "guid": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "name": "Weekly planning",
      "type": "scheduled", "uri": "weekly@example.test", "numericId": "4711",
      "passcode": "1357", "instance": "5b0c7e2a-9d14-4f3b-8a26-c1e9d7f40b58" } ],
  "directory": [
    { "name": "Alice Liddell", "jid": "alice@example.test", "email": "alice@example.test" },
    { "name": "Carol Danvers", "jid": "carol@example.test" } ],
  "huddlets": [
    { "guid": "6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b", "name": "Design & review",
      "uri": "design@example.test", "passcode": "2468", "members": ["alice"] } ]
})";
// Occurs twice more as plain text, in kScenario and in the scenario of the board paging test
// further down; all three have to change together.
const char kHuddlet[] = "6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b";

// The service publishes on the user's own account through a stream of its
// own, so the test's first fetch may overtake the publish: fetch again
// until the line the item should give is logged.
bool waitForOwnItem(VnInterop::ItemReaderReceiver& receiver, const std::string& line) {
    // The steady clock keeps the limit independent of changes to the system time. The limit is
    // looked at after a wait has failed, so the call can last somewhat longer than 20 seconds, and
    // a line already in the log returns true at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!receiver.log.waitForEntry(line, 1000)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Asks for the item once more, on the subscription that is already there. The line has to
        // match as a whole: an item whose probe gathered two entries gives one longer line, and
        // that needs waitForOwnItemPart().
        receiver.fetchAgain(-1);
    }
    return true;
}

// The same for a part of a line: an item lists every entry of the node.
bool waitForOwnItemPart(VnInterop::ItemReaderReceiver& receiver, const std::string& part) {
    // Looks through the whole log in each round, so a match from an earlier item counts too. The
    // look comes before the check of the deadline, which gives what arrived during the last wait a
    // chance to be found.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        for (const std::string& line : receiver.log.snapshot())
            if (line.find(part) != std::string::npos) return true;
        // The way out when the part does not turn up. It stands before the wait, so no further
        // wait or fetch is started once the 20 seconds are over.
        if (std::chrono::steady_clock::now() > deadline) return false;
        receiver.log.waitForEntry(part, 1000);  // paces the fetches
        receiver.fetchAgain(-1);
    }
}

// Takes the dashed text form, both from the constants above and from guidText(): the participant
// and join tests turn GUIDs into text and back, so the two conversions have to agree.
vn_guid guidOf(const char* text) {
    vn_guid g{};
    vn_guid_from_string(&g, text);
    return g;
}

// Collects what a component lookup finds and lets the test thread wait for its end. The callbacks
// and the test's calls share m_found and m_complete under m_mutex. Nothing resets m_complete, so
// one recorder serves one lookup.
class LookupRecorder : public Xmpp::ComponentLookupResponseHandler {
public:
    void componentFound(const char* jid, size_t length) override {
        VnStdLock lock(m_mutex);
        m_found.emplace_back(jid, length);
    }
    void lookupComplete() override {
        VnStdLock lock(m_mutex);
        // Set under the mutex that wait() holds while it tests the flag. Without that, the
        // notification could fall between the test and the sleep, and wait() would run into its
        // time limit although the lookup was complete.
        m_complete = true;
        m_changed.notify_all();
    }
    // A failed request is not recorded as such. The test notices it by a JID missing from found()
    // or, if no completion follows, by wait() returning false.
    void requestFailed() override {}
    // Returns true once the lookup is complete, also when it was so before the call, since the
    // condition is tested before the first sleep. Returns false when 20 seconds pass without
    // completion.
    bool wait() {
        VnStdUniqueLock lock(m_mutex);
        // The standard condition variable works on a std::unique_lock, hence native(). The
        // condition runs with the mutex held; the annotation says so to the thread safety
        // analysis, which looks at the lambda as a function of its own.
        return m_changed.wait_for(lock.native(), std::chrono::seconds(20),
                                  [this]() VN_REQUIRES(m_mutex) { return m_complete; });
    }
    // Returns a copy made under the lock, so the caller can compare it while a callback might
    // still add to the original.
    std::vector<std::string> found() {
        VnStdLock lock(m_mutex);
        return m_found;
    }

private:
    VnStdMutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_found VN_GUARDED_BY(m_mutex);
    bool m_complete VN_GUARDED_BY(m_mutex) = false;
};

class ParticipantRecorder : public Mc::ConferenceParticipantListReceiver {
public:
    // Both tests that use this pass the GUID of the running instance here, not the configured one,
    // whatever the parameter's name suggests.
    ParticipantRecorder(const vn_guid& conference, Xmpp::CommonInterface& xmpp,
                        const std::string& server)
        : ConferenceParticipantListReceiver(conference, xmpp, server.c_str(), true) {}
    // setSubscription(true) ends the subscription and setSubscription(false), as the tests call
    // it, starts it. It is ended here because log and entries still exist while this body runs; by
    // the time the base class destructor runs they are gone, and an entry delivered then would
    // touch destroyed members.
    ~ParticipantRecorder() override { setSubscription(true); }
    void entryReceived(const Mc::ConferenceParticipantListEntry& entry) override {
        {
            VnStdLock lock(mutex);
            entries.push_back(entry);
        }
        // Logged after the entry is stored, so a test that has waited for a log line finds the
        // entry in the vector. The inner block has released the mutex by now, and the two locks
        // are not held together.
        log.add("entry " + guidText(entry.activeGuid));
    }
    // Leaves entries as it is: the vector is a record of what was received, in order of arrival,
    // and not of who is in the conference now. Tests may therefore rely on entries[0] being the
    // first arrival.
    void entryRetracted(const vn_guid&) override {}
    void itemRequestComplete() override {}
    VnStdMutex mutex;
    std::vector<Mc::ConferenceParticipantListEntry> entries VN_GUARDED_BY(mutex);
    VnInterop::EventLog log;
};

// Turns a wall message, which arrives as a start, pieces of text and an end, into one log line of
// the form "sender-GUID text". The line is added at the end, so a waiting test does not see half a
// message.
class WallRecorder : public Mc::ConferenceWallReceiver {
public:
    WallRecorder(const vn_guid& conference, Xmpp::CommonInterface& xmpp, const std::string& server)
        : ConferenceWallReceiver(conference, xmpp, server.c_str(), true) {}
    ~WallRecorder() override { setSubscription(true); }
    void messageStarted(const vn_guid& sender, const char*, int64_t) override {
        // An assignment, not an append: it drops whatever an earlier message left behind.
        m_text = guidText(sender) + " ";
    }
    void messageText(const char* data, int length) override {
        // Appending makes the result independent of how the text is divided into calls, for
        // instance around an entity such as &amp;. The length is given because the data need not
        // be terminated.
        m_text.append(data, static_cast<size_t>(length));
    }
    void messageComplete() override { log.add(m_text); }
    VnInterop::EventLog log;

private:
    std::string m_text;  // receive thread
};

// Logs an entry as "name configured-GUID instance-GUID pubsub-JID". The first test compares that
// whole line, while the demo test checks only that a line begins with the expected name, so the
// name has to stay in front.
class ConferenceListRecorder : public Mc::ConferenceListReceiver {
public:
    ~ConferenceListRecorder() override { unsubscribe(); }
    void entryReceived(const Mc::ConferenceListEntry& entry) override {
        log.add(std::string(entry.name) + " " + guidText(entry.configuredGuid) + " " +
                guidText(entry.instanceGuid) + " " + entry.pubsub);
    }
    VnInterop::EventLog log;
};

// One recorder for two kinds of huddlet lists. The Reader parses an entry of type Entry, the
// constructor gives the names of the list element and of the entry element, and the overloads of
// describe() make the log line that fits the entry type.
template <class Reader, class Entry>
class HuddletEntryListReceiver : public VnMessages::EntryListReceiver<Reader, Entry> {
public:
    HuddletEntryListReceiver(const char* wrapper, const char* entry)
        : VnMessages::EntryListReceiver<Reader, Entry>(
              m_reader,
              VnMessages::EntryListShape{wrapper, entry, &VnMessages::huddletNamespace,
                                         "Unexpected element %*.*s in a huddlet list\n"}) {}
    // The base class depends on the template parameters, so this-> is needed for the compiler to
    // look unsubscribe() up there. Ending the subscription in this body keeps entries from
    // arriving after log is destroyed.
    ~HuddletEntryListReceiver() override { this->unsubscribe(); }
    void entryReceived(const Entry& entry) override { log.add(describe(entry)); }
    VnInterop::EventLog log;

private:
    // Gives "name GUID pubsub-JID", with " member" added when the entry says so. The tests compare
    // whole lines, so a missing membership flag makes them fail. Overload resolution on the entry
    // type chooses between this and the next function.
    static std::string describe(const VnHuddletMessages::HuddletListEntry& e) {
        return std::string(e.name) + " " + guidText(e.guid) + " " + e.pubsub +
               (e.member ? " member" : "");
    }
    static std::string describe(const VnHuddletMessages::HuddletMemberListEntry& e) {
        return std::string(e.name) + " " + e.jid + (e.member ? " member" : "");
    }
    Reader m_reader;  // bound by reference above; used only once items arrive
};

// Keeps chosen attributes of the elements of one name at one depth of an
// item; take() gives their values, space-separated, and forgets them.
class AttributeProbe : public Xml::XmlParserClient {
public:
    // Depth counts from 1 for the item's outermost element. With "conferenceInfo", 2 and the keys
    // name and passcode, a conferenceInfo directly inside the outermost element gives "Weekly
    // planning 1357"; the recent call probe uses depth 1 because there the element itself is
    // outermost.
    AttributeProbe(std::string element, int depth, std::vector<std::string> keys)
        : m_element(std::move(element)), m_wanted(depth), m_keys(std::move(keys)) {}
    void startElement(const char*, int, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int count) override {
        // The depth is raised first in the condition, so that elements with other names count as
        // well. endElement() lowers it for each of them, and the two would drift apart if the name
        // were tested first.
        if (++m_depth != m_wanted ||
            std::string(name, static_cast<size_t>(nameLength)) != m_element)
            return;
        // The keys form the outer loop, so the values come in the order of the keys and not in
        // that of the attributes in the XML. An absent attribute adds nothing, and a second
        // matching element adds its values to the same string, as in "Room 1 GUID Room 2 GUID".
        for (const std::string& key : m_keys)
            for (int i = 0; i < count; ++i)
                if (key ==
                    std::string(attributes[i].name, static_cast<size_t>(attributes[i].nameLength)))
                    m_values += (m_values.empty() ? "" : " ") +
                                std::string(attributes[i].value,
                                            static_cast<size_t>(attributes[i].valueLength));
    }
    void endElement(const char*, int, const char*, int) override { --m_depth; }
    void endDocument() override { m_depth = 0; }
    // A parse broken off inside an element brings no end for the elements still open. Without the
    // reset the next item would start at a depth above 0, and its elements would no longer match
    // m_wanted.
    void parseAborted() override { m_depth = 0; }
    // Swapping with an empty string hands the values over and leaves m_values empty, so the line
    // for the next item does not begin with those of this one.
    std::string take() {
        std::string v;
        v.swap(m_values);
        return v;
    }

private:
    const std::string m_element;
    const int m_wanted;
    const std::vector<std::string> m_keys;
    int m_depth = 0;
    std::string m_values;
};

template <uint32_t N>
std::string sent(const VnMessages::RequestBuffer<N>& b) {
    return std::string(b.data(), b.length());
}

// One service runs for the whole suite, and each test signs in clients of its own to it. What a
// test changes in the service stays for the tests after it. hello(), keepalive() and join()
// compose a request and go through ask(), which sends it to the bridge and gives 0 or the error
// code.
class BridgeSimInterop : public ::testing::Test {
protected:
    // A failed assertion returns from this function alone. If one of the two programs is missing,
    // s_service is still null, and the assertion in SetUp() then stops a test before it uses the
    // pointer.
    static void SetUpTestSuite() {
        ASSERT_TRUE(TestSupport::haveProgram("prosody"));
        ASSERT_TRUE(TestSupport::haveProgram("turnserver"));
        s_folder = TestSupport::makeTempFolder("vn-scenario-");
        s_scenario = s_folder + "/scenario.json";
        // The stream is a temporary that ends with this statement, which writes out and closes the
        // file. The service is started after that and finds the scenario complete.
        std::ofstream(s_scenario) << kScenario;
        // Stored in the static member before start() is tried, so TearDownTestSuite() deletes the
        // object also when the start fails.
        s_service = new TestSupport::BridgeSimulator();
        ASSERT_TRUE(s_service->start(s_scenario)) << s_service->error();
        // Has to come before the first sign-in, because the clients connect to a server whose
        // certificate comes from the service's own CA file.
        ASSERT_TRUE(XmppTest::trustCertificates(s_service->value("CA_FILE")));
    }
    static void TearDownTestSuite() {
        delete s_service;
        s_service = nullptr;
        TestSupport::runCommand("rm -rf '" + s_folder + "'");
    }

    void SetUp() override {
        ASSERT_NE(nullptr, s_service);
        bridge = s_service->value("BRIDGE_JID");
        pubsub = s_service->value("PUBSUB_JID");
    }

    // Gives the JID with its resource, which tells two clients of one account apart. A returned
    // length of 400 or more means the buffer was too small; the string is then made from the 399
    // characters that fit, without reading past the buffer.
    static std::string fullJid(XmppTest::TestClient& client) {
        char jid[400];
        size_t n = client->getFullJid(jid, sizeof jid);
        return std::string(jid, n < sizeof jid ? n : sizeof jid - 1);
    }

    // Sends a payload and returns the result code (and the record).
    template <class Handler, class Result, uint32_t N>
    uint32_t ask(XmppTest::TestClient& client, const VnMessages::RequestBuffer<N>& payload,
                 const char* element, Result* out = nullptr) {
        // Handler parses the answer and Result is the record it fills; callers name both, while
        // the buffer size N is deduced. The element name serves the request and the failure
        // messages below.
        auto outcome =
            request<Handler, Result>(*client.client, bridge, Xmpp::IQ_GET, payload, element);
        // ADD_FAILURE marks the test as failed and goes on, which a function with a return value
        // needs: the ASSERT macros return without one. 999 stands for a request that was not sent
        // and 998 for one without an answer, so neither can pass for the success code 0.
        if (!outcome) {
            ADD_FAILURE() << element << " was not sent";
            return 999;
        }
        if (!outcome->wait()) {
            ADD_FAILURE() << element << " got no answer";
            return 998;
        }
        // The record is copied whatever the code says, so a caller has to look at the code before
        // trusting the contents. When the request was not sent or not answered, out keeps the
        // value the caller gave it.
        if (out) *out = outcome->result();
        return outcome->code();
    }

    // Announces 60 as the time of the next keepalive. With 0 in its place the bridge accepts the
    // hello but refuses the keepalive after it, as the test of bad requests shows. The local
    // record is there so that out may be null.
    uint32_t hello(XmppTest::TestClient& client, Mc::HelloResponse* out = nullptr) {
        VnMessages::RequestBuffer<Mc::kClientHelloBufferSize> b;
        Mc::writeClientHello(b, Mc::HelloRequest{Mc::kClientProtocolVersion, 60});
        Mc::HelloResponse r{};
        uint32_t code =
            ask<Mc::HelloResponseHandler, Mc::HelloResponse>(client, b, "clientHello", &r);
        if (out) *out = r;
        return code;
    }

    // Serves the tests as a cheap question whether the bridge knows this resource: not-authorized
    // before its hello, 0 afterwards. The answer carries no data, hence NoData.
    uint32_t keepalive(XmppTest::TestClient& client) {
        VnMessages::RequestBuffer<Mc::kClientKeepaliveBufferSize> b;
        Mc::writeClientKeepalive(b, 60);
        return ask<Mc::KeepaliveResponseHandler, NoData>(client, b, "clientKeepalive");
    }

    // Empty strings are allowed for uri and passcode: a conference can be joined by its GUID alone
    // if it has no passcode. The participant GUID starts as zero and is handed over also on
    // failure, so callers check the code first.
    uint32_t join(XmppTest::TestClient& client, const char* conference, const char* uri,
                  const char* passcode, vn_guid* participant = nullptr) {
        Mc::CallConferenceRequest r{};
        r.configuredGuid = guidOf(conference);
        std::snprintf(r.uri, sizeof r.uri, "%s", uri);
        std::snprintf(r.passcode, sizeof r.passcode, "%s", passcode);
        VnMessages::RequestBuffer<Mc::kCallConferenceBufferSize> b;
        Mc::writeCallConference(b, r);
        vn_guid g{};
        uint32_t code =
            ask<Mc::CallConferenceResponseHandler, vn_guid>(client, b, "callConference", &g);
        if (participant) *participant = g;
        return code;
    }

    // Static because SetUpTestSuite() runs before any fixture object exists. bridge and pubsub
    // below belong to the single test and are read again from the service in SetUp().
    static TestSupport::BridgeSimulator* s_service;
    static std::string s_folder;
    static std::string s_scenario;
    std::string bridge;
    std::string pubsub;
};

TestSupport::BridgeSimulator* BridgeSimInterop::s_service = nullptr;
std::string BridgeSimInterop::s_folder;
std::string BridgeSimInterop::s_scenario;

// Follows one client from sign-in to the conference wall, and the order of the steps matters: the
// hello comes before the requests that need it, the information node is followed before the join
// that publishes to it, and the instance's information after the join that gives the right to
// follow it.
TEST_F(BridgeSimInterop, ClientFindsTheBridgeSaysHelloAndJoinsAConferenceByUri) {
    XmppTest::TestClient client;
    // signInAs() returns an empty text on success and otherwise what went wrong, so comparing with
    // "" prints the reason. User 1 is alice and user 2 is bob.
    ASSERT_EQ("", TestSupport::signInAs(*s_service, 1, client));
    const std::string self = fullJid(client);

    // The bridge is the one entity of the server offering the management namespace.
    LookupRecorder lookup;
    // lookup is declared before finder and is therefore destroyed after it, so the handler
    // outlives the object that calls it.
    std::unique_ptr<Xmpp::ComponentLookupInterface> finder(client->startComponentLookup(
        &lookup, nullptr, nullptr, VnMessages::managementClientNamespace().text));
    ASSERT_TRUE(finder);
    ASSERT_TRUE(finder->start());
    ASSERT_TRUE(lookup.wait());
    // Comparing whole vectors also fails when a second entity offers the namespace or when the
    // bridge is reported twice.
    EXPECT_EQ(std::vector<std::string>{bridge}, lookup.found());

    VnMessages::RequestBuffer<Mc::kClientPreHelloBufferSize> preHello;
    Mc::writeClientPreHello(preHello);
    Mc::PreHelloResponse pre{};
    // The inner parentheses keep the macro from taking the comma between the template arguments
    // for one between its own arguments. The same is done around other calls with explicit
    // template arguments.
    ASSERT_EQ(0u, (ask<Mc::PreHelloResponseHandler, Mc::PreHelloResponse>(client, preHello,
                                                                          "clientPreHello", &pre)));
    EXPECT_FALSE(pre.never);
    ASSERT_EQ(1u, pre.turnServerCount);
    EXPECT_EQ(s_service->port("TURN_PORT"), pre.turnServers[0].port);

    Mc::HelloResponse h{};
    ASSERT_EQ(0u, hello(client, &h));
    EXPECT_EQ(1u, h.protocol);
    EXPECT_STREQ("Alice Liddell", h.display);
    EXPECT_STREQ("Liddell", h.last);
    EXPECT_FALSE(h.guest);

    VnMessages::RequestBuffer<Mc::kTurnServerRequestBufferSize> turn;
    Mc::writeTurnServerRequest(turn);
    Mc::TurnServerList servers{};
    // Where the pre-hello was checked for the port alone, this answer also has to carry the user
    // name and password that the service wrote for its TURN server. The comparison of the two ids
    // further down ties both answers to the same server.
    ASSERT_EQ(0u, (ask<Mc::TurnServerResponseHandler, Mc::TurnServerList>(
                      client, turn, "turnServerRequest", &servers)));
    ASSERT_EQ(1u, servers.count);
    EXPECT_STREQ("127.0.0.1", servers.servers[0].ip);
    EXPECT_EQ(s_service->port("TURN_PORT"), servers.servers[0].port);
    EXPECT_EQ(s_service->value("TURN_USER"), servers.servers[0].username);
    EXPECT_EQ(s_service->secret("TURN_PASSWORD_FILE"), servers.servers[0].password);
    EXPECT_EQ(guidText(pre.turnServers[0].id), guidText(servers.servers[0].guid));
    EXPECT_EQ(0u, keepalive(client));

    // The conference list on the user's own account names the conference.
    ConferenceListRecorder conferences;
    char node[300];
    VnMessages::nodeName(node, sizeof node, Mc::kConferenceListNodePath);
    // A null service JID means the user's own account; nodes of the pubsub host are followed with
    // pubsub in that place. The node name comes from a path through nodeName().
    ASSERT_TRUE(conferences.subscribe(*client.client, node, nullptr, -1));
    ASSERT_TRUE(conferences.log.waitForCount(1));
    EXPECT_EQ(std::string("Weekly planning ") + kConference + " " + kInstance + " " + pubsub,
              conferences.log.snapshot()[0]);

    // URI lookup: the bridge answers with a session GUID, then sends the result.
    Mc::ConferenceUriLookupResultRequestReader resultReader;
    Mc::ConferenceUriLookupResultRequest found{};
    VnInterop::RequestResponder responder(*client.client, VnMessages::managementClientNamespace());
    // The route is in place before the lookup is sent, since the bridge may send its result as
    // soon as it has answered. The reader parses the request, and the lambda copies the result
    // into found. Both are declared before the responder and so outlive it.
    responder.addRoute({"uriLookupResult",
                        Mc::isUriLookupResult,
                        &resultReader,
                        [&] { return resultReader.getResult(&found); },
                        {}});
    Mc::ConferenceUriLookupRequest lookupRequest{};
    std::snprintf(lookupRequest.term, sizeof lookupRequest.term, "%s", kUri);
    lookupRequest.type = Mc::URI_LOOKUP_URI;
    VnMessages::RequestBuffer<Mc::kUriLookupBufferSize> uriLookup;
    Mc::writeUriLookup(uriLookup, lookupRequest);
    vn_guid session{};
    ASSERT_EQ(0u, (ask<Mc::ConferenceUriLookupResponseHandler, vn_guid>(client, uriLookup,
                                                                        "uriLookup", &session)));
    EXPECT_FALSE(vn_guid_null(&session));
    // found is filled by the route's lambda while the request is handled, so the test waits for
    // the responder's log line before it reads the record.
    ASSERT_TRUE(responder.log.waitForCount(1));
    EXPECT_EQ(std::vector<std::string>{"uriLookupResult answered"}, responder.log.snapshot());
    // The session GUID from the answer returns in the result request, which is how a client tells
    // which of its lookups a result belongs to.
    EXPECT_EQ(guidText(session), guidText(found.sessionId));
    EXPECT_FALSE(found.failed);
    EXPECT_EQ(kConference, guidText(found.configuredGuid));
    EXPECT_STREQ("Weekly planning", found.name);
    EXPECT_TRUE(found.passcodeProtected);

    // The conference's information reaches its followers at the join (and is
    // restated later, so only the first item counts here).
    auto firstTwo = [](std::vector<std::string> lines) {
        // Taking the smaller size leaves a short list as it is. A plain resize to 2 would fill it
        // up with empty lines and make the failure message misleading.
        lines.resize(std::min<size_t>(lines.size(), 2));
        return lines;
    };
    AttributeProbe probe("conferenceInfo", 2, {"name", "passcode"});
    // An item gives two log lines: "item current" when it starts and then the text that the lambda
    // returns. That is why the checks wait for two lines and compare two. The lambda empties the
    // probe, so an item's text holds nothing from the item before.
    VnInterop::ItemReaderReceiver info(probe, [&] { return probe.take(); });
    std::string infoNode;
    {
        char name[400];
        VnMessages::nodeName(
            name, sizeof name,
            (std::string("/management/configured_conferences/") + kConference + "/info").c_str());
        infoNode = name;
    }
    // Followed by the configured GUID, which is known before anybody has joined. The subscription
    // has to be there before the join, because the join is what brings the item.
    ASSERT_TRUE(info.subscribe(*client.client, infoNode.c_str(), pubsub.c_str(), 0));

    // Join by URI with the passcode; the participant list names the client.
    vn_guid participant{};
    ASSERT_EQ(0u, join(client, kConference, kUri, kPasscode, &participant));
    ASSERT_FALSE(vn_guid_null(&participant));
    // The list belongs to the running instance, so it takes kInstance where the join took
    // kConference.
    ParticipantRecorder list(guidOf(kInstance), *client.client, pubsub);
    list.setSubscription(false);
    ASSERT_TRUE(list.subscribed());
    ASSERT_TRUE(list.log.waitForCount(1));
    VnStdLock lock(list.mutex);
    ASSERT_EQ(1u, list.entries.size());
    // A reference into entries, which a further push_back could move, so it may be used only while
    // list.mutex is held.
    const Mc::ConferenceParticipantListEntry& me = list.entries[0];
    EXPECT_EQ(guidText(participant), guidText(me.activeGuid));
    EXPECT_EQ(self, me.jid);
    EXPECT_STREQ("Alice Liddell", me.name);
    EXPECT_EQ(Mc::PARTICIPANT_STATE_CONNECTED, me.state);
    ASSERT_TRUE(info.log.waitForCount(2));
    EXPECT_EQ((std::vector<std::string>{"item current", "Weekly planning 1357"}),
              firstTwo(info.log.snapshot()));
    // A participant follows the running instance's information once its
    // participation is there, as the joining client does: the information
    // is restated for it.
    char instanceInfo[400];
    ASSERT_TRUE(
        Mc::conferenceNodeName(instanceInfo, sizeof instanceInfo, guidOf(kInstance), "info"));
    AttributeProbe lateProbe("conferenceInfo", 2, {"name", "passcode"});
    VnInterop::ItemReaderReceiver late(lateProbe, [&] { return lateProbe.take(); });
    // A second receiver with a probe of its own, so that its lines do not mix with those of the
    // information node followed before the join.
    ASSERT_TRUE(late.subscribe(*client.client, instanceInfo, pubsub.c_str(), 0));
    ASSERT_TRUE(late.log.waitForCount(2)) << s_service->log();
    EXPECT_EQ((std::vector<std::string>{"item current", "Weekly planning 1357"}),
              firstTwo(late.log.snapshot()));

    // Participants post on the conference wall themselves, as the client does.
    WallRecorder wall(guidOf(kInstance), *client.client, pubsub);
    wall.setSubscription(false);
    ASSERT_TRUE(wall.subscribed());
    char wallNode[400];
    ASSERT_TRUE(
        Mc::conferenceNodeName(wallNode, sizeof wallNode, guidOf(kInstance), "messageBoard"));
    Xmpp::PubSubSenderInterface* poster =
        client->createPubSubSender(pubsub.c_str(), wallNode, nullptr, true, false);
    ASSERT_NE(nullptr, poster);
    // Written by hand as XML, so the ampersand has to be escaped here. The recorder gets parsed
    // text, and the expected line therefore reads "Hi & welcome" after the GUID given in the from
    // attribute.
    const std::string message = "<message from=\"" + guidText(participant) +
                                "\" timestamp=\"1700000000\">Hi &amp; welcome</message>";
    ASSERT_TRUE(poster->publishItem(message.data(), message.size(), nullptr));
    ASSERT_TRUE(wall.log.waitForCount(1)) << s_service->log();
    EXPECT_EQ(guidText(participant) + " Hi & welcome", wall.log.snapshot()[0]);
    // The sender is given back through release(), not with delete.
    poster->release();

    // The join is the user's newest recent call, on the user's own account.
    AttributeProbe recentProbe("recent", 1, {"name", "configuredGuid", "instanceGuid"});
    VnInterop::ItemReaderReceiver recent(recentProbe, [&] { return recentProbe.take(); });
    char recentNode[300];
    VnMessages::nodeName(recentNode, sizeof recentNode, "/management/recent_calls");
    ASSERT_TRUE(recent.subscribe(*client.client, recentNode, nullptr, -1));
    EXPECT_TRUE(
        waitForOwnItem(recent, std::string("Weekly planning ") + kConference + " " + kInstance));
    conferences.unsubscribe();
}

// The client sends no hello in this test: being signed in is enough to follow the items. The
// huddlet list and the profile lie on the user's own account (null service JID), the member list
// on the pubsub host in a node named after the huddlet's GUID.
TEST_F(BridgeSimInterop, OwnAccountAndHuddletItemsArePublished) {
    XmppTest::TestClient client;
    ASSERT_EQ("", TestSupport::signInAs(*s_service, 1, client));

    HuddletEntryListReceiver<VnHuddletMessages::HuddletListEntryReader,
                             VnHuddletMessages::HuddletListEntry>
        huddlets("huddletList", "huddletListEntry");
    ASSERT_TRUE(
        huddlets.subscribe(*client.client, BridgeSim::huddletListNode().c_str(), nullptr, -1));
    ASSERT_TRUE(huddlets.log.waitForCount(1));
    EXPECT_EQ(std::string("Design & review ") + kHuddlet + " " + pubsub + " member",
              huddlets.log.snapshot()[0]);

    HuddletEntryListReceiver<VnHuddletMessages::HuddletMemberListEntryReader,
                             VnHuddletMessages::HuddletMemberListEntry>
        members("memberList", "memberListEntry");
    ASSERT_TRUE(members.subscribe(*client.client,
                                  BridgeSim::huddletMembersNode(guidOf(kHuddlet)).c_str(),
                                  pubsub.c_str(), -1));
    ASSERT_TRUE(members.log.waitForCount(1));
    EXPECT_EQ(std::vector<std::string>{"Alice Liddell alice@example.test member"},
              members.log.snapshot());

    Mc::UserProfileReader profileReader;
    // The profile reader has no line of its own to log, so the lambda reduces three permissions to
    // one text. A single missing permission turns "may call" into "no".
    VnInterop::ItemReaderReceiver profile(profileReader, [&] {
        Mc::UserProfile p{};
        profileReader.getProfile(&p);
        return std::string(p.canCreateCall && p.canCreateHuddlet && p.canChat ? "may call" : "no");
    });
    ASSERT_TRUE(
        profile.subscribe(*client.client, BridgeSim::userProfileNode().c_str(), nullptr, -1));
    // Waiting for two lines first makes the range begin() to begin() + 2 below valid. Lines of a
    // later item are left out of the comparison.
    ASSERT_TRUE(profile.log.waitForCount(2));
    const std::vector<std::string> seen = profile.log.snapshot();
    EXPECT_EQ((std::vector<std::string>{"item current", "may call"}),
              std::vector<std::string>(seen.begin(), seen.begin() + 2));
}

// Names a handler type without making one.
template <class H>
struct As {
    // Lets a generic lambda receive a handler type through an ordinary argument: guidAnswer() is
    // passed As<H>() and reads H back with decltype(handler)::type. H itself need not be default
    // constructible for this.
    typedef H type;
};

// Sends one composed request and returns its result code (and GUID answer).
template <class Handler, class Result, uint32_t N>
uint32_t send(XmppTest::TestClient& client, const std::string& to,
              const VnMessages::RequestBuffer<N>& payload, Result* out = nullptr) {
    // Unlike ask(), this records no test failure of its own. A request that was not sent and one
    // without an answer both give 999, which the caller's comparison with the expected code then
    // reports.
    auto outcome = request<Handler, Result>(*client.client, to, Xmpp::IQ_GET, payload, "request");
    if (!outcome || !outcome->wait()) return 999;
    if (out) *out = outcome->result();
    return outcome->code();
}

// Goes through resources, connections, conferences and huddlets in the same way: make something,
// see it published or logged, remove it, and ask again to get an error. The second request shows
// that the first one really changed the service and did not merely answer 0.
TEST_F(BridgeSimInterop, ResourceConferenceParticipantAndHuddletRequestsChangeTheService) {
    namespace Hm = VnHuddletMessages;
    XmppTest::TestClient client;
    ASSERT_EQ("", TestSupport::signInAs(*s_service, 1, client));
    ASSERT_EQ(0u, hello(client));
    const vn_guid nobody = guidOf("0d5e8f2a-3b4c-4d6e-8f70-a1b2c3d4e5f6");
    // For requests whose answer is just a code. write is a lambda that composes the payload; the
    // cast hands it the TextWriter base, so the lambdas do not depend on the buffer size. The
    // keepalive handler serves here for other requests too, because no data is read from the
    // answer.
    auto code = [&](auto write) {
        VnMessages::RequestBuffer<1024> b;
        write(static_cast<TextWriter&>(b));
        return send<Mc::KeepaliveResponseHandler, NoData>(client, bridge, b);
    };
    // The same for requests answered with a GUID. The first argument is an As<> object that
    // carries the type of the handler and is otherwise unused.
    auto guidAnswer = [&](auto handler, auto write, vn_guid* out) {
        VnMessages::RequestBuffer<1024> b;
        write(static_cast<TextWriter&>(b));
        return send<typename decltype(handler)::type, vn_guid>(client, bridge, b, out);
    };

    // Resources and connections belong to whoever made them.
    Mc::ResourceCreateRequest resource{};
    // The type goes with the sip part of parameters, which is the part filled below.
    resource.type = Mc::RESOURCE_TYPE_SIP;
    std::snprintf(resource.name, sizeof resource.name, "Room 1");
    std::snprintf(resource.parameters.sip.uri, sizeof resource.parameters.sip.uri,
                  "sip:room1@example.test");
    resource.parameters.sip.numScreens = 1;
    vn_guid resourceGuid{};
    ASSERT_EQ(0u, guidAnswer(
                      As<Mc::ResourceCreateResponseHandler>(),
                      [&](TextWriter& w) { Mc::writeResourceCreate(w, resource); }, &resourceGuid));
    EXPECT_FALSE(vn_guid_null(&resourceGuid));
    {
        // The resource is on the user's own resource list; activations come and go.
        AttributeProbe probe("resourceListEntry", 2, {"name", "configuredGuid"});
        VnInterop::ItemReaderReceiver resources(probe, [&] { return probe.take(); });
        char node[300];
        VnMessages::nodeName(node, sizeof node, Mc::kResourceListNodePath);
        ASSERT_TRUE(resources.subscribe(*client.client, node, nullptr, -1));
        // The whole line has to match, which works because this user's resource list holds one
        // entry. The device list below may hold other resources besides this one, so there a part
        // of the line is looked for.
        EXPECT_TRUE(waitForOwnItem(resources, "Room 1 " + guidText(resourceGuid)))
            << resources.log.snapshot().size() << " lines";
        vn_guid active{};
        // Activation gives a GUID of its own. The device list and the deactivation go by that one,
        // while activating and destroying the resource go by the configured GUID.
        ASSERT_EQ(0u, guidAnswer(
                          As<Mc::ActivateResourceResponseHandler>(),
                          [&](TextWriter& w) { Mc::writeActivate(w, resourceGuid); }, &active));
        EXPECT_FALSE(vn_guid_null(&active));
        // The activated resource shows on the user's devices under its active GUID.
        AttributeProbe deviceProbe("resource", 2, {"name", "guid"});
        VnInterop::ItemReaderReceiver devices(deviceProbe, [&] { return deviceProbe.take(); });
        char devicesNode[300];
        VnMessages::nodeName(devicesNode, sizeof devicesNode,
                             VnControlMessages::kDeviceListNodePath);
        ASSERT_TRUE(devices.subscribe(*client.client, devicesNode, nullptr, -1));
        EXPECT_TRUE(waitForOwnItemPart(devices, "Room 1 " + guidText(active)));
        EXPECT_EQ(0u, code([&](TextWriter& w) { Mc::writeDeactivate(w, active); }));
        // Deactivating a second time finds nothing, while the resource itself still exists and is
        // used for the connection below.
        EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
                  code([&](TextWriter& w) { Mc::writeDeactivate(w, active); }));
    }
    Mc::ConnectionCreateRequest connection{};
    // Source and sink may be the same resource, so one resource is enough to test connections.
    connection.sourceGuid = resourceGuid;
    connection.sinkGuid = resourceGuid;
    vn_guid connectionGuid{};
    ASSERT_EQ(
        0u, guidAnswer(
                As<Mc::ResourceConnectionCreateResponseHandler>(),
                [&](TextWriter& w) { Mc::writeConnectionCreate(w, connection); }, &connectionGuid));
    {
        // The connection is on the user's own connections list.
        AttributeProbe probe("connection", 2, {"guid"});
        VnInterop::ItemReaderReceiver connections(probe, [&] { return probe.take(); });
        char node[300];
        VnMessages::nodeName(node, sizeof node, "/management/connections");
        ASSERT_TRUE(connections.subscribe(*client.client, node, nullptr, -1));
        EXPECT_TRUE(waitForOwnItem(connections, guidText(connectionGuid)))
            << connections.log.snapshot().size() << " lines";
    }
    // Things are taken down in the reverse order of their making: first the connection, then the
    // resource it refers to.
    EXPECT_EQ(0u, code([&](TextWriter& w) { Mc::writeConnectionDestroy(w, connectionGuid); }));
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
              code([&](TextWriter& w) { Mc::writeConnectionDestroy(w, connectionGuid); }));
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
              code([&](TextWriter& w) { Mc::writeResourceDestroy(w, nobody); }));
    EXPECT_EQ(0u, code([&](TextWriter& w) { Mc::writeResourceDestroy(w, resourceGuid); }));

    // A conference of one's own: made, started, joined by a dialled-out party, ended.
    Mc::ConferenceParameters parameters{};
    std::snprintf(parameters.name, sizeof parameters.name, "Ad hoc");
    vn_guid made{};
    ASSERT_EQ(0u, guidAnswer(
                      As<Mc::ConferenceCreateResponseHandler>(),
                      [&](TextWriter& w) { Mc::writeConferenceCreate(w, parameters); }, &made));
    vn_guid instance{};
    // Instantiating gives a second GUID. From here on made names the configured conference and
    // instance the running one, and a request works with just the one it expects.
    ASSERT_EQ(0u, guidAnswer(
                      As<Mc::InstantiateConferenceResponseHandler>(),
                      [&](TextWriter& w) { Mc::writeInstantiate(w, made); }, &instance));
    EXPECT_FALSE(vn_guid_null(&instance));
    // A conference cannot be destroyed while an instance of it runs. The same request succeeds
    // further down, after the instance has been ended.
    EXPECT_EQ(Xmpp::STANZA_ERROR_CONFLICT,
              code([&](TextWriter& w) { Mc::writeConferenceDestroy(w, made); }));
    ParticipantRecorder list(instance, *client.client, pubsub);
    list.setSubscription(false);
    Mc::AddConferenceParticipant add{};
    add.instanceGuid = instance;
    std::snprintf(add.uri, sizeof add.uri, "sip:carol@example.test");
    // The number returns in the log line checked below, as "type 2".
    add.type = 2;
    vn_guid added{};
    ASSERT_EQ(0u, guidAnswer(
                      As<Mc::AddConferenceParticipantResponseHandler>(),
                      [&](TextWriter& w) { Mc::writeAddConferenceParticipant(w, add); }, &added));
    ASSERT_TRUE(list.log.waitForCount(1));
    {
        VnStdLock lock(list.mutex);
        EXPECT_EQ(guidText(added), guidText(list.entries[0].activeGuid));
        EXPECT_STREQ("sip:carol@example.test", list.entries[0].uri);
        // A party that was dialled out to is listed as ringing, whereas a client that joins by
        // itself, as in the first test, is listed as connected. The entry carries the dialled URI.
        EXPECT_EQ(Mc::PARTICIPANT_STATE_RINGING, list.entries[0].state);
    }
    // The two values stand for audio and video, in this order: the log gives this request as
    // "audio block video nothing". MUTE appears there as block, UNMUTE as unblock and NOTHING as
    // nothing. The three requests use different pairs, so swapped values would be noticed.
    Mc::ParticipantRxMediaBlock mute{instance, Mc::MEDIA_BLOCK_MUTE, Mc::MEDIA_BLOCK_NOTHING};
    EXPECT_EQ(0u, code([&](TextWriter& w) { Mc::writeParticipantRxMediaBlockSelf(w, mute); }));
    const Mc::ParticipantRxMediaBlock others{instance, Mc::MEDIA_BLOCK_MUTE,
                                             Mc::MEDIA_BLOCK_UNMUTE};
    EXPECT_EQ(
        0u, code([&](TextWriter& w) { Mc::writeParticipantRxMediaBlockAllExceptSelf(w, others); }));
    const Mc::ParticipantRxMediaBlockOther one{instance, Mc::MEDIA_BLOCK_NOTHING,
                                               Mc::MEDIA_BLOCK_MUTE, added};
    EXPECT_EQ(0u, code([&](TextWriter& w) { Mc::writeParticipantRxMediaBlockOther(w, one); }));
    {
        // The log says what each request asked for, and whose it was.
        const std::string log = s_service->log();
        const std::string in = " in instance " + guidText(instance) + " from alice@";
        // The first text is wrapped in std::string because the elements of a braced list must have
        // one type, and the others are strings already through the + operator. The expected texts
        // stop at "alice@", so they do not depend on the domain or the resource of the sender.
        for (const std::string& line :
             {std::string("addConferenceParticipant uri sip:carol@example.test type 2 from alice@"),
              "participantRxMediaBlockSelf audio block video nothing" + in,
              "participantRxMediaBlockAllExceptSelf audio block video unblock" + in,
              "participantRxMediaBlockOther audio nothing video block in instance " +
                  guidText(instance) + " of participant " + guidText(added) + " from alice@"})
            EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
    }
    EXPECT_EQ(0u, code([&](TextWriter& w) { Mc::writeRemoveConferenceParticipant(w, added); }));
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
              code([&](TextWriter& w) { Mc::writeRemoveConferenceParticipant(w, added); }));
    // Its maker joins it as a scenario's conference (a call placed from a
    // client); a conference nobody made is not found.
    EXPECT_EQ(0u, join(client, guidText(made).c_str(), "", ""));
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
              join(client, "0badf00d-0000-4000-8000-000000000001", "", ""));
    // Ends the instance although the client has joined it. The next request, the same one that
    // succeeded above, finds no such instance any more.
    EXPECT_EQ(0u, code([&](TextWriter& w) { Mc::writeDeinstantiate(w, instance); }));
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
              code([&](TextWriter& w) { Mc::writeParticipantRxMediaBlockSelf(w, mute); }));
    EXPECT_EQ(0u, code([&](TextWriter& w) { Mc::writeConferenceDestroy(w, made); }));
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
              code([&](TextWriter& w) { Mc::writeInstantiate(w, made); }));

    // Huddlets: only members may change one.
    Hm::UriQuery query{};
    query.count = 2;
    std::snprintf(query.entries[0].uri, sizeof query.entries[0].uri, "design@example.test");
    std::snprintf(query.entries[1].uri, sizeof query.entries[1].uri, "fresh@example.test");
    {
        VnMessages::RequestBuffer<1024> b;
        Hm::writeUriQuery(b, query);
        Hm::UriQueryResult r{};
        ASSERT_EQ(0u,
                  (send<Hm::UriQueryResponseHandler, Hm::UriQueryResult>(client, bridge, b, &r)));
        ASSERT_EQ(2u, r.count);
        // The results are read in the order of the query: the first address belongs to the huddlet
        // of the scenario, the second to nobody. The query changes nothing.
        EXPECT_EQ(Hm::URI_STATUS_CLASH_OTHER_HUDDLET, r.entries[0].status);
        EXPECT_EQ(Hm::URI_STATUS_AVAILABLE, r.entries[1].status);
    }
    Hm::HuddletCreate create{};
    std::snprintf(create.name, sizeof create.name, "New team");
    vn_guid team{};
    ASSERT_EQ(0u, guidAnswer(
                      As<Hm::HuddletCreateResponseHandler>(),
                      [&](TextWriter& w) { Hm::writeHuddletCreate(w, create); }, &team));
    // The huddlet GUID is set here and the JID filled in on the next line. Bob is not a user in
    // the scenario but can still be made a member.
    Hm::HuddletMemberChange bob{team, {}};
    std::snprintf(bob.jid, sizeof bob.jid, "bob@example.test");
    EXPECT_EQ(0u, code([&](TextWriter& w) { Hm::writeAddMember(w, bob); }));
    EXPECT_EQ(0u, code([&](TextWriter& w) { Hm::writeRemoveMember(w, bob); }));
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
              code([&](TextWriter& w) { Hm::writeRemoveMember(w, bob); }));
    // An unknown huddlet gives forbidden, where an unknown conference or resource gives
    // item-not-found. The last check shows the same for a huddlet that has just been destroyed.
    EXPECT_EQ(Xmpp::STANZA_ERROR_FORBIDDEN,
              code([&](TextWriter& w) { Hm::writeHuddletDestroy(w, nobody); }));
    EXPECT_EQ(0u, code([&](TextWriter& w) { Hm::writeHuddletDestroy(w, team); }));
    EXPECT_EQ(Xmpp::STANZA_ERROR_FORBIDDEN,
              code([&](TextWriter& w) { Hm::writeAddMember(w, bob); }));
}

// Logs "messages session-GUID", with " complete" when the batch ends the session, and then one
// line "name jid: text" for a message. A message is gathered in m_text and logged at its end.
class BoardRecorder : public VnHuddletMessages::HuddletMessageGetResponseReader {
public:
    void messagesStart(const VnHuddletMessages::HuddletMessageBatch& batch) override {
        log.add("messages " + guidText(batch.sessionId) +
                (batch.sessionComplete ? " complete" : ""));
    }
    void messageStart(const VnHuddletMessages::HuddletMessage& message) override {
        m_text = std::string(message.displayName) + " " + message.from + ": ";
    }
    void messageText(const char* text, int length) override {
        m_text.append(text, static_cast<size_t>(length));
    }
    void messageEnd() override { log.add(m_text); }
    // The same reader serves the requests that come in on its route, so its parse state is reset
    // at the end of a document and likewise after a broken-off one.
    void endDocument() override { resetState(); }
    void parseAborted() override { resetState(); }
    VnInterop::EventLog log;

private:
    std::string m_text;  // receive thread
};

TEST_F(BridgeSimInterop, HuddletMembersPostAndReadTheMessageBoard) {
    namespace Hm = VnHuddletMessages;
    XmppTest::TestClient client;
    ASSERT_EQ("", TestSupport::signInAs(*s_service, 1, client));
    ASSERT_EQ(0u, hello(client));
    // Contains the characters that XML reserves and one outside ASCII. The expected line below
    // uses the same string, so the text has to come back unchanged after being escaped, stored and
    // parsed.
    const std::string text = "Hello <team> & \"friends\" — ok";
    Hm::HuddletMessagePost post{};
    post.huddlet = guidOf(kHuddlet);
    VnMessages::RequestBuffer<1024> b;
    // The payload is written in three parts: the opening, the text and the end. The text in the
    // middle goes through writeXmlEscaped(), without which the "<team>" in it would be read as an
    // element.
    Hm::writePostRequest(b, post);
    b.writeXmlEscaped(text.c_str());
    Hm::writePostRequestEnd(b);
    EXPECT_EQ(0u, (send<Mc::KeepaliveResponseHandler, NoData>(client, bridge, b)));

    BoardRecorder board;
    VnInterop::RequestResponder responder(*client.client, VnMessages::huddletNamespace());
    // The recorder logs by itself, so the route needs no function to collect a result. As with the
    // URI lookup, the route is set up before the request that causes the messages to be sent.
    responder.addRoute({"messages", Hm::isMessagesElement, &board, {}, {}});
    Hm::HuddletMessageGet get{};
    get.huddlet = post.huddlet;
    get.maxMessages = 10;
    VnMessages::RequestBuffer<512> g;
    Hm::writeGetMessages(g, get);
    vn_guid session{};
    ASSERT_EQ(0u, (send<Hm::HuddletMessageGetRequestResponseHandler, vn_guid>(client, bridge, g,
                                                                              &session)));
    // Two lines, the header of the batch and one message. The session GUID in the first has to be
    // the one that the fetch was answered with.
    ASSERT_TRUE(board.log.waitForCount(2));
    EXPECT_EQ((std::vector<std::string>{"messages " + guidText(session) + " complete",
                                        "Alice Liddell alice@example.test: " + text}),
              board.log.snapshot());

    // A board is its members' only.
    post.huddlet = guidOf("0d5e8f2a-3b4c-4d6e-8f70-a1b2c3d4e5f6");
    VnMessages::RequestBuffer<1024> c;
    Hm::writePostRequest(c, post);
    Hm::writePostRequestEnd(c);
    EXPECT_EQ(Xmpp::STANZA_ERROR_FORBIDDEN,
              (send<Mc::KeepaliveResponseHandler, NoData>(client, bridge, c)));
}

// Logs the header of a result set as "results session-GUID", with " complete" for the last part,
// and a record as "name jid email".
class DirectoryRecorder : public Mc::DirectoryServiceSetResultsRequestReader {
public:
    void resultsHeader(const Mc::DirectoryResultsHeader& header) override {
        log.add(std::string("results ") + guidText(header.sessionId) +
                (header.sessionComplete ? " complete" : ""));
    }
    void recordReceived(const Mc::DirectoryServiceRecord& record) override {
        log.add(std::string(record.name) + " " + record.jid + " " + record.email);
    }
    void endDocument() override { resetState(); }
    void parseAborted() override { resetState(); }
    VnInterop::EventLog log;
};

TEST_F(BridgeSimInterop, DirectorySearchSendsTheMatchingEntries) {
    XmppTest::TestClient client;
    ASSERT_EQ("", TestSupport::signInAs(*s_service, 1, client));
    ASSERT_EQ(0u, hello(client));
    DirectoryRecorder results;
    VnInterop::RequestResponder responder(*client.client, VnMessages::managementClientNamespace());
    responder.addRoute({"directoryResults", Mc::isDirectoryResults, &results, {}, {}});
    VnMessages::RequestBuffer<Mc::kDirectorySearchBufferSize> search;
    // The capitals show that the search ignores case. Of the two directory entries "Alice Liddell"
    // matches and "Carol Danvers" does not, so one record is expected.
    Mc::writeDirectorySearch(search, "LIDDELL");
    vn_guid session{};
    ASSERT_EQ(0u, (ask<Mc::DirectoryServiceSearchResponseHandler, vn_guid>(
                      client, search, "directorySearch", &session)));
    ASSERT_TRUE(responder.log.waitForCount(1));
    EXPECT_EQ(std::vector<std::string>{"directoryResults answered"}, responder.log.snapshot());
    EXPECT_EQ((std::vector<std::string>{"results " + guidText(session) + " complete",
                                        "Alice Liddell alice@example.test alice@example.test"}),
              results.log.snapshot())
        << s_service->log();
}

// Requests are refused at different stages, and the checks run in that order: before the hello,
// malformed, after the hello with wrong data, and from an account without access. In between, a
// good request shows that the bridge still answers.
TEST_F(BridgeSimInterop, BadRequestsGetTheirErrorsAndTheBridgeGoesOn) {
    XmppTest::TestClient alice;
    ASSERT_EQ("", TestSupport::signInAs(*s_service, 1, alice));
    const char* ns = VnMessages::managementClientNamespace().text;

    // Before its hello a resource gets nothing but the pre-hello and hello.
    EXPECT_EQ(Xmpp::STANZA_ERROR_NOT_AUTHORIZED, keepalive(alice));
    EXPECT_EQ(Xmpp::STANZA_ERROR_NOT_AUTHORIZED, join(alice, kConference, kUri, kPasscode));

    struct Case {
        const char* what;
        std::string payload;
        uint32_t code;
    };
    // These are sent before the hello and still get their own errors, so the payload is parsed
    // before the hello is checked: a callConference with the GUID "x" is a bad request, while the
    // well-formed one above was not authorized.
    const std::vector<Case> cases = {
        {"unknown element", std::string("<clientGoodbye xmlns=\"") + ns + "\"/>",
         Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED},
        {"malformed protocol",
         std::string("<clientHello xmlns=\"") + ns + "\" protocol=\"one\" nextKeepalive=\"60\"/>",
         Xmpp::STANZA_ERROR_BAD_REQUEST},
        {"protocol too old",
         std::string("<clientHello xmlns=\"") + ns + "\" protocol=\"0\" nextKeepalive=\"60\"/>",
         Xmpp::STANZA_ERROR_NOT_ACCEPTABLE},
        {"malformed GUID",
         std::string("<callConference xmlns=\"") + ns + "\" configuredGuid=\"x\"/>",
         Xmpp::STANZA_ERROR_BAD_REQUEST},
    };
    for (const Case& c : cases) {
        VnMessages::RequestBuffer<512> b;
        // Written as it stands, without escaping, because the payload is already XML. The
        // composing functions could not produce such malformed requests.
        b.writeString(c.payload.c_str());
        EXPECT_EQ(c.code, (ask<Mc::KeepaliveResponseHandler, NoData>(alice, b, "request")))
            << c.what;
    }

    ASSERT_EQ(0u, hello(alice));
    // The code is the same as for a missing hello, so these two joins mean something only after
    // the hello above has succeeded: now it is the wrong or absent passcode that is refused.
    EXPECT_EQ(Xmpp::STANZA_ERROR_NOT_AUTHORIZED, join(alice, kConference, kUri, "2468"));
    EXPECT_EQ(Xmpp::STANZA_ERROR_NOT_AUTHORIZED, join(alice, kConference, kUri, ""));
    // The GUID and the passcode are right here. A URI that does not belong to the conference is
    // enough for item-not-found.
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
              join(alice, kConference, "other@example.test", kPasscode));
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
              join(alice, "8e2d4b6a-1c3f-4a5e-b7d9-f0e1a2b3c4d5", "", ""));

    // An account of the server that is no user of the service is refused.
    XmppTest::TestClient bob;
    ASSERT_EQ("", TestSupport::signInAs(*s_service, 2, bob));
    EXPECT_EQ(Xmpp::STANZA_ERROR_FORBIDDEN, hello(bob));

    // The bridge still serves.
    EXPECT_EQ(0u, keepalive(alice));

    // A resource that announced no time for its next keepalive must say hello again.
    XmppTest::TestClient late;
    // The same account as alice, whose hello is still in force. That late is refused all the same
    // shows that the bridge keeps the hello for the single resource and not for the account.
    ASSERT_EQ("", TestSupport::signInAs(*s_service, 1, late));
    VnMessages::RequestBuffer<Mc::kClientHelloBufferSize> b;
    Mc::writeClientHello(b, Mc::HelloRequest{Mc::kClientProtocolVersion, 0});
    ASSERT_EQ(0u, (ask<Mc::HelloResponseHandler, NoData>(late, b, "clientHello")));
    EXPECT_EQ(Xmpp::STANZA_ERROR_NOT_AUTHORIZED, keepalive(late));
    ASSERT_EQ(0u, hello(late));
    EXPECT_EQ(0u, keepalive(late));
    vn_guid participant{};
    // Without a URI the GUID and the passcode are enough to join.
    EXPECT_EQ(0u, join(alice, kConference, "", kPasscode, &participant));
    EXPECT_FALSE(vn_guid_null(&participant));
    const std::string log = s_service->log();
    EXPECT_NE(std::string::npos,
              log.find("clientGoodbye from " + fullJid(alice) + ": feature-not-implemented"))
        << log;
    // The TURN password is handed to users, never written to the log.
    EXPECT_EQ(std::string::npos, log.find(s_service->secret("TURN_PASSWORD_FILE")));
}

// Stands last in this suite because it stops the shared server and takes its pubsub data away.
// googletest runs the tests of a suite in the order they are written unless told to shuffle, and
// the demo test below starts a service of its own.
TEST_F(BridgeSimInterop, TheBridgeComesBackAfterAServerRestartAndPublishesAgain) {
    // The server comes back without its pubsub nodes (the data of the pubsub
    // host is removed while it is down).
    const std::string restart = TestSupport::sourceDir() +
                                "/tools/local-service/prosody-restart.sh '" + s_service->folder() +
                                "' ";
    ASSERT_EQ(0, TestSupport::runCommand(restart + "stop >/dev/null 2>&1"));
    // The folder is quoted for the shell, but pubsub* stands outside the quotes so that the shell
    // still expands it. The server is down at this point, and the data cannot be written again
    // before the start below.
    ASSERT_EQ(0,
              TestSupport::runCommand("rm -rf '" + s_service->folder() + "/prosody/data/'pubsub*"));
    ASSERT_EQ(0, TestSupport::runCommand(restart + "start >/dev/null 2>&1"));
    // The bridge joins again within a few of its one-second retries.
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each round signs in anew and gives its hello a short time limit, so a bridge that is not
    // back yet costs one short wait. A request ended by that limit comes back with an error code
    // and not as unanswered, so ask() records no failure and the loop can try again.
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        XmppTest::TestClient client;
        ASSERT_EQ("", TestSupport::signInAs(*s_service, 1, client));
        client->setRequestTimeout(1000);
        answered = hello(client) == 0;
    }
    EXPECT_TRUE(answered) << s_service->log();
    EXPECT_NE(std::string::npos, s_service->log().find("connecting the component again"));

    // The bridge made its nodes again: the huddlet's member list is there.
    XmppTest::TestClient client;
    ASSERT_EQ("", TestSupport::signInAs(*s_service, 1, client));
    const std::string node = BridgeSim::huddletMembersNode(guidOf(kHuddlet));
    bool republished = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!republished && std::chrono::steady_clock::now() < until) {
        // A fresh receiver in each round, since subscribing fails as long as the node is not
        // there. Its destructor ends the subscription before the next round begins.
        HuddletEntryListReceiver<VnHuddletMessages::HuddletMemberListEntryReader,
                                 VnHuddletMessages::HuddletMemberListEntry>
            members("memberList", "memberListEntry");
        if (members.subscribe(*client.client, node.c_str(), pubsub.c_str(), -1))
            republished = members.log.waitForCount(1, 1000);
    }
    EXPECT_TRUE(republished) << s_service->log();
}

// The demo scenario that the main job starts: both users sign in and see
// their conferences.
TEST(BridgeSimDemo, BothUsersSayHelloAndSeeTheirConferences) {
    // Started without a scenario file, unlike the services above, so the service uses its default
    // scenario, the one in which bob is a user too.
    TestSupport::BridgeSimulator service;
    ASSERT_TRUE(service.start()) << service.error();
    ASSERT_TRUE(XmppTest::trustCertificates(service.value("CA_FILE")));
    for (int user = 1; user <= 2; ++user) {
        XmppTest::TestClient client;
        ASSERT_EQ("", TestSupport::signInAs(service, user, client));
        VnMessages::RequestBuffer<Mc::kClientHelloBufferSize> hello;
        Mc::writeClientHello(hello, Mc::HelloRequest{Mc::kClientProtocolVersion, 60});
        auto outcome = request<Mc::HelloResponseHandler, Mc::HelloResponse>(
            *client.client, service.value("BRIDGE_JID"), Xmpp::IQ_GET, hello, "clientHello");
        ASSERT_TRUE(outcome && outcome->wait());
        EXPECT_EQ(0u, outcome->code());
        EXPECT_STREQ(user == 1 ? "Alice Liddell" : "Bob Marley", outcome->result().display);
        ConferenceListRecorder conferences;
        ASSERT_TRUE(conferences.subscribe(*client.client, BridgeSim::conferenceListNode().c_str(),
                                          nullptr, -1));
        ASSERT_TRUE(conferences.log.waitForCount(2));
        // find() giving 0 means that the line begins with the text. The GUIDs after the name are
        // left open, and the order of the two conferences is checked along with their names.
        EXPECT_EQ(0u, conferences.log.snapshot()[0].find("Weekly planning "));
        EXPECT_EQ(0u, conferences.log.snapshot()[1].find("Design review room "));
    }
}

// A scenario that answers with an error, with silence and late.
class BridgeSimAnswers : public ::testing::Test {};

// The tests of this suite change how the bridge behaves, so each starts a service with its own
// scenario and shares nothing with the suite above.
TEST_F(BridgeSimAnswers, ScenarioSaysErrorSilenceOrDelay) {
    std::string folder = TestSupport::makeTempFolder("vn-scenario-");
    const std::string file = folder + "/answers.json";
    std::ofstream(file) << R"({
      "users": [ { "name": "alice" } ],
      "answers": { "clientPreHello": { "reply": "error", "error": "service-unavailable" },
                   "uriLookup": { "reply": "silence" },
                   "turnServerRequest": { "delayMs": 300 } } })";
    TestSupport::BridgeSimulator service;
    ASSERT_TRUE(service.start(file)) << service.error();
    ASSERT_TRUE(XmppTest::trustCertificates(service.value("CA_FILE")));
    XmppTest::TestClient client;
    ASSERT_EQ("", TestSupport::signInAs(service, 1, client));
    const std::string bridge = service.value("BRIDGE_JID");
    // Generic, because each request gives an outcome of a different type. 999 stands for not sent
    // or not answered, so it cannot be mistaken for the 0 of a success.
    auto code = [&](auto outcome) -> uint32_t {
        if (!outcome || !outcome->wait()) return 999;
        return outcome->code();
    };

    VnMessages::RequestBuffer<Mc::kClientPreHelloBufferSize> preHello;
    Mc::writeClientPreHello(preHello);
    EXPECT_EQ(Xmpp::STANZA_ERROR_SERVICE_UNAVAILABLE,
              code(request<Mc::PreHelloResponseHandler, Mc::PreHelloResponse>(
                  *client.client, bridge, Xmpp::IQ_GET, preHello, "clientPreHello")));
    VnMessages::RequestBuffer<Mc::kClientHelloBufferSize> hello;
    Mc::writeClientHello(hello, Mc::HelloRequest{Mc::kClientProtocolVersion, 60});
    // The error set for the pre-hello does not hold the client back: the hello is accepted without
    // it, and the requests below need that hello.
    EXPECT_EQ(0u, code(request<Mc::HelloResponseHandler, Mc::HelloResponse>(
                      *client.client, bridge, Xmpp::IQ_GET, hello, "clientHello")));
    // The late answer still comes, and carries the TURN server.
    VnMessages::RequestBuffer<Mc::kTurnServerRequestBufferSize> turn;
    Mc::writeTurnServerRequest(turn);
    auto turnOutcome = request<Mc::TurnServerResponseHandler, Mc::TurnServerList>(
        *client.client, bridge, Xmpp::IQ_GET, turn, "turnServerRequest");
    ASSERT_TRUE(turnOutcome && turnOutcome->wait());
    EXPECT_EQ(0u, turnOutcome->code());
    EXPECT_EQ(1u, turnOutcome->result().count);
    // Silence: the request ends by the client's own time-out.
    client->setRequestTimeout(1000);
    Mc::ConferenceUriLookupRequest lookup{};
    std::snprintf(lookup.term, sizeof lookup.term, "%s", kUri);
    VnMessages::RequestBuffer<Mc::kUriLookupBufferSize> uriLookup;
    Mc::writeUriLookup(uriLookup, lookup);
    // The code is made on the client's side, as nothing comes from the bridge. wait() still
    // returns true, which is why the lambda gives this code and not 999. The time limit was
    // lowered only after the delayed answer above had come.
    EXPECT_EQ(Xmpp::STANZA_ERROR_NO_RESPONSE,
              code(request<Mc::ConferenceUriLookupResponseHandler, vn_guid>(
                  *client.client, bridge, Xmpp::IQ_GET, uriLookup, "uriLookup")));
    EXPECT_NE(std::string::npos, service.log().find(": left unanswered")) << service.log();
    TestSupport::runCommand("rm -rf '" + folder + "'");
}

// Records the pages of fetched messages: "page" and "TEXT[ first]" lines.
class PageRecorder : public VnHuddletMessages::HuddletMessageGetResponseReader {
public:
    void messagesStart(const VnHuddletMessages::HuddletMessageBatch&) override { log.add("page"); }
    void messageStart(const VnHuddletMessages::HuddletMessage& message) override {
        // Kept until messageEnd(), which is told nothing about the message and needs the flag for
        // the " first" at the end of the line.
        m_first = message.firstMessage;
        m_text.clear();
    }
    void messageText(const char* text, int length) override {
        m_text.append(text, static_cast<size_t>(length));
    }
    void messageEnd() override { log.add(m_text + (m_first ? " first" : "")); }
    void endDocument() override { resetState(); }
    void parseAborted() override { resetState(); }
    VnInterop::EventLog log;

private:
    std::string m_text;  // receive thread
    bool m_first = false;
};

// A board keeps its newest messages, and a fetch answers a page at most,
// also when it asks for no bound (maxMessages 0) or for more.
TEST_F(BridgeSimAnswers, BoardsKeepTheirNewestAndAnswerAPageAtMost) {
    namespace Hm = VnHuddletMessages;
    std::string folder = TestSupport::makeTempFolder("vn-scenario-");
    const std::string file = folder + "/boards.json";
    std::ofstream(file) << R"({
      "users": [ { "name": "alice" } ],
      "huddlets": [ { "guid": "6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b", "name": "Design",
                      "members": ["alice"] } ],
      "boards": { "keep": 3, "page": 2 } })";
    TestSupport::BridgeSimulator service;
    ASSERT_TRUE(service.start(file)) << service.error();
    ASSERT_TRUE(XmppTest::trustCertificates(service.value("CA_FILE")));
    XmppTest::TestClient client;
    // Signs in and says hello in one step, so the posts below are accepted.
    ASSERT_EQ("", TestSupport::signInWithHello(service, 1, client));
    const std::string bridge = service.value("BRIDGE_JID");
    auto code = [&](auto outcome) -> uint32_t {
        if (!outcome || !outcome->wait()) return 999;
        return outcome->code();
    };

    // The messages get fixed GUIDs so that a fetch can name one of them. The index is one less
    // than the number in the text: ids[3] belongs to m4.
    const char* const ids[] = {
        "00000001-0000-4000-8000-000000000000", "00000002-0000-4000-8000-000000000000",
        "00000003-0000-4000-8000-000000000000", "00000004-0000-4000-8000-000000000000",
        "00000005-0000-4000-8000-000000000000"};
    for (int i = 0; i < 5; ++i) {
        Hm::HuddletMessagePost post{};
        post.huddlet = guidOf(kHuddlet);
        post.messageId = guidOf(ids[i]);
        VnMessages::RequestBuffer<1024> b;
        Hm::writePostRequest(b, post);
        b.writeXmlEscaped(("m" + std::to_string(i + 1)).c_str());
        Hm::writePostRequestEnd(b);
        ASSERT_EQ(0u, code(request<Mc::KeepaliveResponseHandler, NoData>(
                          *client.client, bridge, Xmpp::IQ_SET, b, "postRequest")));
    }

    PageRecorder pages;
    VnInterop::RequestResponder responder(*client.client, VnMessages::huddletNamespace());
    responder.addRoute({"messages", Hm::isMessagesElement, &pages, {}, {}});
    // The first two cases show the page size winning over no bound and over 1000, the third a
    // smaller bound winning over the page size. The fourth names m4 as the last message already
    // known and gets what is older, which is m3 alone.
    struct Case {
        uint32_t maxMessages;
        const char* lastMessage;
        std::vector<std::string> expected;
    } const cases[] = {
        {0, nullptr, {"page", "m5", "m4"}},
        {1000, nullptr, {"page", "m5", "m4"}},
        {1, nullptr, {"page", "m5"}},
        // m1 and m2 are gone: m3 is the board's first message now.
        {10, ids[3], {"page", "m3 first"}},
    };
    // The log grows from case to case, so seen marks where the current case begins. It goes 0, 3,
    // 6, 8, and the last case waits for 10 lines in all.
    size_t seen = 0;
    for (const Case& c : cases) {
        Hm::HuddletMessageGet get{};
        get.huddlet = guidOf(kHuddlet);
        get.maxMessages = c.maxMessages;
        if (c.lastMessage) get.lastMessage = guidOf(c.lastMessage);
        VnMessages::RequestBuffer<512> g;
        Hm::writeGetMessages(g, get);
        ASSERT_EQ(0u, code(request<Hm::HuddletMessageGetRequestResponseHandler, vn_guid>(
                          *client.client, bridge, Xmpp::IQ_GET, g, "getMessages")));
        ASSERT_TRUE(pages.log.waitForCount(seen + c.expected.size())) << c.maxMessages;
        const std::vector<std::string> all = pages.log.snapshot();
        // Compares everything logged since the case began, so a message too many fails the test if
        // it has arrived by the time of the snapshot.
        EXPECT_EQ(c.expected,
                  std::vector<std::string>(all.begin() + static_cast<long>(seen), all.end()))
            << c.maxMessages;
        seen = all.size();
    }
    TestSupport::runCommand("rm -rf '" + folder + "'");
}

}  // namespace
