// The main window's share of incoming calls: every call the call list adds
// is watched (CallInviteWatcher) for as long as the models keep it, and a
// call that rings with an invitation and is not the active call is handed
// to the alert box (made by the installed factory, see
// call_alert_interface.h). The box answers through the main window: the
// home screen, then the starting-call window with the call. In a guest
// session an invitation is started at once instead. GUI thread only.
#pragma once

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <cstdint>
#include <memory>

#include "clients/pc/ui/call_alert_interface.h"

namespace Desko {
namespace Models {
class Call;
class CallList;
}  // namespace Models
}  // namespace Desko

namespace Desko {
namespace Ui {

class CallInvites;
class MainWindow;

// Follows one call (referenced while watched) and raises its alert again
// when it starts ringing with an invitation later.
class CallInviteWatcher : public QObject {
    Q_OBJECT

public:
    CallInviteWatcher(Models::Call* call, CallInvites* invites);
    ~CallInviteWatcher() override;
    // Null once the call was released.
    Models::Call* call() const { return m_call; }

public slots:
    void callDestroyed();
    void callStateChanged(uint32_t state, uint32_t oldState);
    void callInfoChanged();

private:
    Models::Call* m_call;    // referenced until released
    CallInvites* m_invites;  // the parent
};

class CallInvites : public QObject, public CallAlertHost {
    Q_OBJECT

public:
    // A child of window; follows the call list once the user models have one.
    explicit CallInvites(MainWindow* window);
    ~CallInvites() override;

    // Null when the program installed no alert box.
    CallAlertBoxInterface* alertBox() const { return m_box.get(); }
    int watchedCalls() const { return m_watchers.size(); }
    // Connects to the user models' call list when it is not followed yet.
    void followCallList();

    // CallAlertHost.
    QWidget* centringWindow() override;
    void answerCall(Models::Call* call, const Models::CallParameters& parameters) override;

public slots:
    // A call joined the call list.
    void callAdded(Models::Call* call);

private:
    friend class CallInviteWatcher;
    // Invited (state 4), ringing and not the active call.
    static bool ringsForUs(Models::Call* call);
    bool guestSession() const;
    // A guest takes an invitation at once: started unless the starting-call
    // window or the call view has it already.
    void startGuestCall(Models::Call* call, bool share);
    void alert(Models::Call* call);
    void forget(CallInviteWatcher* watcher);

    MainWindow* m_window;  // the parent
    std::unique_ptr<CallAlertBoxInterface> m_box;
    QHash<Models::Call*, CallInviteWatcher*> m_watchers;  // children
    Models::CallList* m_callList = nullptr;
    QMetaObject::Connection m_callListConnection;
};

}  // namespace Ui
}  // namespace Desko
