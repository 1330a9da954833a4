// Follows one publish-subscribe node whose items carry list entries: either
// a wrapper element (conferenceList, resources, resourceList) holding one
// entry element per entry, or the entry itself as the item's payload
// (recent). Each entry's events go to the element's entry reader; valid
// entries are reported, broken ones dropped with one line.
//
// What the owner (the client session layer's list) sees, in order:
//   itemReceived (item id, server name of the wrapper), entryReceived for
//   every valid entry in document order, itemComplete; itemRemoved when an
//   item is retracted; listPurged when the node is purged or deleted;
//   itemsComplete after the stored items asked for at subscription.
// An item cut by a disconnect (parseAborted) reports nothing further and
// leaves the receiver idle for the next item.
//
// Owner: the caller; the entry reader and the stream outlive the receiver;
// unsubscribe() before destroying a subscribed receiver. All callbacks run
// on the XMPP receive thread. Reading allocates nothing.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/pubsub.h"

namespace VnMessages {

// How an item's payload is recognised.
struct EntryListShape {
    const char* wrapperName;             // null: the payload's root is the entry itself
    const char* entryName;               // local name of an entry element
    NamespaceUri (*wrapperNamespace)();  // the wrapper (or bare entry) namespace, exact
    const char* unexpectedLine;          // "%*.*s" takes the unexpected root's name
};

// Whether an entry reader offers entry(), its entry read in place, beside
// getEntry(), which copies it out; both hold only when failed() is false.
template <class Reader, class = void>
struct HasEntryInPlace : std::false_type {};
template <class Reader>
struct HasEntryInPlace<Reader, std::void_t<decltype(std::declval<const Reader&>().entry())>>
    : std::true_type {};

template <class EntryReader, class Entry>
class EntryListReceiver : public Xmpp::PubSubReceiverHandler {
public:
    EntryListReceiver(EntryReader& reader, const EntryListShape& shape)
        : m_reader(reader), m_shape(shape) {}
    ~EntryListReceiver() override { assert(m_registration == nullptr); }
    EntryListReceiver(const EntryListReceiver&) = delete;
    EntryListReceiver& operator=(const EntryListReceiver&) = delete;

    // Subscribes to node on server (maximumItems: 0 none, -1 all, else that
    // many); false when the stream refused.
    bool subscribe(Xmpp::CommonInterface& xmpp, const char* node, const char* server,
                   int32_t maximumItems) {
        if (m_registration) return true;
        m_xmpp = &xmpp;
        m_registration = xmpp.subscribePubSub(this, node, server, maximumItems);
        return m_registration != nullptr;
    }
    void unsubscribe() {
        if (m_registration && m_xmpp) m_xmpp->unsubscribePubSub(m_registration, true);
        m_registration = nullptr;
    }
    bool subscribed() const { return m_registration != nullptr; }

    // ---- What the owner implements ----
    virtual void itemReceived(const char* id, size_t idLength, const char* serverName) {
        (void)id;
        (void)idLength;
        (void)serverName;
    }
    virtual void entryReceived(const Entry& entry) = 0;
    virtual void itemComplete() {}
    virtual void itemRemoved(const char* id, size_t idLength) {
        (void)id;
        (void)idLength;
    }
    virtual void listPurged() {}

    // ---- Receiver and parser slots ----
    void itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char*, size_t, const char* id,
                   size_t idLength) override {
        reset();
        copyText(m_itemId, id ? id : "", static_cast<int>(id ? idLength : 0));
        m_state = GOT_ITEM;
    }
    void itemRetracted(Xmpp::PubSubReceiverRegistrationInterface*, const char* id,
                       size_t idLength) override {
        itemRemoved(id, idLength);
    }
    void nodeRemoved(Xmpp::PubSubReceiverRegistrationInterface*) override { listPurged(); }

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override {
        ++m_depth;
        if (m_inEntry) {
            m_reader.startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
            return;
        }
        const bool bare = m_shape.wrapperName == nullptr;
        if (m_depth == 1) {
            if (m_state != GOT_ITEM) return;  // a payload without itemStart: not ours
            const char* root = bare ? m_shape.entryName : m_shape.wrapperName;
            if (!textIs(name, nameLength, root) ||
                !namespaceIs(ns, nsLength, m_shape.wrapperNamespace())) {
                reportName(m_shape.unexpectedLine, name, nameLength);
                m_state = SKIPPING;
                return;
            }
            if (bare) {
                itemReceived(m_itemId, strlen(m_itemId), "");
                beginEntry(ns, nsLength, name, nameLength, attributes, attributeCount);
            } else {
                m_serverName[0] = '\0';
                if (const Xml::XmlAttribute* server =
                        findAttribute(attributes, attributeCount, "serverName")) {
                    copyText(m_serverName, server->value, server->valueLength);
                }
                m_state = IN_WRAPPER;
                itemReceived(m_itemId, strlen(m_itemId), m_serverName);
            }
            return;
        }
        if (m_depth == 2 && m_state == IN_WRAPPER && textIs(name, nameLength, m_shape.entryName)) {
            beginEntry(ns, nsLength, name, nameLength, attributes, attributeCount);
        }
    }
    void characters(const char* text, int length) override {
        if (m_inEntry) m_reader.characters(text, length);
    }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        if (m_inEntry) {
            m_reader.endElement(ns, nsLength, name, nameLength);
            if (m_depth == m_entryDepth) finishEntry();
        }
        if (m_depth > 0) --m_depth;
    }
    void endDocument() override {
        // The XML reader also ends a document that broke off inside an entry:
        // that entry is dropped and its reader returned to idle.
        if (m_inEntry) m_reader.parseAborted();
        bool complete = !m_inEntry && (m_state == IN_WRAPPER || m_state == IN_BARE_ENTRY_DONE);
        reset();
        if (complete) itemComplete();
    }
    void parseAborted() override {
        if (m_inEntry) m_reader.parseAborted();
        reset();
    }

protected:
    Xmpp::CommonInterface* m_xmpp = nullptr;  // not owned; set by subscribe
    Xmpp::PubSubReceiverRegistrationInterface* m_registration = nullptr;

private:
    enum State { IDLE, GOT_ITEM, IN_WRAPPER, IN_BARE_ENTRY_DONE, SKIPPING };

    void beginEntry(const char* ns, int nsLength, const char* name, int nameLength,
                    const Xml::XmlAttribute* attributes, int attributeCount) {
        m_inEntry = true;
        m_entryDepth = m_depth;
        m_reader.startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
    }
    void finishEntry() {
        m_inEntry = false;
        m_reader.endDocument();
        if (m_shape.wrapperName == nullptr) m_state = IN_BARE_ENTRY_DONE;
        bool valid;
        if constexpr (HasEntryInPlace<EntryReader>::value) {
            // No copy of a large record for every entry.
            valid = !m_reader.failed();
            if (valid) entryReceived(m_reader.entry());
        } else {
            valid = m_reader.getEntry(&m_entry);
            if (valid) entryReceived(m_entry);
        }
        if (!valid) report("Dropped an invalid list entry\n");
    }
    void reset() {
        m_state = IDLE;
        m_depth = 0;
        m_entryDepth = 0;
        m_inEntry = false;
    }

    EntryReader& m_reader;  // owned by the caller
    EntryListShape m_shape;
    State m_state = IDLE;
    int m_depth = 0;
    int m_entryDepth = 0;
    bool m_inEntry = false;
    char m_itemId[128] = {};
    char m_serverName[256] = {};
    Entry m_entry{};
};

}  // namespace VnMessages
