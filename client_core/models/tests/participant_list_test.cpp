// The participant list and call participations: entries in, events out,
// the pop's bookkeeping, contacts, avatar contacts, instance changes, and the
// refusal of malformed service input.
#include "client_core/models/tests/participant_test_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

using Entry = VnControl::ParticipantListEntryInterface;

TEST_F(ParticipantsTest, EntryStateDecidesActiveOrInvited) {
    struct Case {
        int32_t state;
        uint32_t kind;
        bool ringing;
    };
    // Only the initial and ringing states count as invited. An unknown state is treated as active,
    // and ringing is the one state that also sets the ringing flag.
    const Case cases[] = {
        {Entry::STATE_UNKNOWN, ParticipantList::KIND_PARTICIPANT_ADDED, false},
        {Entry::STATE_INITIAL, ParticipantList::KIND_INVITED_PARTICIPANT_ADDED, false},
        {Entry::STATE_RINGING, ParticipantList::KIND_INVITED_PARTICIPANT_ADDED, true},
        {Entry::STATE_CONNECTED, ParticipantList::KIND_PARTICIPANT_ADDED, false},
        {Entry::STATE_ON_HOLD, ParticipantList::KIND_PARTICIPANT_ADDED, false},
    };
    uint32_t n = 1;
    // The entries are not removed between rounds, and each has its own number and so its own GUID.
    // The totals after the loop therefore cover the whole table: unknown, connected and on hold
    // make 3 active, initial and ringing make 2 invited.
    for (const Case& c : cases) {
        TestEntry entry(n, c.state);
        entry.name = "P" + std::to_string(n);
        list->entryAdded(&entry);
        EXPECT_EQ(popKinds(), std::vector<uint32_t>{c.kind}) << "state " << c.state;
        CallParticipation* p = byGuid(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->isRinging(), c.ringing);
        EXPECT_EQ(p->isInCall(), c.kind == ParticipantList::KIND_PARTICIPANT_ADDED);
        EXPECT_EQ(p->getName(), entry.name);
        EXPECT_EQ(p->getUid(), vn_guid_hash(&entry.guid));
        ++n;
    }
    EXPECT_EQ(list->enumerateActiveParticipants(), 3u);
    EXPECT_EQ(list->enumerateInvitedParticipants(), 2u);
    // Five adds were popped, so a count above 4 means at least one evaluation for each; more are
    // allowed.
    EXPECT_GT(call.outgoingEvaluations, 4) << "every pop re-evaluates the outgoing state";
}

TEST_F(ParticipantsTest, UpdatesMoveParticipantsAndRemovalsFollowTheLastState) {
    TestEntry entry(1, Entry::STATE_RINGING);
    list->entryAdded(&entry);
    EXPECT_EQ(popKinds(), std::vector<uint32_t>{ParticipantList::KIND_INVITED_PARTICIPANT_ADDED});
    // The same participation is followed through every state change below; moving between invited
    // and active must not replace the object.
    CallParticipation* p = byGuid(1);
    auto* twin = dynamic_cast<TwinCallParticipation*>(p);
    ASSERT_NE(twin, nullptr);

    // Two fields change in one update, which gives two list events, the focus change before the
    // join, but a single information event on the participation itself.
    entry.state = Entry::STATE_CONNECTED;
    entry.focused = true;
    list->entryChanged(&entry);
    EXPECT_EQ(popKinds(), (std::vector<uint32_t>{ParticipantList::KIND_FOCUS_CHANGED,
                                                 ParticipantList::KIND_PARTICIPANT_JOINED}));
    EXPECT_TRUE(p->isInCall());
    EXPECT_TRUE(p->isFocused());
    EXPECT_FALSE(p->isRinging());
    EXPECT_EQ(twin->kinds, std::vector<uint32_t>{CallParticipation::Event::KIND_INFORMATION});

    // The same entry again changes nothing: the information event is dropped.
    list->entryChanged(&entry);
    EXPECT_TRUE(popKinds().empty());
    EXPECT_EQ(twin->kinds.size(), 1u);

    // Going back to the initial state is a move to the invited set, not a removal: the list
    // reports that the participant left, the participation stays known, and wasEverInCall keeps
    // the memory of the call.
    entry.state = Entry::STATE_INITIAL;
    list->entryChanged(&entry);
    EXPECT_EQ(popKinds(), std::vector<uint32_t>{ParticipantList::KIND_PARTICIPANT_LEFT});
    EXPECT_FALSE(p->isInCall());
    EXPECT_TRUE(p->wasEverInCall());
    EXPECT_EQ(list->enumerateInvitedParticipants(), 1u);

    // The kind of the removal follows the set the participant is in. This one was last initial, so
    // the invited kind is delivered; the connected one below gives the active kind.
    list->entryRemoved(&entry);
    EXPECT_EQ(popKinds(), std::vector<uint32_t>{ParticipantList::KIND_INVITED_PARTICIPANT_REMOVED});
    EXPECT_EQ(byGuid(1), nullptr);
    EXPECT_EQ(list->enumerateInvitedParticipants(), 0u);

    TestEntry active(2);
    list->entryAdded(&active);
    // Removed before its add was popped: the two events do not cancel out, and both are delivered
    // in order.
    list->entryRemoved(&active);
    EXPECT_EQ(popKinds(), (std::vector<uint32_t>{ParticipantList::KIND_PARTICIPANT_ADDED,
                                                 ParticipantList::KIND_PARTICIPANT_REMOVED}));
    EXPECT_EQ(list->enumerateActiveParticipants(), 0u);
}

