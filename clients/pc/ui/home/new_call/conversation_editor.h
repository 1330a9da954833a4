// The conversation editor of the new-call tab: a header, the member list
// into which the user types or picks the people, devices and numbers to
// call or the address of a meeting to join, the call button, a no-call-found
// notice and the hints of what may be typed.
//
// A start (the call button, or Return on an empty entry line) first turns
// the typed text into a member or a meeting lookup, and waits for that
// lookup when one runs. Then it joins the one meeting the list holds (with
// an empty passcode), or creates a call (point-to-point for one member),
// invites every member in order and hands the call to the starting-call
// window; either way it then asks to be replaced (discardConversationPressed)
// so that the tab shows a fresh editor.
//
// Ownership: the editor holds one UI reference on the call it made and on
// the scheduled call it made or was given, given back by its destructor;
// the participations are the call's. GUI thread only.
#pragma once

#include <QLabel>
#include <QString>
#include <cstdint>
#include <vector>

#include "clients/pc/models/call_parameters.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/home/internal/home_screen_info_pane.h"
#include "clients/pc/ui/home/member_list/member_list_entry.h"
#include "clients/pc/ui/starting_call_interface.h"

namespace Desko {
namespace Models {
class Call;
class CallParticipation;
class ModelBase;
class ScheduledCall;
}  // namespace Models
namespace Ui {

class HintWindow;
class HomeScreenCallButton;
class HomeScreenMemberListWidget;
class MainWindow;
class ScheduleDialog;

// Where the editor's starts go: the main window's starts, which show the
// starting-call window. A test records them instead.
class ConversationStarter {
public:
    virtual ~ConversationStarter() = default;
    // window: the editor's main window (may be null).
    virtual void startCallWithInvitees(MainWindow* window, Models::Call* call,
                                       const Models::CallParameters& parameters,
                                       Models::CallParticipation* const* invitees,
                                       uint32_t count) = 0;
    virtual void joinCallByUri(MainWindow* window,
                               const StartingCallInterface::LookupRecord& record,
                               const QString& uri, const QString& passcode,
                               const Models::CallParameters& parameters) = 0;
};

// The starter every editor uses (null restores the main window's).
void setConversationStarter(ConversationStarter* starter);

// An empty widget of fixed height that shrinks by 19 pixels per row the
// member list reports.
class PaddingWidget : public QWidget {
    Q_OBJECT

public:
    PaddingWidget(int height, QWidget* parent = nullptr);

public slots:
    void changeSize(int numRows);

private:
    const int m_initialHeight;
};

class ConversationEditor : public SolidBackgroundWidget,
                           public HomeScreenInfoPane,
                           public MemberListEnumerator {
    Q_OBJECT

public:
    // scheduledCall: a scheduled call to add the members to (null from the
    // new-call tab; referenced while the editor lives).
    ConversationEditor(Models::ScheduledCall* scheduledCall, MainWindow* mainWindow,
                       QWidget* parent = nullptr);
    ~ConversationEditor() override;

    // HomeScreenInfoPane.
    void destroyLater() override;
    bool isEditor() override { return true; }
    Models::Call* call() override { return m_call; }

    // MemberListEnumerator: invites the member to the editor's call, else
    // adds it to the scheduled call. The method lives during the visit only.
    void visit(Models::Contact* contact, const ClientCore::Models::ContactMethod* method) override;

    // The dialog whose values schedulePressed reads (not owned; null: none).
    void setScheduleDialog(ScheduleDialog* dialog) { m_scheduleDialog = dialog; }

    QLabel* header() const { return m_header; }
    QLabel* noCallFound() const { return m_noCallFound; }
    HomeScreenMemberListWidget* memberList() const { return m_memberList; }
    HomeScreenCallButton* callButton() const { return m_callButton; }
    HintWindow* hintWindow() const { return m_hintWindow; }
    PaddingWidget* firstPadding() const { return m_firstPadding; }
    PaddingWidget* thirdPadding() const { return m_thirdPadding; }
    Models::ScheduledCall* scheduledCall() const { return m_scheduledCall; }
    bool callPending() const { return m_callPending; }

signals:
    void discardConversationPressed();
    void conferenceNotFound(int shown);

public slots:
    void makeCall();
    void startMeetingPressed(Desko::Models::CallParameters callParameters);
    void schedulePressed();
    void conferenceStateChanged(bool hasConference);
    void lookupFinished();
    void userProfileReceived();
    void conferenceErrorVisibility(bool isConference);
    void connectionStatusChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildLayout();
    void connectSignals();
    void startWhenLookedUp();
    bool joinLoneMeeting(const Models::CallParameters& parameters);
    bool makeCallIfNone();
    void holdUntilReleased(Models::ModelBase* model);

    QLabel* m_header = nullptr;
    QLabel* m_noCallFound = nullptr;
    HomeScreenMemberListWidget* m_memberList = nullptr;
    HomeScreenCallButton* m_callButton = nullptr;
    ScheduleDialog* m_scheduleDialog = nullptr;  // not owned
    MainWindow* m_mainWindow;                    // outlives the editor
    Models::CallParameters m_parameters;         // of the start under way
    std::vector<Models::CallParticipation*> m_participations;
    Models::ScheduledCall* m_scheduledCall = nullptr;  // referenced
    Models::Call* m_call = nullptr;                    // referenced
    HintWindow* m_hintWindow = nullptr;
    PaddingWidget* m_firstPadding = nullptr;
    PaddingWidget* m_thirdPadding = nullptr;
    bool m_callPending = false;
};

}  // namespace Ui
}  // namespace Desko
