// Invitations: the 32-entry queue before the conference runs, the method and
// type chosen for each invitee, the flush when the media session connects,
// and the service's answers.
#include "client_core/models/tests/participant_test_fakes.h"

#include <gtest/gtest.h>

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

// Puts a CallInvitations on top of the base fixture's user, call, list and services. The base is
// set up first because the object is built from its members, and the teardown runs in reverse so
// that the object goes before what it points to.
class InvitationsTest : public ParticipantsTest {
protected:
    void SetUp() override {
        ParticipantsTest::SetUp();
        invitations = std::make_unique<CallInvitations>(user, &call, list, &services);
    }
    void TearDown() override {
        invitations.reset();
        ParticipantsTest::TearDown();
    }
    std::unique_ptr<CallInvitations> invitations;
};

TEST(InvitationType, FollowsTheContactMethodTypeAndRefusesMeetings) {
    // The meeting type is the one refusal in the table. A contact method of no type, or of an
    // unlisted number such as 77, is still invitable and maps to the unknown type.
    const struct {
        uint32_t methodType;
        bool invitable;
        uint32_t type;
    } cases[] = {
        {CONTACT_METHOD_TYPE_NONE, true, INVITATION_TYPE_UNKNOWN},
        {CONTACT_METHOD_TYPE_XMPP, true, INVITATION_TYPE_XMPP},
        {CONTACT_METHOD_TYPE_SIP, true, INVITATION_TYPE_SIP},
        {CONTACT_METHOD_TYPE_PHONE, true, INVITATION_TYPE_PHONE},
        {CONTACT_METHOD_TYPE_MAILTO, true, INVITATION_TYPE_EMAIL},
        {CONTACT_METHOD_TYPE_MEETING, false, 0},
        {77, true, INVITATION_TYPE_UNKNOWN},
    };
    for (const auto& c : cases) {
        // Starts at a value set by the test, so a call that returns true without writing the type
        // shows up as 99. For a refusal the type is left unchecked.
        uint32_t type = 99;
        EXPECT_EQ(invitationTypeFor(c.methodType, &type), c.invitable) << c.methodType;
        if (c.invitable) {
            EXPECT_EQ(type, c.type) << c.methodType;
        }
    }
}

TEST_F(InvitationsTest, ThirtyQueuedAndFiveMoreLeavesTwoQueued) {
    std::vector<InvitationItem> items;
    for (int i = 0; i < 35; ++i) {
        const std::string address = "user" + std::to_string(i) + "@sip.example.test";
        items.push_back({makeContact(CONTACT_METHOD_TYPE_SIP, address.c_str()), nullptr});
    }
    CallParticipation* out[35];
    // This test has given the call no instance yet, so the invitations wait in the queue. Tests
    // that set one first see their requests leave at once.
    invitations->inviteParticipants(items.data(), out, 30);
    EXPECT_EQ(invitations->queuedCount(), 30u);
    testing::internal::CaptureStdout();
    // 30 of the 32 places are taken, so of these five only user30 and user31 fit. Their out slots
    // get participations and the last three are set to null.
    invitations->inviteParticipants(items.data() + 30, out + 30, 5);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Truncating invited participants\n"), std::string::npos);
    EXPECT_EQ(invitations->queuedCount(), 32u);
    EXPECT_NE(out[30], nullptr);
    EXPECT_NE(out[31], nullptr);
    EXPECT_EQ(out[32], nullptr);
    EXPECT_EQ(out[33], nullptr);
    EXPECT_EQ(out[34], nullptr);
    EXPECT_TRUE(services.invites.empty()) << "nothing leaves before the conference runs";
    // Participations exist and are announced while their requests are still queued. Each queued
    // invitee raises one event of both kinds, and the three that were cut off raise none, hence 32
    // and not 35.
    std::vector<uint32_t> kinds = popKinds();
    EXPECT_EQ(
        std::count(kinds.begin(), kinds.end(), ParticipantList::KIND_INVITED_PARTICIPANT_ADDED),
        32);
    EXPECT_EQ(
        std::count(kinds.begin(), kinds.end(), ParticipantList::KIND_PARTICIPANT_INVITED_LOCALLY),
        32);
    EXPECT_EQ(list->enumerateInvitedParticipants(), 32u);
    EXPECT_EQ(list->enumerateLocallyInvitedParticipants(), 32u);

    // The media session connects: all leave in order with the instance now known.
    call.instance = participantGuid(900);
    invitations->flushQueue();
    EXPECT_EQ(invitations->queuedCount(), 0u);
    ASSERT_EQ(services.invites.size(), 32u);
    // The queue empties first in, first out, across both calls that filled it. Each request
    // carries the instance that was set after queuing, so it is read at the flush and not stored
    // with the item.
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(services.invites[i].address, "user" + std::to_string(i) + "@sip.example.test");
        EXPECT_EQ(services.invites[i].type, INVITATION_TYPE_SIP);
        EXPECT_TRUE(vn_guid_equal(&services.invites[i].instance, &call.instance));
    }
    // Answers every outstanding request, then lets the hub run the resulting events before the
    // fixture is torn down.
    for (auto& invite : services.invites) invite.handler->failure(1);
    hub().processAll();
}

