// The main window watches every call the call list adds: a ringing
// invitation that is not the active call reaches the alert box (made by the
// installed factory), and an answer from the box goes through the home
// screen to the starting-call screen. With the bridge simulator and the
// program's own alert box: a scenario invitation rings for alice with its
// inviter and name, her answer reaches the starting-call screen and her
// decline reaches the simulator.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client_core/branding/branding.h"
#include "client_core/models/call.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/call_alert/call_alert.h"
#include "clients/pc/ui/call_alert_interface.h"
#include "clients/pc/ui/call_invite_watcher.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/sounds.h"
#include "clients/pc/ui/starting_call_interface.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "platform/mm/sound_player.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_sim_fixture.h"

using namespace Desko::Ui;
using DeskoTest::waitProcessing;

namespace CallInvitesTest {

namespace Core = ClientCore::Models;

std::vector<Desko::Models::Call*> g_alerted;  // what the box was given, in order
std::vector<std::string> g_invitesAsked;

class FakeAlertBox : public CallAlertBoxInterface {
public:
    QWidget* widget() override { return &m_widget; }
    void addAlert(Desko::Models::Call* call) override { g_alerted.push_back(call); }

private:
    QWidget m_widget;
};

// The program's box, its calls recorded as the fake's are.
class RecordingAlertBox : public CallAlertBoxInterface {
public:
    explicit RecordingAlertBox(CallAlertHost* host) : m_box(makeCallAlertBox(host)) {}
    QWidget* widget() override { return m_box->widget(); }
    void addAlert(Desko::Models::Call* call) override {
        g_alerted.push_back(call);
        m_box->addAlert(call);
    }
    CallAlertBox* box() const { return static_cast<CallAlertBox*>(m_box.get()); }

private:
    std::unique_ptr<CallAlertBoxInterface> m_box;
};
RecordingAlertBox* g_realBox = nullptr;

class InvitesStartingCallScreen : public QWidget, public StartingCallInterface {
public:
    InvitesStartingCallScreen(StartingCallHost*, QWidget* parent) : QWidget(parent) {}
    QWidget* widget() override { return this; }
    void startCall(Desko::Models::Call*, const Desko::Models::CallParameters&) override {
        g_invitesAsked.push_back("start");
    }
    void startCallWithInvitees(Desko::Models::Call*, const Desko::Models::CallParameters&,
                               Desko::Models::CallParticipation* const*, uint32_t) override {}
    void joinByUri(const LookupRecord&, const QString&, const QString&,
                   const Desko::Models::CallParameters&) override {}
    void joinByCallId(const LookupRecord&, const QString&, const QString&,
                      const Desko::Models::CallParameters&) override {}
    void joinByGuid(const vn_guid&, const Desko::Models::CallParameters&) override {}
    void showLinkLookup(const QString&) override {}
    void linkLookupFailed() override {}
    void showSignInFailure(const QString&, bool) override {}
    void cancel() override { g_invitesAsked.push_back("cancel"); }
    void reset() override { g_invitesAsked.push_back("reset"); }
    Desko::Models::Call* startingCall() const override { return nullptr; }
};

vn_guid numbered(uint32_t n) {
    vn_guid guid{};
    guid.data1 = n;
    guid.data2 = 0x86d;
    return guid;
}

class MainWindowCallInvites : public ::testing::Test {
protected:
    void SetUp() override {
        DeskoTest::signInStack();
        QSettings().clear();
        setBrandingOptions(ClientCore::Branding::BrandingOptions());
        g_alerted.clear();
        g_invitesAsked.clear();
        setCallAlertBoxFactory(
            [](CallAlertHost*) -> CallAlertBoxInterface* { return new FakeAlertBox; });
        setStartingCallFactory(
            [](StartingCallHost* host, QWidget* parent) -> StartingCallInterface* {
                return new InvitesStartingCallScreen(host, parent);
            });
        user = Desko::Models::getUserModels();
        ASSERT_NE(user, nullptr);
    }
    void TearDown() override {
        mm_set_sound_sink(nullptr);
        g_realBox = nullptr;
        setCallAlertBoxFactory(nullptr);
        setStartingCallFactory(nullptr);
    }

