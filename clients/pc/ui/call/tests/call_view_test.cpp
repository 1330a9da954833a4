// The call view over the program's models: which stream is received in
// which layout, what reaches the call's media session, the user's layout
// and audio-only choice, session failure, leave options, and menus that
// outlive their view.

// First: the session layer's declarations it holds must come before the
// models' ones.
#include "client_core/models/tests/participant_test_fakes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client_core/models/video_stream.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/ui/call/call_leave_dialog.h"
#include "clients/pc/ui/call/call_menus.h"
#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/call/tests/call_test_support.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/sounds.h"
#include "platform/mm/sound_player.h"

using namespace Desko::Ui;
using DeskoCallTest::runUntil;
using DeskoCallTest::stream;
namespace Core = ClientCore::Models;

namespace {

// The microphone and camera the models' mute operations switch: the fake
// service reports them back.
DeskoCallTest::Services* g_services = nullptr;

// Adds a view and working mute switches to the stage. A mute asked of the models runs one of the
// functions set here, which changes the fake service, and the models then read the new state back
// from that service.
class CallViewTest : public DeskoCallTest::CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        // Must be set before the mute functions are installed, because they reach the service
        // through this pointer.
        g_services = &services;
        Desko::Models::MuteFunctions mute;
        mute.microphone = [](bool on) { g_services->microphoneMuted = on; };
        mute.camera = [](bool on) { g_services->cameraMuted = on; };
        Desko::Models::setMuteFunctions(mute);
    }
    void TearDown() override {
        // The view goes first, since it works on a call that the base class releases.
        view.reset();
        // The functions are replaced before the pointer is cleared; a mute in between would
        // otherwise write through null.
        Desko::Models::setMuteFunctions(Desko::Models::MuteFunctions());
        g_services = nullptr;
        CallTest::TearDown();
    }
    // A call in call with these streams, shown by a view in full participation.
    bool start(const std::vector<Core::MediaStreamDescriptor>& video, uint32_t mode = 2) {
        call = invitation(10, video, true);
        if (!call || !makeActive(call)) return false;
        view = std::make_unique<CallView>(call);
        view->setParticipationMode(mode);
        view->updateLocalParticipation();
        return true;
    }
    // Another device of this account joins (added) or leaves the call.
    void otherDevice(uint32_t kind, const char* address, bool phone, bool audio, bool video) {
        Core::AddressParticipation record;
        record.address = address;
        record.phone = phone;
        record.audio = audio;
        record.video = video;
        auto event = std::make_unique<Core::ServerObjectEvent>(kind);
        event->participation = record;
        Core::TreeLock tree(*user);
        core(call)->queueEvent(std::move(event));
    }
    // The guid number of the chosen stream's descriptor (0 for none).
    static uint32_t numberOf(Desko::Models::VideoStream* s) {
        return s ? s->getMediaStreamGuid().data1 : 0;
    }

    Desko::Models::Call* call = nullptr;
    std::unique_ptr<CallView> view;
};

}  // namespace

