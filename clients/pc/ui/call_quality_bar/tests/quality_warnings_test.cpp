// The call-quality warnings and their bars, offscreen, on an injected clock:
// which media warnings show under which call conditions, how long they stay
// urgent, their order, the local messages (remote blocks, the lost
// connection) and the bar's texts and button; the diagnostics report goes
// through the 1400-byte writer to a recording service.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_core/branding/branding.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/call_quality_bar/quality_bar.h"
#include "clients/pc/ui/call_quality_bar/quality_messages.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/diagnostics_window.h"
#include "clients/pc/ui/media_settings.h"
#include "clients/pc/ui/style_sheet.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "common/text_utils/text_writer.h"
#include "protocols/xmpp/iq.h"

// The font library keeps a cache for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook by its fixed C name when it starts. A leak whose stack goes
    // through libfontconfig.so is then left out of the report, while leaks from other modules
    // still fail the run.
    return "leak:libfontconfig.so\n";
}

namespace {

using namespace Desko::Ui;

QApplication* application() {
    return Desko::Models::Testing::offscreenApplication<QApplication>(
        "desko_ui_call_quality_bar_tests");
}

// The list's texts and the bar's own.
QString text(const char* key) {
    // The key itself picks the translation context: lan_notifications_sending_diagnostics and
    // lan_diagnostics_send_failed contain "diagnostics" and are looked up as the bar's, while a
    // warning key goes to the list's context. A key looked up in the wrong context finds no entry,
    // and translate then returns the key unchanged.
    const bool bars = QByteArray(key).contains("diagnostics");
    return QCoreApplication::translate(bars ? "Desko::Ui::QualityBar"
                                            : "Desko::Ui::QualityMessagesLists",
                                       key);
}

// Stands in for the call: a test sets conditions directly, and the list, which holds a pointer to
// this object, gets the new values the next time it asks.
class FakeHost : public QualityWarningsHost {
public:
    CallConditions callConditions() override { return conditions; }
    CallConditions conditions;
};

// A call with another participant, this computer's sound on and a stream shown.
CallConditions inCall() {
    CallConditions c;
    c.callView = true;
    c.severalParticipants = true;
    c.localAudio = true;
    c.displayShowsStream = true;
    c.receivingVideo = true;
    return c;
}

// Builds a report from (kind, severity) pairs. Kinds not named keep what a default
// MediaDiagnostics holds, and of two pairs with the same kind the later one wins.
MediaDiagnostics snapshot(std::initializer_list<std::pair<uint32_t, uint32_t>> levels) {
    MediaDiagnostics d;
    for (const auto& [kind, severity] : levels) d.levels[kind] = severity;
    return d;
}

// Keeps the order of the warnings but drops the identity's type, so a local message and a media
// warning with the same number look alike here. Tests that mix both sorts have to look at
// identity.type themselves.
std::vector<uint32_t> numbers(const std::vector<QualityWarning>& warnings) {
    std::vector<uint32_t> out;
    for (const QualityWarning& w : warnings) out.push_back(w.identity.number);
    return out;
}

// Gives each test a list on a fake host and a settable clock, with an in-call bar reading from
// that list. The catalogue is loaded first, so the texts are there before list and bar are made;
// if it does not load, the ASSERT ends SetUp and the test body is not run.
class QualityWarningsTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        m_english = std::make_unique<DeskoTest::English>();
        ASSERT_TRUE(m_english->loaded());
        list = std::make_unique<QualityMessagesLists>(&host, nullptr, [this] { return clock; });
        bar = std::make_unique<QualityBar>(true, list.get());
    }
    void TearDown() override {
        // The order matters: the bar was given the list's raw pointer and goes first, and the
        // catalogue goes last. Left to the members' own destruction, the catalogue would go first,
        // since it is declared last.
        bar.reset();
        list.reset();
        m_english.reset();
    }
    QString shown() const { return bar->label()->text(); }

    // In milliseconds. It moves only when a test adds to it, so a limit can be hit exactly; the
    // list's refresh timer, in contrast, runs in real time.
    uint64_t clock = 1000;
    FakeHost host;
    std::unique_ptr<QualityMessagesLists> list;
    std::unique_ptr<QualityBar> bar;
    std::unique_ptr<DeskoTest::English> m_english;
};

}  // namespace

