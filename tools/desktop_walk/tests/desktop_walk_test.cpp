// The desktop walk: the real desko program (the build's, sanitizers and
// all) on a desktop of the case's own (Xvfb, the icewm window manager with
// its tray), typed at and clicked with xdotool, read back from screenshots
// with OCR, against the local service (prosody, dnsmasq, coturn, the
// call-bridge simulator) and an independent XMPP client (slixmpp). Each
// case is its own ctest test with its own desktop, service and desko, so
// that they run side by side. Any sanitizer report, debug-mutex complaint,
// crash report or abort in desko's output fails the case; the screenshots
// of each step stay in the case's folder (VN_TEST_RUN_DIR/<case>/NN-step.png).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "media/records/videosurface/videosurface.h"
#include "tools/desktop_walk/desko_walker.h"
#include "tools/local-service/bridge_sim/media/media_endpoint.h"
#include "tools/media-peer/peer_analysis.h"
#include "tools/test_support/bridge_simulator.h"
#include "tools/test_support/desktop.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

using DeskoWalk::DeskoWalker;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Bounds for a loaded machine running the sanitizer build: a passing case
// returns as soon as the state is reached.
constexpr seconds kStartDeadline{60};
constexpr seconds kSignInDeadline{90};
constexpr seconds kScreenDeadline{30};
constexpr seconds kMessageDeadline{60};
// The XMPP server back: desko's reconnection (its back-off included).
constexpr seconds kReconnectDeadline{120};
// A lost call bridge is noticed by the next keepalive (every 30 s).
constexpr seconds kBridgeLossDeadline{90};
// The bridge back: the discovery retry of a signed-in client that lost it.
// Its pauses double from half a second; the bridge is back a few seconds
// after its loss was noticed, so the next try comes within a minute.
constexpr seconds kBridgeRetryDeadline{90};
constexpr seconds kQuitDeadline{3};
// A message shows a balloon after this long without another one (the
// tray notifier's quiet pause; whole seconds, as a file's time is read).
constexpr seconds kNotifierQuiet{4};
// The middle of the window manager's title bar, above a window's client area.
constexpr int kTitleBarMiddle = 11;

// A conference of the demo scenario (tools/local-service/bridge_sim/scenarios/demo.json).
constexpr const char* kConferenceUri = "weekly@example.test";
constexpr const char* kConferenceName = "Weekly planning";

// Counts the places text holds what.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The last lines of a file, headed by its name: what a failed wait prints,
// so that a failure seen once on a loaded machine reads from the output.
std::string lastLines(const std::string& path, size_t lines) {
    const std::string text = readWholeFile(path);
    size_t from = text.size();
    for (size_t seen = 0; from > 0 && seen <= lines; --from) {
        if (text[from - 1] == '\n') ++seen;
    }
    return "--- " + path + " (end):\n" + text.substr(from) + "\n";
}

class DesktopWalk : public ::testing::Test {
protected:
    void SetUp() override {
        const auto begun = std::chrono::steady_clock::now();
        const char* run = std::getenv("VN_TEST_RUN_DIR");
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The pictures stay for a person to look at: a folder named after the case.
        m_folder = std::string(run && *run ? run : "/tmp") + "/" + info->test_suite_name() + "." +
                   info->name();
        TestSupport::runCommand("rm -rf '" + m_folder + "'");
        ASSERT_EQ(mkdir(m_folder.c_str(), 0755), 0) << m_folder;
        ASSERT_TRUE(m_desktop.start(m_folder)) << m_desktop.error();
        m_desko = std::make_unique<DeskoWalker>(DESKO_PROGRAM, m_desktop, m_folder, begun);
        std::printf("desktop walk: pictures and logs in %s\n", m_folder.c_str());
        m_desko->note("desktop up (Xvfb, icewm)");
    }

    void TearDown() override {
        if (!m_desko) return;
        m_desko->note("case done");
        m_desko->stop();
        m_desko->note("desko stopped");
        const std::vector<std::string> faults = m_desko->faults();
        std::string shown;
        for (size_t i = 0; i < faults.size() && i < 80; ++i) shown += "  " + faults[i] + "\n";
        EXPECT_TRUE(faults.empty())
            << faults.size() << " fault lines in " << m_desko->logFile() << ", the first:\n"
            << shown;
    }

    // The local service with the demo scenario (alice and bob).
    void startService() {
        ASSERT_TRUE(m_service.start()) << m_service.error();
        m_desko->note("service up (prosody, dnsmasq, coturn, bridge)");
        m_desko->trustAuthority(m_service.value("CA_FILE"));
    }
    std::string server() const { return "127.0.0.1:" + m_service.value("C2S_PORT"); }
    std::string address(const char* userKey = "USER1") const {
        return m_service.value(userKey) + "@" + m_service.value("DOMAIN");
    }

    // The bridge's command line, to start it again as it was (empty when
    // it cannot be read).
    std::string bridgeCommandLine() const {
        const std::string commandLine =
            readWholeFile("/proc/" + m_service.value("BRIDGE_PID") + "/cmdline");
        std::string relaunch;
        for (size_t start = 0, end; start < commandLine.size(); start = end + 1) {
            end = commandLine.find('\0', start);
            if (end == std::string::npos) end = commandLine.size();
            relaunch += TestSupport::shellQuoted(commandLine.substr(start, end - start)) + " ";
        }
        return relaunch;
    }
    std::string bridgeFolder() const { return m_service.folder() + "/bridge"; }
    // Starts the bridge again as it was, with more arguments ("--media yes ...").
    void restartBridgeWith(const std::string& more) {
        const std::string relaunch = bridgeCommandLine();
        ASSERT_FALSE(relaunch.empty());
        ASSERT_NO_FATAL_FAILURE(stopBridge());
        ASSERT_NO_FATAL_FAILURE(startBridge(relaunch + more));
    }
    void stopBridge() {
        ASSERT_EQ(TestSupport::runCommand(TestSupport::sourceDir() +
                                          "/tools/local-service/stop-pidfile.sh '" +
                                          bridgeFolder() + "/bridge-sim.pid' 200 >/dev/null 2>&1"),
                  0);
    }
    // Starts the bridge with relaunch and waits until it is ready.
    void startBridge(const std::string& relaunch) {
        const std::string folder = bridgeFolder();
        TestSupport::runCommand("rm -f '" + folder + "/ready'");
        ASSERT_EQ(TestSupport::runCommand(relaunch + ">>'" + folder + "/bridge-sim.log' 2>&1 & " +
                                          "echo $! > '" + folder + "/bridge-sim.pid'"),
                  0);
        TestSupport::recordServerPid(std::atoi(readWholeFile(folder + "/bridge-sim.pid").c_str()));
        ASSERT_TRUE(TestSupport::waitFor(
            [&] { return access((folder + "/ready").c_str(), F_OK) == 0; }, kScreenDeadline))
            << "the bridge did not get ready again";
    }

    // Runs the slixmpp partner with the action's arguments; its exit status
    // (its complaint goes to the case's partner.log).
    int partner(const std::string& arguments) {
        const std::string command = "/usr/bin/python3 " + TestSupport::sourceDir() +
                                    "/tools/desktop_walk/tests/chat_partner.py --server " +
                                    server() + " --ca '" + m_service.value("CA_FILE") + "' " +
                                    arguments + " >>'" + m_folder + "/partner.log' 2>&1";
        const int status = TestSupport::runCommand(command);
        m_desko->note("partner " + arguments.substr(0, arguments.find(' ')));
        return status;
    }
    int sendAs(const char* userKey, const char* passwordKey, const std::string& text,
               int count = 1) {
        return partner("send --jid " + address(userKey) + " --password-file '" +
                       m_service.value(passwordKey) + "' --to " + address() + " --count " +
                       std::to_string(count) + " --text '" + text + "'");
    }
    // Makes alice and bob each other's roster contacts; bobsName (when
    // given) names bob's item in alice's roster.
    int befriend(const std::string& bobsName = std::string()) {
        return partner("befriend --jid " + address() + " --password-file '" +
                       m_service.value("PASS_FILE1") + "' --jid " + address("USER2") +
                       " --password-file '" + m_service.value("PASS_FILE2") + "'" +
                       (bobsName.empty() ? std::string() : " --name '" + bobsName + "'"));
    }

    // desko signs alice in by itself: her address and server are stored,
    // the password comes from a file (as tools/run.sh does).
    // more: further arguments ("--debug").
    void startSigningIn(const std::vector<std::string>& more = {}) {
        m_desko->writeSettings(address(), server());
        std::vector<std::string> arguments = {"--passwordFile=" + m_service.value("PASS_FILE1"),
                                              "--xmppLogging=" + xmppLog()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        ASSERT_TRUE(m_desko->start(arguments));
    }
    void startSignedIn(const std::vector<std::string>& more = {}) {
        ASSERT_NO_FATAL_FAILURE(startSigningIn(more));
        ASSERT_TRUE(m_desko->waitForMainWindow("main-window", true, kSignInDeadline))
            << "no main window; desko " << (m_desko->running() ? "runs" : "ended") << "\n"
            << signInReport();
    }
    // Where a sign-in stopped: desko's own log, its XMPP stream, the bridge's
    // log and where desko's threads wait.
    std::string signInReport() const {
        return lastLines(m_folder + "/desko.log", 30) + lastLines(xmppLog(), 30) +
               lastLines(bridgeFolder() + "/bridge-sim.log", 20) + m_desko->threadStacks();
    }
    std::string xmppLog() const { return m_folder + "/xmpp.log"; }

    // desko signs alice in by itself and joins the conference from its link
    // at start; more: further groups of the settings file. Waits for the
    // main window.
    void startInConference(const std::string& more = std::string()) {
        m_desko->writeSettings(address(), server(), more);
        ASSERT_TRUE(m_desko->start({"--passwordFile=" + m_service.value("PASS_FILE1"),
                                    "--xmppLogging=" + xmppLog(),
                                    std::string("tavrin:") + kConferenceUri}));
        ASSERT_TRUE(m_desko->waitForMainWindow("main-window", true, kSignInDeadline))
            << signInReport();
    }

    // The ids of desko's windows now.
    std::set<unsigned long> windowIds() {
        std::set<unsigned long> ids;
        for (const TestSupport::DesktopWindow& window : m_desko->windows()) ids.insert(window.id);
        return ids;
    }
    // Waits for a window of desko's that is not among before (a menu that
    // opens); false at the deadline.
    bool waitForNewWindow(const std::set<unsigned long>& before,
                          TestSupport::DesktopWindow* found) {
        return TestSupport::waitFor(
            [&] {
                for (const TestSupport::DesktopWindow& window : m_desko->windows()) {
                    if (before.count(window.id) != 0) continue;
                    *found = window;
                    return true;
                }
                return false;
            },
            kScreenDeadline);
    }

    // Starts desko signed in with the arguments, hands it the link of a
    // conference from a second start and waits until it joined.
    void handedLinkJoins(const std::vector<std::string>& arguments) {
        ASSERT_NO_FATAL_FAILURE(startService());
        ASSERT_NO_FATAL_FAILURE(startSignedIn(arguments));
        const auto handed = std::chrono::steady_clock::now();
        EXPECT_EQ(m_desko->handOver({std::string("tavrin:") + kConferenceUri}), 0)
            << readWholeFile(m_folder + "/desko-second.log");
        EXPECT_TRUE(TestSupport::waitFor(
            [&] { return m_desko->log().find("calling processRelaunched") != std::string::npos; },
            kScreenDeadline))
            << "the running desko got no hand-off";
        const std::chrono::duration<double, std::milli> reached =
            std::chrono::steady_clock::now() - handed;
        std::printf("the link reached the running desko after %.0f ms\n", reached.count());
        // The main window's title names the call once joined.
        EXPECT_TRUE(TestSupport::waitFor(
            [&] { return m_desko->titles().find(kConferenceName) != std::string::npos; },
            kMessageDeadline))
            << "window titles:\n"
            << m_desko->titles();
        // The in-call toolbar replaces the home screen's: back and leave (share
        // is greyed out without a source, too faint for the OCR).
        EXPECT_TRUE(m_desko->waitForScreen(
            "joined",
            [](const TestSupport::ScreenText& text) {
                return text.contains("Back") && text.contains("Leave") &&
                       !text.contains("Conversations");
            },
            kScreenDeadline))
            << "the in-call toolbar is not legible";
        EXPECT_TRUE(m_desko->running());
    }

    // Waits until desko has received the message that ends with last and
    // then nothing for the tray notifier's quiet pause: the next message
    // shows a balloon of its own (one sooner is summed up in "new messages").
    bool waitForNotifierPause(const std::string& last) {
        const bool paused = TestSupport::waitFor(
            [&] {
                struct stat log {};
                if (stat(xmppLog().c_str(), &log) != 0) return false;
                const auto quiet = std::chrono::system_clock::now() -
                                   std::chrono::system_clock::from_time_t(log.st_mtime);
                return quiet >= kNotifierQuiet &&
                       readWholeFile(xmppLog()).find(last + "<") != std::string::npos;
            },
            kMessageDeadline);
        m_desko->note("notifier's pause after \"" + last + "\"");
        return paused;
    }

    // Where pressed keys go now, for a failure's message.
    std::string keyboardFocus() {
        std::string name;
        const unsigned long id = m_desktop.focusedWindow(&name);
        return "the keyboard focus is on window " + std::to_string(id) + " \"" + name +
               "\"; desko's windows:\n" + m_desko->titles();
    }

    // Opens the Debug menu (desko started with --debug) by its mnemonic, as
    // a user would: first a click on the main window's title bar, so that
    // the keys go to desko whatever had the focus before (the window
    // manager gives none back when a window that had it goes). The menu is
    // told by its window (a new one of desko's while it shows), so no
    // reading is needed.
    void openDebugMenu(TestSupport::DesktopWindow* menu) {
        const std::optional<TestSupport::DesktopWindow> window = m_desko->mainWindow();
        ASSERT_TRUE(window.has_value()) << "no main window";
        if (m_desktop.focusedWindow() != window->id)
            m_desko->note("before the click, " + keyboardFocus());
        ASSERT_TRUE(m_desktop.click(window->x + window->width / 2, window->y - kTitleBarMiddle));
        ASSERT_TRUE(TestSupport::waitFor([&] { return m_desktop.focusedWindow() == window->id; },
                                         kScreenDeadline))
            << "the main window does not take the keyboard focus: " << keyboardFocus();
        const std::set<unsigned long> before = windowIds();
        ASSERT_TRUE(m_desktop.pressKeys({"alt+d"}));
        ASSERT_TRUE(waitForNewWindow(before, menu)) << "no Debug menu; " << keyboardFocus();
    }

    // Turns the Debug menu's "Low Traffic" on and off again, as a user
    // would: back from low traffic, desko sends its keepalive at once
    // instead of at the next period. The menu's mnemonic takes the entry.
    void toggleLowTrafficTwice() {
        for (int toggle = 0; toggle < 2; ++toggle) {
            TestSupport::DesktopWindow menu;
            ASSERT_NO_FATAL_FAILURE(openDebugMenu(&menu));
            ASSERT_TRUE(m_desktop.pressKeys({"t"}));
            ASSERT_TRUE(TestSupport::waitFor([&] { return windowIds().count(menu.id) == 0; },
                                             kScreenDeadline))
                << "the Debug menu stays open";
        }
    }

    // Opens the sign-in form from the start page.
    void openSignInForm() {
        ASSERT_TRUE(m_desko->clickText("start-page", "Sign in", kStartDeadline))
            << "no start page with \"Sign in\"";
        // The form's page says "Sign in" as its title and on its button; the
        // address field has the keyboard focus.
        ASSERT_TRUE(m_desko->waitForText("sign-in-form", "Back", kScreenDeadline));
    }

    // The leave button's arrow menu of a call alice may end while another
    // device of hers takes part; its row choice is chosen.
    void chooseFromTheLeaveMenu(const std::string& choice, std::string* endedLine);
    std::vector<std::string> guestLink() const;
    // Opens the participants page of the call with the in-call bar's toggle
    // (tried at each place it may sit); *panel: the side panel's area,
    // *seen: what it read there.
    void openParticipantsPage(TestSupport::DesktopWindow* panel, TestSupport::ScreenText* seen);
    // desko in the weekly call, which alice moderates (see kModeratedCallScenario).
    void startInModeratedCall();
    // desko in the weekly call, with its participants page open.
    void openModeratedParticipantsPage(TestSupport::DesktopWindow* panel,
                                       TestSupport::ScreenText* seen);
    // The page's "Invite" drops the invitation down; its copied text names
    // the conference's video address and phone number.
    void copyInvitation(const TestSupport::DesktopWindow& panel);
    // The bridge's first line that holds each of parts, in order; empty
    // when none does by the deadline.
    std::string waitForBridgeLine(const std::vector<std::string>& parts);

    std::string m_folder;
    TestSupport::Desktop m_desktop;
    TestSupport::BridgeSimulator m_service;
    std::unique_ptr<DeskoWalker> m_desko;
};

TEST_F(DesktopWalk, TypedAddressReadsBackFromTheSignInForm) {
    m_desko->writeSettings("", "127.0.0.1:1");
    ASSERT_TRUE(m_desko->start({}));
    ASSERT_NO_FATAL_FAILURE(openSignInForm());
    ASSERT_TRUE(m_desktop.typeText("walker@example.test"));
    EXPECT_TRUE(m_desko->waitForText("address-typed", "walker@example.test", kScreenDeadline))
        << "the typed address is not legible on the form";
    EXPECT_TRUE(m_desko->running());
}

TEST_F(DesktopWalk, SignInByTypingReachesTheMainWindow) {
    ASSERT_NO_FATAL_FAILURE(startService());
    m_desko->writeSettings("", server());
    ASSERT_TRUE(m_desko->start({}));
    ASSERT_NO_FATAL_FAILURE(openSignInForm());
    ASSERT_TRUE(m_desktop.typeText(address()));
    ASSERT_TRUE(m_desktop.pressKeys({"Tab"}));
    ASSERT_TRUE(m_desktop.typeText(m_service.secret("PASS_FILE1")));
    m_desko->picture("form-filled");
    ASSERT_TRUE(m_desktop.pressKeys({"Return"}));
    ASSERT_TRUE(m_desko->waitForMainWindow("main-window", true, kSignInDeadline))
        << "desko " << (m_desko->running() ? "runs" : "ended") << "\n"
        << signInReport();
    // The home screen's toolbar with its tabs (the dark text of the light
    // new-call button is more than the OCR's threshold keeps).
    EXPECT_TRUE(m_desko->waitForScreen(
        "home-toolbar",
        [](const TestSupport::ScreenText& text) {
            return text.contains("Conversations") && text.contains("Contacts") &&
                   text.contains("Groups");
        },
        kScreenDeadline))
        << "the home toolbar is not legible";
}

TEST_F(DesktopWalk, ChatFromARosterContactShowsAlsoWhenSentOffline) {
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_EQ(befriend(), 0) << readWholeFile(m_folder + "/partner.log");
    ASSERT_EQ(sendAs("USER2", "PASS_FILE2", "walk note while offline"), 0);
    // The stored message arrives with the sign-in, maybe before the main window shows.
    ASSERT_NO_FATAL_FAILURE(startSigningIn());
    EXPECT_TRUE(m_desko->waitForBalloon("offline-message", "walk note while offline",
                                        kSignInDeadline + kMessageDeadline));
    ASSERT_TRUE(m_desko->running());
    ASSERT_TRUE(m_desko->waitForMainWindow("main-window", true, kSignInDeadline)) << signInReport();
    ASSERT_TRUE(waitForNotifierPause("walk note while offline"));
    ASSERT_EQ(sendAs("USER2", "PASS_FILE2", "walk note while online"), 0);
    EXPECT_TRUE(
        m_desko->waitForBalloon("online-message", "walk note while online", kMessageDeadline));
    EXPECT_TRUE(m_desko->running());
    EXPECT_TRUE(m_desko->waitForMainWindow("still-signed-in", true, kScreenDeadline));
    // bob's own-account lists are his alone: none of them reaches alice,
    // although she is his contact and asks for the lists' notifications.
    EXPECT_EQ(m_desko->log().find(" list; todo: make sure this doesn't happen"), std::string::npos)
        << m_desko->logFile();
}

// bob is in alice's roster by his address alone; the bridge's directory
// knows him as "Bob Marley" (tools/local-service/bridge_sim/scenarios/demo.json).
TEST_F(DesktopWalk, ChatBalloonNamesTheSenderAsTheDirectoryDoes) {
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_EQ(befriend(), 0) << readWholeFile(m_folder + "/partner.log");
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    ASSERT_EQ(sendAs("USER2", "PASS_FILE2", "walk note from a named sender"), 0);
    EXPECT_TRUE(m_desko->waitForBalloon("named-sender", "Bob Marley", kMessageDeadline));
    EXPECT_TRUE(m_desko->running());
}

// alice's roster names bob "Bobby Roster" (the directory knows him as
// "Bob Marley"): the balloon names him as the roster does.
TEST_F(DesktopWalk, ChatBalloonNamesTheSenderAsTheRosterDoes) {
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_EQ(befriend("Bobby Roster"), 0) << readWholeFile(m_folder + "/partner.log");
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    ASSERT_EQ(sendAs("USER2", "PASS_FILE2", "walk note from a roster name"), 0);
    EXPECT_TRUE(m_desko->waitForBalloon("roster-named-sender", "Bobby Roster", kMessageDeadline));
    EXPECT_TRUE(m_desko->running());
}

TEST_F(DesktopWalk, ChatFloodFromAStrangerLeavesDeskoRunning) {
    ASSERT_NO_FATAL_FAILURE(startService());
    // bob is not in alice's roster here: a stranger to her.
    ASSERT_EQ(sendAs("USER2", "PASS_FILE2", "walk flood offline", 100), 0);
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    ASSERT_EQ(sendAs("USER2", "PASS_FILE2", "walk flood online", 100), 0);
    // Balloons are limited per burst: a message shows only after a quiet
    // pause (kQuietMs of the tray notifier, 3 s) since the one before. The
    // first marker goes once desko has taken in the whole flood and then
    // heard nothing for that pause.
    EXPECT_TRUE(waitForNotifierPause("walk flood online 100")) << "desko did not take in the flood";
    // Each try is one more message; a marker's balloon that shows late, in
    // the next try, shows the same.
    bool marked = false;
    for (int attempt = 1; attempt <= 6 && !marked && m_desko->running(); ++attempt) {
        const std::string marker = "walk marker " + std::to_string(attempt);
        ASSERT_EQ(sendAs("USER2", "PASS_FILE2", marker), 0);
        marked = m_desko->waitForBalloon("marker-" + std::to_string(attempt), "walk marker",
                                         seconds(15));
    }
    EXPECT_TRUE(marked) << "no single message was shown after the flood";
    EXPECT_TRUE(m_desko->running());
    EXPECT_TRUE(m_desko->waitForMainWindow("still-signed-in", true, kScreenDeadline));
}

TEST_F(DesktopWalk, ReconnectsAfterTheXmppServerRestarts) {
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_EQ(befriend(), 0) << readWholeFile(m_folder + "/partner.log");
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    const std::string restart = TestSupport::sourceDir() +
                                "/tools/local-service/prosody-restart.sh '" + m_service.folder() +
                                "' ";
    ASSERT_EQ(TestSupport::runCommand(restart + "stop >/dev/null 2>&1"), 0);
    // The home screen's quality bar tells the user while desko retries.
    const std::string lost = "Connection to the server lost";
    EXPECT_TRUE(m_desko->waitForText("server-stopped", lost, kScreenDeadline))
        << "no lost-connection bar";
    ASSERT_EQ(TestSupport::runCommand(restart + "start >/dev/null 2>&1"), 0);
    // bob sees alice's desko available again: it signed in anew.
    const std::string presence = "presence --jid " + address("USER2") + " --password-file '" +
                                 m_service.value("PASS_FILE2") + "' --of " + address() +
                                 " --deadline " + std::to_string(kReconnectDeadline.count());
    EXPECT_EQ(partner(presence), 0) << "desko did not come back online";
    EXPECT_TRUE(m_desko->running());
    EXPECT_TRUE(m_desko->waitForMainWindow("signed-in-again", true, kSignInDeadline))
        << signInReport();
    // Back with the bridge, the bar goes.
    EXPECT_TRUE(m_desko->waitForScreen(
        "bar-gone", [&](const TestSupport::ScreenText& text) { return !text.contains(lost); },
        kScreenDeadline))
        << "the lost-connection bar stayed";
}

TEST_F(DesktopWalk, SignedInAgainWithoutTypingAfterTheBridgeRestarts) {
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startSignedIn({"--debug"}));
    const std::string bridgeLog = m_service.value("BRIDGE_LOG");
    const size_t hellos = occurrences(readWholeFile(bridgeLog), "clientHello from " + address());
    ASSERT_GE(hellos, 1u);
    const std::string relaunch = bridgeCommandLine();
    ASSERT_FALSE(relaunch.empty());
    const size_t keepalivesBefore = occurrences(readWholeFile(xmppLog()), "<clientKeepalive");
    ASSERT_NO_FATAL_FAILURE(stopBridge());
    // desko finds the bridge gone with its next keepalive, which the way
    // back from low traffic sends at once (the periodic one would come
    // within 30 s).
    ASSERT_NO_FATAL_FAILURE(toggleLowTrafficTwice());
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            return occurrences(readWholeFile(xmppLog()), "<clientKeepalive") > keepalivesBefore;
        },
        kBridgeLossDeadline))
        << "no keepalive went out while the bridge was away";
    m_desko->picture("bridge-lost");
    // The bridge comes back with the same component name and scenario.
    ASSERT_NO_FATAL_FAILURE(startBridge(relaunch));
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            return occurrences(readWholeFile(bridgeLog), "clientHello from " + address()) > hellos;
        },
        kBridgeRetryDeadline))
        << "desko sent no hello to the bridge once it was back";
    EXPECT_TRUE(m_desko->waitForMainWindow("signed-in-again", true, kScreenDeadline));
    EXPECT_TRUE(m_desko->running());
}

