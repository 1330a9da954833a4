/*
 * Builds a call menu whose rows let the user leave, disconnect or end. The constructor flags
 * decide which rows exist, addRow() ties each row to its handler, and the handler turns the click
 * into signals. The dialog never acts on the call itself, so whoever opens it must connect to
 * those signals. The signal for the chosen action goes out first and trigger() last.
 */
#include "clients/pc/ui/call/call_leave_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace Desko {
namespace Ui {

AudioChooserButton::AudioChooserButton(const QString& title, const QString& description,
                                       QWidget* parent)
    : QPushButton(parent) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(16, 16, 16, 16);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("title"));
    // Plain text makes QLabel show any markup in the string as typed instead of rendering it.
    m_title->setTextFormat(Qt::PlainText);
    m_description = new QLabel(description, this);
    m_description->setObjectName(QStringLiteral("description"));
    m_description->setTextFormat(Qt::PlainText);
    box->addWidget(m_title);
    box->addWidget(m_description);
}

QString AudioChooserButton::title() const {
    return m_title->text();
}

QString AudioChooserButton::description() const {
    return m_description->text();
}

// The texts sit in child labels and the button's own text stays empty, so the size has to come
// from the layout that holds the labels.
QSize AudioChooserButton::sizeHint() const {
    return layout()->sizeHint();
}

CallLeaveDialog::CallLeaveDialog(bool showLeave, bool inHuddlet, bool canEnd, bool canDisconnect,
                                 QWidget* parent)
    : MagicMenuWidget(parent) {
    // Closing deletes the dialog, so a pointer held by its opener must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* box = new QVBoxLayout(this);
    box->setSpacing(0);
    box->setContentsMargins(0, 0, 0, 0);
    if (showLeave) {
        // canEnd wins over inHuddlet: with both true the owner text is shown, and the rejoin texts
        // serve only those who can't end the call.
        const QString description = canEnd      ? tr("lan_leave_call_options_owner_info")
                                    : inHuddlet ? tr("lan_leave_call_options_can_rejoin")
                                                : tr("lan_leave_call_options_cant_rejoin");
        addRow(tr("lan_leave_call_options_leave"), description,
               &CallLeaveDialog::leaveButtonPressed)
            ->setObjectName(QStringLiteral("leaveButton"));
    }
    if (canDisconnect) {
        addRow(tr("lan_leave_call_options_disconnect"),
               tr("lan_leave_call_options_disconnect_info_others"),
               &CallLeaveDialog::disconnectButtonPressed);
    }
    if (canEnd) {
        addRow(tr("lan_leave_call_options_end"), tr("lan_leave_call_options_end_many"),
               &CallLeaveDialog::endButtonPressed)
            ->setObjectName(QStringLiteral("endButtonCall"));
    }
}

AudioChooserButton* CallLeaveDialog::addRow(const QString& title, const QString& description,
                                            void (CallLeaveDialog::*pressed)()) {
    // The row is a child of the dialog and is freed with it; m_rows only lists it.
    auto* row = new AudioChooserButton(title, description, this);
    layout()->addWidget(row);
    m_rows << row;
    connect(row, &QPushButton::clicked, this, pressed);
    return row;
}

// Each signal may end the call and with it the view that made this dialog;
// the dialog goes only later (its menu defers that), but a receiver may
// still delete it at once: nothing is emitted after that.
void CallLeaveDialog::leaveButtonPressed() {
    QPointer<CallLeaveDialog> self(this);
    emit leavePressed();
    if (self) emit callLeaveDialogOptionClicked();
    if (self) emit trigger();
}

void CallLeaveDialog::endButtonPressed() {
    QPointer<CallLeaveDialog> self(this);
    emit endPressed();
    if (self) emit callLeaveDialogOptionClicked();
    if (self) emit trigger();
}

void CallLeaveDialog::disconnectButtonPressed() {
    QPointer<CallLeaveDialog> self(this);
    emit disconnectPressed();
    if (self) emit trigger();
}

}  // namespace Ui
}  // namespace Desko
