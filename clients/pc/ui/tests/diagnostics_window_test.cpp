// The diagnostics window over recorded services: the dump's block order, the
// 1400-byte payload pieces, secrets masked, the failure forms, saving, and
// closing while the server's answer is still outstanding.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "clients/pc/ui/diagnostics_window.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "common/text_utils/text_writer.h"
#include "protocols/xmpp/iq.h"

using namespace Desko::Ui;
using DeskoTest::readFile;
using DeskoTest::SavingWindow;
using DeskoTest::waitEvents;

namespace {

// Stands in for the real services and records what the window asks of them. The handler is kept as
// a bare pointer, so a test decides when the server's answer comes, or whether it comes at all. A
// second request overwrites it, so a test that still needs the first one must copy it beforehand.
struct FakeDiagnosticsServices : DiagnosticsServices {
    uint32_t requestServerDiagnostics(Xmpp::IqResponseHandler* h) override {
        // A zero handle tells the window that no request could be made. The 7 below is just a
        // non-zero value that writePayload can recognise again.
        if (refuse) return 0;
        handler = h;
        return 7;
    }
    bool writePayload(uint32_t handle, const char* data, size_t length) override {
        EXPECT_EQ(handle, 7u);
        // Payload has to come before the report is sent. A test that shows a window a second time
        // on the same services must therefore set sent back to false first.
        EXPECT_FALSE(sent);
        pieces.emplace_back(data, length);
        return true;
    }
    // The assignment is also the result, so one expression records the call and reports success.
    bool sendDiagnosticsReport(uint32_t) override { return sent = true; }
    QString version() override { return QStringLiteral("9.9"); }
    void dumpVideoDisplays(TextWriter* w) override { w->writeString("display 1\n"); }
    void dumpModels(TextWriter* w) override { w->writeString("model tree\n"); }
    void dumpMediaSessions(TextWriter* w) override {
        w->writeString("session passcode=4321 guest\n");
        // One write longer than a payload piece.
        w->writeString(std::string(1500, 's').c_str());
        w->writeString("\n");
    }
    void writeMediaDiagnostics(TextWriter* w) override {
        // The label and its value come in two writes, so masking that looked at one write at a
        // time would let the password through.
        w->writeString("turn server 10.0.0.1 username: alice password: ");
        w->writeString("hunter2\n");
        w->writeString("cdata ]]");
        w->writeString("> end\n");
    }
    void dumpConnectionState(TextWriter* w) override { w->writeString("connected\n"); }
    void dumpNetworkInterfaces(TextWriter* w) override {
        // 60 lines of 35 characters make 2100, more than one 1400-byte piece holds, so a block
        // built from many short writes has to be split as well.
        for (int i = 0; i < 60; ++i) w->writeString("eth0 192.0.2.1 up and running fine\n");
    }
    QString temporaryFolder() override { return folder; }
    QString documentsFolder() override { return folder; }

    // Joins the pieces before searching, since a text looked for may lie across the boundary
    // between two of them.
    std::string payload() const {
        std::string all;
        for (const std::string& p : pieces) all += p;
        return all;
    }

    bool refuse = false, sent = false;
    Xmpp::IqResponseHandler* handler = nullptr;
    std::vector<std::string> pieces;
    QString folder;
};

// The server's answer, as the XMPP receive thread delivers it.
void answer(Xmpp::IqResponseHandler* handler, const char* text) {
    // The handler runs on a thread other than the window's, and join() makes sure it has finished
    // before the test goes on. The window takes the result up in its own event loop, so callers
    // process events afterwards. The handler ends itself on completion, so its pointer must not be
    // used again.
    std::thread([handler, text] {
        handler->characters(text, static_cast<int>(std::strlen(text)));
        handler->responseComplete();
    }).join();
}

}  // namespace

