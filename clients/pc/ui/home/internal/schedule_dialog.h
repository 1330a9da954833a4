// The schedule dialog: the content of a drop-down menu that collects a
// call's name, start and end (a date and a time each) and an optional
// passcode, with a send button. It only guards the values: the end follows
// the start (one hour after it) until the user changes it, never lies
// before it, and the send button is enabled only while the owner allows it
// and the start is before the end. The owner reads the values when
// invitePressed comes. GUI thread only.
#pragma once

#include <QDateTime>
#include <QString>

#include "clients/pc/ui/drop_down_menus.h"

class QDateEdit;
class QLineEdit;
class QPushButton;
class QTimeEdit;

namespace Desko {
namespace Ui {

class ScheduleDialog : public MagicMenuWidget {
    Q_OBJECT

public:
    explicit ScheduleDialog(QWidget* parent = nullptr);
    // now: the local date and time the dialog starts from (tests).
    ScheduleDialog(const QDateTime& now, QWidget* parent = nullptr);

    QDateTime start() const;
    QDateTime end() const;
    QString name() const;
    QString passcode() const;

    QLineEdit* nameEdit() const { return m_nameEdit; }
    QDateEdit* startDateEdit() const { return m_startDate; }
    QTimeEdit* startTimeEdit() const { return m_startTime; }
    QDateEdit* endDateEdit() const { return m_endDate; }
    QTimeEdit* endTimeEdit() const { return m_endTime; }
    QLineEdit* passcodeEdit() const { return m_passcodeEdit; }
    QPushButton* sendButton() const { return m_sendButton; }

signals:
    void invitePressed();

public slots:
    void setCanEnableButton(bool enable);
    void startChanged();
    void endChanged();

private:
    void setEnd(const QDateTime& end);
    void updateButton();

    QLineEdit* m_nameEdit;
    QDateEdit* m_startDate;
    QTimeEdit* m_startTime;
    QDateEdit* m_endDate;
    QTimeEdit* m_endTime;
    QLineEdit* m_passcodeEdit;
    QPushButton* m_sendButton;
    bool m_endEdited = false;
    bool m_canEnableButton = false;
};

}  // namespace Ui
}  // namespace Desko
