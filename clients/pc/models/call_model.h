// The program's call: the core call model joined to its Qt half
// (CallAdapter), made by the call factory that registerFactories installs.
//
// CallCore gives the adapter what it asks of a core model: nextEventRecord
// pops one event of the call (taking the tree lock itself), applies it and
// turns it into the adapter's record; the adapter reaches the call's board
// (the huddlet's while the call belongs to one) through Call::getMessageBoard.
//
// Threads: made under the tree lock on any writer thread; nextEventRecord on
// the GUI thread only.
#pragma once

#include "client_core/models/call.h"
#include "clients/pc/models/server_object_adapters.h"

namespace Desko {
namespace Models {

// The adapter's record of one popped call or resource event (the core's
// kinds and the record's share their numbers).
void fillServerObjectRecord(const ClientCore::Models::ServerObjectEvent& event,
                            ServerObjectEventRecord* out);

class CallCore : public ClientCore::Models::Call {
public:
    using ClientCore::Models::Call::Call;

    // GUI thread: false when nothing was left to deliver.
    bool nextEventRecord(ServerObjectEventRecord* out);
};

using CallModel = CallAdapter<CallCore>;

// The call factory (tree lock held): null when the call cannot be made.
ClientCore::Models::Call* newCall(ClientCore::Models::UserModels* user,
                                  const ClientCore::Models::CallCreation& creation);

}  // namespace Models
}  // namespace Desko
