// The starting-call window over the program's user models (real factories
// and adapters) with a fake call bridge that records the joins, and a host
// that records what the window asks of the main window. The models' answers
// are the adapters' signals, emitted as the adapters emit them.

// First: the participant fakes name a member "signals", which Qt's keyword
// macro would rename.
#include "client_core/models/tests/participant_test_fakes.h"

#include "clients/pc/ui/starting_call/starting_call_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimerEvent>
#include <cstring>
#include <string>
#include <vector>

#include "client_core/models/call.h"
#include "client_core/models/contact_handlers.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/passcode_validator.h"
#include "clients/pc/ui/tests/ui_test_support.h"

// The font library keeps a cache for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook for its suppressions, one per text line; "leak:" followed by a
    // pattern drops the leaks whose stack passes through a module, function or source file
    // matching it.
    return "leak:libfontconfig.so\n";
}

namespace {

namespace Core = ClientCore::Models;
using Desko::Ui::StartingCallWindow;

// The window's pictures (DESKO_SCREENSHOT_DIR) at the size of a small
// main window's middle.
void keepPicture(QWidget* widget, const char* name) {
    DeskoTest::keepPicture(widget, name, QSize(640, 400));
}

QApplication* application() {
    return Desko::Models::Testing::offscreenApplication<QApplication>(
        "desko_ui_starting_call_tests");
}

// One join as the bridge was asked for it. A null pointer and an empty text both end up as an
// empty string here, so a test that compares with "" accepts either.
struct Join {
    std::string uri, numericId, passcode;
};

// The call bridge: joins are recorded and left unanswered; a new
// conference is refused at once; ends and cancels are recorded.
class Bridge : public Core::CallServices {
public:
    bool sendConferenceCreate(const VnManagementClientMessages::ConferenceParameters&,
                              Core::CallCreationHandler*) override {
        // The refusal is the return value alone and the handler is left uncalled. The model still
        // delivers the outcome later as an event, which is why a call from newCall() can be seen
        // in its creating state.
        ++creates;
        return false;
    }
    bool sendCallConference(const vn_guid&, const char* uri, const char* numericId,
                            const char* passcode,
                            Core::JoinConferenceResponseHandler* handler) override {
        // std::string must not be built from a null pointer, so an argument the join leaves out is
        // recorded as empty text.
        joins.push_back({uri ? uri : "", numericId ? numericId : "", passcode ? passcode : ""});
        // Borrowed, not owned: the handler has to be answered once and then leave the list.
        // refuse() sees to both; a test that answers a handler directly has to clear the list
        // itself.
        pending.push_back(handler);
        return true;
    }
    // The oldest unanswered join is refused with code.
    void refuse(uint32_t code) {
        if (pending.empty()) return;
        // The handler leaves the list before it is called. A join sent from inside the answer is
        // then appended to a list in order, and the same handler cannot be answered twice.
        Core::JoinConferenceResponseHandler* handler = pending.front();
        pending.erase(pending.begin());
        handler->joinFailed(code);
    }
    bool sendResourceIgnore(const vn_guid&) override { return true; }
    bool sendResourceRinging(const vn_guid&) override { return true; }
    bool sendResourceCancel(const vn_guid& active) override {
        // The first word is enough to tell GUIDs apart because the tests number theirs by data1:
        // 41 is the invitation's participation, 42 its conference instance, 51 a participation
        // made by a late join.
        cancelled.push_back(active.data1);
        return true;
    }
    bool sendDeinstantiate(const vn_guid& instance) override {
        ended.push_back(instance.data1);
        return true;
    }
    bool sendConferenceDestroy(const vn_guid&) override { return true; }
    // Calls made while it is on follow their participants (invitations
    // are refused); a call that does cannot be forced to go at the end.
    Core::ParticipantServices* participantServices() override {
        // Asked for by the models, not by the tests, so the flag has to be set before the call is
        // made. Without the services a call has no participants to invite.
        return followParticipants ? &participants : nullptr;
    }

    std::vector<Join> joins;
    std::vector<Core::JoinConferenceResponseHandler*> pending;
    int creates = 0;
    std::vector<uint32_t> cancelled, ended;  // the GUIDs' first words
    bool followParticipants = false;
    Core::Testing::RecordingParticipantServices participants;
};

// Stands for the main window. It acts on nothing it is asked: it counts the screen changes and
// sign-in answers and keeps the last call and source handed over. A test that wants to see whether
// enterCall() comes again sets entered back to null first.
class Host : public Desko::Ui::StartingCallHost, public QObject {
public:
    void enterCall(Desko::Models::Call* call, bool share) override {
        entered = call;
        shared = share;
    }
    void showInCallScreen() override { ++inCallShown; }
    void showHomeScreen() override { ++homeShown; }
    void presentLocalSource(Desko::Models::LocalVideoSource* source) override {
        presented = source;
    }
    void leaveShownCallOtherThan(Desko::Models::Call*) override {}
    QMetaObject::Connection connectBackButton(QObject* context,
                                              std::function<void()> action) override {
        // The back button is a plain QObject whose name change plays the click. The connection is
        // returned so that the window can drop it when it lets the call go, and with context as
        // its receiver it also ends when that object is destroyed.
        return QObject::connect(&back, &QObject::objectNameChanged, context, std::move(action));
    }
    // setObjectName() emits its signal just when the name differs from the old one, so a letter is
    // appended at each press. The connected action runs before this returns, and tests can check
    // the outcome on the next line.
    void pressBack() { back.setObjectName(back.objectName() + QStringLiteral("x")); }
    void retrySignIn() override { ++retries; }
    void giveUpSignIn() override { ++givenUp; }

    QObject back;
    Desko::Models::Call* entered = nullptr;
    bool shared = false;
    int inCallShown = 0;
    int homeShown = 0;
    int retries = 0;
    int givenUp = 0;
    Desko::Models::LocalVideoSource* presented = nullptr;
};

// The window between real models and two recorders. Calls go from the window through the models to
// bridge, and requests to the main window end in host. Calls a test touches pass through keep(),
// which holds them for reading after the window has let go and lists them for TearDown().
class StartingCallTest : public DeskoTest::UserModelsCase {
protected:
    // A QApplication has to exist before the first widget is constructed, so it is made before the
    // first SetUp() of the suite.
    static void SetUpTestSuite() { application(); }