TEST(DiagnosticsWindow, BlocksInOrderPiecesAndSecretsMasked) {
    DeskoTest::application();
    QTemporaryDir folder;
    FakeDiagnosticsServices services;
    services.folder = folder.path();
    // The window keeps using the services while it lives, so they are declared before it and
    // destroyed after it.
    SavingWindow window(false, nullptr, &services);
    window.show();
    // No events have been processed yet: show() itself gathers the dump and sends the report
    // before it returns.
    ASSERT_TRUE(services.sent);
    EXPECT_EQ(window.windowTitle(), "lan_diagnostics_gathering");
    EXPECT_FALSE(window.saveButton()->isEnabled());

    // Pieces: none over 1400 except the long line, which goes alone.
    const std::string longLine = std::string(1500, 's') + "\n";
    bool sawLong = false;
    // Sizes count the report's own text, not the CDATA split added on the wire.
    for (std::string p : services.pieces) {
        // The split marker is 12 characters long. Taking it out turns "cdata ]]]]><![CDATA[> end"
        // back into "cdata ]]> end". The loop variable is a copy, so the recorded pieces stay as
        // they were sent.
        for (size_t at; (at = p.find("]]><![CDATA[")) != std::string::npos;) p.erase(at, 12);
        // The 1500 characters and their newline were written separately but must arrive together
        // as one piece of 1501, neither cut at 1400 nor joined to a neighbouring line.
        if (p == longLine)
            sawLong = true;
        else
            EXPECT_LE(p.size(), 1400u);
    }
    EXPECT_TRUE(sawLong);
    const std::string sent = services.payload();
    // The model block is kept from the server only. The saved file below must contain it.
    EXPECT_EQ(sent.find("Model info"), std::string::npos);
    EXPECT_EQ(sent.find("model tree"), std::string::npos);
    EXPECT_EQ(sent.find("4321"), std::string::npos);
    EXPECT_EQ(sent.find("hunter2"), std::string::npos);
    EXPECT_EQ(sent.find("alice"), std::string::npos);
    EXPECT_NE(sent.find("passcode=****"), std::string::npos);
    // A "]]>" split across two writes cannot end the CDATA section.
    EXPECT_NE(sent.find("cdata ]]]]><![CDATA[> end"), std::string::npos) << sent;
    // The server's own block cannot be in the report, because it is filled from the answer to that
    // report.
    EXPECT_EQ(sent.find("Server diagnostics"), std::string::npos);

    answer(services.handler, "server says hello\n");
    ASSERT_TRUE(waitEvents([&] { return window.saveButton()->isEnabled(); }));
    EXPECT_EQ(window.windowTitle(), "lan_diagnostics_complete");
    EXPECT_EQ(window.saveButton()->text(), "lan_button_save");

    // Cancelling the file dialog keeps the window and its file.
    window.savePressed();
    ASSERT_EQ(window.proposals.size(), 1u);
    EXPECT_TRUE(QFileInfo(window.proposals[0]).fileName().startsWith("diag_"));
    EXPECT_TRUE(window.saveButton()->isEnabled());
    const QString target = QDir(folder.path()).filePath("saved.log");
    {
        // A file already stands at the target, so the save has to replace its content rather than
        // add to it or refuse.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old content that is longer than nothing");
    }
    // The reason is typed after the server's answer has come and must still be saved, so it has to
    // be read when the button is pressed. Its block therefore comes last in the file.
    window.reasonEditor()->setPlainText("it broke");
    window.target = target;
    window.savePressed();
    const std::string saved = readFile(target);
    const char* order[] = {"Desko version 9.9\n",
                           "=== User interface info",
                           "display 1",
                           "=== End user interface info",
                           "\n\n=== Model info",
                           "model tree",
                           "=== End model info",
                           "\n\n=== Media sessions info",
                           "=== End media session info",
                           "=== Media info",
                           "=== End media info",
                           "=== XMPP info",
                           "connected",
                           "=== End XMPP info",
                           "=== Network interfaces",
                           "=== End network interfaces",
                           "\n\n=== Server diagnostics",
                           "server says hello",
                           "=== End server diagnostics",
                           "\n\n=== User reason",
                           "it broke",
                           "\n=== End user reason"};
    // Each search starts where the previous marker was found, so a marker that occurs only earlier
    // in the file fails the test. Other text may stand between two markers, which leaves the
    // blocks free to grow.
    size_t at = 0;
    for (const char* marker : order) {
        const size_t found = saved.find(marker, at);
        ASSERT_NE(found, std::string::npos) << marker;
        at = found;
    }
    EXPECT_EQ(saved.find("old content"), std::string::npos);
    EXPECT_EQ(saved.find("hunter2"), std::string::npos);
    // A completed save closes the window, unlike the cancelled one above.
    EXPECT_FALSE(window.isVisible());
    // Every marker line is 49 characters and a newline.
    EXPECT_EQ(std::string("=== End user reason =============================").size(), 49u);
}

