// The schedule dialog: the end follows the start until the user moves it,
// never lies before it, and the send button needs the owner's leave and a
// start before the end.
#include "clients/pc/ui/home/internal/schedule_dialog.h"

#include <QDateEdit>
#include <QPushButton>
#include <QTimeEdit>

#include "clients/pc/ui/home/internal/tests/home_test_support.h"

namespace {

using Desko::Ui::ScheduleDialog;

QDateTime at(int day, int hour, int minute) {
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute), Qt::LocalTime);
}

class ScheduleDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { HomeTesting::application(); }
    void SetUp() override {
        ASSERT_TRUE(english.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")));
        QCoreApplication::installTranslator(&english);
    }
    void TearDown() override { QCoreApplication::removeTranslator(&english); }
    QTranslator english;
};

// Opened in the last hour of a day, the end lies on the next day.
TEST_F(ScheduleDialogTest, OpenedBeforeMidnightItEndsAnHourLaterOnTheNextDay) {
    ScheduleDialog dialog(at(17, 23, 30));
    EXPECT_EQ(dialog.start(), at(17, 23, 30));
    EXPECT_EQ(dialog.end(), at(18, 0, 30));
    dialog.setCanEnableButton(true);
    EXPECT_TRUE(dialog.sendButton()->isEnabled());
    HomeTesting::keepPicture(&dialog, "home-schedule-dialog.png");
}

TEST_F(ScheduleDialogTest, TheEndFollowsTheStartUntilTheUserMovesIt) {
    ScheduleDialog dialog(at(17, 9, 0));
    dialog.setCanEnableButton(true);
    dialog.startTimeEdit()->setTime(QTime(10, 15));
    EXPECT_EQ(dialog.end(), at(17, 11, 15));
    dialog.startDateEdit()->setDate(QDate(2026, 12, 20));
    EXPECT_EQ(dialog.end(), at(20, 11, 15));

    // The user's end stays while it is after the start.
    dialog.endTimeEdit()->setTime(QTime(16, 0));
    dialog.startTimeEdit()->setTime(QTime(12, 0));
    EXPECT_EQ(dialog.end(), at(20, 16, 0));
    EXPECT_TRUE(dialog.sendButton()->isEnabled());

    // A start moved past it takes the end along, an hour after it.
    dialog.startTimeEdit()->setTime(QTime(17, 0));
    EXPECT_EQ(dialog.end(), at(20, 18, 0));
    // ... and the end follows again.
    dialog.startTimeEdit()->setTime(QTime(17, 30));
    EXPECT_EQ(dialog.end(), at(20, 18, 30));
}

TEST_F(ScheduleDialogTest, AnEndBeforeTheStartSnapsToItAndCannotBeSent) {
    struct Case {
        QDate date;
        QTime time;
    };
    const Case cases[] = {{QDate(2026, 12, 17), QTime(9, 0)},    // equal
                          {QDate(2026, 12, 17), QTime(8, 0)},    // earlier time
                          {QDate(2026, 12, 16), QTime(23, 0)}};  // earlier day
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time.toString().toStdString());
        ScheduleDialog dialog(at(17, 9, 0));
        dialog.setCanEnableButton(true);
        {
            const QSignalBlocker quiet(dialog.endTimeEdit());
            dialog.endTimeEdit()->setTime(c.time);
        }
        dialog.endDateEdit()->setDate(c.date);
        dialog.endChanged();
        EXPECT_EQ(dialog.end(), dialog.start());
        EXPECT_FALSE(dialog.sendButton()->isEnabled());
    }
}

TEST_F(ScheduleDialogTest, TheOwnerDecidesWhetherItCanBeSent) {
    ScheduleDialog dialog(at(17, 9, 0));
    EXPECT_FALSE(dialog.sendButton()->isEnabled());
    dialog.startTimeEdit()->setTime(QTime(10, 0));
    EXPECT_FALSE(dialog.sendButton()->isEnabled());
    dialog.setCanEnableButton(true);
    EXPECT_TRUE(dialog.sendButton()->isEnabled());
    int invites = 0;
    QObject::connect(&dialog, &ScheduleDialog::invitePressed, [&] { ++invites; });
    dialog.sendButton()->click();
    EXPECT_EQ(invites, 1);
    dialog.setCanEnableButton(false);
    EXPECT_FALSE(dialog.sendButton()->isEnabled());

    dialog.nameEdit()->setText(QStringLiteral("Review"));
    dialog.passcodeEdit()->setText(QStringLiteral("4321"));
    EXPECT_EQ(dialog.name(), QStringLiteral("Review"));
    EXPECT_EQ(dialog.passcode(), QStringLiteral("4321"));
}

}  // namespace
