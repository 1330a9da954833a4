// The invitation drop-down of a call: composes an invitation from the
// conference's information (web link, call id, video and phone dial-in
// addresses, passcode) and sends it by e-mail, copies it, or copies the web
// link alone. Its texts follow the call's information. The invitation holds
// the passcode, so it is never written to a log.
//
// The call outlives the panel (its owner's page goes with the call); not
// referenced. GUI thread only.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/drop_down_menus.h"

class QWidgetAction;

namespace Desko {
namespace Models {
class Call;
}  // namespace Models

namespace Ui {

// A text-only menu row of at least 176 x 44.
class InvitationListWidget : public ListDialogItem {
    Q_OBJECT

public:
    explicit InvitationListWidget(const QString& title, QWidget* parent = nullptr);
};

class InvitationPanel : public SlightlyDroopyMenu {
    Q_OBJECT

public:
    // What opens the mail URL (null: the desktop); tests.
    static void setMailOpener(std::function<void(const QUrl&)> opener);

    InvitationPanel(Models::Call* call, QWidget* parent = nullptr);

    QString webLink() const { return m_webLink; }
    QString conferenceName() const { return m_conferenceName; }
    QString invitationText() const { return m_invitation; }
    QWidgetAction* webLinkAction() const { return m_webLinkAction; }
    // The mail URL emailPressed opens.
    QUrl mailUrl() const;

signals:
    void inviteCopiedNotification(QString title, QString content);

public slots:
    void processInformation();
    void emailPressed();
    void copyWeblinkPressed();
    void copyInvitationPressed();
    void actionTriggered();

private:
    InvitationListWidget* addRow(const QString& title, QWidgetAction** action);

    Models::Call* m_call;  // outlives the panel
    InvitationListWidget* m_webLinkRow = nullptr;
    QWidgetAction* m_webLinkAction = nullptr;
    QAction* m_closeAction = nullptr;
    QString m_webLink;
    QString m_conferenceName;
    QString m_invitation;
};

}  // namespace Ui
}  // namespace Desko