TEST_F(QualityWarningsTest, PacketLossShowsWithItsKindInACallWithAnotherParticipant) {
    host.conditions.callView = true;
    host.conditions.severalParticipants = true;
    host.conditions.localAudio = true;
    QSignalSpy status(bar.get(), &QualityBarWidget::messageStatusChanged);
    list->diagnostics(snapshot({{kPacketLossWarning, 2}}));
    // The warning's kind number is put after the translated text, here 21 for packet loss.
    EXPECT_EQ(shown(), text("lan_notifications_warning_network_packet_loss") + " (21)");
    // If the catalogue lacked the entry, both sides of the comparison above would hold the raw key
    // and it would pass for nothing; this line rules that out.
    EXPECT_NE(text("lan_notifications_warning_network_packet_loss"),
              "lan_notifications_warning_network_packet_loss");  // the catalogue has it
    // isVisibleTo asks whether the button would show if the bar did. The bar is never shown in
    // this test, so plain isVisible would be false in any case.
    EXPECT_TRUE(bar->sendButton()->isVisibleTo(bar.get()));
    EXPECT_TRUE(list->hasUrgentMessage());
    ASSERT_FALSE(status.isEmpty());
    EXPECT_TRUE(status.last().at(0).toBool());

    // The same snapshot without a call view shows nothing.
    host.conditions = CallConditions();
    list->diagnostics(snapshot({{kPacketLossWarning, 2}}));
    EXPECT_EQ(shown(), "Everything is great!");
    EXPECT_FALSE(list->hasUrgentMessage());
    EXPECT_FALSE(status.last().at(0).toBool());
}

TEST_F(QualityWarningsTest, EachKindShowsOnlyUnderItsCallCondition) {
    CallConditions noCall;
    CallConditions alone = inCall();
    alone.severalParticipants = false;
    CallConditions noStream = inCall();
    noStream.displayShowsStream = false;
    CallConditions muted = inCall();
    muted.localAudio = false;
    CallConditions mutedNoVideo = muted;
    mutedNoVideo.receivingVideo = false;
    // Each row is a kind, the conditions it is reported under and whether it may show. With the
    // microphone off, for example, kind 16 stays away but 21 still shows, and kind 23 does not
    // need a stream on the display although kind 5 does.
    struct Case {
        uint32_t kind;
        CallConditions conditions;
        bool shown;
    } cases[] = {
        {0, noCall, true},            {24, noCall, true},         {5, inCall(), true},
        {5, noStream, false},         {6, alone, false},          {14, inCall(), true},
        {16, muted, false},           {17, noCall, false},        {21, muted, true},
        {22, mutedNoVideo, false},    {25, alone, false},         {23, noStream, true},
    };
    for (const Case& c : cases) {
        host.conditions = c.conditions;
        list->diagnostics(snapshot({{c.kind, 1}}));
        EXPECT_EQ(list->sortedWarnings().size(), c.shown ? 1u : 0u) << "kind " << c.kind;
        // An empty report takes the row's warning away, so the next row starts from an empty list
        // and its count of 0 or 1 is its own.
        list->diagnostics(MediaDiagnostics());
        EXPECT_TRUE(list->sortedWarnings().empty());
    }
}

// The warning comes in at 1000. At 10999 it is 9999 ms old and still urgent; at 11000 it is
// exactly 10000 ms old and no longer urgent, though its text stays on the bar.
TEST_F(QualityWarningsTest, MicrophoneMutedIsUrgentForTenSecondsThenShownUntilReportedGone) {
    list->diagnostics(snapshot({{kMicrophoneMutedWarning, 3}}));
    EXPECT_TRUE(list->hasUrgentMessage());
    EXPECT_TRUE(list->refreshTimerRunning());
    clock += 9999;
    EXPECT_TRUE(list->hasUrgentMessage());
    // The refresh timer's tick tells the bar without a new snapshot.
    QSignalSpy status(bar.get(), &QualityBarWidget::messageStatusChanged);
    clock += 1;
    // Runs the event loop for up to 3 real seconds while the injected clock stands still at 11000.
    // The spy was made just before, so a signal it holds can only come from the timer's tick and
    // not from the first report.
    ASSERT_TRUE(status.wait(3000));
    EXPECT_FALSE(status.last().at(0).toBool());
    EXPECT_EQ(shown(), text("lan_notifications_warning_microphone_muted") + " (11)");
    // Reporting the same condition again does not make it urgent a second time: the timer stops
    // and the text stays.
    list->diagnostics(snapshot({{kMicrophoneMutedWarning, 3}}));
    EXPECT_FALSE(list->refreshTimerRunning());
    EXPECT_EQ(shown(), text("lan_notifications_warning_microphone_muted") + " (11)");
    // Severity 0 means the condition is over, so the warning leaves at once, however long it has
    // been shown.
    list->diagnostics(snapshot({{kMicrophoneMutedWarning, 0}}));
    EXPECT_EQ(shown(), "Everything is great!");
}

