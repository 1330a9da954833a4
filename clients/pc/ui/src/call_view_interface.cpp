/*
 * Holds one replaceable factory for call views and builds a view through it, or answers null
 * without a call or factory.
 */
#include "clients/pc/ui/call_view_interface.h"

namespace Desko {
namespace Ui {

namespace {
CallViewFactory g_callViewFactory = nullptr;  // GUI thread
}  // namespace

void setCallViewFactory(CallViewFactory factory) {
    g_callViewFactory = factory;
}

CallViewInterface* createCallView(Models::Call* call) {
    return call && g_callViewFactory ? g_callViewFactory(call) : nullptr;
}

}  // namespace Ui
}  // namespace Desko
