// Stream core: construction, lifecycle, the receive machine and the
// transport callbacks. IQ pool: common_iq.cpp; presence and messages:
// common_stanzas.cpp; pubsub: pubsub_receiver.cpp / pubsub_sender.cpp.
#include "protocols/xmpp/src/common.h"

#include <expat.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/logging/logging_interface.h"
#include "common/vn_environment/memory_allocator_interface.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_random/vn_random.h"
#include "protocols/xmpp/component_lookup.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/src/component_lookup_impl.h"
#include "protocols/xmpp/src/ping.h"
#include "protocols/xmpp/src/pubsub_impl.h"

namespace Xmpp {

using Detail::Lock;
using Detail::nameIs;

namespace {

const char kStanzasNamespace[] = "urn:ietf:params:xml:ns:xmpp-stanzas";

// Process-wide: live streams walked by the housekeeping thread.
struct Objects {
    Detail::NamedMutex mutex{"xmppObjectsMutex"};
    std::vector<Common*> live;
};
std::atomic<uint64_t> g_streamsConstructed{0};
std::once_flag g_housekeepingOnce;

Objects& objects() {
    static Objects* instance = new Objects();  // never ended, like the thread
    return *instance;
}

void housekeepingThread() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        Objects& o = objects();
        Lock lock(o.mutex);
        for (Common* stream : o.live) {
            stream->timeoutScan(stream->now());
            stream->keepaliveTick();
        }
    }
}

uint64_t defaultClock(void*) {
    return vn_clock_ms_since_start();
}

}  // namespace

Common::Common(CommonEventHandler* events, MemoryAllocator* allocator, uint32_t poolSize,
               NetworkFactory factory)
    : m_requests(poolSize, allocator),
      m_allocator(allocator),
      m_discovery(this),
      m_events(events),
      m_clock(defaultClock) {
    m_parser.reset(new Xml::XmlParser());
    m_network = factory ? factory(this, allocator) : nullptr;

    if (poolSize && !m_requests.ok()) log("No memory for %u IQ requests", poolSize);
    m_parser->setClient(this);
    Xml::XmlLimits limits;
    limits.maxDepth = kMaxStreamDepth;
    limits.maxOpenTokenBytes = kMaxOpenTokenBytes;
    limits.refuseDoctype = true;  // XMPP streams carry no DTD
    m_parser->setLimits(limits);
    // Stanzas are the stream's children: their tags are read by the reader.
    m_parser->setReadsChildTags(true);
    m_discovery.registerHandler();
    vn_random_initialise();  // ids come from the system source; no set-up needed
    // The housekeeping thread may see the stream as soon as it is listed:
    // everything it touches exists before that.
    m_ping = new Ping(this);

    g_streamsConstructed.fetch_add(1);
    std::call_once(g_housekeepingOnce, [] { std::thread(housekeepingThread).detach(); });
    {
        Objects& o = objects();
        Lock lock(o.mutex);
        o.live.push_back(this);
    }
}

Common::~Common() {
    delete m_ping;
}

void Common::destroy() {
    // Leave the live set first so the housekeeping thread no longer sees us.
    {
        Objects& o = objects();
        Lock lock(o.mutex);
        for (size_t i = 0; i < o.live.size(); ++i)
            if (o.live[i] == this) {
                o.live.erase(o.live.begin() + static_cast<long>(i));
                break;
            }
    }
    if (m_network) {
        m_network->release();
        m_network = nullptr;
    }
    m_discovery.unregisterHandler();
    delete m_ping;
    m_ping = nullptr;
    {
        Lock lock(m_handlerMutex);
        while (m_handlers) {
            IqHandlerRegistration* r = m_handlers;
            m_handlers = r->next;
            delete r;
        }
        while (m_receivers) {
            PubSubReceiverRegistration* r = m_receivers;
            m_receivers = r->m_next;
            r->detachFromStream();
        }
        for (PubSubSender* s = m_senders; s; s = s->m_next)
            std::printf("Existing pubsub sender for node %s\n", s->m_node);
    }
    // Every request still pending times out now, so no requester waits for
    // ever and none is called after the stream is gone.
    IqRequestTaken taken;
    while (m_requests.takeAny(&taken))
        if (taken.handler) taken.handler->timedOut(taken.requestValue);
    delete this;
}

void Common::setClock(Clock clock, void* context) {
    // The housekeeping thread reads the clock under the list's lock, and may
    // already be scanning this stream.
    Objects& o = objects();
    Lock lock(o.mutex);
    m_clockContext = context;
    m_clock = clock ? clock : defaultClock;
}

bool Common::certificateDecision(bool accept) {
    uint32_t expected = RS_CERTIFICATE_WAIT;
    if (!m_connection.compare_exchange_strong(expected, RS_CONNECTING)) return false;
    if (m_network) m_network->certificateDecision(accept);
    return true;
}