// A link handed over right after the bridge restarted, before any
// keepalive found the bridge's session gone: the bridge refuses the lookup
// for want of a hello, desko says hello again and joins, with no "No
// conference was found" message.
TEST_F(DesktopWalk, LinkAfterTheBridgeRestartsJoins) {
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    const std::string relaunch = bridgeCommandLine();
    ASSERT_FALSE(relaunch.empty());
    ASSERT_NO_FATAL_FAILURE(stopBridge());
    ASSERT_NO_FATAL_FAILURE(startBridge(relaunch));
    EXPECT_EQ(m_desko->handOver({std::string("tavrin:") + kConferenceUri}), 0)
        << readWholeFile(m_folder + "/desko-second.log");
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return m_desko->titles().find(kConferenceName) != std::string::npos; },
        kMessageDeadline))
        << "window titles:\n"
        << m_desko->titles() << "bridge log:\n"
        << readWholeFile(bridgeFolder() + "/bridge-sim.log");
    m_desko->picture("joined-after-bridge-restart");
    EXPECT_TRUE(m_desko->running());
}

// The call bridge stopped during a joined call: the call view says that
// the call is interrupted instead of dropping to the home screen, and once
// the bridge is back desko joins the same call again by itself.
TEST_F(DesktopWalk, CallInterruptedByTheBridgeIsJoinedAgainWhenItReturns) {
    ASSERT_NO_FATAL_FAILURE(startService());
    // The link comes with the start: desko joins once it has found the bridge.
    ASSERT_NO_FATAL_FAILURE(startSignedIn({"--debug", std::string("tavrin:") + kConferenceUri}));
    const std::string bridgeLog = m_service.value("BRIDGE_LOG");
    const std::string joinLine = "callConference from " + address();
    ASSERT_TRUE(m_desko->waitForScreen(
        "joined",
        [](const TestSupport::ScreenText& text) {
            return text.contains("Leave") && text.contains(kConferenceName);
        },
        kMessageDeadline))
        << "window titles:\n"
        << m_desko->titles();
    const size_t joins = occurrences(readWholeFile(bridgeLog), joinLine);
    ASSERT_GE(joins, 1u);
    const std::string relaunch = bridgeCommandLine();
    ASSERT_FALSE(relaunch.empty());
    ASSERT_NO_FATAL_FAILURE(stopBridge());
    // The next keepalive finds the bridge gone; the way back from low
    // traffic sends it at once.
    ASSERT_NO_FATAL_FAILURE(toggleLowTrafficTwice());
    EXPECT_TRUE(m_desko->waitForScreen(
        "call-interrupted",
        [](const TestSupport::ScreenText& text) {
            return text.contains("Call interrupted") && text.contains("Leave");
        },
        kBridgeLossDeadline))
        << "the call view does not say that the call is interrupted\n"
        << lastLines(m_folder + "/desko.log", 40);
    ASSERT_NO_FATAL_FAILURE(startBridge(relaunch));
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return occurrences(readWholeFile(bridgeLog), joinLine) > joins; },
        kBridgeRetryDeadline))
        << "desko did not join the call again once the bridge was back\n"
        << lastLines(m_folder + "/desko.log", 40) << lastLines(bridgeLog, 20);
    EXPECT_TRUE(m_desko->waitForScreen(
        "call-joined-again",
        [](const TestSupport::ScreenText& text) {
            return text.contains("In call") && text.contains(kConferenceName) &&
                   text.contains("Leave") && !text.contains("interrupted");
        },
        kScreenDeadline))
        << "the call view does not show the call joined again\n"
        << lastLines(m_folder + "/desko.log", 40);
    EXPECT_TRUE(m_desko->running());
}

// A link handed to the running desko by a second start joins its
// conference there; the second start ends at once. The running one may
// have been started as a new process (tools/run.sh starts it so): it still
// takes the links of later starts.
TEST_F(DesktopWalk, LinkHandedToTheRunningInstanceJoins) {
    handedLinkJoins({});
}

TEST_F(DesktopWalk, LinkHandedToAnInstanceStartedAsNewProcessJoins) {
    handedLinkJoins({"--newProcess"});
}

TEST_F(DesktopWalk, UnknownLinkShowsAMessage) {
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    EXPECT_EQ(m_desko->handOver({"tavrin:nosuchroom@example.test"}), 0)
        << readWholeFile(m_folder + "/desko-second.log");
    // The message names the link: "No conference was found for the link ...".
    EXPECT_TRUE(m_desko->waitForScreen(
        "unknown-link",
        [](const TestSupport::ScreenText& text) {
            return text.contains("No conference was found") &&
                   text.contains("nosuchroom@example.test");
        },
        kMessageDeadline))
        << "no message about the unknown link";
    EXPECT_TRUE(m_desko->running());
}

// A link to a conference with a passcode: the starting-call screen asks for
// it (the hint in the field: a centred hint hides while the field has the
// focus, so the field does not take it by itself), says so when a wrong one
// is refused, and the right one joins the call. Neither is ever logged.
TEST_F(DesktopWalk, PasscodeIsAskedForAndAWrongOneIsRefused) {
    // Long enough not to turn up in a log by chance.
    constexpr const char* kWrongPasscode = "86420975";
    constexpr const char* kRoomUri = "design@example.test";
    constexpr const char* kRoomName = "Design review room";
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    EXPECT_EQ(m_desko->handOver({std::string("tavrin:") + kRoomUri}), 0)
        << readWholeFile(m_folder + "/desko-second.log");
    TestSupport::ScreenText seen;
    ASSERT_TRUE(m_desko->waitForScreen(
        "passcode-page",
        [&](const TestSupport::ScreenText& text) {
            return text.contains("Continue") && text.contains(kRoomName);
        },
        kMessageDeadline, &seen))
        << "no passcode question; read:\n"
        << seen.text() << "\nwindow titles:\n"
        << m_desko->titles();
    EXPECT_FALSE(seen.contains("isn't correct")) << "a passcode nobody typed is called wrong";
    // The field (280x32) lies under the conference's name; its hint, dark
    // on white, is read inside the field alone: the OCR loses dark words in
    // a white box on the dark screen.
    const auto name = seen.find(kRoomName);
    ASSERT_TRUE(name.has_value());
    TestSupport::DesktopWindow field;
    field.x = name->x - 135;
    field.y = name->y + 59;
    field.width = 270;
    field.height = 24;
    EXPECT_TRUE(m_desko->clickText("passcode-field", "Type the passcode", kScreenDeadline, &field))
        << "the passcode field has no legible hint";
    ASSERT_TRUE(m_desktop.typeText(kWrongPasscode));
    ASSERT_TRUE(m_desktop.pressKeys({"Return"}));
    EXPECT_TRUE(m_desko->waitForScreen(
        "passcode-refused",
        [](const TestSupport::ScreenText& text) { return text.contains("passcode isn't correct"); },
        kMessageDeadline, &seen))
        << "the refused passcode is not said; read:\n"
        << seen.text();
    ASSERT_TRUE(m_desktop.typeText("2468"));
    ASSERT_TRUE(m_desktop.pressKeys({"Return"}));
    EXPECT_TRUE(m_desko->waitForScreen(
        "passcode-joined",
        [&](const TestSupport::ScreenText& text) {
            return text.contains("In call") && text.contains(kRoomName) && text.contains("Leave") &&
                   !text.contains("passcode");
        },
        kMessageDeadline, &seen))
        << "the right passcode did not join; read:\n"
        << seen.text() << "\n"
        << lastLines(m_folder + "/desko.log", 30);
    EXPECT_TRUE(m_desko->running());
    // Neither passcode is written anywhere: desko's output, its XMPP
    // traffic log, the second start's output, its data folders.
    m_desko->stop();
    // The right one (the scenario's) is short: found as a word of its own.
    const std::regex passcodes(std::string("(^|[^0-9A-Za-z])(2468|") + kWrongPasscode +
                               ")($|[^0-9A-Za-z])");
    size_t searched = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".png") continue;
        ++searched;
        const std::string text = readWholeFile(entry.path().string());
        std::smatch found;
        EXPECT_FALSE(std::regex_search(text, found, passcodes))
            << entry.path() << " holds a passcode: ..." << found.str(0) << "...";
    }
    EXPECT_GE(searched, 3u) << "desko.log, xmpp.log and desko-second.log at least";
    EXPECT_NE(readWholeFile(xmppLog()).find("passcode"), std::string::npos)
        << "the XMPP log shows no join with a passcode, so it proves nothing";
}

// The media side starts with the program: the framework registers, the
// service's TURN answer reaches the media layer, and the diagnostics report
// (debug menu) carries the media layer's sections.
TEST_F(DesktopWalk, MediaSideStartsAndTheDiagnosticsCarryItsSections) {
    ASSERT_NO_FATAL_FAILURE(startService());
    m_desko->writeSettings(address(), server());
    ASSERT_TRUE(m_desko->start({"--passwordFile=" + m_service.value("PASS_FILE1"), "--debug",
                                "--xmppLogging=" + xmppLog()}));
    ASSERT_TRUE(m_desko->waitForMainWindow("main-window", true, kSignInDeadline))
        << "no main window; desko " << (m_desko->running() ? "runs" : "ended") << "\n"
        << signInReport();
    EXPECT_NE(m_desko->log().find("Media framework Register received"), std::string::npos)
        << m_desko->log();
    // The Debug button's small text is beyond the OCR: its mnemonic opens it.
    TestSupport::DesktopWindow menu;
    ASSERT_NO_FATAL_FAILURE(openDebugMenu(&menu));
    ASSERT_TRUE(m_desko->clickText("dump-diagnostics", "diagnostic information", kScreenDeadline))
        << "no diagnostics entry in the Debug menu";
    // The window writes its report to diagnostic_dump in desko's data folder.
    const std::string turnLine = "TURN server 127.0.0.1:" + m_service.value("TURN_PORT") + "\n";
    std::string dump;
    const bool written = TestSupport::waitFor(
        [&] {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder)) {
                if (entry.path().filename() != "diagnostic_dump") continue;
                dump = readWholeFile(entry.path().string());
                return dump.find("========= Media Debug =========") != std::string::npos;
            }
            return false;
        },
        kScreenDeadline);
    m_desko->picture("diagnostics-window");
    ASSERT_TRUE(written) << "no diagnostics report with the media sections";
    const char* inOrder[] = {
        "=========== TURN ============",        "Local interface 127.0.0.1 ",
        "======== OS & CPU =========",          "WindowsVer Major ",
        "======== Media Diagnostics =========", "========= Media Debug ========="};
    size_t at = 0;
    for (const char* expected : inOrder) {
        const size_t found = dump.find(expected, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << expected << "\n"
                                            << dump;
        at = found;
    }
    EXPECT_NE(dump.find(turnLine), std::string::npos) << "the service's TURN answer:\n" << dump;
}

// A patch of a screenshot as ImageMagick reads it: the pixels' signature
// (equal patches, equal signatures) and the spread of their grey levels
// (0 for a flat colour, up to 0.5).
struct ScreenPatch {
    std::string signature;
    double spread = 0;
};

std::optional<ScreenPatch> readPatch(const std::string& png, int x, int y, int width, int height) {
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y);
    std::string output;
    if (TestSupport::runCommand("convert '" + png + "' -crop " + geometry +
                                    " +repage -colorspace Gray -format "
                                    "'%# %[fx:standard_deviation]' info: 2>/dev/null",
                                &output) != 0) {
        return std::nullopt;
    }
    std::istringstream fields(output);
    ScreenPatch patch;
    fields >> patch.signature >> patch.spread;
    if (!fields) return std::nullopt;
    return patch;
}

// The share of a block's energy that one frequency holds (Goertzel): near 1
// for a pure tone of that frequency, near 0 for silence or other sounds.
double toneShare(const int16_t* samples, size_t count, double frequency, double rate) {
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
    double previous = 0, beforePrevious = 0, energy = 0;
    for (size_t i = 0; i < count; ++i) {
        const double value = samples[i];
        const double next = value + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = next;
        energy += value * value;
    }
    if (energy <= 0) return 0;
    const double power = previous * previous + beforePrevious * beforePrevious -
                         coefficient * previous * beforePrevious;
    return 2.0 * power / static_cast<double>(count) / energy;
}

// The best share a frequency reaches over 20 ms blocks (5 ms apart) of
// 16-bit mono audio at 32000 Hz, counting only blocks loud enough to hear.
double bestToneShare(const std::string& audio, double frequency) {
    constexpr size_t kBlock = 640;
    constexpr size_t kStep = 160;
    const auto* samples = reinterpret_cast<const int16_t*>(audio.data());
    const size_t count = audio.size() / 2;
    double best = 0;
    for (size_t at = 0; at + kBlock <= count; at += kStep) {
        double energy = 0;
        for (size_t i = at; i < at + kBlock; ++i) energy += double(samples[i]) * samples[i];
        if (energy / kBlock < 100.0 * 100.0) continue;  // quieter than -50 dBFS
        best = std::max(best, toneShare(samples + at, kBlock, frequency, 32000.0));
    }
    return best;
}

