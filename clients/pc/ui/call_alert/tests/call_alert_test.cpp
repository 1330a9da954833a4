// The incoming-call alert box over the program's user models (real
// factories and adapters): invitations come as the device list delivers
// them, a fake call bridge records what the alerts send (ringing, ignore),
// and a host records the answers the main window would take.
#include "clients/pc/ui/call_alert/call_alert.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client_core/models/call.h"
#include "client_core/models/resource.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/sounds.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "platform/mm/sound_player.h"

// The font library keeps a cache for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

namespace Core = ClientCore::Models;
using Desko::Models::Testing::runUntil;
using Desko::Ui::CallAlert;
using Desko::Ui::CallAlertBox;

QApplication* application() {
    return Desko::Models::Testing::offscreenApplication<QApplication>("desko_ui_call_alert_tests");
}

vn_guid numbered(uint32_t n) {
    vn_guid guid{};
    guid.data1 = n;
    guid.data2 = 0x86c;
    return guid;
}

// The call bridge: what the alerts send, by the invitation's active GUID.
class Bridge : public Core::CallServices {
public:
    bool sendConferenceCreate(const VnManagementClientMessages::ConferenceParameters&,
                              Core::CallCreationHandler*) override {
        return true;
    }
    bool sendCallConference(const vn_guid&, const char*, const char*, const char*,
                            Core::JoinConferenceResponseHandler*) override {
        return true;
    }
    bool sendResourceIgnore(const vn_guid& guid) override {
        ignored.push_back(guid.data1);
        return true;
    }
    bool sendResourceRinging(const vn_guid& guid) override {
        ringing.push_back(guid.data1);
        return true;
    }
    bool sendResourceCancel(const vn_guid&) override { return true; }
    bool sendDeinstantiate(const vn_guid&) override { return true; }
    bool sendConferenceDestroy(const vn_guid&) override { return true; }

    std::vector<uint32_t> ignored, ringing;
};

class Host : public Desko::Ui::CallAlertHost {
public:
    QWidget* centringWindow() override { return window; }
    void answerCall(Desko::Models::Call* call, const Desko::Models::CallParameters& p) override {
        answered.push_back(call);
        endpoints.push_back(p.endpoint);
    }
    QWidget* window = nullptr;
    std::vector<Desko::Models::Call*> answered;
    std::vector<Desko::Models::Resource*> endpoints;
};

// The method menu's panel of the tests: one button that picks g_chosenEndpoint.
Desko::Models::Resource* g_chosenEndpoint = nullptr;
QWidget* testMethodPanel(QWidget* parent,
                         std::function<void(const Desko::Models::CallParameters&)> chosen) {
    auto* button = new QPushButton(QStringLiteral("Room system"), parent);
    button->setObjectName(QStringLiteral("testEndpoint"));
    QObject::connect(button, &QPushButton::clicked, [chosen] {
        Desko::Models::CallParameters parameters;
        parameters.endpoint = g_chosenEndpoint;
        chosen(parameters);
    });
    return button;
}

class CallAlertTest : public DeskoTest::UserModelsCase {
protected:
    static void SetUpTestSuite() { application(); }

    void SetUp() override {
        UserModelsCase::SetUp();
        if (HasFatalFailure()) return;
        Core::setCallServices(user, &bridge);
        box = std::make_unique<CallAlertBox>(&host);
    }

    void TearDown() override {
        box.reset();
        if (m_endpoint) {
            Core::TreeLock tree(*user);
            user->queueEvent(Core::UserModels::Event::activeEndpointChanged(nullptr, false));
            tree.unlock();
            EXPECT_TRUE(runUntil([] { return Desko::Models::getActiveEndpoint() == nullptr; }));
            tree.lock();
            m_endpoint->signalDestroy();
        }
        for (uint32_t n : m_invited) Core::deviceParticipationRemoved(user, numbered(n));
        for (Desko::Models::Call* call : m_calls) {
            Core::Call* core = dynamic_cast<Core::Call*>(call);
            EXPECT_TRUE(runUntil([&] {
                Core::TreeLock tree(*user);
                return core->isDestroySignalled();
            }));
            call->release(this, __FILE__, __LINE__);
        }
        Core::setCallServices(user, nullptr);
        Desko::Ui::setCallAlertMethodPanelFactory(nullptr);
        UserModelsCase::TearDown();
    }

