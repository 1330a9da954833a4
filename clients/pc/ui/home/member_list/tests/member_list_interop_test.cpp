// The member list against the local service (prosody and the call-bridge
// simulator): a roster contact and a directory name typed in are offered by
// the popup and taken with the arrow key and Return; the demo meeting's
// address typed in is looked up and becomes the list's meeting.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <string>

#include "clients/pc/ui/home/member_list/member_list_edit.h"
#include "clients/pc/ui/home/member_list/member_list_search.h"
#include "clients/pc/ui/home/member_list/member_list_widget.h"
#include "clients/pc/ui/home/member_list/tests/member_list_test_support.h"
#include "clients/pc/ui/testing/sign_in_stack.h"
#include "tools/test_support/bridge_sim_fixture.h"

namespace {

using Desko::Ui::HomeScreenMemberListWidget;
using MemberListTest::runUntil;

// Each block uses a fresh list under the same sign-in, so an entry taken in one cannot affect the
// next.
TEST(MemberListInterop, ARosterContactADirectoryNameAndAMeetingAddressTypedInAreFound) {
    TestSupport::BridgeSimFixture service;
    ASSERT_TRUE(MemberListTest::signedIn(&service)) << service.log();
    {
        // The roster's contact, typed in by the start of its address.
        QWidget window;
        window.resize(600, 400);
        HomeScreenMemberListWidget list(false, true, &window, &window);
        list.resize(600, 100);
        window.show();
        auto* body = list.edit()->search()->body();
        // The roster arrives from the service after sign-in, so the popup's local rows are waited
        // for, up to 20 seconds.
        ASSERT_TRUE(runUntil([&] { return !body->localEntries().isEmpty(); }, 20000));
        // Allows the popup directly, where in use the line's focus does so.
        list.edit()->search()->setAllowed(true);
        const std::string second = service.userJid(2);
        // Types the part of the address before the @, which must be enough for the popup to keep
        // the contact's row.
        QTest::keyClicks(list.edit(), QString::fromStdString(second.substr(0, second.find('@'))));
        auto* rosie = body->localEntries().front();
        EXPECT_FALSE(rosie->isHidden());
        QTest::keyClick(list.edit(), Qt::Key_Down);
        EXPECT_EQ(body->highlighted(), rosie);
        QTest::keyClick(list.edit(), Qt::Key_Return);
        ASSERT_EQ(list.entries().size(), 1);
        // Compares pointers: the entry must hold the very contact of the popup's row, not another
        // one made from the typed text.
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
                // An idle search is not enough, since that could also be the state with no result;
                // rows from the directory must have arrived too.
                return !body->isSearching() && !body->isSearchPending() &&
                       !body->directoryEntries().isEmpty();
            },
            20000))
            << service.log();
        ASSERT_EQ(body->directoryEntries().size(), 1);
        // The typed "marley" is in lower case and matches the second word of the name.
        EXPECT_EQ(body->directoryEntries().front()->nameLabel()->text(),
                  QStringLiteral("Bob Marley"));
        EXPECT_TRUE(list.edit()->search()->isVisible());
        QTest::keyClick(list.edit(), Qt::Key_Down);
        // Must stop the test on null, because the message of the next check reads through this
        // pointer.
        ASSERT_NE(body->highlighted(), nullptr);
        // One press of Down must land on the directory's row, so no recent or local row may come
        // before it. The counts in the message help to tell which did.
        EXPECT_EQ(body->highlighted(), body->directoryEntries().front())
            << body->highlighted()->metaObject()->className() << " recent "
            << body->recentEntries().size() << " local " << body->localEntries().size()
            << " directory " << body->directoryEntries().size();
        QTest::keyClick(list.edit(), Qt::Key_Return);
        ASSERT_EQ(list.entries().size(), 1);
        EXPECT_EQ(list.entries().front()->nameLabel()->text(), QStringLiteral("Bob Marley"));
        // Taking a row also clears what was typed, leaving the line ready for the next member.
        EXPECT_TRUE(list.edit()->text().isEmpty());
    }
    {
        HomeScreenMemberListWidget list(false, true, nullptr);
        list.resize(600, 100);
        list.show();
        // Set up before Return so that the end of the lookup is counted even if it comes at once.
        QSignalSpy finished(&list, &HomeScreenMemberListWidget::lookupFinished);
        list.edit()->setText(QStringLiteral("weekly@example.test"));
        QTest::keyClick(list.edit(), Qt::Key_Return);
        ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }, 20000)) << service.log();
        ASSERT_EQ(list.entries().size(), 1);
        EXPECT_TRUE(list.entries().front()->isMeeting());
        EXPECT_EQ(list.entries().front()->nameLabel()->text(), QStringLiteral("Weekly planning"));
        QString uri;
        // The details are not wanted here, so null is passed for them and just the address is read
        // back. It must be the address as typed, while the entry shows the meeting's name.
        EXPECT_TRUE(list.conferenceDetails(nullptr, &uri));
        EXPECT_EQ(uri, QStringLiteral("weekly@example.test"));
    }
    // Comes after the blocks, so the lists and windows are gone before the sign-in ends.
    EXPECT_TRUE(DeskoUiTesting::endSignIn());
}

}  // namespace
