/*
 * Turns a join into one "callConference" request and its answer into one call on the handler. Both
 * public functions lead to sendJoin, which leaves the URI or the numeric id empty, checks and
 * copies the texts, and sends the request with a ConferenceJoiner waiting for the answer. The
 * joiner belongs to the request once it is sent and ends itself after the answer; if sending
 * fails, sendJoin frees it and the handler hears nothing.
 */
#include "client_core/calls_session/conference_join.h"

#include <cstring>

#include "protocols/vn_management_client_messages/call_messages.h"
#include "protocols/vn_messages_common/vn_message_writing.h"
#include "protocols/vn_messages_common/vn_response_handler.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/iq.h"

namespace ClientCore {
namespace VnControl {

namespace {

// The answer of one request; reports it to the call's join object and ends
// itself.
class ConferenceJoiner : public VnManagementClientMessages::CallConferenceResponseHandler {
public:
    explicit ConferenceJoiner(Models::JoinConferenceResponseHandler* handler)
        : m_handler(handler) {}
    void responseComplete() override {
        vn_guid participant{};
        // 0 means success, and participant is then the GUID to take part under; another code goes
        // to the handler unchanged.
        const uint32_t code = getResult(&participant);
        if (m_handler) {
            if (code != 0) {
                m_handler->joinFailed(code);
            } else {
                m_handler->joinSucceeded(participant);
            }
        }
        // The last use of the object: the send succeeded, so nobody else frees it.
        delete this;
    }

private:
    Models::JoinConferenceResponseHandler* const m_handler;  // the call's; may be null
};

// Copies a text completely or not at all; null becomes an empty text. The length must leave room
// for the end mark: with size 4, "abc" has length 3 and fits with its zero, while "abcd" gives 4
// and is refused. On refusal out is left as it was.
bool copyWhole(char* out, size_t size, const char* text) {
    if (!text) {
        out[0] = '\0';
        return true;
    }
    // strnlen stops at size, so an overlong text is not read to its end just to be refused.
    const size_t length = strnlen(text, size);
    if (length >= size || length > Models::kJoinTextMax) return false;
    memcpy(out, text, length + 1);
    return true;
}

bool sendJoin(const vn_guid& configuredGuid, const char* uri, const char* numericId,
              const char* passcode, Models::JoinConferenceResponseHandler* handler,
              ::Xmpp::CommonInterface* xmpp, const char* managementServer) {
    if (!xmpp || !managementServer || !managementServer[0]) return false;
    // Zeroed so that fields not set below go out empty rather than with stray bytes.
    VnManagementClientMessages::CallConferenceRequest request{};
    request.configuredGuid = configuredGuid;
    // The texts are checked before anything is allocated or sent, so a refusal here needs no
    // clean-up.
    if (!copyWhole(request.passcode, sizeof request.passcode, passcode) ||
        !copyWhole(request.uri, sizeof request.uri, uri) ||
        !copyWhole(request.numericId, sizeof request.numericId, numericId))
        return false;
    VnMessages::RequestBuffer<VnManagementClientMessages::kCallConferenceBufferSize> text;
    VnManagementClientMessages::writeCallConference(text, request);
    auto* joiner = new ConferenceJoiner(handler);
    // After a successful send the joiner must not be touched: the answer may already have come on
    // the receive thread and deleted it.
    if (VnMessages::sendRequest(*xmpp, managementServer, strlen(managementServer), ::Xmpp::IQ_GET,
                                text, "callConference", joiner) != VnMessages::VNMSG_OK) {
        delete joiner;
        return false;
    }
    return true;
}

}  // namespace

bool sendCallConferenceByUri(const vn_guid& configuredGuid, const char* uri, const char* passcode,
                             Models::JoinConferenceResponseHandler* handler,
                             ::Xmpp::CommonInterface* xmpp, const char* managementServer) {
    return sendJoin(configuredGuid, uri, nullptr, passcode, handler, xmpp, managementServer);
}

bool sendCallConferenceByNumericId(const vn_guid& configuredGuid, const char* numericId,
                                   const char* passcode,
                                   Models::JoinConferenceResponseHandler* handler,
                                   ::Xmpp::CommonInterface* xmpp, const char* managementServer) {
    return sendJoin(configuredGuid, nullptr, numericId, passcode, handler, xmpp, managementServer);
}

}  // namespace VnControl
}  // namespace ClientCore
