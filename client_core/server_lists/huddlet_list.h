// Makes the huddlet list; the interfaces it shares with the user models are in
// client_core/session_api/huddlet_list_interface.h.
#pragma once

#include "client_core/session_api/huddlet_list_interface.h"

namespace Xmpp {
class CommonInterface;
}  // namespace Xmpp

namespace ClientCore {
namespace VnControl {

// Registers for the node's items and announces its "+notify" feature.
HuddletListInterface* createHuddletList(HuddletListEventHandler* handler,
                                        ::Xmpp::CommonInterface* xmpp);

}  // namespace VnControl
}  // namespace ClientCore