    // An invitation of the device list (ringing or not); its call once listed.
    Desko::Models::Call* invite(uint32_t n, bool ringing) {
        Core::DeviceParticipationData entry;
        entry.activeGuid = numbered(n);
        entry.instanceGuid = numbered(n + 1000);
        entry.name = "Invitation";
        entry.hasParticipation = true;
        entry.participation.ringing = ringing;
        Core::deviceParticipationAdded(user, entry);
        Desko::Models::Call* call = nullptr;
        EXPECT_TRUE(waitProcessing([&] {
            Core::TreeLock tree(*user);
            call = Desko::Models::callAdapter(dynamic_cast<Core::Call*>(
                user->findByActiveGuid(entry.activeGuid, Core::UserModels::REGISTRY_CALLS)));
            return call != nullptr;
        }));
        return call;
    }

    // The entry is gone: the call ends and is released.
    void withdraw(uint32_t n) { Core::deviceParticipationRemoved(user, numbered(n)); }

    Core::UserModels* user = nullptr;
};

}  // namespace CallInvitesTest

using CallInvitesTest::g_alerted;
using CallInvitesTest::g_invitesAsked;
using CallInvitesTest::MainWindowCallInvites;

TEST_F(MainWindowCallInvites, RingingInvitationsReachTheBoxAndAnswersTheStartingCallScreen) {
    char name[] = "desko";
    char* argv[] = {name};
    auto window = std::make_unique<MainWindow>(1, argv);
    CallInvites* invites = window->callInvites();
    ASSERT_NE(invites, nullptr);
    ASSERT_NE(invites->alertBox(), nullptr);

    Desko::Models::Call* ringing = invite(1, true);
    Desko::Models::Call* silent = invite(2, false);
    ASSERT_NE(ringing, nullptr);
    ASSERT_NE(silent, nullptr);
    EXPECT_TRUE(waitProcessing([&] { return invites->watchedCalls() == 2; }));
    // The state evaluation pops after the list's addition: the watcher
    // raises the alert once the call is invited.
    EXPECT_TRUE(waitProcessing([&] { return !g_alerted.empty(); }));
    for (Desko::Models::Call* alerted : g_alerted) EXPECT_EQ(alerted, ringing);

    // An answer goes through the home screen to the starting-call screen.
    invites->answerCall(ringing, Desko::Models::CallParameters{});
    EXPECT_EQ(window->screen(), MainWindow::ScreenStartingCall);
    EXPECT_EQ(g_invitesAsked.back(), "start");

    // Released calls are no longer watched (their references dropped).
    withdraw(1);
    withdraw(2);
    EXPECT_TRUE(waitProcessing([&] { return invites->watchedCalls() == 0; }));
    for (Desko::Models::Call* alerted : g_alerted) EXPECT_EQ(alerted, ringing);
}