    // An invitation of the device list numbered n (active GUID n, instance
    // n + 1000), held until the end of the test.
    Desko::Models::Call* invitation(uint32_t n, const std::string& name = "Weekly review",
                                    const char* inviter = "Bob Builder", uint32_t type = 0) {
        Core::DeviceParticipationData entry;
        entry.activeGuid = numbered(n);
        entry.instanceGuid = numbered(n + 1000);
        entry.name = name;
        entry.pubSubServer = "pubsub.example.test";
        entry.hasParticipation = true;
        qstrncpy(entry.participation.inviterName, inviter, sizeof entry.participation.inviterName);
        entry.participation.ringing = true;
        entry.participation.callType = type;
        Core::deviceParticipationAdded(user, entry);
        m_invited.push_back(n);
        Core::Call* core = Desko::Models::Testing::awaitCall(user, entry.activeGuid);
        Desko::Models::Call* call = Desko::Models::callAdapter(core);
        if (!call) return nullptr;
        call->reference(this, __FILE__, __LINE__);
        m_calls.push_back(call);
        // The state evaluation has popped: the call is invited.
        EXPECT_TRUE(runUntil([core] { return core->getState() == Core::CALL_STATE_INVITED; }));
        return call;
    }

    // The invitation's entry is gone: its call leaves state 4.
    void withdraw(uint32_t n) {
        Core::deviceParticipationRemoved(user, numbered(n));
        m_invited.erase(std::remove(m_invited.begin(), m_invited.end(), n), m_invited.end());
    }

    // Made the active endpoint (a SIP endpoint of the resource list).
    Desko::Models::Resource* activeEndpoint() {
        Core::ResourceListEntryData entry;
        entry.configuredGuid = numbered(900);
        entry.kind = Core::ServerObject::RESOURCE_KIND_SIP_ENDPOINT;
        snprintf(entry.sip.uri, sizeof entry.sip.uri, "%s", "sip:room@example.test");
        entry.activeGuids[0] = numbered(901);
        entry.activeGuidCount = 1;
        Core::TreeLock tree(*user);
        m_endpoint = user->makeResource(entry);
        if (!m_endpoint) return nullptr;
        user->queueEvent(Core::UserModels::Event::activeEndpointChanged(m_endpoint, false));
        tree.unlock();
        EXPECT_TRUE(runUntil([this] { return Desko::Models::getActiveEndpoint() == m_endpoint; }));
        return Desko::Models::resourceAdapter(m_endpoint);
    }

    void makeActive(Desko::Models::Call* call) {
        Core::TreeLock tree(*user);
        user->queueEvent(
            Core::UserModels::Event::activeCallChanged(dynamic_cast<Core::Call*>(call), false));
        tree.unlock();
        EXPECT_TRUE(runUntil(
            [call] { return Desko::Models::getActiveCall() == dynamic_cast<Core::Call*>(call); }));
    }

    // Deferred deletes (closed alerts) carried out.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    std::vector<int> states() const {
        std::vector<int> out;
        for (CallAlert* alert : box->alerts()) out.push_back(alert->displayState());
        return out;
    }

    std::vector<Desko::Models::Call*> m_calls;
    std::vector<uint32_t> m_invited;
    Core::Resource* m_endpoint = nullptr;
    Bridge bridge;
    Host host;
    std::unique_ptr<CallAlertBox> box;
};

TEST_F(CallAlertTest, SizesTitlesAndStatesFollowTheNumberOfAlerts) {
    struct Case {
        int alerts;
        int height;
        bool oneTitle;
        std::vector<int> states;
    };
    const Case cases[] = {
        {1, 156, true, {1}},
        {2, 204, false, {3, 2}},
        {3, 252, false, {3, 3, 2}},
        {5, 252, false, {3, 3, 3, 3, 2}},
    };
    uint32_t next = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alerts);
        while (box->alertCount() < c.alerts) {
            const uint32_t n = next++;
            Desko::Models::Call* call = invitation(n, "Call " + std::to_string(n));
            ASSERT_NE(call, nullptr);
            box->addAlert(call);
            box->addAlert(call);  // twice: still one alert
        }
        EXPECT_EQ(box->alertCount(), c.alerts);
        EXPECT_EQ(box->size(), QSize(304, c.height));
        EXPECT_EQ(box->windowTitle(),
                  c.oneTitle ? QStringLiteral("Call 1") : QStringLiteral("Incoming call"));
        EXPECT_EQ(box->titleLabel()->text(), QStringLiteral("Incoming call"));
        EXPECT_EQ(states(), c.states);
        EXPECT_TRUE(box->isVisible());
        settle();  // the layouts follow their posted requests
        EXPECT_EQ(box->scrollArea()->verticalScrollBar()->isVisible(), c.alerts > 3);
    }
    // Each alert told the server once that the user is being alerted.
    EXPECT_EQ(bridge.ringing, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(bridge.ignored.empty());

    // A click picks an alert: it is small, every other smallest.
    CallAlert* first = box->alerts().front();
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(states(), (std::vector<int>{2, 3, 3, 3, 3}));
    EXPECT_FALSE(first->declineButton()->isHidden());
    EXPECT_TRUE(box->alerts()[1]->declineButton()->isHidden());
}