TEST_F(ParticipantsTest, EncryptionChangeAloneIsDelivered) {
    TestEntry entry(1);
    list->entryAdded(&entry);
    popKinds();
    CallParticipation* p = byGuid(1);
    auto* twin = dynamic_cast<TwinCallParticipation*>(p);
    // Nothing but the encryption differs, so the check that drops updates without a change has to
    // take this field into account.
    entry.encryption = ENCRYPTION_STATE_ENCRYPTED;
    list->entryChanged(&entry);
    hub().processAll();
    EXPECT_EQ(twin->kinds.size(), 1u);
    EXPECT_TRUE(p->isEncrypted());
}

TEST_F(ParticipantsTest, ReAddedBeforeTheRemovalIsPoppedKeepsItsParticipation) {
    TestEntry entry(7);
    list->entryAdded(&entry);
    popKinds();
    CallParticipation* before = byGuid(7);
    ASSERT_NE(before, nullptr);

    // The removal and the new add are both queued before anything is popped. Popping the removal
    // must then neither forget the participation nor signal its destruction, because the add
    // behind it still needs it.
    list->entryRemoved(&entry);
    list->entryAdded(&entry);
    TreeLock tree(*user);
    // The count is read under the tree lock, which has to be given back before popKinds processes
    // the queue.
    EXPECT_EQ(before->m_refCount, 2u) << "the removal and the new add each hold one";
    tree.unlock();
    EXPECT_EQ(popKinds(), (std::vector<uint32_t>{ParticipantList::KIND_PARTICIPANT_REMOVED,
                                                 ParticipantList::KIND_PARTICIPANT_ADDED}));
    // Comparing the addresses shows that the participation was kept, not replaced by a new one
    // with the same GUID.
    EXPECT_EQ(byGuid(7), before);
    EXPECT_TRUE(list->isActiveParticipant(before));
    EXPECT_FALSE(before->isDestroySignalled());
    tree.lock();
    // The popped removal gave back its hold, which leaves the one of the participant now in the
    // list. The lock is released at the end of the scope.
    EXPECT_EQ(before->m_refCount, 1u);
}