TEST_F(QualityWarningsTest, PriorityKindsSortFirstWhateverTheirSeverity) {
    host.conditions = inCall();
    // Kinds 7, 6 and 19 come in with severity 1 and must still sort before 0 and 3, which have
    // severity 3. The expected order is 7, then 6 and 19 either way round, then 0 and 3, then 20.
    list->diagnostics(snapshot({{0, 3}, {3, 3}, {6, 1}, {7, 1}, {19, 1}, {20, 2}}));
    std::vector<uint32_t> order = numbers(list->sortedWarnings());
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order[0], 7u);
    EXPECT_EQ(std::vector<uint32_t>(order.begin() + 1, order.begin() + 3).size(), 2u);
    EXPECT_TRUE((order[1] == 6 && order[2] == 19) || (order[1] == 19 && order[2] == 6));
    // Then by severity: 0 and 3 (3) before 20 (2).
    EXPECT_EQ(order[5], 20u);
    EXPECT_EQ(shown(), text("lan_notifications_warning_audio_device_failed") + " (7)");
    // An expired warning goes behind every live one: kind 0 expires after
    // 10 s, and a live kind 20 of lower severity then comes before it.
    clock += 10000;
    // No report came in between: the order is worked out from the clock when it is asked for, so
    // it can change just because time has passed.
    order = numbers(list->sortedWarnings());
    EXPECT_EQ(order.back(), 0u);
}

TEST_F(QualityWarningsTest, TheConnectionMessageHoldsBackNewMediaWarningsUntilTakenAway) {
    list->diagnostics(snapshot({{3, 2}, {kAudioDeviceFailedWarning, 1}}));
    list->setConnectionMessage(true);
    list->setConnectionMessage(true);  // once only
    // It leads, even before a warning of the highest priority.
    EXPECT_EQ(shown(), text("lan_notifications_lost_connection"));
    // The report does three things to the list: kind 3 rises from severity 2 to 3, the failed
    // audio device is no longer named and leaves, and the new kind 4 is held back. Kind 3 and the
    // connection message remain, which makes two.
    list->diagnostics(snapshot({{3, 3}, {4, 2}}));
    std::vector<QualityWarning> warnings = list->sortedWarnings();
    ASSERT_EQ(warnings.size(), 2u);
    for (const QualityWarning& w : warnings) {
        if (w.identity.type == kMediaQualityWarning) {
            EXPECT_EQ(w.identity.number, 3u);
            EXPECT_EQ(w.severity, 3u);  // the shown condition is updated
        } else {
            EXPECT_EQ(w.identity.number, kLostConnectionMessage);
        }
    }
    // Long after its display time a snapshot still keeps it.
    clock += 200000;
    // The empty report takes kind 3 away but not the connection message, which leaves only through
    // setConnectionMessage(false).
    list->diagnostics(MediaDiagnostics());
    warnings = list->sortedWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].identity.type, kLocalQualityMessage);
    EXPECT_EQ(shown(), text("lan_notifications_lost_connection"));
    // With only a local message left, the bar does not offer to send diagnostics.
    EXPECT_FALSE(bar->sendButton()->isVisibleTo(bar.get()));
    list->setConnectionMessage(false);
    EXPECT_EQ(shown(), "Everything is great!");
    // Kind 4, held back earlier, is accepted now that the connection message is gone.
    list->diagnostics(snapshot({{4, 2}}));
    EXPECT_EQ(shown(), text("lan_notifications_warning_camera_run_failed") + " (4)");
}