TEST_F(CallAlertTest, LabelsAndButtonTextsByParticipationType) {
    struct Case {
        uint32_t type;
        const char* decline;
        const char* answer;
    };
    const Case cases[] = {
        {0, "Decline", "Answer"}, {1, "Decline", "Answer"}, {2, "Later", "Join now"}};
    uint32_t n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Desko::Models::Call* call = invitation(n++, "Design <b>review</b>", "Bob", c.type);
        ASSERT_NE(call, nullptr);
        CallAlert alert(call, &host, nullptr);
        EXPECT_EQ(alert.declineButton()->text(), QString::fromLatin1(c.decline));
        EXPECT_EQ(alert.answerButton()->innerButton()->text(), QString::fromLatin1(c.answer));
        EXPECT_EQ(alert.declineButton()->objectName(), QStringLiteral("redButton"));
        EXPECT_EQ(alert.declineButton()->size(), QSize(138, 32));
        EXPECT_EQ(alert.answerButton()->size(), QSize(138, 32));
        EXPECT_EQ(alert.inviterLabel()->text(), QStringLiteral("Bob"));
        // Names are plain text, never markup.
        EXPECT_EQ(alert.callNameLabel()->text(), QStringLiteral("Design <b>review</b>"));
        EXPECT_EQ(alert.callNameLabel()->textFormat(), Qt::PlainText);
    }
}

TEST_F(CallAlertTest, LongAndBrokenNamesAreCutAtACharacterBoundary) {
    // 300 bytes of two-byte characters: the model keeps 255 bytes, the label
    // shows whole characters only.
    std::string longName;
    while (longName.size() < 300) longName += "\xC3\xA9";
    const char badInviter[] = "Bob \xC3 \xFF end";
    Desko::Models::Call* call = invitation(20, longName, badInviter);
    ASSERT_NE(call, nullptr);
    CallAlert alert(call, &host, nullptr);
    const QString name = alert.callNameLabel()->text();
    EXPECT_EQ(name.size(), 127);
    EXPECT_EQ(name, QString(127, QChar(0xE9)));
    EXPECT_TRUE(alert.inviterLabel()->text().startsWith(QStringLiteral("Bob ")));
    EXPECT_TRUE(alert.inviterLabel()->text().endsWith(QStringLiteral(" end")));
    EXPECT_EQ(Desko::Ui::modelName("\xE2\x82\xAC\xE2\x82", 5), QString(QChar(0x20AC)));
    EXPECT_EQ(Desko::Ui::modelName(nullptr, 4), QString());
}

TEST_F(CallAlertTest, WithAnActiveEndpointTheMethodButtonHidesAndAnsweringUsesIt) {
    // Without a method panel there is nothing to choose: no method button.
    Desko::Models::Call* plain = invitation(31);
    ASSERT_NE(plain, nullptr);
    {
        CallAlert alert(plain, &host, nullptr);
        EXPECT_TRUE(alert.answerButton()->methodButton()->isHidden());
        EXPECT_EQ(alert.answerButton()->innerButton()->objectName(),
                  QStringLiteral("refreshNotMethod"));
    }
    Desko::Ui::setCallAlertMethodPanelFactory(&testMethodPanel);
    Desko::Models::Call* call = invitation(30);
    ASSERT_NE(call, nullptr);
    box->addAlert(call);
    CallAlert* alert = box->alertFor(call);
    ASSERT_NE(alert, nullptr);
    Desko::Ui::CallAlertAnswerButton* answer = alert->answerButton();
    EXPECT_FALSE(answer->methodButton()->isHidden());
    EXPECT_EQ(answer->innerButton()->objectName(), QStringLiteral("refreshWithMethod"));

    Desko::Models::Resource* endpoint = activeEndpoint();
    ASSERT_NE(endpoint, nullptr);
    EXPECT_TRUE(answer->methodButton()->isHidden());
    EXPECT_EQ(answer->innerButton()->objectName(), QStringLiteral("refreshNotMethod"));

    QTest::mouseClick(answer->innerButton(), Qt::LeftButton);
    EXPECT_EQ(host.answered, std::vector<Desko::Models::Call*>{call});
    EXPECT_EQ(host.endpoints, std::vector<Desko::Models::Resource*>{endpoint});
    EXPECT_TRUE(alert->accepted());
    // The answered alert closes, unanswered, undeclined; the box goes.
    settle();
    EXPECT_EQ(box->alertCount(), 0);
    EXPECT_FALSE(box->isVisible());
    EXPECT_TRUE(bridge.ignored.empty());
}

