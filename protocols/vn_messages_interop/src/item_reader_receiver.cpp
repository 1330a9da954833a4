/*
 * Passes the parser events of each published item to a borrowed reader and records what happened
 * as lines in the log. An item opens at itemStart and closes at endDocument or parseAborted;
 * m_inItem marks that span, and parser events outside it are dropped. At a normal end the reader
 * finishes first, then the take callback turns its record into a line.
 */
#include "protocols/vn_messages_interop/item_reader_receiver.h"

namespace VnInterop {

ItemReaderReceiver::ItemReaderReceiver(Xml::XmlParserClient& reader,
                                       std::function<std::string()> take)
    : m_reader(reader), m_take(std::move(take)) {}

ItemReaderReceiver::~ItemReaderReceiver() {
    unsubscribe();
}

bool ItemReaderReceiver::subscribe(Xmpp::CommonInterface& xmpp, const char* node,
                                   const char* server, int32_t maximumItems) {
    // While a registration is held, a second call reports success and ignores its arguments;
    // changing the node or server needs unsubscribe first.
    if (m_registration) return true;
    m_xmpp = &xmpp;
    m_registration = xmpp.subscribePubSub(this, node, server, maximumItems);
    return m_registration != nullptr;
}

void ItemReaderReceiver::unsubscribe() {
    if (m_registration && m_xmpp) m_xmpp->unsubscribePubSub(m_registration, true);
    // Clearing the pointer makes a repeated call harmless, such as the destructor's after an
    // explicit unsubscribe, and makes fetchAgain return false.
    m_registration = nullptr;
}

bool ItemReaderReceiver::fetchAgain(int32_t maximumItems) {
    return m_registration && m_registration->fetchItems(maximumItems);
}

void ItemReaderReceiver::itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char*, size_t,
                                   const char* id, size_t idLength) {
    m_inItem = true;
    // A null id is logged as an empty one, since building a std::string from a null pointer is
    // undefined.
    log.add("item " + std::string(id ? id : "", id ? idLength : 0));
}

void ItemReaderReceiver::itemsComplete() {
    log.add("stored items end");
}

void ItemReaderReceiver::itemRetracted(Xmpp::PubSubReceiverRegistrationInterface*, const char* id,
                                       size_t idLength) {
    log.add("retracted " + std::string(id ? id : "", id ? idLength : 0));
}

void ItemReaderReceiver::nodeRemoved(Xmpp::PubSubReceiverRegistrationInterface*) {
    log.add("purged");
}

void ItemReaderReceiver::startElement(const char* ns, int nsLength, const char* name,
                                      int nameLength, const Xml::XmlAttribute* attributes,
                                      int attributeCount) {
    if (m_inItem) m_reader.startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
}

void ItemReaderReceiver::characters(const char* text, int length) {
    if (m_inItem) m_reader.characters(text, length);
}

void ItemReaderReceiver::endElement(const char* ns, int nsLength, const char* name,
                                    int nameLength) {
    if (m_inItem) m_reader.endElement(ns, nsLength, name, nameLength);
}

void ItemReaderReceiver::endDocument() {
    if (!m_inItem) return;
    m_inItem = false;
    m_reader.endDocument();
    // Must follow the reader's endDocument, so that take sees the record after the reader has
    // handled its last event.
    std::string line = m_take ? m_take() : std::string();
    if (!line.empty()) log.add(std::move(line));
}

void ItemReaderReceiver::parseAborted() {
    if (!m_inItem) return;
    m_inItem = false;
    // Take is not called here, so a partly read record never becomes a line; the log shows only
    // the abort.
    m_reader.parseAborted();
    log.add("aborted");
}

}  // namespace VnInterop
