/*
 * Mirrors the member list of one huddlet from a pubsub node and reports additions, changes and
 * removals to a handler. The receiver takes an item's parse events, hands the XML of each entry to
 * a fresh reader and passes the finished record to the list. The list matches records to its
 * entries by jid and marks them as seen; when the item ends, a sweep drops the unmarked ones. The
 * list owns the receiver, which points back to it. Both work without a lock, so calls into them
 * must not overlap.
 */
#include "client_core/vn_control/huddlet_member_list.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "common/text_utils/vn_printf.h"
#include "common/text_utils/vn_string.h"
#include "protocols/vn_huddlet_messages/huddlet_messages.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/pubsub.h"

namespace ClientCore {
namespace VnControl {
namespace {

namespace Hm = VnHuddletMessages;

// One switch for all lists, atomic because it may be set while a list on another thread is reading
// it.
std::atomic<bool> g_memberListVerbose{false};

// The parser passes a name with its length, so the lengths are compared first. That also keeps a
// prefix from matching: "memberListEntry" (15) is not "memberList" (10). The namespace is not
// looked at.
bool localNameIs(const char* name, int length, const char* expected) {
    return static_cast<size_t>(length) == strlen(expected) &&
           memcmp(name, expected, static_cast<size_t>(length)) == 0;
}

class HuddletMemberListEntry : public HuddletMemberListEntryInterface {
public:
    explicit HuddletMemberListEntry(const Hm::HuddletMemberListEntry& record) { update(record); }
    // Serves both construction and later records. m_jid is still empty only during construction,
    // so an entry keeps the spelling of its first jid even when a later record differs in case.
    void update(const Hm::HuddletMemberListEntry& record) {
        vn_string_copy(m_name, sizeof m_name, record.name);
        if (!m_jid[0]) vn_string_copy(m_jid, sizeof m_jid, record.jid);  // the key never changes
        m_member = record.member;
        m_administrator = record.administrator;
    }
    size_t getName(char* buffer, size_t size) const override {
        return vn_string_copy(buffer, size, m_name);
    }
    bool getJid(char* buffer, size_t size) const override {
        vn_string_copy(buffer, size, m_jid);
        return true;
    }
    bool isMember() const override { return m_member; }
    bool isAdministrator() const override { return m_administrator; }
    const char* jid() const { return m_jid; }
    const char* name() const { return m_name; }

    // Set when a record names this entry, cleared by sweep(), which removes entries that lack it.
    bool seen = false;

private:
    char m_name[256] = {};
    char m_jid[256] = {};
    bool m_member = false;
    bool m_administrator = false;
};

class HuddletMemberList;

class VnHuddletMemberListReceiver : public ::Xmpp::PubSubReceiverHandler {
public:
    enum RECEIVER_STATE {
        RECEIVER_STATE_IDLE = 0,
        RECEIVER_STATE_GOT_ITEM = 1,
        RECEIVER_STATE_IN_LIST = 2,
        RECEIVER_STATE_IN_ENTRY = 3,
    };

    VnHuddletMemberListReceiver(HuddletMemberList* list, const vn_guid& huddlet,
                                ::Xmpp::CommonInterface* xmpp, const char* server)
        : m_list(list), m_huddlet(huddlet), m_xmpp(xmpp) {
        if (server) vn_string_copy(m_server, sizeof m_server, server);
    }
    ~VnHuddletMemberListReceiver() override {
        // The owner ends the subscription first; never leave the stream a
        // receiver that is gone.
        if (m_listRegistration) m_xmpp->unsubscribePubSub(m_listRegistration, false);
    }

    // May be called repeatedly: a registration already held is kept, and a failed attempt leaves
    // the pointer null so that a later call tries again. A node name that does not fit the buffer
    // is not subscribed to, as a cut name would be a different node.
    void subscribe() {
        if (m_listRegistration) return;
        char node[512];
        if (Hm::memberListNodeName(node, sizeof node, m_huddlet) >= sizeof node) return;
        m_listRegistration =
            m_xmpp->subscribePubSub(this, node, m_server[0] ? m_server : nullptr, 0);
    }
    void unsubscribe() {
        if (!m_listRegistration) return;
        m_xmpp->unsubscribePubSub(m_listRegistration, true);
        m_listRegistration = nullptr;
    }