void Common::setNetworkLogger(NetworkLogger* logger) {
    m_networkLogger.store(logger);
}
void Common::dropNetwork() {
    if (m_network) m_network->dropConnection();
}
void Common::setLogger(LoggingInterface* logger) {
    m_logger.store(logger);
}
void Common::setValidateOutgoing(bool on) {
    if (m_network) m_network->setValidateOutgoing(on);
}
void Common::setDnsTrace(bool on) {
    if (m_network) m_network->setDnsTrace(on);
}
void Common::setRequestTimeout(uint64_t milliseconds) {
    m_requestTimeout = milliseconds;
}

void Common::log(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (LoggingInterface* logger = m_logger.load())
        logger->info("%s", line);
    else
        std::printf("%s\n", line);
}

void Common::setDscp(uint32_t ipv4, uint32_t ipv6) {
    if (m_network) m_network->setDscp(ipv4, ipv6);
}

IpAddress* Common::getServerAddress(IpAddress* out) {
    if (m_network && out) m_network->serverAddress(out);
    return out;
}

void Common::getNetworkStats(NetworkStatistics* out) {
    if (!out) return;
    *out = NetworkStatistics{};
    if (m_network) m_network->getStatistics(out);
}

// ---- transport callbacks ----

void Common::notifyConnect() {
    uint32_t expected = RS_CONNECTING;
    if (!m_connection.compare_exchange_strong(expected, RS_NEGOTIATING)) {
        std::printf("notifyConnect in unexpected state %u\n", expected);
        return;
    }
    startStream();
}

void Common::notifyTlsNegotiationComplete(uint32_t validation, uint32_t status) {
    std::printf("%s %u %u\n", "Xmpp::Common::notifyTlsNegotiationComplete", validation, status);
    if (validation || status) {
        setConnection(RS_CERTIFICATE_WAIT);
        if (m_events) m_events->certificateFailure(validation, status);
    } else {
        setConnection(RS_CONNECTING);
    }
}

void Common::setInflateFailed() {
    m_disconnectReason = DISCONNECT_INFLATE_FAILED;
}

void Common::resetParser() {
    {
        VnStdLock lock(m_parserResetMutex);
        m_parser->reset();
    }
    m_depth = 0;
    m_stanzaBytes = 0;
    m_badIqLogged = false;
}

void Common::reportInvalidStanza(const char* text) {
    if (m_events) m_events->invalidStanzaSent(text);
}

void Common::abortCurrent() {
    Lock lock(m_currentMutex);
    // Only the receive thread, inside input(), can find an answer not yet
    // taken: it is taken first, so its handler hears of the abort.
    if (m_answerPending) takeAnswer();
    uint32_t s = m_connection.load() == RS_ESTABLISHED ? m_stanza.load() : SS_NONE;
    if (isIqState(s)) {
        reportPendingError();
        if (m_currentParser) m_currentParser->parseAborted();
        m_currentParser = nullptr;
        m_currentResponse = nullptr;
    } else if (isMessageState(s)) {
        if (m_currentEvent && m_currentEvent->m_receiver && s == SS_EVENT_ITEM)
            m_currentEvent->m_receiver->parseAborted();
        m_currentEvent = nullptr;
    }
    m_message.clear();
}

// An error reply without an error element, or cut off before its end, is
// still an error: without this its requester would take it for a result or
// never hear of it.
void Common::reportPendingError() {
    if (!m_errorPending) return;
    m_errorPending = false;
    if (m_currentResponse)
        m_currentResponse->setError(m_currentValue, m_errorType, STANZA_ERROR_UNDEFINED,
                                    m_errorText);
}

void Common::transportClosed(uint32_t reason) {
    abortCurrent();
    uint32_t s = m_connection.load();
    uint32_t report = 0;
    bool tell = true;
    if (s == RS_CLOSING) {
        setConnection(RS_IDLE);
        m_disconnectReason = m_streamErrorKind == 0   ? DISCONNECT_ORDERLY
                             : m_streamErrorKind == 1 ? DISCONNECT_SYSTEM_SHUTDOWN
                                                      : DISCONNECT_STREAM_ERROR;
        report = m_disconnectReason;
    } else if (reason == DISCONNECT_LOCAL) {
        setConnection(RS_IDLE);
        report = m_disconnectReason;
    } else if (s != RS_FAILED) {
        log("Xmpp::Common::handshakeFailed 2");
        setConnection(RS_FAILED);
        m_disconnectReason = reason;
        report = reason;
    } else if (reason == DISCONNECT_ORDERLY) {
        setConnection(RS_IDLE);
        m_disconnectReason = 0;
        report = 0;
    } else {
        tell = false;
    }
    if (tell && m_events) m_events->connectionDown(report);
    {
        Lock lock(m_handlerMutex);
        for (PubSubReceiverRegistration* r = m_receivers; r; r = r->m_next)
            r->streamEnded(m_disconnectReason);
        for (IqHandlerRegistration* r = m_handlers; r; r = r->next)
            r->handler->streamDown(m_disconnectReason);
    }
    m_depth = 0;
    resetNegotiation();
}

