// The new-call tab in the main window against the local service (prosody
// and the call-bridge simulator): a roster contact and a directory name
// (whose results come in batches of two) typed in and started reach the
// starting-call window with both invitees; the demo meeting's address typed
// in a fresh editor joins that meeting.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>

#include "client_core/models/call.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/home/internal/home_screen_call_button.h"
#include "clients/pc/ui/home/member_list/member_list_edit.h"
#include "clients/pc/ui/home/member_list/member_list_search.h"
#include "clients/pc/ui/home/member_list/member_list_widget.h"
#include "clients/pc/ui/home/member_list/tests/member_list_test_support.h"
#include "clients/pc/ui/home/new_call/conversation_editor.h"
#include "clients/pc/ui/home/new_call/home_screen.h"
#include "clients/pc/ui/home/new_call/new_call_screen.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/starting_call/starting_call_window.h"
#include "clients/pc/ui/testing/sign_in_stack.h"
#include "tools/test_support/bridge_sim_fixture.h"

namespace {

using Desko::Ui::ConversationEditor;
using Desko::Ui::MainWindow;
using MemberListTest::runUntil;

// The demo's users and meeting; four directory names that share "Marley"
// (the roster's own among them), sent two to a batch. The service refuses
// to create conferences: a conference made here would keep its call in the
// models past the sign-out.
const char kScenario[] = R"({
  "users": [
    { "name": "alice", "display": "Alice Liddell", "first": "Alice", "last": "Liddell" },
    { "name": "bob", "display": "Bob Marley", "first": "Bob", "last": "Marley" } ],
  "conferences": [
    { "guid": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "name": "Weekly planning",
      "type": "scheduled", "uri": "weekly@example.test", "numericId": "4711",
      "users": ["alice", "bob"] } ],
  "directory": [
    { "name": "Bob Marley", "jid": "bob@example.test", "phone": "+1 555 0100" },
    { "name": "Rita Marley", "jid": "rita@example.test" },
    { "name": "Ziggy Marley", "phone": "+1 555 0101" },
    { "name": "Stephen Marley", "email": "stephen@example.test" } ],
  "answers": { "conferenceCreate": { "reply": "error", "error": "not-allowed" } }
})";

bool logHas(const TestSupport::BridgeSimFixture& service, const std::string& text) {
    return service.log().find(text) != std::string::npos;
}

ConversationEditor* editorOf(MainWindow* window) {
    auto* home = qobject_cast<Desko::Ui::HomeScreen*>(window->homeScreen());
    return home ? home->newCallScreen()->editor() : nullptr;
}

TEST(NewCallInterop, TypedMembersStartACallWithInviteesAndATypedAddressJoinsTheMeeting) {
    TestSupport::BridgeSimFixture service;
    std::unique_ptr<MainWindow> window;
    Desko::Ui::setStartingCallFactory(&Desko::Ui::makeStartingCallWindow);
    Desko::Ui::setHomeScreenFactory(&Desko::Ui::makeHomeScreen);
    ASSERT_TRUE(MemberListTest::signedIn(&service, kScenario, [&] {
        char name[] = "desko";
        char* argv[] = {name};
        window = std::make_unique<MainWindow>(1, argv);
        window->resize(1000, 700);
        window->show();
    })) << service.log();
    ASSERT_TRUE(runUntil([&] { return window->screen() == MainWindow::ScreenHome; }));
    ConversationEditor* editor = editorOf(window.get());
    ASSERT_NE(editor, nullptr);
    Desko::Ui::HomeScreenMemberListWidget* list = editor->memberList();
    ASSERT_TRUE(runUntil([&] { return list->isEnabled(); })) << "enabled with the connection";
    auto* body = list->edit()->search()->body();
    list->edit()->search()->setAllowed(true);

    // The roster's contact, by the start of its address.
    ASSERT_TRUE(runUntil([&] { return !body->localEntries().isEmpty(); }, 20000));
    const std::string second = service.userJid(2);
    QTest::keyClicks(list->edit(), QString::fromStdString(second.substr(0, second.find('@'))));
    QTest::keyClick(list->edit(), Qt::Key_Down);
    QTest::keyClick(list->edit(), Qt::Key_Return);
    ASSERT_EQ(list->entries().size(), 1);

    // A directory name: both batches of the search stay listed.
    QTest::keyClicks(list->edit(), QStringLiteral("marley"));
    ASSERT_TRUE(runUntil(
        [&] {
            return !body->isSearching() && !body->isSearchPending() &&
                   body->directoryEntries().size() == 3;
        },
        20000))
        << service.log();
    EXPECT_TRUE(logHas(service, "4 entries in 2 batches")) << service.log();
    QTest::keyClick(list->edit(), Qt::Key_Down);
    ASSERT_EQ(body->highlighted(), body->directoryEntries().front());
    const QString chosen = body->directoryEntries().front()->nameLabel()->text();
    QTest::keyClick(list->edit(), Qt::Key_Return);
    ASSERT_EQ(list->entries().size(), 2);
    EXPECT_EQ(list->entries()[1]->nameLabel()->text(), chosen);

    // The start reaches the starting-call window with both invitees, and
    // the tab shows a fresh editor.
    QTest::mouseClick(editor->callButton()->callButton(), Qt::LeftButton);
    EXPECT_EQ(window->screen(), MainWindow::ScreenStartingCall);
    auto* starting = dynamic_cast<Desko::Ui::StartingCallWindow*>(window->startingCallScreen());
    ASSERT_NE(starting, nullptr);
    Desko::Models::Call* made = starting->startingCall();
    ASSERT_NE(made, nullptr);
    made->reference(&made, __FILE__, __LINE__);
    EXPECT_EQ(starting->inviteeCount(), 2u);
    EXPECT_TRUE(starting->nameText().contains(chosen)) << starting->nameText().toStdString();
    EXPECT_TRUE(runUntil([&] { return logHas(service, "conferenceCreate from"); }, 20000))
        << service.log();
    ConversationEditor* fresh = editorOf(window.get());
    ASSERT_NE(fresh, editor);
    EXPECT_TRUE(fresh->memberList()->entries().isEmpty());
    window->backPressed();
    EXPECT_EQ(window->screen(), MainWindow::ScreenHome);
    // The refused call is given up as the program gives up a call nobody
    // holds (the joined one goes with the sign-out).
    Desko::Models::Testing::endCall(dynamic_cast<ClientCore::Models::Call*>(made), &made);

    // The demo meeting's address, looked up on the start, is joined.
    QTest::keyClicks(fresh->memberList()->edit(), QStringLiteral("weekly@example.test"));
    QTest::mouseClick(fresh->callButton()->callButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return window->screen() == MainWindow::ScreenStartingCall; }, 20000))
        << service.log();
    EXPECT_EQ(starting->nameText(), QStringLiteral("Weekly planning"));
    EXPECT_TRUE(runUntil([&] { return logHas(service, "callConference from"); }, 20000))
        << service.log();
    // The join is answered before the user goes back (a join still under
    // way would keep its call past the sign-out).
    auto* joined = dynamic_cast<ClientCore::Models::Call*>(starting->startingCall());
    ASSERT_NE(joined, nullptr);
    EXPECT_TRUE(runUntil(
        [&] {
            ClientCore::Models::TreeLock tree(*joined->getUserModels());
            return !joined->isJoining();
        },
        20000));
    window->backPressed();

    EXPECT_TRUE(DeskoUiTesting::endSignIn());
    window.reset();
    Desko::Ui::setHomeScreenFactory(nullptr);
    Desko::Ui::setStartingCallFactory(nullptr);
}

}  // namespace
