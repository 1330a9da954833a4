// The call information page over the program's models: the duration's two
// readings, the schedule with one or two dates, the blocks hidden while
// empty, a web link linked only for the web's own schemes, and the
// encryption block following joins, leaves and encryption; texts the
// server filled to the end read safely.
// First: the model fakes must not see Qt's keyword macros.
#include "clients/pc/ui/control_centre/tests/control_centre_test_support.h"

#include "clients/pc/ui/control_centre/call_info.h"

#include <QClipboard>
#include <QDateTime>
#include <QKeyEvent>
#include <QPointer>
#include <cstring>
#include <memory>

namespace DeskoControlCentreTest {
namespace {

using Desko::Ui::CallInfo;
using Desko::Ui::CallInfoEncryption;

// Fills every text the page has a block for but sets no times; a test that needs them sets the
// flag and the value itself. snprintf() cuts at the field's size and always ends the text, so a
// field without an end has to be made by hand.
VnManagementClientMessages::ConferenceInfo conference() {
    VnManagementClientMessages::ConferenceInfo info;
    info.clear();
    snprintf(info.name, sizeof info.name, "%s", "Weekly review");
    snprintf(info.uri, sizeof info.uri, "%s", "review@video.example.test");
    snprintf(info.dialIn, sizeof info.dialIn, "%s", "+44 20 7946 0000");
    snprintf(info.numericId, sizeof info.numericId, "%s", "4711 0815");
    snprintf(info.passcode, sizeof info.passcode, "%s", "2468");
    snprintf(info.hyperlink, sizeof info.hyperlink, "%s", "https://meet.example.test/review");
    return info;
}

// A full hour in March 2026 as epoch seconds, read in local time: at(10, 9) is 9:00 on the 10th.
// The texts expected below are local too, so they hold in other time zones.
int64_t at(int day, int hour) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, 0)).toSecsSinceEpoch();
}