// ---- client-session operations ----

void Common::connectTransport(bool tlsFirst) {
    // The previous connection's receiving thread reports its end through
    // this object: it finishes before the new connection starts.
    if (m_network) m_network->waitUntilIdle();
    setConnection(RS_CONNECTING);
    resetParser();
    if (m_network) {
        m_network->clearQueue();
        m_network->connect(tlsFirst);
    }
}

void Common::startTls() {
    setConnection(RS_TLS_REQUESTED);
    if (m_network) m_network->startTls();
}

bool Common::startCompression() {
    return m_network && m_network->enableCompression();
}

bool Common::sendRaw(const char* text, size_t length, uint32_t kind) {
    return m_network && m_network->queueMessage(text, length, kind);
}

bool Common::sendStreamEnd() {
    static const char end[] = "</stream:stream>";
    return sendRaw(end, sizeof end - 1, QUEUE_KIND_STREAM_END);
}

void Common::closeTransport() {
    setConnection(RS_CLOSING);
    if (m_network) m_network->disconnect();
}

void Common::streamEstablished() {
    {
        Lock lock(m_handlerMutex);
        setConnection(RS_ESTABLISHED);
        m_streamErrorKind = 0;
        for (IqHandlerRegistration* r = m_handlers; r; r = r->next) r->handler->streamUp();
        for (PubSubSender* s = m_senders; s; s = s->m_next) s->createNodeIfDue();
        for (PubSubReceiverRegistration* r = m_receivers; r; r = r->m_next) r->resubscribe();
    }
    if (m_events) m_events->connectionUp();
}

void Common::handshakeFailed(uint32_t reason) {
    if (m_events) m_events->connectionDown(reason);
    m_disconnectReason = reason;
    setConnection(RS_FAILED);
    log("Xmpp::Common::handshakeFailed 3");
    resetParser();
}

// ---- input ----

bool Common::input(const char* data, size_t length) {
    // An IQ payload keeps "m_currentMutex" from one callback to the next;
    // it is let go when this chunk is parsed.
    struct ReleaseAtEnd {
        Common* stream;
        ~ReleaseAtEnd() { stream->releaseCurrent(); }
    } releaseAtEnd{this};
    int code = 0;
    int offset = 0;
    // Large chunks go in pieces so that the stanza bound is checked often.
    size_t done = 0;
    bool ok = true;
    while (done < length || length == 0) {
        size_t piece = length - done;
        if (piece > kInputPiece) piece = kInputPiece;
        ok = m_parser->parse(data + done, static_cast<int>(piece), false, &code, &offset);
        if (!ok) {
            releaseCurrent();  // the report takes "m_handlerMutex"
            switch (m_parser->limitFailure()) {
                case Xml::XmlLimitFailure::TooDeep:
                    return endStreamWithError("policy-violation", "elements nested too deep");
                case Xml::XmlLimitFailure::OpenTokenTooLarge:
                    return endStreamWithError("policy-violation", "token too large");
                case Xml::XmlLimitFailure::DoctypeRefused:
                    return endStreamWithError("restricted-xml", "document type declaration");
                case Xml::XmlLimitFailure::None:
                    break;
            }
            logParseFailure(data + done, piece, code, offset);
            break;
        }
        done += piece;
        if (m_depth >= 2) {
            m_stanzaBytes += piece;
            if (m_stanzaBytes > kMaxStanzaBytes) {
                releaseCurrent();
                return endStreamWithError("policy-violation", "stanza too large");
            }
        }
        if (length == 0) break;
    }
    if (ok) {
        if (m_connection.load() == RS_FAILED) {
            log("XMPP Thread state failure 1");
            return false;
        }
        return m_connection.load() != RS_CLOSING;
    }
    m_disconnectReason = DISCONNECT_NOT_WELL_FORMED;
    return false;
}

bool Common::endStreamWithError(const char* condition, const char* why) {
    log("XMPP stream refused: %s", why);
    char text[200];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<stream:error><").raw(condition);
    b.raw(" xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/></stream:error></stream:stream>");
    sendRaw(b.text(), b.length(), QUEUE_KIND_STREAM_END);
    m_disconnectReason = DISCONNECT_STREAM_ERROR;
    return false;
}

