/*
 * Creates the in-call side panel through a factory that must be registered first; without a view
 * or a factory the caller gets nullptr.
 */
#include "clients/pc/ui/side_panel_interface.h"

namespace Desko {
namespace Ui {

namespace {
InCallSidePanelFactory g_inCallSidePanelFactory = nullptr;  // GUI thread
}  // namespace

void setInCallSidePanelFactory(InCallSidePanelFactory factory) {
    g_inCallSidePanelFactory = factory;
}

SidePanelInterface* createInCallSidePanel(CallViewInterface* view, QWidget* parent) {
    return view && g_inCallSidePanelFactory ? g_inCallSidePanelFactory(view, parent) : nullptr;
}

}  // namespace Ui
}  // namespace Desko