TEST_F(InvitationsTest, MeetingOnlyContactGetsAParticipationButNoRequest) {
    Contact* room = makeContact(CONTACT_METHOD_TYPE_MEETING, "room@example.test");
    ASSERT_NE(room, nullptr);
    call.instance = participantGuid(900);
    InvitationItem item{room, nullptr};
    CallParticipation* out = nullptr;
    // The participation is created and announced even though a meeting method cannot be invited.
    // The caller therefore gets a non-null result that does not prove a request was sent.
    invitations->inviteParticipants(&item, &out, 1);
    EXPECT_NE(out, nullptr);
    EXPECT_TRUE(services.invites.empty());
    EXPECT_EQ(popKinds(),
              (std::vector<uint32_t>{ParticipantList::KIND_INVITED_PARTICIPANT_ADDED,
                                     ParticipantList::KIND_PARTICIPANT_INVITED_LOCALLY}));
}

TEST_F(InvitationsTest, MethodIsTheNamedOneElseTheFirstByTypeOrder) {
    call.instance = participantGuid(900);
    Contact* both = makeContact(CONTACT_METHOD_TYPE_PHONE, "+4412345");
    TreeLock tree(*user);
    // The SIP method is added after the phone one, yet the unnamed invitation below picks SIP. The
    // choice thus follows the order of types and not the order in which methods were added.
    both->addSourceMethod("", CONTACT_METHOD_TYPE_SIP, CONTACT_METHOD_SOURCE_NETWORK,
                          "both@sip.example.test");
    const ContactMethod* phone = both->findMethodByType(CONTACT_METHOD_TYPE_PHONE);
    tree.unlock();
    InvitationItem unnamed{both, nullptr}, named{both, phone};
    // A null out array is accepted when the caller does not need the participations.
    invitations->inviteParticipants(&unnamed, nullptr, 1);
    invitations->inviteParticipants(&named, nullptr, 1);
    ASSERT_EQ(services.invites.size(), 2u);
    EXPECT_EQ(services.invites[0].type, INVITATION_TYPE_SIP);
    EXPECT_EQ(services.invites[0].address, "both@sip.example.test");
    EXPECT_EQ(services.invites[1].type, INVITATION_TYPE_PHONE);
    EXPECT_EQ(services.invites[1].address, "+4412345");
    for (auto& invite : services.invites) invite.handler->failure(1);
    hub().processAll();
}

TEST_F(InvitationsTest, TheLocalContactIsInvitedOnlyWithANamedXmppMethod) {
    call.instance = participantGuid(900);
    Contact* self = user->getLocalContact();
    TreeLock tree(*user);
    const ContactMethod* own = self->addSourceMethod(
        "", CONTACT_METHOD_TYPE_XMPP, CONTACT_METHOD_SOURCE_OWN_ACCOUNT, "me@example.test");
    tree.unlock();
    // Both items name the same contact, which already has its XMPP method when the first is sent.
    // Only the explicit method makes the difference: the unnamed item sends nothing, the named one
    // sends a request.
    InvitationItem unnamed{self, nullptr}, named{self, own};
    invitations->inviteParticipants(&unnamed, nullptr, 1);
    EXPECT_TRUE(services.invites.empty());
    invitations->inviteParticipants(&named, nullptr, 1);
    ASSERT_EQ(services.invites.size(), 1u);
    EXPECT_EQ(services.invites[0].type, INVITATION_TYPE_XMPP);
    // Its failure makes the call stop wanting to be active.
    services.invites[0].handler->failure(7);
    hub().processAll();
    EXPECT_EQ(call.selfFailures, 1);
}

TEST_F(InvitationsTest, NonServerCallsIgnoreInvitations) {
    call.serverCall = false;
    Contact* c = makeContact(CONTACT_METHOD_TYPE_SIP, "x@sip.example.test");
    InvitationItem item{c, nullptr};
    // A marker that is neither null nor a real object and is not dereferenced. It tells an
    // untouched slot from one set to null, which is what a full queue does.
    CallParticipation* out = reinterpret_cast<CallParticipation*>(0x1);
    invitations->inviteParticipants(&item, &out, 1);
    EXPECT_EQ(out, reinterpret_cast<CallParticipation*>(0x1)) << "left as the caller set it";
    {
        TreeLock tree(*user);
        // The count shows that no participation was created either, so the whole call is ignored
        // and not just the request.
        EXPECT_EQ(list->knownCount(), 0u);
    }
}

