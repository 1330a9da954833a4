// The starting-call window against the local service (prosody and the
// call-bridge simulator), signed in through the program's own stack: a
// call placed to one invitee whom the scenario turns down says why in the
// invitee's words. The media session is the one part stood in for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "client_core/models/call.h"
#include "client_core/models/contact_handlers.h"
#include "client_core/models/invitation.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/starting_call/starting_call_window.h"
#include "clients/pc/ui/testing/sign_in_stack.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_sim_fixture.h"
#include "tools/test_support/wait_for.h"

namespace {

namespace Core = ClientCore::Models;
using Desko::Ui::StartingCallWindow;

// alice, and an address the scenario's bridge rings and then rejects.
constexpr const char* kScenario = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" } ],
  "invitees": [ { "uri": "erin@sip.example.test", "answer": "rejected", "afterMs": 300 } ]
})";

bool waitProcessing(const std::function<bool()>& condition) {
    return TestSupport::waitFor([&] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return condition();
    });
}

// What the window asks of the main window: only whether it entered.
class Host : public Desko::Ui::StartingCallHost, public QObject {
public:
    void enterCall(Desko::Models::Call*, bool) override { ++entered; }
    void showInCallScreen() override {}
    void showHomeScreen() override {}
    void presentLocalSource(Desko::Models::LocalVideoSource*) override {}
    void leaveShownCallOtherThan(Desko::Models::Call*) override {}
    QMetaObject::Connection connectBackButton(QObject*, std::function<void()>) override {
        return {};
    }
    void retrySignIn() override {}
    void giveUpSignIn() override {}
    int entered = 0;
};

TEST(StartingCallInterop, ACallToAnInviteeWhoRejectsItSaysDeclined) {
    Desko::Models::Testing::offscreenApplication<QApplication>("desko_ui_starting_call_tests");
    DeskoTest::English english;
    ASSERT_TRUE(english.loaded());
    DeskoUiTesting::makeSignInStack();
    TestSupport::BridgeSimFixture service;
    ASSERT_TRUE(
        service.startScenarios("vn-starting-call-", {kScenario}, &XmppTest::trustCertificates))
        << service.error();
    Desko::Xmpp::setJid(service.userJid().c_str());
    Desko::Xmpp::setPassword(service.password().c_str());
    Desko::Xmpp::setServerAddress("127.0.0.1", service.clientPort());
    Desko::Xmpp::connect(true);
    ASSERT_TRUE(waitProcessing([] { return !DeskoUiTesting::managementServer().empty(); }))
        << service.log();

    // As the home screen's call button does: a call of this computer's
    // own, the address invited into it, both handed to the window.
    Core::UserModels* user = Desko::Models::getUserModels();
    ASSERT_NE(user, nullptr);
    Core::CallParameters placed;
    placed.pointToPoint = true;
    Core::Call* call = Core::createCall(user, placed);
    Desko::Models::Call* adapter = Desko::Models::callAdapter(call);
    ASSERT_NE(adapter, nullptr);
    adapter->reference(&service, __FILE__, __LINE__);
    Core::Contact* erin = nullptr;
    {
        Core::TreeLock tree(*user);
        Core::ContactHandlers contacts(user);
        const char* address = "erin@sip.example.test";
        erin = contacts.createContactWithMethod(Core::CONTACT_METHOD_TYPE_SIP, address,
                                                std::strlen(address),
                                                Core::CONTACT_METHOD_SOURCE_NETWORK, nullptr);
    }
    ASSERT_NE(erin, nullptr);
    Core::InvitationItem item;
    item.contact = erin;
    Core::CallParticipation* invited = nullptr;
    call->inviteParticipants(&item, &invited, 1);
    Desko::Models::CallParticipation* invitee = Desko::Models::participationAdapter(invited);
    ASSERT_NE(invitee, nullptr);

    Host host;
    auto window = std::make_unique<StartingCallWindow>(&host);
    window->startCallWithInvitees(adapter, Desko::Models::CallParameters{}, &invitee, 1);
    EXPECT_EQ(window->stateText(), QStringLiteral("Connecting…"));
    // The conference runs: the media session connects (no media here: the
    // test says so in its stead), and the invitation made meanwhile leaves.
    ASSERT_TRUE(waitProcessing([&] {
        Core::TreeLock tree(*user);
        const vn_guid* instance = call->getInstanceGuid();
        return instance && !vn_guid_null(instance);
    })) << service.log();
    call->sessionConnected();
    EXPECT_TRUE(waitProcessing([&] { return window->stateText() == QStringLiteral("Declined"); }))
        << "reads: " << window->stateText().toStdString() << "\n"
        << service.log();
    EXPECT_EQ(host.entered, 1) << "the call was entered to be placed";

    window->cancel();
    window.reset();
    Desko::Models::Testing::endCall(call, &service);
    EXPECT_TRUE(DeskoUiTesting::endSignIn());
}

}  // namespace
