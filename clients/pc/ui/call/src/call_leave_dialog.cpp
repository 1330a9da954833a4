#include "clients/pc/ui/call/call_leave_dialog.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace Desko {
namespace Ui {

CallLeaveDialog::CallLeaveDialog(bool showLeave, bool inHuddlet, bool canEnd, bool canDisconnect,
                                 QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("callLeaveDialog"));
    setWindowTitle(tr("lan_leave_call_title"));
    new QVBoxLayout(this);
    if (canDisconnect)
        addOption(tr("lan_leave_call_disconnect"), "disconnectOption",
                  &CallLeaveDialog::disconnectPressed);
    if (showLeave)
        addOption(inHuddlet ? tr("lan_leave_call_leave_huddlet") : tr("lan_leave_call_leave"),
                  "leaveOption", &CallLeaveDialog::leavePressed);
    if (canEnd) addOption(tr("lan_leave_call_end"), "endOption", &CallLeaveDialog::endPressed);
}

void CallLeaveDialog::addOption(const QString& text, const char* name,
                                void (CallLeaveDialog::*pressed)()) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QLatin1String(name));
    layout()->addWidget(button);
    m_options << QLatin1String(name);
    connect(button, &QPushButton::clicked, this, [this, pressed] {
        emit callLeaveDialogOptionClicked();
        emit(this->*pressed)();
        accept();
    });
}

}  // namespace Ui
}  // namespace Desko