TEST_F(CallAlertTest, AnsweringThroughTheMethodMenu) {
    Desko::Ui::setCallAlertMethodPanelFactory(&testMethodPanel);
    Desko::Models::Call* call = invitation(40);
    ASSERT_NE(call, nullptr);
    box->addAlert(call);
    CallAlert* alert = box->alertFor(call);
    ASSERT_NE(alert, nullptr);
    QPointer<QMenu> menu = alert->answerButton()->methodMenu();
    // A stand-in endpoint: the parameters are only passed on.
    auto* endpoint = reinterpret_cast<Desko::Models::Resource*>(0x1234);
    g_chosenEndpoint = endpoint;
    bool shown = false;
    QTimer::singleShot(0, [&] {
        shown = menu->isVisible();
        auto* pick = menu->findChild<QPushButton*>(QStringLiteral("testEndpoint"));
        if (pick) pick->click();
        if (menu->isVisible()) menu->hide();  // never leave the loop running
    });
    QTest::mouseClick(alert->answerButton()->methodButton(), Qt::LeftButton);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(!menu || !menu->isVisible());
    EXPECT_EQ(host.answered, std::vector<Desko::Models::Call*>{call});
    EXPECT_EQ(host.endpoints, std::vector<Desko::Models::Resource*>{endpoint});
    settle();
    EXPECT_EQ(box->alertCount(), 0);
    g_chosenEndpoint = nullptr;
}

// The invitation goes while the method menu runs its own loop: the alert
// closes and goes at once (its menu with it); the menu's loop ends without
// a fault, nothing is answered or declined.
TEST_F(CallAlertTest, AnInvitationWithdrawnWhileTheMethodMenuRuns) {
    Desko::Ui::setCallAlertMethodPanelFactory(&testMethodPanel);
    Desko::Models::Call* call = invitation(45);
    ASSERT_NE(call, nullptr);
    box->addAlert(call);
    QPointer<CallAlert> alert = box->alertFor(call);
    ASSERT_FALSE(alert.isNull());
    QPointer<QMenu> menu = alert->answerButton()->methodMenu();
    bool shown = false;
    QTimer::singleShot(0, [&] {
        shown = menu && menu->isVisible();
        withdraw(45);
        runUntil([&] { return box->alertCount() == 0; });
        settle();
        if (menu && menu->isVisible()) menu->hide();  // never leave the loop running
    });
    QTest::mouseClick(alert->answerButton()->methodButton(), Qt::LeftButton);
    EXPECT_TRUE(shown);
    settle();
    EXPECT_TRUE(alert.isNull());
    EXPECT_TRUE(menu.isNull());
    EXPECT_EQ(box->alertCount(), 0);
    EXPECT_TRUE(host.answered.empty());
    EXPECT_TRUE(bridge.ignored.empty());
}

