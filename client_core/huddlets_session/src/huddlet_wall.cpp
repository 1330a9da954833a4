#include "client_core/huddlets_session/huddlet_wall.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client_core/vn_control/message_handlers.h"
#include "common/text_utils/vn_printf.h"
#include "common/text_utils/vn_string.h"
#include "common/vn_environment/vn_mutex.h"
#include "common/vn_random/vn_guid.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_messages_common/vn_message_writing.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/vn_messages_common/vn_response_handler.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/jid.h"

namespace ClientCore {
namespace VnControl {
namespace {

namespace Hm = VnHuddletMessages;

class HuddletWall;

// A fetch session waiting for its "messages" request.
struct Fetch {
    HuddletWall* wall;   // kept alive by its pending request
    uint64_t deadline;   // ended as failed when nothing has come by then
    std::string sender;  // where getMessages went: its messages come only from there
};

// Fetch sessions waiting for their "messages" request. Made once and kept
// for the process's life, so that no stream thread meets it destroyed.
// Whoever takes a session out of the table ends its request, once.
struct OldMessageTable {
    VnNamedMutex mutex{"oldMessageRequestMutex"};
    std::map<vn_guid, Fetch, VnGuidLess> walls VN_GUARDED_BY(mutex);
};

OldMessageTable& oldMessageTable() {
    static OldMessageTable* table = new OldMessageTable();
    return *table;
}

// The bare part of a JID (up to '/').
// Follows the board's node and takes items only from the named service.
class WallReceiver : public Hm::HuddletWallReceiver {
public:
    WallReceiver(HuddletWall* wall, const vn_guid& huddlet, ::Xmpp::CommonInterface* xmpp,
                 const char* server, bool noHistory)
        : Hm::HuddletWallReceiver(huddlet, xmpp, server, noHistory), m_wall(wall), m_xmpp(xmpp) {
        if (server) vn_string_copy(m_server, sizeof m_server, server);
    }

    void itemStart(::Xmpp::PubSubReceiverRegistrationInterface* registration, const char* from,
                   size_t fromLength, const char* id, size_t idLength) override {
        m_haveMessage = false;
        if (!fromPubsubService(from, fromLength)) {
            vn_stdout_printf("Ignoring huddlet message board item from %.*s\n",
                             static_cast<int>(fromLength), from ? from : "");
            return;  // the base stays idle until the next item
        }
        Hm::HuddletWallReceiver::itemStart(registration, from, fromLength, id, idLength);
    }
    void messageStart(const Hm::HuddletMessage& message) override {
        m_message = message;
        m_text.clear();
        m_haveMessage = true;
    }
    void messageText(const char* text, int length) override {
        m_text.append(text, static_cast<size_t>(length));
    }
    void itemComplete() override;

private:
    bool fromPubsubService(const char* from, size_t fromLength) {
        return ::Xmpp::isFromService(m_xmpp, m_server, from, fromLength);
    }

    HuddletWall* const m_wall;              // owns this receiver
    ::Xmpp::CommonInterface* const m_xmpp;  // outlives the wall
    char m_server[256] = {};
    Hm::HuddletMessage m_message{};
    std::string m_text;
    bool m_haveMessage = false;  // this item carried a message element
};

class OlderMessagesRequest;

class HuddletWall : public HuddletWallInterface {
public:
    HuddletWall(HuddletWallEventHandler* handler, const vn_guid& huddlet,
                ::Xmpp::CommonInterface* xmpp, const char* requestServer, const char* pubsubServer,
                bool noHistory)
        : m_handler(handler), m_huddlet(huddlet), m_xmpp(xmpp) {
        if (requestServer) vn_string_copy(m_requestServer, sizeof m_requestServer, requestServer);
        m_receiver.reset(new WallReceiver(this, huddlet, xmpp, pubsubServer, noHistory));
    }
    ~HuddletWall() override = default;

    ::Xmpp::CommonInterface* stream() const { return m_xmpp; }
    // Who answers this wall's requests: the request server, or the
    // account's own server when none is set.
    std::string expectedSender() {
        char server[256];
        size_t length = requestServer(server, sizeof server);
        if (length == 0 && m_xmpp) {
            length = m_xmpp->getDomain(server, sizeof server);
            if (length >= sizeof server) length = 0;
        }
        return std::string(server, length);
    }
    void subscribe() { m_receiver->setSubscription(false); }

