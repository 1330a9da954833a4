// The diagnostics window against the local service (prosody and the
// call-bridge simulator): the report reaches the service with its blocks in
// order and without the model block or any secret, the service's answer
// completes the file, and a service that stays silent ends in the time-out
// text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <string>

#include "clients/pc/models/desko_models.h"
#include "clients/pc/ui/diagnostics_window.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_sim_fixture.h"
#include "tools/test_support/wait_for.h"

using namespace Desko::Ui;
using DeskoTest::managementServer;
using DeskoTest::readFile;
using DeskoTest::SavingWindow;
using DeskoTest::waitProcessing;

namespace {

// Signs the program's client in to the service (its certificates trusted)
// and waits for the bridge.
void signIn(TestSupport::BridgeSimFixture& service) {
    Desko::Xmpp::disconnect();
    ASSERT_TRUE(waitProcessing([] {
        return !Desko::Xmpp::isConnecting() && !Desko::Xmpp::isConnected() &&
               Desko::Models::hasSignalledDestroyed();
    }));
    Desko::Xmpp::setJid(service.userJid().c_str());
    Desko::Xmpp::setPassword(service.password().c_str());
    Desko::Xmpp::setServerAddress("127.0.0.1", service.clientPort());
    Desko::Xmpp::connect(true);
    ASSERT_TRUE(waitProcessing([] { return !managementServer().empty(); }))
        << "no call bridge found";
}

}  // namespace

TEST(DiagnosticsInterop, ReportReachesTheServiceAndSilenceEndsInTheTimeOutText) {
    DeskoTest::signInStack();
    QTemporaryDir folder;
    // The dump file goes to a folder of this case's own: other test programs
    // of the run show diagnostics windows too, and each window removes the
    // dump in its place before it writes its own.
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    TestSupport::ScopedEnv tmpdir("TMPDIR", temporary.path().toLocal8Bit().constData());
    {
        TestSupport::BridgeSimFixture service;
        ASSERT_TRUE(service.startDefault(&XmppTest::trustCertificates)) << service.error();
        signIn(service);
        const std::string password = service.password();

        SavingWindow window(false);
        window.show();
        EXPECT_EQ(window.windowTitle(), "lan_diagnostics_gathering");
        ASSERT_TRUE(waitProcessing([&] { return window.saveButton()->isEnabled(); }));
        EXPECT_EQ(window.windowTitle(), "lan_diagnostics_complete");
        window.target = QDir(folder.path()).filePath("answered.log");
        window.savePressed();
        const std::string saved = readFile(window.target);
        const size_t server = saved.find("=== Server diagnostics");
        ASSERT_NE(server, std::string::npos);
        EXPECT_NE(saved.find("Call bridge simulator: ", server), std::string::npos) << saved;
        EXPECT_NE(saved.find("=== End server diagnostics", server), std::string::npos);

        // What reached the service: the blocks in order, no model block and
        // no password.
        const std::string log = service.log();
        EXPECT_NE(log.find("blocks: User interface info, Media sessions info, Media info, XMPP "
                           "info, Network interfaces\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("Model info"), std::string::npos);
        EXPECT_EQ(log.find(password), std::string::npos);
    }
    {
        const std::string silent = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" } ],
  "answers": { "diagnostics": { "reply": "silence" } }
})";
        TestSupport::BridgeSimFixture service;
        ASSERT_TRUE(service.startScenarios("vn-diagnostics-silent-", {silent},
                                           &XmppTest::trustCertificates))
            << service.error();
        signIn(service);
        // The stream's request time-out ends the wait; a short one keeps
        // the test short (the program's own stays at 15 s).
        Desko::Xmpp::getClient()->setRequestTimeout(1500);
        SavingWindow window(false);
        window.show();
        ASSERT_TRUE(waitProcessing([&] { return window.saveButton()->isEnabled(); }, 20000));
        window.target = QDir(folder.path()).filePath("silent.log");
        window.savePressed();
        const std::string saved = readFile(window.target);
        EXPECT_NE(saved.find("=== Server diagnostics ==========================\n"
                             "  No response!\n"
                             "=== End server diagnostics"),
                  std::string::npos)
            << saved;
        EXPECT_NE(service.log().find("diagnostics from "), std::string::npos);
    }
    Desko::Xmpp::disconnect();
    waitProcessing([] { return !Desko::Xmpp::isConnected(); });
}
