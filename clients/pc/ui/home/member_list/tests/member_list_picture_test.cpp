// The member list as the user sees it: entries in rows with the entry line,
// and the popup under it while the user types. Set DESKO_SCREENSHOT_DIR to
// keep the pictures (in the program's style).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <thread>

#include "clients/pc/ui/home/member_list/member_list_edit.h"
#include "clients/pc/ui/home/member_list/member_list_search.h"
#include "clients/pc/ui/home/member_list/member_list_widget.h"
#include "clients/pc/ui/home/member_list/tests/member_list_test_support.h"

namespace {

namespace Mc = VnManagementClientMessages;
using Desko::Ui::HomeScreenMemberListWidget;
using MemberListTest::MemberListFixture;

// Does nothing unless the variable is set, so an ordinary run writes no files. The folder has to
// exist, because saving does not create it; a failed save marks the test as failed but lets it go
// on.
void keepPicture(QWidget* widget, const char* name) {
    const char* folder = std::getenv("DESKO_SCREENSHOT_DIR");
    if (!folder) return;
    EXPECT_TRUE(widget->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name)));
}

// Gives an empty string when the style file cannot be opened. The window then keeps Qt's own look
// and the checks still run.
QString programStyle() {
    QFile style(QStringLiteral(DESKO_SOURCE_DIR "/clients/pc/ui/resources/qss/commonStyle.qss"));
    return style.open(QIODevice::ReadOnly) ? QString::fromUtf8(style.readAll()) : QString();
}

class MemberListPictureTest : public MemberListFixture {};

TEST_F(MemberListPictureTest, EntriesAndTheOpenPopup) {
    for (const char* name : {"Alice Archer", "Alan Ames", "Amy Arden", "Bob Brown"}) {
        const std::string address = std::string(name, 3) + "@example.test";
        // The address takes the first three letters of the name. Only "Alice Archer" has 'l' and
        // then 'i' after her first letter, so she alone goes to the recent list; "Alan Ames" fails
        // on the third letter.
        list(makeContact(address.c_str(), 1, name), name[1] == 'l' && name[2] == 'i');
    }
    QWidget window;
    window.setStyleSheet(programStyle());
    window.resize(520, 420);
    auto* column = new QVBoxLayout(&window);
    auto* members = new HomeScreenMemberListWidget(false, true, &window, &window);
    column->addWidget(members);
    column->addStretch(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const char* name : {"Carol Cole", "Dave Dunn", "Erin Eve", "Frank Fox", "Gina Gale"}) {
        const std::string address = std::string(name, 4) + "@example.test";
        members->contactAdded(makeContact(address.c_str(), 1, name), nullptr);
    }
    // The names come with the contacts' events; the rows are laid out.
    ASSERT_TRUE(MemberListTest::runUntil([&] {
        return members->entries().back()->nameLabel()->text() == QStringLiteral("Gina Gale");
    }));
    QCoreApplication::processEvents();
    EXPECT_GE(members->rowCount(), 2);
    EXPECT_TRUE(members->edit()->isVisible());
    keepPicture(&window, "member_list_entries.png");

    window.activateWindow();
    members->edit()->setFocus();
    members->edit()->search()->setAllowed(true);
    QTest::keyClicks(members->edit(), QStringLiteral("a"));
    // Must hold before going on, since the handler of lookup 0 is used below.
    ASSERT_EQ(directory.lookups.size(), 1u);
    Mc::DirectoryServiceRecord anna{};
    std::strncpy(anna.key, "k1", sizeof anna.key - 1);
    std::strncpy(anna.display, "Anna Abbott", sizeof anna.display - 1);
    std::strncpy(anna.jid, "anna@dir.example.test", sizeof anna.jid - 1);
    auto* handler = directory.lookups[0]->handler;
    // Answers from a thread of its own, as the handler may be called off the GUI thread. The join
    // keeps the captured references valid; the row itself appears only once the GUI loop runs,
    // hence the wait after it.
    std::thread([&] {
        handler->recordReceived(0, anna);
        handler->lookupComplete(0, false);
    }).join();
    auto* body = members->edit()->search()->body();
    ASSERT_TRUE(MemberListTest::runUntil([&] { return body->directoryEntries().size() == 1; }));
    body->downPressed();
    // Passes the count taken after the directory row has arrived, so that row is included.
    members->edit()->search()->maybeShow(body->shownCount());
    EXPECT_TRUE(members->edit()->search()->isVisible());
    keepPicture(&window, "member_list_popup.png");

    auto* readOnly = new HomeScreenMemberListWidget(false, false, nullptr, &window);
    // Index 1 places the read-only list between the editable list and the stretch. The layout also
    // makes the window its parent, which then deletes it.
    column->insertWidget(1, readOnly);
    for (const char* name : {"Carol Cole", "Dave Dunn", "Erin Eve", "Frank Fox", "Gina Gale",
                             "Hal Hunt", "Ivy Irwin", "Jon Judd"})
        readOnly->addMember(
            makeContact((std::string(name, 3) + "@ro.example.test").c_str(), 1, name));
    members->edit()->search()->hide();
    ASSERT_TRUE(MemberListTest::runUntil([&] {
        return readOnly->entries().front()->nameLabel()->text() == QStringLiteral("Carol Cole");
    }));
    QCoreApplication::processEvents();
    // Eight entries do not fit in one row of a window 520 pixels wide, so the list folds and
    // offers its button.
    EXPECT_FALSE(readOnly->expandButton()->isHidden());
    keepPicture(&window, "member_list_read_only.png");
}

}  // namespace