    void destroy() override { endWith(true); }
    void release() override { endWith(false); }
    void setSubscription(bool end) override { m_receiver->setSubscription(end); }
    bool isFirstMessage(const vn_guid& message) override {
        VnStdLock hold(m_stateMutex);
        return !vn_guid_null(&m_firstMessage) && vn_guid_equal(&m_firstMessage, &message);
    }
    bool requestOlderMessages(const vn_guid* message, uint32_t maximum) override;
    bool postMessage(const char* text) override;
    bool unusedOperation(const void*) override { return false; }
    bool deleteAllMessages() override {
        Hm::HuddletMessageDelete request{};
        request.huddlet = m_huddlet;
        request.deleteAll = true;
        VnMessages::RequestBuffer<Hm::kDeleteMessageRequestBufferSize> payload;
        Hm::writeDeleteMessageRequest(payload, request);
        char server[256];
        size_t length = requestServer(server, sizeof server);
        return VnMessages::sendRequest(*m_xmpp, length ? server : nullptr, length, ::Xmpp::IQ_SET,
                                       payload, "deleteMessageRequest",
                                       nullptr) == VnMessages::VNMSG_OK;
    }
    void setServer(const char* server) override {
        VnStdLock hold(m_stateMutex);
        vn_string_copy(m_requestServer, sizeof m_requestServer, server ? server : "");
    }

    // A message reached the board (live or fetched): receive thread.
    void report(const Hm::HuddletMessage& record, const std::string& text) {
        bool deliver;
        {
            VnStdLock hold(m_stateMutex);
            if (record.firstMessage) m_firstMessage = record.id;
            deliver = !m_destroyPending;
        }
        if (deliver) m_handler->messageReceived(record, text);
    }
    // The outstanding getMessages has ended (fetched, refused or failed):
    // a deferred destruction completes now, else the board hears of it.
    void finishRequest() {
        bool destroyNow;
        {
            VnStdLock hold(m_stateMutex);
            m_requestPending = false;
            destroyNow = m_destroyPending;
        }
        if (destroyNow) {
            delete this;
        } else {
            m_handler->oldMessageRequestComplete();
        }
    }

private:
    void endWith(bool sendUnsubscribe) {
        if (sendUnsubscribe) {
            m_receiver->setSubscription(true);
        } else {
            m_receiver->unsubscribe();
        }
        {
            VnStdLock hold(m_stateMutex);
            if (m_requestPending) {
                m_destroyPending = true;
                return;
            }
        }
        delete this;
    }
    size_t requestServer(char* out, size_t size) {
        VnStdLock hold(m_stateMutex);
        return vn_string_copy(out, size, m_requestServer);
    }

    HuddletWallEventHandler* const m_handler;  // the board; outlives the wall
    const vn_guid m_huddlet;
    ::Xmpp::CommonInterface* const m_xmpp;  // outlives the wall
    std::unique_ptr<WallReceiver> m_receiver;
    // Guards the fields below: the GUI thread and the receive thread both
    // write them, and destroy must not race the end of a request.
    VnStdMutex m_stateMutex;
    vn_guid m_firstMessage VN_GUARDED_BY(m_stateMutex){};
    bool m_destroyPending VN_GUARDED_BY(m_stateMutex) = false;
    bool m_requestPending VN_GUARDED_BY(m_stateMutex) = false;
    char m_requestServer[256] VN_GUARDED_BY(m_stateMutex) = {};
};

void WallReceiver::itemComplete() {
    // An item without a message element carries nothing to report; the last
    // message must not be reported a second time for it.
    if (!m_haveMessage) return;
    m_haveMessage = false;
    m_wall->report(m_message, m_text);
    m_text.clear();
}

// The answer to one getMessages: a fetch session, entered in the table.
// Deletes itself when the answer is complete.
class OlderMessagesRequest : public Hm::HuddletMessageGetRequestResponseHandler {
public:
    OlderMessagesRequest(HuddletWall* wall, std::string sender)
        : m_wall(wall), m_sender(std::move(sender)) {}
    void responseComplete() override {
        vn_guid session{};
        uint32_t code = getResult(&session);
        HuddletWall* wall = m_wall;
        if (code != 0 || vn_guid_null(&session)) {
            vn_stdout_printf("Older huddlet messages request failed (%u)\n", code);
            delete this;
            // Nothing will come for this request: let the board ask again.
            wall->finishRequest();
            return;
        }
        OldMessageTable& table = oldMessageTable();
        bool entered;
        {
            VnNamedMutexLock hold(table.mutex);
            // An existing entry stays; a second fetch naming the same
            // session could never be told apart, so it ends at once.
            entered = table.walls
                          .emplace(session,
                                   Fetch{wall, secondPhaseNow() + kSecondPhaseTimeoutMs, m_sender})
                          .second;
        }
        delete this;
        if (!entered) {
            vn_stdout_printf("Older huddlet messages request failed: session in use\n");
            wall->finishRequest();
            return;
        }
        // The messages may never come (stream lost, bridge silent).
        addSecondPhaseSweep(sweepFetches);
    }

