// The new-call tab's editor on the program's user models: what a start
// makes of the members (a point-to-point call for one, a call with every
// member invited, the join of a lone meeting with an empty passcode), a
// start that waits for the meeting lookup, the fresh editor after every
// start, the header and hints by permission, and the paddings.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_core/models/call.h"
#include "client_core/models/scheduled_call.h"
#include "client_core/models/tests/participant_test_fakes.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/home/internal/home_screen_call_button.h"
#include "clients/pc/ui/home/internal/schedule_dialog.h"
#include "clients/pc/ui/home/member_list/member_list_edit.h"
#include "clients/pc/ui/home/member_list/member_list_widget.h"
#include "clients/pc/ui/home/member_list/tests/member_list_test_support.h"
#include "clients/pc/ui/home/new_call/conversation_editor.h"
#include "clients/pc/ui/home/new_call/hint_window.h"
#include "clients/pc/ui/home/new_call/new_call_screen.h"

namespace {

namespace Core = ClientCore::Models;
namespace Mc = VnManagementClientMessages;
using Desko::Ui::ConversationEditor;
using Desko::Ui::NewCallScreen;
using MemberListTest::runUntil;

// What the editor asked the starting-call window.
struct Start {
    // Tells which of the starter's two functions was called: uri and passcode are filled for a
    // join, call and invitees for a start with members.
    bool join = false;
    Desko::Models::Call* call = nullptr;
    std::vector<Desko::Models::CallParticipation*> invitees;
    QString uri;
    QString passcode;
    Desko::Models::CallParameters parameters;
};

// Takes the place of the starting-call window. Each request adds one Start, so a test can count
// the starts and read their arguments after the editor has moved on.
class RecordingStarter : public Desko::Ui::ConversationStarter {
public:
    void startCallWithInvitees(Desko::Ui::MainWindow*, Desko::Models::Call* call,
                               const Desko::Models::CallParameters& parameters,
                               Desko::Models::CallParticipation* const* invitees,
                               uint32_t count) override {
        Start s;
        s.call = call;
        // The invitees come as a bare array with a count, so the pointers are copied out while the
        // caller's array is still valid.
        s.invitees.assign(invitees, invitees + count);
        s.parameters = parameters;
        starts.push_back(s);
        // As the starting-call window does: the call asks the service.
        if (auto* core = dynamic_cast<Core::Call*>(call)) core->activate();
    }
    void joinCallByUri(Desko::Ui::MainWindow*,
                       const Desko::Ui::StartingCallInterface::LookupRecord&, const QString& uri,
                       const QString& passcode,
                       const Desko::Models::CallParameters& parameters) override {
        Start s;
        s.join = true;
        s.uri = uri;
        s.passcode = passcode;
        s.parameters = parameters;
        starts.push_back(s);
    }
    std::vector<Start> starts;
};

// The calls' requests: each creation's point-to-point flag (nothing is sent).
class CreateRecorder : public Core::CallServices {
public:
    bool sendConferenceCreate(const Mc::ConferenceParameters& p,
                              Core::CallCreationHandler*) override {
        // Each attempt leaves one flag even though it is then reported as unsent, so the length of
        // the vector is also the number of creations tried.
        pointToPoint.push_back(p.pointToPoint);
        return false;
    }
    bool sendCallConference(const vn_guid&, const char*, const char*, const char*,
                            Core::JoinConferenceResponseHandler*) override {
        return false;
    }
    bool sendResourceIgnore(const vn_guid&) override { return false; }
    bool sendResourceRinging(const vn_guid&) override { return false; }
    bool sendResourceCancel(const vn_guid&) override { return false; }
    bool sendDeinstantiate(const vn_guid&) override { return false; }
    bool sendConferenceDestroy(const vn_guid&) override { return false; }
    // Invitations are taken (they wait for the conference to run).
    Core::ParticipantServices* participantServices() override { return &participants; }
    std::vector<bool> pointToPoint;
    Core::Testing::RecordingParticipantServices participants;
};

// The schedule requests; none is sent (the scheduled call fails as if
// refused).
class ScheduleRecorder : public Core::ScheduleServices {
public:
    bool sendConferenceSchedule(Core::UserModels*, const Mc::ConferenceSchedule& request,
                                Core::CallScheduler*) override {
        // The request is copied before it is refused, so its fields can be read once
        // schedulePressed() has returned.
        requests.push_back(request);
        return false;
    }
    bool sendAddScheduledParticipant(Core::UserModels*, const vn_guid&, uint32_t,
                                     const char*) override {
        return false;
    }
    std::vector<Mc::ConferenceSchedule> requests;
};

// Registers the two recorders around each test, so that a press in the editor ends in them and not
// in a window or a service.
class NewCallTest : public MemberListTest::MemberListFixture {
protected:
    void SetUp() override {
        MemberListTest::MemberListFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function alone; without this check
        // the lines below would go on with a half-prepared fixture.
        if (HasFatalFailure()) return;
        Desko::Ui::setConversationStarter(&starter);
        Core::setCallServices(user, &requests);
    }
    void TearDown() override {
        Desko::Ui::setConversationStarter(nullptr);
        // The request recorder stays registered while the models settle and is taken out before
        // the base class tears down, as the call that removes it still needs the user's models.
        Desko::Models::Testing::settle();
        Core::setCallServices(user, nullptr);
        MemberListTest::MemberListFixture::TearDown();
    }
    // An editor as the tab shows it, usable as with a connection.
    std::unique_ptr<ConversationEditor> shownEditor() {
        auto editor = std::make_unique<ConversationEditor>(nullptr, nullptr);
        editor->resize(800, 600);
        editor->show();
        // Qt delivers no key events to a disabled widget, so the tests that type need the list
        // enabled here.
        editor->memberList()->setEnabled(true);
        editor->callButton()->setEnabled(true);
        return editor;
    }