// One ring plays, the newest alert's. Declining an older alert leaves it
// be; declining the one whose ring plays rings the newest alert left; an
// answer ends the ring.
TEST_F(CallAlertTest, TheRingGoesOnWhileAnUnansweredAlertShows) {
    DeskoTest::RecordingSoundSink speaker;
    Desko::Ui::loadSounds();
    mm_set_sound_sink(&speaker);
    Desko::Models::Call* first = invitation(100, "First");
    Desko::Models::Call* second = invitation(101, "Second");
    Desko::Models::Call* third = invitation(102, "Third");
    for (Desko::Models::Call* call : {first, second, third}) {
        ASSERT_NE(call, nullptr);
        box->addAlert(call);
    }
    ASSERT_EQ(speaker.started.size(), 3u);
    EXPECT_TRUE(speaker.started.back().loop);
    box->alertFor(first)->rejectPressed();
    EXPECT_EQ(speaker.started.size(), 3u) << "the third's ring plays on";
    EXPECT_TRUE(speaker.busy);
    box->alertFor(third)->rejectPressed();
    ASSERT_EQ(speaker.started.size(), 4u) << "the second rings again";
    EXPECT_TRUE(speaker.started.back().loop);
    EXPECT_TRUE(speaker.busy);
    box->alertFor(second)->acceptPressed(Desko::Models::CallParameters{});
    EXPECT_FALSE(speaker.busy);
    EXPECT_EQ(speaker.started.size(), 4u);
    settle();
    EXPECT_EQ(box->alertCount(), 0);
    mm_set_sound_sink(nullptr);
    Desko::Ui::deleteSounds();
}

TEST_F(CallAlertTest, ClosingRules) {
    Desko::Models::Call* declined = invitation(50, "Declined");
    Desko::Models::Call* withdrawn = invitation(51, "Withdrawn");
    Desko::Models::Call* answered = invitation(52, "Answered");
    Desko::Models::Call* other = invitation(53, "Other");
    Desko::Models::Call* active = invitation(54, "Active");
    for (Desko::Models::Call* call : {declined, withdrawn, answered, other, active}) {
        ASSERT_NE(call, nullptr);
        box->addAlert(call);
    }
    // Declined: the server hears it; the alert goes.
    QTest::mouseClick(box->alertFor(declined)->declineButton(), Qt::LeftButton);
    EXPECT_EQ(bridge.ignored, std::vector<uint32_t>{50});
    settle();
    EXPECT_EQ(box->alertFor(declined), nullptr);

    // Invited to another state: closed without declining; the call's
    // release while the alert shows is no fault.
    withdraw(51);
    EXPECT_TRUE(runUntil([&] { return box->alertFor(withdrawn) == nullptr; }));
    EXPECT_EQ(bridge.ignored, std::vector<uint32_t>{50});

    // Answered: later state changes and the call's activation leave it be.
    CallAlert* answer = box->alertFor(answered);
    answer->acceptPressed(Desko::Models::CallParameters{});
    answer->callStateChanged(Core::CALL_STATE_IN_CALL, Core::CALL_STATE_INVITED);
    answer->rejectPressed();
    EXPECT_TRUE(answer->accepted());
    EXPECT_EQ(host.answered, std::vector<Desko::Models::Call*>{answered});

    // Another call becomes active: every unanswered alert of another call
    // declines; the answered one and the active call's are not declined.
    makeActive(active);
    EXPECT_EQ(bridge.ignored, (std::vector<uint32_t>{50, 53}));
    settle();
    EXPECT_EQ(box->alertFor(other), nullptr);
    EXPECT_EQ(box->alertFor(answered), nullptr);
    makeActive(nullptr);
}

TEST_F(CallAlertTest, TheLastAlertReturnsToFullAndTheBoxCentresOnItsWindow) {
    QWidget window;
    window.setGeometry(100, 80, 800, 600);
    window.show();
    host.window = &window;
    Desko::Models::Call* a = invitation(60, "First");
    Desko::Models::Call* b = invitation(61, "Second");
    Desko::Models::Call* c = invitation(62, "Third");
    for (Desko::Models::Call* call : {a, b, c}) box->addAlert(call);
    // Centred on the window's frame position and its size (truncating).
    EXPECT_EQ(box->pos(), QPoint(window.x() + (800 - 304) / 2, window.y() + (600 - 252) / 2));
    EXPECT_EQ(states(), (std::vector<int>{3, 3, 2}));
    // Closing the small one makes the newest left small.
    box->alertFor(c)->rejectPressed();
    settle();
    EXPECT_EQ(states(), (std::vector<int>{3, 2}));
    EXPECT_EQ(box->size(), QSize(304, 204));
    box->alertFor(b)->rejectPressed();
    settle();
    CallAlert* last = box->alertFor(a);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->displayState(), CallAlert::STATE_FULL);
    EXPECT_EQ(last->objectName(), QStringLiteral("viewModeFull"));
    EXPECT_FALSE(last->callNameLabel()->isHidden());
    EXPECT_FALSE(last->answerButton()->isHidden());
    EXPECT_EQ(box->size(), QSize(304, 156));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("First"));
}

