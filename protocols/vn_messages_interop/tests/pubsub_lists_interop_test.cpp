// List receivers of the management-client namespace on the local service's
// pubsub component: the conference list, the resource list and the recent
// calls, each following a node that the service client publishes to,
// retracts from and purges.
#include <gtest/gtest.h>

#include <string>

#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/vn_messages_interop/event_log.h"
#include "protocols/vn_messages_interop/tests/interop_fixture.h"
#include "protocols/vn_messages_interop/tests/pubsub_scenario.h"
#include "protocols/vn_recent_call_messages/recent_call_messages.h"
#include "protocols/vn_resource_control_messages/resource_list_messages.h"

namespace {

using namespace VnManagementClientMessages;
using InteropTest::kTricky;
using InteropTest::makeGuid;
using InteropTest::PubSubScenario;
using InteropTest::setText;
using InteropTest::text;

class PubSubListInterop : public InteropTest::TwoClients {};

// Logs what an entry-list receiver reports; entries as the writer writes them.
template <class Receiver, class Entry>
class ListRecorder : public Receiver {
public:
    typedef void (*WriteEntry)(TextWriter&, const Entry&);
    explicit ListRecorder(WriteEntry write) : m_write(write) {}
    ~ListRecorder() override { this->unsubscribe(); }

    void itemReceived(const char* id, size_t idLength, const char* serverName) override {
        log.add("item " + std::string(id, idLength) + " from " + serverName);
    }
    void entryReceived(const Entry& entry) override {
        log.add("entry " + text([&](TextWriter& w) { m_write(w, entry); }));
    }
    void itemComplete() override { log.add("complete"); }
    void itemRemoved(const char* id, size_t idLength) override {
        log.add("removed " + std::string(id, idLength));
    }
    void listPurged() override { log.add("purged"); }
    void itemsComplete() override { log.add("stored items end"); }