// Screenshots of the patch (x, y, 160 x 80) until it shows a picture that is
// not flat and changes (true), or the deadline passes; the last two stay as
// <stem>-0.png and <stem>-1.png. why: what the looks found.
bool patchMoves(TestSupport::Desktop& desktop, const std::string& stem, int x, int y,
                std::string* why) {
    std::vector<std::string> signatures;
    double spread = 0;
    int look = 0;
    const bool moving = TestSupport::waitFor(
        [&] {
            const std::string shot = stem + "-" + std::to_string(++look % 2) + ".png";
            if (!desktop.screenshot(shot)) return false;
            const std::optional<ScreenPatch> patch = readPatch(shot, x, y, 160, 80);
            if (!patch) return false;
            spread = patch->spread;
            if (spread < 0.05) return false;
            if (std::find(signatures.begin(), signatures.end(), patch->signature) ==
                signatures.end()) {
                signatures.push_back(patch->signature);
            }
            return signatures.size() >= 2;
        },
        kScreenDeadline);
    *why = "grey spread " + std::to_string(spread) + ", " + std::to_string(signatures.size()) +
           " different looks";
    return moving;
}

// Whether a recording holds each tone of the audio test (900, 1650, 700,
// 3000 and 430 Hz, 40 ms each); shares: the best share of each.
bool holdsTestTones(const std::string& audio, std::string* shares) {
    const double tones[] = {900, 1650, 700, 3000, 430};
    shares->clear();
    bool all = true;
    for (double tone : tones) {
        const double share = bestToneShare(audio, tone);
        *shares += " " + std::to_string(static_cast<int>(tone)) + " Hz: " + std::to_string(share);
        all = all && share > 0.5;
    }
    return all;
}

// A private PulseAudio daemon (tools/local-service/pulseaudio-start.sh: the
// null sink vn_sink and the source vn_mic) with a second null sink,
// walk_speakers, and a null source, walk_mic, whose descriptions
// (PulseAudio's own "Null Output" and "Null Input") differ from their names
// as a real device's do; stopped with the case.
class WalkPulseAudio {
public:
    explicit WalkPulseAudio(const std::string& folder) : m_folder(folder) {}
    ~WalkPulseAudio() {
        TestSupport::runCommand(TestSupport::sourceDir() +
                                "/tools/local-service/pulseaudio-stop.sh '" + m_folder +
                                "' >/dev/null 2>&1");
    }
    WalkPulseAudio(const WalkPulseAudio&) = delete;
    WalkPulseAudio& operator=(const WalkPulseAudio&) = delete;
    // The PULSE_SERVER value, or empty when the daemon did not start.
    std::string start() {
        std::string output;
        if (TestSupport::runCommand(TestSupport::sourceDir() +
                                        "/tools/local-service/pulseaudio-start.sh '" + m_folder +
                                        "' 2>&1",
                                    &output) != 0) {
            return std::string();
        }
        const std::string key = "PULSE_SERVER=";
        const size_t at = output.find(key);
        if (at == std::string::npos) return std::string();
        const std::string server =
            output.substr(at + key.size(), output.find('\n', at) - at - key.size());
        const std::string pactl = "PULSE_SERVER='" + server + "' pactl load-module ";
        const int loaded =
            TestSupport::runCommand(pactl + "module-null-sink sink_name=walk_speakers >/dev/null") |
            TestSupport::runCommand(pactl + "module-null-source source_name=walk_mic >/dev/null");
        return loaded == 0 ? server : std::string();
    }

private:
    std::string m_folder;
};

// What the call-device cases run desko with: the private PulseAudio daemon
// (its address in PULSE_SERVER) and desko's fake camera in place of V4L2
// (read once at desko's start); both go with the case.
class CallDeviceSystem {
public:
    explicit CallDeviceSystem(const std::string& folder)
        : m_pulse(folder),
          m_server(m_pulse.start()),
          m_audio("PULSE_SERVER", m_server.empty() ? nullptr : m_server.c_str()),
          m_camera("DESKO_FAKE_CAMERA", "Walk Camera") {}
    // The PULSE_SERVER value, or empty when the daemon did not start.
    const std::string& pulseServer() const { return m_server; }

private:
    WalkPulseAudio m_pulse;
    std::string m_server;
    TestSupport::ScopedEnv m_audio;
    TestSupport::ScopedEnv m_camera;
};

// The user menu of the main window: the settings button is the last of
// the home bar (44 pixels high); the menu fills the side panel beneath it
// (270 pixels wide), the self view at its top, the call devices below.
class UserMenu {
public:
    UserMenu(DeskoWalker& desko, TestSupport::Desktop& desktop)
        : m_desko(desko), m_desktop(desktop) {}

    // The menu's call devices are legible.
    static bool shown(const TestSupport::ScreenText& text) {
        return text.contains("Camera") && text.contains("Microphone") && text.contains("Speakers");
    }
    // No internal device name or catalogue key shows.
    static bool nothingInternal(const TestSupport::ScreenText& text) {
        return !text.contains("lan_") && !text.contains("walk_speakers") &&
               !text.contains("walk_mic");
    }

    // Clicks the main window at a point measured from its top right corner.
    bool clickMainWindow(int fromRight, int fromTop, int button) {
        for (const TestSupport::DesktopWindow& w : m_desko.windows()) {
            if (w.width >= 700 && w.height >= 500)
                return m_desktop.click(w.x + w.width - fromRight, w.y + fromTop, button);
        }
        return false;
    }
    bool toggle() { return clickMainWindow(28, 22, 1); }

    // The side panel's columns of the main window (and its frame), where the
    // menu shows: the menu's steps read only these (a reading's cost grows
    // with its pixels); empty without a main window.
    TestSupport::DesktopWindow panel() {
        TestSupport::DesktopWindow area;
        for (const TestSupport::DesktopWindow& w : m_desko.windows()) {
            if (w.width < 700 || w.height < 500) continue;
            area.x = w.x + w.width - kPanelWidth;
            area.y = w.y;
            area.width = kPanelWidth + kFrame;
            area.height = w.height + kFrame;
        }
        return area;
    }

    // Opens the menu and scrolls it down to its call devices (the panel is
    // taller than the window) until they show and check holds; seen (when
    // given) gets the text read.
    bool open(const std::string& name,
              const std::function<bool(const TestSupport::ScreenText&)>& check,
              TestSupport::ScreenText* seen = nullptr) {
        if (!toggle()) return false;
        const TestSupport::DesktopWindow area = panel();
        // The panel's title (the menu keeps where it was scrolled to).
        if (!m_desko.waitForText(name + "-opened", "Settings", kScreenDeadline, &area)) {
            return false;
        }
        for (int i = 0; i < 4; ++i) clickMainWindow(130, 300, 5);
        return m_desko.waitForScreen(
            name, [&](const TestSupport::ScreenText& text) { return shown(text) && check(text); },
            kScreenDeadline, seen, &area);
    }
    bool closed(const std::string& name) {
        const TestSupport::DesktopWindow area = panel();
        return m_desko.waitForScreen(
            name, [](const TestSupport::ScreenText& text) { return !text.contains("Settings"); },
            kScreenDeadline, nullptr, &area);
    }
    // Clicks the button right of the box under a label (the box is 190
    // pixels wide, the button 48 beside it) as the screen shows it now, or
    // as known shows it when given (a screen already read).
    bool clickBesideBox(const std::string& name, const std::string& labelText,
                        const TestSupport::ScreenText* known = nullptr) {
        const TestSupport::DesktopWindow area = panel();
        const TestSupport::ScreenText now = known ? *known : m_desko.step(name, &area);
        const auto label = now.find(labelText);
        return label && m_desktop.click(label->x + 195, label->y + 40);
    }

private:
    static constexpr int kPanelWidth = 270;
    static constexpr int kFrame = 8;

    DeskoWalker& m_desko;
    TestSupport::Desktop& m_desktop;
};

// At the default window size (800x600) each control of the settings panel
// can be reached: the panel scrolls down to its last button, and each
// control's text shows on the way.
TEST_F(DesktopWalk, SettingsPanelScrollsToEachControl) {
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    UserMenu menu(*m_desko, m_desktop);
    ASSERT_TRUE(menu.toggle());
    const TestSupport::DesktopWindow area = menu.panel();
    ASSERT_TRUE(m_desko->waitForText("settings-opened", "Settings", kScreenDeadline, &area));
    const std::vector<std::string> controls = {"Sign out", "Camera",       "Microphone",
                                               "Speakers", "Online help",  "Diagnostic information",
                                               "About",    "More settings"};
    std::set<std::string> seen;
    for (int page = 0; page < 8 && seen.size() < controls.size(); ++page) {
        const TestSupport::ScreenText text =
            m_desko->step("settings-page-" + std::to_string(page), &area);
        for (const std::string& control : controls) {
            if (text.contains(control)) seen.insert(control);
        }
        for (int i = 0; i < 2; ++i) menu.clickMainWindow(130, 300, 5);
    }
    std::string missed;
    for (const std::string& control : controls) {
        if (!seen.count(control)) missed += " \"" + control + "\"";
    }
    EXPECT_EQ(missed, "") << "out of reach at 800x600";
}

// The call devices of the user menu list the system's devices by the names
// the user knows (the camera's name, the default device under a name of
// its own), and no internal name or catalogue key shows.
TEST_F(DesktopWalk, CallDevicesListTheSystemsDevices) {
    CallDeviceSystem system(m_folder);
    ASSERT_FALSE(system.pulseServer().empty()) << "no PulseAudio daemon";
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    UserMenu menu(*m_desko, m_desktop);
    TestSupport::ScreenText seen;
    ASSERT_TRUE(menu.open(
        "user-menu",
        [](const TestSupport::ScreenText& text) {
            return text.contains("Walk Camera") && text.contains("Default device");
        },
        &seen))
        << "no call devices with the fake camera and the default device";
    EXPECT_TRUE(UserMenu::nothingInternal(seen));
}

// A device taken from a list (the sinks' and sources' descriptions) is
// stored in the settings by its identity, and the boxes show the choices
// when the menu is opened again.
TEST_F(DesktopWalk, CallDeviceChoiceIsStoredAndShownAgain) {
    CallDeviceSystem system(m_folder);
    ASSERT_FALSE(system.pulseServer().empty()) << "no PulseAudio daemon";
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    UserMenu menu(*m_desko, m_desktop);
    TestSupport::ScreenText seen;
    ASSERT_TRUE(menu.open(
        "user-menu",
        [](const TestSupport::ScreenText& text) { return text.contains("Default device"); }, &seen))
        << "no call devices";

    // Each box is the first thing under its label: open it, read the list,
    // take the device.
    struct Choice {
        const char* label;
        const char* list;    // a step name
        const char* device;  // what the list shows
        const char* stored;  // the identity kept in the settings
    } choices[] = {
        {"Speakers", "speaker-list", "Null Output", "sink=walk_speakers\n"},
        {"Microphone", "microphone-list", "Null Input", "source=walk_mic\n"},
    };
    for (const Choice& choice : choices) {
        // The first box as the opened menu showed it; the next once the
        // list before it has closed.
        const TestSupport::DesktopWindow panel = menu.panel();
        const TestSupport::ScreenText now =
            &choice == choices ? seen : m_desko->step(std::string(choice.list) + "-closed", &panel);
        const auto label = now.find(choice.label);
        ASSERT_TRUE(label.has_value()) << "no " << choice.label << " label";
        ASSERT_TRUE(m_desktop.click(label->x + 60, label->y + 35));
        // The list opens under its box, within the panel.
        ASSERT_TRUE(m_desko->clickText(choice.list, choice.device, kScreenDeadline, &panel))
            << "the " << choice.label << " list does not show " << choice.device;
        std::string settings;
        EXPECT_TRUE(TestSupport::waitFor(
            [&] {
                for (const auto& entry :
                     std::filesystem::recursive_directory_iterator(m_folder + "/home/config")) {
                    if (entry.path().extension() != ".conf") continue;
                    settings = readWholeFile(entry.path().string());
                    if (settings.find(choice.stored) != std::string::npos) return true;
                }
                return false;
            },
            kScreenDeadline))
            << "not stored: " << choice.stored << "\n"
            << settings;
    }
    const TestSupport::DesktopWindow panel = menu.panel();
    EXPECT_TRUE(UserMenu::nothingInternal(m_desko->step("user-menu-chosen", &panel)));

    // Closed and opened again: the boxes show the choices.
    ASSERT_TRUE(menu.toggle());
    ASSERT_TRUE(menu.closed("user-menu-closed"));
    ASSERT_TRUE(menu.open(
        "user-menu-again",
        [](const TestSupport::ScreenText& text) {
            return text.contains("Null Input") && text.contains("Null Output") &&
                   text.contains("Walk Camera");
        },
        &seen))
        << "the choices are not shown again";
    EXPECT_TRUE(UserMenu::nothingInternal(seen));
}

// The menu's self view shows the camera's moving picture, and the camera
// settings open the camera dialog.
TEST_F(DesktopWalk, SelfViewMovesAndTheCameraSettingsOpenTheCameraDialog) {
    CallDeviceSystem system(m_folder);
    ASSERT_FALSE(system.pulseServer().empty()) << "no PulseAudio daemon";
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    UserMenu menu(*m_desko, m_desktop);

    // The self view at the top of the menu shows the camera's picture (the
    // fake camera's moving pattern): looks at the area between the sign-out
    // button and the camera's label find a picture that is not flat and
    // that changes.
    ASSERT_TRUE(menu.toggle());
    const TestSupport::DesktopWindow panel = menu.panel();
    TestSupport::ScreenText top;
    ASSERT_TRUE(m_desko->waitForScreen(
        "self-view-opened",
        [](const TestSupport::ScreenText& text) {
            return text.contains("Sign out") && text.contains("Camera");
        },
        kScreenDeadline, &top, &panel));
    const auto signOut = top.find("Sign out");
    const auto cameraLabel = top.find("Camera");
    ASSERT_TRUE(signOut.has_value() && cameraLabel.has_value());
    ASSERT_GT(cameraLabel->y - signOut->y, 120) << "no room for the self view";
    const int patchX = signOut->x - 80;
    const int patchY = (signOut->y + cameraLabel->y) / 2 - 40;
    std::string looks;
    EXPECT_TRUE(patchMoves(m_desktop, m_folder + "/self-view", patchX, patchY, &looks))
        << "the self view shows no moving picture (" << looks << ")";
    EXPECT_FALSE(m_desko->step("self-view-shown", &panel).contains("No picture"));
    ASSERT_TRUE(menu.toggle());
    ASSERT_TRUE(menu.closed("self-view-closed"));

    // The camera-settings button opens the camera dialog: the camera's
    // name, its picture and the video quality; Close ends it.
    TestSupport::ScreenText seen;
    ASSERT_TRUE(menu.open(
        "user-menu",
        [](const TestSupport::ScreenText& text) { return text.contains("Walk Camera"); }, &seen))
        << "no call devices with the fake camera";
    std::set<unsigned long> before;
    for (const TestSupport::DesktopWindow& window : m_desko->windows()) before.insert(window.id);
    ASSERT_TRUE(menu.clickBesideBox("camera-settings-closed", "Camera", &seen));
    // The dialog is a window of its own: only it (and its frame's title) is read.
    TestSupport::DesktopWindow dialog;
    ASSERT_TRUE(TestSupport::waitFor(
        [&] {
            for (const TestSupport::DesktopWindow& window : m_desko->windows()) {
                if (before.count(window.id) == 0 && window.width >= 200 && window.height >= 150) {
                    dialog = window;
                    return true;
                }
            }
            return false;
        },
        kScreenDeadline))
        << "no camera dialog window";
    dialog.x = std::max(0, dialog.x - 8);
    dialog.y = std::max(0, dialog.y - 30);
    dialog.width += 16;
    dialog.height += 38;
    ASSERT_TRUE(m_desko->waitForScreen(
        "camera-settings",
        [](const TestSupport::ScreenText& text) {
            return text.contains("Camera settings") && text.contains("Video quality") &&
                   text.contains("Close") && text.contains("Walk Camera");
        },
        kScreenDeadline, &seen, &dialog))
        << "no camera dialog";
    EXPECT_TRUE(UserMenu::nothingInternal(seen));
    ASSERT_TRUE(m_desko->clickText("camera-settings-close", "Close", kScreenDeadline, &dialog));
    EXPECT_TRUE(m_desko->waitForScreen(
        "camera-settings-gone",
        [](const TestSupport::ScreenText& text) {
            return !text.contains("Video quality") && text.contains("Speakers");
        },
        kScreenDeadline));
}

// The devices a user chose before (stored in the settings) are desko's
// choice at its next start: the boxes show them, and the speaker-test
// button plays the test tones on the chosen speakers.
TEST_F(DesktopWalk, StoredSpeakersAreChosenAtStartAndPlayTheSpeakerTest) {
    CallDeviceSystem system(m_folder);
    ASSERT_FALSE(system.pulseServer().empty()) << "no PulseAudio daemon";
    ASSERT_NO_FATAL_FAILURE(startService());
    m_desko->writeSettings(address(), server(), "[audio]\nsink=walk_speakers\nsource=walk_mic\n");
    ASSERT_TRUE(m_desko->start(
        {"--passwordFile=" + m_service.value("PASS_FILE1"), "--xmppLogging=" + xmppLog()}));
    ASSERT_TRUE(m_desko->waitForMainWindow("main-window", true, kSignInDeadline))
        << "no main window; desko " << (m_desko->running() ? "runs" : "ended") << "\n"
        << signInReport();
    UserMenu menu(*m_desko, m_desktop);
    TestSupport::ScreenText seen;
    ASSERT_TRUE(menu.open(
        "user-menu",
        [](const TestSupport::ScreenText& text) {
            return text.contains("Null Input") && text.contains("Null Output");
        },
        &seen))
        << "the stored choices are not shown";
    EXPECT_TRUE(UserMenu::nothingInternal(seen));

    // What walk_speakers plays (read from its monitor) holds each of the
    // test tones. The button is pressed again every few seconds until the
    // recording, which starts on its own time, has caught a whole test.
    const std::string recording = m_folder + "/speaker-test.raw";
    ASSERT_EQ(TestSupport::runCommand("PULSE_SERVER='" + system.pulseServer() +
                                      "' timeout 60 parec -d walk_speakers.monitor --raw "
                                      "--format=s16le --rate=32000 --channels=1 > '" +
                                      recording + "' 2>/dev/null &"),
              0);
    std::string shares;
    auto lastPress = std::chrono::steady_clock::now() - seconds(10);
    int presses = 0;
    const bool heard = TestSupport::waitFor(
        [&] {
            if (std::chrono::steady_clock::now() - lastPress > seconds(3)) {
                // The menu stays as it was read: the button stays where it was.
                if (!menu.clickBesideBox("speaker-test-" + std::to_string(++presses), "Speakers",
                                         &seen))
                    return false;
                lastPress = std::chrono::steady_clock::now();
            }
            return holdsTestTones(readWholeFile(recording), &shares);
        },
        seconds(45));
    EXPECT_TRUE(heard) << "the speakers did not play the test tones (" << presses
                       << " presses; best shares" << shares << ")";
    if (heard) std::filesystem::remove(recording);  // kept to look at when not
}

// What one thread of a process has used so far: its CPU seconds (user and
// system) and how often it went to sleep of its own accord (its voluntary
// context switches: each is a wake-up to come).
struct ThreadUse {
    std::string name;
    double cpu = 0;
    long sleeps = 0;
};

