// XMPP ping (XEP-0199): answers received pings and sends pings.
#pragma once

#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/service_discovery.h"

namespace Xmpp {

class Common;

class Ping : public PingerInterface, public IqRequestHandler {
public:
    // answering: registers as the "urn:xmpp:ping" request handler (the
    // stream's own ping does; those from createPing only send).
    explicit Ping(Common* stream, bool answering = true);
    ~Ping() override;

    bool sendPing(const char* to, IqResponseHandler* handler) override;

    void requestStarted() override;
    void startElement(const char*, int, const char*, int, const Xml::XmlAttribute*, int) override {}
    void endDocument() override {}
    void parseAborted() override {}

private:
    Common* m_stream;  // owner of the stream's ping; outlives the others
    IqHandlerRegistration* m_registration = nullptr;
};

}  // namespace Xmpp