    void SetUp() override {
        UserModelsCase::SetUp();
        // A fatal assertion in the base leaves just the base's function. Without this check the
        // lines below would go on with models that were not set up.
        if (HasFatalFailure()) return;
        // The bridge goes in before the window exists, so that the first call a test starts
        // already finds it.
        Core::setCallServices(user, &bridge);
        window = std::make_unique<StartingCallWindow>(&host);
    }

    // The order matters. The window goes first, so that it drops its references and does not react
    // to what follows. The joins still out are then refused, so that no call waits for an answer,
    // and after that the calls are ended. The bridge is taken out of the models last, because
    // ending calls may still use it. The window can be null here when SetUp() stopped early.
    void TearDown() override {
        if (window) window->reset();
        window.reset();
        while (!bridge.pending.empty()) bridge.refuse(1);
        // Every call the test saw is given up so that the tree can end: an
        // invitation once its entry is gone.
        if (m_invited && !m_calls.empty()) {
            // The wait looks at m_calls.front(), so an invitation has to be the first call a test
            // keeps. A test that removes the entry itself must clear m_invited, or this would
            // remove it again.
            Core::deviceParticipationRemoved(user, m_invitedGuid);
            EXPECT_TRUE(Desko::Models::Testing::runUntil([this] {
                Core::TreeLock tree(*user);
                return m_calls.front()->isDestroySignalled();
            }));
        }
        // The holder passed here is the one keep() named when it took its reference.
        for (Core::Call* call : m_calls) Desko::Models::Testing::endCall(call, this);
        Core::setCallServices(user, nullptr);
        UserModelsCase::TearDown();
    }

    // A call the account is invited to through its device list.
    Desko::Models::Call* invitation() {
        Core::DeviceParticipationData entry;
        // The two numbers tell the ways of leaving apart: ending the conference for everybody
        // reports the instance, 42, while leaving it reports the account's own participation, 41.
        entry.activeGuid.data1 = 41;
        entry.instanceGuid.data1 = 42;
        entry.name = "Weekly review";
        entry.pubSubServer = "pubsub.example.test";
        // The call does not exist yet when this returns; awaitCall() below waits until the models
        // have made one for the participation's GUID.
        Core::deviceParticipationAdded(user, entry);
        m_invited = true;
        m_invitedGuid = entry.activeGuid;
        return keep(
            Desko::Models::callAdapter(Desko::Models::Testing::awaitCall(user, entry.activeGuid)));
    }

    // Held as a widget would, until the end of the test.
    Desko::Models::Call* keep(Desko::Models::Call* call) {
        // Null passes through, so that a test's ASSERT_NE on the result reports the missing call
        // instead of a crash in here.
        if (!call) return nullptr;
        call->reference(this, __FILE__, __LINE__);
        // One entry stands for one reference, and TearDown() ends every entry, so a call is to be
        // kept once.
        m_calls.push_back(dynamic_cast<Core::Call*>(call));
        return call;
    }

    // A join by address as a link starts it: the call it made.
    // invitees named names on call's participant list, as an invitation
    // from here lists them.
    std::vector<Desko::Models::CallParticipation*> invite(Desko::Models::Call* call,
                                                          const std::vector<QString>& names) {
        std::vector<Desko::Models::CallParticipation*> out;
        Core::TreeLock tree(*user);
        Core::ParticipantList* list = dynamic_cast<Core::Call*>(call)->getParticipantList();
        // A call without a participant list gives an empty result, which the callers catch by
        // comparing the size with the number of names.
        if (!list) return out;
        Core::ContactHandlers contacts(user);
        for (const QString& name : names) {
            const QByteArray address = "p" + QByteArray::number(static_cast<int>(out.size())) +
                                       "@example.test";
            Core::Contact* contact = contacts.createContactWithMethod(
                Core::CONTACT_METHOD_TYPE_XMPP, address.constData(),
                static_cast<size_t>(address.size()), Core::CONTACT_METHOD_SOURCE_NETWORK,
                name.toUtf8().constData());
            const vn_guid guid = Core::Testing::participantGuid(static_cast<uint32_t>(out.size()));
            out.push_back(Desko::Models::participationAdapter(
                list->addInvitedParticipant(contact, nullptr, &guid)));
        }
        // The wait that follows lets the models' events run, so the tree is not kept locked over
        // it.
        tree.unlock();
        // The contacts take their names when their events are popped.
        const bool named = Desko::Models::Testing::runUntil([&] {
            // A missing adapter counts as not yet named, so the wait runs out instead of reading
            // through null.
            for (size_t i = 0; i < out.size(); ++i)
                if (!out[i] || QString::fromStdString(out[i]->getName()) != names[i]) return false;
            return true;
        });
        // If the names do not arrive in time nothing is returned, so that a test stops at its size
        // check rather than comparing half-named invitees.
        if (!named) out.clear();
        return out;
    }

    // A call of this computer's own making, still being created.
    Desko::Models::Call* newCall() {
        Core::CallParameters placed;
        return keep(Desko::Models::callAdapter(Core::createCall(user, placed)));
    }

    // Joins as an opened link does, with the conference's name already looked up. The window makes
    // the call itself, so the call is read back from startingCall() and kept; null means that the
    // window took none.
    Desko::Models::Call* joinByUri(const char* passcode) {
        // Zeroed first, so that the flags the test does not set read as false: the lookup did not
        // fail and the conference asks for no passcode beforehand.
        StartingCallWindow::LookupRecord record{};
        record.configuredGuid.data1 = 7;
        qstrncpy(record.name, "Design room", sizeof record.name);
        window->joinByUri(record, QStringLiteral("room@example.test"),
                          QString::fromLatin1(passcode), Desko::Models::CallParameters{});
        return keep(window->startingCall());
    }

