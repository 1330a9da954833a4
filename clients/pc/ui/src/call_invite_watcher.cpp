/*
 * Turns call invitations into alerts or, in a guest session, straight into started calls.
 * CallInvites follows the current call list and gives an added call one CallInviteWatcher, which
 * holds a reference on the call and reports its state and info changes back. New calls and later
 * changes pass the ringsForUs test before an alert, while guest sessions go through
 * startGuestCall. When its call is released, a watcher leaves the map and then deletes itself.
 */
#include "clients/pc/ui/call_invite_watcher.h"

#include <QWidget>

#include "client_core/models/call.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/launch_links.h"
#include "clients/pc/ui/main_window.h"

namespace Desko {
namespace Ui {

namespace {

// Null for a null call and for one that is not a client core call, so callers test the result.
ClientCore::Models::Call* coreCall(Models::Call* call) {
    return dynamic_cast<ClientCore::Models::Call*>(call);
}

}  // namespace

CallInviteWatcher::CallInviteWatcher(Models::Call* call, CallInvites* invites)
    : QObject(invites), m_call(call), m_invites(invites) {
    m_call->reference(this, __FILE__, __LINE__);
    connect(m_call, &Models::Call::signalReleased, this, &CallInviteWatcher::callDestroyed);
    connect(m_call, &Models::Call::signalStateChanged, this,
            &CallInviteWatcher::callStateChanged);
    connect(m_call, &Models::Call::signalInfoChanged, this, &CallInviteWatcher::callInfoChanged);
}

CallInviteWatcher::~CallInviteWatcher() {
    // callDestroyed sets m_call to null after its own release, which keeps this from releasing a
    // second time.
    if (m_call) m_call->release(this, __FILE__, __LINE__);
}

void CallInviteWatcher::callDestroyed() {
    if (!m_call) return;
    disconnect(m_call, nullptr, this, nullptr);
    m_call->release(this, __FILE__, __LINE__);
    m_invites->forget(this);
    m_call = nullptr;
    // This slot runs inside a signal sent to the watcher, so the deletion waits for the event
    // loop.
    deleteLater();
}

void CallInviteWatcher::callStateChanged(uint32_t state, uint32_t oldState) {
    if (!m_call) return;
    // The two states are not looked at for a guest, since startGuestCall reads the call's present
    // state itself. Sharing is false here; the window's share request counts only when the call is
    // added.
    if (m_invites->guestSession()) {
        m_invites->startGuestCall(m_call, false);
        return;
    }
    // A call that comes back to the invited state from CALL_STATE_IN_CALL or a higher value does
    // not alert again.
    if (state == ClientCore::Models::CALL_STATE_INVITED &&
        oldState < ClientCore::Models::CALL_STATE_IN_CALL && CallInvites::ringsForUs(m_call))
        m_invites->alert(m_call);
}

void CallInviteWatcher::callInfoChanged() {
    // A call may start ringing without a state change, so info changes are tested too. The box can
    // therefore be handed the same call more than once.
    if (m_call && CallInvites::ringsForUs(m_call)) m_invites->alert(m_call);
}

CallInvites::CallInvites(MainWindow* window)
    : QObject(window), m_window(window), m_box(createCallAlertBox(this)) {
    followCallList();
    // The call list comes with the user models; a later start of them is
    // followed once their management server is found.
    connect(Models::getModelEventHandler(),
            &Models::ModelEventHandler::signalManagementServerDiscovered, this,
            &CallInvites::followCallList);
}

CallInvites::~CallInvites() {
    // The watchers go first: they hold their calls, not the box.
    for (CallInviteWatcher* watcher : m_watchers) delete watcher;
    m_watchers.clear();
}

void CallInvites::followCallList() {
    Models::CallList* list = Models::getCallList();
    // The discovery signal can come again for the same list; connecting twice would report each
    // added call twice.
    if (!list || list == m_callList) return;
    // The connection to the former list is dropped first, so that its calls no longer arrive here.
    disconnect(m_callListConnection);
    m_callList = list;
    m_callListConnection = connect(list, &Models::CallList::signalCallAdded, this,
                                   [this](ClientCore::Models::ServerObject* call) {
                                       callAdded(Models::callAdapter(call));
                                   });
}

QWidget* CallInvites::centringWindow() {
    return m_window;
}

void CallInvites::answerCall(Models::Call* call, const Models::CallParameters& parameters) {
    if (!call) return;
    m_window->setScreen(MainWindow::ScreenHome);
    m_window->startCall(call, parameters);
}

void CallInvites::callAdded(Models::Call* call) {
    // A second watcher for the same call would push the first out of the map, where forget and the
    // destructor could no longer find it.
    if (!call || m_watchers.contains(call)) return;
    m_watchers.insert(call, new CallInviteWatcher(call, this));
    // A guest has nobody to ask: its invitation is taken at once.
    if (guestSession())
        startGuestCall(call, m_window->shareRequested());
    else if (ringsForUs(call))
        alert(call);
}

// The call must be invited, ringing and not the active call; a call that is not a core call never
// rings.
bool CallInvites::ringsForUs(Models::Call* call) {
    ClientCore::Models::Call* core = coreCall(call);
    return core && core->getState() == ClientCore::Models::CALL_STATE_INVITED &&
           core->isRinging() && Models::getActiveCall() != core;
}

bool CallInvites::guestSession() const {
    return m_window->launchLinks() && m_window->launchLinks()->guestSession();
}

void CallInvites::startGuestCall(Models::Call* call, bool share) {
    // Only an invitation: every other state change of a call the guest
    // joined (or left) is the starting-call window's or the call view's.
    ClientCore::Models::Call* core = coreCall(call);
    if (!core || core->getState() != ClientCore::Models::CALL_STATE_INVITED) return;
    const StartingCallInterface* starting = m_window->startingCallScreen();
    // A call can still read as invited while it is being started or shown, and further changes
    // must not start it again.
    if (m_window->callView() == call || (starting && starting->startingCall() == call)) return;
    Models::CallParameters parameters;
    parameters.endpoint = Models::resourceAdapter(Models::getActiveEndpoint());
    parameters.shareScreen = share;
    m_window->startCall(call, parameters);
}

void CallInvites::alert(Models::Call* call) {
    // There is no box when no factory was registered before this object was made; the alert is
    // then dropped.
    if (m_box) m_box->addAlert(call);
}

void CallInvites::forget(CallInviteWatcher* watcher) {
    // The map is keyed by call, so the watcher is searched for by value. Erasing invalidates the
    // iterator, hence the return straight after it.
    for (auto it = m_watchers.begin(); it != m_watchers.end(); ++it) {
        if (it.value() != watcher) continue;
        m_watchers.erase(it);
        return;
    }
}

}  // namespace Ui
}  // namespace Desko
