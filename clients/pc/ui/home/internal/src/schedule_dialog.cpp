/*
 * Lets the user enter a call's name, start, end and passcode, and keeps the end consistent with
 * the start while either is edited. Changes in the start edits go to startChanged, changes in the
 * end edits to endChanged, and both finish in updateButton. They share m_endEdited, which tells
 * whether the end was set on its own or still follows the start. The owner holds the other half of
 * the button's condition through setCanEnableButton and reads the values through the getters.
 */
#include "clients/pc/ui/home/internal/schedule_dialog.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace Desko {
namespace Ui {

namespace {

constexpr int kDefaultLengthSeconds = 3600;

const char kSendStyle[] =
    "QPushButton { border: 1px solid #9AC194; border-radius: 4px; background-color: "
    "qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #64B655, stop: 1 #4EA032); padding: "
    "8px; }                                 QPushButton:disabled { background-color: "
    "qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #B2DAAA, stop: 1 #A7D099); }";

// Both parts are taken as local time, so callers that need UTC must convert the result.
QDateTime joined(const QDateEdit* date, const QTimeEdit* time) {
    return QDateTime(date->date(), time->time(), Qt::LocalTime);
}

}  // namespace

// The clock is read once and passed on, so all four edits derive from the same moment even around
// midnight.
ScheduleDialog::ScheduleDialog(QWidget* parent)
    : ScheduleDialog(QDateTime::currentDateTime(), parent) {}

ScheduleDialog::ScheduleDialog(const QDateTime& now, QWidget* parent) : MagicMenuWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setPlaceholderText(tr("lan_schedule_call_name"));
    layout->addWidget(m_nameEdit);

    auto* startRow = new QHBoxLayout;
    startRow->addWidget(new QLabel(tr("lan_schedule_starts"), this));
    m_startDate = new QDateEdit(now.date(), this);
    m_startDate->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    m_startDate->setCalendarPopup(true);
    m_startTime = new QTimeEdit(now.time(), this);
    m_startTime->setDisplayFormat(QStringLiteral("hh:mm"));
    startRow->addWidget(m_startDate);
    startRow->addWidget(m_startTime);
    layout->addLayout(startRow);

    // The end is an hour after the start as a date and a time: opened in
    // the last hour of a day, it lies on the next day.
    const QDateTime end = now.addSecs(kDefaultLengthSeconds);
    auto* endRow = new QHBoxLayout;
    endRow->addWidget(new QLabel(tr("lan_schedule_ends"), this));
    m_endDate = new QDateEdit(end.date(), this);
    m_endDate->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    m_endDate->setCalendarPopup(true);
    m_endTime = new QTimeEdit(end.time(), this);
    m_endTime->setDisplayFormat(QStringLiteral("hh:mm"));
    endRow->addWidget(m_endDate);
    endRow->addWidget(m_endTime);
    layout->addLayout(endRow);

    m_passcodeEdit = new QLineEdit(this);
    m_passcodeEdit->setPlaceholderText(tr("lan_huddlets_passcode_entry_placeholder"));
    layout->addWidget(m_passcodeEdit);

    m_sendButton = new QPushButton(tr("lan_schedule_send_invitations"), this);
    // Stays disabled until updateButton first runs, through setCanEnableButton or a changed date
    // or time.
    m_sendButton->setEnabled(false);
    m_sendButton->setStyleSheet(QString::fromLatin1(kSendStyle));
    connect(m_sendButton, &QPushButton::clicked, this, &ScheduleDialog::invitePressed);
    layout->addWidget(m_sendButton);

    // Connected only after the edits hold their first values, so filling them in does not count as
    // an edit of the end.
    connect(m_startDate, &QDateEdit::dateChanged, this, &ScheduleDialog::startChanged);
    connect(m_startTime, &QTimeEdit::timeChanged, this, &ScheduleDialog::startChanged);
    connect(m_endDate, &QDateEdit::dateChanged, this, &ScheduleDialog::endChanged);
    connect(m_endTime, &QTimeEdit::timeChanged, this, &ScheduleDialog::endChanged);
}

QDateTime ScheduleDialog::start() const {
    return joined(m_startDate, m_startTime);
}

QDateTime ScheduleDialog::end() const {
    return joined(m_endDate, m_endTime);
}

QString ScheduleDialog::name() const {
    return m_nameEdit->text();
}

QString ScheduleDialog::passcode() const {
    return m_passcodeEdit->text();
}

// Both edits change before the end is looked at again (one endChanged), so
// that a date set ahead of its time is never taken for an end before the
// start.
void ScheduleDialog::setEnd(const QDateTime& value) {
    // This return also ends the recursion with endChanged: once the end equals the start, the
    // second call stops here.
    if (value == end()) return;
    {
        const QSignalBlocker date(m_endDate);
        const QSignalBlocker time(m_endTime);
        m_endDate->setDate(value.date());
        m_endTime->setTime(value.time());
    }
    // The blocked edits emitted nothing, so the handler is called by hand.
    endChanged();
}

// An end that was not edited stays one hour behind the start. An edited one is kept while it is
// later: with the end at 15:00, moving the start from 10:00 to 12:00 changes nothing, but moving
// it to 15:30 puts the end at 16:30.
void ScheduleDialog::startChanged() {
    if (end() <= start() || !m_endEdited) {
        setEnd(start().addSecs(kDefaultLengthSeconds));
        // Must come after setEnd, whose call to endChanged sets the flag; otherwise the end would
        // stop following the start after its first automatic move.
        m_endEdited = false;
    }
    updateButton();
}

// An end before the start is pulled up to it, not an hour past it. With a start of 14:00, choosing
// 13:00 gives 14:00, and the button is disabled until the end is moved later or the start earlier.
void ScheduleDialog::endChanged() {
    m_endEdited = true;
    if (end() <= start()) setEnd(start());
    updateButton();
}

// The comparison is strict, so a call of zero length cannot be sent.
void ScheduleDialog::updateButton() {
    m_sendButton->setEnabled(m_canEnableButton && start() < end());
}

// The dialog does not check the name or passcode itself; any such condition has to arrive through
// this flag.
void ScheduleDialog::setCanEnableButton(bool enable) {
    m_canEnableButton = enable;
    updateButton();
}

}  // namespace Ui
}  // namespace Desko