// The automatic and user rules over the call's real stream models, in the
// model's order.
TEST_F(CallViewTest, StreamPickerTable) {
    // In a mask, bit k offers layout k: 0x02 offers layout 1, 0x60 offers 5 and 6, and 0x2E offers
    // 1, 2, 3 and 5. With the choice in use, a user layout of 0 means audio only.
    struct Case {
        const char* what;
        uint32_t first, second;  // layout masks; 0: no second stream
        uint32_t mode, userLayout;
        bool useChoice, suppress;
        uint32_t pickedNumber, layout;  // 0: none picked
    };
    // Two rows to trace: 0x2E with the presentation suppressed loses layout 5 and ends at 3, the
    // highest left. In the combined row stream 101 is picked at layout 6, and stream 102 with its
    // layout 3, visited later, does not replace it.
    const Case cases[] = {
        {"two streams of layout 1: the last visited wins", 0x02, 0x02, 2, 0, false, false, 102, 1},
        {"presentation and combined, full participation", 0x60, 0, 2, 0, false, false, 101, 6},
        {"presentation and combined, presentation only", 0x60, 0, 1, 0, false, false, 101, 5},
        {"a presented source suppresses the presentation", 0x2E, 0, 2, 0, false, true, 101, 3},
        {"mode 1 picks no plain video", 0x02, 0, 1, 0, false, false, 0, 0},
        {"a combined pick is kept against later video", 0x40, 0x08, 2, 0, false, false, 101, 6},
        {"the user's layout where a stream offers it", 0x06, 0x20, 2, 2, true, false, 101, 2},
        {"audio only picks nothing", 0x06, 0x20, 2, 0, true, false, 0, 0},
    };
    uint32_t n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Core::MediaStreamDescriptor> video = {stream(101, c.first)};
        if (c.second) video.push_back(stream(102, c.second));
        // The number grows before use, so the calls are 20, 30 and so on, and their guids do not
        // overlap. No call is made active and no view exists: the picker is tried on the stream
        // models alone.
        Desko::Models::Call* made = invitation(n += 10, video);
        ASSERT_NE(made, nullptr);
        StreamPicker picker(c.userLayout, c.useChoice, c.suppress, c.mode);
        // The picker is handed to the call as a visitor and keeps its answer, which is read once
        // the enumeration has returned.
        core(made)->enumerateVideoStreams(&picker);
        EXPECT_EQ(picker.picked() ? picker.picked()->getMediaStreamGuid().data1 : 0u,
                  c.pickedNumber);
        EXPECT_EQ(picker.layout(), c.layout);
    }
}

TEST_F(CallViewTest, TheChoiceReachesTheCallsMediaSessionWithLocalMedia) {
    ASSERT_TRUE(start({stream(101, 0x60)}));
    EXPECT_EQ(numberOf(view->chosenStream()), 101u);
    EXPECT_EQ(view->chosenLayout(), 6u);
    ASSERT_EQ(view->receivedCount(), 1u);
    // What the view chose must also be what the session was asked for: mask 0x60 offers 5 and 6,
    // and full participation takes 6.
    EXPECT_EQ(selectedLayouts(), (std::vector<uint32_t>{6}));
    EXPECT_TRUE(services.session.sendsAudio);
    EXPECT_TRUE(services.session.sendsVideo);
    EXPECT_EQ(services.session.statusFlags, 0u);

    // Presentation only: the same stream in layout 5, nothing sent.
    view->setParticipationMode(1);
    view->updateLocalParticipation();
    EXPECT_EQ(selectedLayouts(), (std::vector<uint32_t>{5}));
    EXPECT_FALSE(services.session.sendsAudio);
    EXPECT_EQ(services.session.statusFlags, 1u);

    view->dtmfPressed('5');
    // The fake appends digits, so an exact "5" also shows that the digit was sent only once.
    EXPECT_EQ(services.session.dtmf, "5");
}

// The picker would keep the user's layout 2 even beside a presentation, as StreamPickerTable
// shows, so setting it aside is the view's part. The view must also remember it: when stream 102
// goes, layout 2 comes back without another pick.
TEST_F(CallViewTest, AUserLayoutIsSetAsideWhileAPresentationExists) {
    ASSERT_TRUE(start({stream(101, 0x06)}));
    view->videoStreamChosenByUser(2);
    EXPECT_EQ(view->chosenLayout(), 2u);

    changeStreams(10, {stream(101, 0x06), stream(102, 0x20)});
    ASSERT_TRUE(runUntil([&] { return view->chosenLayout() == 5u; }));
    EXPECT_EQ(numberOf(view->chosenStream()), 102u);

    changeStreams(10, {stream(101, 0x06)});
    ASSERT_TRUE(runUntil([&] { return view->chosenLayout() == 2u; }));
    EXPECT_EQ(numberOf(view->chosenStream()), 101u);
    EXPECT_EQ(selectedLayouts(), (std::vector<uint32_t>{2}));
}

