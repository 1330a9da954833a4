// The participant list over the program's participant models: the sections
// follow the conference's list (joins, leaves, invitations), a failed
// invitation says why and offers a retry, a cancel removes the invitation,
// and the rows show one state picture each, highlight as told and keep the
// highlight while their menu is up; under a real call view, the pane
// highlight follows a row's menu, a retry invites again and a participant
// who is not a member of the call's huddlet is named a guest.
// First: the model fakes must not see Qt's keyword macros.
#include "clients/pc/ui/participant_list/tests/participant_list_test_support.h"

#include "clients/pc/ui/participant_list/participant_list.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidgetAction>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client_core/models/contact_handlers.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/invitation.h"
#include "clients/pc/ui/call/call_view.h"
#include "protocols/vn_recent_call_messages/recent_call_messages.h"

namespace DeskoParticipantListTest {
namespace {

using Desko::Ui::DiallingLine;
using Desko::Ui::ParticipantList;
using Desko::Ui::ParticipantListItem;
using State = ClientCore::VnControl::ParticipantListEntryInterface::STATE;

QStringList rowNames(const ParticipantList& list) {
    QStringList names;
    for (ParticipantListItem* row : list.activeRows()) names << row->nameLabel()->text();
    return names;
}

QStringList lineTexts(const ParticipantList& list) {
    QStringList texts;
    for (DiallingLine* line : list.diallingLines())
        texts << line->nameLabel()->text() + QStringLiteral(": ") + line->statusLabel()->text();
    return texts;
}

// The name label of the row or dialling line of the participant called
// name; null when the list shows none.
QLabel* nameLabelOf(const ParticipantList& list, const std::string& name) {
    char buffer[ClientCore::Models::CallParticipation::kNameSize];
    auto named = [&](Desko::Models::CallParticipation* p) {
        p->getName(buffer, sizeof buffer);
        return name == buffer;
    };
    for (ParticipantListItem* row : list.activeRows())
        if (named(row->participation())) return row->nameLabel();
    for (DiallingLine* line : list.diallingLines())
        if (named(line->participation())) return line->nameLabel();
    return nullptr;
}

int lastCount(const QSignalSpy& spy) {
    return spy.isEmpty() ? -1 : spy.last().at(0).toInt();
}

// The one entry of a dialling line's menu.
Desko::Ui::ListDialogItem* menuEntry(DiallingLine* line) {
    if (line->menu()->actions().size() != 1) return nullptr;
    auto* action = qobject_cast<QWidgetAction*>(line->menu()->actions()[0]);
    return action ? qobject_cast<Desko::Ui::ListDialogItem*>(action->defaultWidget()) : nullptr;
}

TEST_F(ParticipantListTest, SectionsFollowJoinsLeavesAndInvitations) {
    Entry ann(1, "Ann");
    Entry bob(2, "Bob", State::STATE_RINGING);
    listed(ann);
    listed(bob);
    ASSERT_TRUE(runUntil([&] {
        return core()->enumerateActiveParticipants() == 1 &&
               core()->enumerateInvitedParticipants() == 1;
    }));

    // Made on a running call: both sections are filled from the model.
    ParticipantList list(model, nullptr);
    QSignalSpy count(&list, &ParticipantList::participantsNumberChanged);
    EXPECT_EQ(list.inCallHeader()->text(), QStringLiteral("IN CALL"));
    EXPECT_EQ(list.invitedHeader()->text(), QStringLiteral("INVITED"));
    EXPECT_EQ(rowNames(list), QStringList{"Ann"});
    EXPECT_EQ(lineTexts(list), QStringList{"Bob: Ringing…"});
    EXPECT_FALSE(list.invitedHeader()->isHidden());
    ASSERT_EQ(list.diallingLines().size(), 1);
    EXPECT_TRUE(list.diallingLines()[0]->spinnerRunning());

    // A newcomer goes on top.
    Entry cy(3, "Cy");
    listed(cy);
    ASSERT_TRUE(runUntil([&] { return list.activeRows().size() == 2; }));
    EXPECT_EQ(rowNames(list), (QStringList{"Cy", "Ann"}));
    EXPECT_EQ(lastCount(count), 2);
    cy.muted = true;
    changed(cy);
    ASSERT_TRUE(runUntil([&] { return list.activeRows()[0]->participation()->isMuted(); }));
    DeskoTest::keepPicture(&list, "participant-list.png", QSize(270, 400));

    // Bob answers: his line goes, his row comes, the invited header hides.
    bob.state = State::STATE_CONNECTED;
    changed(bob);
    ASSERT_TRUE(runUntil([&] { return list.activeRows().size() == 3; }));
    EXPECT_EQ(rowNames(list), (QStringList{"Bob", "Cy", "Ann"}));
    EXPECT_TRUE(list.diallingLines().isEmpty());
    EXPECT_TRUE(list.invitedHeader()->isHidden());
    EXPECT_EQ(lastCount(count), 3);

    // Ann leaves: listed as invited with no status and no spinner.
    ann.state = State::STATE_INITIAL;
    changed(ann);
    ASSERT_TRUE(runUntil([&] { return list.diallingLines().size() == 1; }));
    EXPECT_EQ(rowNames(list), (QStringList{"Bob", "Cy"}));
    EXPECT_EQ(lineTexts(list), QStringList{"Ann: "});
    EXPECT_FALSE(list.diallingLines()[0]->spinnerRunning());
    EXPECT_EQ(lastCount(count), 2);
    // Nobody is connecting her: news of her keeps the status empty.
    ann.muted = true;
    changed(ann);
    ASSERT_TRUE(runUntil([&] { return list.diallingLines()[0]->participation()->isMuted(); }));
    EXPECT_EQ(lineTexts(list), QStringList{"Ann: "});

    // The server drops her: the line goes at once, no reason is asked for
    // and no retry offered.
    gone(ann);
    ASSERT_TRUE(runUntil([&] { return list.diallingLines().isEmpty(); }));
    EXPECT_TRUE(list.invitedHeader()->isHidden());
    runUntil([&] { return settled(); });
    QCoreApplication::processEvents();
    EXPECT_TRUE(services.infoRequests.empty());

    gone(cy);
    ASSERT_TRUE(runUntil([&] { return list.activeRows().size() == 1; }));
    EXPECT_EQ(rowNames(list), QStringList{"Bob"});
    EXPECT_EQ(lastCount(count), 1);
}

// An invitation that rings and ends without a join: declined while the
// model still holds it, then failed with the reason the server gives.
TEST_F(ParticipantListTest, AFailedInvitationSaysWhyOffersRetryAndGoesAfterAMinute) {
    using namespace VnManagementClientMessages;
    struct Case {
        const char* what;
        bool answered;  // the server knows the reason
        uint32_t reason;
        const char* status;
    };
    const Case cases[] = {
        {"busy", true, DISCONNECT_REASON_BUSY, "Busy"},
        {"no answer", true, DISCONNECT_REASON_TIMEOUT, "No answer"},
        {"unknown", false, 0, "Unable to connect"},
    };
    ParticipantList list(model, nullptr);
    uint32_t n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const std::string address = "invitee" + std::to_string(n) + "@example.test";
        ASSERT_NE(invite(n, address.c_str()), nullptr);
        ASSERT_TRUE(runUntil([&] { return list.diallingLines().size() == 1; }));
        DiallingLine* line = list.diallingLines()[0];
        EXPECT_EQ(line->statusLabel()->text(), QStringLiteral("Connecting…"));
        EXPECT_FALSE(list.invitedHeader()->isHidden());

        Entry invitee(n, "Invitee", State::STATE_RINGING);
        listed(invitee);
        ASSERT_TRUE(runUntil([&] { return line->statusLabel()->text() == "Ringing…"; }));
        invitee.state = State::STATE_INITIAL;
        changed(invitee);
        ASSERT_TRUE(runUntil([&] { return line->statusLabel()->text() == "Declined"; }));

        // Gone from the list: failed, retry offered; the reason is asked for.
        const size_t asked = services.infoRequests.size();
        gone(invitee);
        ASSERT_TRUE(runUntil([&] { return services.infoRequests.size() == asked + 1; }));
        EXPECT_EQ(line->statusLabel()->text(), QStringLiteral("Call failed"));
        EXPECT_FALSE(line->spinnerRunning());
        ASSERT_NE(menuEntry(line), nullptr);
        EXPECT_EQ(menuEntry(line)->text(), QStringLiteral("Try again"));
        ASSERT_NE(line->expiryTimer(), nullptr);
        EXPECT_TRUE(line->expiryTimer()->isActive());
        EXPECT_EQ(line->expiryTimer()->interval(), 60000);

        if (c.answered)
            services.infoRequests.back()->success(&c.reason);
        else
            services.infoRequests.back()->failure(0);
        ASSERT_TRUE(runUntil([&] { return line->statusLabel()->text() == c.status; }))
            << line->statusLabel()->text().toStdString();

        // The minute passes (shortened here): the line goes; the header
        // stays until the invited set next changes.
        line->expiryTimer()->setInterval(0);
        ASSERT_TRUE(runUntil([&] { return list.diallingLines().isEmpty(); }));
        EXPECT_FALSE(list.invitedHeader()->isHidden());
    }
}

// Listed while it already rings: when the ringing stops without a join the
// call was turned down, as for a line that saw the ringing start.
TEST_F(ParticipantListTest, ALineMadeWhileRingingReadsDeclinedWhenTheRingingStops) {
    Entry kim(71, "Kim", State::STATE_RINGING);
    listed(kim);
    ASSERT_TRUE(runUntil([&] { return core()->enumerateInvitedParticipants() == 1; }));
    ParticipantList list(model, nullptr);
    EXPECT_EQ(lineTexts(list), QStringList{"Kim: Ringing…"});
    kim.state = State::STATE_INITIAL;
    changed(kim);
    EXPECT_TRUE(runUntil([&] { return lineTexts(list) == QStringList{"Kim: Declined"}; }))
        << lineTexts(list).join(QLatin1Char('|')).toStdString();
}

// A line made for a participation the model has already let go fails at
// once and asks the server why.
TEST_F(ParticipantListTest, ALineForAReleasedParticipationFailsAtOnce) {
    Desko::Models::CallParticipation* jo = invite(61, "jo@example.test");
    ASSERT_NE(jo, nullptr);
    jo->reference(this, __FILE__, __LINE__);
    Entry entry(61, "Jo", State::STATE_RINGING);
    listed(entry);
    gone(entry);
    ASSERT_TRUE(runUntil([&] { return jo->isDestroySignalled() && settled(); }));
    {
        DiallingLine line(jo);
        EXPECT_EQ(line.statusLabel()->text(), QStringLiteral("Call failed"));
        EXPECT_FALSE(line.spinnerRunning());
        ASSERT_EQ(services.infoRequests.size(), 1u);
        const uint32_t reason = VnManagementClientMessages::DISCONNECT_REASON_REJECTED;
        services.infoRequests[0]->success(&reason);
        EXPECT_TRUE(runUntil([&] { return line.statusLabel()->text() == "Declined"; }));
    }
    jo->release(this, __FILE__, __LINE__);
}

TEST_F(ParticipantListTest, CancelRemovesTheInvitationAndItsLine) {
    ParticipantList list(model, nullptr);
    list.resize(270, 400);
    list.show();
    Desko::Models::CallParticipation* invited = invite(21, "dora@example.test");
    ASSERT_NE(invited, nullptr);
    ASSERT_TRUE(runUntil([&] { return list.diallingLines().size() == 1; }));
    DiallingLine* line = list.diallingLines()[0];
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    QTest::mouseClick(line, Qt::RightButton);
    EXPECT_FALSE(line->menu()->isVisible()) << "only the left button opens the menu";
    QTest::mouseClick(line, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return line->menu()->isVisible(); }));
    ASSERT_NE(menuEntry(line), nullptr);
    EXPECT_EQ(menuEntry(line)->text(), QStringLiteral("Cancel"));
    menuEntry(line)->click();

    EXPECT_FALSE(line->menu()->isVisible());
    ASSERT_EQ(call.removed.size(), 1u);
    EXPECT_EQ(call.removed[0], invited);
    EXPECT_EQ(line->participation(), nullptr);
    EXPECT_TRUE(list.diallingLines().isEmpty());

    // The last line went by itself: the header stays until the invited set
    // changes, here when the conference lets the invitee go.
    EXPECT_FALSE(list.invitedHeader()->isHidden());
    Entry dora(21, "Dora", State::STATE_RINGING);
    listed(dora);
    ASSERT_TRUE(runUntil([&] { return settled(); }));
    EXPECT_FALSE(list.invitedHeader()->isHidden());
    gone(dora);
    EXPECT_TRUE(runUntil([&] { return list.invitedHeader()->isHidden(); }));
    EXPECT_TRUE(list.diallingLines().isEmpty());
}