// When the request is refused there is nothing to wait for: the button is enabled as soon as
// show() returns, and no payload is written. The saved file then leaves out the version line and
// the dump blocks.
TEST(DiagnosticsWindow, WithoutAServerOnlyTheReasonIsSaved) {
    DeskoTest::application();
    QTemporaryDir folder;
    FakeDiagnosticsServices services;
    services.folder = folder.path();
    services.refuse = true;
    SavingWindow window(false, nullptr, &services);
    window.show();
    EXPECT_EQ(window.windowTitle(), "lan_diagnostics_cant_send");
    EXPECT_TRUE(window.saveButton()->isEnabled());
    EXPECT_EQ(window.saveButton()->text(), "lan_diagnostics_cant_send_close");
    EXPECT_TRUE(services.pieces.empty());
    window.target = QDir(folder.path()).filePath("only-reason.log");
    window.savePressed();
    // The whole file is compared, so an extra block would fail here. The reason is empty, which
    // leaves only the newline that opens the end marker between the two lines.
    EXPECT_EQ(readFile(window.target),
              "\n\n=== User reason =================================\n"
              "\n=== End user reason =============================\n");

    // An unwritable folder: the button just closes.
    services.folder = QDir(folder.path()).filePath("missing/deeper");
    // The parent folder "missing" does not exist, so the dump cannot be created. The services
    // still refuse as well, which shows that the write failure decides the button text when both
    // go wrong.
    SavingWindow unwritable(true, nullptr, &services);
    unwritable.show();
    EXPECT_EQ(unwritable.saveButton()->text(), "lan_diagnostics_cant_write_close");
    unwritable.savePressed();
    // With no dump there is nothing to save, so the file dialog is not opened.
    EXPECT_TRUE(unwritable.proposals.empty());
    EXPECT_FALSE(unwritable.isVisible());
}

TEST(DiagnosticsWindow, ClosingWhileTheAnswerIsOutstandingIsSafe) {
    DeskoTest::application();
    QTemporaryDir folder;
    FakeDiagnosticsServices services;
    services.folder = folder.path();
    // Created on the heap so that the test can destroy it while the request's handler is still
    // alive.
    auto* window = new DiagnosticsWindow(false, nullptr, &services);
    window->show();
    ASSERT_NE(services.handler, nullptr);
    window->close();
    delete window;
    // The answer still comes (and its handler ends itself); ASan watches.
    answer(services.handler, "late answer\n");
    // Runs whatever the late answer may have queued for the window that is now gone.
    QCoreApplication::processEvents();
    // The dump outlives its window. It holds the blocks up to the network interfaces, written
    // while the window was shown, and nothing from the late answer.
    const std::string file = readFile(QDir(folder.path()).filePath("diagnostic_dump"));
    EXPECT_EQ(file.find("late answer"), std::string::npos);
    EXPECT_NE(file.find("=== Network interfaces"), std::string::npos);

    // Shown again before the first answer came: that answer reaches
    // neither the new file nor the window.
    services.sent = false;
    DiagnosticsWindow again(true, nullptr, &services);
    again.show();
    // Taken before the second show(), which makes a new request and overwrites services.handler.
    Xmpp::IqResponseHandler* first = services.handler;
    again.hide();
    services.sent = false;
    services.pieces.clear();
    again.show();
    answer(first, "stale answer\n");
    QCoreApplication::processEvents();
    // The old answer is complete and its events have run, yet the button stays disabled: only the
    // answer to the latest request may finish the gathering.
    EXPECT_FALSE(again.saveButton()->isEnabled());
    answer(services.handler, "fresh answer\n");
    ASSERT_TRUE(waitEvents([&] { return again.saveButton()->isEnabled(); }));
    const std::string second = readFile(QDir(folder.path()).filePath("diagnostic_dump"));
    EXPECT_EQ(second.find("stale answer"), std::string::npos);
    EXPECT_NE(second.find("fresh answer"), std::string::npos);
}

