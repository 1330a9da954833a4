// The session layer's entry for the user models: each operation of
// VnControl::SessionEntryInterface goes to the session module's function of
// the same name (client_core/vn_control, server_lists, huddlets_session,
// media_sessions). SessionServices hands it to the models; a test that
// builds a tree over a stream of its own hands it through its services.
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
