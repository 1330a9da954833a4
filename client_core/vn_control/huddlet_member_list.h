// Makes the huddlet member list; the interfaces it shares with the user models are in
// client_core/session_api/huddlet_member_list_interface.h.
#pragma once

#include "client_core/session_api/huddlet_member_list_interface.h"

namespace Xmpp {
class CommonInterface;
}  // namespace Xmpp

namespace ClientCore {
namespace VnControl {

// pubsubServer: the service of the huddlet's nodes (cut to 255 characters;
// null or empty: the account's server). Subscribes at once unless
// lowTraffic. Null when handler or xmpp is null.
HuddletMemberListInterface* createHuddletMemberList(HuddletMemberListEventHandler* handler,
                                                    const vn_guid& huddlet,
                                                    ::Xmpp::CommonInterface* xmpp,
                                                    const char* pubsubServer, bool lowTraffic);

// Whether the session layer's lists print their dumps (--vnControlLogging).
void setHuddletMemberListVerbose(bool verbose);

}  // namespace VnControl
}  // namespace ClientCore
