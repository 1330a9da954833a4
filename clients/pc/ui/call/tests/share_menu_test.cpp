// The share menu over the program's user models: offscreen, with the
// desktop's window events handed to the source list as its desktop thread
// does (no display: a showing drops them again), and under an X server of
// the test's own with real windows (xlogo) opened, renamed and closed.
#include "clients/pc/ui/call/share_menu.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client_core/models/local_video_source.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/local_video_source.h"
#include "clients/pc/ui/call/tests/call_test_support.h"
#include "clients/pc/ui/style_sheet.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/missing_peer.h"
#include "tools/test_support/xvfb.h"

using namespace Desko::Ui;
using DeskoCallTest::runUntil;
using DeskoCallTest::stream;
namespace Core = ClientCore::Models;

namespace {

// The rows standing in the menu, in order, with a source: their titles.
std::vector<std::string> rowTitles(ShareMenu* menu) {
    std::vector<std::string> out;
    QLayout* rows = menu->widget()->layout();
    for (int i = 0; i < rows->count(); ++i) {
        auto* entry = qobject_cast<ShareMenuEntry*>(rows->itemAt(i)->widget());
        if (entry && entry->source()) out.push_back(entry->text().toStdString());
    }
    return out;
}

bool hasRow(ShareMenu* menu, const std::string& title) {
    for (const std::string& t : rowTitles(menu))
        if (t == title) return true;
    return false;
}

// Set DESKO_SCREENSHOT_DIR to keep a picture of the drop-down in the
// program's style.
void keepStyledPicture(QWidget* widget, const char* name) {
    if (!std::getenv("DESKO_SCREENSHOT_DIR")) return;
    widget->setStyleSheet(applicationStyleSheet(ClientCore::Branding::BrandingOptions()));
    widget->resize(widget->sizeHint());
    DeskoCallTest::keepPicture(widget, name);
}

class ShareMenuTest : public DeskoCallTest::CallTest {
protected:
    DeskoCallTest::English english;  // the texts the user reads

    // Without a display the desktop has neither monitors nor windows.
    static void SetUpTestSuite() {
        unsetenv("DISPLAY");
        DeskoCallTest::CallTest::SetUpTestSuite();
    }

    // What the desktop's thread does when a window is shown, renamed or gone.
    void desktop(void (Core::LocalVideoSourceList::*event)(const ClientCore::Os::WindowRecord&),
                 uintptr_t window, const char* title = "") {
        ClientCore::Os::WindowRecord record = {};
        std::snprintf(record.title, sizeof record.title, "%s", title);
        record.window = window;
        Core::TreeLock tree(*user);
        (user->getLocalVideoSourceList()->*event)(record);
    }
    void shown(uintptr_t window, const char* title) {
        desktop(&Core::LocalVideoSourceList::windowShown, window, title);
    }
    void gone(uintptr_t window) { desktop(&Core::LocalVideoSourceList::windowGone, window); }

