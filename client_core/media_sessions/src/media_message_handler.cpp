/*
 * Takes the XML events of one incoming IQ request and answers that request. The root element picks
 * one of three readers, later events go to that reader, and the end of the document turns its
 * result into a call on the media session module. That call only queues the change, so the reply
 * tells whether the request was accepted, not whether it has been applied. m_current and m_depth
 * are cleared at the end or on an abort, which lets one handler serve one request after another.
 */
#include "client_core/media_sessions/media_message_handler.h"

#include "protocols/vn_control_messages/media_messages.h"
#include "protocols/xmpp/common_interface.h"

namespace ClientCore {
namespace VnControl {

struct MediaMessageHandler::Readers {
    // Members are built in declaration order, so jingle and configuration must stay declared above
    // the readers that are constructed with them.
    Readers() : answer(jingle), selection(configuration) {}
    ::Xmpp::Jingle::SessionDescriptionReader jingle;
    VnMediaMessages::SessionAnswerReader answer;
    VnMediaMessages::SessionMediaFailureReader failure;
    VnMediaMessages::SelectedStreamConfigurationReader configuration;
    VnMediaMessages::StreamSelectionReader selection;
};

MediaMessageHandler::MediaMessageHandler(::Xmpp::CommonInterface* stream,
                                         MediaSessionModule* module)
    : m_stream(stream), m_module(module), m_readers(new Readers) {}

MediaMessageHandler::~MediaMessageHandler() {
    delete m_readers;
}

Xml::XmlParserClient* MediaMessageHandler::current() {
    switch (m_current) {
        case READER_ANSWER:
            return &m_readers->answer;
        case READER_SELECTION:
            return &m_readers->selection;
        case READER_FAILURE:
            return &m_readers->failure;
        default:
            return nullptr;
    }
}

void MediaMessageHandler::startElement(const char* ns, int nsLength, const char* name,
                                       int nameLength, const Xml::XmlAttribute* attributes,
                                       int attributeCount) {
    // Only the request's root chooses the reader.
    if (m_depth++ == 0 && m_current == READER_NONE) {
        if (VnMediaMessages::isSessionAnswer(ns, nsLength, name, nameLength))
            m_current = READER_ANSWER;
        else if (VnMediaMessages::isStreamSelection(ns, nsLength, name, nameLength))
            m_current = READER_SELECTION;
        else if (VnMediaMessages::isSessionMediaFailure(ns, nsLength, name, nameLength))
            m_current = READER_FAILURE;
    }
    // Looked up after the choice above, so the root element itself reaches its reader too. With an
    // unknown root there is no reader, and the events are dropped until endDocument replies.
    if (Xml::XmlParserClient* reader = current())
        reader->startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
}

void MediaMessageHandler::characters(const char* text, int length) {
    if (Xml::XmlParserClient* reader = current()) reader->characters(text, length);
}

void MediaMessageHandler::endElement(const char* ns, int nsLength, const char* name,
                                     int nameLength) {
    if (m_depth > 0) --m_depth;
    if (Xml::XmlParserClient* reader = current())
        reader->endElement(ns, nsLength, name, nameLength);
}

// Sends no reply; it only brings the handler back to its starting state for the next request.
void MediaMessageHandler::parseAborted() {
    if (Xml::XmlParserClient* reader = current()) reader->parseAborted();
    m_current = READER_NONE;
    m_depth = 0;
}

void MediaMessageHandler::endDocument() {
    const char *from = nullptr, *to = nullptr, *id = nullptr;
    size_t fromLength = 0, toLength = 0, idLength = 0;
    uint32_t type = 0;
    m_stream->getCurrentStanza(&from, &fromLength, &to, &toLength, &type, &id, &idLength);
    // The choice is copied and the state reset before any reply or return, so no path leaves an
    // old reader selected.
    const READER reader = m_current;
    m_current = READER_NONE;
    m_depth = 0;
    if (reader == READER_NONE) {
        m_stream->sendIqError(to, toLength, from, fromLength, id, idLength,
                              ::Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED);
        return;
    }
    bool parsed = false;
    bool known = false;
    switch (reader) {
        case READER_ANSWER: {
            m_readers->answer.endDocument();
            VnMediaMessages::SessionAnswer answer{};
            parsed = m_readers->answer.getResult(&answer);
            // queueSessionAnswer takes over the description, whether it accepts the answer or not.
            // Without that call the description is still owned here and has to be destroyed.
            if (parsed && m_module)
                known = m_module->queueSessionAnswer(answer.resource, m_stream, from, fromLength,
                                                     answer.description);
            else
                SessionDescription::destroy(answer.description);
            break;
        }
        case READER_SELECTION: {
            m_readers->selection.endDocument();
            VnMediaMessages::StreamSelectionList list;
            list.clear();
            parsed = m_readers->selection.getResult(&list);
            if (parsed && m_module)
                known = m_module->queueBridgeStreamSelection(list.source, m_stream, from,
                                                             fromLength, list);
            break;
        }
        case READER_FAILURE: {
            m_readers->failure.endDocument();
            vn_guid session{};
            parsed = m_readers->failure.getResult(&session);
            if (parsed && m_module)
                known = m_module->queueSessionMediaFailure(session, m_stream, from, fromLength);
            break;
        }
        default:
            break;
    }
    // Text that could not be read gives BAD_REQUEST. A readable request gives ITEM_NOT_FOUND when
    // there is no module, no such session, or a sender other than the session's bridge, since the
    // module answers false for the last two alike.
    if (!parsed) {
        m_stream->sendIqError(to, toLength, from, fromLength, id, idLength,
                              ::Xmpp::STANZA_ERROR_BAD_REQUEST);
    } else if (!known) {
        m_stream->sendIqError(to, toLength, from, fromLength, id, idLength,
                              ::Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);
    } else {
        m_stream->sendIq(from, fromLength, id, idLength, ::Xmpp::IQ_RESULT, nullptr, 0, nullptr, 0);
    }
}

}  // namespace VnControl
}  // namespace ClientCore