    std::vector<Core::Call*> m_calls;
    bool m_invited = false;
    vn_guid m_invitedGuid{};
    Bridge bridge;
    Host host;
    std::unique_ptr<StartingCallWindow> window;
};

TEST(PassCodeValidator, AcceptsDecimalDigitsOnly) {
    // This is a plain TEST without the fixture, so it has to make the application itself.
    application();
    const struct {
        QString text;
        QValidator::State state;
    } cases[] = {
        {QString(), QValidator::Acceptable},
        {QStringLiteral("0042"), QValidator::Acceptable},
        {QString::fromUtf8("\xef\xbc\x91\xef\xbc\x92"), QValidator::Acceptable},  // full width
        {QString::fromUtf8("\xd9\xa3"), QValidator::Acceptable},                  // Arabic-Indic
        {QStringLiteral("12a"), QValidator::Invalid},
        {QStringLiteral("+1"), QValidator::Invalid},
        {QStringLiteral(" 1"), QValidator::Invalid},
        {QString::fromUtf8("\xc2\xb2"), QValidator::Invalid},  // a superscript is no digit
    };
    // The line is drawn at decimal digits of whatever script, not at ASCII. Empty text is
    // Acceptable, so an empty passcode is held back by the window's Continue button and not by the
    // validator. Other characters are Invalid rather than Intermediate, which makes a line edit
    // drop the keystroke: typing "1a2" leaves "12".
    Desko::Ui::PassCodeValidator validator;
    for (const auto& c : cases) {
        // validate() takes the text by non-const reference and may change it, so it works on a
        // copy of the table's entry.
        QString text = c.text;
        int position = 0;
        EXPECT_EQ(validator.validate(text, position), c.state) << text.toStdString();
    }
}

TEST(StartingCallPictures, OnlyARatioOfExactlyTwoUsesTheLargePictures) {
    const struct {
        qreal ratio;
        const char* ringing;
        const char* preloader;
    } cases[] = {
        {1.0, ":/ringing-03.png", ":/preloader-in-call-0009.png"},
        {1.5, ":/ringing-03.png", ":/preloader-in-call-0009.png"},
        {2.0, ":/ringing-03@2x.png", ":/preloader-in-call-0009@2x.png"},
        {3.0, ":/ringing-03.png", ":/preloader-in-call-0009.png"},
    };
    // The ratio is compared for equality, so 1.5 and 3.0 fall back to the normal pictures instead
    // of a scaled large one. The numbers are padded to the file names' width: 3 becomes 03 for
    // ringing and 9 becomes 0009 for the preloader.
    for (const auto& c : cases) {
        EXPECT_EQ(StartingCallWindow::ringingPicture(3, c.ratio), QLatin1String(c.ringing));
        EXPECT_EQ(StartingCallWindow::preloaderPicture(9, c.ratio), QLatin1String(c.preloader));
    }
}

TEST_F(StartingCallTest, AnInvitedCallIsEnteredWhenItsSessionConnects) {
    Desko::Models::Call* call = invitation();
    ASSERT_NE(call, nullptr);
    // Taken after keep() has added the test's own reference, so the difference later on is what
    // the window holds.
    const int references = call->referenceCount();
    Desko::Models::CallParameters parameters;
    parameters.shareScreen = true;
    window->startCall(call, parameters);
    EXPECT_EQ(window->startingCall(), call);
    EXPECT_EQ(host.entered, call);
    EXPECT_TRUE(host.shared);
    EXPECT_TRUE(window->busy());
    EXPECT_EQ(window->page(), StartingCallWindow::PageProgress);
    EXPECT_EQ(window->nameText(), QStringLiteral("Weekly review"));
    EXPECT_EQ(window->stateText(), QStringLiteral("Connecting…"));
    EXPECT_EQ(window->animation(), StartingCallWindow::AnimationPreloader);
    keepPicture(window.get(), "starting-call-connecting.png");
    // The same call and device again change nothing.
    host.entered = nullptr;
    // A second start of the call the window already holds is ignored: the main window is not asked
    // again, and the count stays one above the start instead of two, so a single release is enough
    // to balance it.
    window->startCall(call, parameters);
    EXPECT_EQ(host.entered, nullptr);
    EXPECT_EQ(call->referenceCount(), references + 1);

    // The adapter's signal is delivered directly, so the hand-over has already happened on the
    // next line: the in-call view is asked for, the animation stops and the window gives its
    // reference back.
    emit call->signalSessionConnected();
    EXPECT_EQ(host.inCallShown, 1);
    EXPECT_EQ(window->startingCall(), nullptr);
    EXPECT_FALSE(window->busy());
    EXPECT_EQ(window->animation(), StartingCallWindow::AnimationNone);
    EXPECT_EQ(call->referenceCount(), references);
}

TEST_F(StartingCallTest, FailuresStayOnScreenInWords) {
    // The lambdas capture nothing, so they convert to plain function pointers and fit in the
    // table. Each one emits the signal of one way to fail.
    const struct {
        void (*fail)(Desko::Models::Call*);
        const char* text;
    } cases[] = {
        {[](Desko::Models::Call* c) { emit c->signalActivateFailed(); },
         "The call could not be started."},
        {[](Desko::Models::Call* c) { emit c->signalSessionFailed(); },
         "The call could not be connected."},
        {[](Desko::Models::Call* c) {
             emit c->signalStateChanged(Core::CALL_STATE_FAILED_TO_CREATE, 0);
         },
         "This call no longer exists."},
    };
    Desko::Models::Call* call = invitation();
    ASSERT_NE(call, nullptr);
    for (const auto& c : cases) {
        // The same call serves the three rounds. That works because pressBack() ends each round:
        // starting a call the window still holds changes nothing, and the words of the round
        // before would stay up.
        window->startCall(call, Desko::Models::CallParameters{});
        c.fail(call);
        EXPECT_EQ(window->stateText(), QString::fromUtf8(c.text));
        EXPECT_FALSE(window->busy());
        EXPECT_EQ(window->animation(), StartingCallWindow::AnimationNone);
        EXPECT_EQ(window->startingCall(), call) << "the window keeps the call until the user goes";
        EXPECT_EQ(host.inCallShown, 0);
        host.pressBack();
        EXPECT_EQ(window->startingCall(), nullptr);
    }
    // One return to the home screen per round. They come from the back button, not from the
    // failures, which leave the screen where it is.
    EXPECT_EQ(host.homeShown, 3);
}

TEST_F(StartingCallTest, RingingAnswerEntersTheCall) {
    Desko::Models::Call* call = invitation();
    ASSERT_NE(call, nullptr);
    window->startCall(call, Desko::Models::CallParameters{});
    // Ringing replaces the preloader started by startCall(); the words and the pictures change
    // together.
    emit call->signalOutgoingStateChanged(Core::OUTGOING_CALL_STATE_RINGING, 1);
    EXPECT_EQ(window->animation(), StartingCallWindow::AnimationRinging);
    EXPECT_EQ(window->stateText(), QStringLiteral("Ringing…"));
    keepPicture(window.get(), "starting-call-ringing.png");
    // The called party's answer is enough for the hand-over; no session signal has been sent in
    // this test.
    emit call->signalOutgoingStateChanged(Core::OUTGOING_CALL_STATE_CONNECTED, 2);
    EXPECT_EQ(host.inCallShown, 1);
    EXPECT_EQ(window->startingCall(), nullptr);
}

TEST_F(StartingCallTest, AnimationsRunTheirFramesInOrder) {
    Desko::Models::Call* call = invitation();
    ASSERT_NE(call, nullptr);
    window->startCall(call, Desko::Models::CallParameters{});
    // Ticks are sent by hand, so the frames do not depend on real time. The timer's number is read
    // anew for each tick because a change of animation may start another timer, and the window
    // ignores events that carry a number other than its own.
    auto ticks = [this](int n) {
        std::vector<int> frames;
        for (int i = 0; i < n; ++i) {
            QTimerEvent tick(window->animationTimer());
            QCoreApplication::sendEvent(window.get(), &tick);
            frames.push_back(window->shownFrame());
        }
        return frames;
    };
    EXPECT_EQ(window->shownFrame(), 0);
    // The preloader moves one frame per tick through its nine frames. From frame 0, eight ticks
    // reach frame 8, the ninth wraps to 0 and the tenth shows 1.
    EXPECT_EQ(ticks(10), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 0, 1}));
    emit call->signalOutgoingStateChanged(Core::OUTGOING_CALL_STATE_RINGING, 1);
    // A new animation starts over at its first frame; the preloader had been left at frame 1.
    EXPECT_EQ(window->shownFrame(), 0);
    // Ringing repeats every seven ticks: frame 0 for one tick, then frames 1, 2 and 3 for two
    // ticks each. Ticks one to seven give 0, 1, 1, 2, 2, 3, 3, and ticks eight to ten begin again
    // with 0, 1, 1.
    EXPECT_EQ(ticks(10), (std::vector<int>{0, 1, 1, 2, 2, 3, 3, 0, 1, 1}));
    // Another timer of the widget moves nothing.
    QTimerEvent other(window->animationTimer() + 1000);
    // The number is one the window did not get for its animation, so the frame stays at the 1
    // reached by the last tick.
    QCoreApplication::sendEvent(window.get(), &other);
    EXPECT_EQ(window->shownFrame(), 1);
}