TEST_F(QualityWarningsTest, ABlockTwiceIsOneMessageAndBothNoticesLeaveAfterTheirTime) {
    list->setAudioBlocked(true);
    list->setAudioBlocked(true);
    EXPECT_EQ(list->sortedWarnings().size(), 1u);
    EXPECT_EQ(shown(), text("lan_notifications_warning_microphone_remotely_blocked"));
    EXPECT_TRUE(list->hasUrgentMessage());
    // Lifting a block does not remove the notice of the block but adds one of its own. With the
    // video block that follows there are three messages, numbered 1 to 3.
    list->setAudioBlocked(false);
    list->setVideoBlocked(true);
    std::vector<uint32_t> order = numbers(list->sortedWarnings());
    // Sorted because this test is about which messages are there, not about their order.
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3}));
    // All three notices were posted at 1000. The report at 10999 keeps them and the one at 11000,
    // exactly 10 s after posting, drops them.
    clock += 9999;
    list->diagnostics(MediaDiagnostics());
    EXPECT_EQ(list->sortedWarnings().size(), 3u);
    clock += 1;
    list->diagnostics(MediaDiagnostics());
    EXPECT_TRUE(list->sortedWarnings().empty());
    EXPECT_FALSE(list->refreshTimerRunning());
}

TEST_F(QualityWarningsTest, ABrokenDisplayShowsDisplayFailedAtTheNextSnapshot) {
    host.conditions = inCall();
    // The signal alone adds no warning. The next report brings it in, although that report is
    // empty, so the warning comes from what the bar's signal told the list and not from the media
    // layer.
    emit bar->signalDisplayBroken(true);
    EXPECT_TRUE(list->sortedWarnings().empty());
    list->diagnostics(MediaDiagnostics());
    const std::vector<QualityWarning> warnings = list->sortedWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].identity.number, kDisplayFailedWarning);
    EXPECT_EQ(warnings[0].severity, 3u);
    // Without a stream shown the display's warnings stay away.
    host.conditions.displayShowsStream = false;
    list->diagnostics(MediaDiagnostics());
    EXPECT_TRUE(list->sortedWarnings().empty());
}

TEST_F(QualityWarningsTest, SeveritiesAboveThreeAreTakenAsThree) {
    // Severity 7 lies outside the range and must come out as 3, not be dropped.
    list->diagnostics(snapshot({{2, 7}}));
    const std::vector<QualityWarning> warnings = list->sortedWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].severity, 3u);
}

TEST_F(QualityWarningsTest, SnapshotsOfTheMediaSettingsObjectReachTheList) {
    MediaSettingsObject settings;
    // Both lists here are declared after settings and so are destroyed before it. The fixture's
    // own list was made without a settings object.
    QualityMessagesLists fed(&host, nullptr, [this] { return clock; }, &settings);
    // The media layer reports on a thread of its own.
    std::thread([&] { settings.diagnostics(snapshot({{13, 2}})); }).join();
    // The join only shows that the reporting call has returned. The list may get the report later,
    // so the test waits for it instead of checking straight away.
    ASSERT_TRUE(Desko::Models::Testing::runUntil([&] { return !fed.sortedWarnings().empty(); }));
    EXPECT_EQ(fed.sortedWarnings()[0].identity.number, 13u);
    // A list made later starts from the current snapshot.
    QualityMessagesLists later(&host, nullptr, [this] { return clock; }, &settings);
    // Checked with no wait after the constructor, so the current report has to be taken over
    // during construction.
    ASSERT_EQ(later.sortedWarnings().size(), 1u);
}

TEST_F(QualityWarningsTest, TheBarWrapsLongTextsAndKeepsToItsSizeBounds) {
    QualityBar home(false, list.get());
    EXPECT_EQ(home.objectName(), "qualityBarManagementView");
    EXPECT_EQ(bar->objectName(), "qualityBarInCall");
    list->setVideoBlocked(true);
    const QString blocked = text("lan_notifications_warning_camera_remotely_blocked");
    // The limit is counted in characters: the in-call bar wraps texts longer than 40 and the
    // management view's bar those longer than 100. Computing the expectation from the actual text
    // keeps the test valid when the catalogue's wording changes.
    EXPECT_EQ(bar->label()->wordWrap(), blocked.size() > 40);
    EXPECT_EQ(home.label()->wordWrap(), blocked.size() > 100);
    for (QualityBar* b : {bar.get(), &home}) {
        const QSize hint = b->sizeHint();
        EXPECT_LE(hint.width(), 350);
        EXPECT_GE(hint.width(), 150);
        EXPECT_LE(hint.height(), 64);
        EXPECT_GE(hint.height(), 32);
    }
}