    // The listed source of the window, once the list holds it.
    Desko::Models::LocalVideoSource* source(uintptr_t window) {
        Desko::Models::LocalVideoSource* found = nullptr;
        runUntil([&] {
            Core::TreeLock tree(*user);
            Core::LocalVideoSourceList* list = user->getLocalVideoSourceList();
            for (uint32_t i = 0; i < list->sourceCount(); ++i)
                if (list->sourceAt(i)->getWindow() == window)
                    found = dynamic_cast<Desko::Models::LocalVideoSource*>(list->sourceAt(i));
            return found != nullptr;
        });
        return found;
    }
};

TEST_F(ShareMenuTest, WithoutMonitorsOrWindowsTheMenuIsEmpty) {
    ShareApplicationTopPanel panel;
    ShareMenu* menu = panel.shareMenu();
    EXPECT_TRUE(menu->isEmpty());
    panel.menuShown();
    EXPECT_TRUE(menu->isEmpty());
    EXPECT_EQ(0, menu->rowCount());
    // As narrow as the sound box's text allows.
    EXPECT_GE(panel.sizeHint().width(), 240);
    EXPECT_LE(panel.sizeHint().width(), 260);
    EXPECT_LE(panel.sizeHint().height(), 220);
    EXPECT_EQ(QStringLiteral("sidebarShareMenu"), ShareMenu(true, false).objectName());
}

// Rows follow the list's signals between showings; a showing re-reads the
// desktop (here: none) and drops what it no longer finds.
TEST_F(ShareMenuTest, RowsFollowAddedRemovedAndRenamedSources) {
    ShareMenu menu(false, false);
    QSignalSpy added(&menu, &ShareMenu::shareOptionAdded);
    shown(11, "Quarterly <b>report</b>");
    shown(12, "notes");
    ASSERT_TRUE(runUntil([&] { return menu.rowCount() == 2; }));
    EXPECT_EQ(2, added.count());
    // Titles are shown as they are, never as markup.
    EXPECT_EQ((std::vector<std::string>{"Quarterly <b>report</b>", "notes"}), rowTitles(&menu));
    ShareMenuEntry* report = menu.entryFor(source(11));
    ASSERT_NE(nullptr, report);
    int titleLabels = 0;
    for (QLabel* label : report->findChildren<QLabel*>()) {
        if (label->text() != QStringLiteral("Quarterly <b>report</b>")) continue;
        EXPECT_EQ(Qt::PlainText, label->textFormat());
        ++titleLabels;
    }
    EXPECT_EQ(1, titleLabels);

    desktop(&Core::LocalVideoSourceList::windowRenamed, 12, "notes - saved");
    EXPECT_TRUE(runUntil([&] { return hasRow(&menu, "notes - saved"); }));

    gone(11);
    EXPECT_TRUE(
        runUntil([&] { return rowTitles(&menu) == std::vector<std::string>{"notes - saved"}; }));
    EXPECT_EQ(1, menu.rowCount());

    // A long title of two-byte characters is cut between characters.
    std::string longTitle = "zz";  // the desktop's 255 bytes end inside a character
    while (longTitle.size() < 400) longTitle += "\xc3\xa9";
    shown(13, longTitle.c_str());
    ASSERT_TRUE(runUntil([&] { return menu.rowCount() == 2; }));
    const QByteArray kept = menu.entryFor(source(13))->text().toUtf8();
    EXPECT_LE(kept.size(), 255);
    EXPECT_TRUE(longTitle.compare(0, kept.size(), kept.constData()) == 0);

    menu.menuShown();
    EXPECT_TRUE(menu.isEmpty());
    EXPECT_TRUE(rowTitles(&menu).empty());
}

// Who owns the menu decides what a chosen row does; only the left button
// chooses.
TEST_F(ShareMenuTest, ALeftReleasePresentsOrEmitsByOwner) {
    ASSERT_TRUE(makeActive(invitation(20, {stream(101, 0x02)})));
    shown(21, "slides");
    Desko::Models::LocalVideoSource* slides = source(21);
    ASSERT_NE(nullptr, slides);
    const struct {
        const char* owner;
        bool sidebar, presentDirectly, presents;
    } owners[] = {
        {"share drop-down", false, true, true},
        {"video-system page", true, false, true},
        {"connect-device share page", false, false, false},
    };
    for (const auto& owner : owners) {
        SCOPED_TRACE(owner.owner);
        ShareMenu menu(owner.sidebar, owner.presentDirectly);
        menu.show();
        std::vector<Desko::Models::LocalVideoSource*> selected;
        QObject::connect(&menu, &ShareMenu::sourceSelected,
                         [&](Desko::Models::LocalVideoSource* s) { selected.push_back(s); });
        ShareMenuEntry* row = menu.entryFor(slides);
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(owner.sidebar, row->objectName() == QStringLiteral("sidebarItem"));
        row->resize(200, 44);
        QTest::mouseClick(row, Qt::RightButton);
        QCoreApplication::processEvents();
        EXPECT_TRUE(selected.empty());
        EXPECT_EQ(nullptr, Desko::Models::getPresentedLocalSource());
        QTest::mouseClick(row, Qt::LeftButton);
        if (owner.presents) {
            EXPECT_TRUE(
                runUntil([&] { return Desko::Models::getPresentedLocalSource() == slides; }));
            EXPECT_TRUE(selected.empty());
            Desko::Models::presentLocalSource(nullptr);
            EXPECT_TRUE(runUntil([] { return !Desko::Models::getPresentedLocalSource(); }));
        } else {
            EXPECT_EQ(std::vector<Desko::Models::LocalVideoSource*>{slides}, selected);
            EXPECT_EQ(nullptr, Desko::Models::getPresentedLocalSource());
        }
    }
}

// The drop-down's sound box decides whether the machine's sound goes with
// the picture; it starts off.
TEST_F(ShareMenuTest, TheSoundBoxSendsTheComputersSoundWithThePickedSource) {
    Desko::Models::Call* invited = invitation(22, {stream(102, 0x02)});
    ASSERT_TRUE(makeActive(invited));
    Core::Call* call = core(invited);
    ASSERT_NE(nullptr, call);
    shown(23, "player");
    Desko::Models::LocalVideoSource* player = source(23);
    ASSERT_NE(nullptr, player);
    ShareApplicationTopPanel panel;
    panel.show();
    auto* box = panel.findChild<QCheckBox*>(QStringLiteral("shareSoundBox"));
    ASSERT_NE(nullptr, box);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(QStringLiteral("Share computer sound"), box->text());
    // Its text shows whole, also where the rows are narrower.
    EXPECT_GE(panel.sizeHint().width(), box->sizeHint().width() + 16);
    box->setText(QString(60, QChar('w')));
    EXPECT_EQ(400, panel.sizeHint().width());
    box->setText(QStringLiteral("Share computer sound"));
    keepStyledPicture(&panel, "share-drop-down-sound-box.png");
    for (const bool withSound : {true, false}) {
        SCOPED_TRACE(withSound ? "box checked" : "box cleared");
        box->setChecked(withSound);
        ShareMenuEntry* row = panel.shareMenu()->entryFor(player);
        ASSERT_NE(nullptr, row);
        row->resize(200, 44);
        QTest::mouseClick(row, Qt::LeftButton);
        EXPECT_TRUE(runUntil([&] { return Desko::Models::getPresentedLocalSource() == player; }));
        EXPECT_EQ(withSound, call->isPresentedWithSound());
        Desko::Models::presentLocalSource(nullptr);
        EXPECT_TRUE(runUntil([] { return !Desko::Models::getPresentedLocalSource(); }));
    }
    EXPECT_LE(panel.sizeHint().height(), 220);
}

// A row whose source went away before the row itself goes presents nothing:
// removed by the list, or given up by another menu's showing.
TEST_F(ShareMenuTest, ARowWhoseSourceWentAwayIgnoresClicks) {
    ASSERT_TRUE(makeActive(invitation(30, {stream(101, 0x02)})));
    shown(31, "spreadsheet");
    shown(32, "browser");
    Desko::Models::LocalVideoSource* sheet = source(31);
    Desko::Models::LocalVideoSource* browser = source(32);
    ASSERT_TRUE(sheet && browser);
    ShareMenu menu(false, true);
    ShareMenu other(false, false);
    menu.show();
    other.show();
    std::vector<Desko::Models::LocalVideoSource*> selected;
    QObject::connect(&other, &ShareMenu::sourceSelected,
                     [&](Desko::Models::LocalVideoSource* s) { selected.push_back(s); });
    QPointer<ShareMenuEntry> sheetRow = menu.entryFor(sheet);
    QPointer<ShareMenuEntry> otherRow = other.entryFor(browser);
    ASSERT_TRUE(sheetRow && otherRow);
    sheetRow->resize(200, 44);
    otherRow->resize(200, 44);

    // The removed signal, the row not yet deleted: the click is ignored.
    menu.localVideoSourceRemoved(sheet);
    ASSERT_FALSE(sheetRow.isNull());
    QTest::mouseClick(sheetRow, Qt::LeftButton);
    menu.sourceEntryClicked(sheet);  // a click already on its way
    QCoreApplication::processEvents();
    EXPECT_EQ(nullptr, Desko::Models::getPresentedLocalSource());

    // This menu's showing gives up both sources; the other menu's row for
    // the browser forgets it as its adapter goes, and goes itself.
    QPointer<Desko::Models::LocalVideoSource> browserAdapter = browser;
    menu.menuShown();
    QTest::mouseClick(otherRow, Qt::LeftButton);
    EXPECT_TRUE(selected.empty());
    EXPECT_TRUE(runUntil([&] { return browserAdapter.isNull() && otherRow.isNull(); }));
    EXPECT_TRUE(other.isEmpty());
    EXPECT_TRUE(sheetRow.isNull());
    EXPECT_EQ(nullptr, Desko::Models::getPresentedLocalSource());
}

TEST_F(ShareMenuTest, ThePanelStaysWithinItsBounds) {
    ShareApplicationTopPanel panel;
    QSignalSpy added(panel.shareMenu(), &ShareMenu::shareOptionAdded);
    for (uintptr_t w = 1; w <= 30; ++w) {
        const std::string title = "Window " + std::to_string(w) + " of a long running build";
        shown(100 + w, title.c_str());
    }
    ASSERT_TRUE(runUntil([&] { return panel.shareMenu()->rowCount() == 30; }));
    EXPECT_EQ(30, added.count());
    const QSize hint = panel.sizeHint();
    EXPECT_GE(hint.width(), 240);
    EXPECT_LE(hint.width(), 400);
    EXPECT_EQ(220, hint.height());
    EXPECT_GT(panel.shareMenu()->sizeHint().height(), 220);  // the rows scroll
    keepStyledPicture(&panel, "share-drop-down-30.png");
}

// ---- real windows ----------------------------------------------------------------

// Stopped when the process ends, after the desktop layer's threads.
TestSupport::Xvfb g_xvfb;

class ShareMenuDesktopTest : public DeskoCallTest::CallTest {
protected:
    DeskoCallTest::English english;  // the texts the user reads

