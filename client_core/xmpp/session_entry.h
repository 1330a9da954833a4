// The session layer's entry for the user models: each operation of
// VnControl::SessionEntryInterface goes to the session module's function of
// the same name (client_core/vn_control, server_lists, huddlets_session,
// media_sessions). SessionServices hands it to the models; a test that
// builds a tree over a stream of its own hands it through its services.
//
// The session layer it fronts: pre-hello to every bridge found, call-bridge
// choice with TURN-chooser probes, hello, keepalives, user profile, TURN and
// diagnostics requests (vn_control); the roster list, entity-capabilities
// cache and server contact list (xmpp, contacts_session); server-fed lists
// and requesters (server_lists); the participant-list, conference-information,
// huddlet-member and conference-wall receivers; call requests and the
// account's device list (calls_session); media sessions (media_sessions: the
// bridge's media requests are heard only from the session's own bridge); the
// state the account's logins share on their own-account nodes
// (client_state); huddlet walls (huddlets_session); two-phase lookups and
// directory search (lookups); point-to-point Jingle calls (jingle_calls,
// strangers refused). Every receiver takes items only from the expected
// sender (Xmpp::isExpectedSender, protocols/xmpp/jid.h).
//
// Ownership: one for the process, holding no state. Threads: as each
// function it stands for.
#pragma once

#include "client_core/session_api/session_entry_interface.h"

namespace ClientCore {
namespace Xmpp {

VnControl::SessionEntryInterface& sessionLayerEntry();

}  // namespace Xmpp
}  // namespace ClientCore