    // Both recorders are registered by address, which is why TearDown unregisters them before
    // these members are destroyed.
    RecordingStarter starter;
    CreateRecorder requests;
};

// Starts calls with one, two and three members. The last case puts the room first and the people
// in reverse, so an editor that sorted its members would hand over the wrong invitee at some
// index.
TEST_F(NewCallTest, OneMemberMakesAPointToPointCallAndEveryMemberIsInvitedInOrder) {
    Desko::Models::Contact* ann = makeContact("ann@example.test", 1, "Ann");
    Desko::Models::Contact* ben = makeContact("ben@example.test", 1, "Ben");
    Desko::Models::Contact* sip = makeContact("room@video.example.test", 2, "Room");
    const struct {
        std::vector<Desko::Models::Contact*> members;
        bool pointToPoint;
    } cases[] = {
        {{ann}, true},
        {{ann, ben}, false},
        {{sip, ben, ann}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members.size());
        // The recorders outlive a single case. Without emptying them, the second case would find
        // two starts where exactly one is expected.
        starter.starts.clear();
        requests.pointToPoint.clear();
        auto editor = shownEditor();
        QSignalSpy discarded(editor.get(), &ConversationEditor::discardConversationPressed);
        for (Desko::Models::Contact* m : c.members) editor->memberList()->contactAdded(m);
        // Emitting the button's signal directly lets the test choose the parameters and leaves the
        // button's own click handling out of it.
        emit editor->callButton()->callPressed(Desko::Models::CallParameters{});
        ASSERT_EQ(starter.starts.size(), 1u);
        const Start& s = starter.starts.front();
        EXPECT_FALSE(s.join);
        ASSERT_NE(s.call, nullptr);
        EXPECT_EQ(s.call, editor->call());
        // Comparing whole vectors checks the count as well as the flag: Ann alone must give
        // exactly {true}, and a second creation request would fail the case.
        EXPECT_EQ(requests.pointToPoint, std::vector<bool>{c.pointToPoint});
        ASSERT_EQ(s.invitees.size(), c.members.size());
        for (size_t i = 0; i < c.members.size(); ++i) {
            ASSERT_NE(s.invitees[i], nullptr);
            EXPECT_EQ(s.invitees[i]->getContact(), c.members[i]) << i;
        }
        EXPECT_EQ(discarded.count(), 1);
        EXPECT_FALSE(editor->callPending());
    }
}

// A meeting as the only member takes the join path: the starter gets the address and the press's
// parameters, while the editor makes no call and asks for no conference.
TEST_F(NewCallTest, ALoneMeetingIsJoinedWithAnEmptyPasscodeAndNoCallIsMade) {
    auto editor = shownEditor();
    QSignalSpy discarded(editor.get(), &ConversationEditor::discardConversationPressed);
    Mc::ConferenceUriLookupResultRequest record{};
    std::strcpy(record.name, "Weekly planning");
    editor->memberList()->conferenceAdded(QStringLiteral("weekly@example.test"), &record);
    Desko::Models::CallParameters share;
    // Set so that the check on the recorded start can tell whether the press's own parameters were
    // passed on.
    share.shareScreen = true;
    emit editor->callButton()->callPressed(share);
    ASSERT_EQ(starter.starts.size(), 1u);
    EXPECT_TRUE(starter.starts[0].join);
    EXPECT_EQ(starter.starts[0].uri, QStringLiteral("weekly@example.test"));
    EXPECT_TRUE(starter.starts[0].passcode.isEmpty());
    EXPECT_TRUE(starter.starts[0].parameters.shareScreen);
    EXPECT_EQ(editor->call(), nullptr);
    EXPECT_TRUE(requests.pointToPoint.empty());
    EXPECT_EQ(discarded.count(), 1);
}

// The typed text is looked up first; the start goes on with the choice made
// at the press once the answer (from another thread) is handled.
TEST_F(NewCallTest, AStartWaitsForTheLookupOfTheTypedText) {
    // The answer decides the path. A meeting that is found is joined, with no invitees; a failed
    // lookup leaves the typed address as the one invitee of a new call.
    const struct {
        bool found;
        bool join;
        size_t invitees;
    } cases[] = {{true, true, 0}, {false, false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.found);
        starter.starts.clear();
        auto editor = shownEditor();
        // The fixture's lookups are shared by both cases, so the count is taken here and not
        // assumed to be zero. The same number is then the index of the request this case answers.
        const size_t before = lookups.count();
        QSignalSpy discarded(editor.get(), &ConversationEditor::discardConversationPressed);
        editor->memberList()->edit()->setText(QStringLiteral("weekly@example.test"));
        Desko::Models::CallParameters share;
        share.shareScreen = true;
        emit editor->callButton()->callPressed(share);
        ASSERT_EQ(lookups.count(), before + 1);
        // The press is remembered as pending, which is what lets the answer start the call later
        // without another press.
        EXPECT_TRUE(editor->callPending());
        EXPECT_TRUE(starter.starts.empty()) << "nothing starts before the answer";
        // A second press while the lookup runs asks nothing more.
        emit editor->callButton()->callPressed(share);
        EXPECT_EQ(lookups.count(), before + 1);
        std::thread answer(
            [&] { c.found ? lookups.succeed(before, "Weekly planning") : lookups.fail(before); });
        // Joining at once keeps the captured references valid. The answer has then been given but
        // not yet handled, so the test still has to wait for the start.
        answer.join();
        ASSERT_TRUE(runUntil([&] { return !starter.starts.empty(); }));
        const Start& s = starter.starts.front();
        EXPECT_EQ(s.join, c.join);
        EXPECT_EQ(s.invitees.size(), c.invitees);
        EXPECT_TRUE(s.parameters.shareScreen) << "the press's choice";
        EXPECT_EQ(discarded.count(), 1);
        EXPECT_FALSE(editor->callPending());
    }
}

// Follows one editor from an empty start, through a lookup that nobody asked to turn into a call,
// to a start by Return with the member that lookup left behind.
TEST_F(NewCallTest, AStartWithNothingEnteredMakesNoCall) {
    auto editor = shownEditor();
    QSignalSpy discarded(editor.get(), &ConversationEditor::discardConversationPressed);
    // Return on the empty line: the active endpoint's start, with nobody.
    QTest::keyClick(editor->memberList()->edit(), Qt::Key_Return);
    emit editor->callButton()->callPressed(Desko::Models::CallParameters{});
    EXPECT_TRUE(starter.starts.empty());
    EXPECT_EQ(editor->call(), nullptr);
    EXPECT_EQ(discarded.count(), 0);
    // A pending start left over here would be carried out by the lookup below, so the flag has to
    // be false before that lookup runs.
    EXPECT_FALSE(editor->callPending());
    // A lookup the user ran with Return, without a start, starts nothing.
    editor->memberList()->edit()->setText(QStringLiteral("nobody@example.test"));
    QTest::keyClick(editor->memberList()->edit(), Qt::Key_Return);
    ASSERT_EQ(lookups.count(), 1u);
    lookups.fail(0);
    // A failed lookup still adds the typed address to the members; only the meeting was not found.
    ASSERT_TRUE(runUntil([&] { return editor->memberList()->entries().size() == 1; }));
    EXPECT_TRUE(starter.starts.empty());
    // Return on the empty line now calls the member that answer added.
    QTest::keyClick(editor->memberList()->edit(), Qt::Key_Return);
    ASSERT_EQ(starter.starts.size(), 1u);
    EXPECT_EQ(starter.starts[0].invitees.size(), 1u);
    EXPECT_EQ(starter.starts[0].parameters.endpoint, nullptr) << "no device is in use";
}

// Watches the tab replace its editor twice, once through a start and once through a disconnect,
// and checks that newCallDiscarded is emitted once for each.
TEST_F(NewCallTest, TheTabShowsAFreshEditorAfterEveryStartAndAnOrderlyDisconnect) {
    NewCallScreen tab(nullptr);
    tab.resize(800, 600);
    tab.show();
    QSignalSpy discarded(&tab, &NewCallScreen::newCallDiscarded);
    // QPointer becomes null when its object is destroyed, so the test can wait for the delayed
    // destruction without touching a dangling pointer.
    QPointer<ConversationEditor> first = tab.editor();
    ASSERT_NE(first, nullptr);
    first->memberList()->contactAdded(makeContact("ann@example.test"));
    emit first->callButton()->callPressed(Desko::Models::CallParameters{});
    EXPECT_EQ(discarded.count(), 1);
    // The swap happens inside the emit, while the old editor still exists, so the two addresses
    // are certain to differ if a new editor was made.
    ASSERT_NE(tab.editor(), first.data());
    EXPECT_TRUE(tab.editor()->memberList()->entries().isEmpty());
    ASSERT_TRUE(runUntil([&] { return first.isNull(); })) << "the old editor goes";
    // The disconnect that reports no error starts afresh; the others do not.
    QPointer<ConversationEditor> second = tab.editor();
    // The slot is called directly, so no connection is needed. Any reason other than
    // DISCONNECT_ORDERLY must leave both the editor and the signal count as they were.
    tab.xmppDisconnected(::Xmpp::DISCONNECT_REASON(3));
    EXPECT_EQ(tab.editor(), second.data());
    EXPECT_EQ(discarded.count(), 1);
    tab.xmppDisconnected(::Xmpp::DISCONNECT_ORDERLY);
    EXPECT_NE(tab.editor(), second.data());
    EXPECT_EQ(discarded.count(), 2);
}

// Sends three profiles through the models' event queue and checks the header and the four hints
// after each. The phone permission alone opens nothing: without create, the last case keeps just
// the first hint.
TEST_F(NewCallTest, TheHeaderAndHintsFollowThePermissions) {
    const struct {
        bool create, phones;
        const char* header;
        bool shown[4];
    } cases[] = {
        {true, true, "Start a new call", {true, true, true, true}},
        {true, false, "Start a new call", {true, true, true, false}},
        {false, true, "Join a meeting", {true, false, false, false}},
    };
    // One editor goes through all the cases, so the later ones also show rows being hidden after
    // they were visible.
    auto editor = shownEditor();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        Mc::UserProfile profile{};
        // Runs before the two assignments, so the defaults cannot overwrite the values under test.
        profile.defaultMissingPermissions();
        profile.canCreateCall = c.create;
        profile.canCallPhones = c.phones;
        // Made anew for each case and before the event is queued, so its count starts at 0 and the
        // signal cannot be missed.
        QSignalSpy received(Desko::Models::getModelEventHandler(),
                            &Desko::Models::ModelEventHandler::signalUserProfileReceived);
        {
            // The block ends the lock before the wait below, so the tree is not held while the
            // event is being handled.
            Core::TreeLock tree(*user);
            user->queueEvent(Core::UserModels::Event::userProfileReceived(profile));
        }
        ASSERT_TRUE(runUntil([&] { return received.count() == 1; }));
        EXPECT_EQ(editor->header()->text(), QString::fromLatin1(c.header));
        for (int i = 0; i < 4; ++i) {
            Desko::Ui::HintItem* item = editor->hintWindow()->item(i);
            // Asks for visibility relative to the editor, so the result depends on the row and the
            // widgets between them, not on whether the window is on screen.
            EXPECT_EQ(item->isVisibleTo(editor.get()), c.shown[i]) << i;
            // A missing resource would give a null pixmap of size 0 by 0, so this also shows that
            // the icons were registered and found.
            EXPECT_EQ(item->iconLabel()->pixmap(Qt::ReturnByValue).size(), QSize(14, 14)) << i;
        }
    }
}