    static void SetUpTestSuite() {
        // Started once per process, as the desktop layer keeps watching the
        // display it was started on when the suite runs again; named again
        // each time (the suite without a display takes it away).
        if (g_xvfb.display().empty() && TestSupport::haveProgram("Xvfb"))
            g_xvfb.start("1024x768x24");
        if (!g_xvfb.display().empty()) setenv("DISPLAY", g_xvfb.display().c_str(), 1);
        DeskoCallTest::CallTest::SetUpTestSuite();
    }
    void SetUp() override {
        VN_REQUIRE_PEER(TestSupport::haveProgram("Xvfb"), "Xvfb is not installed");
        VN_REQUIRE_PEER(TestSupport::haveProgram("xlogo"), "xlogo (x11-apps) is not installed");
        VN_REQUIRE_PEER(TestSupport::haveProgram("xdotool"), "xdotool is not installed");
        ASSERT_FALSE(g_xvfb.display().empty()) << g_xvfb.error();
        DeskoCallTest::CallTest::SetUp();
    }
    bool startXlogo(TestSupport::ChildProcess* xlogo) {
        const char* tmp = std::getenv("TMPDIR");
        return xlogo->start({"xlogo"}, {"DISPLAY=" + g_xvfb.display()},
                            std::string(tmp ? tmp : "/tmp") + "/share-menu-xlogo.log");
    }
};

TEST_F(ShareMenuDesktopTest, AnXlogoWindowComesIsRenamedAndGoes) {
    ShareApplicationTopPanel panel;
    ShareMenu* menu = panel.shareMenu();
    panel.menuShown();
    EXPECT_EQ(std::vector<std::string>{"Desktop"}, rowTitles(menu));

    // Opened after the showing: its row comes with the added signal.
    TestSupport::ChildProcess xlogo;
    ASSERT_TRUE(startXlogo(&xlogo));
    ASSERT_TRUE(runUntil([&] { return hasRow(menu, "xlogo"); }));
    EXPECT_EQ((std::vector<std::string>{"Desktop", "xlogo"}), rowTitles(menu));
    keepStyledPicture(&panel, "share-drop-down-xlogo.png");

    // In its drop-down, as the share button opens it.
    QToolButton anchor;
    MagicMenu dropDown(new ShareApplicationTopPanel, &anchor);
    dropDown.popup(QPoint(10, 10));
    ASSERT_TRUE(runUntil([&] { return dropDown.isVisible(); }));
    auto* shown = static_cast<ShareApplicationTopPanel*>(dropDown.content());
    EXPECT_EQ((std::vector<std::string>{"Desktop", "xlogo"}), rowTitles(shown->shareMenu()));
    EXPECT_GE(dropDown.width(), 240);
    EXPECT_LE(dropDown.height(), 220 + 2 * dropDown.contentsMargins().top() + 8);
    keepStyledPicture(&dropDown, "share-drop-down-menu.png");
    dropDown.close();

    // Renamed: the row's text follows.
    Desko::Models::LocalVideoSource* logo = nullptr;
    for (const auto& row : menu->findChildren<ShareMenuEntry*>())
        if (row->source() && row->text() == QStringLiteral("xlogo")) logo = row->source();
    ASSERT_NE(nullptr, logo);
    const std::string id = std::to_string(logo->getWindow());
    TestSupport::ChildProcess rename;
    ASSERT_TRUE(rename.start({"xdotool", "set_window", "--name", "logo - renamed", id},
                             {"DISPLAY=" + g_xvfb.display()}, "/dev/null"));
    EXPECT_TRUE(rename.waitExit(std::chrono::seconds(10)));
    EXPECT_TRUE(runUntil([&] { return hasRow(menu, "logo - renamed"); }));

    // Closed: the removed signal takes its row.
    xlogo.stop();
    EXPECT_TRUE(runUntil([&] { return rowTitles(menu) == std::vector<std::string>{"Desktop"}; }));

    // Opened and closed between two showings: there at the next showing,
    // gone at the one after its close.
    ShareMenu quiet(false, false);
    TestSupport::ChildProcess second;
    ASSERT_TRUE(startXlogo(&second));
    EXPECT_TRUE(runUntil([&] {
        quiet.menuShown();
        return hasRow(&quiet, "xlogo");
    }));
    second.stop();
    EXPECT_TRUE(runUntil([&] {
        quiet.menuShown();
        return rowTitles(&quiet) == std::vector<std::string>{"Desktop"};
    }));
}

}  // namespace