// In a call, a short warning beside the send button is on one line only
// when it fits the bar with the button, else wrapped rather than cut.
TEST_F(QualityWarningsTest, AShortWarningBesideTheSendButtonWrapsRatherThanBeingCut) {
    host.conditions = inCall();
    list->diagnostics(snapshot({{7, 1}}));
    ASSERT_EQ(shown(), text("lan_notifications_warning_audio_device_failed") + " (7)");
    // The button takes up width only while it is offered, so the sum below holds only if it is.
    ASSERT_TRUE(bar->sendButton()->isVisibleTo(bar.get()));
    // The width needed for one line is the text, three gaps of 8 pixels and the button, against
    // the bar's maximum of 350. With a button 120 wide, a text of 206 makes exactly 350 and stays
    // on one line, while 207 makes 351 and wraps.
    const int oneLine = bar->label()->fontMetrics().horizontalAdvance(shown()) + 8 + 8 + 8 +
                        bar->sendButton()->sizeHint().width();
    EXPECT_EQ(bar->label()->wordWrap(), oneLine > 350) << oneLine;
}

namespace {

// Records what a report sends; the dumps are the test's.
class RecordingServices : public DiagnosticsServices {
public:
    // Keeps the handler so that a test can answer later, from whichever thread it likes. A handle
    // of 0 means refused; 7 is an arbitrary valid handle that writePayload expects to get back.
    uint32_t requestServerDiagnostics(::Xmpp::IqResponseHandler* h) override {
        handler = h;
        return refuse ? 0 : 7;
    }
    bool writePayload(uint32_t handle, const char* data, size_t length) override {
        EXPECT_EQ(handle, 7u);
        // One entry per call, so a test can see where the writer divided the report as well as
        // what it contains.
        pieces.emplace_back(data, length);
        return true;
    }
    bool sendDiagnosticsReport(uint32_t) override {
        sent = true;
        return true;
    }
    QString version() override { return "9.1"; }
    void dumpVideoDisplays(TextWriter* w) override { w->writeString("display 1\n"); }
    // A marker that must not turn up: the report test searches the whole payload for "model".
    void dumpModels(TextWriter* w) override { w->writeString("model secrets\n"); }
    void dumpMediaSessions(TextWriter* w) override {
        // Makes one line of exactly lineLength bytes, newline included. lineLength must be at
        // least 1, or the unsigned subtraction wraps round.
        w->writeString(std::string(lineLength - 1, 'm').append("\n").c_str());
    }
    void writeMediaDiagnostics(TextWriter* w) override { w->writeString("media ok\n"); }
    void dumpConnectionState(TextWriter* w) override {
        // Three values that must not reach the payload, written both as name=value and as "name:
        // value".
        w->writeString("passcode=4321 srtpKey=c2VjcmV0 credential: turn1\n");
    }
    void dumpNetworkInterfaces(TextWriter* w) override { w->writeString("lo up\n"); }
    QString temporaryFolder() override { return {}; }
    QString documentsFolder() override { return {}; }

    size_t lineLength = 10;
    bool refuse = false;
    bool sent = false;
    ::Xmpp::IqResponseHandler* handler = nullptr;
    std::vector<std::string> pieces;
};

}  // namespace