// Each thread of a process by its id; empty when the process is gone.
std::map<int, ThreadUse> threadUses(int pid) {
    std::map<int, ThreadUse> uses;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const std::string stat = readWholeFile(task.path().string() + "/stat");
        const size_t nameEnd = stat.rfind(')');
        const size_t nameStart = stat.find('(');
        if (nameEnd == std::string::npos || nameStart == std::string::npos) continue;
        ThreadUse use;
        use.name = stat.substr(nameStart + 1, nameEnd - nameStart - 1);
        // After the name: the state, then utime and stime as the 12th and 13th fields.
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string field;
        for (int i = 1; i <= 13 && fields >> field; ++i) {
            if (i >= 12)
                use.cpu += std::atof(field.c_str()) / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
        std::istringstream status(readWholeFile(task.path().string() + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                use.sleeps = std::atol(line.c_str() + 24);
        }
        uses[std::stoi(task.path().filename().string())] = use;
    }
    return uses;
}

// What desko did at rest over a window: the share of a core it used, and
// its GUI thread's (the main thread's) share and wake-ups a second.
struct RestFigures {
    double seconds = 0;
    double share = 0;
    double guiShare = 0;
    double guiWakes = 0;
};

// Watches desko at rest (signed in, the home page) for the window and
// prints what it used, with its busiest threads, for a person to compare:
// a sanitizer build on a shared machine is no measure of speed.
RestFigures measureRest(int pid, std::chrono::seconds window, const char* setting) {
    const auto begun = std::chrono::steady_clock::now();
    const std::map<int, ThreadUse> before = threadUses(pid);
    std::this_thread::sleep_for(window);
    const std::map<int, ThreadUse> after = threadUses(pid);
    RestFigures figures;
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    std::vector<std::pair<double, std::string>> busiest;
    for (const auto& [id, use] : after) {
        const auto was = before.find(id);
        const double cpu = use.cpu - (was != before.end() ? was->second.cpu : 0);
        const long sleeps = use.sleeps - (was != before.end() ? was->second.sleeps : 0);
        const double share = 100 * cpu / figures.seconds;
        figures.share += share;
        if (id == pid) {
            figures.guiShare = share;
            figures.guiWakes = static_cast<double>(sleeps) / figures.seconds;
        } else if (cpu > 0) {
            busiest.emplace_back(share, use.name + " " + std::to_string(id));
        }
    }
    std::sort(busiest.rbegin(), busiest.rend());
    std::string others;
    for (size_t i = 0; i < busiest.size() && i < 4; ++i) {
        char text[128];
        std::snprintf(text, sizeof text, ", %s %.2f %%", busiest[i].second.c_str(),
                      busiest[i].first);
        others += text;
    }
    std::printf(
        "desko at rest %s: %.2f %% of a core over %.0f s (threads: GUI %.2f %%, %.1f "
        "wakes a second%s)\n",
        setting, figures.share, figures.seconds, figures.guiShare, figures.guiWakes,
        others.c_str());
    return figures;
}

// The GUI thread at rest sleeps until something happens: the focused
// search box's blinking cursor (twice a second) and the media layer's
// reports (once a second) wake it, no animation nobody sees. A count, not a
// time: the timers it stands for fire as often on a slow machine.
constexpr double kRestGuiWakesPerSecond = 10;

// The sound streams programs have open on the daemon (playback streams,
// then recordings), one a line; the daemon's own module streams left out.
std::string clientStreams(const std::string& pulseServer) {
    std::string listed;
    TestSupport::runCommand("PULSE_SERVER='" + pulseServer +
                                "' pactl list short sink-inputs 2>&1; PULSE_SERVER='" +
                                pulseServer + "' pactl list short source-outputs 2>&1",
                            &listed);
    std::istringstream lines(listed);
    std::string streams;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("module-") == std::string::npos) streams += line + "\n";
    }
    return streams;
}

// At rest (signed in, the home page, no call) desko keeps no sound stream
// open: an open stream wakes it and the sound server every few
// milliseconds, and its GUI thread sleeps. The settings panel's level meter
// opens the microphone while it shows. What desko used at rest is printed.
TEST_F(DesktopWalk, AtRestNoSoundStreamIsOpenUntilTheLevelMeterShows) {
    CallDeviceSystem system(m_folder);
    ASSERT_FALSE(system.pulseServer().empty()) << "no PulseAudio daemon";
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    // The home page as it stays; the minute at rest is also the time the
    // media side has to settle.
    m_desko->picture("at-rest");
    const RestFigures rest =
        measureRest(m_desko->process().pid(), seconds(60), "with a sound server");
    EXPECT_GT(rest.seconds, 0) << "no CPU figures of desko";
    EXPECT_LT(rest.guiWakes, kRestGuiWakesPerSecond) << "the GUI thread is woken at rest";
    m_desko->note("rest measured");
    EXPECT_EQ(clientStreams(system.pulseServer()), "") << "sound streams open at rest";

    // The level meter of the open settings panel records; closed, it stops.
    UserMenu menu(*m_desko, m_desktop);
    ASSERT_TRUE(menu.open("user-menu", [](const TestSupport::ScreenText&) { return true; }))
        << "no call devices in the user menu";
    EXPECT_TRUE(TestSupport::waitFor([&] { return !clientStreams(system.pulseServer()).empty(); },
                                     kScreenDeadline))
        << "no recording while the level meter shows";
    ASSERT_TRUE(menu.toggle());
    ASSERT_TRUE(menu.closed("user-menu-closed"));
    EXPECT_TRUE(TestSupport::waitFor([&] { return clientStreams(system.pulseServer()).empty(); },
                                     kScreenDeadline))
        << "streams left open after the menu closed:\n"
        << clientStreams(system.pulseServer());
}

// Without a sound server (PULSE_SERVER names no socket: nothing is started
// in its place) desko at rest is as quiet, with a camera present.
TEST_F(DesktopWalk, AtRestWithoutASoundServerTheGuiThreadSleeps) {
    const std::string nowhere = "unix:" + m_folder + "/no-sound-server";
    TestSupport::ScopedEnv audio("PULSE_SERVER", nowhere.c_str());
    TestSupport::ScopedEnv camera("DESKO_FAKE_CAMERA", "Walk Camera");
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    m_desko->picture("at-rest");
    const RestFigures rest =
        measureRest(m_desko->process().pid(), seconds(60), "without a sound server");
    EXPECT_GT(rest.seconds, 0) << "no CPU figures of desko";
    EXPECT_LT(rest.guiWakes, kRestGuiWakesPerSecond) << "the GUI thread is woken at rest";
}

// The bridge simulator as a media endpoint with two bots (tools/local-service/
// bridge_sim: each a tone of its own and a camera of coded test pictures of
// 176 x 144 whose frame codes run through 999 past botCodeBase of its
// seat), composing one picture of this size for each participant: the
// bots' cameras side by side, each kept at its aspect between black bands
// above and below. The self view in the display's top left corner lies
// over those bands, clear of the right-hand bot's picture.
// The bots are on the conference's participant list under their names.
constexpr const char* kBotArguments =
    "--media yes --bot 'Ann Baker:700' --bot 'Ben Carter:1100' --compose 352x288 "
    "--media-status 2 ";
constexpr const char* kBotNames[] = {"Ann Baker", "Ben Carter"};
constexpr double kBotTones[] = {700, 1100};
constexpr int kBotCameraWidth = 176;
constexpr int kBotCameraHeight = 144;
// What desko plays is recorded at this rate, mono.
constexpr int kRecordingRate = 48000;
// Far video and tone: the media session's set-up (ICE, DTLS) and the first
// key picture, under the sanitizer build on a loaded machine.
constexpr seconds kMediaDeadline{90};

// The code and luma PSNR of the coded test picture an area of a screenshot
// shows: the area is scaled to the size the picture was painted at and read
// by the frame-code reader, its grey levels taken back to video range.
MediaPeer::PictureMatch readCodedPicture(const std::string& png,
                                         const TestSupport::DesktopWindow& area) {
    const std::string grey = png + ".grey";
    const std::string geometry = std::to_string(area.width) + "x" + std::to_string(area.height) +
                                 "+" + std::to_string(area.x) + "+" + std::to_string(area.y);
    const std::string size =
        std::to_string(kBotCameraWidth) + "x" + std::to_string(kBotCameraHeight) + "!";
    if (TestSupport::runCommand("convert '" + png + "' -crop " + geometry + " +repage -resize " +
                                size + " -grayscale Rec601Luma -depth 8 'gray:" + grey +
                                "' 2>/dev/null") != 0) {
        return {};
    }
    const std::string pixels = readWholeFile(grey);
    std::filesystem::remove(grey);
    if (pixels.size() != size_t(kBotCameraWidth) * kBotCameraHeight) return {};
    videosurface* surface =
        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kBotCameraWidth, kBotCameraHeight, 0);
    if (!surface) return {};
    for (int row = 0; row < kBotCameraHeight; ++row) {
        uint8_t* line = surface->y + static_cast<ptrdiff_t>(row) * surface->stride_y;
        for (int column = 0; column < kBotCameraWidth; ++column) {
            const int level = static_cast<uint8_t>(pixels[size_t(row) * kBotCameraWidth + column]);
            line[column] = static_cast<uint8_t>(16 + (level * 219 + 127) / 255);
        }
    }
    for (int row = 0; row < kBotCameraHeight / 2; ++row) {
        std::fill_n(surface->u + static_cast<ptrdiff_t>(row) * surface->stride_uv,
                    kBotCameraWidth / 2, 128);
        std::fill_n(surface->v + static_cast<ptrdiff_t>(row) * surface->stride_uv,
                    kBotCameraWidth / 2, 128);
    }
    const MediaPeer::PictureMatch match = MediaPeer::matchPicture(surface);
    videosurface_destroy(surface);
    return match;
}

// A screenshot's pixels within an area, 8-bit RGB.
struct ScreenPixels {
    TestSupport::DesktopWindow area;
    std::string rgb;
    bool read(const std::string& png, const TestSupport::DesktopWindow& within) {
        area = within;
        const std::string raw = png + ".rgb";
        rgb.clear();
        if (TestSupport::runCommand("convert '" + png + "' -crop " + geometry(area) +
                                    " +repage -depth 8 'rgb:" + raw + "' 2>/dev/null") == 0)
            rgb = readWholeFile(raw);
        std::filesystem::remove(raw);
        return rgb.size() == size_t(area.width) * area.height * 3;
    }
    // The pixel at a point of the screen (inside the area) as 0xRRGGBB.
    uint32_t at(int x, int y) const {
        const size_t i = (size_t(y - area.y) * area.width + size_t(x - area.x)) * 3;
        return uint32_t(uint8_t(rgb[i])) << 16 | uint32_t(uint8_t(rgb[i + 1])) << 8 |
               uint8_t(rgb[i + 2]);
    }
    static std::string geometry(const TestSupport::DesktopWindow& a) {
        return std::to_string(a.width) + "x" + std::to_string(a.height) + "+" +
               std::to_string(a.x) + "+" + std::to_string(a.y);
    }
};

bool nearColour(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance) return false;
    }
    return true;
}

// Where desko's display shows the far picture in a screenshot of its main
// window (window): the display fills the window below the toolbar with its
// ground colour (that of the window's left edge, half way down), and the
// picture lies between bands of that colour left and right and black
// bands above and below. Empty when no picture shows.
TestSupport::DesktopWindow farPictureArea(const std::string& png,
                                          const TestSupport::DesktopWindow& window) {
    TestSupport::DesktopWindow picture;
    ScreenPixels pixels;
    if (!pixels.read(png, window)) return picture;
    constexpr int kTolerance = 12;
    const int middle = window.y + window.height / 2;
    const int left = window.x, right = window.x + window.width - 1;
    const uint32_t ground = pixels.at(left, middle);
    int x0 = left, x1 = right;
    while (x0 < right && nearColour(pixels.at(x0, middle), ground, kTolerance)) ++x0;
    while (x1 > x0 && nearColour(pixels.at(x1, middle), ground, kTolerance)) --x1;
    if (x1 - x0 < window.width / 4) return picture;
    // Up and down a column near the left edge (left of the frame codes; the
    // bots' pictures are never near black there): the picture ends where a
    // black band begins.
    const int column = x0 + (x1 - x0) / 50;
    int y0 = middle, y1 = middle;
    while (y0 > window.y && !nearColour(pixels.at(column, y0 - 1), 0, kTolerance)) --y0;
    while (y1 < window.y + window.height - 1 &&
           !nearColour(pixels.at(column, y1 + 1), 0, kTolerance))
        ++y1;
    if (y1 - y0 < window.height / 4) return picture;
    picture.x = x0;
    picture.y = y0;
    picture.width = x1 - x0 + 1;
    picture.height = y1 - y0 + 1;
    return picture;
}

// Where desko's display shows the pictures it laid out itself (the bridge's
// panes placed on the display's ground, the colour of the window's bottom
// right corner): the run of other colours across the middle of the window
// (window), as high as it reaches in a column near its right end (clear of
// the self view in the top left corner). Empty when no picture shows.
TestSupport::DesktopWindow laidOutPaneArea(const std::string& png,
                                           const TestSupport::DesktopWindow& window) {
    TestSupport::DesktopWindow pane;
    ScreenPixels pixels;
    if (!pixels.read(png, window)) return pane;
    constexpr int kTolerance = 12;
    const int middle = window.y + window.height / 2;
    const int right = window.x + window.width - 1, bottom = window.y + window.height - 1;
    const uint32_t ground = pixels.at(right, bottom);
    auto onGround = [&](int x, int y) { return nearColour(pixels.at(x, y), ground, kTolerance); };
    int x0 = window.x;
    while (x0 < right && onGround(x0, middle)) ++x0;
    int x1 = x0;
    while (x1 < right && !onGround(x1 + 1, middle)) ++x1;
    if (x1 - x0 < window.width / 8) return pane;
    const int column = x1 - (x1 - x0) / 10;
    int y0 = middle, y1 = middle;
    while (y0 > window.y && !onGround(column, y0 - 1)) --y0;
    while (y1 < bottom && !onGround(column, y1 + 1)) ++y1;
    if (y1 - y0 < window.height / 8) return pane;
    pane.x = x0;
    pane.y = y0;
    pane.width = x1 - x0 + 1;
    pane.height = y1 - y0 + 1;
    return pane;
}

// desko's main window (the large one), when it shows.
// Frame codes as they show, in order; the run of codes that rose, each
// above the one before (the bot's codes start again from the base after a
// thousand pictures, and a repeated picture adds nothing).
struct RisingCodes {
    std::vector<int> run;
    std::string seen;  // every reading, for a failure's message
    double psnr = 0;   // the last code's picture against the painted one
    void add(int code) {
        seen += " " + std::to_string(code);
        if (code < 0) return;
        if (!run.empty() && code == run.back()) return;
        if (!run.empty() && code < run.back()) run.clear();
        run.push_back(code);
    }
};

// Waits until the right-hand half of the far picture on desko's display
// shows a bot's camera: enough frame codes, each above the one before
// (codes gets them). False at the deadline or when desko ended.
bool farCameraShows(DeskoWalker& desko, TestSupport::Desktop& desktop, size_t enough,
                    RisingCodes* codes) {
    const int firstCode = static_cast<int>(BridgeSim::Media::botCodeBase(0));
    const std::string shot = desko.folder() + "/display.png";
    TestSupport::waitFor(
        [&] {
            const std::optional<TestSupport::DesktopWindow> window = desko.mainWindow();
            if (!window || !desktop.screenshot(shot)) return !desko.running();
            TestSupport::DesktopWindow pane = farPictureArea(shot, *window);
            pane.x += pane.width / 2;
            pane.width -= pane.width / 2;
            const MediaPeer::PictureMatch match =
                pane.width > 0 ? readCodedPicture(shot, pane) : MediaPeer::PictureMatch();
            // Either bot's codes (whichever seat the right-hand pane has).
            codes->add(match.code >= firstCode && match.code < firstCode + 2000 ? match.code : -1);
            if (match.code >= 0) codes->psnr = match.psnrY;
            return codes->run.size() >= enough || !desko.running();
        },
        kMediaDeadline);
    return codes->run.size() >= enough;
}

// desko joins a call in which the bridge's bots take part with a camera and
// a tone each: desko's display shows a bot's camera (the frame codes read
// from screenshots of the display rise), and desko plays the bots' tones on
// its speakers (recorded from the sink's monitor).
TEST_F(DesktopWalk, CallShowsTheFarCameraAndPlaysTheFarTone) {
    CallDeviceSystem system(m_folder);
    ASSERT_FALSE(system.pulseServer().empty()) << "no PulseAudio daemon";
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(restartBridgeWith(kBotArguments));
    m_desko->note("bridge up with its media and two bots");

    // What desko plays on its speakers, from the start.
    const std::string recording = m_folder + "/speakers.raw";
    TestSupport::ChildProcess recorder;
    ASSERT_TRUE(
        recorder.start({"parec", "-d", "walk_speakers.monitor", "--raw", "--format=s16le",
                        "--rate=" + std::to_string(kRecordingRate), "--channels=1", recording},
                       {"PULSE_SERVER=" + system.pulseServer()}, m_folder + "/parec.log"));
    ASSERT_NO_FATAL_FAILURE(startInConference("[audio]\nsink=walk_speakers\nsource=walk_mic\n"));
    // The call view (the lobby until the far picture comes).
    ASSERT_TRUE(m_desko->waitForText("call-view", "In call", kMessageDeadline))
        << "window titles:\n"
        << m_desko->titles();

    // The right-hand bot's camera: its frame codes, each above the one before.
    RisingCodes codes;
    const bool shown = farCameraShows(*m_desko, m_desktop, 4, &codes);
    m_desko->picture("far-camera");
    EXPECT_TRUE(shown) << "the display does not show the bot's camera; codes read:" << codes.seen
                       << "\n"
                       << lastLines(m_folder + "/desko.log", 40)
                       << lastLines(m_service.value("BRIDGE_LOG"), 12);
    std::printf("frame codes read from the display:%s (last picture %.1f dB)\n", codes.seen.c_str(),
                codes.psnr);
    // The whole picture is the bot's, not its code alone (about 28 dB through
    // the coding, two scalings and the screen's RGB).
    EXPECT_GE(codes.psnr, 20) << "the display's picture is not the bot's painted one";

    // The bots' tones on desko's speakers: the last three seconds recorded
    // hold each for at least half of them, at most 6 dB under everything
    // else (the other bot's tone).
    std::string clean;
    const bool heard = TestSupport::waitFor(
        [&] {
            const std::string bytes = readWholeFile(recording);
            const size_t window = 3 * kRecordingRate;
            if (bytes.size() / 2 < window) return false;
            std::vector<int16_t> samples(bytes.size() / 2);
            std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
            clean.clear();
            bool all = true;
            for (double tone : kBotTones) {
                const double held = MediaPeer::cleanToneSeconds(samples, kRecordingRate, tone,
                                                                samples.size() - window, -6);
                clean += " " + std::to_string(int(tone)) + " Hz " + std::to_string(held) + " s";
                all = all && held >= 1.5;
            }
            return all;
        },
        kMediaDeadline);
    EXPECT_TRUE(heard) << "the speakers did not play the bots' tones (of the last 3 s:" << clean
                       << ")";
    std::printf("bots' tones within the last 3 s:%s\n", clean.c_str());
    if (heard) std::filesystem::remove(recording);  // kept to listen to when not
    EXPECT_TRUE(m_desko->running());
}

