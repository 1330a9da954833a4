/*
 * Receives and posts the messages of a conference's message board over pubsub. ConferenceWall owns
 * a receiver, which checks each item's sender and collects one message from the base class's
 * callbacks, and a sender for post(). A message travels from the receiver's messageStarted,
 * messageText and messageComplete through report() to the handler. Posting writes the payload in
 * escaped pieces between beginPublish and endPublish.
 */
#include "client_core/vn_control/conference_wall.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "common/text_utils/text_writer.h"
#include "common/text_utils/vn_printf.h"
#include "common/text_utils/vn_string.h"
#include "protocols/vn_conference_messages/conference_receivers.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/pubsub.h"

namespace ClientCore {
namespace VnControl {
namespace {

namespace Mc = VnManagementClientMessages;

// Escapes '&', '<', '>', '"' and '\'' into pieces of at most 1024 bytes, no
// piece ending inside an entity or a UTF-8 character.
template <typename Piece>
bool writeEscapedText(const char* text, Piece piece) {
    // Each pass takes one unit, an entity or a whole character, and sends the held piece first if
    // the unit would not fit: with 1022 bytes held, the four bytes that replace '<' would make
    // 1026, so the 1022 go out and the entity starts the next piece. Empty text gives no piece and
    // returns true.
    std::string out;
    for (size_t i = 0; text[i];) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        const char* entity = c == '&'    ? "&amp;"
                             : c == '<'  ? "&lt;"
                             : c == '>'  ? "&gt;"
                             : c == '"'  ? "&quot;"
                             : c == '\'' ? "&apos;"
                                         : nullptr;
        size_t n = 1;
        if (!entity && c >= 0xC0) {
            // The lead byte tells the length: 0xE2 begins a 3-byte character. The loop stops at
            // the first byte that is no continuation byte, the ending null included, so it does
            // not read past the text; a broken sequence goes out byte by byte unchanged.
            size_t expected = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
            while (n < expected && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
            if (n != expected) n = 1;
        }
        size_t unit = entity ? strlen(entity) : n;
        if (out.size() + unit > 1024) {
            if (!piece(out)) return false;
            out.clear();
        }
        out.append(entity ? entity : text + i, unit);
        i += n;
    }
    return out.empty() || piece(out);
}

class ConferenceWall;

// Subscribes only once whole: the receive thread may deliver the stored
// items before subscribePubSub returns, so a receiver subscribed by the base
// constructor would be called half-built (the base's handlers, no server).
class ConferenceWallReceiver final : public Mc::ConferenceWallReceiver {
public:
    ConferenceWallReceiver(ConferenceWall* wall, const vn_guid& conference,
                           ::Xmpp::CommonInterface& xmpp, const char* server, bool lowTraffic)
        : Mc::ConferenceWallReceiver(conference, xmpp, server, true), m_wall(wall), m_xmpp(xmpp) {
        if (server) vn_string_copy(m_server, sizeof m_server, server);
        // false means subscribe, as the argument is the low-traffic flag.
        if (!lowTraffic) setSubscription(false);
    }
    void itemStart(::Xmpp::PubSubReceiverRegistrationInterface* registration, const char* from,
                   size_t fromLength, const char* id, size_t idLength) override {
        // Decided once an item: while set, the callbacks up to endDocument are swallowed, so the
        // base class sees no content of an item from another sender.
        m_ignoring = !fromPubsubService(from, fromLength);
        if (m_ignoring) {
            vn_stdout_printf("Ignoring conference wall item from %.*s\n",
                             static_cast<int>(fromLength), from ? from : "");
            return;
        }
        Mc::ConferenceWallReceiver::itemStart(registration, from, fromLength, id, idLength);
    }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override {
        if (!m_ignoring)
            Mc::ConferenceWallReceiver::startElement(ns, nsLength, name, nameLength, attributes,
                                                     attributeCount);
    }
    void characters(const char* text, int length) override {
        if (!m_ignoring) Mc::ConferenceWallReceiver::characters(text, length);
    }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        if (!m_ignoring) Mc::ConferenceWallReceiver::endElement(ns, nsLength, name, nameLength);
    }
    void endDocument() override {
        if (!m_ignoring) Mc::ConferenceWallReceiver::endDocument();
        m_ignoring = false;
    }
    // Clears what the previous message left, as m_text is filled piecewise by messageText. A null
    // item id becomes an empty one.
    void messageStarted(const vn_guid& sender, const char* itemId, int64_t timestamp) override {
        m_sender = sender;
        m_itemId = itemId ? itemId : "";
        m_timestamp = timestamp;
        m_text.clear();
    }
    void messageText(const char* text, int length) override {
        m_text.append(text, static_cast<size_t>(length));
    }
    // Only an item that started a message completes one: an item without a
    // message never reports the previous message again.
    void messageComplete() override;

private:
    bool fromPubsubService(const char* from, size_t fromLength) {
        return ::Xmpp::isFromService(&m_xmpp, m_server, from, fromLength);
    }