void Common::logParseFailure(const char* data, size_t length, int code, int offset) {
    if (offset < 0) offset = 0;
    if (static_cast<size_t>(offset) > length) offset = static_cast<int>(length);
    int before = offset < 10 ? offset : 10;
    int after = static_cast<int>(length) - offset;
    if (after > 10) after = 10;
    log("Parsing failed in state %u (%d): %s from |%*.*s|%*.*s| (%d of %d bytes)", state(), code,
        XML_ErrorString(static_cast<XML_Error>(code)), before, before, data + offset - before,
        after, after, data + offset, offset, static_cast<int>(length));
    char line[256];
    Detail::StanzaBuffer b(line, sizeof line);
    b.raw("| ");
    for (int i = 0; i < before; ++i)
        b.format("%02x ", static_cast<uint8_t>(data[offset - before + i]));
    b.raw("| ");
    for (int i = 0; i < after; ++i) b.format("%02x ", static_cast<uint8_t>(data[offset + i]));
    b.raw("|");
    log("%s", line);
    uint32_t s = m_connection.load() == RS_ESTABLISHED ? m_stanza.load() : SS_NONE;
    if (isIqState(s)) {
        log("While handling iq type %u from %s", m_iqType, m_iqFrom);
        const char* ns = "unknown";
        {
            Lock lock(m_handlerMutex);
            for (IqHandlerRegistration* r = m_handlers; r; r = r->next)
                if (m_currentParser &&
                    static_cast<Xml::XmlParserClient*>(r->handler) == m_currentParser)
                    ns = r->ns;
        }
        log("Iq namespace: %s", ns);
    } else if (isPresenceState(s)) {
        log("While handling presence from %s", m_presence.from());
    } else if (isMessageState(s)) {
        log("While handling message from %s", m_message.from());
    }
}

void Common::endDocument() {
    std::printf("XMPP stream completed\n");
}

void Common::parseAborted() {
    setConnection(RS_ESTABLISHED);
}

// ---- receive machine ----

void Common::startElement(const char* ns, int nsLength, const char* name, int nameLength,
                          const Xml::XmlAttribute* attributes, int count) {
    if (m_depth == -1) std::printf("Bad stack depth!\n");
    ++m_depth;
    uint32_t connection = m_connection.load();
    if (connection == RS_NEGOTIATING) {
        releaseCurrent();
        negotiationStartElement(ns, nsLength, name, nameLength, attributes, count);
        return;
    }
    if (connection != RS_ESTABLISHED) return;
    switch (m_stanza.load()) {
        case SS_NONE:
            if (m_depth != 2) return;
            if (nameIs(name, nameLength, "iq")) {
                startIq(attributes, count);
                return;
            }
            // Only a run of IQs keeps "m_currentMutex" from one to the next.
            releaseCurrent();
            if (nameIs(name, nameLength, "presence"))
                startPresence(attributes, count);
            else if (nameIs(name, nameLength, "message"))
                startMessage(attributes, count);
            else if (nameIs(name, nameLength, "error"))
                setStanza(SS_STREAM_ERROR);
            return;
        case SS_IQ:
            if (m_answerPending) takeAnswer();
            // An answer's payload, or what lies below a request's child: the
            // handler reads it.
            if (m_depth > 3 || m_iqType == IQ_RESULT) {
                holdCurrent();
                if (m_currentParser)
                    m_currentParser->startElement(ns, nsLength, name, nameLength, attributes,
                                                  count);
                return;
            }
            iqChildStart(ns, nsLength, name, nameLength, attributes, count);
            return;
        case SS_IQ_ERROR:
        case SS_IQ_ERROR_TEXT:
            iqChildStart(ns, nsLength, name, nameLength, attributes, count);
            return;
        case SS_PRESENCE: {
            if (m_depth != 3) return;
            static const uint32_t states[] = {SS_PRESENCE, SS_PRESENCE_SHOW, SS_PRESENCE_STATUS,
                                              SS_PRESENCE_PRIORITY};
            setStanza(states[m_presence.child(ns, nsLength, name, nameLength, attributes, count)]);
            return;
        }
        case SS_MESSAGE: {
            if (m_depth != 3) return;
            static const uint32_t states[] = {SS_MESSAGE,        SS_MESSAGE_DELAY,
                                              SS_MESSAGE_BODY,   SS_MESSAGE_SUBJECT,
                                              SS_MESSAGE_THREAD, SS_EVENT};
            setStanza(states[m_message.child(ns, nsLength, name, nameLength, attributes, count)]);
            return;
        }
        case SS_EVENT:
        case SS_EVENT_ITEMS:
        case SS_EVENT_ITEM:
            eventStart(ns, nsLength, name, nameLength, attributes, count);
            return;
        case SS_STREAM_ERROR:
            // The condition element names the error; the optional text does not.
            if (m_depth == 3 && !nameIs(name, nameLength, "text")) {
                log("Stream error: %*.*s", nameLength, nameLength, name);
                m_streamErrorKind = nameIs(name, nameLength, "system-shutdown") ? 1 : 2;
            }
            return;
        default:
            return;
    }
}

