// A receiver that does what the client session layer's receivers do with a
// plain reader: every item payload's parser events go to the reader, and at
// the item's end `take` turns the reader's record into a line of the log
// (empty: nothing is logged). Retractions, purges, the end of the stored
// items and items cut off are logged too, in the order they come:
//   "item <id>", take's line, "retracted <id>", "purged", "stored items end",
//   "aborted".
//
// Owner: the test; the reader and the stream outlive it; unsubscribe()
// before destroying a subscribed receiver (the destructor does it). Parser
// events and take run on the stream's receive thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "protocols/vn_messages_interop/event_log.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/pubsub.h"

namespace VnInterop {

class ItemReaderReceiver : public Xmpp::PubSubReceiverHandler {
public:
    ItemReaderReceiver(Xml::XmlParserClient& reader, std::function<std::string()> take);
    ~ItemReaderReceiver() override;
    ItemReaderReceiver(const ItemReaderReceiver&) = delete;
    ItemReaderReceiver& operator=(const ItemReaderReceiver&) = delete;

    // server null: the account's own. False when the stream refused.
    bool subscribe(Xmpp::CommonInterface& xmpp, const char* node, const char* server,
                   int32_t maximumItems);
    void unsubscribe();
    // Asks for the node's items again: an item published from another stream
    // can reach the server after the first fetch, and the account's own nodes
    // send no notification to a client that announced no interest.
    bool fetchAgain(int32_t maximumItems);

    EventLog log;

    void itemStart(Xmpp::PubSubReceiverRegistrationInterface* registration, const char* from,
                   size_t fromLength, const char* id, size_t idLength) override;
    void itemsComplete() override;
    void itemRetracted(Xmpp::PubSubReceiverRegistrationInterface* registration, const char* id,
                       size_t idLength) override;
    void nodeRemoved(Xmpp::PubSubReceiverRegistrationInterface* registration) override;
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override;
    void parseAborted() override;

private:
    Xml::XmlParserClient& m_reader;  // owned by the caller
    std::function<std::string()> m_take;
    Xmpp::CommonInterface* m_xmpp = nullptr;  // not owned
    Xmpp::PubSubReceiverRegistrationInterface* m_registration = nullptr;
    bool m_inItem = false;  // receive thread
};

}  // namespace VnInterop