// In a call with the bridge's bots, a left click on a bot's pane of desko's
// display opens the participant menu of that bot: its name (the one whose
// camera the pane shows) as the title, then the rows that mute its audio
// and turn its video off (the bridge lets everyone mute the others, and
// nobody remove them).
TEST_F(DesktopWalk, ClickOnAParticipantsPaneOpensItsMenu) {
    ASSERT_NO_FATAL_FAILURE(startService());
    // desko lays the panes out itself (its panes know whose they are).
    ASSERT_NO_FATAL_FAILURE(
        restartBridgeWith(std::string(kBotArguments) + "--client-compose yes "));
    ASSERT_NO_FATAL_FAILURE(startInConference());
    // A pane that shows a bot's camera: a frame code of either bot's seat.
    const int firstCode = static_cast<int>(BridgeSim::Media::botCodeBase(0));
    const std::string shot = m_folder + "/display.png";
    TestSupport::DesktopWindow pane;
    std::string seenCodes;
    int code = -1;
    TestSupport::waitFor(
        [&] {
            const std::optional<TestSupport::DesktopWindow> window = m_desko->mainWindow();
            if (!window || !m_desktop.screenshot(shot)) return !m_desko->running();
            // One bot's pane, or the two side by side (then either half).
            const TestSupport::DesktopWindow area = laidOutPaneArea(shot, *window);
            TestSupport::DesktopWindow left = area, right = area;
            left.width = area.width / 2;
            right.x += left.width;
            right.width -= left.width;
            for (const TestSupport::DesktopWindow& candidate : {area, left, right}) {
                pane = candidate;
                code = pane.width > 0 ? readCodedPicture(shot, pane).code : -1;
                if (code >= firstCode && code < firstCode + 2000) break;
            }
            seenCodes += " " + std::to_string(code);
            return (code >= firstCode && code < firstCode + 2000) || !m_desko->running();
        },
        kMediaDeadline);
    m_desko->picture("far-camera");
    // The seat of the bot whose camera the pane shows (each seat's codes
    // start a thousand above the one before).
    const int seat = (code - firstCode) / 1000;
    ASSERT_TRUE(code >= firstCode && (seat == 0 || seat == 1))
        << "no pane shows a bot's camera; codes read:" << seenCodes << "\n"
        << lastLines(m_folder + "/desko.log", 40);
    const std::string shown = kBotNames[seat], other = kBotNames[1 - seat];

    const std::set<unsigned long> before = windowIds();
    ASSERT_TRUE(m_desktop.click(pane.x + pane.width / 2, pane.y + pane.height / 2));
    TestSupport::DesktopWindow menu;
    ASSERT_TRUE(waitForNewWindow(before, &menu)) << "no menu opened on the pane";
    TestSupport::ScreenText seen;
    EXPECT_TRUE(m_desko->waitForScreen(
        "participant-menu",
        [&](const TestSupport::ScreenText& text) {
            return text.contains(shown) && text.contains("Mute audio") &&
                   text.contains("Turn video off");
        },
        kScreenDeadline, &seen, &menu))
        << "the menu does not read as " << shown << "'s; read:\n"
        << seen.text();
    EXPECT_FALSE(seen.contains(other)) << seen.text();
    EXPECT_FALSE(seen.contains("Remove")) << seen.text();
    EXPECT_FALSE(seen.contains("lan_")) << seen.text();
    ASSERT_TRUE(m_desktop.pressKeys({"Escape"}));
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return windowIds().count(menu.id) == 0; }, kScreenDeadline))
        << "the menu stays open";
    m_desko->picture("menu-closed");
    EXPECT_TRUE(m_desko->running());
}

// The area without the black bands (a picture kept at its aspect) along
// its edges.
TestSupport::DesktopWindow withoutBlackBands(const ScreenPixels& pixels,
                                             TestSupport::DesktopWindow a) {
    auto black = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                if (!nearColour(pixels.at(x, y), 0, 12)) return false;
            }
        }
        return true;
    };
    while (a.height > 8 && black(a.x, a.y, a.x + a.width - 1, a.y)) ++a.y, --a.height;
    while (a.height > 8 && black(a.x, a.y + a.height - 1, a.x + a.width - 1, a.y + a.height - 1))
        --a.height;
    while (a.width > 8 && black(a.x, a.y, a.x, a.y + a.height - 1)) ++a.x, --a.width;
    while (a.width > 8 && black(a.x + a.width - 1, a.y, a.x + a.width - 1, a.y + a.height - 1))
        --a.width;
    return a;
}

// The whole area, its halves side by side and their halves one above the other.
void addPaneCandidates(const TestSupport::DesktopWindow& area,
                       std::vector<TestSupport::DesktopWindow>* candidates) {
    candidates->push_back(area);
    for (int column = 0; column < 2; ++column) {
        TestSupport::DesktopWindow half = area;
        half.width = area.width / 2;
        half.x += column * half.width;
        candidates->push_back(half);
        for (int row = 0; row < 2; ++row) {
            TestSupport::DesktopWindow quarter = half;
            quarter.height = area.height / 2;
            quarter.y += row * quarter.height;
            candidates->push_back(quarter);
        }
    }
}

// The boxes of colourful pixels (the test pictures; grounds, pads, bands
// and texts are grey) within window, left to right: columns of colourful
// pixels with gaps of less than 8 pixels between them make one box, as
// high as its colourful rows reach. A box is parted where rows without
// colour part it and where the colour's reach steps (a picture over a
// strip of others, touching it); each part is looked at again the same
// way (the strip's pictures side by side), once.
std::vector<TestSupport::DesktopWindow> colourfulBoxes(const ScreenPixels& pixels,
                                                       const TestSupport::DesktopWindow& window,
                                                       bool again = true) {
    auto colourful = [&](int x, int y) {
        const uint32_t p = pixels.at(x, y);
        const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        return std::max({r, g, b}) - std::min({r, g, b}) > 40;
    };
    std::vector<TestSupport::DesktopWindow> boxes;
    int gap = 8;
    for (int x = window.x; x < window.x + window.width; ++x) {
        int top = -1, bottom = -1;
        for (int y = window.y; y < window.y + window.height; ++y) {
            if (!colourful(x, y)) continue;
            if (top < 0) top = y;
            bottom = y;
        }
        if (top < 0) {
            ++gap;
            continue;
        }
        if (gap >= 8 || boxes.empty()) {
            TestSupport::DesktopWindow box;
            box.x = x;
            box.y = top;
            box.height = bottom - top + 1;
            boxes.push_back(box);
        }
        TestSupport::DesktopWindow& box = boxes.back();
        const int y0 = std::min(box.y, top), y1 = std::max(box.y + box.height - 1, bottom);
        box.width = x - box.x + 1;
        box.y = y0;
        box.height = y1 - y0 + 1;
        gap = 0;
    }
    // Each box split where rows without colour part it (a strip below a
    // picture) or the colour's reach steps, each part as wide as its colour
    // reaches.
    std::vector<TestSupport::DesktopWindow> kept;
    auto split = [&](const TestSupport::DesktopWindow& box, bool atSteps) {
        TestSupport::DesktopWindow part;
        auto keep = [&] {
            if (part.width >= 32 && part.height >= 24) kept.push_back(part);
            part = TestSupport::DesktopWindow();
        };
        int lastLeft = -1, lastRight = -1;
        for (int y = box.y; y < box.y + box.height; ++y) {
            int left = -1, right = -1;
            for (int x = box.x; x < box.x + box.width; ++x) {
                if (!colourful(x, y)) continue;
                if (left < 0) left = x;
                right = x;
            }
            if (left < 0) {
                keep();
                continue;
            }
            if (atSteps && part.width > 0 &&
                (std::abs(left - lastLeft) > 8 || std::abs(right - lastRight) > 8))
                keep();
            lastLeft = left;
            lastRight = right;
            if (part.width == 0) {
                part.x = left;
                part.y = y;
                part.width = right - left + 1;
            }
            const int x0 = std::min(part.x, left), x1 = std::max(part.x + part.width - 1, right);
            part.x = x0;
            part.width = x1 - x0 + 1;
            part.height = y - part.y + 1;
        }
        keep();
    };
    for (const TestSupport::DesktopWindow& box : boxes) split(box, false);
    for (const TestSupport::DesktopWindow& box : boxes) split(box, true);
    const size_t parts = kept.size();
    for (size_t i = 0; again && i < parts; ++i) {
        const TestSupport::DesktopWindow part = kept[i];
        const std::vector<TestSupport::DesktopWindow> inner = colourfulBoxes(pixels, part, false);
        if (inner.size() > 1) kept.insert(kept.end(), inner.begin(), inner.end());
    }
    return kept;
}

// A pane of window in a screenshot that shows a coded picture with a frame
// code in [first, first + count): a box of colourful pixels or its halves,
// or the far picture (or the pictures laid out on the window's ground), its
// halves or its quarters (the main pane takes the left half, the others
// share the right), each without black bands. Its code, or -1.
int findCodedPane(const std::string& png, const TestSupport::DesktopWindow& window, int first,
                  int count, TestSupport::DesktopWindow* pane) {
    ScreenPixels pixels;
    if (!pixels.read(png, window)) return -1;
    // The boxes, then the halves of each (two pictures side by side,
    // touching), then the far picture's areas.
    std::vector<TestSupport::DesktopWindow> candidates = colourfulBoxes(pixels, window);
    for (size_t i = 0, boxes = candidates.size(); i < boxes; ++i) {
        TestSupport::DesktopWindow half = candidates[i];
        half.width /= 2;
        candidates.push_back(half);
        half.x += half.width;
        candidates.push_back(half);
    }
    for (const TestSupport::DesktopWindow& area :
         {farPictureArea(png, window), laidOutPaneArea(png, window)}) {
        if (area.width > 0) addPaneCandidates(area, &candidates);
    }
    for (TestSupport::DesktopWindow candidate : candidates) {
        candidate = withoutBlackBands(pixels, candidate);
        const int code = readCodedPicture(png, candidate).code;
        if (code >= first && code < first + count) {
            *pane = candidate;
            return code;
        }
    }
    return -1;
}

// The first bot presents: the bridge offers its content as a stream of
// its own besides the composed picture, and desko's display shows the
// presentation over the bot's camera. A left click on the presentation
// opens its menu; "Pop out" puts the presentation into a window of its own,
// which shows the bot's content (its frame codes) while the composed
// picture keeps the camera alone, and desko's display shows that camera;
// closing that window brings the presentation back into the composed
// picture.
TEST_F(DesktopWalk, PresentationPopsOutIntoItsOwnWindowAndBack) {
    ASSERT_NO_FATAL_FAILURE(startService());
    // Two bots, the first presenting: its content over the bots' cameras,
    // laid out by desko (whose panes then know whose they are and which is
    // content).
    ASSERT_NO_FATAL_FAILURE(restartBridgeWith(std::string(kBotArguments) +
                                              "--bot-presents 'Ann Baker' --client-compose yes "));
    ASSERT_NO_FATAL_FAILURE(startInConference());
    auto xdotool = [&](const std::string& command) {
        return TestSupport::runCommand("DISPLAY=" + m_desktop.display() + " xdotool " + command);
    };
    // As wide as the screen, the main window keeps the content, at its
    // aspect in the middle of the display, clear of the self view in its
    // top left corner (which would hide its frame codes), and the cameras
    // in the strip below clear of the call's name in the middle.
    std::optional<TestSupport::DesktopWindow> first;
    ASSERT_TRUE(TestSupport::waitFor([&] { return (first = m_desko->mainWindow()).has_value(); },
                                     kScreenDeadline));
    const std::string id = std::to_string(first->id);
    ASSERT_EQ(xdotool("windowmove " + id + " 0 0 windowsize " + id + " 1020 670"), 0);
    // The main window (the presentation's is as large).
    auto main = [&]() -> std::optional<TestSupport::DesktopWindow> {
        for (const TestSupport::DesktopWindow& window : m_desko->windows()) {
            if (window.id == first->id) return window;
        }
        return std::nullopt;
    };
    const std::string shot = m_folder + "/display.png";
    const int content = static_cast<int>(BridgeSim::Media::botContentCodeBase(0));
    const int cameras = static_cast<int>(BridgeSim::Media::botCodeBase(0));
    // Waits until a pane of the main window shows a bot's camera; its code
    // (seen: the codes read, -2 for the content's), or -1 at the deadline.
    auto cameraInDisplay = [&](std::string* seen) {
        int code = -1;
        TestSupport::DesktopWindow pane;
        TestSupport::waitFor(
            [&] {
                const std::optional<TestSupport::DesktopWindow> w = main();
                if (!w || !m_desktop.screenshot(shot)) return !m_desko->running();
                code = findCodedPane(shot, *w, cameras, 2000, &pane);
                const bool presentation =
                    code < 0 && findCodedPane(shot, *w, content, 1000, &pane) >= 0;
                *seen += " " + std::to_string(presentation ? -2 : code);
                return code >= 0 || !m_desko->running();
            },
            kMediaDeadline);
        return code;
    };
    // The panes of the picture the bridge composes for desko, as its last
    // status line names them ("uid[m][c],...": main, content).
    auto composedPanes = [&] {
        const std::string log = readWholeFile(m_service.value("BRIDGE_LOG"));
        const size_t line = log.rfind("bridge-sim: layout ");
        if (line == std::string::npos) return std::string();
        const size_t panes = log.find(" panes ", line), end = log.find('\n', line);
        return panes < end ? log.substr(panes + 7, end - panes - 7) : std::string();
    };
    // Waits until a pane of the window shows the bot's content (seen: the
    // codes read); false at the deadline.
    auto presentationIn =
        [&](const std::function<std::optional<TestSupport::DesktopWindow>()>& window,
            TestSupport::DesktopWindow* pane, std::string* seen) {
            int code = -1;
            TestSupport::waitFor(
                [&] {
                    const std::optional<TestSupport::DesktopWindow> w = window();
                    if (!w || !m_desktop.screenshot(shot)) return !m_desko->running();
                    code = findCodedPane(shot, *w, content, 1000, pane);
                    *seen += " " + std::to_string(code);
                    return code >= 0 || !m_desko->running();
                },
                kMediaDeadline);
            return code >= 0;
        };
    // Opens the menu of the display's presentation and waits until it reads
    // as the presentation's.
    auto presentationMenu = [&](const std::string& step, TestSupport::DesktopWindow* menu) {
        TestSupport::DesktopWindow pane;
        std::string seen;
        EXPECT_TRUE(presentationIn(main, &pane, &seen))
            << "the display does not show the presentation; codes read:" << seen;
        m_desko->picture(step + "-display");
        // The cameras show under it.
        std::string cameraCodes;
        EXPECT_GE(cameraInDisplay(&cameraCodes), 0)
            << "no camera under the presentation; codes read (-2: the presentation's):"
            << cameraCodes;
        const std::set<unsigned long> before = windowIds();
        if (pane.width <= 0 || !m_desktop.click(pane.x + pane.width / 2, pane.y + pane.height / 2))
            return false;
        if (!waitForNewWindow(before, menu)) return false;
        return m_desko->waitForText(step, "Pop", kScreenDeadline, menu);
    };
    TestSupport::DesktopWindow menu;
    ASSERT_TRUE(presentationMenu("presentation-menu", &menu))
        << "no presentation menu on the main pane\n"
        << lastLines(m_folder + "/desko.log", 30);
    const std::set<unsigned long> before = windowIds();
    ASSERT_TRUE(m_desko->clickText("presentation-menu-pop-out", "Pop out", kScreenDeadline, &menu))
        << "the presentation's menu offers no pop-out";

    // The presentation's own window: the bot's content in it.
    TestSupport::DesktopWindow separate;
    ASSERT_TRUE(TestSupport::waitFor(
        [&] {
            for (const TestSupport::DesktopWindow& window : m_desko->windows()) {
                if (before.count(window.id) || window.width < 200) continue;
                separate = window;
                return true;
            }
            return false;
        },
        kScreenDeadline))
        << "no presentation window; window titles:\n"
        << m_desko->titles();
    std::string seen;
    TestSupport::DesktopWindow pane;
    EXPECT_TRUE(presentationIn([&] { return std::optional<TestSupport::DesktopWindow>(separate); },
                               &pane, &seen))
        << "the presentation window does not show the bot's content; codes read:" << seen;
    m_desko->picture("presentation-popped-out");
    // The composed picture shows the camera alone meanwhile.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            const std::string panes = composedPanes();
            return !panes.empty() && panes.find('c') == std::string::npos;
        },
        kScreenDeadline))
        << "the composed picture keeps the presentation: " << composedPanes();
    // And desko's main display shows those cameras, no longer the
    // presentation: the main window is raised over the presentation's
    // window, which stays open behind it.
    ASSERT_EQ(xdotool("windowraise " + id), 0);
    seen.clear();
    const int code = cameraInDisplay(&seen);
    m_desko->picture("presentation-popped-out-cameras-in-display");
    EXPECT_GE(code, 0) << "the main display does not show the cameras while the presentation "
                          "is popped out; codes read (-2: the presentation's):"
                       << seen;

    // Closed, the window goes and the presentation is back in the display.
    // Raised again, a right click (which opens nothing) gives it the focus.
    ASSERT_EQ(xdotool("windowraise " + std::to_string(separate.id)), 0);
    ASSERT_TRUE(
        m_desktop.click(separate.x + separate.width / 2, separate.y + separate.height / 2, 3));
    ASSERT_TRUE(m_desktop.pressKeys({"alt+F4"}));
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return windowIds().count(separate.id) == 0; }, kScreenDeadline))
        << "the presentation window stays open";
    // desko takes the combined picture again, in which the bridge puts the
    // presentation back.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            const std::string log = m_desko->log();
            const size_t popped = log.rfind("remoteVideoStreamChosen main: 1, mainLayout: 1,");
            return popped != std::string::npos &&
                   log.find("remoteVideoStreamChosen main: 1, mainLayout: 6,", popped) !=
                       std::string::npos;
        },
        kScreenDeadline))
        << "desko does not take the presentation with the cameras again";
    EXPECT_TRUE(TestSupport::waitFor([&] { return composedPanes().find('c') != std::string::npos; },
                                     kScreenDeadline))
        << "the composed picture lacks the presentation: " << composedPanes();
    m_desko->picture("presentation-back-in-display");
    EXPECT_TRUE(m_desko->running());
}

// desko joins a call alone on a bridge without media: no far picture ever
// comes, so the display shows the lobby, which says nobody else is there.
TEST_F(DesktopWalk, CallAloneShowsTheLobby) {
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startInConference());
    TestSupport::ScreenText seen;
    EXPECT_TRUE(m_desko->waitForScreen(
        "lobby",
        [](const TestSupport::ScreenText& text) {
            // In call, the leave button reads as leaving, no longer cancelling.
            return text.contains("In call") && text.contains("Nobody else is here yet") &&
                   text.contains("Leave") && !text.contains("Cancel");
        },
        kMessageDeadline, &seen))
        << "the lobby is not legible; read:\n"
        << seen.text() << "\nwindow titles:\n"
        << m_desko->titles();
    const std::string titles = m_desko->titles();
    EXPECT_NE(titles.find(kConferenceName), std::string::npos) << "window titles:\n" << titles;
    EXPECT_TRUE(m_desko->running());
}