TEST_F(StartingCallTest, ARefusedPasscodeIsAskedForAndATypedOneCalledWrong) {
    // The passcode comes with the join, as from a link, and not from the user's typing. That
    // difference decides below whether a refusal reads as a question or as a mistake.
    Desko::Models::Call* call = joinByUri("999");
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(bridge.joins.size(), 1u);
    EXPECT_EQ(bridge.joins[0].uri, "room@example.test");
    EXPECT_EQ(bridge.joins[0].passcode, "999");
    EXPECT_EQ(window->nameText(), QStringLiteral("Design room"));

    // The caller's passcode was refused: asked for, not called wrong.
    bridge.refuse(Core::kJoinAuthenticationFailure);
    // The refusal reaches the window as a model event, so the page changes some time after
    // refuse() has returned.
    ASSERT_TRUE(Desko::Models::Testing::runUntil(
        [this] { return window->page() == StartingCallWindow::PagePasscode; }));
    EXPECT_FALSE(window->failureShown());
    EXPECT_FALSE(window->continueEnabled());
    // The refused passcode is not offered for correction: the field starts empty, and Continue
    // stays off until something is typed.
    EXPECT_TRUE(window->passcodeField()->text().isEmpty());
    EXPECT_FALSE(window->busy());

    // The letter is dropped by the validator while typing, so the join that follows carries "12".
    QTest::keyClicks(window->passcodeField(), QStringLiteral("1a2"));
    EXPECT_EQ(window->passcodeField()->text(), QStringLiteral("12"));
    EXPECT_TRUE(window->continueEnabled());
    // Return in the field does what Continue does. The window goes back to its progress page and
    // sends the join again at once, without waiting for an event.
    QTest::keyClick(window->passcodeField(), Qt::Key_Return);
    EXPECT_EQ(window->page(), StartingCallWindow::PageProgress);
    ASSERT_EQ(bridge.joins.size(), 2u);
    EXPECT_EQ(bridge.joins[1].passcode, "12");

    // The typed one refused: called wrong until the user types again.
    bridge.refuse(Core::kJoinAuthenticationFailure);
    // The page alone would not show that the second refusal has arrived in words, so the wait is
    // for the failure label.
    ASSERT_TRUE(Desko::Models::Testing::runUntil([this] { return window->failureShown(); }));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("failureLabel"))->text(),
              QStringLiteral("This passcode isn't correct."));
    keepPicture(window.get(), "starting-call-passcode.png");
    // Editing takes the message away, since it spoke of the passcode that was sent and not of the
    // one now being typed.
    QTest::keyClicks(window->passcodeField(), QStringLiteral("3"));
    EXPECT_FALSE(window->failureShown());
}

TEST_F(StartingCallTest, AJoinByGuidSendsNoAddressLeftByAnEarlierJoin) {
    Desko::Models::Call* first = joinByUri("");
    ASSERT_NE(first, nullptr);
    // Cancelling lets the call go, while the address of the first join may still be stored in the
    // window. The next join must not pick it up.
    window->cancel();
    vn_guid conference{};
    conference.data1 = 99;
    window->joinByGuid(conference, Desko::Models::CallParameters{});
    ASSERT_NE(keep(window->startingCall()), nullptr);
    ASSERT_EQ(bridge.joins.size(), 2u);
    EXPECT_EQ(bridge.joins[1].uri, "");
    EXPECT_EQ(bridge.joins[1].numericId, "");
}