TEST_F(InvitationsTest, AnswersSetTheGuidOrReportADuplicateOrRemoveWithReasonFive) {
    call.instance = participantGuid(900);
    // The server lists guid 5 as ringing before anyone is invited. Later b's invitation is
    // answered with that same guid, which makes it the duplicate.
    TestEntry listed(5, VnControl::ParticipantListEntryInterface::STATE_RINGING);
    list->entryAdded(&listed);
    popKinds();
    CallParticipation* existing = byGuid(5);

    Contact* a = makeContact(CONTACT_METHOD_TYPE_SIP, "a@sip.example.test");
    Contact* b = makeContact(CONTACT_METHOD_TYPE_SIP, "b@sip.example.test");
    Contact* c = makeContact(CONTACT_METHOD_TYPE_SIP, "c@sip.example.test");
    InvitationItem items[3] = {{a, nullptr}, {b, nullptr}, {c, nullptr}};
    CallParticipation* out[3];
    invitations->inviteParticipants(items, out, 3);
    // Drains the events of the three invitations, so that the kinds checked later come from the
    // answers.
    popKinds();
    ASSERT_EQ(services.invites.size(), 3u);

    EXPECT_FALSE(existing->isInvitedLocally()) << "listed by the server alone";
    testing::internal::CaptureStdout();
    // The three answers take the three paths: a gets the new guid 6, b gets guid 5 that is already
    // listed, and c fails.
    services.invites[0].handler->success(participantGuid(6));
    services.invites[1].handler->success(participantGuid(5));
    services.invites[2].handler->failure(4);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Invited participant duplicate of existing participant\n"),
              std::string::npos);
    EXPECT_NE(printed.find("Participant invite succeeded with guid"), std::string::npos);

    EXPECT_TRUE(vn_guid_equal(&out[0]->getParticipationGuid(), &listed.guid) == false);
    const vn_guid six = participantGuid(6);
    EXPECT_TRUE(vn_guid_equal(&out[0]->getParticipationGuid(), &six));
    // The uid follows from the guid: once the answer supplies guid 6, the uid is that guid's hash.
    EXPECT_EQ(out[0]->getUid(), vn_guid_hash(&six));
    // The duplicate keeps a null guid, so guid 5 stays with the listed participant and lookups by
    // it find that one.
    EXPECT_TRUE(vn_guid_null(&out[1]->getParticipationGuid()));
    hub().processAll();
    ASSERT_FALSE(list->delivered.empty());
    // The loop skips events of other kinds, so without this flag it would also pass when no
    // duplicate was reported at all.
    bool sawDuplicate = false;
    for (const auto& event : list->delivered) {
        if (event.getKind() != ParticipantList::KIND_PARTICIPANT_DUPLICATE) continue;
        sawDuplicate = true;
        EXPECT_EQ(event.getExistingParticipant(), existing);
    }
    EXPECT_TRUE(sawDuplicate);
    // The listed one stands for this client's invitation: the call goes on
    // waiting for it (its outgoing state stays calling or ringing).
    EXPECT_TRUE(existing->isInvitedLocally());
    EXPECT_EQ(list->kinds.back(), ParticipantList::KIND_INVITED_PARTICIPANT_REMOVED);
    // The server now lists the first invitee as connected: it joins.
    TestEntry joined(6);
    // The entry carries guid 6, which a's participation took from its answer. The list matches
    // them by guid and moves the existing participation into the call instead of adding another.
    list->entryAdded(&joined);
    EXPECT_EQ(popKinds().back(), ParticipantList::KIND_PARTICIPANT_JOINED);
    EXPECT_TRUE(out[0]->isInCall());
    // a has joined, and b and c were removed after their answers. That leaves the ringing
    // participant with guid 5, which counts as invited.
    EXPECT_EQ(list->enumerateInvitedParticipants(), 1u) << "only the listed ringing one";
}

TEST_F(InvitationsTest, AFailedInvitationRecordsReasonFive) {
    call.instance = participantGuid(900);
    Contact* a = makeContact(CONTACT_METHOD_TYPE_SIP, "a@sip.example.test");
    InvitationItem item{a, nullptr};
    CallParticipation* out = nullptr;
    invitations->inviteParticipants(&item, &out, 1);
    auto* twin = dynamic_cast<TwinCallParticipation*>(out);
    // The failure removes the participation from the list, so an extra reference keeps it readable
    // until the checks below are done. It must be released afterwards.
    twin->reference();
    ASSERT_EQ(services.invites.size(), 1u);
    services.invites[0].handler->failure(3);
    uint32_t reason = 0;
    // The recorded reason is the fixed constant and not the 3 passed by the service. It can be
    // read as soon as the failure returns, before the hub has run any events.
    EXPECT_TRUE(out->getDisconnectReason(&reason));
    EXPECT_EQ(reason, kInvitationFailedReason);
    // Running the pending events carries the removal through, after which the participation
    // reports that its destruction was signalled.
    popKinds();
    EXPECT_TRUE(out->isDestroySignalled());
    twin->release();
    hub().processAll();
}