void Common::eventStart(const char* ns, int nsLength, const char* name, int nameLength,
                        const Xml::XmlAttribute* attributes, int count) {
    uint32_t s = m_stanza.load();
    if (s == SS_EVENT) {
        if (m_depth != 4 || !m_message.valid()) return;
        const Xml::XmlAttribute* node = Detail::findAttribute(attributes, count, "node");
        if (nameIs(name, nameLength, "items")) {
            setStanza(SS_EVENT_ITEMS);
            Lock handlers(m_handlerMutex);
            Lock current(m_currentMutex);
            m_currentEvent = nullptr;
            if (node)
                for (PubSubReceiverRegistration* r = m_receivers; r; r = r->m_next)
                    if (r->nodeIs(node->value, static_cast<size_t>(node->valueLength))) {
                        m_currentEvent = r;
                        break;
                    }
            m_eventMaybeSet = m_currentEvent != nullptr;
        } else if (nameIs(name, nameLength, "purge") && node) {
            Lock handlers(m_handlerMutex);
            for (PubSubReceiverRegistration* r = m_receivers; r; r = r->m_next)
                if (r->nodeIs(node->value, static_cast<size_t>(node->valueLength))) {
                    if (r->m_receiver) r->m_receiver->nodeRemoved(r);
                    break;
                }
        }
        return;
    }
    Lock current(m_currentMutex);
    if (s == SS_EVENT_ITEMS) {
        if (m_depth != 5 || !m_currentEvent || !m_currentEvent->m_receiver) return;
        PubSubReceiverHandler* receiver = m_currentEvent->m_receiver;
        const Xml::XmlAttribute* id = Detail::findAttribute(attributes, count, "id");
        if (nameIs(name, nameLength, "retract")) {
            if (id)
                receiver->itemRetracted(m_currentEvent, id->value,
                                        static_cast<size_t>(id->valueLength));
        } else if (nameIs(name, nameLength, "item")) {
            receiver->itemStart(m_currentEvent, m_message.from(), m_message.fromLength(),
                                id ? id->value : nullptr,
                                id ? static_cast<size_t>(id->valueLength) : 0);
            setStanza(SS_EVENT_ITEM);
        }
        return;
    }
    if (m_currentEvent && m_currentEvent->m_receiver)
        m_currentEvent->m_receiver->startElement(ns, nsLength, name, nameLength, attributes, count);
}

void Common::characters(const char* text, int length) {
    if (length <= 0) return;
    uint32_t connection = m_connection.load();
    if (connection == RS_NEGOTIATING) {
        releaseCurrent();
        negotiationCharacters(text, length);
        return;
    }
    if (connection != RS_ESTABLISHED) return;
    uint32_t s = m_stanza.load();
    size_t n = static_cast<size_t>(length);
    switch (s) {
        case SS_IQ:
            if (m_depth > 2) {
                holdCurrent();
                if (m_currentParser) m_currentParser->characters(text, length);
            }
            return;
        case SS_IQ_ERROR_TEXT: {
            size_t room = sizeof m_errorText - 1 - m_errorTextLength;
            size_t take = n < room ? n : room;
            std::memcpy(m_errorText + m_errorTextLength, text, take);
            m_errorTextLength += take;
            m_errorText[m_errorTextLength] = 0;
            return;
        }
        case SS_PRESENCE_SHOW:
            m_presence.text(PresenceReader::SHOW, text, n);
            return;
        case SS_PRESENCE_STATUS:
            m_presence.text(PresenceReader::STATUS, text, n);
            return;
        case SS_PRESENCE_PRIORITY:
            m_presence.text(PresenceReader::PRIORITY, text, n);
            return;
        case SS_MESSAGE_BODY:
            m_message.text(MessageReader::BODY, text, n);
            return;
        case SS_MESSAGE_SUBJECT:
            m_message.text(MessageReader::SUBJECT, text, n);
            return;
        case SS_MESSAGE_THREAD:
            m_message.text(MessageReader::THREAD, text, n);
            return;
        case SS_EVENT_ITEM: {
            Lock lock(m_currentMutex);
            if (m_currentEvent && m_currentEvent->m_receiver)
                m_currentEvent->m_receiver->characters(text, length);
            return;
        }
        default:
            return;
    }
}

void Common::endElement(const char* ns, int nsLength, const char* name, int nameLength) {
    uint32_t connection = m_connection.load();
    if (connection == RS_NEGOTIATING) {
        releaseCurrent();
        negotiationEndElement(ns, nsLength, name, nameLength);
    } else if (connection == RS_ESTABLISHED) {
        uint32_t s = m_stanza.load();
        if (s == SS_NONE) {
            if (m_depth == 1 && nameIs(name, nameLength, "stream")) setConnection(RS_CLOSING);
        } else if (s == SS_IQ && m_depth > 2 && !nameIs(name, nameLength, "iq")) {
            // Inside an IQ's payload (see iqEnd).
            holdCurrent();
            if (m_currentParser) m_currentParser->endElement(ns, nsLength, name, nameLength);
        } else if (isIqState(s)) {
            if (m_answerPending) takeAnswer();  // an answer without payload ends
            iqEnd(ns, nsLength, name, nameLength);
        } else if (isPresenceState(s)) {
            presenceEnd();
        } else if (s == SS_EVENT_ITEMS || s == SS_EVENT_ITEM) {
            eventEnd(ns, nsLength, name, nameLength);
        } else if (isMessageState(s)) {
            messageEnd();
        } else if (s == SS_STREAM_ERROR) {
            if (m_depth == 2) setStanza(SS_NONE);
        }
    }
    if (m_depth == 2) m_stanzaBytes = 0;
    if (m_depth > 0) --m_depth;
}