// The first padding gives way to whatever appears: the notice takes 19 pixels of it, 48 - 19 = 29,
// and each reported row takes 19 as well.
TEST_F(NewCallTest, TheNotFoundNoticeAndTheRowCountMoveThePaddings) {
    auto editor = shownEditor();
    QSignalSpy notFound(editor.get(), &ConversationEditor::conferenceNotFound);
    EXPECT_EQ(editor->firstPadding()->height(), 48);
    // The argument works in reverse of the notice: false shows it and true hides it.
    editor->conferenceErrorVisibility(false);
    EXPECT_TRUE(editor->noCallFound()->isVisible());
    EXPECT_EQ(editor->firstPadding()->height(), 29);
    // Repeats the state already set. Three calls in all must therefore give two signals, carrying
    // 1 for shown and 0 for hidden.
    editor->conferenceErrorVisibility(false);
    editor->conferenceErrorVisibility(true);
    EXPECT_FALSE(editor->noCallFound()->isVisible());
    EXPECT_EQ(editor->firstPadding()->height(), 48);
    ASSERT_EQ(notFound.count(), 2) << "only changes are reported";
    EXPECT_EQ(notFound.at(0).at(0).toInt(), 1);
    EXPECT_EQ(notFound.at(1).at(0).toInt(), 0);
    // Emitted by hand, so no members are needed. Three rows take 57 pixels: 48 - 57 would be -9
    // and is held at 0, while the third padding keeps 80 - 57 = 23.
    emit editor->memberList()->numberRowsChanged(3);
    EXPECT_EQ(editor->firstPadding()->height(), 0) << "48 less 3 rows of 19, kept at 0";
    EXPECT_EQ(editor->thirdPadding()->height(), 80 - 57);
    // The heights are worked out from the row count and not adjusted step by step: adding 57 back
    // to the clamped 0 would give 57 where 48 is expected.
    emit editor->memberList()->numberRowsChanged(0);
    EXPECT_EQ(editor->firstPadding()->height(), 48);
    EXPECT_EQ(editor->thirdPadding()->height(), 80);
}