// The form changes just after an hour, not at it: 3600 is still minutes and seconds, "60:00",
// while 3601 is one hour and no minutes, "1:00". The same text can thus stand for two lengths:
// "2:01" is 7260 seconds here and would also be 121. Zero and negative lengths give no text.
TEST(CallDuration, MinutesAndSecondsThenHoursAndMinutes) {
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {{59, "0:59"}, {3599, "59:59"}, {3600, "60:00"}, {3601, "1:00"},
                 {7260, "2:01"}, {1, "0:01"}, {0, ""}, {-5, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(Desko::Ui::callDurationText(c.seconds), QString::fromLatin1(c.text))
            << c.seconds;
}

// The mark is U+200B, a space of no width after each '@' and '.', where a narrow label may wrap.
// Text without these characters comes back unchanged.
TEST(CallInfoText, LongAddressesMayBreakAfterTheirMarks) {
    EXPECT_EQ(Desko::Ui::breakableText(QStringLiteral("a@b.c")),
              QStringLiteral("a@\u200Bb.\u200Bc"));
    EXPECT_EQ(Desko::Ui::breakableText(QStringLiteral("2468")), QStringLiteral("2468"));
}

TEST(CallInfoLink, OnlyPlainWebAddressesAreLinked) {
    const QString https = QStringLiteral("https://meet.example.test/review?id=7");
    EXPECT_EQ(Desko::Ui::callInfoLinkHtml(https),
              QStringLiteral("<a href=\"%1\" style=\"color: #34D6FF;\">%1</a>").arg(https));
    EXPECT_TRUE(Desko::Ui::callInfoLinkHtml(QStringLiteral("http://a.example.test/"))
                    .startsWith(QStringLiteral("<a href=")));
    // The ampersand is escaped both in the link's target and in its visible text.
    EXPECT_EQ(Desko::Ui::callInfoLinkHtml(QStringLiteral("http://a.example.test/?a=1&b=2")),
              QStringLiteral("<a href=\"http://a.example.test/?a=1&amp;b=2\" "
                             "style=\"color: #34D6FF;\">http://a.example.test/?a=1&amp;b=2</a>"));
    // None of these becomes a link: another scheme or none, a quote, an angle bracket, an
    // apostrophe, a space, or a scheme with nothing after it. What comes back is still escaped for
    // HTML, as the quote and bracket cases show; the apostrophe stays as it is.
    const struct {
        const char* text;
        const char* shown;
    } plain[] = {
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"https://a.example.test/\"onmouseover=\"x", "https://a.example.test/&quot;onmouseover=&quot;x"},
        {"https://a.example.test/<b>", "https://a.example.test/&lt;b&gt;"},
        {"https://a.example.test/'x", "https://a.example.test/'x"},
        {"https://a.example.test/ x", "https://a.example.test/ x"},
        {"ftp://files.example.test/", "ftp://files.example.test/"},
        {"meet.example.test", "meet.example.test"},
        {"https://", "https://"},
        {"", ""},
    };
    for (const auto& c : plain)
        EXPECT_EQ(Desko::Ui::callInfoLinkHtml(QString::fromLatin1(c.text)),
                  QString::fromLatin1(c.shown))
            << c.text;
}

class CallInfoTest : public CallCase {};

// One page lives through all the reports: it takes the first from the model when it is built, and
// the later ones have to reach it while it stands.
TEST_F(CallInfoTest, ShowsTheConferencesInformation) {
    VnManagementClientMessages::ConferenceInfo info = conference();
    info.hasStartTime = info.hasEndTime = true;
    info.startTime.timeValue = at(10, 10);
    info.endTime.timeValue = at(10, 11);
    ASSERT_TRUE(report(info));
    CallInfo page(call);
    EXPECT_EQ(page.nameLabel()->text(), QStringLiteral("Weekly review"));
    EXPECT_EQ(page.timeLabel()->text(), QStringLiteral("10 Mar 2026, 10:00 - 11:00"));
    // isHidden() speaks of the label's own state, so it can be tested although this page is never
    // shown; isVisible() would be false throughout.
    EXPECT_FALSE(page.timeLabel()->isHidden());
    const struct {
        CallInfo::Block block;
        const char* title;
        const char* value;
    } blocks[] = {
        {CallInfo::BlockVideo, "VIDEO ADDRESS", "review@video.example.test"},
        {CallInfo::BlockPhone, "PHONE", "+44 20 7946 0000"},
        {CallInfo::BlockCallId, "CALL ID", "4711 0815"},
        {CallInfo::BlockPasscode, "PASSCODE", "2468"},
    };
    for (const auto& b : blocks) {
        EXPECT_FALSE(page.block(b.block)->isHidden()) << b.title;
        EXPECT_EQ(page.block(b.block)->findChild<QLabel*>(QStringLiteral("key"))->text(),
                  QString::fromLatin1(b.title));
        // The shown address has break marks in it, so they are taken out before comparing.
        EXPECT_EQ(page.block(b.block)->value()->text().remove(QChar(0x200B)),
                  QString::fromLatin1(b.value));
    }
    // A copy of the address carries none of the page's break marks.
    QLabel* video = page.block(CallInfo::BlockVideo)->value();
    // The selection spans the marks as well, so a plain copy of the selected text would carry them
    // to the clipboard.
    video->setSelection(0, video->text().size());
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(video, &copy);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("review@video.example.test"));
    EXPECT_TRUE(page.block(CallInfo::BlockWeb)->value()->text().startsWith(
        QStringLiteral("<a href=\"https://meet.example.test/review\"")));
    EXPECT_FALSE(page.encryption()->isHidden()) << "the participation asks for it";
    EXPECT_EQ(page.encryption()->value()->text(), QStringLiteral("All participants are encrypted"));

    // The call ends on another date: both dates; then the info is
    // withdrawn: time and duration cleared, the blocks hidden.
    info.endTime.timeValue = at(11, 9);
    ASSERT_TRUE(report(info));
    EXPECT_EQ(page.timeLabel()->text(),
              QStringLiteral("10 Mar 2026, 10:00 - 11 Mar 2026, 09:00"));
    // The end's value is still the 11th; the flag alone decides whether it is shown.
    info.hasEndTime = false;
    ASSERT_TRUE(report(info));
    EXPECT_EQ(page.timeLabel()->text(), QStringLiteral("10 Mar 2026, 10:00"));
    // A zero first byte makes the text empty, whatever follows it in the field.
    info.passcode[0] = info.hyperlink[0] = '\0';
    info.anyUnencrypted = true;
    // The end's flag is already off, so no time is left to show and there is no start to count
    // from.
    info.hasStartTime = false;
    ASSERT_TRUE(report(info));
    EXPECT_TRUE(page.block(CallInfo::BlockPasscode)->isHidden());
    EXPECT_TRUE(page.block(CallInfo::BlockWeb)->isHidden());
    EXPECT_FALSE(page.block(CallInfo::BlockVideo)->isHidden());
    EXPECT_TRUE(page.timeLabel()->text().isEmpty());
    EXPECT_TRUE(page.durationLabel()->text().isEmpty());
    EXPECT_TRUE(page.timeLabel()->isHidden()) << "no empty line under the name";
    EXPECT_TRUE(page.durationLabel()->isHidden());
    EXPECT_EQ(page.encryption()->value()->text(),
              QStringLiteral("Some participants are not encrypted:"));
}