    VnInterop::EventLog log;

private:
    WriteEntry m_write;
};

// A wrapper item and what a list receiver reports for it.
template <class Entry>
InteropTest::PubSubStep wrapped(const std::string& id, const std::string& serverName,
                                const std::vector<Entry>& entries,
                                void (*start)(TextWriter&, const char*),
                                void (*write)(TextWriter&, const Entry&),
                                void (*end)(TextWriter&)) {
    InteropTest::PubSubStep step;
    step.itemId = id;
    step.payload = text([&](TextWriter& w) {
        start(w, serverName.c_str());
        for (const Entry& e : entries) write(w, e);
        end(w);
    });
    step.expected.push_back("item " + id + " from " + serverName);
    for (const Entry& e : entries) {
        step.expected.push_back("entry " + text([&](TextWriter& w) { write(w, e); }));
    }
    step.expected.push_back("complete");
    return step;
}

template <class Recorder>
void run(InteropTest::TwoClients& f, XmppTest::TestClient& service, XmppTest::TestClient& client,
         const std::string& server, Recorder& receiver, PubSubScenario scenario) {
    scenario.subscribed = {"stored items end"};
    scenario.removal.expected = {"removed " + scenario.removal.itemId};
    scenario.purge.expected = {"purged"};
    (void)f;
    InteropTest::runPubSubScenario(
        *service.client, *client.client, scenario,
        [&] {
            return receiver.subscribe(*client.client, scenario.node.c_str(), server.c_str(), -1);
        },
        [&] { receiver.unsubscribe(); }, receiver.log);
}

std::string node(const char* path) {
    char name[256];
    VnMessages::nodeName(name, sizeof name, path);
    return name;
}

ConferenceListEntry conference(const std::string& name, bool running) {
    ConferenceListEntry e{};
    setText(e.name, name);
    e.configuredGuid = makeGuid();
    if (running) e.instanceGuid = makeGuid();
    e.type = running ? CONFERENCE_TYPE_AD_HOC : CONFERENCE_TYPE_CONFIGURED;
    e.huddletGuid = running ? makeGuid() : vn_guid{};
    setText(e.pubsub, "pubsub.example.test");
    e.canAddRemove = true;
    e.canDestroy = running;
    return e;
}

TEST_F(PubSubListInterop, ConferenceListReportsAdditionsChangesRemovalsAndThePurge) {
    ListRecorder<ConferenceListReceiver, ConferenceListEntry> receiver(writeConferenceListEntry);
    const std::string serverName = std::string("bridge-1 ") + kTricky;
    std::vector<ConferenceListEntry> first = {conference(kTricky, true),
                                              conference("Weekly 'sync' & <review>", false)};
    std::vector<ConferenceListEntry> changed = first;
    setText(changed[1].name, "Weekly sync — moved");
    changed[1].instanceGuid = makeGuid();
    PubSubScenario s;
    s.server = pubsubServer;
    s.node = node(kConferenceListNodePath);
    s.first = wrapped<ConferenceListEntry>("list-a", serverName, first, writeConferenceListStart,
                                           writeConferenceListEntry, writeConferenceListEnd);
    s.second = wrapped<ConferenceListEntry>("list-b", serverName, {conference("Ünïcode", false)},
                                            writeConferenceListStart, writeConferenceListEntry,
                                            writeConferenceListEnd);
    s.change = wrapped<ConferenceListEntry>("list-a", serverName, changed, writeConferenceListStart,
                                            writeConferenceListEntry, writeConferenceListEnd);
    s.removal.itemId = "list-b";
    run(*this, service, client, pubsubServer, receiver, s);
}

ResourceListEntry resource(const std::string& name, uint32_t type) {
    ResourceListEntry e{};
    setText(e.name, name);
    e.configuredGuid = makeGuid();
    e.activeCount = 2;
    e.activeGuids[0] = makeGuid();
    e.activeGuids[1] = makeGuid();
    e.type = type;
    if (type == RESOURCE_TYPE_SIP) {
        setText(e.parameters.sip.uri, "sip:room'1'&co@example.test");
        e.parameters.sip.numScreens = 2;
    } else {
        setText(e.parameters.rdp.hostname, "rdp.example.test");
        setText(e.parameters.rdp.username, "Zoë & \"Co\"");
        setText(e.parameters.rdp.password, "p<w>'d&");
    }
    e.lastUsed = 1765700000;
    return e;
}

TEST_F(PubSubListInterop, ResourceListReportsAdditionsChangesRemovalsAndThePurge) {
    ListRecorder<ResourceListReceiver, ResourceListEntry> receiver(writeResourceListEntry);
    const std::string serverName = "bridge'2'";
    std::vector<ResourceListEntry> first = {resource(kTricky, RESOURCE_TYPE_SIP),
                                            resource("Desk <rdp>", RESOURCE_TYPE_RDP)};
    std::vector<ResourceListEntry> changed = first;
    changed[0].activeCount = 1;
    setText(changed[1].parameters.rdp.password, "new & 'better'");
    PubSubScenario s;
    s.server = pubsubServer;
    s.node = node(kResourceListNodePath);
    s.first = wrapped<ResourceListEntry>("res-a", serverName, first, writeResourceListStart,
                                         writeResourceListEntry, writeResourceListEnd);
    s.second = wrapped<ResourceListEntry>(
        "res-b", serverName, {resource("Lobby", RESOURCE_TYPE_SIP)}, writeResourceListStart,
        writeResourceListEntry, writeResourceListEnd);
    s.change = wrapped<ResourceListEntry>("res-a", serverName, changed, writeResourceListStart,
                                          writeResourceListEntry, writeResourceListEnd);
    s.removal.itemId = "res-b";
    run(*this, service, client, pubsubServer, receiver, s);
}

RecentInvitation recent(const std::string& name, uint32_t direction) {
    RecentInvitation r{};
    setText(r.name, name);
    r.direction = direction;
    r.accepted = direction != RECENT_DIRECTION_INCOMING;
    conferenceDateTimeFromClock(1000, &r.inviteTime);
    conferenceDateTimeFromClock(2000, &r.acceptTime);
    conferenceDateTimeFromClock(3000, &r.leaveTime);
    r.instanceGuid = makeGuid();
    setText(r.conferenceUri, "meet&'1'");
    setText(r.inviterUri, "zoë@example.test");
    r.inviterUriType = CONTACT_METHOD_XMPP;
    setText(r.inviterName, kTricky);
    r.participantCount = 2;
    setText(r.participants[0].uri, "sip:a&b@example.test");
    r.participants[0].uriType = CONTACT_METHOD_SIP;
    setText(r.participants[0].name, "A \"B\"");
    r.participants[0].everConnected = true;
    setText(r.participants[1].uri, "+44 20 'x'");
    r.participants[1].uriType = CONTACT_METHOD_PHONE;
    setText(r.participants[1].name, "Łukasz");
    r.numParticipants = 3;
    return r;
}

// A recent item is the entry itself, without a wrapper or server name.
InteropTest::PubSubStep bare(const std::string& id, const RecentInvitation& r) {
    InteropTest::PubSubStep step;
    step.itemId = id;
    step.payload = text([&](TextWriter& w) { writeRecent(w, r); });
    step.expected = {"item " + id + " from ", "entry " + step.payload, "complete"};
    return step;
}

TEST_F(PubSubListInterop, RecentCallsReportAdditionsChangesRemovalsAndThePurge) {
    ListRecorder<RecentCallsReceiver, RecentInvitation> receiver(writeRecent);
    RecentInvitation first = recent(kTricky, RECENT_DIRECTION_INCOMING);
    RecentInvitation changed = first;
    changed.accepted = true;
    changed.numParticipants = 4;
    PubSubScenario s;
    s.server = pubsubServer;
    s.node = node(kRecentCallsNodePath);
    s.first = bare("call-a", first);
    s.second = bare("call-b", recent("Outgoing & 'co'", RECENT_DIRECTION_OUTGOING));
    s.change = bare("call-a", changed);
    s.removal.itemId = "call-b";
    run(*this, service, client, pubsubServer, receiver, s);
}

}  // namespace