TEST_F(ParticipantsTest, MalformedEntriesAreLoggedAndDroppedNeverFatal) {
    TestEntry noGuid(0);
    vn_guid_set_null(&noGuid.guid);
    list->entryAdded(&noGuid);
    EXPECT_TRUE(popKinds().empty());
    {
        // The inner scope ends the lock before the entries below are added and popped.
        TreeLock tree(*user);
        EXPECT_EQ(list->knownCount(), 0u);
    }

    // A second add of a participant in the call (two sources reporting it)
    // is logged; nothing is queued and the invariant holds.
    TestEntry entry(3);
    list->entryAdded(&entry);
    popKinds();
    // The GUID is already active, so this add must leave the queue empty and the active count at
    // 1.
    list->entryAdded(&entry);
    EXPECT_TRUE(popKinds().empty());
    EXPECT_EQ(list->enumerateActiveParticipants(), 1u);

    // An XMPP address with a resource is not used; the URI is.
    TestEntry full(4);
    // The part after the slash makes this a full address. It must not become an XMPP contact
    // method; the contact is made from the URI instead, with the "sip:" prefix taken off.
    full.jid = "bob@example.test/desk";
    full.uri = "sip:bob@sip.example.test";
    list->entryAdded(&full);
    popKinds();
    CallParticipation* p = byGuid(4);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->getContact(), nullptr);
    TreeLock tree(*user);
    EXPECT_NE(p->getContact()->findMethod(CONTACT_METHOD_TYPE_SIP, "bob@sip.example.test"),
              nullptr);
    EXPECT_EQ(p->getContact()->findMethodByType(CONTACT_METHOD_TYPE_XMPP), nullptr);
    tree.unlock();
    // Bad entries come from the service, not from a broken invariant, so the hub's error handler
    // must not have been called.
    EXPECT_TRUE(hub().takeErrors().empty());
}

TEST_F(ParticipantsTest, ContactsComeFromTheOwnGuidTheJidOrTheUri) {
    // The call's own GUIDs are checked before the address: this entry also carries a JID, yet it
    // must get the local user's contact.
    call.ownGuids.push_back(participantGuid(1));
    TestEntry own(1);
    own.jid = "alice@example.test";
    TestEntry byJid(2);
    byJid.jid = "bob@example.test";
    byJid.guest = true;
    byJid.name = "Bob";
    TestEntry byUri(3);
    // The prefix selects the method type and is not part of the address: "phone:+441234" is found
    // below as a phone method "+441234".
    byUri.uri = "phone:+441234";
    TestEntry none(4);
    // Made before the entries are added, so that the lookup by JID has a contact to find; the
    // pointer comparison below shows that no second one was made.
    Contact* existing = makeContact(CONTACT_METHOD_TYPE_XMPP, "bob@example.test");
    for (TestEntry* e : {&own, &byJid, &byUri, &none}) list->entryAdded(e);
    popKinds();
    EXPECT_EQ(byGuid(1)->getContact(), user->getLocalContact());
    EXPECT_TRUE(byGuid(1)->isLocal());
    EXPECT_EQ(byGuid(2)->getContact(), existing);
    EXPECT_TRUE(existing->isParticipantOnly());
    Contact* phoneContact = byGuid(3)->getContact();
    ASSERT_NE(phoneContact, nullptr);
    TreeLock tree(*user);
    // The method is looked up under the lock and only plain values are carried out of it, so the
    // expectations can run after the unlock.
    const ContactMethod* method =
        existing->findMethod(CONTACT_METHOD_TYPE_XMPP, "bob@example.test");
    const uint32_t sources = method ? method->sources : 0;
    const bool phone = phoneContact->findMethod(CONTACT_METHOD_TYPE_PHONE, "+441234") != nullptr;
    tree.unlock();
    // The sources are a set of bits. The one for other models must be there; further bits do not
    // matter.
    EXPECT_NE(sources & CONTACT_METHOD_SOURCE_OTHER_MODELS, 0u);
    EXPECT_TRUE(phone);
    // With neither a JID nor a URI there is nothing to make a contact from, and with no name
    // either the placeholder is shown.
    EXPECT_EQ(byGuid(4)->getContact(), nullptr);
    EXPECT_EQ(byGuid(4)->getName(), "Unknown participant");

    // An update keeps the local user's own contact.
    own.speaking = true;
    list->entryChanged(&own);
    popKinds();
    EXPECT_EQ(byGuid(1)->getContact(), user->getLocalContact());
    EXPECT_TRUE(byGuid(1)->isSpeaking());
}