// A guest's link is looked up before any call exists: its address shows
// with the progress from then on, the join takes over with the
// conference's name, and a lookup that finds nothing stops and says so.
TEST_F(StartingCallTest, ALinkBeingLookedUpShowsItsProgressUntilTheJoinTakesOver) {
    // No call exists during a lookup, so the window shows progress with startingCall() still null;
    // code that reads the call has to allow for that.
    window->showLinkLookup(QStringLiteral("room@example.test"));
    EXPECT_EQ(window->nameText(), QStringLiteral("room@example.test"));
    EXPECT_EQ(window->stateText(), QStringLiteral("Connecting…"));
    EXPECT_EQ(window->page(), StartingCallWindow::PageProgress);
    EXPECT_EQ(window->animation(), StartingCallWindow::AnimationPreloader);
    EXPECT_NE(window->animationTimer(), 0);
    EXPECT_EQ(window->startingCall(), nullptr);
    keepPicture(window.get(), "starting-call-link-lookup.png");

    ASSERT_NE(joinByUri(""), nullptr);
    EXPECT_EQ(window->nameText(), QStringLiteral("Design room"));
    EXPECT_EQ(window->animation(), StartingCallWindow::AnimationPreloader);
    // A call is starting: neither a lookup's progress nor its failure touch it.
    window->showLinkLookup(QStringLiteral("other@example.test"));
    window->linkLookupFailed();
    EXPECT_EQ(window->nameText(), QStringLiteral("Design room"));
    EXPECT_EQ(window->stateText(), QStringLiteral("Connecting…"));
    EXPECT_EQ(window->animation(), StartingCallWindow::AnimationPreloader);

    // The window has to be free of a call again before it accepts the next lookup.
    window->cancel();
    window->showLinkLookup(QStringLiteral("nowhere@example.test"));
    window->linkLookupFailed();
    EXPECT_EQ(window->nameText(), QStringLiteral("nowhere@example.test"));
    EXPECT_EQ(window->stateText(), QStringLiteral("The call could not be connected."));
    EXPECT_EQ(window->animation(), StartingCallWindow::AnimationNone);
    EXPECT_EQ(window->animationTimer(), 0);
    EXPECT_FALSE(window->busy());
}

// A guest's sign-in for its link failed: the link's address with the
// failure in words and two answers, which reach the main window; trying
// again brings the progress back. Credentials the service refused are not
// offered again. A call being started is left alone.
TEST_F(StartingCallTest, AFailedSignInIsSaidWithAWayToTryAgainOrGiveUp) {
    QWidget* retry = window->retryButton();
    QWidget* giveUp = window->giveUpButton();
    window->showLinkLookup(QStringLiteral("room@example.test"));
    // isVisibleTo() tells whether a child would show if the window did. The window itself is not
    // shown in this test, so isVisible() would be false for the buttons in every case.
    EXPECT_FALSE(retry->isVisibleTo(window.get()) || giveUp->isVisibleTo(window.get()));

    window->showSignInFailure(QStringLiteral("room@example.test"), false);
    EXPECT_EQ(window->nameText(), QStringLiteral("room@example.test"));
    EXPECT_EQ(window->signInFailureText(),
              QStringLiteral("Could not connect to the service for this meeting. Check your "
                             "network connection, then try again."));
    EXPECT_EQ(window->page(), StartingCallWindow::PageProgress);
    EXPECT_EQ(window->animation(), StartingCallWindow::AnimationNone);
    EXPECT_FALSE(window->busy());
    EXPECT_TRUE(retry->isVisibleTo(window.get()));
    EXPECT_TRUE(giveUp->isVisibleTo(window.get()));
    EXPECT_EQ(window->retryButton()->text(), QStringLiteral("Try again"));
    EXPECT_EQ(window->giveUpButton()->text(), QStringLiteral("Cancel"));
    keepPicture(window.get(), "starting-call-sign-in-failed.png");

    // The answers disappear with the click, so the same failure cannot be answered twice. The host
    // just counts, and the call to showLinkLookup() below does what the main window would do next.
    window->retryButton()->click();
    EXPECT_EQ(host.retries, 1);
    EXPECT_FALSE(retry->isVisibleTo(window.get()) || giveUp->isVisibleTo(window.get()));
    window->showLinkLookup(QStringLiteral("room@example.test"));
    EXPECT_EQ(window->stateText(), QStringLiteral("Connecting…"));
    EXPECT_EQ(window->animation(), StartingCallWindow::AnimationPreloader);

    // With refused set, trying again would send the same credentials, so giving up is the one
    // answer left. An empty address is accepted.
    window->showSignInFailure(QString(), true);
    EXPECT_EQ(window->signInFailureText(),
              QStringLiteral("This meeting link can no longer be used. Ask for a new link."));
    EXPECT_FALSE(retry->isVisibleTo(window.get()));
    EXPECT_TRUE(giveUp->isVisibleTo(window.get()));
    window->giveUpButton()->click();
    EXPECT_EQ(host.givenUp, 1);
    EXPECT_EQ(host.retries, 1);
    EXPECT_FALSE(giveUp->isVisibleTo(window.get()));

    // Answers left up go with the screen's reset; a starting call is not
    // touched by a sign-in's failure.
    window->showSignInFailure(QStringLiteral("room@example.test"), false);
    window->reset();
    EXPECT_FALSE(retry->isVisibleTo(window.get()) || giveUp->isVisibleTo(window.get()));
    ASSERT_NE(joinByUri(""), nullptr);
    window->showSignInFailure(QStringLiteral("other@example.test"), false);
    EXPECT_EQ(window->nameText(), QStringLiteral("Design room"));
    EXPECT_EQ(window->stateText(), QStringLiteral("Connecting…"));
    EXPECT_FALSE(giveUp->isVisibleTo(window.get()));
}

TEST_F(StartingCallTest, LosingTheConnectionForgetsTheCallWithoutEndingIt) {
    Desko::Models::Call* call = invitation();
    ASSERT_NE(call, nullptr);
    const int references = call->referenceCount();
    window->startCall(call, Desko::Models::CallParameters{});
    // Unlike the back button, a lost connection gives back the window's reference and nothing
    // more: the home screen is not asked for, and the call stays invited instead of being
    // cancelled.
    window->xmppDisconnected();
    EXPECT_EQ(window->startingCall(), nullptr);
    EXPECT_EQ(call->referenceCount(), references);
    EXPECT_EQ(host.homeShown, 0);
    EXPECT_EQ(dynamic_cast<Core::Call*>(call)->getState(), Core::CALL_STATE_INVITED);
}