// The same page sees the start move from an hour ahead to two minutes ago, so the duration has to
// appear by a report and then run on by itself.
TEST_F(CallInfoTest, TheDurationRunsFromAPastStartOnly) {
    VnManagementClientMessages::ConferenceInfo info = conference();
    info.hasStartTime = true;
    info.startTime.timeValue = QDateTime::currentSecsSinceEpoch() + 3600;
    ASSERT_TRUE(report(info));
    CallInfo page(call);
    page.show();
    EXPECT_TRUE(page.durationLabel()->isHidden()) << "a start in the future";
    // 120 seconds read as "2:00".
    info.startTime.timeValue = QDateTime::currentSecsSinceEpoch() - 120;
    ASSERT_TRUE(report(info));
    EXPECT_FALSE(page.durationLabel()->isHidden());
    // The page's clock may have passed the next second already.
    const QString text = page.durationLabel()->text();
    EXPECT_TRUE(text == QStringLiteral("2:00") || text == QStringLiteral("2:01")) << text.toStdString();
    // The second tick moves it on.
    EXPECT_TRUE(runUntil([&] { return page.durationLabel()->text() != text; }, 3000));
}

// The first link has a scheme that is not linked; the second starts like a web address but holds a
// quote, which would end the link's target early and add an attribute.
TEST_F(CallInfoTest, AWebLinkOfAnotherKindIsShownAsText) {
    for (const char* link : {"javascript:alert(document.cookie)",
                             "https://a.example.test/\" onclick=\"alert(1)"}) {
        VnManagementClientMessages::ConferenceInfo info = conference();
        snprintf(info.hyperlink, sizeof info.hyperlink, "%s", link);
        ASSERT_TRUE(report(info));
        CallInfo page(call);
        // text() returns the label's source, not its rendered form, so a raw quote found here
        // would mean that the text was not escaped.
        const QString shown = page.block(CallInfo::BlockWeb)->value()->text();
        EXPECT_FALSE(shown.contains(QStringLiteral("<a"))) << link;
        EXPECT_FALSE(shown.contains(QLatin1Char('"'))) << link;
    }
}