void Common::iqEnd(const char* ns, int nsLength, const char* name, int nameLength) {
    switch (m_stanza.load()) {
        case SS_IQ:
            if (m_depth == 2 && nameIs(name, nameLength, "iq")) {
                holdCurrent();
                reportPendingError();
                Xml::XmlParserClient* parser = m_currentParser;
                if (parser) parser->endDocument();
                m_currentParser = nullptr;
                m_currentResponse = nullptr;
                // Still held: the next stanza of this chunk is most often an
                // IQ too (see holdCurrent).
                setStanza(SS_NONE);
            } else if (m_depth == 2 || nameIs(name, nameLength, "iq")) {
                // Once per stream: a peer can repeat it without end.
                if (!m_badIqLogged) std::printf("IQ parsing got in bad state!\n");
                m_badIqLogged = true;
            } else {
                holdCurrent();
                if (m_currentParser) m_currentParser->endElement(ns, nsLength, name, nameLength);
            }
            return;
        case SS_IQ_ERROR_TEXT:
            if (m_depth == 4 && nameIs(name, nameLength, "text")) setStanza(SS_IQ_ERROR);
            return;
        case SS_IQ_ERROR:
            if (m_depth == 3 && nameIs(name, nameLength, "error")) {
                holdCurrent();
                if (m_currentResponse && m_errorPending)
                    m_currentResponse->setError(m_currentValue, m_errorType, m_errorCondition,
                                                m_errorText);
                m_errorPending = false;
                setStanza(SS_IQ);
            }
            return;
        default:
            return;
    }
}

void Common::presenceEnd() {
    if (m_stanza.load() == SS_PRESENCE) {
        if (m_depth == 2) {
            deliverPresence();
            setStanza(SS_NONE);
        }
    } else if (m_depth == 3) {
        setStanza(SS_PRESENCE);  // the end of show, status or priority
    }
}

void Common::messageEnd() {
    if (m_stanza.load() == SS_MESSAGE) {
        if (m_depth == 2) {
            deliverMessage();
            setStanza(SS_NONE);
        }
    } else if (m_depth == 3) {
        setStanza(SS_MESSAGE);  // the end of a child, the event included
    }
}

void Common::eventEnd(const char* ns, int nsLength, const char* name, int nameLength) {
    if (m_stanza.load() == SS_EVENT_ITEMS) {
        if (m_depth == 4) {
            setStanza(SS_EVENT);
            Lock lock(m_currentMutex);
            m_currentEvent = nullptr;
            m_eventMaybeSet = false;
        }
        return;
    }
    Lock lock(m_currentMutex);
    PubSubReceiverHandler* receiver = m_currentEvent ? m_currentEvent->m_receiver : nullptr;
    if (m_depth == 5) {
        if (receiver) receiver->endDocument();
        setStanza(SS_EVENT_ITEMS);
    } else if (receiver) {
        receiver->endElement(ns, nsLength, name, nameLength);
    }
}

// ---- IQ receive ----

void Common::startIq(const Xml::XmlAttribute* attributes, int count) {
    m_iqType = IQ_GET;
    m_errorPending = false;
    m_errorType = 0;
    m_errorCondition = 0;
    m_errorText[0] = 0;
    m_errorTextLength = 0;
    m_currentValue = 0;
    Detail::StanzaAddressing found;
    Detail::findAddressing(attributes, count, &found);
    // An answer's request is looked up by id below: its slots load
    // meanwhile.
    uint32_t idHash =
        found.id ? m_requests.prefetch(found.id->value, static_cast<size_t>(found.id->valueLength))
                 : m_requests.prefetch("", 0);
    bool fromOk = Detail::copyField(m_iqFrom, sizeof m_iqFrom, found.from, &m_iqFromLength);
    bool toOk = Detail::copyField(m_iqTo, sizeof m_iqTo, found.to, &m_iqToLength);
    bool idOk = Detail::copyField(m_iqId, sizeof m_iqId, found.id, &m_iqIdLength);
    if (const Xml::XmlAttribute* t = found.type) {
        if (nameIs(t->value, t->valueLength, "set"))
            m_iqType = IQ_SET;
        else if (nameIs(t->value, t->valueLength, "result"))
            m_iqType = IQ_RESULT;
        else if (nameIs(t->value, t->valueLength, "error"))
            m_iqType = IQ_ERROR;
    }
    if (fromOk && m_iqFromLength &&
        !Detail::textEquals(m_iqFrom, m_iqFromLength, m_validIqFrom, m_validIqFromLength)) {
        if (validateJid(m_iqFrom, m_iqFromLength, false) == JID_INVALID) {
            fromOk = false;
        } else {
            std::memcpy(m_validIqFrom, m_iqFrom, m_iqFromLength);
            m_validIqFromLength = m_iqFromLength;
        }
    }
    bool ok = fromOk && toOk && idOk;
    m_iqValid = ok;
    setStanza(SS_IQ);
    holdCurrent();
    m_currentParser = nullptr;
    m_currentResponse = nullptr;
    if (!ok) {
        releaseCurrent();
        // Over-long or malformed addressing: nothing can be matched. A request
        // whose sender and id are whole is still answered, from our own address.
        log("Ignoring iq with bad from, to or id");
        if (fromOk && idOk && (m_iqType == IQ_GET || m_iqType == IQ_SET))
            sendIqError(nullptr, 0, m_iqFrom, m_iqFromLength, m_iqId, m_iqIdLength,
                        STANZA_ERROR_JID_MALFORMED);
        return;
    }
    if (m_iqType == IQ_RESULT || m_iqType == IQ_ERROR) {
        // Taken at the answer's next event, by which time the request's
        // slots have come in (see takeAnswer).
        m_answerPending = true;
        m_answerHash = idHash;
        return;
    }
    // A request: its handler is looked up under "m_handlerMutex", which
    // comes first.
    releaseCurrent();
}

