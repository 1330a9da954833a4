/*
 * Names stanza error conditions, keeps the outcome of a request in its handler and makes request
 * ids. A result or an error only records its state, and completion follows at endDocument; a
 * time-out or an aborted stream records its error and calls responseComplete at once.
 */
#include "protocols/xmpp/iq.h"

#include "common/vn_random/vn_random.h"
#include "protocols/xmpp/src/xmpp_util.h"

namespace Xmpp {

const char* stanzaErrorConditionName(uint32_t condition) {
    static const char* const names[] = {
        "bad-request",
        "conflict",
        "feature-not-implemented",
        "forbidden",
        "gone",
        "internal-server-error",
        "item-not-found",
        "jid-malformed",
        "not-acceptable",
        "not-allowed",
        "not-authorized",
        "policy-violation",
        "recipient-unavailable",
        "redirect",
        "registration-required",
        "remote-server-not-found",
        "remote-server-timeout",
        "resource-constraint",
        "service-unavailable",
        "subscription-required",
        nullptr,
        "unexpected-request",
    };
    // Keeps the index inside the table. A condition within the range can still give null, as the
    // entry at offset 20 has no name.
    if (condition < STANZA_ERROR_BAD_REQUEST || condition > STANZA_ERROR_UNEXPECTED_REQUEST)
        return nullptr;
    return names[condition - STANZA_ERROR_BAD_REQUEST];
}

IqResponseHandler::~IqResponseHandler() {
    m_errorText.clear();
}

void IqResponseHandler::resultReceived(uintptr_t) {
    m_errorCode = STANZA_ERROR_NONE;
}

void IqResponseHandler::setError(uintptr_t, uint32_t errorType, uint32_t condition,
                                 const char* text) {
    m_errorDetail = errorType;
    m_errorCode = condition;
    m_errorText = text ? text : "";
}

void IqResponseHandler::timedOut(uintptr_t) {
    m_errorCode = STANZA_ERROR_NO_RESPONSE;
    m_errorDetail = 2;
    m_errorText = "No response to request";
    responseComplete();
}

void IqResponseHandler::endDocument() {
    responseComplete();
}

void IqResponseHandler::parseAborted() {
    m_errorCode = STANZA_ERROR_STREAM_ABORTED;
    m_errorDetail = 2;
    m_errorText = "Receive stream aborted";
    responseComplete();
}

// Writes exactly n characters and no terminator; n = 100 takes one round of 64 and one of 36.
void generateIqId(char* buffer, size_t n) {
    vn_random_initialise();  // the system source needs no set-up
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint8_t random[64];
    while (n) {
        size_t chunk = n < sizeof random ? n : sizeof random;
        vn_random_fill(random, chunk);
        // The alphabet has 64 characters, so the low six bits index it evenly: byte 200 gives 8,
        // an 'I'.
        for (size_t i = 0; i < chunk; ++i) *buffer++ = alphabet[random[i] & 63];
        n -= chunk;
    }
}

}  // namespace Xmpp