// One state picture, bad audio before muted before speaking; the sharing
// picture beside it; the name narrower by 25 per picture.
TEST_F(ParticipantListTest, RowsShowOneStatePictureAndTheSharingPicture) {
    struct Case {
        const char* what;
        bool badAudio, muted, speaking, presenting;
        const char* picture;
        int nameWidth;
    };
    const Case cases[] = {
        {"quiet", false, false, false, false, "", 205},
        {"speaking", false, false, true, false, ":/indicators-activespeaker.png", 180},
        {"muted and speaking", false, true, true, false, ":/indicators-mute.png", 180},
        {"bad audio, muted", true, true, true, false, ":/indicators-warning.png", 180},
        {"presenting, muted", false, true, false, true, ":/indicators-mute.png", 155},
        {"presenting", false, false, false, true, "", 180},
    };
    Entry eve(31, "Eve");
    listed(eve);
    ParticipantList list(model, nullptr);
    ASSERT_TRUE(runUntil([&] { return list.activeRows().size() == 1; }));
    ParticipantListItem* row = list.activeRows()[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        eve.badAudio = c.badAudio;
        eve.muted = c.muted;
        eve.speaking = c.speaking;
        eve.presenting = c.presenting;
        changed(eve);
        ASSERT_TRUE(runUntil([&] {
            return row->participation()->isMuted() == c.muted &&
                   row->participation()->hasBadAudio() == c.badAudio &&
                   row->participation()->isSpeaking() == c.speaking &&
                   row->participation()->isPresenting() == c.presenting;
        }));
        EXPECT_EQ(row->indicatorPath(), QString::fromLatin1(c.picture));
        EXPECT_EQ(row->indicatorLabel()->isHidden(), *c.picture == '\0');
        EXPECT_EQ(!row->indicatorLabel()->pixmap(Qt::ReturnByValue).isNull(), *c.picture != '\0')
            << "the picture is compiled in";
        EXPECT_EQ(row->sharingLabel()->isHidden(), !c.presenting);
        EXPECT_EQ(row->nameLabel()->width(), c.nameWidth);
    }
}

