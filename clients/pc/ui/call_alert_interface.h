// The seam between the main window and the incoming-call alert box: what
// the window asks of the box (one alert per ringing invitation) and what the
// box asks of the window (where to centre, how to answer). The box itself is
// built above this library (desko_ui_call_alert); the program installs its
// factory. GUI thread only.
#pragma once

#include "clients/pc/models/call_parameters.h"

class QWidget;

namespace Desko {
namespace Models {
class Call;
}  // namespace Models
}  // namespace Desko

namespace Desko {
namespace Ui {

// What the alert box asks of the window that owns it.
class CallAlertHost {
public:
    virtual ~CallAlertHost() = default;
    // The window the box is centred on while it is shown and not minimised
    // (null: the primary screen).
    virtual QWidget* centringWindow() = 0;
    // The user answered call: the home screen, then the starting-call
    // window with the call and these parameters.
    virtual void answerCall(Models::Call* call, const Models::CallParameters& parameters) = 0;
};

class CallAlertBoxInterface {
public:
    virtual ~CallAlertBoxInterface() = default;
    // The box's window (owned by the interface's owner through it).
    virtual QWidget* widget() = 0;
    // Alerts call (nothing when it has an alert already).
    virtual void addAlert(Models::Call* call) = 0;
};

// The box for host (null: none can be made).
using CallAlertBoxFactory = CallAlertBoxInterface* (*)(CallAlertHost* host);
void setCallAlertBoxFactory(CallAlertBoxFactory factory);
CallAlertBoxInterface* createCallAlertBox(CallAlertHost* host);

}  // namespace Ui
}  // namespace Desko
