// The IQ writer, the pool of pending requests, response matching, time-outs
// and stanza errors of the stream core.
#include <cinttypes>
#include <cstdio>

#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/src/common.h"

namespace Xmpp {

using Detail::Lock;

uint32_t Common::hashOf(const char* id, size_t length) const {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<uint8_t>(id[i])) * 16777619u;
    return h & m_hashMask;
}

IqRequest* Common::takeRequest(const char* id, size_t idLength, const char* to, size_t toLength,
                               IqResponseHandler* handler, uintptr_t value, uint64_t deadline,
                               uint64_t* sequence) {
    Lock lock(m_responseMutex);
    if (!m_free) {
        log("No free IQ requests to store response pointer for message to %*.*s\n",
            static_cast<int>(toLength), static_cast<int>(toLength), to ? to : "");
        dumpRequestPoolLocked();
        return nullptr;
    }
    uint32_t index = m_free - 1;
    IqRequest* r = &m_pool[index];
    m_free = r->next;
    r->hashNext = 0;
    r->deadline = deadline;
    r->writerHandle = 0;
    r->idLength = static_cast<uint32_t>(Detail::copyTruncated(r->id, sizeof r->id, id, idLength));
    r->toLength = static_cast<uint32_t>(
        Detail::copyTruncated(r->to, sizeof r->to, to ? to : "", to ? toLength : 0));
    r->handler = handler;
    r->requestValue = value;
    r->sequence = ++m_sequence;
    *sequence = r->sequence;
    r->inUse = true;
    r->next = m_inUse;
    r->previous = 0;
    if (m_inUse) m_pool[m_inUse - 1].previous = index + 1;
    m_inUse = index + 1;
    uint32_t h = hashOf(r->id, r->idLength);
    r->hash = h;
    r->hashNext = m_hashHeads[h];
    m_hashHeads[h] = index + 1;
    ++m_inUseCount;
    return r;
}

// Caller holds m_responseMutex. Unlinks from the in-use list and the hash
// chain, zeroes the record and returns it to the free list.
void Common::unlinkRequest(IqRequest* r) {
    uint32_t index = static_cast<uint32_t>(r - m_pool);
    if (r->previous)
        m_pool[r->previous - 1].next = r->next;
    else
        m_inUse = r->next;
    if (r->next) m_pool[r->next - 1].previous = r->previous;
    for (uint32_t* link = &m_hashHeads[r->hash]; *link; link = &m_pool[*link - 1].hashNext)
        if (*link == index + 1) {
            *link = r->hashNext;
            break;
        }
    // Cleared for reuse; the texts only need their terminators.
    r->id[0] = 0;
    r->to[0] = 0;
    r->idLength = r->toLength = 0;
    r->handler = nullptr;
    r->requestValue = 0;
    r->writerHandle = 0;
    r->deadline = 0;
    r->previous = r->hashNext = 0;
    r->sequence = 0;
    r->inUse = false;
    r->next = m_free;
    m_free = index + 1;
    --m_inUseCount;
}

void Common::releaseRequest(IqRequest* r) {
    Lock lock(m_responseMutex);
    if (r->inUse) unlinkRequest(r);
}

void Common::dropRequestByHandle(uint32_t handle) {
    if (!handle) return;
    Lock lock(m_responseMutex);
    for (uint32_t i = m_inUse; i; i = m_pool[i - 1].next)
        if (m_pool[i - 1].writerHandle == handle) {
            unlinkRequest(&m_pool[i - 1]);
            return;
        }
}

uint32_t Common::pendingRequestCount() {
    Lock lock(m_responseMutex);
    return m_inUseCount;
}

void Common::dumpRequestPool() {
    Lock lock(m_responseMutex);
    dumpRequestPoolLocked();
}

void Common::dumpRequestPoolLocked() {
    uint64_t t = now();
    uint32_t inUse = 0;
    for (uint32_t i = m_inUse; i; i = m_pool[i - 1].next) {
        const IqRequest& r = m_pool[i - 1];
        if (r.next == i) {
            std::printf("request %p; pool start %p; IQ Request size %lu\n",
                        static_cast<const void*>(&r), static_cast<const void*>(m_pool),
                        static_cast<unsigned long>(sizeof(IqRequest)));
            std::abort();
        }
        std::printf("%u IQ %s to %s timeout in %" PRId64 "ms\n", i - 1, r.id, r.to,
                    static_cast<int64_t>(r.deadline - t));
        ++inUse;
    }
    uint32_t free = 0;
    for (uint32_t i = m_free; i; i = m_pool[i - 1].next) ++free;
    std::printf("%u requests in use, %u free, %u total\n", inUse, free, m_poolSize);
    if (inUse + free != m_poolSize) std::abort();
}

bool Common::fromAccountOrServer(const char* from, size_t fromLength) {
    if (fromLength == 0) return true;
    char jid[322];
    size_t n = getDomain(jid, sizeof jid);
    if (Detail::textEqualsNoCase(from, fromLength, jid, n < sizeof jid ? n : 0)) return true;
    n = getBareJid(jid, sizeof jid);
    if (Detail::textEqualsNoCase(from, fromLength, jid, n < sizeof jid ? n : 0)) return true;
    n = getFullJid(jid, sizeof jid);
    return Detail::textEqualsNoCase(from, fromLength, jid, n < sizeof jid ? n : 0);
}

