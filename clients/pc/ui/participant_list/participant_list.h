// The in-call participant list: who is in the call (one row per active
// participant: avatar, name, mute/speaking/bad-audio and sharing indicators)
// and who is being called (one dialling line per invited participant: its
// ringing or connecting state with a spinner, then why it failed). A click
// on a row opens the call view's menu for that participant and highlights
// its video pane while the menu is up; a click on a dialling line offers to
// cancel the invitation, and after a failed one to retry it.
//
// Owner: the control centre's participants page, one list per call. The
// list reads the models only through the Qt-side adapters; it references
// the participant-list adapter for its life, and each row and line its
// participation while it holds it. GUI thread only. Rows and lines are
// deleted later, so a line may ask for its own removal from its own slot.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <cstdint>

#include "client_core/models/participant_list.h"
#include "clients/pc/ui/common_widgets.h"

class QLabel;
class QMenu;
class QTimer;
class QVBoxLayout;

namespace Desko {
namespace Models {
class Call;
class CallParticipation;
class ParticipantList;
}  // namespace Models

namespace Ui {

class CallView;

// The in-call controller the list's rows and lines work with: the main
// window's current one, or null. Tests install another lookup (null
// restores the main window's).
CallView* currentCallView();
using CallViewLookup = CallView* (*)();
void setCallViewLookup(CallViewLookup lookup);

// One active participant.
class ParticipantListItem : public SolidBackgroundWidget {
    Q_OBJECT

public:
    explicit ParticipantListItem(Models::CallParticipation* participation,
                                 QWidget* parent = nullptr);
    ~ParticipantListItem() override;

    Models::CallParticipation* participation() const { return m_participation; }
    // "highlighted" when on or while the participant menu is open, else
    // "notHighlighted".
    void setHighlighted(bool on);
    // Avatar, name (guests marked), indicator and sharing pictures.
    void refresh();

    // What the row shows (for the page and the tests).
    QLabel* avatarLabel() const { return m_avatar; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* indicatorLabel() const { return m_indicator; }
    QLabel* sharingLabel() const { return m_sharing; }
    // The picture file the indicator shows (empty when hidden).
    QString indicatorPath() const { return m_indicatorPath; }
    QMenu* openMenu() const { return m_menu; }

public slots:
    void informationChanged();
    void menuHidden();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void closeMenu();

    Models::CallParticipation* m_participation;  // referenced for the row's life
    QLabel* m_avatar;
    QLabel* m_name;
    QLabel* m_status;
    QLabel* m_indicator;
    QLabel* m_sharing;
    QString m_indicatorPath;
    QPointer<QMenu> m_menu;  // the participant menu while it is open
};

// One invited participant that has not joined (or left and is still listed).
class DiallingLine : public QWidget {
    Q_OBJECT

public:
    explicit DiallingLine(Models::CallParticipation* participation, QWidget* parent = nullptr);
    ~DiallingLine() override;

    // Null once the invitation was cancelled.
    Models::CallParticipation* participation() const { return m_participation; }
    // The participant left the invited set: a line of someone who was in the
    // call goes at once; otherwise the line fails, offers a retry and goes a
    // minute later.
    void invitationEnded();

    QLabel* nameLabel() const { return m_name; }
    QLabel* statusLabel() const { return m_status; }
    QLabel* spinnerLabel() const { return m_spinner; }
    bool spinnerRunning() const { return m_timerId != 0; }
    QMenu* menu() const { return m_menu; }
    // The one-minute timer of a failed line (null before it failed).
    QTimer* expiryTimer() const { return m_expiry; }

signals:
    void readyToDelete(DiallingLine* line);

public slots:
    void timerFired();
    void cancelPressed();
    void retryPressed();
    void informationChanged();
    void disconnectReason();
    // The model released the participation (its signalReleased).
    void participationReleased();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void setMenuEntry(const QString& text, void (DiallingLine::*slot)());
    void stopSpinner();
    void forgetParticipation();

    Models::CallParticipation* m_participation;  // referenced while held
    bool m_hasRung = false;
    QLabel* m_avatar;
    QLabel* m_name;
    QLabel* m_status;
    QLabel* m_spinner;
    QList<QPixmap> m_frames;
    uint8_t m_frame = 0;
    int m_timerId = 0;
    QMenu* m_menu;
    QTimer* m_expiry = nullptr;
};

class ParticipantList : public QWidget, public ClientCore::Models::ParticipantListEnumerator {
    Q_OBJECT

public:
    // model: referenced for the list's life; call is not used.
    ParticipantList(Models::ParticipantList* model, Models::Call* call, QWidget* parent = nullptr);
    ~ParticipantList() override;

    // ClientCore::Models::ParticipantListEnumerator.
    void visit(ClientCore::Models::CallParticipation* participation) override;

    // Newest first, as shown.
    QList<ParticipantListItem*> activeRows() const;
    QList<DiallingLine*> diallingLines() const;
    QLabel* inCallHeader() const { return m_header; }
    QLabel* invitedHeader() const { return m_invitedHeader; }

signals:
    void participantsNumberChanged(int participants);

public slots:
    void highlightParticipant(Models::CallParticipation* participant);
    void diallingLineReadyToDelete(DiallingLine* line);
    void participantAdded(Models::CallParticipation* p);
    void participantRemoved(Models::CallParticipation* p);
    void invitedParticipantAdded(Models::CallParticipation* p);
    void invitedParticipantRemoved(Models::CallParticipation* p);
    void participantJoined(Models::CallParticipation* p);
    void participantLeft(Models::CallParticipation* p);
    void participantDuplicate(Models::CallParticipation* duplicateParticipant);

private:
    void buildTree();
    void connectModel();
    // The first dialling line of p, or null.
    DiallingLine* lineOf(Models::CallParticipation* p) const;
    // Takes the first dialling line of p out of the section (deleted later).
    void dropDiallingLine(Models::CallParticipation* p);
    // Out of the section, deaf to its participation, deleted later.
    void retireLine(DiallingLine* line);
    void updateInvitedHeader();

    Models::ParticipantList* m_model;
    QList<ParticipantListItem*> m_rows;
    QList<DiallingLine*> m_lines;
    QLabel* m_header = nullptr;
    QVBoxLayout* m_activeBox = nullptr;
    QLabel* m_invitedHeader = nullptr;
    QVBoxLayout* m_invitedBox = nullptr;
    bool m_enumeratingInvited = false;
};

}  // namespace Ui
}  // namespace Desko
