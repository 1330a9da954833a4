// Answers the IQ requests of one message namespace on one XMPP stream with
// routes: a route names the element it reads (an element matcher), the reader
// that gets every parser event of the payload, what to do with the record at
// the payload's end, and the payload of the result it answers with. The
// service's side of the protocol is played this way by a second client of
// ours (issue tests), and the client's side of server-initiated requests too.
//
// Owner: the test. The stream and every route's reader outlive the responder;
// routes are added before requests arrive. Parser events, take and answer run
// on the stream's receive thread; the log is read on the test thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/text_utils/text_writer.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/vn_messages_interop/event_log.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/iq.h"

namespace VnInterop {

typedef bool (*ElementMatcher)(const char* ns, int nsLength, const char* name, int nameLength);

struct Route {
    const char* element;           // its name in the log
    ElementMatcher matches;        // first element of the payload
    Xml::XmlParserClient* reader;  // owned by the caller
    // After the payload: take the reader's record. False answers the IQ with
    // bad-request (what the session layer does when a result operation fails).
    std::function<bool()> take;
    // The result's payload; writing nothing answers with an empty result.
    std::function<void(TextWriter&)> answer;
};

class RequestResponder : public Xmpp::IqRequestHandler {
public:
    // Registers for the namespace (its text must outlive the responder: the
    // namespaces of vn_namespaces.h do while the base URI stays).
    RequestResponder(Xmpp::CommonInterface& xmpp, const VnMessages::NamespaceUri& ns);
    ~RequestResponder() override;  // unregisters
    RequestResponder(const RequestResponder&) = delete;
    RequestResponder& operator=(const RequestResponder&) = delete;

    void addRoute(Route route);
    bool registered() const { return m_registration != nullptr; }

    // "<element> answered", "<element> refused", "<element> unanswered" (the
    // answer did not fit or could not be sent), "unmatched <name>",
    // "aborted <element>", in the order they happened.
    EventLog log;

    // Xmpp::IqRequestHandler
    void requestStarted() override;
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override;
    void parseAborted() override;

private:
    static constexpr size_t kJidSize = 322;
    static constexpr size_t kIdSize = Xmpp::kMaxIqIdLength + 1;  // answered whole
    static constexpr uint32_t kAnswerSize = 16384;

    Xmpp::CommonInterface& m_xmpp;  // not owned
    Xmpp::IqHandlerRegistration* m_registration = nullptr;
    std::vector<Route> m_routes;

    // The request being read (receive thread only).
    Route* m_current = nullptr;
    bool m_started = false;
    std::string m_unmatched;
    char m_from[kJidSize] = {};
    size_t m_fromLength = 0;
    char m_id[kIdSize] = {};
    size_t m_idLength = 0;
    FixedTextBuffer<kAnswerSize> m_answer;
};

}  // namespace VnInterop