bool Common::matchResponse(const char* id, size_t idLength, const char* from, size_t fromLength,
                           IqResponseHandler** handler, uintptr_t* value) {
    Lock lock(m_responseMutex);
    if (!m_pool) return false;
    IqRequest* found = nullptr;
    for (uint32_t i = m_hashHeads[hashOf(id, idLength)]; i; i = m_pool[i - 1].hashNext) {
        IqRequest* r = &m_pool[i - 1];
        if (Detail::textEquals(r->id, r->idLength, id, idLength) &&
            (!found || r->sequence > found->sequence))
            found = r;
    }
    if (!found) return false;
    size_t toLength = found->toLength;
    bool senderOk = toLength ? Detail::textEquals(found->to, toLength, from, fromLength) ||
                                   Detail::textEqualsNoCase(found->to, toLength, from, fromLength)
                             : fromAccountOrServer(from, fromLength);
    if (!senderOk) {
        if (NetworkLogger* logger = networkLogger())
            logger->log("Unexpected response to %s from wrong JID %s instead of %s", found->id,
                        std::string(from, fromLength).c_str(),
                        toLength ? found->to : "the account's server");
        else
            std::printf("Unexpected response to %s from wrong JID %.*s instead of %s\n", found->id,
                        static_cast<int>(fromLength), from,
                        toLength ? found->to : "the account's server");
        return false;
    }
    *handler = found->handler;
    *value = found->requestValue;
    if (NetworkLogger* logger = networkLogger())
        logger->log("Got response to %s after %" PRId64 "ms", found->id,
                    static_cast<int64_t>(now() + m_requestTimeout - found->deadline));
    unlinkRequest(found);
    return true;
}

void Common::timeoutScan(uint64_t t) {
    Lock lock(m_responseMutex);
    bool down = m_state.load() < RS_ESTABLISHED;
    for (;;) {
        IqRequest* expired = nullptr;
        for (uint32_t i = m_inUse; i; i = m_pool[i - 1].next) {
            IqRequest* r = &m_pool[i - 1];
            if (r->deadline != 0 && (t > r->deadline || down)) {
                expired = r;
                break;
            }
        }
        if (!expired) return;
        if (NetworkLogger* logger = networkLogger())
            logger->log("Request %s to %s timed out", expired->id, expired->to);
        IqResponseHandler* handler = expired->handler;
        uintptr_t value = expired->requestValue;
        unlinkRequest(expired);
        m_responseMutex.unlock();
        if (handler) handler->timedOut(value);
        m_responseMutex.lock();
    }
}

uintptr_t Common::sendIqCore(const char* from, size_t fromLength, const char* to, size_t toLength,
                             const char* id, size_t idLength, uint32_t type,
                             IqResponseHandler* handler, uintptr_t value, bool complete,
                             bool force) {
    if (!force && m_state.load() <= RS_NEGOTIATING) return 0;
    if (!m_network || !id) return 0;
    IqRequest* record = nullptr;
    uint64_t sequence = 0;
    if ((type == IQ_GET || type == IQ_SET) && (handler || networkLogger())) {
        // A cut id or "to" would let the answer of another id or sender match.
        if (idLength >= sizeof record->id || (to && toLength >= sizeof record->to)) {
            log("IQ id or to too long to wait for its answer");
            return 0;
        }
        // A whole stanza's time-out starts now; a piecewise one at endIq. Set
        // under the pool lock: the housekeeping thread reads it.
        record = takeRequest(id, idLength, to, to ? toLength : 0, handler, value,
                             complete ? now() + m_requestTimeout : 0, &sequence);
        if (!record) return 0;
    }
    char head[1024];
    Detail::StanzaBuffer b(head, sizeof head);
    b.raw("<iq ");
    if (from && fromLength) b.raw("from=\"").escaped(from, fromLength).raw("\" ");
    if (to && toLength) b.raw("to=\"").escaped(to, toLength).raw("\" ");
    b.raw("id=\"").escaped(id, idLength).raw("\" ");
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
            if (record) {
                Lock lock(m_responseMutex);
                if (record->inUse && record->sequence == sequence) record->writerHandle = handle;
            }
            return handle;
        }
    }
    if (b.overflowed()) log("IQ head too long for %zu bytes", sizeof head);
    if (record) {
        Lock lock(m_responseMutex);
        if (record->inUse && record->sequence == sequence) unlinkRequest(record);
    }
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
    bool ended = endIq(handle);
    if (written || !ended) return ended;
    // The payload did not make it: the caller will delete its requester, so
    // the record must not call it later.
    dropRequestByHandle(handle);
    return false;
}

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

bool Common::endIq(uint32_t handle) {
    if (!handle || !m_network) return false;
    if (!m_network->endMessage(handle, "</iq>", 5)) {
        dropRequestByHandle(handle);
        return false;
    }
    Lock lock(m_responseMutex);
    for (uint32_t i = m_inUse; i; i = m_pool[i - 1].next)
        if (m_pool[i - 1].writerHandle == handle) {
            m_pool[i - 1].deadline = now() + m_requestTimeout;
            break;
        }
    return true;
}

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
    b.raw("<error type=\"").raw(type).raw("\"><").raw(stanzaErrorConditionName(condition));
    b.raw(" xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error>");
    return sendIqFrom(from, fromLength, to, toLength, id, idLength, IQ_ERROR, b.text(), b.length(),
                      nullptr, 0);
}

}  // namespace Xmpp