TEST(DiagnosticsWindow, SecretsAreMaskedInAnyForm) {
    // The pairs fix where a masked value ends: at the closing quote, at "&", or at the next space,
    // while "s3cret!" goes with its punctuation. The inline key is masked together with its
    // "|2^31" tail. A user name is hidden beside a TURN credential but kept in "user: bob", and
    // "keyframes" must not be taken for "key".
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"password=abc", "password=****"},
        {"xmpp password: s3cret!", "xmpp password: ****"},
        {"<x passcode=\"1234\"/>", "<x passcode=\"****\"/>"},
        {"guestPw=zz&url=r", "guestPw=****&url=r"},
        {"TURN user: u1 credential: c1", "TURN user: **** credential: ****"},
        {"user: bob", "user: bob"},
        {"srtpKey=0a1b2c key: k1", "srtpKey=**** key: ****"},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:YUJjZGVm|2^31",
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:****"},
        {"keyframes: 4", "keyframes: 4"},
        {"nothing here", "nothing here"},
    };
    for (const Case& c : cases) EXPECT_EQ(redactSecrets(c.in), c.out) << c.in;
}

TEST(DiagnosticsWindow, DumpFileIsPrivateAndNothingInItsPlaceIsWrittenInto) {
    DeskoTest::application();
    QTemporaryDir folder;
    FakeDiagnosticsServices services;
    services.folder = folder.path();
    services.refuse = true;
    const QString dump = QDir(folder.path()).filePath("diagnostic_dump");
    const QString planted = QDir(folder.path()).filePath("planted");
    // Writes the planted file and opens it to others with mode 0606, so a dump that reused it
    // would show the wrong permissions. A failed ASSERT in here leaves only the lambda, not the
    // test.
    auto plant = [&](const char* text) {
        QFile file(planted);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                        QFile::WriteOther));
    };
    auto expectPrivateDump = [&] {
        // lstat looks at the name itself. With stat, a symbolic link to a regular file would pass
        // the check below.
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(dump).constData(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_nlink, 1u);  // no other name reaches it
    };

    // An older dump that others could read or write (here a second name of
    // a file someone else holds) is replaced, not written into.
    plant("old");
    // A hard link gives the same file a second name, so writing into the dump in place would also
    // change "planted". Reading "old" from it afterwards proves that a new file was made.
    ASSERT_EQ(::link(QFile::encodeName(planted).constData(), QFile::encodeName(dump).constData()),
              0);
    {
        SavingWindow window(false, nullptr, &services);
        window.show();
        EXPECT_EQ(window.saveButton()->text(), "lan_diagnostics_cant_send_close");
        expectPrivateDump();
        EXPECT_EQ(readFile(planted), "old");
        window.close();
    }

    // A link in its place: removed, and nothing is written through it.
    ASSERT_TRUE(QFile::remove(dump));
    plant("keep");
    // This one is a symbolic link. QFile::link does not replace an existing name, which is why the
    // dump left by the first window is removed beforehand.
    ASSERT_TRUE(QFile::link(planted, dump));
    SavingWindow window(false, nullptr, &services);
    window.show();
    expectPrivateDump();
    EXPECT_EQ(readFile(planted), "keep");
}
