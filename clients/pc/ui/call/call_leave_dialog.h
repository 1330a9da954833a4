// The leave options of a call with more than one way out, shown as the
// content of the leave button's drop-down menu: leave, disconnect this
// device (another of the user's devices stays), end the call for everybody;
// the rows appear in that order, each with a line saying what it does. Made
// by the call view (createLeaveDialog) over the main window. GUI thread.
#pragma once

#include <QList>
#include <QPushButton>

#include "clients/pc/ui/drop_down_menus.h"

class QLabel;

namespace Desko {
namespace Ui {

// A row of two lines: a title ("title") above a description ("description").
class AudioChooserButton : public QPushButton {
    Q_OBJECT

public:
    AudioChooserButton(const QString& title, const QString& description,
                       QWidget* parent = nullptr);
    QString title() const;
    QString description() const;
    QSize sizeHint() const override;

private:
    QLabel* m_title;
    QLabel* m_description;
};

class CallLeaveDialog : public MagicMenuWidget {
    Q_OBJECT

public:
    CallLeaveDialog(bool showLeave, bool inHuddlet, bool canEnd, bool canDisconnect,
                    QWidget* parent = nullptr);
    // The rows, top to bottom.
    const QList<AudioChooserButton*>& rows() const { return m_rows; }

signals:
    void leavePressed();
    void endPressed();
    void disconnectPressed();
    // Leave or end was chosen (disconnecting keeps the call in view).
    void callLeaveDialogOptionClicked();

public slots:
    void leaveButtonPressed();
    void endButtonPressed();
    void disconnectButtonPressed();

private:
    AudioChooserButton* addRow(const QString& title, const QString& description,
                               void (CallLeaveDialog::*pressed)());
    QList<AudioChooserButton*> m_rows;
};

}  // namespace Ui
}  // namespace Desko
