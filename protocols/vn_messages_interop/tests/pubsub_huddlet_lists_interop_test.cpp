// The huddlet list and a huddlet's member list on the local service's pubsub
// component. The huddlet family has entry readers but no receivers of its
// own, so these tests put the readers into the shared entry-list receiver,
// as the session layer does.
#include <gtest/gtest.h>

#include <string>

#include "protocols/vn_conference_messages/entry_list_receiver.h"
#include "protocols/vn_huddlet_messages/huddlet_messages.h"
#include "protocols/vn_messages_interop/tests/interop_fixture.h"
#include "protocols/vn_messages_interop/tests/list_recorder.h"
#include "protocols/vn_messages_interop/tests/pubsub_scenario.h"

namespace {

using namespace VnHuddletMessages;
using InteropTest::kTricky;
using InteropTest::makeGuid;
using InteropTest::PubSubScenario;
using InteropTest::setText;

// Both tests take service, client and pubsubServer from the TwoClients base; the empty class gives
// them a suite name of their own.
class PubSubHuddletInterop : public InteropTest::TwoClients {};

// Joins a huddlet entry reader to the shared receiver. The shape handed to the base carries the
// wrapper element, the entry element, the namespace and the log format, so a further huddlet list
// needs only its reader, its entry type and two element names.
template <class Reader, class Entry>
class HuddletEntryListReceiver : public VnMessages::EntryListReceiver<Reader, Entry> {
public:
    HuddletEntryListReceiver(const char* wrapper, const char* entry)
        : VnMessages::EntryListReceiver<Reader, Entry>(
              m_reader,
              VnMessages::EntryListShape{wrapper, entry, &VnMessages::huddletNamespace,
                                         "Unexpected element %*.*s in a huddlet list\n"}) {}

private:
    Reader m_reader;  // bound by reference above; used only once items arrive
};

class HuddletListReceiver
    : public HuddletEntryListReceiver<HuddletListEntryReader, HuddletListEntry> {
public:
    // These names have to agree with what the huddlet list writers put out, because the test
    // publishes the writers' text and expects this receiver to read it.
    HuddletListReceiver() : HuddletEntryListReceiver("huddletList", "huddletListEntry") {}
};
class MemberListReceiver
    : public HuddletEntryListReceiver<HuddletMemberListEntryReader, HuddletMemberListEntry> {
public:
    MemberListReceiver() : HuddletEntryListReceiver("memberList", "memberListEntry") {}
};

// The flags follow administrator: true sets permissionsPresent, changeName and addRemoveMembers
// and turns messageBoardEnabled off, false does the reverse. A list with one of each thus carries
// both values of these flags.
HuddletListEntry huddlet(const std::string& name, bool administrator) {
    HuddletListEntry e;
    // The entry is declared without an initialiser, so this has to come before the assignments
    // below.
    e.clear();
    setText(e.name, name);
    e.guid = makeGuid();
    setText(e.pubsub, "pubsub.example.test");
    e.member = true;
    e.administrator = administrator;
    e.permissionsPresent = administrator;
    e.permissions.changeName = administrator;
    // True for both kinds, so a non-administrator's entry has this set while permissionsPresent is
    // false.
    e.permissions.postMessages = true;
    e.permissions.addRemoveMembers = administrator;
    e.brandingPresent = true;
    e.brandingId = makeGuid();
    e.messageBoardEnabled = !administrator;
    return e;
}

TEST_F(PubSubHuddletInterop, HuddletListReportsAdditionsChangesRemovalsAndThePurge) {
    InteropTest::ListRecorder<HuddletListReceiver, HuddletListEntry> receiver(
        writeHuddletListEntry);
    char node[256];
    // A result of 256 or more ends the test here, before the name is used.
    ASSERT_LT(huddletListNodeName(node, sizeof node), sizeof node);
    const std::string serverName = "huddlets & 'co'";
    std::vector<HuddletListEntry> first = {huddlet(kTricky, true), huddlet("Team <B>", false)};
    // Copying keeps the guids, so the change concerns the same huddlets; building the entries
    // again would call makeGuid() again.
    std::vector<HuddletListEntry> changed = first;
    setText(changed[1].name, "Team B — renamed");
    // Permissions do not follow: this entry was built with administrator false, so
    // permissionsPresent and changeName remain false.
    changed[1].administrator = true;
    PubSubScenario s;
    s.server = pubsubServer;
    s.node = node;
    s.first =
        InteropTest::wrapped<HuddletListEntry>("h-a", serverName, first, writeHuddletListStart,
                                               writeHuddletListEntry, writeHuddletListEnd);
    s.second = InteropTest::wrapped<HuddletListEntry>(
        "h-b", serverName, {huddlet("Ünïcode", false)}, writeHuddletListStart,
        writeHuddletListEntry, writeHuddletListEnd);
    // Reuses the id h-a and carries both entries, the untouched one included, since the new
    // payload replaces the whole item.
    s.change =
        InteropTest::wrapped<HuddletListEntry>("h-a", serverName, changed, writeHuddletListStart,
                                               writeHuddletListEntry, writeHuddletListEnd);
    // Has to be the id given to second. The item h-a is still on the node when the purge comes.
    s.removal.itemId = "h-b";
    InteropTest::runListScenario(service, client, receiver, s);
}

HuddletMemberListEntry member(const std::string& name, const std::string& jid, bool admin) {
    HuddletMemberListEntry e{};
    setText(e.name, name);
    setText(e.jid, jid);
    e.member = true;
    e.administrator = admin;
    return e;
}

// Gives writeMemberListStart the signature of the other list start writers, which also take a
// server name; the name is dropped.
void memberListStart(TextWriter& w, const char*) {
    writeMemberListStart(w);
}

TEST_F(PubSubHuddletInterop, MemberListReportsAdditionsChangesRemovalsAndThePurge) {
    InteropTest::ListRecorder<MemberListReceiver, HuddletMemberListEntry> receiver(
        writeMemberListEntry);
    char node[256];
    ASSERT_LT(memberListNodeName(node, sizeof node, makeGuid()), sizeof node);
    std::vector<HuddletMemberListEntry> first = {
        member(kTricky, "zoë@example.test", true),
        member("Bob \"the\" <builder>", "bob&co@example.test", false)};
    std::vector<HuddletMemberListEntry> changed = first;
    // The only difference between the two versions of m-a, so a reader that lost this flag would
    // produce the old text for Bob.
    changed[1].administrator = true;
    PubSubScenario s;
    s.server = pubsubServer;
    s.node = node;
    // A member list carries no server name.
    s.first = InteropTest::wrapped<HuddletMemberListEntry>(
        "m-a", "", first, memberListStart, writeMemberListEntry, writeMemberListEnd);
    s.second = InteropTest::wrapped<HuddletMemberListEntry>(
        "m-b", "", {member("Łukasz", "lukasz@example.test", false)}, memberListStart,
        writeMemberListEntry, writeMemberListEnd);
    s.change = InteropTest::wrapped<HuddletMemberListEntry>(
        "m-a", "", changed, memberListStart, writeMemberListEntry, writeMemberListEnd);
    s.removal.itemId = "m-b";
    InteropTest::runListScenario(service, client, receiver, s);
}

}  // namespace