    // Fetches whose messages cannot come any more end as failed: those
    // picked by `ends` (a fetch), no lock held while their walls finish.
    template <typename Pick>
    static void endFetches(Pick ends) {
        std::vector<HuddletWall*> ended;
        OldMessageTable& table = oldMessageTable();
        {
            VnNamedMutexLock hold(table.mutex);
            for (auto it = table.walls.begin(); it != table.walls.end();) {
                if (ends(it->second)) {
                    ended.push_back(it->second.wall);
                    it = table.walls.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (HuddletWall* wall : ended) {
            vn_stdout_printf("Older huddlet messages did not come\n");
            wall->finishRequest();  // may delete a destroyed wall
        }
    }
    static void sweepFetches(uint64_t now) {
        endFetches([now](const Fetch& f) { return f.deadline <= now; });
    }

private:
    HuddletWall* const m_wall;  // kept alive by its pending request
    const std::string m_sender;
};

bool HuddletWall::requestOlderMessages(const vn_guid* message, uint32_t maximum) {
    {
        VnStdLock hold(m_stateMutex);
        if (m_requestPending || m_destroyPending) return false;
        if (message && !vn_guid_null(&m_firstMessage) && vn_guid_equal(message, &m_firstMessage))
            return false;         // nothing is older than the first message
        m_requestPending = true;  // before sending: the answer may come at once
    }
    Hm::HuddletMessageGet request{};
    request.huddlet = m_huddlet;
    if (message) request.lastMessage = *message;
    request.maxMessages = maximum;
    VnMessages::RequestBuffer<Hm::kGetMessagesBufferSize> payload;
    Hm::writeGetMessages(payload, request);
    char server[256];
    size_t length = requestServer(server, sizeof server);
    auto* answer = new OlderMessagesRequest(this, expectedSender());
    if (VnMessages::sendRequest(*m_xmpp, length ? server : nullptr, length, ::Xmpp::IQ_GET, payload,
                                "getMessages", answer) != VnMessages::VNMSG_OK) {
        delete answer;
        VnStdLock hold(m_stateMutex);
        m_requestPending = false;
        return false;
    }
    return true;
}

struct PostSend {
    ::Xmpp::CommonInterface* xmpp;
    uint32_t handle;
};

bool sendPiece(void* context, const char* data, size_t length) {
    auto* send = static_cast<PostSend*>(context);
    return send->xmpp->writeIqPayload(send->handle, data, length);
}

bool HuddletWall::postMessage(const char* text) {
    if (!text) return false;
    char server[256];
    size_t length = requestServer(server, sizeof server);
    char id[::Xmpp::kIqIdLength];
    ::Xmpp::generateIqId(id, sizeof id);
    uint32_t handle =
        length ? m_xmpp->startIqRequest(server, length, id, sizeof id, ::Xmpp::IQ_SET, nullptr, 0)
               : m_xmpp->startIqToServer(id, sizeof id, ::Xmpp::IQ_SET, nullptr, 0);
    if (handle == 0) return false;
    Hm::HuddletMessagePost post{};
    post.huddlet = m_huddlet;
    VnMessages::RequestBuffer<Hm::kPostTextPieceSize> head;
    Hm::writePostRequest(head, post);
    if (head.check("postRequest") != VnMessages::VNMSG_OK) return false;
    PostSend send{m_xmpp, handle};
    if (!m_xmpp->writeIqPayload(handle, head.data(), head.length())) return false;
    // A piece the stream refused leaves the request unfinished: a cut
    // message is never ended and so never posted.
    if (!writeEscapedPieces(text, strlen(text), Hm::kPostTextPieceSize, sendPiece, &send))
        return false;
    VnMessages::RequestBuffer<64> end;
    Hm::writePostRequestEnd(end);
    if (!m_xmpp->writeIqPayload(handle, end.data(), end.length())) return false;
    return m_xmpp->endIq(handle);
}

// Reads one "messages" request and feeds the wall whose session it names.
// A matching messages element takes the session out of the table, so that
// it is used once; the wall then stays until this reader ends its request
// (its pending request defers its destruction), and no lock is held while
// the rest of the request arrives.
class HuddletMessageResultReader : public Hm::HuddletMessageGetResponseReader {
public:
    // The sender of the request about to be read.
    void begin(const char* from, size_t fromLength) {
        m_from.assign(from ? from : "", from ? fromLength : 0);
    }

    void messagesStart(const Hm::HuddletMessageBatch& batch) override {
        HuddletWall* wall = takeFetch(batch.sessionId);
        if (!wall) return;
        if (!batch.failure) {
            m_wall = wall;  // its request ends with this reader's
            return;
        }
        // A failed fetch still ends the request, so that the board may ask
        // again and a deferred destruction completes.
        wall->finishRequest();
    }
    void messageStart(const Hm::HuddletMessage& message) override {
        m_message = message;
        m_text.clear();
    }
    void messageText(const char* text, int length) override {
        if (m_wall) m_text.append(text, static_cast<size_t>(length));
    }
    void messageEnd() override {
        if (m_wall) m_wall->report(m_message, m_text);
        m_text.clear();
    }
    void endDocument() override { finish(); }
    void parseAborted() override { finish(); }

private:
    // The wall of the session's fetch, taken out of the table; null when no
    // fetch waits under it, or when it waits for another server.
    HuddletWall* takeFetch(const vn_guid& session) {
        OldMessageTable& table = oldMessageTable();
        VnNamedMutexLock hold(table.mutex);
        auto it = table.walls.find(session);
        if (it == table.walls.end()) return nullptr;
        // Anyone who learnt the session could otherwise feed the board or
        // end the fetch: the entry stays for the server that was asked.
        if (!::Xmpp::isExpectedSender(m_from.data(), m_from.size(), it->second.sender.data(),
                                      it->second.sender.size())) {
            vn_stdout_printf("Huddlet messages from %.*s ignored: not the server asked\n",
                             static_cast<int>(m_from.size()), m_from.data());
            return nullptr;
        }
        HuddletWall* wall = it->second.wall;
        table.walls.erase(it);
        return wall;
    }
    void finish() {
        resetState();
        if (!m_wall) return;
        HuddletWall* wall = m_wall;
        m_wall = nullptr;
        wall->finishRequest();
    }

    HuddletWall* m_wall = nullptr;  // the fetch being read, out of the table
    std::string m_from;
    Hm::HuddletMessage m_message{};
    std::string m_text;
};

class HuddletMessageHandler : public ::Xmpp::IqRequestHandler {
public:
    explicit HuddletMessageHandler(::Xmpp::CommonInterface* xmpp) : m_xmpp(xmpp) {}

    // The messages of this stream's fetches cannot come any more. A request
    // cut off by the stream's end may not have been aborted (the stream
    // tells parsers only while established): end it here.
    void streamDown(uint32_t reason) override {
        (void)reason;
        parseAborted();
        ::Xmpp::CommonInterface* xmpp = m_xmpp;
        OlderMessagesRequest::endFetches(
            [xmpp](const Fetch& f) { return f.wall->stream() == xmpp; });
    }

    // The stream starts a request at each child of a request's IQ. A reader
    // still holding a fetch (a messages element followed by another child)
    // ends it first: nothing tells it of the end any more, so the fetch
    // would never end.
    void requestStarted() override { parseAborted(); }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override {
        if (!m_current) {
            if (Hm::isMessagesElement(ns, nsLength, name, nameLength)) {
                const char *from, *to, *id;
                size_t fromLength, toLength, idLength;
                uint32_t type;
                m_xmpp->getCurrentStanza(&from, &fromLength, &to, &toLength, &type, &id, &idLength);
                m_reader.begin(from, fromLength);
                m_current = &m_reader;
            } else if (!m_reported) {
                vn_stdout_printf("No parser available to handle message\n");
                m_reported = true;
            }
        }
        if (m_current)
            m_current->startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
    }
    void characters(const char* text, int length) override {
        if (m_current) m_current->characters(text, length);
    }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        if (m_current) m_current->endElement(ns, nsLength, name, nameLength);
    }
    void endDocument() override {
        const char *from, *to, *id;
        size_t fromLength, toLength, idLength;
        uint32_t type;
        m_xmpp->getCurrentStanza(&from, &fromLength, &to, &toLength, &type, &id, &idLength);
        if (m_current) {
            m_current->endDocument();
            m_current = nullptr;
            m_xmpp->sendIq(from, fromLength, id, idLength, ::Xmpp::IQ_RESULT, nullptr, 0, nullptr,
                           0);
        } else {
            m_xmpp->sendIqError(to, toLength, from, fromLength, id, idLength,
                                ::Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED);
        }
        m_reported = false;
    }
    void parseAborted() override {
        if (m_current) m_current->parseAborted();
        m_current = nullptr;
        m_reported = false;
    }

private:
    ::Xmpp::CommonInterface* const m_xmpp;  // outlives the handler
    HuddletMessageResultReader m_reader;
    Xml::XmlParserClient* m_current = nullptr;  // receive thread only
    bool m_reported = false;
};

}  // namespace

struct HuddletMessageHandlerRegistration {
    ::Xmpp::CommonInterface* xmpp = nullptr;
    std::unique_ptr<HuddletMessageHandler> handler;
    ::Xmpp::IqHandlerRegistration* registration = nullptr;
};

HuddletWallInterface* createHuddletWall(HuddletWallEventHandler* handler, const vn_guid& huddlet,
                                        ::Xmpp::CommonInterface* xmpp, const char* requestServer,
                                        const char* pubsubServer, bool noHistory, bool lowTraffic) {
    if (!handler || !xmpp) return nullptr;
    auto* wall = new HuddletWall(handler, huddlet, xmpp, requestServer, pubsubServer, noHistory);
    if (!lowTraffic) wall->subscribe();
    return wall;
}

HuddletMessageHandlerRegistration* registerHuddletMessageHandler(::Xmpp::CommonInterface* xmpp) {
    if (!xmpp) return nullptr;
    oldMessageTable();  // made before any stream thread can need it
    auto* made = new HuddletMessageHandlerRegistration();
    made->xmpp = xmpp;
    made->handler.reset(new HuddletMessageHandler(xmpp));
    made->registration =
        xmpp->registerIqRequestHandler(made->handler.get(), VnMessages::huddletNamespace().text);
    if (!made->registration) {
        delete made;
        return nullptr;
    }
    return made;
}

void unregisterHuddletMessageHandler(HuddletMessageHandlerRegistration* registration) {
    if (!registration) return;
    registration->xmpp->unregisterIqRequestHandler(registration->registration);
    delete registration;
}

bool writeEscapedPieces(const char* text, size_t length, size_t pieceSize,
                        EscapedPieceFunction piece, void* context) {
    if (pieceSize < 8) pieceSize = 8;  // room for the longest entity or character
    std::string out;
    out.reserve(pieceSize);
    size_t i = 0;
    while (i < length) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char unit[8];
        size_t unitLength = 0;
        size_t consumed = 1;
        const char* entity = nullptr;
        switch (c) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '"':
                entity = "&quot;";
                break;
            case '\'':
                entity = "&apos;";
                break;
            default:
                break;
        }
        if (c == 0) {
            ++i;  // never valid in XML
            continue;
        }
        if (entity) {
            unitLength = strlen(entity);
            memcpy(unit, entity, unitLength);
        } else {
            // A whole UTF-8 sequence stays together; a stray byte goes alone.
            size_t expected = c < 0x80           ? 1
                              : (c >> 5) == 0x6  ? 2
                              : (c >> 4) == 0xE  ? 3
                              : (c >> 3) == 0x1E ? 4
                                                 : 1;
            size_t n = 1;
            while (n < expected && i + n < length &&
                   (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
                ++n;
            if (n != expected) n = 1;
            memcpy(unit, text + i, n);
            unitLength = n;
            consumed = n;
        }
        if (out.size() + unitLength > pieceSize) {
            if (!piece(context, out.data(), out.size())) return false;
            out.clear();
        }
        out.append(unit, unitLength);
        i += consumed;
    }
    if (!out.empty()) return piece(context, out.data(), out.size());
    return true;
}

}  // namespace VnControl
}  // namespace ClientCore