    ConferenceWall* const m_wall;     // owns this receiver
    ::Xmpp::CommonInterface& m_xmpp;  // outlives the wall
    char m_server[256] = {};
    bool m_ignoring = false;
    vn_guid m_sender{};
    std::string m_itemId;
    int64_t m_timestamp = 0;
    std::string m_text;
};

class ConferenceWall : public ConferenceWallInterface {
public:
    ConferenceWall(ConferenceWallEventHandler* handler, const vn_guid& conference,
                   ::Xmpp::CommonInterface& xmpp, const char* server, bool lowTraffic)
        : m_handler(handler) {
        // Items may arrive before this constructor ends. That works because report() uses only
        // m_handler, which the initializer list has already set.
        m_receiver.reset(new ConferenceWallReceiver(this, conference, xmpp, server, lowTraffic));
        char node[400];
        // Without a node name there is no publisher: messages are still received, but post()
        // returns false.
        if (Mc::conferenceNodeName(node, sizeof node, conference, "messageBoard")) {
            m_publisher = xmpp.createPubSubSender(server, node, nullptr, true, false);
        }
    }
    ~ConferenceWall() override {
        // Unsubscribes before the receiver is deleted, since the subscription calls into it.
        m_receiver->setSubscription(true);
        m_receiver.reset();
        if (m_publisher) m_publisher->release();
    }
    void setLowTraffic(bool on) override { m_receiver->setSubscription(on); }
    bool post(const vn_guid& sender, const char* text) override {
        // Returns before a publish is begun, so no endPublish is needed on this path.
        if (!m_publisher || !text || !m_publisher->beginPublish(nullptr)) return false;
        char head[256];
        vn_snprintf(head, sizeof head, "<message from=\"%G\" timestamp=\"%L64i\">", &sender,
                    static_cast<int64_t>(std::time(nullptr)));
        // The chain stops at the first failed write, so the closing tag is not written after a
        // gap.
        bool written = m_publisher->writePublishPayload(head, strlen(head)) &&
                       writeEscapedText(text,
                                        [&](const std::string& piece) {
                                            return m_publisher->writePublishPayload(piece.data(),
                                                                                    piece.size());
                                        }) &&
                       m_publisher->writePublishPayload("</message>", 10);
        // endPublish comes first in the expression, so a publish that was begun is ended even when
        // a write failed; the result is true only if both succeeded.
        return m_publisher->endPublish() && written;
    }
    // Runs inside the receiver's item callbacks. The pointers handed to the handler point into the
    // receiver's strings, which the next message overwrites, so the handler must copy what it
    // keeps.
    void report(const vn_guid& sender, const std::string& itemId, int64_t timestamp,
                const std::string& text) {
        m_handler->messageReceived(sender, itemId.c_str(), timestamp, text.c_str());
    }

private:
    ConferenceWallEventHandler* const m_handler;  // the board; outlives the wall
    std::unique_ptr<ConferenceWallReceiver> m_receiver;
    ::Xmpp::PubSubSenderInterface* m_publisher = nullptr;  // released with the wall
};

// Defined after ConferenceWall, because calling report() needs the complete type.
void ConferenceWallReceiver::messageComplete() {
    m_wall->report(m_sender, m_itemId, m_timestamp, m_text);
}

}  // namespace

ConferenceWallInterface* createConferenceWall(ConferenceWallEventHandler* handler,
                                              const vn_guid& conference,
                                              ::Xmpp::CommonInterface* xmpp,
                                              const char* pubsubServer, bool lowTraffic) {
    if (!handler || !xmpp) return nullptr;
    return new ConferenceWall(handler, conference, *xmpp, pubsubServer, lowTraffic);
}

}  // namespace VnControl
}  // namespace ClientCore
