/*
 * Creates the starting-call screen through a registered factory; without a host or a factory the
 * result is null, which callers must handle.
 */
#include "clients/pc/ui/starting_call_interface.h"

namespace Desko {
namespace Ui {

namespace {
StartingCallFactory g_startingCallFactory = nullptr;  // GUI thread
}  // namespace

void setStartingCallFactory(StartingCallFactory factory) {
    g_startingCallFactory = factory;
}

StartingCallInterface* createStartingCallScreen(StartingCallHost* host, QWidget* parent) {
    return host && g_startingCallFactory ? g_startingCallFactory(host, parent) : nullptr;
}

}  // namespace Ui
}  // namespace Desko