// The in-call bar's chat toggle opens the call's message board in the side
// panel; a message typed there goes to the conference's wall and comes
// back from it as a row of the board. The toggle shows only with a board
// (the fourth or third icon from the right, as the connect-device toggle
// shows or not): each place is tried and closed again when it was another.
TEST_F(DesktopWalk, ChatToggleOpensTheCallsBoardAndAPostedMessageComesBack) {
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startInConference());
    ASSERT_TRUE(m_desko->waitForText("in-call", "Leave", kSignInDeadline));
    // The pane's title (the entry field's grey placeholder reads poorly).
    const auto boardShown = [](const TestSupport::ScreenText& text) {
        return text.contains("Chat");
    };
    bool opened = false;
    for (int fromRight : {160, 116, 204}) {
        const std::optional<TestSupport::DesktopWindow> window = m_desko->mainWindow();
        ASSERT_TRUE(window.has_value());
        ASSERT_TRUE(m_desktop.click(window->x + window->width - fromRight, window->y + 25));
        opened = m_desko->waitForScreen("board-" + std::to_string(fromRight), boardShown,
                                        std::chrono::seconds(6));
        if (opened) break;
        m_desktop.click(window->x + window->width - fromRight, window->y + 25);
    }
    ASSERT_TRUE(opened) << "no chat toggle opened the board";
    const std::optional<TestSupport::DesktopWindow> window = m_desko->mainWindow();
    ASSERT_TRUE(window.has_value());
    // The entry field at the foot of the side panel.
    ASSERT_TRUE(m_desktop.click(window->x + window->width - 135, window->y + window->height - 22));
    ASSERT_TRUE(m_desktop.typeText("walk board note"));
    ASSERT_TRUE(m_desktop.pressKeys({"Return"}));
    EXPECT_TRUE(m_desko->waitForText("board-message", "walk board note", kMessageDeadline))
        << lastLines(bridgeFolder() + "/bridge-sim.log", 20);
    EXPECT_TRUE(m_desko->running());
}

// The side panel at the main window's right, under the in-call bar.
constexpr int kSidePanelWidth = 270;
constexpr int kInCallBarHeight = 44;

void DesktopWalk::openParticipantsPage(TestSupport::DesktopWindow* panel,
                                       TestSupport::ScreenText* seen) {
    ASSERT_TRUE(m_desko->waitForText("in-call", "Leave", kSignInDeadline));
    bool opened = false;
    for (int fromRight : {204, 248, 160}) {
        const std::optional<TestSupport::DesktopWindow> window = m_desko->mainWindow();
        ASSERT_TRUE(window.has_value());
        *panel = *window;
        panel->x = window->x + window->width - kSidePanelWidth;
        panel->y = window->y + kInCallBarHeight;
        panel->width = kSidePanelWidth;
        panel->height = window->height - kInCallBarHeight;
        ASSERT_TRUE(m_desktop.click(window->x + window->width - fromRight, window->y + 25));
        opened = m_desko->waitForScreen(
            "participants-" + std::to_string(fromRight),
            [](const TestSupport::ScreenText& text) {
                return text.contains("Participants") && text.contains("In call");
            },
            std::chrono::seconds(6), seen, panel);
        if (opened) break;
        m_desktop.click(window->x + window->width - fromRight, window->y + 25);
    }
    ASSERT_TRUE(opened) << "no toggle opened the participants page; last read:\n" << seen->text();
}

// The in-call bar's participants toggle opens the participants page in the
// side panel: its heading over the list of who is in the call, in words a
// person reads (the toggle sits left of the chat toggle: each place is
// tried and closed again when it was another). Only the side panel is
// read, so the toggle's own tool tip does not count.
TEST_F(DesktopWalk, ParticipantsToggleOpensTheParticipantsPage) {
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startInConference());
    TestSupport::DesktopWindow panel;
    TestSupport::ScreenText seen;
    ASSERT_NO_FATAL_FAILURE(openParticipantsPage(&panel, &seen));
    EXPECT_EQ(seen.text().find("lan_"), std::string::npos) << seen.text();
    EXPECT_TRUE(m_desko->running());
}

// The weekly call of the demo, which alice moderates (she may add and
// remove participants), and a directory entry that is nobody's contact.
constexpr const char* kModeratedCallScenario = R"({
  "users": [
    { "name": "alice", "display": "Alice Liddell", "first": "Alice", "last": "Liddell" },
    { "name": "bob", "display": "Bob Marley", "first": "Bob", "last": "Marley" } ],
  "conferences": [
    { "guid": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "name": "Weekly planning",
      "type": "scheduled", "uri": "weekly@example.test", "numericId": "4711",
      "dialIn": "+1 555 0142", "users": ["alice", "bob"] } ],
  "moderators": [
    { "conference": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "user": "alice" } ],
  "directory": [
    { "name": "Dora Explorer", "jid": "dora@example.test", "phone": "+1 555 0199" } ]
})";

void DesktopWalk::startInModeratedCall() {
    const std::string scenario = m_folder + "/moderated.json";
    std::ofstream(scenario) << kModeratedCallScenario;
    ASSERT_TRUE(m_service.start(scenario)) << m_service.error();
    m_desko->note("service up with a moderated call");
    m_desko->trustAuthority(m_service.value("CA_FILE"));
    ASSERT_NO_FATAL_FAILURE(startInConference());
}

void DesktopWalk::openModeratedParticipantsPage(TestSupport::DesktopWindow* panel,
                                                TestSupport::ScreenText* seen) {
    ASSERT_NO_FATAL_FAILURE(startInModeratedCall());
    ASSERT_NO_FATAL_FAILURE(openParticipantsPage(panel, seen));
    // A moderator's page offers to call someone in (its first "Call": the
    // list's section under it reads "In call").
    ASSERT_TRUE(m_desko->waitForScreen(
        "participants-page",
        [](const TestSupport::ScreenText& text) {
            const std::optional<TestSupport::ScreenText::Point> call = text.find("Call");
            const std::optional<TestSupport::ScreenText::Point> section = text.find("In call");
            return text.contains("Participants") && call && section && call->y < section->y;
        },
        kScreenDeadline, seen, panel))
        << "no call button on the page; read:\n"
        << seen->text();
    EXPECT_FALSE(seen->contains("lan_")) << seen->text();
}

void DesktopWalk::copyInvitation(const TestSupport::DesktopWindow& panel) {
    TestSupport::ScreenText page;
    ASSERT_TRUE(m_desko->waitForScreen(
        "participants-invite",
        [](const TestSupport::ScreenText& text) { return text.contains("Invite"); },
        kScreenDeadline, &page, &panel))
        << "no \"Invite\" on the page; read:\n"
        << page.text();
    const std::optional<TestSupport::ScreenText::Point> invite = page.find("Invite");
    ASSERT_TRUE(invite.has_value());
    const std::set<unsigned long> before = windowIds();
    ASSERT_TRUE(m_desktop.click(invite->x, invite->y));
    TestSupport::DesktopWindow invitation;
    ASSERT_TRUE(waitForNewWindow(before, &invitation)) << "\"Invite\" drops nothing down";
    TestSupport::ScreenText offered;
    ASSERT_TRUE(m_desko->waitForScreen(
        "invitation-panel",
        [](const TestSupport::ScreenText& text) { return text.contains("Copy invitation"); },
        kScreenDeadline, &offered, &invitation))
        << offered.text();
    EXPECT_FALSE(offered.contains("lan_")) << offered.text();
    const std::optional<TestSupport::ScreenText::Point> copy = offered.find("Copy invitation");
    ASSERT_TRUE(copy.has_value());
    ASSERT_TRUE(m_desktop.click(copy->x, copy->y));
    // The clipboard is read through Tk, desko keeping its selection.
    const std::string readClipboard =
        "DISPLAY=" + m_desktop.display() +
        " python3 -c 'import tkinter; r = tkinter.Tk(); r.withdraw(); print(r.clipboard_get())'";
    std::string copied;
    TestSupport::waitFor(
        [&] {
            copied.clear();
            return TestSupport::runCommand(readClipboard + " 2>/dev/null", &copied) == 0 &&
                   copied.find("weekly@example.test") != std::string::npos;
        },
        kScreenDeadline);
    std::printf("the copied invitation:\n%s\n", copied.c_str());
    EXPECT_NE(copied.find("From a video system: weekly@example.test"), std::string::npos) << copied;
    EXPECT_NE(copied.find("By phone: +1 555 0142, call ID 4711"), std::string::npos) << copied;
    EXPECT_EQ(copied.find("lan_"), std::string::npos) << copied;
}

std::string DesktopWalk::waitForBridgeLine(const std::vector<std::string>& parts) {
    std::string found;
    TestSupport::waitFor(
        [&] {
            std::istringstream lines(m_service.log());
            for (std::string line; std::getline(lines, line);) {
                size_t at = 0;
                for (const std::string& part : parts) {
                    at = line.find(part, at);
                    if (at == std::string::npos) break;
                    at += part.size();
                }
                if (at == std::string::npos) continue;
                found = line;
                return true;
            }
            return false;
        },
        kScreenDeadline);
    return found;
}

// The conference's addresses reach the call: the participants page offers
// "Invite", whose copied invitation names the conference's video address
// and its phone number with the call id.
// The participants page's "Call" drops the add-participant panel down: an
// address typed there and Return invite it into the call, and a name typed
// there finds the directory's entry, whose row invites it on a click. The
// bridge is asked to add each (its log names the address, without the
// scheme the invitation type stands for, and who asked), and the freshly
// invited show while they are rung.
TEST_F(DesktopWalk, AddParticipantPanelInvitesATypedAddressAndADirectoryEntry) {
    TestSupport::DesktopWindow panel;
    TestSupport::ScreenText seen;
    ASSERT_NO_FATAL_FAILURE(openModeratedParticipantsPage(&panel, &seen));
    ASSERT_NO_FATAL_FAILURE(copyInvitation(panel));
    const std::string asker = " from " + address() + "/";
    // Opens the drop-down (again, when Return closed it); *menu: its window.
    TestSupport::DesktopWindow menu;
    const auto openPanel = [&](const std::string& step) {
        TestSupport::ScreenText page;
        ASSERT_TRUE(m_desko->waitForScreen(
            step, [](const TestSupport::ScreenText& text) { return text.contains("Call"); },
            kScreenDeadline, &page, &panel))
            << page.text();
        const std::set<unsigned long> before = windowIds();
        const std::optional<TestSupport::ScreenText::Point> call = page.find("Call");
        ASSERT_TRUE(call.has_value());
        ASSERT_TRUE(m_desktop.click(call->x, call->y));
        ASSERT_TRUE(waitForNewWindow(before, &menu)) << "\"Call\" drops nothing down";
    };
    ASSERT_NO_FATAL_FAILURE(openPanel("participants-call"));
    // Its search box's grey placeholder reads poorly: the typed text is read.
    m_desko->picture("add-participant-panel");

    // The search box has the keyboard focus as the panel shows.
    ASSERT_TRUE(m_desktop.typeText("sip:carol@example.test"));
    ASSERT_TRUE(
        m_desko->waitForText("typed-address", "sip:carol@example.test", kScreenDeadline, &menu))
        << "the typed-address row does not show";
    ASSERT_TRUE(m_desktop.pressKeys({"Return"}));
    const std::string typed =
        waitForBridgeLine({"addConferenceParticipant uri carol@example.test type 2", asker});
    EXPECT_FALSE(typed.empty()) << "the typed address was not invited; the bridge's log:\n"
                                << lastLines(m_service.value("BRIDGE_LOG"), 20);
    std::printf("the bridge logged: %s\n", typed.c_str());
    // The invited address is rung: it shows on the page.
    EXPECT_TRUE(m_desko->waitForText("typed-address-invited", "carol@example.test", kScreenDeadline,
                                     &panel))
        << "the invited address is not on the page";

    if (windowIds().count(menu.id) == 0) {
        ASSERT_NO_FATAL_FAILURE(openPanel("participants-call-again"));
    }
    // The entry's name as a user knows it (the brand completes a bare name
    // with a domain only where an address is typed, not in a search).
    ASSERT_TRUE(m_desktop.typeText("Dora"));
    ASSERT_TRUE(m_desko->waitForScreen(
        "directory-result",
        [](const TestSupport::ScreenText& text) {
            return text.contains("Directory") && text.contains("Dora Explorer");
        },
        kMessageDeadline, &seen, &menu))
        << "the directory's entry does not show; read:\n"
        << seen.text() << lastLines(m_service.value("BRIDGE_LOG"), 10);
    const std::optional<TestSupport::ScreenText::Point> dora = seen.find("Dora Explorer");
    ASSERT_TRUE(dora.has_value());
    ASSERT_TRUE(m_desktop.click(dora->x, dora->y));
    const std::string found =
        waitForBridgeLine({"addConferenceParticipant uri ", "dora@example.test type ", asker});
    EXPECT_FALSE(found.empty()) << "the directory's entry was not invited; the bridge's log:\n"
                                << lastLines(m_service.value("BRIDGE_LOG"), 20);
    std::printf("the bridge logged: %s\n", found.c_str());
    EXPECT_TRUE(
        m_desko->waitForText("directory-entry-invited", "Dora Explorer", kScreenDeadline, &panel))
        << "the invited entry is not on the page";
    EXPECT_TRUE(m_desko->running());
}

// The in-call bar's last button opens the control centre on its layouts;
// its keypad's keys are sent to the bridge as touch tones (the call has no
// media transport here, so the bridge is handed them to play), and its
// information tab names the call and shows its video address, dial-in
// number and call id.
TEST_F(DesktopWalk, ControlCentreKeypadSendsTonesAndItsInfoNamesTheCall) {
    ASSERT_NO_FATAL_FAILURE(startInModeratedCall());
    ASSERT_TRUE(m_desko->waitForText("in-call", "In call", kMessageDeadline)) << "window titles:\n"
                                                                              << m_desko->titles();
    std::optional<TestSupport::DesktopWindow> shown = m_desko->mainWindow();
    ASSERT_TRUE(shown.has_value());
    ASSERT_TRUE(m_desktop.click(shown->x + shown->width - 28, shown->y + 22));
    TestSupport::ScreenText seen;
    ASSERT_TRUE(m_desko->waitForScreen(
        "control-centre-layouts",
        [](const TestSupport::ScreenText& text) {
            return text.contains("Layouts") && text.contains("Audio only");
        },
        kScreenDeadline, &seen))
        << "the control centre does not show its layouts; read:\n"
        << seen.text();
    EXPECT_FALSE(seen.contains("lan_")) << seen.text();
    // The control centre alone (270 wide at the window's right, its tabs
    // 90 wide and 44 high), read on its pages below. The unchecked tabs'
    // grey names read poorly: a tab is clicked where it sits, again when
    // the first click came while the centre was still settling.
    // The tab's name is the word alone ("Layout shown..." folds to it too).
    const TestSupport::ScreenText::Word* tabName = nullptr;
    for (const TestSupport::ScreenText::Word& word : seen.words()) {
        if (word.text == "Layouts" && (!tabName || word.y < tabName->y)) tabName = &word;
    }
    ASSERT_NE(tabName, nullptr) << seen.text();
    TestSupport::DesktopWindow centre;
    centre.x = shown->x + shown->width - 270;
    centre.y = tabName->y + tabName->height / 2 - 22;
    centre.width = 270;
    centre.height = shown->y + shown->height - centre.y;
    const auto showTab = [&](int tab, const std::string& step,
                             const std::function<bool(const TestSupport::ScreenText&)>& check) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!m_desktop.click(centre.x + 45 + 90 * tab, centre.y + 22)) return false;
            if (m_desko->waitForScreen(step, check, kScreenDeadline / 2, &seen, &centre))
                return true;
        }
        return false;
    };

    ASSERT_TRUE(showTab(1, "control-centre-keypad",
                        [](const TestSupport::ScreenText& text) {
                            return text.contains("Keypad") && text.contains("meeting ID");
                        }))
        << "no legible keypad; read:\n"
        << seen.text();
    EXPECT_FALSE(seen.contains("lan_")) << seen.text();
    // The keys 2, 5 and 9 where the grid puts them (its keys 48 wide, 60
    // apart, the middle column under the centre's middle; their small
    // letters are not read reliably).
    for (const auto& [dx, dy] : {std::pair{135, 91}, std::pair{135, 151}, std::pair{195, 211}})
        ASSERT_TRUE(m_desktop.click(centre.x + dx, centre.y + dy));
    for (const char* digit : {"2", "5", "9"}) {
        const std::string line =
            waitForBridgeLine({"dtmfData from ", std::string("digits ") + digit});
        EXPECT_FALSE(line.empty()) << "the key " << digit << " did not reach the bridge:\n"
                                   << lastLines(m_service.value("BRIDGE_LOG"), 20);
    }

    EXPECT_TRUE(showTab(2, "control-centre-info",
                        [](const TestSupport::ScreenText& text) {
                            // The blocks' small grey titles read poorly but for "PHONE".
                            return text.contains("Info") && text.contains("Weekly planning") &&
                                   text.contains("weekly@example.test") && text.contains("PHONE") &&
                                   text.contains("555 0142") && text.contains("4711");
                        }))
        << "the call information is not all legible; read:\n"
        << seen.text();
    EXPECT_FALSE(seen.contains("lan_")) << seen.text();
    EXPECT_TRUE(m_desko->running());
}

// The participants page's header drop-down blocks every participant's
// audio after asking: cancelled, nothing is sent; continued, the bridge is
// asked to block the audio of all but alice in her call's instance (and to
// leave the video alone).
TEST_F(DesktopWalk, BlockAllAudioFromTheParticipantsPageAsksAndTheBridgeBlocks) {
    TestSupport::DesktopWindow panel;
    TestSupport::ScreenText seen;
    ASSERT_NO_FATAL_FAILURE(openModeratedParticipantsPage(&panel, &seen));
    const std::string blockLine = "participantRxMediaBlockAllExceptSelf audio block video nothing";
    for (const std::string answer : {"Cancel", "Continue"}) {
        // The arrow is an icon right of the heading.
        const auto heading = std::find_if(
            seen.words().begin(), seen.words().end(), [](const TestSupport::ScreenText::Word& w) {
                return TestSupport::ScreenText::fold(w.text).rfind(
                           TestSupport::ScreenText::fold("Participants"), 0) == 0;
            });
        ASSERT_NE(heading, seen.words().end()) << seen.text();
        const std::set<unsigned long> before = windowIds();
        ASSERT_TRUE(
            m_desktop.click(heading->x + heading->width + 14, heading->y + heading->height / 2));
        TestSupport::DesktopWindow menu;
        ASSERT_TRUE(waitForNewWindow(before, &menu)) << "the heading's arrow drops nothing down";
        TestSupport::ScreenText rows;
        ASSERT_TRUE(m_desko->waitForScreen(
            "block-menu-" + answer,
            [](const TestSupport::ScreenText& text) {
                return text.contains("Block all audio") && text.contains("Unblock all audio");
            },
            kScreenDeadline, &rows, &menu))
            << "the drop-down's rows do not read; read:\n"
            << rows.text();
        // The first row (the second holds its words too).
        const auto block = std::find_if(rows.words().begin(), rows.words().end(),
                                        [](const TestSupport::ScreenText::Word& w) {
                                            return TestSupport::ScreenText::fold(w.text) ==
                                                   TestSupport::ScreenText::fold("Block");
                                        });
        ASSERT_NE(block, rows.words().end()) << rows.text();
        const std::set<unsigned long> withMenu = windowIds();
        ASSERT_TRUE(m_desktop.click(block->x + block->width / 2, block->y + block->height / 2));
        TestSupport::DesktopWindow question;
        ASSERT_TRUE(waitForNewWindow(withMenu, &question)) << "blocking asks nothing";
        TestSupport::ScreenText asked;
        ASSERT_TRUE(m_desko->waitForScreen(
            "block-question-" + answer,
            [](const TestSupport::ScreenText& text) {
                return text.contains("Block the audio of all participants") &&
                       text.contains("Cancel") && text.contains("Continue");
            },
            kScreenDeadline, &asked, &question))
            << "the question does not read; read:\n"
            << asked.text();
        EXPECT_TRUE(asked.contains("can unblock their audio")) << asked.text();
        const std::optional<TestSupport::ScreenText::Point> button = asked.find(answer);
        ASSERT_TRUE(button.has_value()) << asked.text();
        ASSERT_TRUE(m_desktop.click(button->x, button->y));
        // The question and the drop-down go either way.
        EXPECT_TRUE(TestSupport::waitFor(
            [&] { return windowIds().count(question.id) == 0 && windowIds().count(menu.id) == 0; },
            kScreenDeadline))
            << "the question or the drop-down stays after \"" << answer << "\"";
        m_desko->picture("answered-" + answer);
        if (answer == "Cancel") {
            EXPECT_EQ(m_service.log().find(blockLine), std::string::npos) << m_service.log();
            ASSERT_TRUE(m_desko->waitForScreen(
                "participants-page-again",
                [](const TestSupport::ScreenText& text) { return text.contains("Participants"); },
                kScreenDeadline, &seen, &panel));
        }
    }
    const std::string blocked =
        waitForBridgeLine({blockLine, " in instance ", " from " + address() + "/"});
    EXPECT_FALSE(blocked.empty()) << "the bridge was not asked to block; its log:\n"
                                  << lastLines(m_service.value("BRIDGE_LOG"), 20);
    std::printf("the bridge logged: %s\n", blocked.c_str());
    EXPECT_EQ(occurrences(m_service.log(), blockLine), 1u) << m_service.log();
    EXPECT_TRUE(m_desko->running());
}

