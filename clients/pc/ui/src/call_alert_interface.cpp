/*
 * Keeps one replaceable factory for call alert boxes and makes a box through it, or answers null
 * without a host or factory.
 */
#include "clients/pc/ui/call_alert_interface.h"

namespace Desko {
namespace Ui {

namespace {
CallAlertBoxFactory g_callAlertBoxFactory = nullptr;  // GUI thread
}  // namespace

void setCallAlertBoxFactory(CallAlertBoxFactory factory) {
    g_callAlertBoxFactory = factory;
}

CallAlertBoxInterface* createCallAlertBox(CallAlertHost* host) {
    return host && g_callAlertBoxFactory ? g_callAlertBoxFactory(host) : nullptr;
}

}  // namespace Ui
}  // namespace Desko