// The conference takes the invitation back: the call goes, its words stay,
// and whatever the released call still sends changes nothing.
TEST_F(StartingCallTest, AReleasedCallIsNoLongerHeard) {
    Desko::Models::Call* call = invitation();
    ASSERT_NE(call, nullptr);
    window->startCall(call, Desko::Models::CallParameters{});
    Core::deviceParticipationRemoved(user, m_invitedGuid);
    // The entry is already gone, so TearDown() must not remove it and wait for the call a second
    // time.
    m_invited = false;
    ASSERT_TRUE(Desko::Models::Testing::runUntil(
        [&] { return window->stateText() == QStringLiteral("The call could not be connected."); }));
    EXPECT_EQ(window->startingCall(), call) << "its words stay until the user goes";
    // startCall() has filled this in; it is cleared so that a late signal entering the call again
    // would be noticed.
    host.entered = nullptr;
    Core::ServerObject* const active = Desko::Models::getActiveCall();
    // Compared with what was there before rather than with fixed values: what matters is that the
    // late signals change nothing.
    const int animation = window->animation();
    const bool busy = window->busy();

    const struct {
        const char* what;
        void (*send)(Desko::Models::Call*);
    } late[] = {
        {"session connected", [](Desko::Models::Call* c) { emit c->signalSessionConnected(); }},
        {"session failed", [](Desko::Models::Call* c) { emit c->signalSessionFailed(); }},
        {"activate failed", [](Desko::Models::Call* c) { emit c->signalActivateFailed(); }},
        {"ringing",
         [](Desko::Models::Call* c) {
             emit c->signalOutgoingStateChanged(Core::OUTGOING_CALL_STATE_RINGING, 0);
         }},
        {"connected",
         [](Desko::Models::Call* c) {
             emit c->signalOutgoingStateChanged(Core::OUTGOING_CALL_STATE_CONNECTED, 0);
         }},
        {"failed to create",
         [](Desko::Models::Call* c) {
             emit c->signalStateChanged(Core::CALL_STATE_FAILED_TO_CREATE, 0);
         }},
        {"inactive",
         [](Desko::Models::Call* c) { emit c->signalStateChanged(Core::CALL_STATE_INACTIVE, 0); }},
        {"passcode refused", [](Desko::Models::Call* c) { emit c->signalAuthenticationFailure(); }},
        {"already known",
         [](Desko::Models::Call* c) { emit c->signalConferenceLookupAlreadyKnown(c); }},
    };
    // The signals come from a living object, because keep() still holds the call although the
    // models have let it go. A window that had stayed connected would react to them, for example
    // by handing over on "session connected".
    for (const auto& each : late) {
        SCOPED_TRACE(each.what);
        each.send(call);
        EXPECT_EQ(window->stateText(), QStringLiteral("The call could not be connected."));
        EXPECT_EQ(window->page(), StartingCallWindow::PageProgress);
        EXPECT_EQ(window->animation(), animation);
        EXPECT_EQ(window->busy(), busy);
        EXPECT_EQ(window->startingCall(), call);
        EXPECT_EQ(host.entered, nullptr);
        EXPECT_EQ(host.inCallShown, 0);
    }
    EXPECT_EQ(Desko::Models::getActiveCall(), active);
    host.pressBack();
    EXPECT_EQ(window->startingCall(), nullptr);
}

// A looked-up conference name that fills its field without an end is read
// to the field's end and no further (the bytes after it are not text).
TEST_F(StartingCallTest, ALookedUpNameIsReadWithinItsField) {
    StartingCallWindow::LookupRecord record;
    // The bytes after the name are filled as well, so reading past the field would give a longer
    // run of the letter and fail the comparison of lengths.
    std::memset(&record, 'A', sizeof record);  // no terminator anywhere
    // The fill has also gone over the flags, where it is no valid bool and would not mean false,
    // so both are set back before the record is used.
    record.failed = false;
    record.passcodeProtected = false;
    window->joinByUri(record, QStringLiteral("room@example.test"), QString(),
                      Desko::Models::CallParameters{});
    ASSERT_NE(keep(window->startingCall()), nullptr);
    EXPECT_EQ(window->nameText(), QString(static_cast<int>(sizeof record.name), QLatin1Char('A')));
}

TEST_F(StartingCallTest, InviteesAreNamedTheFirstThreeAndHowManyMore) {
    // Set before the call is made; otherwise the call has no participant list and invite() returns
    // nothing.
    bridge.followParticipants = true;
    Desko::Models::Call* call = invitation();
    ASSERT_NE(call, nullptr);
    const std::vector<QString> everyone = {
        QStringLiteral("Ann"), QStringLiteral("Bo"),  QStringLiteral("Cy"),
        QString::fromUtf8("D\xc3\xa9"), QStringLiteral("Ed"), QStringLiteral("Flo")};
    const std::vector<Desko::Models::CallParticipation*> invitees = invite(call, everyone);
    ASSERT_EQ(invitees.size(), everyone.size());
    const struct {
        uint32_t count;
        const char* name;
    } cases[] = {
        {2, "Ann, Bo"},
        {3, "Ann, Bo, Cy"},
        {4, "Ann, Bo, Cy + 1"},
        {6, "Ann, Bo, Cy + 3"},
    };
    // Three names are written out and the rest are counted: with four invitees "+ 1" follows, with
    // six "+ 3" (6 - 3), and with exactly three nothing is added. The rounds pass growing parts of
    // the same array.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        window->startCallWithInvitees(call, Desko::Models::CallParameters{}, invitees.data(),
                                      c.count);
        EXPECT_EQ(window->inviteeCount(), c.count);
        EXPECT_EQ(window->nameText(), QString::fromUtf8(c.name));
        EXPECT_EQ(window->stateText(), QStringLiteral("Ringing…"));
        EXPECT_EQ(window->animation(), StartingCallWindow::AnimationPreloader);
        EXPECT_EQ(host.entered, call);
        if (c.count == 6) keepPicture(window.get(), "starting-call-invitees.png");
        // The window has to let the call go, as starting the held call again would leave the
        // previous round's names standing.
        window->reset();
    }
    // With invitees the session's connection is no hand-over; the called
    // party's answer is.
    window->startCallWithInvitees(call, Desko::Models::CallParameters{}, invitees.data(), 2);
    // The session connects to the conference while the invitees may still be ringing, so it says
    // nothing about an answer.
    emit call->signalSessionConnected();
    EXPECT_EQ(host.inCallShown, 0);
    emit call->signalOutgoingStateChanged(Core::OUTGOING_CALL_STATE_CONNECTED, 2);
    EXPECT_EQ(host.inCallShown, 1);
    EXPECT_EQ(window->startingCall(), nullptr);
}

