// The leave dialog of a call with more than one way out: disconnect this
// device (another of the user's devices stays), leave, end the call for
// everybody; the rows appear in that order. Made by the call view
// (createLeaveDialog) over the main window. GUI thread.
#pragma once

#include <QDialog>
#include <QStringList>

namespace Desko {
namespace Ui {

class CallLeaveDialog : public QDialog {
    Q_OBJECT

public:
    CallLeaveDialog(bool showLeave, bool inHuddlet, bool canEnd, bool canDisconnect,
                    QWidget* parent = nullptr);
    // The rows' object names in order, for the tests.
    QStringList options() const { return m_options; }

signals:
    void leavePressed();
    void endPressed();
    void disconnectPressed();
    // Any row was chosen.
    void callLeaveDialogOptionClicked();

private:
    void addOption(const QString& text, const char* name, void (CallLeaveDialog::*pressed)());
    QStringList m_options;
};

}  // namespace Ui
}  // namespace Desko