TEST_F(CallAlertTest, TheBoxIsDraggedAndAnAlertThatStopsRingingCloses) {
    Desko::Models::Call* call = invitation(80, "Drag me");
    ASSERT_NE(call, nullptr);
    box->addAlert(call);
    const QPoint start = box->pos();
    const QPoint grip = box->mapToGlobal(QPoint(10, 5));
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(10, 5), grip, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(box.get(), &press);
    QMouseEvent move(QEvent::MouseMove, QPoint(40, 25), grip + QPoint(30, 20), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box.get(), &move);
    EXPECT_EQ(box->pos(), start + QPoint(30, 20));

    // The invitation is still listed but no longer rings: the alert goes,
    // undeclined.
    Core::DeviceParticipationData entry;
    entry.activeGuid = numbered(80);
    entry.instanceGuid = numbered(1080);
    entry.hasParticipation = true;
    entry.participation.ringing = false;
    Core::deviceParticipationChanged(user, entry);
    EXPECT_TRUE(runUntil([&] { return box->alertCount() == 0; }));
    EXPECT_TRUE(bridge.ignored.empty());
}

// The application's style sheet follows each alert's display state: a
// smallest alert has its own ground and a lighter inviter name, and an
// alert that returns to full has the full one's again.
TEST_F(CallAlertTest, TheStyleFollowsTheDisplayState) {
    QFile style(QStringLiteral(DESKO_SOURCE_DIR "/clients/pc/ui/resources/qss/commonStyle.qss"));
    ASSERT_TRUE(style.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(style.readAll()));
    Desko::Models::Call* first = invitation(90, "First");
    Desko::Models::Call* second = invitation(91, "Second");
    box->addAlert(first);
    QCoreApplication::processEvents();  // shown and styled as the only alert
    CallAlert* alert = box->alertFor(first);
    ASSERT_NE(alert, nullptr);
    struct Look {
        bool bold;
        int pixels;
        QRgb ground;
    };
    auto look = [alert] {
        const QFont font = alert->inviterLabel()->font();
        return Look{font.bold(), font.pixelSize(), alert->grab().toImage().pixel(2, 2)};
    };
    const Look full = look();
    EXPECT_TRUE(full.bold);
    EXPECT_EQ(full.pixels, 16);
    EXPECT_EQ(full.ground, qRgb(0xFF, 0xFF, 0xFF));

    box->addAlert(second);  // the first is pushed to smallest
    QCoreApplication::processEvents();
    ASSERT_EQ(alert->displayState(), CallAlert::STATE_SMALLEST);
    const Look smallest = look();
    EXPECT_FALSE(smallest.bold);
    EXPECT_EQ(smallest.pixels, 14);
    EXPECT_EQ(smallest.ground, qRgb(0xF4, 0xF6, 0xF7));

    box->alertFor(second)->rejectPressed();
    settle();
    ASSERT_EQ(alert->displayState(), CallAlert::STATE_FULL);
    const Look again = look();
    EXPECT_EQ(again.bold, full.bold);
    EXPECT_EQ(again.pixels, full.pixels);
    EXPECT_EQ(again.ground, full.ground);
    qApp->setStyleSheet(QString());
}

// Set DESKO_SCREENSHOT_DIR to keep a picture of three stacked alerts in the
// program's style.
TEST_F(CallAlertTest, ThreeStackedAlertsPicture) {
    const char* folder = std::getenv("DESKO_SCREENSHOT_DIR");
    if (!folder) GTEST_SKIP() << "DESKO_SCREENSHOT_DIR not set";
    QFile style(QStringLiteral(DESKO_SOURCE_DIR "/clients/pc/ui/resources/qss/commonStyle.qss"));
    ASSERT_TRUE(style.open(QIODevice::ReadOnly));
    box->setStyleSheet(QString::fromUtf8(style.readAll()));
    Desko::Ui::setCallAlertMethodPanelFactory(&testMethodPanel);
    box->addAlert(invitation(70, "Weekly review", "Bob Builder"));
    box->addAlert(invitation(71, "Design crit", "Carol Jones"));
    box->addAlert(invitation(72, "Quarterly planning", "Dave Smith", 2));
    QCoreApplication::processEvents();
    EXPECT_TRUE(box->grab().save(
        QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("call-alerts-three.png"))));
}

}  // namespace
