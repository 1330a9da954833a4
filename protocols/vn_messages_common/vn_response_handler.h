// Glue between a payload reader and the IQ machinery: a response handler is
// an Xmpp::IqResponseHandler whose parser side forwards every event of the
// IQ result's payload to a reader it holds. The client session layer's
// requesters derive from the concrete handlers (which add getResult) and
// implement responseComplete.
//
// Header-only on purpose: only modules that instantiate a handler need the
// XMPP library. Threads: as Xmpp::IqResponseHandler (receive thread for the
// payload, housekeeping thread for timedOut).
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/vn_messages_common/vn_message_writing.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/iq.h"

namespace VnMessages {

// Reader: an Xml::XmlParserClient with a default constructor. When it also
// has `bool malformed() const`, a malformed payload turns a successful
// request into error code 2 (Xmpp::STANZA_ERROR_STREAM_ABORTED's value,
// which the protocol uses for "payload not understood").
template <class Reader>
class PayloadResponseHandler : public Xmpp::IqResponseHandler {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override {
        m_reader.startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
    }
    void characters(const char* text, int length) override { m_reader.characters(text, length); }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        m_reader.endElement(ns, nsLength, name, nameLength);
    }
    void endDocument() override {
        m_reader.endDocument();
        markMalformed(m_reader, 0);
        Xmpp::IqResponseHandler::endDocument();
    }
    void parseAborted() override {
        m_reader.parseAborted();
        Xmpp::IqResponseHandler::parseAborted();
    }

    const Reader& reader() const { return m_reader; }

protected:
    Reader m_reader;

private:
    template <class R>
    auto markMalformed(const R& reader, int) -> decltype(reader.malformed(), void()) {
        if (reader.malformed() && m_errorCode == Xmpp::STANZA_ERROR_NONE) {
            m_errorCode = Xmpp::STANZA_ERROR_STREAM_ABORTED;
            m_errorDetail = 2;  // no text: reading allocates nothing
        }
    }
    template <class R>
    void markMalformed(const R&, long) {}
};

// A handler whose answer carries nothing that is read: only the outcome.
class OutcomeResponseHandler : public Xmpp::IqResponseHandler {
public:
    uint32_t getError() const { return m_errorCode; }
};

// Sends a composed request as an IQ (type Xmpp::IQ_GET or IQ_SET) with a new
// 16-character id, to `to` (null: the account's server). A payload that did
// not fit its buffer is not sent: VNMSG_E_TOO_LONG. VNMSG_E_SEND_FAILED when
// the stream refused it. On any failure the caller still owns (and deletes)
// the handler; on success the handler completes exactly once.
template <uint32_t N>
int sendRequest(Xmpp::CommonInterface& xmpp, const char* to, size_t toLength, uint32_t iqType,
                const RequestBuffer<N>& payload, const char* element,
                Xmpp::IqResponseHandler* handler, uintptr_t requestValue = 0) {
    int checked = payload.check(element);
    if (checked != VNMSG_OK) return checked;
    char id[Xmpp::kIqIdLength];
    Xmpp::generateIqId(id, sizeof id);
    bool sent = to ? xmpp.sendIq(to, toLength, id, sizeof id, iqType, payload.data(),
                                 payload.length(), handler, requestValue)
                   : xmpp.sendIqToServer(id, sizeof id, iqType, payload.data(), payload.length(),
                                         handler, requestValue);
    return sent ? VNMSG_OK : VNMSG_E_SEND_FAILED;
}

}  // namespace VnMessages
