// The member list against the local service (prosody and the call-bridge
// simulator): a roster contact and a directory name typed in are offered by
// the popup and taken with the arrow key and Return; the demo meeting's
// address typed in is looked up and becomes the list's meeting.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>

#include "clients/pc/models/desko_models.h"
#include "clients/pc/ui/contact_search.h"
#include "clients/pc/ui/home/member_list/member_list_edit.h"
#include "clients/pc/ui/home/member_list/member_list_search.h"
#include "clients/pc/ui/home/member_list/member_list_widget.h"
#include "clients/pc/ui/home/member_list/tests/member_list_test_support.h"
#include "clients/pc/ui/testing/sign_in_stack.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "protocols/xmpp/roster.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_sim_fixture.h"

namespace {

using Desko::Ui::HomeScreenMemberListWidget;
using MemberListTest::runUntil;

// The account's roster holds the second user as "Rosie Roster", who agreed
// to it: two other clients, one of each account, before the program signs
// in.
bool rosterHoldsTheSecondUser(TestSupport::BridgeSimFixture* service) {
    XmppTest::TestClient first, second;
    Xmpp::RosterInterface* roster = first->createRoster(&first.events.roster);
    if (!roster) return false;
    std::unique_ptr<Xmpp::RosterInterface, void (*)(Xmpp::RosterInterface*)> ending(
        roster, [](Xmpp::RosterInterface* r) { r->destroy(); });
    const std::string firstJid = service->userJid(1), secondJid = service->userJid(2);
    first.configure(firstJid, service->password(1), "127.0.0.1", service->clientPort());
    second.configure(secondJid, service->password(2), "127.0.0.1", service->clientPort());
    if (!first.signIn() || !second.signIn()) {
        ADD_FAILURE() << "the other clients did not sign in";
        return false;
    }
    // Subscription requests reach available resources only.
    first->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
    second->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
    first->sendPresenceStatus();
    second->sendPresenceStatus();
    first.events.waitFor([&] { return first.events.rosterCompletions > 0; });
    roster->setItem(secondJid.c_str(), "Rosie Roster", nullptr, 0);
    first->sendPresenceSubscribe(secondJid.data(), secondJid.size(), nullptr, 0);
    if (!second.events.waitFor([&] { return !second.events.subscriptionRequests.empty(); })) {
        ADD_FAILURE() << "no subscription request";
        return false;
    }
    second->sendPresenceSubscribed(firstJid.data(), firstJid.size(), nullptr, 0, true);
    const bool agreed = first.events.waitFor([&] {
        for (auto& item : first.events.rosterItems)
            if (item.first == secondJid && item.second == Xmpp::ROSTER_SUBSCRIPTION_TO) return true;
        return false;
    });
    if (!agreed) ADD_FAILURE() << "the subscription was not agreed";
    return agreed && first.signOut() && second.signOut();
}

bool signedIn(TestSupport::BridgeSimFixture* service) {
    MemberListTest::application();
    DeskoUiTesting::makeSignInStack();
    Desko::Ui::registerDirectoryRecordListType();
    if (!service->startDefault(&XmppTest::trustCertificates)) {
        ADD_FAILURE() << service->error();
        return false;
    }
    if (!rosterHoldsTheSecondUser(service)) {
        return false;
    }
    Desko::Xmpp::setJid(service->userJid().c_str());
    Desko::Xmpp::setPassword(service->password().c_str());
    Desko::Xmpp::setServerAddress("127.0.0.1", service->clientPort());
    Desko::Xmpp::connect(true);
    return runUntil([] { return !DeskoUiTesting::managementServer().empty(); }, 20000);
}

TEST(MemberListInterop, ARosterContactADirectoryNameAndAMeetingAddressTypedInAreFound) {
    TestSupport::BridgeSimFixture service;
    ASSERT_TRUE(signedIn(&service)) << service.log();
    {
        // The roster's contact, typed in by the start of its address.
        QWidget window;
        window.resize(600, 400);
        HomeScreenMemberListWidget list(false, true, &window, &window);
        list.resize(600, 100);
        window.show();
        auto* body = list.edit()->search()->body();
        ASSERT_TRUE(runUntil([&] { return !body->localEntries().isEmpty(); }, 20000));
        list.edit()->search()->setAllowed(true);
        const std::string second = service.userJid(2);
        QTest::keyClicks(list.edit(), QString::fromStdString(second.substr(0, second.find('@'))));
        auto* rosie = body->localEntries().front();
        EXPECT_FALSE(rosie->isHidden());
        QTest::keyClick(list.edit(), Qt::Key_Down);
        EXPECT_EQ(body->highlighted(), rosie);
        QTest::keyClick(list.edit(), Qt::Key_Return);
        ASSERT_EQ(list.entries().size(), 1);
        EXPECT_EQ(list.entries().front()->contact(), rosie->heldContact());
    }
    {
        // As in the program, the popup floats inside the list's window.
        QWidget window;
        window.resize(600, 400);
        HomeScreenMemberListWidget list(false, true, &window, &window);
        list.resize(600, 100);
        window.show();
        list.edit()->search()->setAllowed(true);
        QTest::keyClicks(list.edit(), QStringLiteral("marley"));
        auto* body = list.edit()->search()->body();
        ASSERT_TRUE(runUntil(
            [&] {
                return !body->isSearching() && !body->isSearchPending() &&
                       !body->directoryEntries().isEmpty();
            },
            20000))
            << service.log();
        ASSERT_EQ(body->directoryEntries().size(), 1);
        EXPECT_EQ(body->directoryEntries().front()->nameLabel()->text(),
                  QStringLiteral("Bob Marley"));
        EXPECT_TRUE(list.edit()->search()->isVisible());
        QTest::keyClick(list.edit(), Qt::Key_Down);
        ASSERT_NE(body->highlighted(), nullptr);
        EXPECT_EQ(body->highlighted(), body->directoryEntries().front())
            << body->highlighted()->metaObject()->className() << " recent "
            << body->recentEntries().size() << " local " << body->localEntries().size()
            << " directory " << body->directoryEntries().size();
        QTest::keyClick(list.edit(), Qt::Key_Return);
        ASSERT_EQ(list.entries().size(), 1);
        EXPECT_EQ(list.entries().front()->nameLabel()->text(), QStringLiteral("Bob Marley"));
        EXPECT_TRUE(list.edit()->text().isEmpty());
    }
    {
        HomeScreenMemberListWidget list(false, true, nullptr);
        list.resize(600, 100);
        list.show();
        QSignalSpy finished(&list, &HomeScreenMemberListWidget::lookupFinished);
        list.edit()->setText(QStringLiteral("weekly@example.test"));
        QTest::keyClick(list.edit(), Qt::Key_Return);
        ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }, 20000)) << service.log();
        ASSERT_EQ(list.entries().size(), 1);
        EXPECT_TRUE(list.entries().front()->isMeeting());
        EXPECT_EQ(list.entries().front()->nameLabel()->text(), QStringLiteral("Weekly planning"));
        QString uri;
        EXPECT_TRUE(list.conferenceDetails(nullptr, &uri));
        EXPECT_EQ(uri, QStringLiteral("weekly@example.test"));
    }
    EXPECT_TRUE(DeskoUiTesting::endSignIn());
}

}  // namespace
