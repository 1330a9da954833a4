/*
 * Copies core server-object events into plain records and makes the call models the core asks for.
 * Repeated nextEventRecord() calls empty the queue one event at a time.
 */
#include "clients/pc/models/call_model.h"

#include <new>

#include "client_core/models/video_stream.h"

namespace Desko {
namespace Models {

// Starts from a fresh record, so a reused one keeps nothing from an earlier event.
void fillServerObjectRecord(const ClientCore::Models::ServerObjectEvent& event,
                            ServerObjectEventRecord* out) {
    *out = ServerObjectEventRecord();
    out->kind = event.kind;
    out->state = event.newState;
    out->oldState = event.oldState;
    out->jid = event.participation.address;
    out->phone = event.participation.phone;
    out->audio = event.participation.audio;
    out->video = event.participation.video;
    out->presentation = event.participation.presenting;
    out->connected = event.connected;
    out->existingCall = event.existingCall;
    // Kinds 0 and 1: the stream's model, made or given up by the pop.
    out->stream = event.videoStream;
}

bool CallCore::nextEventRecord(ServerObjectEventRecord* out) {
    std::unique_ptr<ClientCore::Models::ServerObjectEvent> event = nextEvent();
    // An empty queue leaves the caller's record untouched.
    if (!event) return false;
    fillServerObjectRecord(*event, out);
    return true;
}

ClientCore::Models::Call* newCall(ClientCore::Models::UserModels* user,
                                  const ClientCore::Models::CallCreation& creation) {
    // A failed allocation gives the core a null pointer instead of std::bad_alloc.
    return new (std::nothrow) CallModel(user, creation);
}

}  // namespace Models
}  // namespace Desko
