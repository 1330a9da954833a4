// The in-call participants page: a header with, for a participant who may
// mute others, the drop-down that blocks or unblocks every participant's
// audio; a call button (its menu adds participants) and an invite button
// (the invitation panel) as the call's permissions and its invitation
// information allow; and the participant list.
//
// The call outlives the page (the page's sidebar goes with the call view);
// it is watched, not referenced. GUI thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "clients/pc/ui/drop_down_menus.h"
#include "clients/pc/ui/participant_list/invitation_panel.h"

class QHBoxLayout;
class QPushButton;

namespace Desko {
namespace Models {
class Call;
class CallParticipation;
}  // namespace Models

namespace Ui {

class AddParticipantList;
class ParticipantList;

// The modal question before every participant's audio is blocked (block)
// or unblocked: continue accepts, cancel rejects.
class BlockAllMediaConfirmationDialog : public QDialog {
    Q_OBJECT

public:
    BlockAllMediaConfirmationDialog(bool block, QWidget* parent = nullptr);
};

// The header's drop-down: two rows, block all audio and unblock all audio,
// when the call lets this participant mute others' audio; else empty.
// Each row asks first and sends only what was confirmed; the menu closes
// either way.
class BlockAllMediaControlMenu : public SlightlyDroopyMenu {
    Q_OBJECT

public:
    BlockAllMediaControlMenu(Models::Call* call, QWidget* parent = nullptr);

public slots:
    void blockAllAudio();
    void unblockAllAudio();

private:
    void confirmAndSend(bool block);

    QPointer<Models::Call> m_call;  // outlives the menu; watched through a modal run
};

// Invitation information exists for the call: a video address, or both a
// dial-in number and a call id, or a web link.
bool hasInvitationInformation(Models::Call* call);

class ParticipantsWidget : public QWidget {
    Q_OBJECT

public:
    ParticipantsWidget(Models::Call* call, QWidget* parent = nullptr);

    ParticipantList* participantList() const { return m_list; }
    // Null when the call lets this participant mute nobody.
    QPushButton* headerArrow() const { return m_arrow; }
    QPushButton* callButton() const { return m_callButton; }
    QPushButton* inviteButton() const { return m_inviteButton; }
    SlightlyDroopyMenu* addParticipantMenu() const { return m_addMenu; }
    AddParticipantList* addParticipantList() const { return m_addList; }
    InvitationPanel* invitationPanel() const { return m_invitationPanel.data(); }

signals:
    void participantHighlighted(Models::CallParticipation* participant);
    void participantsNumberChanged(int participants);

public slots:
    void addParticipantsShown();
    void infoChanged();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    // The header's drop-down follows the call's permission to mute others,
    // which may come after the page (with the participation's record).
    void updateHeaderArrow();

    QPointer<Models::Call> m_call;  // outlives the page
    QHBoxLayout* m_header;
    QPushButton* m_arrow = nullptr;
    QPushButton* m_callButton;
    QPushButton* m_inviteButton;
    SlightlyDroopyMenu* m_addMenu;
    AddParticipantList* m_addList;
    QPointer<InvitationPanel> m_invitationPanel;
    ParticipantList* m_list;
};

}  // namespace Ui
}  // namespace Desko