// Popped out, the presentation goes to its own window (entry 1) and the
// main display (entry 0) asks the composed picture for the cameras alone;
// popped in, the combined layout again. With no stream to choose, the
// presentation is received alone in the main display.
TEST_F(CallViewTest, APoppedOutPresentationLeavesTheMainDisplayTheCameras) {
    // Mask 0x46 offers layouts 1, 2 and 6, and 0x20 offers only 5. Together the combined layout 6
    // of stream 101 wins; once separated, 101 falls to layout 1 and 102 is received beside it in
    // layout 5.
    ASSERT_TRUE(start({stream(101, 0x46), stream(102, 0x20)}));
    EXPECT_EQ(selectedLayouts(), (std::vector<uint32_t>{6}));
    view->separateStreams(true);
    // Stops the test unless there are two entries, as entry 1 is read below.
    ASSERT_EQ(view->receivedCount(), 2u);
    EXPECT_EQ(numberOf(view->mainVideoStream()), 101u);
    EXPECT_EQ(view->receivedLayout(0), 1u);
    EXPECT_EQ(numberOf(view->receivedStream(1)), 102u);
    EXPECT_EQ(view->receivedLayout(1), 5u);
    EXPECT_EQ(selectedLayouts(), (std::vector<uint32_t>{1, 5}));

    view->separateStreams(false);
    ASSERT_EQ(view->receivedCount(), 1u);
    EXPECT_EQ(numberOf(view->mainVideoStream()), 101u);
    EXPECT_EQ(selectedLayouts(), (std::vector<uint32_t>{6}));

    changeStreams(10, {stream(102, 0x20)});
    ASSERT_TRUE(runUntil([&] { return numberOf(view->mainVideoStream()) == 102u; }));
    view->separateStreams(true);
    // The chosen and the main stream part here: separated, nothing is left to choose from, yet the
    // presentation still fills the main display as entry 0.
    EXPECT_EQ(view->chosenStream(), nullptr);
    ASSERT_EQ(view->receivedCount(), 1u);
    EXPECT_EQ(numberOf(view->mainVideoStream()), 102u);
    EXPECT_EQ(view->receivedLayout(0), 5u);
    EXPECT_EQ(selectedLayouts(), (std::vector<uint32_t>{5}));
}

TEST_F(CallViewTest, AudioOnlyMutesAnUnmutedCameraUntilAnotherPick) {
    ASSERT_TRUE(start({stream(101, 0x06)}));
    ASSERT_EQ(Desko::Models::getVideoMuteState(), Core::MUTE_STATE_NOT_MUTED);
    // Layout 0 is the audio-only pick. The view mutes the camera itself and keeps note of that, so
    // the later pick of layout 1 may unmute it.
    view->videoStreamChosenByUser(0);
    EXPECT_TRUE(services.cameraMuted);
    EXPECT_EQ(view->chosenStream(), nullptr);
    EXPECT_EQ(view->receivedCount(), 0u);
    // Nothing received, but the call's audio still is.
    EXPECT_TRUE(selectedLayouts().empty());
    // The empty list above leaves out the audio entry and so says nothing about audio; this flag
    // shows that audio is still sent.
    EXPECT_TRUE(services.session.sendsAudio);

    view->videoStreamChosenByUser(1);
    EXPECT_FALSE(services.cameraMuted);
    EXPECT_EQ(view->chosenLayout(), 1u);

    // A camera the user muted stays muted through both picks.
    Desko::Models::setVideoMute(true);
    // The state has to be seen as muted before the next pick, or that pick could take the camera
    // for unmuted and count the mute as its own.
    ASSERT_TRUE(
        runUntil([] { return Desko::Models::getVideoMuteState() == Core::MUTE_STATE_MUTED; }));
    view->videoStreamChosenByUser(0);
    view->videoStreamChosenByUser(2);
    EXPECT_TRUE(services.cameraMuted);
    // The note must stay unset here; with it set, picking layout 2 would have switched on a camera
    // the user had turned off.
    EXPECT_FALSE(view->cameraMutedByChoice());
}

// The signals are sent by hand on the call, and their effects are checked straight after, without
// a wait. The first failure leaves the mode at 2; the same signal after a connection drops it to 0
// and asks for the dialog once.
TEST_F(CallViewTest, ASessionFailureMattersOnlyAfterTheSessionConnected) {
    ASSERT_TRUE(start({stream(101, 0x02)}));
    QSignalSpy failed(view.get(), &CallView::showSessionFailedDialog);
    emit call->signalSessionFailed();
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(view->participationMode(), 2u);

    emit call->signalSessionConnected();
    emit call->signalSessionFailed();
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(view->participationMode(), 0u);
    EXPECT_FALSE(view->localAudio());
    // At least one, because the test does not fix how often the media are told to stop.
    EXPECT_GE(services.session.destroyed, 1) << "the call's media were stopped";
}