    // An item from another sender leaves the state idle, so its elements are ignored and
    // endDocument() does not sweep. Without this, a foreign item could empty the list.
    void itemStart(::Xmpp::PubSubReceiverRegistrationInterface*, const char* from,
                   size_t fromLength, const char*, size_t) override {
        m_reader.reset();
        if (!fromPubsubService(from, fromLength)) {
            vn_stdout_printf("Ignoring huddlet member list item from %.*s\n",
                             static_cast<int>(fromLength), from ? from : "");
            m_state = RECEIVER_STATE_IDLE;
            return;
        }
        m_state = RECEIVER_STATE_GOT_ITEM;
    }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override {
        if (m_state == RECEIVER_STATE_IN_ENTRY && m_reader) m_reader->characters(text, length);
    }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override;
    // Going idle without a sweep matters: entries not yet reached in a half-read item would
    // otherwise be reported as removed. Entries already read from it keep their new values.
    void parseAborted() override {
        if (m_state == RECEIVER_STATE_IN_ENTRY && m_reader) m_reader->parseAborted();
        m_reader.reset();
        m_state = RECEIVER_STATE_IDLE;
    }

private:
    bool fromPubsubService(const char* from, size_t fromLength) {
        return ::Xmpp::isFromService(m_xmpp, m_server, from, fromLength);
    }

    RECEIVER_STATE m_state = RECEIVER_STATE_IDLE;
    std::unique_ptr<Hm::HuddletMemberListEntryReader> m_reader;  // one per entry
    ::Xmpp::PubSubReceiverRegistrationInterface* m_listRegistration = nullptr;
    // Open elements within the current entry, counting memberListEntry itself; 0 means the entry
    // has ended.
    int m_depth = 0;
    HuddletMemberList* const m_list;  // owns this receiver
    const vn_guid m_huddlet;
    ::Xmpp::CommonInterface* const m_xmpp;  // outlives the list
    char m_server[256] = {};
};

class HuddletMemberList : public HuddletMemberListInterface {
public:
    HuddletMemberList(HuddletMemberListEventHandler* handler, const vn_guid& huddlet,
                      ::Xmpp::CommonInterface* xmpp, const char* server)
        : m_huddlet(huddlet),
          m_handler(handler),
          m_receiver(new VnHuddletMemberListReceiver(this, huddlet, xmpp, server)) {}
    // Needs no unsubscribe of its own: destroying m_receiver ends a registration still held.
    ~HuddletMemberList() override = default;

    // Switching on keeps the known entries and reports no removal; they just stop being updated.
    // After switching off, the next complete item brings them up to date.
    void setLowTraffic(bool on) override {
        if (on) {
            m_receiver->unsubscribe();
        } else {
            m_receiver->subscribe();
        }
    }

