// List receivers of the management-client namespace on the local service's
// pubsub component: the conference list, the resource list and the recent
// calls, each following a node that the service client publishes to,
// retracts from and purges.
#include <gtest/gtest.h>

#include <string>

#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/vn_messages_interop/event_log.h"
#include "protocols/vn_messages_interop/tests/interop_fixture.h"
#include "protocols/vn_messages_interop/tests/list_recorder.h"
#include "protocols/vn_messages_interop/tests/pubsub_scenario.h"
#include "protocols/vn_recent_call_messages/recent_call_messages.h"
#include "protocols/vn_resource_control_messages/resource_list_messages.h"

namespace {

using namespace VnManagementClientMessages;
using InteropTest::kTricky;
using InteropTest::ListRecorder;
using InteropTest::makeGuid;
using InteropTest::node;
using InteropTest::PubSubScenario;
using InteropTest::setText;
using InteropTest::text;
using InteropTest::wrapped;

// Supplies the publishing service client, the following client and the pubsub server address to
// the three list tests.
class PubSubListInterop : public InteropTest::TwoClients {};

// With running true the entry is an ad hoc conference that has an instance and a huddlet and can
// be destroyed. With running false it is a configured one whose instance and huddlet guids stay
// zero, so a list with both kinds covers set and unset guids.
ConferenceListEntry conference(const std::string& name, bool running) {
    ConferenceListEntry e{};
    setText(e.name, name);
    e.configuredGuid = makeGuid();
    // Otherwise the guid keeps the zeros from the value initialisation above.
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
    // The server name holds awkward characters too, so the wrapper's text is put to the same test
    // as the entries inside it.
    const std::string serverName = std::string("bridge-1 ") + kTricky;
    std::vector<ConferenceListEntry> first = {conference(kTricky, true),
                                              conference("Weekly 'sync' & <review>", false)};
    // Taken after the guids were made, so both versions of list-a name the same conferences.
    std::vector<ConferenceListEntry> changed = first;
    setText(changed[1].name, "Weekly sync — moved");
    // The second entry was built with running false and had a zero instance guid. It now gains one
    // while its type stays CONFERENCE_TYPE_CONFIGURED and canDestroy stays false, a mix that
    // conference() itself does not build.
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
    // Names the item published as second; list-a stays on the node until the purge.
    s.removal.itemId = "list-b";
    InteropTest::runListScenario(service, client, receiver, s);
}

// Fills only the parameters that belong to the type: RESOURCE_TYPE_SIP gets the sip part, and
// whatever else is passed gets the rdp part.
ResourceListEntry resource(const std::string& name, uint32_t type) {
    ResourceListEntry e{};
    setText(e.name, name);
    e.configuredGuid = makeGuid();
    // Has to match the number of activeGuids filled below.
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
    // A fixed value instead of the current time, so the entry's text does not depend on when the
    // test runs.
    e.lastUsed = 1765700000;
    return e;
}

TEST_F(PubSubListInterop, ResourceListReportsAdditionsChangesRemovalsAndThePurge) {
    ListRecorder<ResourceListReceiver, ResourceListEntry> receiver(writeResourceListEntry);
    const std::string serverName = "bridge'2'";
    std::vector<ResourceListEntry> first = {resource(kTricky, RESOURCE_TYPE_SIP),
                                            resource("Desk <rdp>", RESOURCE_TYPE_RDP)};
    std::vector<ResourceListEntry> changed = first;
    // Shortens the active list from two to one by the count alone; the second guid stays in the
    // array.
    changed[0].activeCount = 1;
    // Valid because entry 1 was built as RESOURCE_TYPE_RDP. With entry 0 changed as well, the new
    // res-a differs in both of its entries.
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
    InteropTest::runListScenario(service, client, receiver, s);
}

// Builds a call with two participants of different address types. Only an incoming call starts as
// not accepted, which leaves the test room to turn accepted on later.
RecentInvitation recent(const std::string& name, uint32_t direction) {
    RecentInvitation r{};
    setText(r.name, name);
    r.direction = direction;
    r.accepted = direction != RECENT_DIRECTION_INCOMING;
    // The three clock values rise from 1000 to 3000, so invitation, acceptance and leaving differ
    // and a mix-up of the fields would show in the text.
    conferenceDateTimeFromClock(1000, &r.inviteTime);
    conferenceDateTimeFromClock(2000, &r.acceptTime);
    conferenceDateTimeFromClock(3000, &r.leaveTime);
    r.instanceGuid = makeGuid();
    setText(r.conferenceUri, "meet&'1'");
    setText(r.inviterUri, "zoë@example.test");
    r.inviterUriType = CONTACT_METHOD_XMPP;
    setText(r.inviterName, kTricky);
    // Counts the participants filled in below. The field numParticipants is separate and is given
    // 3, so the two values cannot be swapped unnoticed.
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
    // Three log lines belong to one item. For call-a the first is "item call-a from " with nothing
    // after the last space, where a server name would stand; then come the entry's text and the
    // closing line.
    step.expected = {"item " + id + " from ", "entry " + step.payload, "complete"};
    return step;
}

TEST_F(PubSubListInterop, RecentCallsReportAdditionsChangesRemovalsAndThePurge) {
    ListRecorder<RecentCallsReceiver, RecentInvitation> receiver(writeRecent);
    RecentInvitation first = recent(kTricky, RECENT_DIRECTION_INCOMING);
    RecentInvitation changed = first;
    changed.accepted = true;
    // Raises the total from 3 to 4 while participantCount stays 2, so the participants listed are
    // the same as before.
    changed.numParticipants = 4;
    PubSubScenario s;
    s.server = pubsubServer;
    s.node = node(kRecentCallsNodePath);
    s.first = bare("call-a", first);
    s.second = bare("call-b", recent("Outgoing & 'co'", RECENT_DIRECTION_OUTGOING));
    // The id of first with a new payload makes this a change and not a third call.
    s.change = bare("call-a", changed);
    s.removal.itemId = "call-b";
    InteropTest::runListScenario(service, client, receiver, s);
}

}  // namespace
