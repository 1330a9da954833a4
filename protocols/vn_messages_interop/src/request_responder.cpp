/*
 * Plays the answering side of IQ requests: the payload's first element selects a route, whose
 * reader then gets the parser events up to the payload's end. There the route's take callback
 * accepts or refuses the record, and its answer callback writes the result into a reused buffer.
 * The members describing the current request carry state between callbacks, so requestStarted must
 * reset them before each payload. Each request that reaches endDocument adds one line to the log.
 */
#include "protocols/vn_messages_interop/request_responder.h"

#include <cstring>

namespace VnInterop {

namespace {

size_t copyField(char* field, size_t size, const char* data, size_t length) {
    if (!data) length = 0;
    // One byte is kept for the NUL: a 400-byte sender address in the 322-byte field is stored as
    // its first 321 bytes.
    if (length >= size) length = size - 1;  // JIDs and ids longer than XMPP allows
    if (length) memcpy(field, data, length);
    field[length] = 0;
    return length;
}

}  // namespace

RequestResponder::RequestResponder(Xmpp::CommonInterface& xmpp, const VnMessages::NamespaceUri& ns)
    : m_xmpp(xmpp) {
    m_registration = m_xmpp.registerIqRequestHandler(this, ns.text);
}

RequestResponder::~RequestResponder() {
    if (m_registration) m_xmpp.unregisterIqRequestHandler(m_registration);
}

void RequestResponder::addRoute(Route route) {
    m_routes.push_back(std::move(route));
}

void RequestResponder::requestStarted() {
    const char *from = nullptr, *to = nullptr, *id = nullptr;
    size_t fromLength = 0, toLength = 0, idLength = 0;
    uint32_t type = 0;
    m_xmpp.getCurrentStanza(&from, &fromLength, &to, &toLength, &type, &id, &idLength);
    // Sender and id are copied because the reply is only sent at endDocument, after the whole
    // payload has been parsed.
    m_fromLength = copyField(m_from, sizeof m_from, from, fromLength);
    m_idLength = copyField(m_id, sizeof m_id, id, idLength);
    m_current = nullptr;
    m_started = false;
    m_unmatched.clear();
}

void RequestResponder::startElement(const char* ns, int nsLength, const char* name, int nameLength,
                                    const Xml::XmlAttribute* attributes, int attributeCount) {
    // Only the first element chooses the route; nested elements go to the same reader without
    // being matched again. When several routes match, the one added first wins.
    if (!m_started) {
        m_started = true;
        for (Route& route : m_routes) {
            if (route.matches(ns, nsLength, name, nameLength)) {
                // Points into m_routes, so adding a route during a request could reallocate the
                // vector and leave this dangling.
                m_current = &route;
                break;
            }
        }
        if (!m_current) m_unmatched.assign(name, static_cast<size_t>(nameLength));
    }
    if (m_current) {
        m_current->reader->startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
    }
}

void RequestResponder::characters(const char* text, int length) {
    if (m_current) m_current->reader->characters(text, length);
}

void RequestResponder::endElement(const char* ns, int nsLength, const char* name, int nameLength) {
    if (m_current) m_current->reader->endElement(ns, nsLength, name, nameLength);
}

void RequestResponder::endDocument() {
    Route* route = m_current;
    m_current = nullptr;
    // No "from": the server stamps our own address on what we send.
    const char* from = nullptr;
    const size_t fromLength = 0;
    // Also reached when no element arrived at all; the logged name is then empty.
    if (!route) {
        m_xmpp.sendIqError(from, fromLength, m_from, m_fromLength, m_id, m_idLength,
                           Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED);
        log.add("unmatched " + m_unmatched);
        return;
    }
    route->reader->endDocument();
    const std::string element = route->element;
    // A route without a take callback accepts every record.
    if (route->take && !route->take()) {
        m_xmpp.sendIqError(from, fromLength, m_from, m_fromLength, m_id, m_idLength,
                           Xmpp::STANZA_ERROR_BAD_REQUEST);
        log.add(element + " refused");
        return;
    }
    m_answer.clear();
    if (route->answer) route->answer(m_answer);
    bool sent = false;
    // An answer over the buffer's 16384 bytes is not sent cut short; it is logged as unanswered.
    if (!m_answer.truncated()) {
        // A route that wrote nothing gives a null payload of length 0, which makes an empty
        // result.
        const char* payload = m_answer.usedLength() ? m_answer.text() : nullptr;
        sent = m_xmpp.sendIqFrom(from, fromLength, m_from, m_fromLength, m_id, m_idLength,
                                 Xmpp::IQ_RESULT, payload, m_answer.usedLength(), nullptr, 0);
    }
    log.add(element + (sent ? " answered" : " unanswered"));
}

void RequestResponder::parseAborted() {
    Route* route = m_current;
    m_current = nullptr;
    // An abort before any route was chosen, or in an unmatched payload, leaves no log line.
    if (!route) return;
    route->reader->parseAborted();
    log.add(std::string("aborted ") + route->element);
}

}  // namespace VnInterop