TEST_F(DesktopWalk, QuitFromTheTrayMenuEndsTheProcess) {
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    TestSupport::DesktopWindow icon;
    ASSERT_TRUE(TestSupport::waitFor([&] { return m_desko->trayIcon(&icon); }, kScreenDeadline))
        << "no tray icon";
    ASSERT_TRUE(m_desktop.click(icon.x + icon.width / 2, icon.y + icon.height / 2, 3));
    ASSERT_TRUE(m_desko->clickText("tray-menu", "Quit", kScreenDeadline))
        << "no Quit in the tray menu";
    EXPECT_TRUE(m_desko->waitExit(kQuitDeadline)) << "desko still runs after quit";
    if (!m_desko->running()) {
        EXPECT_EQ(m_desko->process().exitStatus(), 0);
    }
    m_desko->picture("after-quit");
}

// desko's mini bar while it shares: a small window at the top of the
// screen (30 px high collapsed, 79 px expanded), when it shows.
std::optional<TestSupport::DesktopWindow> miniBar(DeskoWalker& desko) {
    for (const TestSupport::DesktopWindow& window : desko.windows()) {
        if (window.y < 40 && window.height >= 20 && window.height <= 100 && window.width >= 100)
            return window;
    }
    return std::nullopt;
}

// In a call with the bridge's bots, the control centre (the bar's last
// button) shows the layout picker, whose "Speaker" asks the bridge for the
// speaker layout. The share button's drop-down lists another program's
// window (an xlogo); choosing it shares it: desko's main window gives way to
// the mini bar, which names the window, and to the tiny window, which shows
// the bots' picture; the bridge is asked to take the presentation, and the
// screen grab is pointed at that very window. The mini bar's stop ends the
// share and brings the main window back.
TEST_F(DesktopWalk, AWindowChosenFromTheShareDropDownIsSharedUntilTheMiniBarStopsIt) {
    ASSERT_NO_FATAL_FAILURE(startService());
    // A bridge with media and its bots: the call's transport comes up, so
    // the shared content is grabbed and sent, and the bots' picture shows.
    ASSERT_NO_FATAL_FAILURE(restartBridgeWith(kBotArguments));
    ASSERT_NO_FATAL_FAILURE(startInConference());
    ASSERT_TRUE(m_desko->waitForText("in-call", "In call", kMessageDeadline)) << "window titles:\n"
                                                                              << m_desko->titles();
    RisingCodes codes;
    EXPECT_TRUE(farCameraShows(*m_desko, m_desktop, 2, &codes))
        << "the display does not show the bots' cameras; codes read:" << codes.seen;

    // The layout picker, on the control centre's first page.
    std::optional<TestSupport::DesktopWindow> shown = m_desko->mainWindow();
    ASSERT_TRUE(shown.has_value());
    ASSERT_TRUE(m_desktop.click(shown->x + shown->width - 28, shown->y + 22));
    TestSupport::ScreenText seen;
    EXPECT_TRUE(m_desko->waitForScreen(
        "layout-picker",
        [](const TestSupport::ScreenText& text) {
            return text.contains("Layouts") && text.contains("Speaker") &&
                   text.contains("All equal") && text.contains("Audio only");
        },
        kScreenDeadline, &seen))
        << "the control centre shows no legible layout picker; read:\n"
        << seen.text();
    EXPECT_FALSE(seen.contains("lan_")) << seen.text();
    ASSERT_TRUE(m_desko->clickText("layout-speaker", "Speaker", kScreenDeadline));
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            return m_desko->log().find("remoteVideoStreamChosen main: 1, mainLayout: 2,") !=
                   std::string::npos;
        },
        kScreenDeadline))
        << "the picked layout does not reach the call\n"
        << lastLines(m_folder + "/desko.log", 20);
    // Away from desko's window: its toolbar stays in sight.
    TestSupport::ChildProcess xlogo;
    ASSERT_TRUE(xlogo.start({"xlogo", "-geometry", "160x120-0-60"},
                            {"DISPLAY=" + m_desktop.display()}, m_folder + "/xlogo.log"));
    TestSupport::DesktopWindow logo;
    ASSERT_TRUE(TestSupport::waitFor(
        [&] {
            const std::vector<TestSupport::DesktopWindow> found = m_desktop.windows("xlogo");
            if (!found.empty()) logo = found.front();
            return !found.empty();
        },
        kScreenDeadline))
        << "xlogo shows no window";
    m_desko->note("xlogo up");

    std::set<unsigned long> before = windowIds();
    ASSERT_TRUE(m_desko->clickText("share-button", "Share", kScreenDeadline))
        << "no legible share button";
    TestSupport::DesktopWindow dropDown;
    ASSERT_TRUE(waitForNewWindow(before, &dropDown)) << "the share button opened nothing";
    EXPECT_TRUE(m_desko->waitForScreen(
        "share-drop-down",
        [](const TestSupport::ScreenText& text) {
            return text.contains("Desktop") && text.contains("xlogo") &&
                   text.contains("Share computer sound");
        },
        kScreenDeadline, &seen, &dropDown))
        << "the drop-down does not list the screen and the xlogo, or offers no sound; read:\n"
        << seen.text();
    EXPECT_FALSE(seen.contains("lan_")) << seen.text();
    ASSERT_TRUE(m_desko->clickText("share-xlogo", "xlogo", kScreenDeadline, &dropDown));

    // The main window gives way to the mini bar, which names the window.
    EXPECT_TRUE(m_desko->waitForMainWindow("main-window-hidden", false, kMessageDeadline))
        << lastLines(m_folder + "/desko.log", 30);
    std::optional<TestSupport::DesktopWindow> bar;
    ASSERT_TRUE(TestSupport::waitFor([&] { return (bar = miniBar(*m_desko)).has_value(); },
                                     kScreenDeadline))
        << "no mini bar";
    EXPECT_TRUE(m_desko->waitForScreen(
        "mini-bar",
        [](const TestSupport::ScreenText& text) {
            return text.contains("SHARING") && text.contains("xlogo");
        },
        kScreenDeadline, &seen, &*bar))
        << "the mini bar does not say what it shares; read:\n"
        << seen.text();
    // The tiny window (416 x 234 inside its frame) shows the bots' picture.
    std::optional<TestSupport::DesktopWindow> tiny;
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            for (const TestSupport::DesktopWindow& window : m_desko->windows()) {
                if (window.width >= 400 && window.width <= 440 && window.height >= 220 &&
                    window.height <= 280)
                    tiny = window;
            }
            const std::string shot = m_folder + "/tiny.png";
            ScreenPixels pixels;
            return tiny && m_desktop.screenshot(shot) && pixels.read(shot, *tiny) &&
                   !colourfulBoxes(pixels, *tiny).empty();
        },
        kScreenDeadline))
        << "no tiny window with the bots' picture; window titles:\n"
        << m_desko->titles();
    m_desko->picture("tiny-window");
    // The far end: the bridge took the presentation; the grab is aimed at
    // the xlogo's window (its id as the grab prints it).
    char windowId[32];
    std::snprintf(windowId, sizeof windowId, "window:0x%lx", logo.id);
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            return readWholeFile(m_service.value("BRIDGE_LOG"))
                       .find("streamSelection with presentation") != std::string::npos;
        },
        kMessageDeadline))
        << lastLines(m_service.value("BRIDGE_LOG"), 12);
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return m_desko->log().find(windowId) != std::string::npos; }, kMessageDeadline))
        << "the screen grab was not pointed at " << windowId << "\n"
        << lastLines(m_folder + "/desko.log", 30);

    // A click opens the collapsed bar; its stop ends the share.
    ASSERT_TRUE(TestSupport::waitFor([&] { return (bar = miniBar(*m_desko)).has_value(); },
                                     kScreenDeadline));
    ASSERT_TRUE(m_desktop.click(bar->x + bar->width / 2, bar->y + 10));
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return (bar = miniBar(*m_desko)).has_value() && bar->height > 60; }, kScreenDeadline))
        << "the mini bar does not open";
    // The stop, white on red, escapes the OCR: it is the middle button of
    // the bar's lower row, under the title.
    EXPECT_TRUE(m_desko->waitForText("mini-bar-open", "SHARING: xlogo", kScreenDeadline, &*bar));
    ASSERT_TRUE(m_desktop.click(bar->x + bar->width / 2, bar->y + bar->height * 3 / 4));
    EXPECT_TRUE(m_desko->waitForMainWindow("main-window-back", true, kMessageDeadline))
        << lastLines(m_folder + "/desko.log", 30);
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return !miniBar(*m_desko).has_value(); }, kScreenDeadline))
        << "the mini bar stays";
    EXPECT_NE(m_desko->log().find("LOCAL SOURCE PRESENTED (nil)"), std::string::npos)
        << "the share did not end in the models";
    EXPECT_TRUE(m_desko->waitForScreen(
        "in-call-again",
        [](const TestSupport::ScreenText& text) {
            return text.contains("In call") && text.contains("Leave") && !text.contains("SHARING");
        },
        kScreenDeadline, &seen))
        << seen.text();
    xlogo.stop();
    EXPECT_TRUE(m_desko->running());
}

// A scenario whose bridge invites alice to two calls as she signs in: a
// persistent invitation to "Weekly planning" (bob's) and a transient one to
// "Budget talk" (Carl Weber's).
constexpr const char* kInvitationsScenario = R"({
  "users": [
    { "name": "alice", "display": "Alice Liddell", "first": "Alice", "last": "Liddell" },
    { "name": "bob", "display": "Bob Marley", "first": "Bob", "last": "Marley" } ],
  "conferences": [
    { "guid": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "name": "Weekly planning",
      "type": "scheduled", "uri": "weekly@example.test", "numericId": "4711",
      "users": ["alice", "bob"] },
    { "guid": "5d1e0c7a-3b2f-4e6d-9a8c-7b6a5f4e3d2c", "name": "Budget talk",
      "uri": "budget@example.test", "users": ["alice", "bob"] } ],
  "invitations": [
    { "conference": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "user": "alice",
      "inviter": "Bob Marley", "persistent": true },
    { "conference": "5d1e0c7a-3b2f-4e6d-9a8c-7b6a5f4e3d2c", "user": "alice",
      "inviter": "Carl Weber" } ]
})";

// desko's incoming-call alert box (304 pixels wide; 156 high with one
// alert, 204 with two), when it shows.
std::optional<TestSupport::DesktopWindow> alertBox(DeskoWalker& desko) {
    for (const TestSupport::DesktopWindow& window : desko.windows()) {
        if (window.width >= 300 && window.width < 360 && window.height >= 140 &&
            window.height < 450)
            return window;
    }
    return std::nullopt;
}

// The device GUID of the bridge's invitation to a conference, from its log
// line "invitation GUID of USER to NAME from INVITER"; empty when none.
std::string invitationGuid(const std::string& log, const std::string& conference) {
    const std::string head = "invitation ", to = " to " + conference + " from ";
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        if (line.find(to) == std::string::npos) continue;
        return line.substr(head.size(), line.find(' ', head.size()) - head.size());
    }
    return std::string();
}

// Reads an area of a screenshot that convert's options made over first
// (the words keep the screenshot's coordinates): the OCR's fixed threshold
// loses the thin grey letters of a light window (darkened first, they
// stay) and white letters on a coloured button (negated, they read).
TestSupport::ScreenText readMadeOver(const std::string& png, const std::string& options,
                                     const TestSupport::DesktopWindow& area) {
    const std::string work = png + ".over.png";
    TestSupport::ScreenText text;
    if (TestSupport::runCommand("MAGICK_THREAD_LIMIT=1 convert '" + png + "' " + options + " '" +
                                work + "' 2>/dev/null") == 0)
        text.read(work, area.x, area.y, area.width, area.height);
    std::filesystem::remove(work);
    return text;
}

// The bounds of the pixels of a colour within an area of a screenshot
// (empty when none has it).
TestSupport::DesktopWindow colouredArea(const ScreenPixels& pixels, uint32_t colour) {
    const TestSupport::DesktopWindow& area = pixels.area;
    int x0 = area.x + area.width, y0 = area.y + area.height, x1 = -1, y1 = -1;
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            if (!nearColour(pixels.at(x, y), colour, 12)) continue;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    }
    TestSupport::DesktopWindow found;
    if (x1 < 0) return found;
    found.x = x0, found.y = y0, found.width = x1 - x0 + 1, found.height = y1 - y0 + 1;
    return found;
}

// What the alert box shows: its labels, and its decline (red) and answer
// (green) buttons with their texts (empty areas when not shown).
struct AlertBoxView {
    static constexpr uint32_t kDeclineColour = 0xE03A30, kAnswerColour = 0x2AA04A;
    TestSupport::DesktopWindow box, decline, answer;
    TestSupport::ScreenText labels, declineText, answerText;
    std::string seen() const {
        return labels.text() + "\n[" + declineText.text() + "] [" + answerText.text() + "]";
    }
    bool read(DeskoWalker& desko, TestSupport::Desktop& desktop) {
        const std::optional<TestSupport::DesktopWindow> shown = alertBox(desko);
        const std::string shot = desko.folder() + "/alert-box.png";
        ScreenPixels pixels;
        if (!shown || !desktop.screenshot(shot) || !pixels.read(shot, *shown)) return false;
        box = *shown;
        labels = readMadeOver(shot, "-colorspace Gray -evaluate Multiply 0.86", box);
        decline = colouredArea(pixels, kDeclineColour);
        answer = colouredArea(pixels, kAnswerColour);
        declineText = readMadeOver(shot, "-colorspace Gray -threshold 60% -negate", decline);
        answerText = readMadeOver(shot, "-colorspace Gray -threshold 60% -negate", answer);
        return true;
    }
};

// Waits until the alert box shows what check accepts (false at the
// deadline or when desko ended); the step's picture is kept.
bool waitForAlertBox(DeskoWalker& desko, TestSupport::Desktop& desktop, const std::string& step,
                     const std::function<bool(const AlertBoxView&)>& check, AlertBoxView* view) {
    const bool shown = TestSupport::waitFor(
        [&] { return (view->read(desko, desktop) && check(*view)) || !desko.running(); },
        kScreenDeadline);
    desko.picture(step);
    return shown && desko.running();
}

bool clickMiddle(TestSupport::Desktop& desktop, const TestSupport::DesktopWindow& area) {
    return area.width > 0 && desktop.click(area.x + area.width / 2, area.y + area.height / 2);
}

// Two invitations ring as alice signs in: the alert box stacks them, a
// click on the smallest one picks it, its decline button declines its call
// (the bridge logs the ignore), the remaining one shows in full and its
// "Join now" reaches the starting-call window and then the call.
TEST_F(DesktopWalk, IncomingCallAlertDeclinesOneInvitationAndJoinsTheOther) {
    const std::string scenario = m_folder + "/invitations.json";
    std::ofstream(scenario) << kInvitationsScenario;
    ASSERT_TRUE(m_service.start(scenario)) << m_service.error();
    m_desko->note("service up with the invitations");
    m_desko->trustAuthority(m_service.value("CA_FILE"));
    ASSERT_NO_FATAL_FAILURE(startSignedIn());

    // Both alerts stacked under the box's title: the later one (either:
    // the bridge lists them together) small with its call's name and
    // buttons, the other smallest, its inviter alone.
    AlertBoxView view;
    EXPECT_TRUE(waitForAlertBox(
        *m_desko, m_desktop, "two-alerts",
        [](const AlertBoxView& v) {
            const bool weekly =
                v.labels.contains("Weekly planning") && !v.labels.contains("Budget talk") &&
                v.declineText.contains("Later") && v.answerText.contains("Join now");
            const bool budget =
                v.labels.contains("Budget talk") && !v.labels.contains("Weekly planning") &&
                v.declineText.contains("Decline") && v.answerText.contains("Answer");
            return v.box.height >= 200 && v.labels.contains("Incoming call") &&
                   v.labels.contains("Bob Marley") && v.labels.contains("Carl Weber") &&
                   (weekly || budget);
        },
        &view))
        << "no legible box with two alerts; read:\n"
        << view.seen() << "\nwindow titles:\n"
        << m_desko->titles() << lastLines(m_service.value("BRIDGE_LOG"), 12);
    EXPECT_EQ(view.box.name, "Incoming call");
    EXPECT_FALSE(view.labels.contains("lan_")) << view.seen();

    // A click on Carl Weber's alert picks it (or keeps it picked): his
    // call's name and buttons.
    const auto carl = view.labels.find("Carl Weber");
    ASSERT_TRUE(carl.has_value()) << view.seen();
    ASSERT_TRUE(m_desktop.click(carl->x, carl->y));
    EXPECT_TRUE(waitForAlertBox(
        *m_desko, m_desktop, "picked-alert",
        [](const AlertBoxView& v) {
            return v.labels.contains("Budget talk") && !v.labels.contains("Weekly planning") &&
                   v.declineText.contains("Decline") && v.answerText.contains("Answer");
        },
        &view))
        << "the picked alert does not show its call and buttons; read:\n"
        << view.seen();

    // Declined: the bridge logs the ignore of that invitation alone.
    ASSERT_TRUE(clickMiddle(m_desktop, view.decline));
    const std::string budget = invitationGuid(m_service.log(), "Budget talk");
    const std::string weekly = invitationGuid(m_service.log(), "Weekly planning");
    ASSERT_FALSE(budget.empty() || weekly.empty()) << m_service.log();
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return m_service.log().find("resourceIgnore " + budget) != std::string::npos; },
        kScreenDeadline))
        << "the bridge heard no decline; its log:\n"
        << m_service.log();
    for (const std::string& guid : {budget, weekly}) {
        EXPECT_NE(m_service.log().find("resourceRinging " + guid), std::string::npos)
            << "the bridge was not told that " << guid << " rings";
    }

    // The other alert alone, in full: the box shrinks and takes its call's name.
    EXPECT_TRUE(waitForAlertBox(
        *m_desko, m_desktop, "one-alert",
        [](const AlertBoxView& v) {
            return v.box.height < 200 && v.labels.contains("Bob Marley") &&
                   v.labels.contains("Weekly planning") && !v.labels.contains("Carl Weber") &&
                   v.declineText.contains("Later") && v.answerText.contains("Join now");
        },
        &view))
        << "the remaining alert is not shown in full; read:\n"
        << view.seen();
    EXPECT_EQ(view.box.name, "Weekly planning");

    // "Join now": the box goes, the starting-call window joins the call.
    ASSERT_TRUE(clickMiddle(m_desktop, view.answer));
    EXPECT_TRUE(TestSupport::waitFor([&] { return !alertBox(*m_desko); }, kScreenDeadline))
        << "the alert box stays after the answer";
    TestSupport::ScreenText seen;
    EXPECT_TRUE(m_desko->waitForScreen(
        "joined",
        [](const TestSupport::ScreenText& text) {
            return text.contains("In call") && text.contains("Weekly planning") &&
                   text.contains("Leave");
        },
        kMessageDeadline, &seen))
        << "the answer did not join the call; read:\n"
        << seen.text() << "\n"
        << lastLines(m_folder + "/desko.log", 30) << lastLines(m_service.value("BRIDGE_LOG"), 12);
    EXPECT_EQ(m_service.log().find("resourceIgnore " + weekly), std::string::npos)
        << "the answered invitation was declined";
    EXPECT_TRUE(m_desko->running());
}