TEST_F(QualityWarningsTest, TheReportGoesInBoundedPiecesWithoutModelsOrSecrets) {
    // The lengths lie one below, at and one above the 1400-byte piece, and far beyond it. Up to
    // 1400 the line fits into a piece; 1401 and 5000 have to go as one oversized piece.
    for (size_t length : {1399u, 1400u, 1401u, 5000u}) {
        RecordingServices services;
        services.lineLength = length;
        QualityBar sender(true, list.get(), nullptr, &services);
        sender.sendDiagnosticsClicked();
        EXPECT_EQ(sender.sendButton()->text(), text("lan_notifications_sending_diagnostics"));
        // No event loop has run since the click, so the request, all the pieces and the final send
        // happen within sendDiagnosticsClicked itself.
        EXPECT_TRUE(services.sent);
        std::string whole;
        const std::string line = std::string(length - 1, 'm') + "\n";
        bool lineWhole = false;
        for (const std::string& piece : services.pieces) {
            whole += piece;
            // Only a line longer than a piece goes alone and whole.
            if (piece.size() > DiagnosticsDumpWriter::kPieceSize) {
                EXPECT_EQ(piece, line);
            }
            // Looks inside each piece and not in the joined text: a line divided between two
            // pieces would still be found in whole.
            lineWhole = lineWhole || piece.find(line) != std::string::npos;
        }
        EXPECT_TRUE(lineWhole) << length << ": a line was split";
        const std::string expected =
            "Desko version 9.1\n"
            "=== User interface info =========================\ndisplay 1\n"
            "=== End user interface info =====================\n"
            "\n\n=== Media sessions info =========================\n" +
            line + "=== End media session info ======================\n";
        // rfind from position 0 can only match at the start, so this checks that the report begins
        // with the expected text and leaves the later sections open.
        EXPECT_EQ(whole.rfind(expected, 0), 0u) << length;
        EXPECT_EQ(whole.find("model"), std::string::npos);
        EXPECT_EQ(whole.find("4321"), std::string::npos);
        EXPECT_EQ(whole.find("c2VjcmV0"), std::string::npos);
        EXPECT_EQ(whole.find("turn1"), std::string::npos);
        // The end of the network section shows that the report went on past the long line and the
        // connection state.
        EXPECT_NE(whole.find("=== End network interfaces ======================\n"),
                  std::string::npos);
        // The service's answer, on its thread, makes the button read sent.
        ::Xmpp::IqResponseHandler* handler = services.handler;
        // The handler is captured by value and the thread is joined, so the answer has been given
        // before the wait below begins.
        std::thread([handler] { handler->responseComplete(); }).join();
        ASSERT_TRUE(Desko::Models::Testing::runUntil([&] {
            return sender.sendButton()->text() == text("lan_notifications_sent_diagnostics");
        }));
    }
}

TEST_F(QualityWarningsTest, ARefusedRequestSaysSoAndAnAnswerAfterTheBarIsIgnored) {
    RecordingServices services;
    services.refuse = true;
    {
        QualityBar sender(true, list.get(), nullptr, &services);
        sender.sendDiagnosticsClicked();
        // A handle of 0 ends the attempt at once: the button tells of the failure, and nothing is
        // written or sent.
        EXPECT_EQ(sender.sendButton()->text(), text("lan_diagnostics_send_failed"));
        EXPECT_TRUE(services.pieces.empty());
        EXPECT_FALSE(services.sent);
    }
    services.refuse = false;
    auto sender = std::make_unique<QualityBar>(true, list.get(), nullptr, &services);
    sender->sendDiagnosticsClicked();
    ::Xmpp::IqResponseHandler* handler = services.handler;
    // Destroys the bar while its request is still open; the answer then comes through the handler
    // pointer copied beforehand.
    sender.reset();
    // The handler outlives the bar: it finds none and only goes.
    std::thread([handler] { handler->responseComplete(); }).join();
    // Runs whatever the answer may have queued for this thread, so that a delivery to the
    // destroyed bar would show up inside this test.
    QCoreApplication::processEvents();
}

// Both bars in the application's style, saved into the run folder (when
// there is one) for a person to look at.
TEST_F(QualityWarningsTest, BothBarsDrawnInTheApplicationStyle) {
    initialiseResources();
    // The style sheet applies to the whole application and not just to these two bars, which is
    // why the test takes it off again at the end.
    qApp->setStyleSheet(applicationStyleSheet(ClientCore::Branding::BrandingOptions()));
    host.conditions = inCall();
    list->diagnostics(snapshot({{kPacketLossWarning, 2}}));
    QualityBar home(false, list.get());
    home.resize(1000, 35);
    bar->resize(bar->sizeHint());
    // Null when the variable is not set; the pictures are then still drawn and checked, but not
    // saved.
    const char* folder = std::getenv("VN_TEST_RUN_DIR");
    for (QualityBar* b : {bar.get(), &home}) {
        // grab renders the widget without its being shown, so neither bar needs a visible window.
        const QImage picture = b->grab().toImage();
        ASSERT_FALSE(picture.isNull());
        // The bar's own ground, not the default grey, is drawn.
        EXPECT_EQ(picture.pixelColor(picture.width() / 2, 2), QColor("#FCE9B2"));
        if (folder) {
            const QString name = QString::fromLocal8Bit(folder) + "/quality-bar-" +
                                 (b == &home ? "home" : "in-call") + ".png";
            EXPECT_TRUE(picture.save(name)) << name.toStdString();
        }
    }
    qApp->setStyleSheet(QString());
}
