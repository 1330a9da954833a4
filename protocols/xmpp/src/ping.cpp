/*
 * Sends pings to a given address or to the server, and in answering mode registers for the ping
 * namespace, announces it as a service and replies to each request as soon as it starts.
 */
#include "protocols/xmpp/src/ping.h"

#include <cstring>

#include "protocols/xmpp/src/common.h"

namespace Xmpp {

static const char kPingNamespace[] = "urn:xmpp:ping";

Ping::Ping(Common* stream, bool answering) : m_stream(stream) {
    if (answering) {
        m_registration = m_stream->registerIqRequestHandler(this, kPingNamespace);
        m_stream->addService(kPingNamespace, true);
    }
}

Ping::~Ping() {
    // Null for a ping that only sends, which has nothing to unregister.
    if (m_registration) m_stream->unregisterIqRequestHandler(m_registration);
}

bool Ping::sendPing(const char* to, IqResponseHandler* handler) {
    static const char payload[] = "<ping xmlns=\"urn:xmpp:ping\"/>";
    char id[kIqIdLength];
    generateIqId(id, sizeof id);
    if (to && *to)
        return m_stream->sendIq(to, std::strlen(to), id, sizeof id, IQ_GET, payload,
                                sizeof payload - 1, handler, 0);
    return m_stream->sendIqToServer(id, sizeof id, IQ_GET, payload, sizeof payload - 1, handler, 0);
}

void Ping::requestStarted() {
    const char* from;
    size_t fromLength;
    const char* id;
    size_t idLength;
    m_stream->getCurrentStanza(&from, &fromLength, nullptr, nullptr, nullptr, &id, &idLength);
    // The reply reuses the request's id so the sender can match it; an empty result is the whole
    // answer, and no handler is needed.
    m_stream->sendIq(from, fromLength, id, idLength, IQ_RESULT, nullptr, 0, nullptr, 0);
}

}  // namespace Xmpp