TEST_F(ParticipantsTest, AvatarContactsSkipTheLocalUserInTheOrderACB) {
    call.ownGuids.push_back(participantGuid(1));
    TestEntry own(1);
    list->entryAdded(&own);
    std::vector<TestEntry> others;
    // All entries are made before the first address is handed to the list, since a growing vector
    // may move its elements.
    for (uint32_t n = 2; n <= 4; ++n) {
        others.emplace_back(n);
        others.back().jid = "p" + std::to_string(n) + "@example.test";
    }
    // The third entry is held back, so that the avatars can be checked first with two remote
    // participants and then with three.
    list->entryAdded(&others[0]);
    list->entryAdded(&others[1]);
    popKinds();
    // Set order is by address: find A and B as the list orders them.
    std::vector<Contact*> order;
    // Gathers the contacts in the list's own order and leaves out the local user, as the avatars
    // do.
    struct Collect : ParticipantListEnumerator {
        std::vector<Contact*>* out;
        void visit(CallParticipation* p) override {
            if (!p->isLocal()) out->push_back(p->getContact());
        }
    } collect;
    collect.out = &order;
    list->enumerateActiveParticipants(&collect);
    ASSERT_EQ(order.size(), 2u);
    // With two remote participants the middle slot stays null and B is in the last one. A third
    // then fills the gap without moving the others.
    EXPECT_EQ(call.avatars, (std::vector<Contact*>{order[0], nullptr, order[1]}));

    list->entryAdded(&others[2]);
    popKinds();
    // The order is read again because the new participant may come anywhere in it; A, B and C are
    // the positions in the fresh order, not the order of adding.
    order.clear();
    list->enumerateActiveParticipants(&collect);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(call.avatars, (std::vector<Contact*>{order[0], order[2], order[1]}));
    EXPECT_EQ(call.attached, 1) << "attached when the first participant appeared";
    EXPECT_GE(call.remoteContactChanges, 1);
}

TEST_F(ParticipantsTest, InstanceChangeRemovesEveryKnownParticipantAndFollowsTheNewOne) {
    const vn_guid first = participantGuid(100), second = participantGuid(200);
    list->setInstance(&first, "pubsub.example");
    // The call is made active after the first instance is set, so the first list starts without
    // extras and gets them here, while the second has them from the start.
    list->setActiveCall(true);
    TestEntry a(1), b(2, Entry::STATE_RINGING);
    list->entryAdded(&a);
    list->entryAdded(&b);
    popKinds();
    list->setInstance(&first, "pubsub.example");  // unchanged: nothing happens
    list->setInstance(&second, "pubsub.example");
    // Both go, in no promised order (the known set is kept by address).
    std::vector<uint32_t> kinds = popKinds();
    // Sorting makes the comparison independent of the order of removal; the expected kinds are
    // written in ascending order of their values.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<uint32_t>{ParticipantList::KIND_PARTICIPANT_REMOVED,
                                            ParticipantList::KIND_INVITED_PARTICIPANT_REMOVED}));
    {
        TreeLock tree(*user);
        EXPECT_EQ(list->knownCount(), 0u);
    }
    // Six entries in all: create, noExtras and extras for the first instance, then release, create
    // and extras for the second. The repeated call with the same instance must add nothing.
    ASSERT_EQ(services.log.size(), 6u);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix and leaves the rest of the text open.
    EXPECT_EQ(services.log[0].rfind("create ", 0), 0u);
    EXPECT_EQ(services.log[1], "noExtras");
    EXPECT_EQ(services.log[2], "extras");
    EXPECT_EQ(services.log[3], "release");
    EXPECT_EQ(services.log[4].rfind("create ", 0), 0u);
    EXPECT_EQ(services.log[5], "extras") << "the new list follows the active call at once";
    // A null instance gives up the current list and creates no new one, so the release is the last
    // entry.
    list->setInstance(nullptr, nullptr);
    EXPECT_EQ(services.log.back(), "release");
}