// A device that brings both audio and video leaves nothing for this computer to send, so the mode
// drops to 0. Stopping the media must not be mistaken for leaving: the call's own state stays in
// call.
TEST_F(CallViewTest, AnotherDeviceWithAudioAndVideoTakesTheCallOver) {
    ASSERT_TRUE(start({stream(101, 0x02)}));
    ASSERT_TRUE(view->localAudio());
    QSignalSpy leaveOptions(view.get(), &CallView::leaveOptionsChanged);
    otherDevice(Core::SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED, "ann@example.test/room", false,
                true, true);
    ASSERT_TRUE(runUntil([&] { return leaveOptions.count() > 0; }));
    EXPECT_EQ(view->participationMode(), 0u);
    EXPECT_FALSE(view->localAudio());
    EXPECT_FALSE(view->localVideo());
    EXPECT_GE(services.session.destroyed, 1) << "this computer's media stopped";
    EXPECT_EQ(core(call)->getState(), Core::CALL_STATE_IN_CALL) << "the call was not left";
}

// The phone takes only what it brings. It has audio but no video, so this computer stops its
// audio, goes on sending video and stays in mode 2.
TEST_F(CallViewTest, ADepartingPhoneGivesTheAudioBack) {
    ASSERT_TRUE(start({stream(101, 0x02)}));
    QSignalSpy leaveOptions(view.get(), &CallView::leaveOptionsChanged);
    otherDevice(Core::SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED, "ann@example.test/phone", true,
                true, false);
    // The counts are exact so that the second wait, for 2, is met by the phone's departure and not
    // by its arrival.
    ASSERT_TRUE(runUntil([&] { return leaveOptions.count() == 1; }));
    EXPECT_EQ(view->participationMode(), 2u);
    EXPECT_FALSE(view->localAudio());
    EXPECT_TRUE(view->localVideo());
    EXPECT_FALSE(services.session.sendsAudio);
    EXPECT_TRUE(services.session.sendsVideo);

    otherDevice(Core::SERVER_OBJECT_EVENT_CALL_PARTICIPATION_REMOVED, "ann@example.test/phone",
                true, true, false);
    ASSERT_TRUE(runUntil([&] { return leaveOptions.count() == 2; }));
    EXPECT_TRUE(view->localAudio());
    EXPECT_TRUE(services.session.sendsAudio);
    EXPECT_EQ(selectedLayouts(), (std::vector<uint32_t>{1})) << "the received stream stays";
}

