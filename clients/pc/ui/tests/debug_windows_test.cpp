// Debug windows: long dumps shown whole and in order, the reading position
// kept across a refresh, search with wrap-around both ways, and media
// commands sent and echoed unchanged.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <string>
#include <vector>

#include "clients/pc/ui/debug_windows.h"
#include "clients/pc/ui/tests/ui_test_support.h"

using namespace Desko::Ui;

namespace {

std::string numberedLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + " of the dump\n";
    return text;
}

}  // namespace

TEST(DebugWindows, LongDumpsAreShownWholeAndInOrder) {
    DeskoTest::application();
    const std::string text = numberedLines(2000);  // ~40 KB
    int refreshes = 0;
    MediaSessionsWindow window(
        [&](TextWriter* w) {
            ++refreshes;
            // Pieces small and large, as the dumps write them.
            w->write(text.data(), 100);
            w->write(text.data() + 100, 9000);
            w->write(text.data() + 9100, text.size() - 9100);
        },
        nullptr);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(window.windowTitle(), "Client <-> server media sessions");
    EXPECT_TRUE(window.output()->toPlainText().toStdString() == text);
    EXPECT_FALSE(window.testAttribute(Qt::WA_QuitOnClose));

    window.resize(400, 300);
    window.show();
    EXPECT_EQ(refreshes, 2);
    QScrollBar* bar = window.output()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int position = bar->value();
    ASSERT_GT(position, 0);
    window.refreshPressed();
    EXPECT_EQ(bar->value(), position);
    EXPECT_TRUE(window.output()->toPlainText().toStdString() == text);
}

TEST(DebugWindows, SearchWrapsBothWays) {
    DeskoTest::application();
    DumpWindow window(QStringLiteral("t"), [](TextWriter* w) {
        w->writeString("alpha\nbeta needle one\ngamma\nneedle two\n");
    });
    window.show();
    QTextEdit* out = window.output();
    out->moveCursor(QTextCursor::End);
    // Only above the cursor: found after the wrap.
    window.searchLine()->setText("needle");
    window.searchChanged();
    EXPECT_EQ(out->textCursor().selectedText(), "needle");
    EXPECT_EQ(out->textCursor().blockNumber(), 1);
    QTest::keyClick(&window, Qt::Key_F3);
    EXPECT_EQ(out->textCursor().blockNumber(), 3);
    QTest::keyClick(&window, Qt::Key_F3);  // wraps to the first
    EXPECT_EQ(out->textCursor().blockNumber(), 1);
    // Shift+F3 on the first occurrence wraps to the last.
    QTest::keyClick(&window, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(out->textCursor().blockNumber(), 3);
}

TEST(DebugWindows, MediaCommandsAreSentAndEchoedUnchanged) {
    DeskoTest::application();
    std::vector<std::string> sent;
    MediaDebugWindow window([&](const QByteArray& m) { sent.push_back(m.toStdString()); });
    EXPECT_EQ(window.windowTitle(), "MF Debug");
    window.commandLine()->setText("create %s%n%x\nhandle 1");
    window.commandEntered();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "create %s%n%x\nhandle 1");
    EXPECT_TRUE(window.commandLine()->text().isEmpty());
    EXPECT_TRUE(window.output()->toPlainText().contains("create %s%n%x"));
}
