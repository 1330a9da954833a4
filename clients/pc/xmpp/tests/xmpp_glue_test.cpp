/*
 * Takes the XMPP glue through one whole session against a local server: set up, sign in, announce,
 * disconnect. Signal spies on the UI event cannon show when the connection starts and ends, and
 * the log file shows what was written meanwhile. The order matters: certificates, spies and log
 * must be ready before connect is called.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "client_core/vn_control/vn_control.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

// Waits for a Qt signal while the test thread delivers the posted events.
bool waitForSignal(QSignalSpy& spy, int count) {
    // No event loop runs while the test waits, so each poll has to deliver the queued events
    // itself; otherwise the spy's count might never rise.
    return TestSupport::waitFor([&] {
        QCoreApplication::processEvents();
        return spy.count() >= count;
    });
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The program's XMPP glue signs in to a local server, announces itself and
// reports the connection's ends through the UI event cannon.
TEST(XmppGlue, SignsInPostsEventsAndLogsWithoutThePassword) {
    // QCoreApplication keeps referring to argc and argv, so they must live at least as long as it
    // does.
    static int argc = 1;
    static char name[] = "desko_xmpp_tests";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    XmppTest::initialiseProcess();
    TestSupport::LocalService service;
    ASSERT_TRUE(service.start()) << service.error();
    ASSERT_TRUE(XmppTest::trustCertificates(service.value("CA_FILE")));

    Desko::Ui::UiEventCannon* cannon = Desko::Ui::UiEventCannon::create();
    // The spies are attached before connecting so that no signal is missed.
    QSignalSpy connected(cannon, &Desko::Ui::UiEventCannon::xmppConnected);
    QSignalSpy disconnected(cannon, &Desko::Ui::UiEventCannon::xmppDisconnected);

    ClientCore::VnControl::initialise(false);
    std::string logPath = service.folder() + "/xmppLog.txt";
    // The glue is given the address of this pointer; static storage keeps that address valid after
    // the test returns.
    static FILE* log = fopen(logPath.c_str(), "w");
    ASSERT_NE(log, nullptr);
    Desko::Xmpp::initialise(&log);
    ASSERT_NE(Desko::Xmpp::getClient(), nullptr);

    const std::string password = service.value("PASS1");
    Desko::Xmpp::setJid((service.value("USER1") + "@" + service.value("DOMAIN")).c_str());
    Desko::Xmpp::setPassword(password.c_str());
    Desko::Xmpp::setServerAddress("127.0.0.1", static_cast<uint16_t>(service.port("C2S_PORT")));
    EXPECT_FALSE(Desko::Xmpp::isConnecting());
    Desko::Xmpp::connect(true);
    EXPECT_TRUE(Desko::Xmpp::isConnecting());
    Desko::Xmpp::connect(true);  // refused while the first attempt runs

    ASSERT_TRUE(waitForSignal(connected, 1)) << readFile(logPath);
    EXPECT_TRUE(Desko::Xmpp::isConnected());
    char jid[256];
    ASSERT_GT(Desko::Xmpp::ownJid(jid, sizeof jid), 0u);
    EXPECT_EQ(std::string(jid).find(service.value("USER1") + "@"), 0u);
    // The log line may come later than the connected signal, so the file is polled.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return readFile(logPath).find("Online with Tavrin") != std::string::npos;
    })) << readFile(logPath);

    Desko::Xmpp::disconnect();
    ASSERT_TRUE(waitForSignal(disconnected, 1));
    EXPECT_FALSE(Desko::Xmpp::isConnected());
    EXPECT_FALSE(Desko::Xmpp::isConnecting());
    // A single signal over the whole session shows that the repeated connect led to no second
    // sign-in.
    EXPECT_EQ(connected.count(), 1);
    // Lines still in the stdio buffer would escape the search for the password.
    fflush(log);
    EXPECT_EQ(readFile(logPath).find(password), std::string::npos);
    // On an ended connection disconnect waits for the transport's threads,
    // so none outlives the test.
    Desko::Xmpp::disconnect();
}
