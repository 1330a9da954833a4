// The leave options: which rows appear for which rights, what each row says,
// and what a choice tells its receivers, in order.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <string>
#include <vector>

#include "clients/pc/ui/call/call_leave_dialog.h"
#include "clients/pc/ui/call/tests/call_test_support.h"
#include "clients/pc/ui/drop_down_menus.h"

using Desko::Ui::AudioChooserButton;
using Desko::Ui::CallLeaveDialog;
using Desko::Ui::MagicMenu;

namespace {

// One expected row. Title and description are catalogue keys that the test translates before
// comparing, while objectName is compared as it stands, so an empty string means the row must have
// no object name.
struct Row {
    const char* title;
    const char* description;
    const char* objectName;
};

// Looks a key up in the dialog's own translation context. A key without a translation comes back
// unchanged, so comparing texts alone would pass with no catalogue loaded; the "lan_" checks below
// catch that.
QString text(const char* key) {
    return CallLeaveDialog::tr(key);
}

}  // namespace

TEST(CallLeaveDialog, RowsAndDescriptionsFollowTheRights) {
    DeskoCallTest::application();
    // Has to live as long as the dialogs and the lookups below, since its destructor takes the
    // English texts away again.
    DeskoCallTest::English english;
    const Row leaveOwner{"lan_leave_call_options_leave", "lan_leave_call_options_owner_info",
                         "leaveButton"};
    const Row leaveHuddlet{"lan_leave_call_options_leave", "lan_leave_call_options_can_rejoin",
                           "leaveButton"};
    const Row leaveOnce{"lan_leave_call_options_leave", "lan_leave_call_options_cant_rejoin",
                        "leaveButton"};
    const Row disconnect{"lan_leave_call_options_disconnect",
                         "lan_leave_call_options_disconnect_info_others", ""};
    const Row end{"lan_leave_call_options_end", "lan_leave_call_options_end_many",
                  "endButtonCall"};
    // The flags stand in the order of the dialog's constructor. The right to end the call decides
    // the leave row's text before the huddlet flag does: "owner in a huddlet" sets both and still
    // expects the owner text, not the rejoin one.
    const struct {
        const char* name;
        bool showLeave, huddlet, canEnd, canDisconnect;
        std::vector<Row> rows;
    } cases[] = {
        {"owner with another device", true, false, true, true, {leaveOwner, disconnect, end}},
        {"owner in a huddlet", true, true, true, false, {leaveOwner, end}},
        {"huddlet member, other device", true, true, false, true, {leaveHuddlet, disconnect}},
        {"guest, other device", true, false, false, true, {leaveOnce, disconnect}},
        {"leaving ends it", false, false, true, true, {disconnect, end}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On the stack, so it must not be closed in this test: with the delete-on-close attribute
        // Qt would delete an object that the scope destroys as well.
        CallLeaveDialog dialog(c.showLeave, c.huddlet, c.canEnd, c.canDisconnect);
        EXPECT_TRUE(dialog.testAttribute(Qt::WA_DeleteOnClose));
        // Stops the test on a wrong count, because the loop below indexes the dialog's rows by the
        // expected ones.
        ASSERT_EQ(dialog.rows().size(), static_cast<int>(c.rows.size()));
        for (size_t i = 0; i < c.rows.size(); ++i) {
            AudioChooserButton* row = dialog.rows()[static_cast<int>(i)];
            EXPECT_EQ(row->title(), text(c.rows[i].title)) << i;
            EXPECT_EQ(row->description(), text(c.rows[i].description)) << i;
            EXPECT_EQ(row->objectName(), QLatin1String(c.rows[i].objectName)) << i;
            // The user reads words, never a key.
            EXPECT_FALSE(row->title().startsWith(QLatin1String("lan_"))) << i;
            EXPECT_FALSE(row->description().startsWith(QLatin1String("lan_"))) << i;
        }
        if (c.rows.size() == 3) {
            // The menu's look: the rows as the program's sheet paints them.
            QFile sheet(QStringLiteral(":/qss/commonStyle.qss"));
            // Without the sheet in the program's resources the picture is merely unstyled; no
            // check depends on it.
            if (sheet.open(QIODevice::ReadOnly))
                dialog.setStyleSheet(QString::fromUtf8(sheet.readAll()));
            // The dialog is never shown here, so it has to be given its size before the picture is
            // taken.
            dialog.adjustSize();
            DeskoCallTest::keepPicture(&dialog, "leave-options.png");
        }
    }
    AudioChooserButton row(QStringLiteral("Title"), QStringLiteral("Description"));
    ASSERT_NE(row.findChild<QLabel*>(QStringLiteral("title")), nullptr);
    ASSERT_NE(row.findChild<QLabel*>(QStringLiteral("description")), nullptr);
    // The hint must be the layout's own, so that a row asks for the room its layout needs.
    EXPECT_EQ(row.sizeHint(), row.layout()->sizeHint());
}

// Records each signal as a word while one row is clicked in an open menu. The slots run inside
// click(), so the list holds the order in which the signals were sent and can be compared at once,
// without waiting.
TEST(CallLeaveDialog, AChoiceIsToldInOrderAndOnlyLeaveAndEndCountAsLeaving) {
    DeskoCallTest::application();
    const struct {
        int row;  // leave, disconnect, end
        // Disconnecting expects no "option" entry, which is what sets it apart from leaving and
        // ending; "trigger" comes last in each case.
        std::vector<std::string> told;
    } cases[] = {
        {0, {"leave", "option", "trigger"}},
        {1, {"disconnect", "trigger"}},
        {2, {"end", "option", "trigger"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // Made on the heap because the dialog deletes itself when closed. These rights give all
        // three rows, so the indexes 0 to 2 of the cases exist.
        auto* dialog = new CallLeaveDialog(true, false, true, true);
        MagicMenu menu(dialog, nullptr);
        std::vector<std::string> told;
        QObject::connect(dialog, &CallLeaveDialog::leavePressed, [&] { told.push_back("leave"); });
        QObject::connect(dialog, &CallLeaveDialog::endPressed, [&] { told.push_back("end"); });
        QObject::connect(dialog, &CallLeaveDialog::disconnectPressed,
                         [&] { told.push_back("disconnect"); });
        QObject::connect(dialog, &CallLeaveDialog::callLeaveDialogOptionClicked,
                         [&] { told.push_back("option"); });
        QObject::connect(dialog, &CallLeaveDialog::trigger, [&] { told.push_back("trigger"); });
        menu.popup(QPoint(100, 100));
        // The menu must really be up before the click; otherwise the last check, that it is no
        // longer visible, would pass without anything having closed it.
        ASSERT_TRUE(DeskoCallTest::runUntil([&] { return menu.isVisible(); }));
        dialog->rows()[c.row]->click();
        EXPECT_EQ(told, c.told);
        EXPECT_FALSE(menu.isVisible()) << "the choice closes the menu";
    }
}