__attribute__((noinline)) void Common::takeAnswer() {
    m_answerPending = false;
    IqResponseHandler* handler = nullptr;
    uintptr_t value = 0;
    if (matchResponse(m_iqId, m_iqIdLength, m_answerHash, m_iqFrom, m_iqFromLength, &handler,
                      &value)) {
        m_currentResponse = handler;
        m_currentValue = value;
        m_currentParser = handler;
        if (handler && m_iqType == IQ_RESULT) handler->resultReceived(value);
        m_errorPending = handler && m_iqType == IQ_ERROR;
        return;
    }
    releaseCurrent();
    if (NetworkLogger* logger = networkLogger())
        logger->log("Unexpected response %s from %s", m_iqId, m_iqFrom);
}

void Common::iqChildStart(const char* ns, int nsLength, const char* name, int nameLength,
                          const Xml::XmlAttribute* attributes, int count) {
    uint32_t s = m_stanza.load();
    if (s == SS_IQ && m_depth == 3 && (m_iqType == IQ_GET || m_iqType == IQ_SET)) {
        if (!m_iqValid) return;
        IqRequestHandler* found = nullptr;
        releaseCurrent();
        {
            Lock handlers(m_handlerMutex);
            holdCurrent();
            for (IqHandlerRegistration* r = m_handlers; r; r = r->next)
                if (Detail::textEquals(ns, nsLength > 0 ? static_cast<size_t>(nsLength) : 0, r->ns,
                                       std::strlen(r->ns))) {
                    found = r->handler;
                    break;
                }
            m_currentParser = found;
            m_currentResponse = nullptr;
            if (found) {
                found->requestStarted();
                if (m_currentParser)
                    m_currentParser->startElement(ns, nsLength, name, nameLength, attributes,
                                                  count);
            }
            // Let go in the order taken; the payload's callbacks hold it
            // again. A handler unregistered in between leaves
            // m_currentParser null (its unregistration aborts it).
            releaseCurrent();
        }
        if (found) {
            holdCurrent();
        } else {
            sendIqError(m_iqTo, m_iqToLength, m_iqFrom, m_iqFromLength, m_iqId, m_iqIdLength,
                        STANZA_ERROR_SERVICE_UNAVAILABLE);
        }
        return;
    }
    if (s == SS_IQ && m_depth == 3 && m_iqType == IQ_ERROR && nameIs(name, nameLength, "error")) {
        setStanza(SS_IQ_ERROR);
        m_errorType = 0;
        // A reply without a condition we know is still an error.
        m_errorCondition = STANZA_ERROR_UNDEFINED;
        if (const Xml::XmlAttribute* t = Detail::findAttribute(attributes, count, "type")) {
            static const char* const types[] = {"auth", "cancel", "continue", "modify", "wait"};
            for (uint32_t i = 0; i < 5; ++i)
                if (nameIs(t->value, t->valueLength, types[i])) m_errorType = i + 1;
        }
        return;
    }
    if (s == SS_IQ_ERROR) {
        if (m_depth == 4 && Detail::textEquals(ns, nsLength > 0 ? static_cast<size_t>(nsLength) : 0,
                                               kStanzasNamespace, sizeof kStanzasNamespace - 1)) {
            if (nameIs(name, nameLength, "text")) {
                setStanza(SS_IQ_ERROR_TEXT);
                m_errorText[0] = 0;
                m_errorTextLength = 0;
            } else {
                for (uint32_t c = STANZA_ERROR_BAD_REQUEST; c <= STANZA_ERROR_UNEXPECTED_REQUEST;
                     ++c) {
                    const char* n = stanzaErrorConditionName(c);
                    if (n && nameIs(name, nameLength, n)) m_errorCondition = c;
                }
            }
        }
        return;
    }
    if (s != SS_IQ) return;
    holdCurrent();
    if (m_currentParser)
        m_currentParser->startElement(ns, nsLength, name, nameLength, attributes, count);
}