TEST_F(InvitationsTest, AnInviteeListedRingingStaysInvitedThenJoins) {
    call.instance = participantGuid(900);
    Contact* a = makeContact(CONTACT_METHOD_TYPE_SIP, "a@sip.example.test");
    InvitationItem item{a, nullptr};
    CallParticipation* p = nullptr;
    invitations->inviteParticipants(&item, &p, 1);
    ASSERT_EQ(services.invites.size(), 1u);
    // The answer gives the invitation guid 9. The entry listed below has the same guid, so it
    // updates this participation without raising an added event.
    services.invites[0].handler->success(participantGuid(9));
    popKinds();
    TestEntry listed(9, VnControl::ParticipantListEntryInterface::STATE_RINGING);
    list->entryAdded(&listed);
    EXPECT_TRUE(popKinds().empty()) << "the invitation is the participant";
    EXPECT_TRUE(p->isRinging());
    EXPECT_EQ(list->enumerateInvitedParticipants(), 1u);
    // The entry is changed first and the list told afterwards, because the list takes the new
    // state from the entry it is handed. Going from ringing to connected raises a single joined
    // event and clears both the ringing and the invited marks.
    listed.state = VnControl::ParticipantListEntryInterface::STATE_CONNECTED;
    list->entryChanged(&listed);
    EXPECT_EQ(popKinds(), std::vector<uint32_t>{ParticipantList::KIND_PARTICIPANT_JOINED});
    EXPECT_TRUE(p->isInCall());
    EXPECT_FALSE(p->isRinging());
    EXPECT_FALSE(p->isInvitedLocally());
    EXPECT_EQ(p->getContact(), a) << "an entry without addresses keeps the invited contact";
}

TEST_F(InvitationsTest, ReinviteAsksAgainWithTheSameMethod) {
    call.instance = participantGuid(900);
    Contact* both = makeContact(CONTACT_METHOD_TYPE_PHONE, "+4412345");
    TreeLock tree(*user);
    both->addSourceMethod("", CONTACT_METHOD_TYPE_SIP, CONTACT_METHOD_SOURCE_NETWORK,
                          "both@sip.example.test");
    const ContactMethod* phone = both->findMethodByType(CONTACT_METHOD_TYPE_PHONE);
    tree.unlock();
    // The phone method is named on purpose. An unnamed choice for this contact would be SIP, so a
    // phone request from the reinvite shows that the first attempt's method was kept.
    InvitationItem named{both, phone};
    CallParticipation* first = nullptr;
    invitations->inviteParticipants(&named, &first, 1);
    ASSERT_NE(first, nullptr);
    // The reinvite goes back through the same invitations object and sends its request at once, as
    // the instance is known.
    first->reinvite(*invitations);
    ASSERT_EQ(services.invites.size(), 2u);
    EXPECT_EQ(services.invites[1].type, INVITATION_TYPE_PHONE);
    EXPECT_EQ(services.invites[1].address, "+4412345");
    {
        TreeLock tree(*user);
        // The first attempt is still unanswered and stays on the list, so the second one brings
        // the count to 2.
        EXPECT_EQ(list->knownCount(), 2u) << "a new participation for the new attempt";
    }
    for (auto& invite : services.invites) invite.handler->failure(1);
    hub().processAll();
}

TEST_F(InvitationsTest, AnAnswerAfterTheParticipationWentIsHarmless) {
    call.instance = participantGuid(900);
    Contact* a = makeContact(CONTACT_METHOD_TYPE_SIP, "a@sip.example.test");
    InvitationItem item{a, nullptr};
    invitations->inviteParticipants(&item, nullptr, 1);
    ASSERT_EQ(services.invites.size(), 1u);
    // Another instance: every participant is removed and deleted.
    const vn_guid other = participantGuid(901);
    list->setInstance(&other, "pubsub.example");
    list->setInstance(&other, "pubsub.example");
    const vn_guid third = participantGuid(902);
    list->setInstance(&third, "pubsub.example");
    // The participants taken off by the instance changes are only gone once the hub has run. The
    // count is then read under the tree lock.
    hub().processAll();
    {
        TreeLock tree(*user);
        EXPECT_EQ(list->knownCount(), 0u);
    }
    // The service still holds the handler of a participation that no longer exists. A late success
    // must find nothing to update and must leave no error in the hub.
    services.invites[0].handler->success(participantGuid(8));
    EXPECT_TRUE(hub().takeErrors().empty());
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