// A scenario with a guest (bob); with slowAnswers the bridge finds the
// link's conference and answers the join slowly, so that what the guest
// sees meanwhile can be read, however slowly the screens are read. The
// lookup's result may come up to a minute after its answer; a request's own
// answer within 15 s (the join's stays well inside that on a loaded machine:
// at 15 s it raced desko's time-out and a late one read as "No conference
// was found").
std::string guestScenario(bool slowAnswers) {
    std::string scenario = R"({
  "users": [
    { "name": "alice", "display": "Alice Liddell", "first": "Alice", "last": "Liddell" },
    { "name": "bob", "display": "Bob Marley", "first": "Bob", "last": "Marley",
      "guest": true } ],
  "conferences": [
    { "guid": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "name": "Weekly planning",
      "type": "scheduled", "uri": "weekly@example.test", "numericId": "4711" } ])";
    if (slowAnswers)
        scenario += R"(,
  "answers": { "uriLookup": { "resultDelayMs": 30000 }, "callConference": { "delayMs": 10000 } })";
    return scenario + "\n}\n";
}

// A guest link (guest credentials and the conference's address) given at
// the first start: desko signs the guest in and goes straight to the
// starting-call screen, which shows the link's progress (the address, then
// the conference's name, with "Connecting…") from the start, not an empty
// screen while the link is looked up and joined; then the call.
TEST_F(DesktopWalk, GuestLinkShowsItsProgressUntilTheCallStarts) {
    const std::string scenario = m_folder + "/guest.json";
    std::ofstream(scenario) << guestScenario(true);
    ASSERT_TRUE(m_service.start(scenario)) << m_service.error();
    m_desko->note("service up with a guest");
    m_desko->trustAuthority(m_service.value("CA_FILE"));
    // Nothing stored: the guest's server is found by its domain's SRV records.
    m_desko->useDnsServer("127.0.0.1:" + m_service.value("DNS_PORT"));
    ASSERT_TRUE(m_desko->start({"--xmppLogging=" + xmppLog(), guestLink()[0]}));
    // While the bridge looks the link up: its address and the progress.
    TestSupport::ScreenText seen;
    std::string readings;  // every screen read, for a failure's report
    EXPECT_TRUE(m_desko->waitForScreen(
        "guest-looking-up",
        [&](const TestSupport::ScreenText& text) {
            readings += "[" + text.text() + "]\n";
            // The address in large bold letters ("@" may read otherwise).
            // "Connecting…" beside the animation reads as "Connect" at least.
            return text.contains("example.test") && text.contains("Connect") &&
                   !text.contains("planning");
        },
        kSignInDeadline, &seen))
        << "the guest's link shows no progress while it is looked up; read:\n"
        << readings << "\n"
        << lastLines(m_folder + "/desko.log", 30) << lastLines(m_service.value("BRIDGE_LOG"), 12);
    // While the join waits for its answer: the conference's name.
    EXPECT_TRUE(m_desko->waitForScreen(
        "guest-joining",
        [](const TestSupport::ScreenText& text) {
            return text.contains(kConferenceName) && text.contains("Connect") &&
                   !text.contains("In call");
        },
        kMessageDeadline, &seen))
        << "the guest's join shows no progress; read:\n"
        << seen.text();
    EXPECT_TRUE(m_desko->waitForScreen(
        "guest-in-call",
        [](const TestSupport::ScreenText& text) {
            return text.contains("In call") && text.contains(kConferenceName) &&
                   text.contains("Leave");
        },
        kMessageDeadline, &seen))
        << "the guest did not reach the call; read:\n"
        << seen.text() << "\n"
        << lastLines(m_folder + "/desko.log", 30);
    EXPECT_TRUE(m_desko->running());
}

// The guest's start arguments: its credentials and the conference's address.
std::vector<std::string> DesktopWalk::guestLink() const {
    return {"?guestJid=" + address("USER2") + "&guestPw=" + m_service.secret("PASS_FILE2") +
            "&url=" + kConferenceUri};
}

// A guest link given while the service's XMPP server is down: the
// starting-call screen says in words that it could not connect and offers
// to try again or cancel; the link clicked again tries once more and says
// the same; once the server is back, "Try again" signs the guest in and the
// join goes on into the call. (The case's name is short: its folder holds
// desko's hand-over socket, whose path must fit a socket address.)
TEST_F(DesktopWalk, GuestLinkWhileTheServerIsDownTriesAgain) {
    const std::string scenario = m_folder + "/guest.json";
    std::ofstream(scenario) << guestScenario(false);
    ASSERT_TRUE(m_service.start(scenario)) << m_service.error();
    m_desko->note("service up with a guest");
    m_desko->trustAuthority(m_service.value("CA_FILE"));
    m_desko->useDnsServer("127.0.0.1:" + m_service.value("DNS_PORT"));
    const std::string prosody = TestSupport::sourceDir() +
                                "/tools/local-service/prosody-restart.sh '" + m_service.folder() +
                                "' ";
    ASSERT_EQ(TestSupport::runCommand(prosody + "stop >/dev/null 2>&1"), 0);
    m_desko->note("XMPP server stopped");
    std::vector<std::string> arguments = {"--xmppLogging=" + xmppLog()};
    for (const std::string& link : guestLink()) arguments.push_back(link);
    ASSERT_TRUE(m_desko->start(arguments));
    const auto failureShown = [](const TestSupport::ScreenText& text) {
        // "Could not connect to the service ...": small grey words the OCR
        // reads roughly.
        return text.contains("not connect") && text.contains("Try again");
    };
    TestSupport::ScreenText seen;
    EXPECT_TRUE(
        m_desko->waitForScreen("guest-sign-in-failed", failureShown, kSignInDeadline, &seen))
        << "the failed sign-in is not told; read:\n"
        << seen.text() << "\n"
        << lastLines(m_folder + "/desko.log", 30);
    EXPECT_TRUE(seen.contains("example.test")) << "the link's address is not shown";
    EXPECT_EQ(occurrences(m_desko->log(), "Guest sign-in failed"), 1u) << "tried again unasked";

    // The link clicked again: one more attempt, told the same way.
    EXPECT_EQ(m_desko->handOver(guestLink()), 0);
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return occurrences(m_desko->log(), "Guest sign-in failed") == 2; }, kScreenDeadline))
        << lastLines(m_folder + "/desko.log", 30);
    EXPECT_TRUE(
        m_desko->waitForScreen("guest-sign-in-failed-again", failureShown, kScreenDeadline, &seen))
        << seen.text();

    // The service comes back whole: the server, and the bridge that
    // publishes through it.
    ASSERT_EQ(TestSupport::runCommand(prosody + "start >/dev/null 2>&1"), 0);
    ASSERT_NO_FATAL_FAILURE(restartBridgeWith(""));
    m_desko->note("XMPP server and bridge started");
    ASSERT_TRUE(m_desko->clickText("try-again", "Try again", kScreenDeadline));
    EXPECT_TRUE(m_desko->waitForScreen(
        "guest-in-call",
        [](const TestSupport::ScreenText& text) {
            return text.contains("In call") && text.contains(kConferenceName) &&
                   text.contains("Leave");
        },
        kMessageDeadline, &seen))
        << "the guest did not reach the call after trying again; read:\n"
        << seen.text() << "\n"
        << lastLines(m_folder + "/desko.log", 30);
    EXPECT_EQ(occurrences(m_desko->log(), "Guest sign-in failed"), 2u);
    EXPECT_TRUE(m_desko->running());
}

// A conference alice owns (she may end it) while another device of hers
// takes part: the bridge's own sign-in of alice, listed in the call and
// among her call participations.
constexpr const char* kOwnedCallScenario = R"({
  "users": [
    { "name": "alice", "display": "Alice Liddell", "first": "Alice", "last": "Liddell" },
    { "name": "bob", "display": "Bob Marley", "first": "Bob", "last": "Marley" } ],
  "conferences": [
    { "guid": "7a4c2e90-5b1d-4f3a-8c6e-2d9b0a1f4e37", "name": "Budget review",
      "uri": "budget@example.test", "users": ["alice", "bob"] } ],
  "moderators": [
    { "conference": "7a4c2e90-5b1d-4f3a-8c6e-2d9b0a1f4e37", "user": "alice",
      "otherDevice": true } ]
})";

// The leave button's arrow menu in a call alice may end while her other
// device takes part: three rows (leave, disconnect this device, end for
// everyone) in that order, read from the screen, and choice (a row's
// title) chosen. Starts the service and desko; *endedLine: the bridge's
// line of the conference's end.
void DesktopWalk::chooseFromTheLeaveMenu(const std::string& choice, std::string* endedLine) {
    const std::string scenario = m_folder + "/owned.json";
    std::ofstream(scenario) << kOwnedCallScenario;
    ASSERT_TRUE(m_service.start(scenario)) << m_service.error();
    m_desko->note("service up with an owned call");
    m_desko->trustAuthority(m_service.value("CA_FILE"));
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    EXPECT_EQ(m_desko->handOver({"tavrin:budget@example.test"}), 0)
        << readWholeFile(m_folder + "/desko-second.log");
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return m_service.log().find("other device alice@") != std::string::npos; },
        kMessageDeadline))
        << "the bridge brought no other device of alice's; its log:\n"
        << m_service.log();
    // The arrow beside "Leave" shows once the other device is known to take
    // part; without it the button's text reads alone.
    TestSupport::ScreenText seen;
    ASSERT_TRUE(m_desko->waitForScreen(
        "owned-call",
        [](const TestSupport::ScreenText& text) {
            return text.contains("In call") && text.contains("Budget review") &&
                   text.contains("Leave");
        },
        kMessageDeadline, &seen))
        << seen.text() << lastLines(m_folder + "/desko.log", 30)
        << lastLines(m_service.value("BRIDGE_LOG"), 12);
    const auto leave = seen.find("Leave");
    ASSERT_TRUE(leave.has_value());
    // The arrow, white on the red button's right end 52 pixels right of the
    // word's middle, shows once the leave options know the other device
    // (a click there before would hit the button itself and leave).
    TestSupport::DesktopWindow arrow;
    arrow.x = leave->x + 44;
    arrow.y = leave->y - 8;
    arrow.width = arrow.height = 16;
    const std::string shot = m_folder + "/arrow.png";
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            ScreenPixels pixels;
            if (!m_desktop.screenshot(shot) || !pixels.read(shot, arrow)) return false;
            for (int y = arrow.y; y < arrow.y + arrow.height; ++y)
                for (int x = arrow.x; x < arrow.x + arrow.width; ++x)
                    if (nearColour(pixels.at(x, y), 0xFFFFFF, 40)) return true;
            return false;
        },
        kScreenDeadline))
        << "no arrow beside the leave button";
    m_desko->picture("leave-arrow");
    const std::set<unsigned long> before = windowIds();
    ASSERT_TRUE(m_desktop.click(leave->x + 52, leave->y));
    TestSupport::DesktopWindow menu;
    ASSERT_TRUE(waitForNewWindow(before, &menu)) << "the leave button's arrow opens no menu";
    // The menu is dark on white with pale descriptions and a red row: every
    // letter is made black first.
    const bool legible = TestSupport::waitFor(
        [&] {
            const std::string png = m_folder + "/leave-menu.png";
            if (!m_desktop.screenshot(png)) return false;
            seen = readMadeOver(png, "-colorspace Gray -threshold 75%", menu);
            return seen.contains("Leave call") && seen.contains("Disconnect this device") &&
                   seen.contains("End call for everyone");
        },
        kScreenDeadline);
    m_desko->picture("leave-menu");
    ASSERT_TRUE(legible) << "the menu's rows do not read; read:\n"
                         << seen.text() << lastLines(m_service.value("BRIDGE_LOG"), 20);
    const auto leaveRow = seen.find("Leave call");
    const auto disconnectRow = seen.find("Disconnect this device");
    const auto endRow = seen.find("End call for everyone");
    ASSERT_TRUE(leaveRow && disconnectRow && endRow) << seen.text();
    EXPECT_LT(leaveRow->y, disconnectRow->y) << seen.text();
    EXPECT_LT(disconnectRow->y, endRow->y) << seen.text();
    // Each row says what it does: the owner may come back, the others stay.
    EXPECT_TRUE(seen.contains("The others stay in the call")) << seen.text();
    EXPECT_TRUE(seen.contains("on your other device")) << seen.text();
    EXPECT_TRUE(seen.contains("Everybody in the call is disconnected")) << seen.text();
    EXPECT_FALSE(seen.contains("lan_")) << seen.text();
    const auto chosen = seen.find(choice);
    ASSERT_TRUE(chosen.has_value()) << choice;
    ASSERT_TRUE(m_desktop.click(chosen->x, chosen->y));
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return windowIds().count(menu.id) == 0; }, kScreenDeadline))
        << "the menu stays open after its choice";
    *endedLine = "conference Budget review ended by alice";
}

// "End call for everyone": desko leaves, and the bridge ends the conference
// (every participation in it goes, the other device's too).
TEST_F(DesktopWalk, LeaveMenuOfAnOwnedCallEndsItForEveryone) {
    std::string ended;
    ASSERT_NO_FATAL_FAILURE(chooseFromTheLeaveMenu("End call for everyone", &ended));
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return m_service.log().find(ended) != std::string::npos; }, kScreenDeadline))
        << "the bridge was not asked to end the conference; its log:\n"
        << m_service.log();
    TestSupport::ScreenText seen;
    EXPECT_TRUE(m_desko->waitForScreen(
        "call-ended",
        [](const TestSupport::ScreenText& text) {
            return text.contains("Conversations") && !text.contains("In call");
        },
        kScreenDeadline, &seen))
        << seen.text();
    // The user ended it: no message blames the call service for it.
    EXPECT_FALSE(TestSupport::waitFor(
        [&] {
            for (const TestSupport::DesktopWindow& w : m_desko->windows())
                if (w.name == "Call ended") return true;
            return false;
        },
        std::chrono::seconds(5)))
        << "desko says the call service ended the call the user ended";
    EXPECT_TRUE(m_desko->running());
}

// The home bar's "Return to call" button.
constexpr uint32_t kReturnColour = 0x2AA04A;

// "Disconnect this device": desko goes home and leaves the call to alice's
// other device: nothing is ended or cancelled, and the home bar offers the
// way back into the call.
TEST_F(DesktopWalk, LeaveMenuOfAnOwnedCallDisconnectsThisDeviceAlone) {
    std::string ended;
    ASSERT_NO_FATAL_FAILURE(chooseFromTheLeaveMenu("Disconnect this device", &ended));
    // The home bar's way back into the call: white on its green button.
    TestSupport::ScreenText back;
    const bool offered = TestSupport::waitFor(
        [&] {
            TestSupport::DesktopWindow main;
            for (const TestSupport::DesktopWindow& w : m_desko->windows())
                if (w.width * w.height > main.width * main.height) main = w;
            const std::string png = m_folder + "/home.png";
            ScreenPixels pixels;
            if (main.width == 0 || !m_desktop.screenshot(png) || !pixels.read(png, main))
                return false;
            const TestSupport::DesktopWindow button = colouredArea(pixels, kReturnColour);
            if (button.width == 0) return false;
            back = readMadeOver(png, "-colorspace Gray -threshold 60% -negate", button);
            return back.contains("Return to call");
        },
        kScreenDeadline);
    m_desko->picture("disconnected");
    EXPECT_TRUE(offered) << "no way back into the call on the home bar; read:\n" << back.text();
    const std::string log = m_service.log();
    EXPECT_EQ(log.find(ended), std::string::npos) << log;
    EXPECT_EQ(log.find("resourceCancel from"), std::string::npos) << log;
    EXPECT_EQ(log.find("deinstantiate from"), std::string::npos) << log;
    EXPECT_TRUE(m_desko->running());
}

// The new-call tab: bob, alice's roster contact, typed in by the start of his
// address is offered by the popup under the entry line; Down and Return make
// him a member, and Return on the empty line calls him: the starting-call
// window names him. (The bridge carries no media here.)
TEST_F(DesktopWalk, NewCallTabOffersATypedContactAndCallsHim) {
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_EQ(befriend(), 0) << readWholeFile(m_folder + "/partner.log");
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    TestSupport::ScreenText seen;
    ASSERT_TRUE(m_desko->waitForScreen(
        "new-call-tab",
        [](const TestSupport::ScreenText& text) {
            return text.contains("Start a new call") && text.contains("meeting address");
        },
        kScreenDeadline, &seen))
        << "no new-call tab; read:\n"
        << seen.text();
    // The entry line has the keyboard focus as the tab shows.
    const std::string bob = address("USER2");
    ASSERT_TRUE(m_desktop.typeText(bob.substr(0, bob.find('@'))));
    EXPECT_TRUE(m_desko->waitForScreen(
        "new-call-popup",
        [](const TestSupport::ScreenText& text) {
            return text.contains("Bob Marley") || text.contains("bob@");
        },
        kScreenDeadline, &seen))
        << "the popup does not offer bob; read:\n"
        << seen.text();
    ASSERT_TRUE(m_desktop.pressKeys({"Down", "Return"}));
    EXPECT_TRUE(m_desko->waitForScreen(
        "new-call-member",
        [](const TestSupport::ScreenText& text) {
            return text.contains("Bob Marley") || text.contains("bob@");
        },
        kScreenDeadline, &seen))
        << "bob is not a member; read:\n"
        << seen.text();
    ASSERT_TRUE(m_desktop.pressKeys({"Return"}));
    EXPECT_TRUE(m_desko->waitForScreen(
        "starting-call",
        [](const TestSupport::ScreenText& text) {
            // The starting-call window: the invitee over its progress,
            // under the in-call bar's Cancel.
            return (text.contains("Bob Marley") || text.contains("bob@")) &&
                   text.contains("Cancel");
        },
        kMessageDeadline, &seen))
        << "the start did not reach the starting-call window; read:\n"
        << seen.text() << "\nwindow titles:\n"
        << m_desko->titles();
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return m_service.log().find("conferenceCreate from") != std::string::npos; },
        kScreenDeadline))
        << m_service.log();
    EXPECT_TRUE(m_desko->running());
}

}  // namespace
