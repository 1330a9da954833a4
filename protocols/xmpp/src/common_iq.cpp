// The IQ writer, the pool of pending requests, response matching, time-outs
// and stanza errors of the stream core.
#include <cinttypes>
#include <cstdio>

#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/src/common.h"

namespace Xmpp {

using Detail::Lock;

// Writes IQ stanzas whole or in parts and pairs answers with the requests they belong to. The send
// and start methods end in sendIqCore, which puts a record into m_requests before the stanza goes
// out, if it is a get or set with a handler or a network log is on. The record leaves through
// matchResponse when an answer comes, through timeoutScan when its time runs out, or through
// release or dropByHandle when sending fails. A stanza in parts goes through start, writeIqPayload
// and endIq in that order, tied together by the writer handle.
uint32_t Common::pendingRequestCount() {
    return m_requests.count();
}

void Common::dumpRequestPool() {
    m_requests.dump(now());
}

// Decides whether a sender may answer a request that was sent without a "to". An empty "from"
// counts as the server itself; otherwise it must equal the domain, the bare JID or the full JID,
// ignoring case.
bool Common::fromAccountOrServer(const char* from, size_t fromLength) {
    if (fromLength == 0) return true;
    char jid[322];
    size_t n = getDomain(jid, sizeof jid);
    // A returned length of 322 or more means the address did not fit, so it is compared as empty,
    // which cannot equal the non-empty "from". The comparison goes by length and needs no
    // terminator in jid.
    if (Detail::textEqualsNoCase(from, fromLength, jid, n < sizeof jid ? n : 0)) return true;
    n = getBareJid(jid, sizeof jid);
    if (Detail::textEqualsNoCase(from, fromLength, jid, n < sizeof jid ? n : 0)) return true;
    n = getFullJid(jid, sizeof jid);
    return Detail::textEqualsNoCase(from, fromLength, jid, n < sizeof jid ? n : 0);
}

namespace {

// Carries the answer's sender through the pool's untyped context pointer to responseSenderOk. It
// only borrows "from", so it must not outlive the matchResponse call that fills it.
struct ResponseSender {
    Common* stream;
    const char* from;
    size_t fromLength;
};

}  // namespace

// The pool calls this with the "to" stored in the request. A request with a "to" accepts an answer
// from that address only; one without leaves the choice to fromAccountOrServer.
bool Common::responseSenderOk(void* context, const char* to, size_t toLength) {
    const ResponseSender* s = static_cast<const ResponseSender*>(context);
    return toLength ? Detail::textEquals(to, toLength, s->from, s->fromLength) ||
                          Detail::textEqualsNoCase(to, toLength, s->from, s->fromLength)
                    : s->stream->fromAccountOrServer(s->from, s->fromLength);
}

// Returns true only when a pending request has this id and its sender is accepted. On false,
// handler and value are left untouched. On true the handler can still be null, because a request
// may have been recorded for the network log alone.
bool Common::matchResponse(const char* id, size_t idLength, uint32_t idHash, const char* from,
                           size_t fromLength, IqResponseHandler** handler, uintptr_t* value) {
    IqRequestTaken found;
    ResponseSender sender{this, from, fromLength};
    // The id and time of a taken request are only for the network log.
    NetworkLogger* logger = networkLogger();
    IqRequestPool::Match match =
        logger ? m_requests.match(id, idLength, idHash, &Common::responseSenderOk, &sender, &found)
               : m_requests.matchQuiet(id, idLength, idHash, from, fromLength,
                                       &Common::responseSenderOk, &sender, &found);
    if (match == IqRequestPool::Match::None) return false;
    // The caller gets the same false as for an unknown id, so the mismatch shows up only in this
    // output. "from" comes with a length, hence the string copy and the %.*s.
    if (match == IqRequestPool::Match::WrongSender) {
        if (logger)
            logger->log("Unexpected response to %s from wrong JID %s instead of %s", found.id,
                        std::string(from, fromLength).c_str(),
                        found.to[0] ? found.to : "the account's server");
        else
            std::printf("Unexpected response to %s from wrong JID %.*s instead of %s\n", found.id,
                        static_cast<int>(fromLength), from,
                        found.to[0] ? found.to : "the account's server");
        return false;
    }
    *handler = found.handler;
    *value = found.requestValue;
    // The deadline is the start plus the time-out, so this yields the time since the start. With a
    // start at 1000, a time-out of 5000 and an answer at 1250, it is 1250 + 5000 - 6000 = 250 ms.
    if (logger)
        logger->log("Got response to %s after %" PRId64 "ms", found.id,
                    static_cast<int64_t>(now() + m_requestTimeout - found.deadline));
    return true;
}

void Common::timeoutScan(uint64_t t) {
    // Each expired request leaves the pool before its handler is told.
    bool down = m_connection.load() < RS_ESTABLISHED;
    IqRequestTaken expired;
    while (m_requests.takeExpired(t, down, &expired)) {
        if (NetworkLogger* logger = networkLogger())
            logger->log("Request %s to %s timed out", expired.id, expired.to);
        // The handler is null for a request that was recorded only for the network log.
        if (expired.handler) expired.handler->timedOut(expired.requestValue);
    }
}

// Returns 0 on failure, 1 for a complete stanza that was queued, and the writer handle for one
// left open. For an open one the caller must go on to endIq, because the head is already with the
// network and its time-out has not started.
uintptr_t Common::sendIqCore(const char* from, size_t fromLength, const char* to, size_t toLength,
                             const char* id, size_t idLength, uint32_t type,
                             IqResponseHandler* handler, uintptr_t value, bool complete,
                             bool force) {
    // Without force, nothing goes out before negotiation is over.
    if (!force && m_connection.load() <= RS_NEGOTIATING) return 0;
    if (!m_network || !id) return 0;
    IqRequest* record = nullptr;
    uint64_t sequence = 0;
    // Results and errors get no answer, so they never take a record. The record is taken before
    // anything is sent; otherwise a fast answer could arrive while the pool does not know its id
    // yet.
    if ((type == IQ_GET || type == IQ_SET) && (handler || networkLogger())) {
        // A cut id or "to" would let the answer of another id or sender match.
        if (idLength >= kIqRequestIdRoom || (to && toLength >= kIqRequestToRoom)) {
            log("IQ id or to too long to wait for its answer");
            return 0;
        }
        // A whole stanza's time-out starts now; a piecewise one at endIq. Set
        // under the pool lock: the housekeeping thread reads it.
        record = m_requests.take(id, idLength, to, to ? toLength : 0, handler, value,
                                 complete ? now() + m_requestTimeout : 0, &sequence);
        if (!record) {
            log("No free IQ requests to store response pointer for message to %*.*s\n",
                static_cast<int>(toLength), static_cast<int>(toLength), to ? to : "");
            m_requests.dump(now());
            return 0;
        }
    }
    // Room for a reply to the longest addressing and id a request may have,
    // each character escaped.
    char head[64 + 6 * (2 * 321 + kMaxIqIdLength)];
    // The fixed text needs at most 39 bytes of the 64: 4 for the opening, 8 around "from", 6
    // around "to", 6 around "id", 13 for the longest type and 2 for the end.
    Detail::StanzaBuffer b(head, sizeof head);
    b.raw("<iq ");
    // Falls back to the stream's own sender address. If that is empty too, the stanza carries no
    // "from".
    if (!from || !fromLength) {
        from = m_stanzaFrom.data();
        fromLength = m_stanzaFrom.size();
    }
    if (fromLength) b.raw("from=\"").escaped(from, fromLength).raw("\" ");
    if (to && toLength) b.raw("to=\"").escaped(to, toLength).raw("\" ");
    b.raw("id=\"").escaped(id, idLength).raw("\" ");
    // Indexed by the IQ type, so the order must follow the values of the IQ_ constants.
    static const char* const types[] = {"type=\"get\"", "type=\"set\"", "type=\"result\"",
                                        "type=\"error\""};
    if (type < 4) b.raw(types[type]);
    uintptr_t result = 0;
    if (complete) {
        b.raw("/>");
        if (!b.overflowed() && m_network->queueMessage(b.text(), b.length(), QUEUE_KIND_STANZA)) {
            return 1;
        }
    } else {
        b.raw(">");
        uint32_t handle = b.overflowed() ? 0 : m_network->startMessage(b.text(), b.length());
        if (handle) {
            // Ties the record to the handle, by which endIq later finds it to start its deadline
            // or drop it.
            if (record) m_requests.setWriterHandle(record, sequence, handle);
            return handle;
        }
    }
    if (b.overflowed()) log("IQ head too long for %zu bytes", sizeof head);
    // Reached only when nothing was sent. The record must go, or its handler would later be told
    // of a time-out for a request the caller already knows has failed.
    if (record) m_requests.release(record, sequence);
    return result;
}

bool Common::sendIqToServer(const char* id, size_t idLength, uint32_t type, const char* payload,
                            size_t payloadLength, IqResponseHandler* handler, uintptr_t value) {
    return sendIqFrom(nullptr, 0, nullptr, 0, id, idLength, type, payload, payloadLength, handler,
                      value);
}

bool Common::sendIq(const char* to, size_t toLength, const char* id, size_t idLength, uint32_t type,
                    const char* payload, size_t payloadLength, IqResponseHandler* handler,
                    uintptr_t value) {
    return sendIqFrom(nullptr, 0, to, toLength, id, idLength, type, payload, payloadLength, handler,
                      value);
}

// A null payload sends an empty element in one piece. Otherwise the stanza is opened, filled and
// ended here, and the payload must already be valid XML, as it is passed on without escaping.
bool Common::sendIqFrom(const char* from, size_t fromLength, const char* to, size_t toLength,
                        const char* id, size_t idLength, uint32_t type, const char* payload,
                        size_t payloadLength, IqResponseHandler* handler, uintptr_t value) {
    if (!payload)
        return sendIqCore(from, fromLength, to, toLength, id, idLength, type, handler, value, true,
                          false) != 0;
    uint32_t handle = static_cast<uint32_t>(sendIqCore(from, fromLength, to, toLength, id, idLength,
                                                       type, handler, value, false, false));
    if (!handle) return false;
    bool written = writeIqPayload(handle, payload, payloadLength);
    // The stanza is ended even after a failed write, so that the opened message does not stay open
    // in the network.
    bool ended = endIq(handle);
    // If ending failed, endIq has already dropped the record. Only a failed write followed by a
    // successful end goes on to the lines below.
    if (written || !ended) return ended;
    // The payload did not make it: the caller will delete its requester, so
    // the record must not call it later.
    m_requests.dropByHandle(handle);
    return false;
}

// The three start methods differ only in the addresses they pass. The cast loses nothing, as an
// open stanza yields a 32-bit handle or 0.
uint32_t Common::startIqToServer(const char* id, size_t idLength, uint32_t type,
                                 IqResponseHandler* handler, uintptr_t value) {
    return static_cast<uint32_t>(
        sendIqCore(nullptr, 0, nullptr, 0, id, idLength, type, handler, value, false, false));
}

uint32_t Common::startIqRequest(const char* to, size_t toLength, const char* id, size_t idLength,
                                uint32_t type, IqResponseHandler* handler, uintptr_t value) {
    return static_cast<uint32_t>(
        sendIqCore(nullptr, 0, to, toLength, id, idLength, type, handler, value, false, false));
}

uint32_t Common::startIqFrom(const char* from, size_t fromLength, const char* to, size_t toLength,
                             const char* id, size_t idLength, uint32_t type,
                             IqResponseHandler* handler, uintptr_t value) {
    return static_cast<uint32_t>(sendIqCore(from, fromLength, to, toLength, id, idLength, type,
                                            handler, value, false, false));
}

bool Common::writeIqPayload(uint32_t handle, const char* text, size_t length) {
    return handle && m_network && m_network->appendMessage(handle, text, length);
}

// Must be called once the payload is written. On failure it also drops the request, so its handler
// is not called for a stanza that never got its end.
bool Common::endIq(uint32_t handle) {
    if (!handle || !m_network) return false;
    if (!m_network->endMessage(handle, "</iq>", 5)) {
        m_requests.dropByHandle(handle);
        return false;
    }
    // sendIqCore stored a deadline of 0 for a stanza in parts, so a slowly written payload does
    // not use up the time allowed for the answer.
    m_requests.startDeadline(handle, now() + m_requestTimeout);
    return true;
}

// Maps a condition to the error type that tells the requester how to react: change the request,
// give up, authenticate or try later. Null marks a condition without a mapping, and sendIqError
// then sends nothing.
static const char* stanzaErrorTypeName(uint32_t condition) {
    switch (condition) {
        case STANZA_ERROR_BAD_REQUEST:
        case STANZA_ERROR_GONE:
        case STANZA_ERROR_JID_MALFORMED:
        case STANZA_ERROR_NOT_ACCEPTABLE:
        case STANZA_ERROR_REDIRECT:
            return "modify";
        case STANZA_ERROR_CONFLICT:
        case STANZA_ERROR_FEATURE_NOT_IMPLEMENTED:
        case STANZA_ERROR_ITEM_NOT_FOUND:
        case STANZA_ERROR_NOT_ALLOWED:
        case STANZA_ERROR_REMOTE_SERVER_NOT_FOUND:
        case STANZA_ERROR_SERVICE_UNAVAILABLE:
            return "cancel";
        case STANZA_ERROR_FORBIDDEN:
        case STANZA_ERROR_NOT_AUTHORIZED:
        case STANZA_ERROR_POLICY_VIOLATION:
        case STANZA_ERROR_REGISTRATION_REQUIRED:
        case STANZA_ERROR_SUBSCRIPTION_REQUIRED:
            return "auth";
        case STANZA_ERROR_INTERNAL_SERVER_ERROR:
        case STANZA_ERROR_RECIPIENT_UNAVAILABLE:
        case STANZA_ERROR_REMOTE_SERVER_TIMEOUT:
        case STANZA_ERROR_RESOURCE_CONSTRAINT:
        case STANZA_ERROR_UNEXPECTED_REQUEST:
            return "wait";
        default:
            return nullptr;
    }
}

bool Common::sendIqError(const char* from, size_t fromLength, const char* to, size_t toLength,
                         const char* id, size_t idLength, uint32_t condition) {
    const char* type = stanzaErrorTypeName(condition);
    if (!type) {
        std::printf("Unimplemented error %u\n", condition);
        return false;
    }
    char text[256];
    Detail::StanzaBuffer b(text, sizeof text);
    // The fixed text takes 70 bytes and the longest type name 6, which leaves about 180 of the 256
    // for the condition name.
    b.raw("<error type=\"").raw(type).raw("\"><").raw(stanzaErrorConditionName(condition));
    b.raw(" xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error>");
    return sendIqFrom(from, fromLength, to, toLength, id, idLength, IQ_ERROR, b.text(), b.length(),
                      nullptr, 0);
}

}  // namespace Xmpp