// A connected endpoint with screens shows the call: this computer sends
// nothing and receives at most the presentation; the endpoint is asked for
// the layout chosen.
TEST_F(CallViewTest, AConnectedTwoScreenEndpointLeavesThisComputerOnlyThePresentation) {
    ASSERT_TRUE(start({stream(101, 0x06)}));
    ASSERT_TRUE(view->localAudio());
    ASSERT_TRUE(view->localVideo());
    // Returns only after the models have the endpoint and pending events have run, so the checks
    // below need no wait of their own.
    ASSERT_NE(activeEndpoint(2, true), nullptr);
    EXPECT_FALSE(view->localAudio());
    EXPECT_FALSE(view->localVideo());
    EXPECT_FALSE(services.session.sendsAudio);
    EXPECT_FALSE(services.session.sendsVideo);
    // The received columns tell what this computer gets, the others what the endpoint is asked
    // for. With video alone the endpoint is asked for layout 1 while nothing is received here;
    // with the presentation, stream 102 is received here and the endpoint is asked for layout 5.
    struct Case {
        const char* what;
        std::vector<Core::MediaStreamDescriptor> video;
        uint32_t received;  // the received stream's number, 0 for none
        bool mainVideo, presentation;
        uint32_t layout;
    };
    const Case cases[] = {
        {"video alone: nothing received here", {stream(101, 0x06)}, 0, true, false, 1},
        {"a presentation arrives", {stream(101, 0x06), stream(102, 0x20)}, 102, false, true, 5},
        {"it goes again", {stream(101, 0x06)}, 0, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        changeStreams(10, c.video);
        // The stream change arrives later than the call that made it, so the request to the
        // endpoint is awaited before the view is looked at.
        ASSERT_TRUE(runUntil([&] { return core(call)->getCallLayout().layout == c.layout; }));
        EXPECT_EQ(view->receivedCount(), c.received ? 1u : 0u);
        EXPECT_EQ(numberOf(view->mainVideoStream()), c.received);
        if (c.received) {
            EXPECT_EQ(selectedLayouts(), (std::vector<uint32_t>{5}));
        }
        const Core::EndpointLayoutRequest asked = core(call)->getCallLayout();
        // The chosen layout is what the endpoint is asked for even when this computer receives
        // nothing, so the choice must go on being made without a received stream.
        EXPECT_EQ(asked.layout, view->chosenLayout());
        EXPECT_EQ(asked.mainVideo, c.mainVideo);
        EXPECT_EQ(asked.presentation, c.presentation);
        EXPECT_FALSE(view->localAudio());
    }
}

namespace {

// Counts the loops that reach the sound output and the stops.
struct LoopCounter : MmSoundSink {
    LoopCounter() {
        initialiseResources();
        loadSounds();
        mm_set_sound_sink(this);
    }
    ~LoopCounter() override {
        mm_set_sound_sink(nullptr);
        deleteSounds();
    }
    bool start(const std::string&, const MmWave&, bool loop) override {
        loops += loop ? 1 : 0;
        // A started sound counts as playing until it is stopped, since nothing here lets it run
        // out by itself.
        busy = true;
        return true;
    }
    void stop() override {
        ++stops;
        busy = false;
    }
    bool playing() override { return busy; }
    int loops = 0, stops = 0;
    bool busy = false;
};

}  // namespace

TEST_F(CallViewTest, OutgoingStateTwoTwicePlaysOneRingbackLoop) {
    // In place before the view is made, so sounds the view starts from the outset are counted.
    LoopCounter sound;
    ASSERT_TRUE(start({stream(101, 0x02)}));
    emit call->signalOutgoingStateChanged(2, 1);
    const unsigned first = view->soundLoop();
    ASSERT_NE(first, 0u);
    // Trace: the first state 2 starts loop one; the second stops it and starts another, giving two
    // loops, one stop and a new handle. State 3 then stops that one, giving two stops and the
    // handle 0, which means no loop.
    emit call->signalOutgoingStateChanged(2, 2);
    EXPECT_EQ(sound.loops, 2);
    EXPECT_EQ(sound.stops, 1) << "the first loop was stopped before the second began";
    EXPECT_NE(view->soundLoop(), first);
    emit call->signalOutgoingStateChanged(3, 2);
    EXPECT_EQ(sound.stops, 2);
    EXPECT_EQ(view->soundLoop(), 0u);
}

TEST_F(CallViewTest, BlockStatusIsToldOnlyWithinFiveSecondsOfItsChange) {
    // Set before start, because the invitation copies the permissions into its entry.
    permissions.mutedAudioRx = true;
    ASSERT_TRUE(start({stream(101, 0x02)}));
    QSignalSpy audio(view.get(), &CallView::audioBlockStatusChanged);
    // The same signal is sent twice with nothing changed in between, so only the age decides: 4000
    // ms is told, 4000 + 2000 = 6000 ms is past the five seconds and is not.
    clock.advance(4000);
    emit call->signalInfoChanged();
    ASSERT_EQ(audio.count(), 1);
    EXPECT_TRUE(audio.at(0).at(0).toBool());
    clock.advance(2000);
    emit call->signalInfoChanged();
    EXPECT_EQ(audio.count(), 1) << "6 s after the change";
}

// The disconnect row has no object name and so shows up as an empty string in this list.
QStringList rowNames(const CallLeaveDialog& dialog) {
    QStringList names;
    for (const QWidget* row : dialog.rows()) names << row->objectName();
    return names;
}

TEST_F(CallViewTest, LeaveOptionsMakeADialogOnlyForMoreThanOne) {
    // Only leaving: no dialog, leaving does not end the call.
    ASSERT_TRUE(start({stream(101, 0x02)}));
    // Starts out true so that the check below proves the view wrote false even when it returns no
    // dialog.
    bool ends = true;
    EXPECT_EQ(view->createLeaveDialog(&ends), nullptr);
    EXPECT_FALSE(ends);
    view.reset();

    // Leaving and ending: both, in order.
    permissions.canEndConference = true;
    Desko::Models::Call* other = invitation(30, {stream(301, 0x02)}, true);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(makeActive(other));
    CallView second(other);
    // The caller owns the dialog the view returns, so the test holds it in a smart pointer.
    std::unique_ptr<CallLeaveDialog> dialog(second.createLeaveDialog(&ends));
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(ends);
    EXPECT_EQ(rowNames(*dialog), (QStringList{"leaveButton", "endButtonCall"}));

    // Another device of this account in the call: this one may disconnect too.
    QSignalSpy leaveOptions(&second, &CallView::leaveOptionsChanged);
    // otherDevice sends to the fixture's current call, which has to be the second one now.
    call = other;
    otherDevice(Core::SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED, "ann@example.test/room", false,
                false, false);
    ASSERT_TRUE(runUntil([&] { return leaveOptions.count() > 0; }));
    // Asked for anew, since the earlier dialog was made with the rights of that moment and has no
    // disconnect row.
    dialog.reset(second.createLeaveDialog(&ends));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(rowNames(*dialog), (QStringList{"leaveButton", "", "endButtonCall"}));
    EXPECT_EQ(dialog->rows()[0]->description(),
              CallLeaveDialog::tr("lan_leave_call_options_owner_info"));

    // Disconnecting this device stops its part and keeps the call in view.
    second.setParticipationMode(2);
    second.updateLocalParticipation();
    ASSERT_EQ(second.participationMode(), 2u);
    QSignalSpy chosen(&second, &CallView::callLeaveDialogOptionClicked);
    dialog->rows()[1]->click();
    EXPECT_EQ(second.participationMode(), 0u);
    // The signal must stay silent, because a listener takes it to mean that the call is being
    // left.
    EXPECT_EQ(chosen.count(), 0);
}

namespace {

using ParticipantsFollowed = Core::Testing::ParticipantsOnlyCallServices;

}  // namespace

// The pane menu and the participant menu run modally from the view's slot;
// the call ends while one is up (the main window deletes the view): the
// menu closes and nothing of the view is touched after it returns.
TEST_F(CallViewTest, EachMenuClosesAndTouchesNothingWhenTheCallEndsUnderIt) {
    // Static because the calls end only in TearDown, after the locals of this test are gone.
    static ParticipantsFollowed requests;  // outlives the calls
    Core::setCallServices(user, &requests);
    ASSERT_TRUE(start({stream(101, 0x60)}));
    // A participant of the call, as the conference's list tells it.
    Core::ParticipantList* list = core(call)->getParticipantList();
    ASSERT_NE(list, nullptr);
    // The entry is told from a thread other than the GUI's. Joining only ends the telling; the
    // participant may turn up in the list later, which is why the test waits for it below.
    std::thread([list] {
        Core::Testing::TestEntry entry(5);
        entry.name = "Bea";
        list->entryAdded(&entry);
    }).join();
    struct First : Core::ParticipantListEnumerator {
        // Keeps the first uid that is not 0 and ignores later participants.
        void visit(Core::CallParticipation* p) override { uid = uid ? uid : p->getUid(); }
        uint32_t uid = 0;
    } first;
    ASSERT_TRUE(runUntil([&] { return list->enumerateActiveParticipants(&first) > 0; }));
    ASSERT_NE(first.uid, 0u);

    // The content flag decides which menu the click opens: true brings the pane menu, false the
    // participant menu. Each menu is recognised by its class.
    struct Case {
        const char* what;
        bool content;
        std::function<bool(QWidget*)> isMenu;
    };
    const Case cases[] = {
        {"the pane menu", true, [](QWidget* w) { return qobject_cast<PopupMenu*>(w) != nullptr; }},
        {"the participant menu", false,
         [](QWidget* w) { return qobject_cast<ParticipantMenu*>(w) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before has deleted the view, so a new one is made over the same call, which is
        // still in call.
        if (!view) {
            view = std::make_unique<CallView>(call);
            view->setParticipationMode(2);
            view->updateLocalParticipation();
        }
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(120, 80), QPointF(300, 200),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        bool menuSeen = false;
        // The click below does not return while its menu is up, so this timer can fire only inside
        // the menu's own event loop. There it notes the menu and deletes the view, while the
        // view's slot is still running.
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                menuSeen = menuSeen || (c.isMenu(w) && w->isVisible());
            view.reset();
        });
        // The timer empties the smart pointer during the call, so the object is reached through a
        // plain pointer, which must not be used once the call has returned.
        CallView* raw = view.get();
        raw->displayPaneClicked(&release, first.uid, c.content, true);
        EXPECT_TRUE(menuSeen);
        // Null only if the timer ran before the click returned, which proves that the view really
        // went away under the menu.
        EXPECT_EQ(view, nullptr);
        // The menu may be deleted a little after it closes, so the test runs the loop until no
        // top-level widget of its class is left.
        EXPECT_TRUE(runUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (c.isMenu(w)) return false;
            return true;
        })) << "the menu was left behind";
    }
}

