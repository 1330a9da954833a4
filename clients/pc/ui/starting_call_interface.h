// The seam between the main window and its starting-call screen (screen 2):
// what the main window asks of the screen that every start or join of a
// call passes through, and what that screen needs of the main window. The
// screen itself is built above this library (desko_ui_starting_call); the
// program installs its factory. GUI thread only.
#pragma once

#include <QMetaObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "clients/pc/models/call_parameters.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"

class QObject;
class QWidget;

namespace Desko {
namespace Models {
class Call;
class CallParticipation;
class LocalVideoSource;
}  // namespace Models
}  // namespace Desko

namespace Desko {
namespace Ui {

// What the starting-call screen asks of the window it lives in.
class StartingCallHost {
public:
    virtual ~StartingCallHost() = default;
    // The call is started: it becomes the active call with this computer
    // presenting only (share) or taking full part.
    virtual void enterCall(Models::Call* call, bool share) = 0;
    // The hand-over: the in-call view is shown.
    virtual void showInCallScreen() = 0;
    virtual void showHomeScreen() = 0;
    virtual void presentLocalSource(Models::LocalVideoSource* source) = 0;
    // The call the in-call view shows, when it is not call, is left.
    virtual void leaveShownCallOtherThan(Models::Call* call) = 0;
    // Connects the window's back button to action (context: its receiver).
    virtual QMetaObject::Connection connectBackButton(QObject* context,
                                                      std::function<void()> action) = 0;
    // The user's answer to a failed sign-in for a link (showSignInFailure):
    // try it again now, or give the link up.
    virtual void retrySignIn() = 0;
    virtual void giveUpSignIn() = 0;
};

class StartingCallInterface {
public:
    using LookupRecord = VnManagementClientMessages::ConferenceUriLookupResultRequest;
    static constexpr uint32_t kMaxInvitees = 100;

    virtual ~StartingCallInterface() = default;
    virtual QWidget* widget() = 0;
    // Starts (or rejoins) an existing call.
    virtual void startCall(Models::Call* call, const Models::CallParameters& parameters) = 0;
    // Starts a new call placed to invitees (the first kMaxInvitees kept).
    virtual void startCallWithInvitees(Models::Call* call, const Models::CallParameters& parameters,
                                       Models::CallParticipation* const* invitees,
                                       uint32_t count) = 0;
    // Joins the conference a lookup found by its address or call id.
    virtual void joinByUri(const LookupRecord& record, const QString& uri, const QString& passcode,
                           const Models::CallParameters& parameters) = 0;
    virtual void joinByCallId(const LookupRecord& record, const QString& callId,
                              const QString& passcode,
                              const Models::CallParameters& parameters) = 0;
    virtual void joinByGuid(const vn_guid& conference,
                            const Models::CallParameters& parameters) = 0;
    // A link is being looked up before any call exists (a guest signed in
    // for it): its address (empty: none to show) with the progress, until
    // a start or a join takes over. Nothing while a call is starting.
    virtual void showLinkLookup(const QString& address) = 0;
    // That lookup found nothing: the progress stops and the failure is said.
    virtual void linkLookupFailed() = 0;
    // The sign-in a link needs (a guest's) failed before any call exists:
    // the link's address (empty: none to show) and the failure in words,
    // with a way to try again (unless refused: the service turned the
    // link's credentials down, which trying again cannot mend) and one to
    // give up, answered through the host. Nothing while a call is starting;
    // showLinkLookup shows the progress again.
    virtual void showSignInFailure(const QString& address, bool refused) = 0;
    // Abandons the starting call (ends or leaves it) and forgets it.
    virtual void cancel() = 0;
    // Forgets the starting call without touching it.
    virtual void reset() = 0;
    // The call being started (null: none).
    virtual Models::Call* startingCall() const = 0;
};

// The screen for host, a child of parent (null: none can be made).
using StartingCallFactory = StartingCallInterface* (*)(StartingCallHost* host, QWidget* parent);
void setStartingCallFactory(StartingCallFactory factory);
StartingCallInterface* createStartingCallScreen(StartingCallHost* host, QWidget* parent);

}  // namespace Ui
}  // namespace Desko