TEST_F(StartingCallTest, BeyondAHundredInviteesNoneIsHeldOrNamed) {
    bridge.followParticipants = true;
    Desko::Models::Call* call = invitation();
    ASSERT_NE(call, nullptr);
    std::vector<QString> names;
    for (int i = 0; i < 101; ++i) names.push_back(QStringLiteral("Guest %1").arg(i));
    const std::vector<Desko::Models::CallParticipation*> invitees = invite(call, names);
    ASSERT_EQ(invitees.size(), 101u);
    std::vector<int> before;
    for (Desko::Models::CallParticipation* p : invitees) before.push_back(p->referenceCount());

    window->startCallWithInvitees(call, Desko::Models::CallParameters{}, invitees.data(), 101);
    // The list is cut at kMaxInvitees, and the text counts what is held: 100 - 3 gives 97, not 98.
    EXPECT_EQ(window->inviteeCount(), 100u);
    EXPECT_EQ(window->nameText(), QStringLiteral("Guest 0, Guest 1, Guest 2 + 97"));
    // The first hundred gain one reference each, and the one with index 100 gains none. Releasing
    // has to follow the same limit, which the counts after cancel() check.
    for (size_t i = 0; i < invitees.size(); ++i)
        EXPECT_EQ(invitees[i]->referenceCount(), before[i] + (i < 100 ? 1 : 0)) << i;

    window->cancel();
    for (size_t i = 0; i < invitees.size(); ++i)
        EXPECT_EQ(invitees[i]->referenceCount(), before[i]) << i;
}

TEST_F(StartingCallTest, CancelGivesTheCallUpByItsState) {
    bridge.followParticipants = true;
    Desko::Models::Call* invited = invitation();
    // Switched off again at once, so that the call newCall() makes later does not follow
    // participants and can still be forced to go at the end.
    bridge.followParticipants = false;
    ASSERT_NE(invited, nullptr);
    const std::vector<Desko::Models::CallParticipation*> invitees =
        invite(invited, {QStringLiteral("Ann"), QStringLiteral("Bo")});
    ASSERT_EQ(invitees.size(), 2u);
    const struct {
        const char* name;
        bool created;       // a call of this computer's making, not yet created
        uint32_t invitees;  // how many invitees it is started with
        std::vector<uint32_t> ended, cancelled;
    } cases[] = {
        // Still being created: its creation is given up (the call goes at once).
        {"creating", true, 2, {}, {}},
        // An invited group call: ended for everybody (its instance, 42).
        {"invited group", false, 2, {42}, {}},
        // A join without invitees: only left (its participation, 41).
        {"join", false, 0, {}, {41}},
    };
    // The second and third rounds share the invited call. This works because the bridge records an
    // end without carrying it out, so the call is still invited when the third round starts it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.ended.clear();
        bridge.cancelled.clear();
        Desko::Models::Call* call = invited;
        if (c.created) {
            // Its creation answer is still to be popped: the call is creating.
            call = newCall();
            ASSERT_NE(call, nullptr);
        }
        // Read anew in each round, since the first round works with a call of its own.
        const int references = call->referenceCount();
        if (c.invitees) {
            window->startCallWithInvitees(call, Desko::Models::CallParameters{}, invitees.data(),
                                          c.invitees);
        } else {
            window->startCall(call, Desko::Models::CallParameters{});
        }
        if (c.created) {
            // The state is read under the tree lock, in a scope of its own so that the lock is
            // free again before the back button acts on the call.
            Core::TreeLock tree(*user);
            // Makes sure that the refused creation has not been processed yet; otherwise this
            // round would cancel a call in another state.
            ASSERT_EQ(dynamic_cast<Core::Call*>(call)->getState(), Core::CALL_STATE_CREATING);
            ASSERT_EQ(bridge.creates, 1);
        }
        host.pressBack();
        EXPECT_EQ(window->startingCall(), nullptr);
        EXPECT_EQ(call->referenceCount(), references);
        EXPECT_EQ(bridge.ended, c.ended);
        EXPECT_EQ(bridge.cancelled, c.cancelled);
        if (c.created) {
            Core::TreeLock tree(*user);
            // Seen without running events: giving up a creation ends the call within cancel(), and
            // the bridge is told nothing.
            EXPECT_TRUE(dynamic_cast<Core::Call*>(call)->isDestroySignalled());
        }
    }
    EXPECT_EQ(host.homeShown, 3);
}

// Cancelled while the join of a configured conference is out (the call is
// still "Inactive"): the join's late answer does not take the user in, and
// the participation it made is cancelled.
TEST_F(StartingCallTest, CancelWhileAConfiguredConferenceIsJoinedLeavesIt) {
    Core::ConferenceEntryData entry;
    entry.configuredGuid.data1 = 50;
    entry.name = "Board";
    Core::conferenceEntryAdded(user, entry);
    Core::Call* listed = nullptr;
    // The entry becomes a call through the models' events. The lookup repeats under the lock until
    // the call is there and inactive, and leaves it in listed for the lines below.
    ASSERT_TRUE(Desko::Models::Testing::runUntil([&] {
        Core::TreeLock tree(*user);
        listed = dynamic_cast<Core::Call*>(
            user->findByConfiguredGuid(entry.configuredGuid, Core::UserModels::REGISTRY_CALLS));
        return listed && listed->getState() == Core::CALL_STATE_INACTIVE;
    }));
    Desko::Models::Call* call = keep(Desko::Models::callAdapter(listed));
    ASSERT_NE(call, nullptr);
    window->startCall(call, Desko::Models::CallParameters{});
    // An inactive configured conference has no participation yet, so starting it sends a join. Its
    // handler stays in pending, which lets the test cancel first and answer later.
    ASSERT_EQ(bridge.pending.size(), 1u) << "the configured conference is joined";
    host.pressBack();
    EXPECT_EQ(window->startingCall(), nullptr);
    vn_guid joined{};
    joined.data1 = 51;
    // The answer brings the participation 51 into being after the user has left. It is cancelled
    // at once, or the account would stay in a conference nobody is looking at.
    bridge.pending.front()->joinSucceeded(joined);
    // Answered directly and not through refuse(), so the handler has to be taken off here, or
    // TearDown() would answer it again.
    bridge.pending.clear();
    EXPECT_EQ(bridge.cancelled, std::vector<uint32_t>{51});
    // TearDown() removes invitations and no conference entries, so the test takes back the one it
    // added.
    Core::conferenceEntryRemoved(user, entry.configuredGuid);
}