    // Jids are compared without regard to case. A known entry is reported as changed for each
    // record that names it, even if no value differs.
    void entryRead(const Hm::HuddletMemberListEntry& record) {
        for (auto& entry : m_entries) {
            if (vn_string_compare_nocase(entry->jid(), record.jid) == 0) {
                entry->seen = true;
                entry->update(record);
                m_handler->entryChanged(entry.get());
                return;
            }
        }
        m_entries.emplace_back(new HuddletMemberListEntry(record));
        // The raw pointer stays good if the vector grows, since the entries themselves live on the
        // heap.
        HuddletMemberListEntry* added = m_entries.back().get();
        dump();
        m_handler->entryAdded(added);
        added->seen = true;
    }
    // For entries A (seen), B (not seen) and C (seen): A is unmarked and i becomes 1; B is erased
    // and i stays 1, where C now stands; C is unmarked and the loop ends.
    void sweep() {
        for (size_t i = 0; i < m_entries.size();) {
            if (m_entries[i]->seen) {
                m_entries[i]->seen = false;
                ++i;
                continue;
            }
            // Taken out of the vector first, so the handler sees a list without the entry while
            // its pointer is still valid. The entry is freed after the call, so the handler must
            // not keep the pointer.
            std::unique_ptr<HuddletMemberListEntry> gone = std::move(m_entries[i]);
            m_entries.erase(m_entries.begin() + static_cast<long>(i));
            m_handler->entryRemoved(gone.get());
        }
    }
    void dump() {
        if (!g_memberListVerbose.load()) return;
        vn_stdout_printf("=== Huddlet member list for %G ===============\n", &m_huddlet);
        for (const auto& entry : m_entries) {
            vn_stdout_printf("%s (%s)%s%s\n", entry->name(), entry->jid(),
                             entry->isMember() ? " m" : "", entry->isAdministrator() ? " a" : "");
        }
        vn_stdout_printf("==============================================\n");
    }
    void subscribe() { m_receiver->subscribe(); }

private:
    const vn_guid m_huddlet;
    std::vector<std::unique_ptr<HuddletMemberListEntry>> m_entries;
    HuddletMemberListEventHandler* const m_handler;  // the huddlet; outlives the list
    // Declared last, so destroyed first: the subscription ends while the entries and the handler
    // pointer still exist.
    std::unique_ptr<VnHuddletMemberListReceiver> m_receiver;
};

void VnHuddletMemberListReceiver::startElement(const char* ns, int nsLength, const char* name,
                                               int nameLength, const Xml::XmlAttribute* attributes,
                                               int attributeCount) {
    switch (m_state) {
        case RECEIVER_STATE_GOT_ITEM:
            // Elements wrapped around the list are passed over until memberList itself opens.
            if (localNameIs(name, nameLength, "memberList")) m_state = RECEIVER_STATE_IN_LIST;
            break;
        case RECEIVER_STATE_IN_LIST:
            if (localNameIs(name, nameLength, "memberListEntry")) {
                m_state = RECEIVER_STATE_IN_ENTRY;
                // The entry's own start tag counts as 1. A child raises it to 2 and its end tag
                // brings it back to 1; only the entry's end tag reaches 0.
                m_depth = 1;
                m_reader.reset(new Hm::HuddletMemberListEntryReader());
                m_reader->startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
            }
            break;
        case RECEIVER_STATE_IN_ENTRY:
            ++m_depth;
            m_reader->startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
            break;
        default:
            break;
    }
}

void VnHuddletMemberListReceiver::endElement(const char* ns, int nsLength, const char* name,
                                             int nameLength) {
    if (m_state == RECEIVER_STATE_IN_ENTRY) {
        m_reader->endElement(ns, nsLength, name, nameLength);
        if (--m_depth > 0) return;
        m_reader->endDocument();
        Hm::HuddletMemberListEntry record{};
        bool valid = m_reader->getEntry(&record);
        m_reader.reset();
        // The jid is the key, so a record without one cannot be matched. A skipped record marks no
        // entry as seen.
        if (valid && record.jid[0]) {
            m_list->entryRead(record);
        } else {
            vn_stdout_printf("Skipping a huddlet member entry without a valid jid\n");
        }
        // Written after the handler has been called through entryRead(), so a handler must not
        // delete the list from within entryAdded or entryChanged.
        m_state = RECEIVER_STATE_IN_LIST;
    } else if (m_state == RECEIVER_STATE_IN_LIST && localNameIs(name, nameLength, "memberList")) {
        m_state = RECEIVER_STATE_GOT_ITEM;
    }
}

void VnHuddletMemberListReceiver::endDocument() {
    // Back in this state, the list element has been closed, so its entries are all read. An empty
    // list thus removes the entries held so far.
    if (m_state == RECEIVER_STATE_GOT_ITEM) m_list->sweep();
    m_state = RECEIVER_STATE_IDLE;
    m_reader.reset();
    m_list->dump();
}

}  // namespace

// Returns null without a handler or connection; otherwise the caller owns the list. A null
// pubsubServer is allowed. Subscribing waits until the list is fully built, as items lead straight
// into it. With lowTraffic set, nothing is received until setLowTraffic(false).
HuddletMemberListInterface* createHuddletMemberList(HuddletMemberListEventHandler* handler,
                                                    const vn_guid& huddlet,
                                                    ::Xmpp::CommonInterface* xmpp,
                                                    const char* pubsubServer, bool lowTraffic) {
    if (!handler || !xmpp) return nullptr;
    auto* list = new HuddletMemberList(handler, huddlet, xmpp, pubsubServer);
    if (!lowTraffic) list->subscribe();
    return list;
}

void setHuddletMemberListVerbose(bool verbose) {
    g_memberListVerbose.store(verbose);
}

}  // namespace VnControl
}  // namespace ClientCore
