// Launch links against the local service (prosody and the call-bridge
// simulator): a link's address and a numeric id are looked up by the
// management server and joined with the link's passcode; an address that
// names no conference is dialled instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "clients/pc/models/desko_models.h"
#include "clients/pc/ui/launch_links.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_sim_fixture.h"

using namespace Desko::Ui;
using DeskoTest::managementServer;
using DeskoTest::waitProcessing;
namespace Mc = VnManagementClientMessages;

namespace {

// The main window's part, recorded.
struct Window : ProgramLaunchLinkServices {
    // Each override appends one line: the kind of join, the record's name as the server returned
    // it, the text that was looked up and the passcode, split by bars. An absent passcode
    // therefore still shows, as the closing bar of "id Weekly planning|4711|".
    void joinCallByUri(const Mc::ConferenceUriLookupResultRequest& r, const QString& text,
                       const QString& passcode, bool) override {
        joins.push_back("uri " + std::string(r.name) + "|" + text.toStdString() + "|" +
                        passcode.toStdString());
    }
    void joinCallByCallId(const Mc::ConferenceUriLookupResultRequest& r, const QString& text,
                          const QString& passcode, bool) override {
        joins.push_back("id " + std::string(r.name) + "|" + text.toStdString() + "|" +
                        passcode.toStdString());
    }
    void joinCallByGuid(const vn_guid&, bool) override { joins.push_back("guid"); }
    void callAddress(const QByteArray& address, bool) override {
        joins.push_back("call " + address.toStdString());
    }
    void bringToFront() override {}
    void hideBackButton() override {}
    // Agrees to every question, so no confirmation can hold a link back here.
    bool confirm(Question, const QString&) override { return true; }
    std::vector<std::string> joins;
};

}  // namespace

TEST(LaunchLinksInterop, LinksAreLookedUpAndJoinedWithTheirPasscode) {
    DeskoTest::signInStack();
    Desko::Xmpp::disconnect();
    // The earlier session must be down and its models gone before a new account is set; otherwise
    // the connect below would start in the middle of the old session's end.
    ASSERT_TRUE(waitProcessing([] {
        return !Desko::Xmpp::isConnecting() && !Desko::Xmpp::isConnected() &&
               Desko::Models::hasSignalledDestroyed();
    }));
    TestSupport::BridgeSimFixture service;
    ASSERT_TRUE(service.startDefault(&XmppTest::trustCertificates)) << service.error();
    Desko::Xmpp::setJid(service.userJid().c_str());
    Desko::Xmpp::setPassword(service.password().c_str());
    Desko::Xmpp::setServerAddress("127.0.0.1", service.clientPort());
    Desko::Xmpp::connect(true);
    // Both lookups and the dialled fallback depend on the management server, so no link is opened
    // until its address is known.
    ASSERT_TRUE(waitProcessing([] { return !managementServer().empty(); }));

    Window window;
    // Declared after the window it calls into, so it is destroyed first.
    LaunchLinks links(&window);
    links.relaunched({"desko", "?url=weekly%40example.test&passcode=1234"});
    // The answer comes over the network, so the join is waited for rather than expected when
    // relaunched returns.
    ASSERT_TRUE(waitProcessing([&] { return window.joins.size() == 1; })) << service.log();
    EXPECT_EQ(window.joins[0], "uri Weekly planning|weekly@example.test|1234");
    EXPECT_TRUE(links.query().passcode.isEmpty());

    links.relaunched({"desko", "?numericId=4711"});
    ASSERT_TRUE(waitProcessing([&] { return window.joins.size() == 2; })) << service.log();
    EXPECT_EQ(window.joins[1], "id Weekly planning|4711|");

    // The lookup finds no conference, so the decoded address itself is called.
    links.relaunched({"desko", "?url=nobody%40example.test"});
    ASSERT_TRUE(waitProcessing([&] { return window.joins.size() == 3; })) << service.log();
    EXPECT_EQ(window.joins[2], "call nobody@example.test");

    // Signs out while the service, a local of this test, is still running.
    EXPECT_TRUE(DeskoTest::endSignIn());
}
