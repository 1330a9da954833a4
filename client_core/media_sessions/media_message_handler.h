// MediaMessageHandler: the handler of the IQs the call bridge sends in the
// media namespace: "sessionAnswer", "sessionMediaFailure" and
// "streamSelection". It reads each with the matching reader, hands the
// result to the media session's change object and answers the IQ: a result
// when a session of that GUID on this stream takes requests from the sender,
// item-not-found when none does (also when the sender is not the session's
// bridge), bad-request for a malformed request and feature-not-implemented
// for any other element. A request the stream aborted gets no answer.
//
// Owner: the control module, which registers it for the media namespace on
// its stream and unregisters it before deleting it. The stream and the
// module outlive it. Threads: the XMPP receive thread only, one request at a
// time; it never takes "mediaSessionsMutex".
#pragma once

#include "client_core/media_sessions/media_session.h"
#include "protocols/xmpp/iq.h"

namespace ClientCore {
namespace VnControl {

class MediaMessageHandler : public ::Xmpp::IqRequestHandler {
public:
    MediaMessageHandler(::Xmpp::CommonInterface* stream, MediaSessionModule* module);
    ~MediaMessageHandler() override;
    MediaMessageHandler(const MediaMessageHandler&) = delete;
    MediaMessageHandler& operator=(const MediaMessageHandler&) = delete;

    void requestStarted() override {}
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override;
    void parseAborted() override;

private:
    enum READER : uint32_t { READER_NONE, READER_ANSWER, READER_SELECTION, READER_FAILURE };
    Xml::XmlParserClient* current();

    ::Xmpp::CommonInterface* const m_stream;  // not owned
    MediaSessionModule* const m_module;       // not owned
    READER m_current = READER_NONE;
    int m_depth = 0;
    struct Readers;
    Readers* m_readers;  // owned
};

}  // namespace VnControl
}  // namespace ClientCore