// The schedule's values as the dialog holds them: local times as seconds
// since 1970, the name cut between characters within its field, the passcode
// at most 15 characters. Without a dialog nothing is
// scheduled.
TEST_F(NewCallTest, ScheduleSendsTheDialogsValuesAndNothingWithoutADialog) {
    ScheduleRecorder recorder;
    Core::setScheduleServices(user, &recorder);
    auto editor = shownEditor();
    QSignalSpy discarded(editor.get(), &ConversationEditor::discardConversationPressed);
    editor->memberList()->contactAdded(makeContact("ann@example.test", 1, "Ann"));
    // The same editor is pressed again below, so this attempt without a dialog must neither
    // schedule nor discard it.
    editor->schedulePressed();
    EXPECT_TRUE(recorder.requests.empty());
    EXPECT_EQ(editor->scheduledCall(), nullptr);
    EXPECT_EQ(discarded.count(), 0);

    // Half an hour before midnight, so that an hour from then falls on the next day: 23:30 plus
    // 3600 seconds is 00:30 on the 18th.
    const QDateTime opened(QDate(2026, 12, 17), QTime(23, 30));
    Desko::Ui::ScheduleDialog dialog(opened);
    // 127 two-byte characters and one more: the field keeps 255 bytes at most.
    dialog.nameEdit()->setText(QString(128, QChar(0xe9)));
    dialog.passcodeEdit()->setText(QStringLiteral("12345678901234567890"));
    editor->setScheduleDialog(&dialog);
    editor->schedulePressed();
    ASSERT_EQ(recorder.requests.size(), 1u);
    const Mc::ConferenceSchedule& r = recorder.requests[0];
    // Compared with the start the dialog holds, not with the opening time, since the dialog is
    // what the editor reads.
    EXPECT_EQ(r.startTime, dialog.start().toSecsSinceEpoch());
    EXPECT_EQ(r.endTime, r.startTime + 3600);
    // The 128 characters need 256 bytes in UTF-8. A plain cut at 255 would split the last one;
    // dropping it whole leaves 127 * 2 = 254.
    EXPECT_EQ(std::strlen(r.name), 254u) << "127 whole characters";
    EXPECT_EQ(QString::fromUtf8(r.name), QString(127, QChar(0xe9)));
    // Of the 20 digits typed, the first 15 are kept.
    EXPECT_STREQ(r.passcode, "123456789012345");
    // The recorder refused the request, yet the editor holds a scheduled call and has been
    // discarded: both follow from the attempt, not from the service's answer.
    EXPECT_NE(editor->scheduledCall(), nullptr);
    EXPECT_EQ(discarded.count(), 1);
    // The dialog was declared after the editor and would be destroyed before it. Resetting the
    // editor here ends it while the dialog and the recorder both still exist, and the recorder is
    // unregistered before it goes out of scope.
    editor.reset();
    Desko::Models::Testing::settle();
    Core::setScheduleServices(user, nullptr);
}

}  // namespace