// One invitee who goes without joining: the window asks why and says it in
// the participant list's words.
TEST_F(StartingCallTest, ASingleInviteeWhoGoesIsToldByTheReason) {
    bridge.followParticipants = true;
    Desko::Models::Call* call = invitation();
    ASSERT_NE(call, nullptr);
    std::vector<Desko::Models::CallParticipation*> invitees =
        invite(call, {QStringLiteral("Carol")});
    ASSERT_EQ(invitees.size(), 1u);
    window->startCallWithInvitees(call, Desko::Models::CallParameters{}, invitees.data(), 1);
    EXPECT_EQ(window->nameText(), QStringLiteral("Carol"));
    // A single invitee is followed by her own state and begins with "Connecting…"; with several
    // invitees the window says "Ringing…" from the start.
    EXPECT_EQ(window->stateText(), QStringLiteral("Connecting…"));

    // The conference lists her ringing, then drops her: she is released.
    Core::ParticipantList* list = dynamic_cast<Core::Call*>(call)->getParticipantList();
    // Carol is the first invitee, so invite() gave her participantGuid(0); the entry is made with
    // the same number to stand for her.
    Core::Testing::TestEntry carol(
        0, ClientCore::VnControl::ParticipantListEntryInterface::STATE::STATE_RINGING);
    carol.name = "Carol";
    list->entryAdded(&carol);
    list->entryRemoved(&carol);
    // The end of a participation comes without its reason, so the reason is asked for separately.
    // The test waits for that request before it can answer it.
    ASSERT_TRUE(Desko::Models::Testing::runUntil(
        [this] { return !bridge.participants.infoRequests.empty(); }));
    const uint32_t rejected = 4;
    // The answer is a reason code passed by pointer: 4 is told as "Declined", and the next test
    // sends 3 for "Busy".
    bridge.participants.infoRequests.front()->success(&rejected);
    EXPECT_TRUE(Desko::Models::Testing::runUntil(
        [this] { return window->stateText() == QStringLiteral("Declined"); }))
        << window->stateText().toStdString();
    EXPECT_EQ(window->startingCall(), call) << "the words stay until the user goes";
}

// The conference lists the invitee before it answers the invitation: the
// listed participation stands for her, and its end is the one told.
TEST_F(StartingCallTest, AnInviteeListedBeforeTheAnswerIsFollowedThroughTheListing) {
    bridge.followParticipants = true;
    Desko::Models::Call* call = invitation();
    ASSERT_NE(call, nullptr);
    Core::Call* core = dynamic_cast<Core::Call*>(call);
    Core::TreeLock tree(*user);
    Core::ContactHandlers contacts(user);
    const char address[] = "carol@example.test";
    Core::InvitationItem item;
    item.contact = contacts.createContactWithMethod(Core::CONTACT_METHOD_TYPE_XMPP, address,
                                                    sizeof address - 1,
                                                    Core::CONTACT_METHOD_SOURCE_NETWORK, "Carol");
    // Released before the invitation is made, and well before the waits below, which need the
    // models' events to run.
    tree.unlock();
    ASSERT_NE(item.contact, nullptr);
    Core::CallParticipation* invited = nullptr;
    // A real invitation, unlike the entries invite() puts in the list, because this test needs the
    // time between the request and its answer. The bridge holds the answer back until the test
    // gives it.
    core->inviteParticipants(&item, &invited, 1);
    ASSERT_EQ(bridge.participants.invites.size(), 1u);
    Desko::Models::CallParticipation* invitee = Desko::Models::participationAdapter(invited);
    ASSERT_NE(invitee, nullptr);
    invitee->reference(this, __FILE__, __LINE__);  // read after the model lets it go
    const int references = invitee->referenceCount();
    window->startCallWithInvitees(call, Desko::Models::CallParameters{}, &invitee, 1);
    // The window adds one reference. Once the duplicate is replaced, both the window and the
    // models let go, at moments the test does not control, so the wait below asks for fewer than
    // this and not for an exact count.
    EXPECT_EQ(invitee->referenceCount(), references + 1);

    Core::ParticipantList* list = core->getParticipantList();
    Core::Testing::TestEntry carol(
        5, ClientCore::VnControl::ParticipantListEntryInterface::STATE::STATE_RINGING);
    carol.name = "Carol";
    // The listing comes first, so for now the list holds two participations for Carol: the invited
    // one, whose GUID is not known yet, and the listed one.
    list->entryAdded(&carol);
    // The answer names the GUID that is already listed, which shows that the two are the same
    // person. From here on the listed participation stands for the invitation.
    bridge.participants.invites[0].handler->success(carol.guid);
    // The duplicate is let go by the window (and then by the model).
    ASSERT_TRUE(Desko::Models::Testing::runUntil(
        [&] { return invitee->referenceCount() < references + 1; }));

    // It is the listed participation that ends. A window still following the duplicate would not
    // hear of it, and "Busy" would not appear.
    list->entryRemoved(&carol);
    ASSERT_TRUE(Desko::Models::Testing::runUntil(
        [this] { return !bridge.participants.infoRequests.empty(); }));
    const uint32_t busy = 3;
    bridge.participants.infoRequests.back()->success(&busy);
    EXPECT_TRUE(Desko::Models::Testing::runUntil(
        [this] { return window->stateText() == QStringLiteral("Busy"); }))
        << window->stateText().toStdString();
    // Balances the reference taken above with the same holder, after the last use of the pointer.
    invitee->release(this, __FILE__, __LINE__);
}

}  // namespace