TEST_F(ParticipantListTest, TheHighlightFollowsTheCallViewAndLastsWhileTheMenuIsUp) {
    Entry fay(41, "Fay"), gus(42, "Gus");
    listed(fay);
    listed(gus);
    ParticipantList list(model, nullptr);
    list.resize(270, 400);
    list.show();
    ASSERT_TRUE(runUntil([&] { return list.activeRows().size() == 2; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    ParticipantListItem* first = list.activeRows()[0];
    ParticipantListItem* second = list.activeRows()[1];
    auto names = [&] { return QStringList{first->objectName(), second->objectName()}; };
    EXPECT_EQ(names(), (QStringList{"notHighlighted", "notHighlighted"}));

    list.highlightParticipant(second->participation());
    EXPECT_EQ(names(), (QStringList{"notHighlighted", "highlighted"}));
    list.highlightParticipant(nullptr);
    EXPECT_EQ(names(), (QStringList{"notHighlighted", "notHighlighted"}));

    // No call view offers a menu: an empty one still holds the highlight.
    QTest::mouseClick(first, Qt::RightButton);
    EXPECT_EQ(first->openMenu(), nullptr);
    QTest::mouseClick(first, Qt::LeftButton);
    ASSERT_NE(first->openMenu(), nullptr);
    EXPECT_EQ(first->openMenu()->objectName(), QStringLiteral("menu"));
    list.highlightParticipant(second->participation());
    EXPECT_EQ(names(), (QStringList{"highlighted", "highlighted"}));

    first->openMenu()->close();
    EXPECT_EQ(first->openMenu(), nullptr);
    EXPECT_EQ(names(), (QStringList{"notHighlighted", "highlighted"}));

    // The participant goes while the row's menu is up: the menu goes too.
    QTest::mouseClick(first, Qt::LeftButton);
    QPointer<QMenu> open = first->openMenu();
    ASSERT_FALSE(open.isNull());
    ASSERT_TRUE(runUntil([&] { return open->isVisible(); }));
    gone(first->nameLabel()->text() == QStringLiteral("Fay") ? fay : gus);
    ASSERT_TRUE(runUntil([&] { return list.activeRows().size() == 1; }));
    EXPECT_EQ(list.activeRows()[0], second);
    EXPECT_TRUE(runUntil([&] { return open.isNull() || !open->isVisible(); }))
        << "a menu outlived its participant's row";
    EXPECT_EQ(second->objectName(), QStringLiteral("highlighted")) << "the other row's highlight stays";
}

// Without rights to offer the call view gives no menu: the empty one still
// highlights the participant's pane until it closes.
TEST_F(ListUnderCallViewTest, ARowClickHighlightsThePaneWhileItsMenuIsUp) {
    Entry hal(51, "Hal");
    core()->getParticipantList()->entryAdded(&hal);
    ParticipantList list(participantList(), call);
    list.resize(270, 400);
    list.show();
    ASSERT_TRUE(runUntil([&] { return list.activeRows().size() == 1; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    ParticipantListItem* row = list.activeRows()[0];
    std::vector<uint32_t> highlight;
    QObject::connect(view.get(), &Desko::Ui::CallView::highlightPane, &list,
                     [&](uint32_t pane) { highlight.push_back(pane); });
    QSignalSpy cleared(view.get(), &Desko::Ui::CallView::clearHighlightPane);

    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_NE(row->openMenu(), nullptr);
    EXPECT_EQ(highlight, std::vector<uint32_t>{row->participation()->getUid()});
    EXPECT_EQ(row->objectName(), QStringLiteral("highlighted"));

    row->openMenu()->close();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(row->objectName(), QStringLiteral("notHighlighted"));
}

// A failed invitation's retry sends the same contact's invitation again
// into the call view's call; the new one comes back as a new line.
TEST_F(ListUnderCallViewTest, RetryInvitesTheSameContactAgain) {
    ParticipantList list(participantList(), call);
    ClientCore::Models::Contact* contact = nullptr;
    {
        ClientCore::Models::TreeLock tree(*user);
        ClientCore::Models::ContactHandlers contacts(user);
        const char* address = "ida@example.test";
        contact = contacts.createContactWithMethod(
            ClientCore::Models::CONTACT_METHOD_TYPE_XMPP, address, strlen(address),
            ClientCore::Models::CONTACT_METHOD_SOURCE_NETWORK, nullptr);
    }
    ASSERT_NE(contact, nullptr);
    ClientCore::Models::InvitationItem item;
    item.contact = contact;
    core()->inviteParticipants(&item, nullptr, 1);
    auto& invites = requests.participants.invites;
    ASSERT_EQ(invites.size(), 1u);
    ASSERT_TRUE(runUntil([&] { return list.diallingLines().size() == 1; }));
    QPointer<DiallingLine> line = list.diallingLines()[0];

    // The server turns the invitation down without a reason of its own.
    invites[0].handler->failure(1);
    ASSERT_TRUE(runUntil([&] { return line->expiryTimer() != nullptr; }));
    ASSERT_TRUE(runUntil([&] { return line->statusLabel()->text() == "Unable to connect"; }))
        << line->statusLabel()->text().toStdString();
    ASSERT_NE(menuEntry(line), nullptr);
    menuEntry(line)->click();

    ASSERT_EQ(invites.size(), 2u);
    EXPECT_EQ(invites[1].address, invites[0].address);
    ASSERT_TRUE(runUntil([&] { return line.isNull() && list.diallingLines().size() == 1; }));
    DiallingLine* again = list.diallingLines()[0];
    EXPECT_EQ(again->statusLabel()->text(), QStringLiteral("Connecting…"));
    // The request's handler lives until answered.
    invites[1].handler->failure(1);
    ASSERT_TRUE(runUntil([&] { return again->statusLabel()->text() == "Unable to connect"; }));
}

// In a huddlet's call a participant who is not one of its members is a
// guest, in the rows and in the dialling lines; a call outside every
// huddlet has no guests.
TEST_F(ListUnderCallViewTest, AParticipantOutsideTheCallsHuddletIsAGuest) {
    enum Membership { kNone, kThisHuddlet, kOtherHuddlet };
    struct Case {
        const char* what;
        bool inHuddlet;  // the call belongs to the huddlet
        bool contact;    // the participant is known by an XMPP address
        Membership member;
        bool guest;
    };
    const Case cases[] = {
        {"huddlet, no contact", true, false, kNone, true},
        {"huddlet, member", true, true, kThisHuddlet, false},
        {"huddlet, not a member", true, true, kNone, true},
        {"huddlet, member of another huddlet", true, true, kOtherHuddlet, true},
        {"no huddlet, no contact", false, false, kNone, false},
        {"no huddlet, member elsewhere", false, true, kThisHuddlet, false},
    };
    ClientCore::Models::Huddlet* huddlet = listHuddlet(80);
    ClientCore::Models::Huddlet* other = listHuddlet(81);
    ASSERT_NE(huddlet, nullptr);
    ASSERT_NE(other, nullptr);
    ParticipantList list(participantList(), call);
    uint32_t n = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(placeCallIn(c.inHuddlet ? huddlet : nullptr));
        // One participant in the call and one being rung, alike.
        n += 2;
        Entry joined(n - 1, ("Joined " + std::to_string(n - 1)).c_str());
        Entry ringing(n, ("Ringing " + std::to_string(n)).c_str(), State::STATE_RINGING);
        for (Entry* entry : {&joined, &ringing}) {
            if (c.contact) entry->jid = "p" + std::to_string(entry->guid.data1) + "@example.test";
            if (c.member != kNone)
                listMember(c.member == kThisHuddlet ? huddlet : other, entry->jid.c_str());
            core()->getParticipantList()->entryAdded(entry);
        }
        QLabel* row = nullptr;
        QLabel* line = nullptr;
        ASSERT_TRUE(runUntil([&] {
            row = nameLabelOf(list, joined.name);
            line = nameLabelOf(list, ringing.name);
            return row && line;
        }));
        for (const auto& shown : {std::make_pair(row, &joined), std::make_pair(line, &ringing)}) {
            const QString name = QString::fromStdString(shown.second->name);
            const QString expected = c.guest ? name + QStringLiteral(" (guest)") : name;
            EXPECT_EQ(shown.first->text().toStdString(), expected.toStdString());
        }
    }
}

}  // namespace
}  // namespace DeskoParticipantListTest