TEST_F(MainWindowCallInvites, AScenarioInvitationRingsForAliceAndHerDeclineReachesTheBridge) {
    namespace Core = ClientCore::Models;
    ASSERT_TRUE(DeskoTest::endSignIn());
    const std::string scenario = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" },
             { "name": "bob", "display": "Bob Marley" } ],
  "conferences": [
    { "guid": "5d1e0c7a-3b2f-4e6d-9a8c-7b6a5f4e3d2c", "name": "Budget talk" },
    { "guid": "6e2f1d8b-4c3a-4f7e-8b9d-8c7b6a5f4e3d", "name": "Launch party" } ],
  "invitations": [
    { "conference": "5d1e0c7a-3b2f-4e6d-9a8c-7b6a5f4e3d2c", "user": "alice",
      "inviter": "Bob Marley" },
    { "conference": "6e2f1d8b-4c3a-4f7e-8b9d-8c7b6a5f4e3d", "user": "alice",
      "inviter": "Bob Marley", "persistent": true } ]
})";
    TestSupport::BridgeSimFixture service;
    ASSERT_TRUE(
        service.startScenarios("vn-call-invites-", {scenario}, &XmppTest::trustCertificates))
        << service.error();
    setCallAlertBoxFactory([](CallAlertHost* host) -> CallAlertBoxInterface* {
        return CallInvitesTest::g_realBox = new CallInvitesTest::RecordingAlertBox(host);
    });
    DeskoTest::RecordingSoundSink speaker;
    loadSounds();
    mm_set_sound_sink(&speaker);
    char name[] = "desko";
    char* argv[] = {name};
    MainWindow window(1, argv);
    Desko::Xmpp::setJid(service.userJid().c_str());
    Desko::Xmpp::setPassword(service.password().c_str());
    Desko::Xmpp::setServerAddress("127.0.0.1", service.clientPort());
    Desko::Xmpp::connect(true);

    // Both invitations ring: each reaches the box once it is invited.
    std::vector<Desko::Models::Call*> calls;
    ASSERT_TRUE(waitProcessing(
        [&] {
            calls.clear();
            for (Desko::Models::Call* call : g_alerted)
                if (std::find(calls.begin(), calls.end(), call) == calls.end())
                    calls.push_back(call);
            return calls.size() == 2;
        },
        20000))
        << service.log();
    Core::Call* budget = nullptr;
    Core::Call* party = nullptr;
    for (Desko::Models::Call* call : calls) {
        auto* core = dynamic_cast<Core::Call*>(call);
        ASSERT_NE(core, nullptr);
        char text[256] = {};
        EXPECT_TRUE(core->getName(text, sizeof text));
        (std::string(text) == "Budget talk" ? budget : party) = core;
        EXPECT_EQ(core->getInviterName(), "Bob Marley");
        EXPECT_TRUE(core->isRinging());
        EXPECT_EQ(core->getState(), Core::CALL_STATE_INVITED);
    }
    ASSERT_NE(budget, nullptr);
    ASSERT_NE(party, nullptr);
    EXPECT_EQ(budget->getParticipationCallType(), 1u);
    EXPECT_EQ(party->getParticipationCallType(), 2u);

    // Her alerts ring, with the inviter and the call's name.
    CallAlertBox* box = CallInvitesTest::g_realBox ? CallInvitesTest::g_realBox->box() : nullptr;
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(waitProcessing([&] { return box->alertCount() == 2; }));
    CallAlert* budgetAlert = box->alertFor(Desko::Models::callAdapter(budget));
    CallAlert* partyAlert = box->alertFor(Desko::Models::callAdapter(party));
    ASSERT_TRUE(budgetAlert && partyAlert);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(budgetAlert->inviterLabel()->text(), QStringLiteral("Bob Marley"));
    EXPECT_EQ(budgetAlert->callNameLabel()->text(), QStringLiteral("Budget talk"));
    EXPECT_EQ(partyAlert->callNameLabel()->text(), QStringLiteral("Launch party"));
    ASSERT_FALSE(speaker.started.empty());
    EXPECT_TRUE(speaker.started.back().loop) << "the ring loops";
    EXPECT_TRUE(speaker.busy);

    // Declined with its button: the bridge hears it and takes the
    // invitation away.
    QTest::mouseClick(partyAlert->declineButton(), Qt::LeftButton);
    EXPECT_TRUE(waitProcessing([&] {
        const std::string log = service.log();
        return log.find("resourceRinging ") != std::string::npos &&
               log.find("resourceIgnore ") != std::string::npos;
    })) << service.log();
    EXPECT_TRUE(waitProcessing([&] { return party->getState() != Core::CALL_STATE_INVITED; }))
        << service.log();

    // Answered with its button: the starting-call screen with the call, the
    // last alert gone and the ring stopped.
    g_invitesAsked.clear();
    QTest::mouseClick(
        box->alertFor(Desko::Models::callAdapter(budget))->answerButton()->innerButton(),
        Qt::LeftButton);
    EXPECT_EQ(window.screen(), MainWindow::ScreenStartingCall);
    EXPECT_EQ(g_invitesAsked, std::vector<std::string>{"start"});
    EXPECT_TRUE(waitProcessing([&] { return box->alertCount() == 0; }));
    EXPECT_FALSE(speaker.busy) << "the ring stops with the last alert";
    mm_set_sound_sink(nullptr);

    // Signed out, with the ended connection's threads joined.
    EXPECT_TRUE(DeskoTest::endSignIn());
}
