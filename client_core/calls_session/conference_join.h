// The "callConference" request: joins a configured conference by its GUID
// and, where the user dialled one, a URI or a numeric id, with a passcode.
// The bridge answers with the GUID under which the user takes part.
//
// A text longer than Models::kJoinTextMax bytes is refused (false, nothing
// sent): a join is never sent with a cut address or passcode.
//
// Threads: the send functions run on the caller's thread and take no lock;
// the handler hears joinSucceeded or joinFailed exactly once per request
// that went out, on the XMPP receive thread (the housekeeping thread on a
// time-out). Codes: 1 no answer in time, 2 stream dropped or an answer not
// understood, else the stanza-error condition.
#pragma once

#include "client_core/models/call.h"
#include "common/vn_random/vn_guid.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace VnControl {

// uri and passcode may be null.
bool sendCallConferenceByUri(const vn_guid& configuredGuid, const char* uri, const char* passcode,
                             Models::JoinConferenceResponseHandler* handler,
                             ::Xmpp::CommonInterface* xmpp, const char* managementServer);
// Never carries a URI.
bool sendCallConferenceByNumericId(const vn_guid& configuredGuid, const char* numericId,
                                   const char* passcode,
                                   Models::JoinConferenceResponseHandler* handler,
                                   ::Xmpp::CommonInterface* xmpp, const char* managementServer);

}  // namespace VnControl
}  // namespace ClientCore