TEST_F(ParticipantsTest, ListOutlivesItsCallUntilTheRemovalsArePopped) {
    TestEntry a(1);
    list->entryAdded(&a);
    popKinds();
    CallParticipation* p = byGuid(1);
    // The call goes while a participant is still known. The participation loses its call at once,
    // but the list has to stay until its queued removal is popped.
    list->callDestroyed();
    EXPECT_FALSE(list->isDestroySignalled()) << "a removal is still queued";
    EXPECT_EQ(p->getCall(), nullptr);
    auto* twin = list;
    // The fixture's pointer is cleared before the queue is processed, so that it is not left
    // pointing at a deleted list.
    list = nullptr;  // the hub deletes it
    hub().processAll();
    (void)twin;
    EXPECT_TRUE(hub().takeErrors().empty());
}

TEST_F(ParticipantsTest, DisconnectInformationIsAskedOnceAndEndsTheParticipation) {
    TestEntry a(1);
    list->entryAdded(&a);
    popKinds();
    CallParticipation* p = byGuid(1);
    auto* twin = dynamic_cast<TwinCallParticipation*>(p);
    // Without this reference the participation could be deleted when its removal is popped, and
    // the checks that follow would read a deleted object.
    twin->reference();  // the interface shows the line
    list->entryRemoved(&a);
    popKinds();
    ASSERT_TRUE(p->isDestroySignalled());
    // The removal has already signalled the destruction. Asking takes that back, so that the
    // participation is still there to receive the answer.
    ASSERT_TRUE(p->requestDisconnectInfo());
    EXPECT_FALSE(p->requestDisconnectInfo()) << "asked once";
    EXPECT_FALSE(p->isDestroySignalled()) << "held until the answer";
    ASSERT_EQ(services.infoRequests.size(), 1u);
    const uint32_t reason = 3;
    // The answer is delivered by hand, as the service would. It stores the reason and ends the
    // hold, so the destruction is signalled a second time.
    services.infoRequests[0]->success(&reason);
    hub().processAll();
    uint32_t got = 0;
    EXPECT_TRUE(p->getDisconnectReason(&got));
    EXPECT_EQ(got, reason);
    EXPECT_TRUE(p->isDestroySignalled());
    // The interface's reference goes last; neither p nor twin may be used once the hub has
    // processed this.
    twin->release();
    hub().processAll();

    TestEntry invitedNoGuid(2);
    vn_guid_set_null(&invitedNoGuid.guid);
    Contact* carol = makeContact(CONTACT_METHOD_TYPE_SIP, "carol@sip.example.test");
    // Adding an invited participant makes a model, and models have to be made under the tree lock.
    TreeLock tree(*user);
    CallParticipation* unanswered = list->addInvitedParticipant(carol, nullptr, nullptr);
    tree.unlock();
    ASSERT_NE(unanswered, nullptr);
    EXPECT_FALSE(unanswered->requestDisconnectInfo()) << "no GUID to ask about";
}

TEST_F(ParticipantsTest, SearchMatchesANamePrefixInAnyCaseOrTheContact) {
    TestEntry a(1);
    a.name = "Dana Scully";
    list->entryAdded(&a);
    popKinds();
    CallParticipation* p = byGuid(1);
    // The text must match from the start of the whole name, in any case and across the space:
    // "DANA S" matches, while "scully" begins in the middle and does not. The entry has no address
    // and so no contact that could match instead.
    EXPECT_TRUE(p->matchesSearch("dana"));
    EXPECT_TRUE(p->matchesSearch("DANA S"));
    EXPECT_FALSE(p->matchesSearch("scully"));
}

TEST_F(ParticipantsTest, DumpNamesTheParticipants) {
    TestEntry a(1);
    a.name = "Eve";
    list->entryAdded(&a);
    popKinds();
    StringWriter writer;
    TreeLock tree(*user);
    list->dump(&writer);
    tree.unlock();
    // The line break is part of the text searched for, so a count such as 10 would not pass as 1.
    EXPECT_NE(writer.text.find("  Active participants 1\n"), std::string::npos);
    // Only the end of the participant's line is fixed; what stands before the colon is left open.
    EXPECT_NE(writer.text.find(": Eve\n"), std::string::npos);
    EXPECT_NE(writer.text.find("  Known participants 1\n"), std::string::npos);
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