TEST(PopupMenu, TheZoomRowZoomsWherePaneWasClickedAndClosesTheMenu) {
    DeskoCallTest::application();
    DeskoCallTest::English english;
    // The flags tell whether the presentation is popped out, whether the pane can be zoomed and
    // whether popping out is offered. The last two numbers are the point in the pane that was
    // clicked.
    PopupMenu menu(false, true, true, 120, 80);
    QSignalSpy zoom(&menu, &PopupMenu::zoomPresentation);
    QSignalSpy pop(&menu, &PopupMenu::separateStreams);
    menu.show();
    DeskoCallTest::keepPicture(&menu, "pane-menu.png");
    ASSERT_NE(menu.zoomEntry(), nullptr);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // Sent straight to the row and handled before this returns. The event's own position is (5,
    // 5), yet the signal must carry (120, 80): the place clicked in the pane, not the one in the
    // menu.
    QApplication::sendEvent(menu.zoomEntry(), &release);
    ASSERT_EQ(zoom.count(), 1);
    EXPECT_EQ(zoom.at(0).at(0).toPoint(), QPoint(120, 80));
    EXPECT_FALSE(menu.isVisible());

    // Popped in: the pop row pops out; an unzoomable pane's zoom row is off.
    EXPECT_EQ(pop.count(), 0);
    PopupMenu second(false, false, true, 1, 2);
    QSignalSpy popSecond(&second, &PopupMenu::separateStreams);
    QApplication::sendEvent(second.popEntry(), &release);
    ASSERT_EQ(popSecond.count(), 1);
    // The argument is the state wanted, not the present one: the menu was made as popped in, so
    // its row asks for true.
    EXPECT_TRUE(popSecond.at(0).at(0).toBool());
    EXPECT_FALSE(second.zoomEntry()->isEnabled());
    // Without the pop-out offer there is no pop row.
    EXPECT_EQ(PopupMenu(true, true, false, 0, 0).popEntry(), nullptr);
}

TEST(CallNames, AreCutOnCharacterBoundariesWithin255Bytes) {
    const std::string ascii(300, 'a');
    // Each ASCII character is one byte, so the length in characters equals the byte limit.
    EXPECT_EQ(cutName(ascii).size(), 255);
    // 127 two-byte characters fill 254 bytes; the 128th would cross 255.
    std::string wide;
    // The 130 characters make 260 bytes. A cut at byte 255 would split the 128th character, so the
    // name must end after 127 whole ones, at 254 bytes.
    for (int i = 0; i < 130; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(cutName(wide), QString(127, QChar(0xE9)));
    // A short name comes back unchanged, markup included: cutting does no escaping, so whoever
    // shows the name must not rely on it for that.
    EXPECT_EQ(cutName("<b>x</b>"), QStringLiteral("<b>x</b>"));
}