// ---- registrations ----

IqHandlerRegistration* Common::registerIqRequestHandler(IqRequestHandler* handler, const char* ns) {
    if (!handler || !ns) return nullptr;
    IqHandlerRegistration* r = new IqHandlerRegistration{ns, handler, nullptr, nullptr};
    Lock lock(m_handlerMutex);
    r->next = m_handlers;
    if (m_handlers) m_handlers->previous = r;
    m_handlers = r;
    return r;
}

void Common::unregisterIqRequestHandler(IqHandlerRegistration* r) {
    if (!r) return;
    {
        Lock handlers(m_handlerMutex);
        if (r->previous)
            r->previous->next = r->next;
        else if (m_handlers == r)
            m_handlers = r->next;
        if (r->next) r->next->previous = r->previous;
        Lock current(m_currentMutex);
        if (m_stanza.load() != SS_NONE &&
            m_currentParser == static_cast<Xml::XmlParserClient*>(r->handler)) {
            m_currentParser->parseAborted();
            m_currentParser = nullptr;
            m_currentResponse = nullptr;
        }
    }
    delete r;
}

void Common::getCurrentStanza(const char** from, size_t* fromLength, const char** to,
                              size_t* toLength, uint32_t* type, const char** id, size_t* idLength) {
    if (from) *from = m_iqFrom;
    if (fromLength) *fromLength = m_iqFromLength;
    if (to) *to = m_iqTo;
    if (toLength) *toLength = m_iqToLength;
    if (type) *type = m_iqType;
    if (id) *id = m_iqId;
    if (idLength) *idLength = m_iqIdLength;
}

// ---- discovery, ping, lookup ----

uint64_t Common::addService(const char* ns, bool listed) {
    return m_discovery.addService(ns, listed);
}
uint64_t Common::matchServices(const char (*names)[128], uint32_t count) {
    return m_discovery.matchServices(names, count);
}
FeatureProviderRegistration* Common::addFeatureProvider(ServiceDiscoveryFeatureProvider* provider,
                                                        bool announceNow) {
    FeatureProviderRegistration* r = m_discovery.addFeatureProvider(provider);
    if (announceNow) sendPresenceStatus();
    return r;
}
void Common::removeFeatureProvider(FeatureProviderRegistration* handle, bool announceNow) {
    m_discovery.removeFeatureProvider(handle);
    if (announceNow) sendPresenceStatus();
}
bool Common::sendDiscoInfoQuery(const char* to, size_t toLength, const char* node,
                                size_t nodeLength, ServiceDiscoveryResponseHandler* handler) {
    return m_discovery.sendQuery(false, to, toLength, node, nodeLength, handler);
}
bool Common::sendDiscoItemsQuery(const char* to, size_t toLength, const char* node,
                                 size_t nodeLength, ServiceDiscoveryResponseHandler* handler) {
    return m_discovery.sendQuery(true, to, toLength, node, nodeLength, handler);
}

PingerInterface* Common::createPing() {
    return new Ping(this, false);
}

void Common::setKeepalivePing(bool enabled) {
    m_keepalive = enabled;
}

void Common::keepaliveTick() {
    if (!m_ping || !m_keepalive.load() || m_connection.load() < RS_ESTABLISHED) return;
    if (++m_keepalivePasses < 15) return;
    m_keepalivePasses = 0;
    char domain[257];
    size_t n = getDomain(domain, sizeof domain);
    domain[n < sizeof domain ? n : sizeof domain - 1] = 0;
    m_ping->sendPing(domain, &m_pingResponse);
}

bool Common::networkChanged() {
    m_keepalivePasses = 0;
    char domain[257];
    size_t n = getDomain(domain, sizeof domain);
    domain[n < sizeof domain ? n : sizeof domain - 1] = 0;
    return m_ping->sendPing(domain, &m_pingResponse);
}

void Common::PingResponseHandler::responseComplete() {
    if (m_errorCode != 0) m_stream->dropNetwork();
}

ComponentLookupInterface* Common::startComponentLookup(ComponentLookupResponseHandler* handler,
                                                       const char* category, const char* type,
                                                       const char* feature) {
    return new (std::nothrow) ComponentLookup(this, handler, category, type, feature);
}

bool Common::setQueueEnabled(bool enabled) {
    char id[kIqIdLength];
    generateIqId(id, sizeof id);
    const char* payload = enabled ? "<query xmlns='google:queue'><enable/></query>"
                                  : "<query xmlns='google:queue'><disable/></query>";
    return sendIqToServer(id, sizeof id, IQ_SET, payload, std::strlen(payload), nullptr, 0);
}

bool Common::flushQueue() {
    char id[kIqIdLength];
    generateIqId(id, sizeof id);
    const char* payload = "<query xmlns='google:queue'><flush/></query>";
    return sendIqToServer(id, sizeof id, IQ_SET, payload, std::strlen(payload), nullptr, 0);
}

}  // namespace Xmpp