// The fields have no terminating zero, so a reader that looks for one would run into the next
// field. The expected lengths are the full field sizes, one more than snprintf() could leave.
TEST_F(CallInfoTest, FieldsFilledToTheEndAreReadUpToTheirSize) {
    VnManagementClientMessages::ConferenceInfo info = conference();
    memset(info.name, 'n', sizeof info.name);
    memset(info.hyperlink, 'h', sizeof info.hyperlink);
    // The byte 0xff never occurs in UTF-8. Only the block's presence is checked, not what the
    // bytes turn into.
    memset(info.passcode, 0xff, sizeof info.passcode);
    ASSERT_TRUE(report(info));
    CallInfo page(call);
    EXPECT_EQ(page.nameLabel()->text(), QString(int(sizeof info.name), QLatin1Char('n')));
    // A row of 'h' has no scheme, so it appears as plain text without a link.
    EXPECT_EQ(page.block(CallInfo::BlockWeb)->value()->text(),
              QString(int(sizeof info.hyperlink), QLatin1Char('h')));
    EXPECT_FALSE(page.block(CallInfo::BlockPasscode)->isHidden()) << "invalid UTF-8 still shown";
}

// Ann is listed before the block is made and Bob after it, so both ways in are covered: reading
// the list at the start and following it later. An entry exists for encrypted participants too,
// only hidden, so entryCount() counts both kinds.
TEST_F(CallInfoTest, TheEncryptionBlockFollowsTheParticipants) {
    Entry ann(1), bob(2);
    ann.name = "Ann";
    bob.name = "Bob";
    bob.encryption = Core::ENCRYPTION_STATE_ENCRYPTED;
    ASSERT_TRUE(listed(ann));
    CallInfoEncryption block(QStringLiteral("ENCRYPTION"), participantList());
    ASSERT_EQ(block.entryCount(), 1) << "made on a running call: the active participants";
    Desko::Models::CallParticipation* first = participant(1);
    ASSERT_NE(block.entry(first), nullptr);
    EXPECT_EQ(block.entry(first)->nameLabel()->text(), QStringLiteral("Ann"));
    EXPECT_FALSE(block.entry(first)->isHidden());

    ASSERT_TRUE(listed(bob));
    Desko::Models::CallParticipation* second = participant(2);
    ASSERT_EQ(block.entryCount(), 2);
    ASSERT_NE(block.entry(second), nullptr);
    EXPECT_TRUE(block.entry(second)->isHidden()) << "encrypted from the start";

    // Ann turns encrypted: her entry hides and stays.
    ann.encryption = Core::ENCRYPTION_STATE_ENCRYPTED;
    ASSERT_TRUE(changed(ann));
    // Waits because the change may reach the block only once events have run.
    EXPECT_TRUE(runUntil([&] { return block.entry(first)->isHidden(); }));
    EXPECT_EQ(block.entryCount(), 2);

    // She leaves: the entry goes.
    QPointer<QWidget> entry(block.entry(first));
    ASSERT_TRUE(gone(ann));
    EXPECT_EQ(block.entry(first), nullptr);
    EXPECT_EQ(block.entryCount(), 1);
    EXPECT_TRUE(runUntil([&] { return entry.isNull(); }));
}

// A page whose call has gone keeps what it showed; a page deleted while the
// list still reports leaves nothing connected.
TEST_F(CallInfoTest, APageOutlivesOrPrecedesItsCall) {
    Entry ann(1);
    ann.name = "Ann";
    ASSERT_TRUE(report(conference()));
    auto page = std::make_unique<CallInfo>(call);
    ASSERT_TRUE(listed(ann));
    // The page goes while Ann is still listed, so her leaving is reported with no page there to
    // hear it.
    page.reset();
    ASSERT_TRUE(gone(ann));
    page = std::make_unique<CallInfo>(call);
    // The removal is reported from a second thread, as a callback from outside the interface's
    // thread would be. Joining at once means the report is complete, and the captured references
    // are still alive, before the wait for the ended state begins.
    std::thread([&] { Core::deviceParticipationRemoved(user, numbered(kCall)); }).join();
    EXPECT_TRUE(runUntil([&] { return core()->getState() == Core::CALL_STATE_ENDED; }));
    // Called directly, as a late tick of the clock would do: it has to cope with a call that has
    // ended and leave the name as it was.
    page->updateDuration();
    EXPECT_EQ(page->nameLabel()->text(), QStringLiteral("Weekly review"));
}

}  // namespace
}  // namespace DeskoControlCentreTest
