// The machinery shared by the huddlet, conference and resource lists: the
// list (entries keyed by GUID, the list source name, the sweep that makes
// every accepted item a whole snapshot) and its receiver (the four-state
// reader of the node's items and the node's "+notify" feature).
//
// Traits name the list's types and texts:
//   Interface, EntryInterface, Entry, EventHandler, Modifier, Record,
//   Readers (holds `reader`, whose getEntry fills a Record), kNodePath,
//   kListElement, kEntryElement, kForeignLine, kIndexNil (nil keys indexed
//   like any other), kDumpAfterSweep, accept(record), key(record),
//   dumpHeader(), dumpFooter().
// Entry: Entry(const Record&), update(const Record&), key(), dump(), seen.
//
// Threads: the item callbacks and the subscription end arrive one at a time
// under the XMPP layer's lock, so the list needs no lock of its own; the
// low-traffic flag is atomic.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "client_core/vn_control/vn_control.h"
#include "common/text_utils/vn_printf.h"
#include "common/text_utils/vn_string.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/service_discovery.h"

namespace ClientCore {
namespace VnControl {

inline bool localNameIs(const char* name, int nameLength, const char* wanted) {
    size_t length = strlen(wanted);
    return nameLength >= 0 && static_cast<size_t>(nameLength) == length &&
           memcmp(name, wanted, length) == 0;
}

template <class Traits>
class ServerFedList;

template <class Traits>
class VnListReceiver : public Xmpp::PubSubReceiverHandler,
                       public Xmpp::ServiceDiscoveryFeatureProvider {
public:
    enum ReceiverState {
        RECEIVER_STATE_IDLE = 0,
        RECEIVER_STATE_GOT_ITEM = 1,
        RECEIVER_STATE_IN_LIST = 2,
        RECEIVER_STATE_IN_ENTRY = 3,
    };

    explicit VnListReceiver(ServerFedList<Traits>* list) : m_list(list) {
        size_t length = VnMessages::nodeName(m_feature, sizeof m_feature - 8, Traits::kNodePath);
        m_nodeFits = length < sizeof m_feature - 8;
        if (m_nodeFits) memcpy(m_feature + length, "+notify", 8);
        m_nodeLength = m_nodeFits ? length : 0;
    }

    // The node's name (NUL-terminated), or null when the base was too long.
    const char* node() {
        if (!m_nodeFits) return nullptr;
        m_nodeCopy.assign(m_feature, m_nodeLength);
        return m_nodeCopy.c_str();
    }
    void setLowTraffic(bool on) { m_lowTraffic.store(on); }
    ReceiverState state() const { return m_state; }

    // ---- Xmpp::PubSubReceiverHandler ----
    void itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char* from, size_t fromLength,
                   const char*, size_t) override {
        if (!::Xmpp::isFromOwnAccount(*m_list->stream(), from, fromLength)) {
            vn_stdout_printf(Traits::kForeignLine, static_cast<int>(fromLength),
                             static_cast<int>(fromLength), from);
            return;
        }
        // An item that began while another was still open: the reader is
        // let go of the broken entry first.
        if (m_state == RECEIVER_STATE_IN_ENTRY) m_readers.reader.parseAborted();
        m_state = RECEIVER_STATE_GOT_ITEM;
    }
    void subscriptionEnded(uint32_t reason) override { m_list->subscriptionEnded(reason); }

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override {
        if (m_state == RECEIVER_STATE_GOT_ITEM &&
            localNameIs(name, nameLength, Traits::kListElement)) {
            m_state = RECEIVER_STATE_IN_LIST;
            for (int i = 0; i < attributeCount; ++i) {
                if (localNameIs(attributes[i].name, attributes[i].nameLength, "serverName")) {
                    m_list->updateSourceName(attributes[i].value,
                                             static_cast<size_t>(attributes[i].valueLength));
                }
            }
        } else if (m_state == RECEIVER_STATE_IN_LIST &&
                   localNameIs(name, nameLength, Traits::kEntryElement)) {
            m_state = RECEIVER_STATE_IN_ENTRY;
            m_depth = 0;
        }
        if (m_state == RECEIVER_STATE_IN_ENTRY) {
            ++m_depth;
            m_readers.reader.startElement(ns, nsLength, name, nameLength, attributes,
                                          attributeCount);
        }
    }
    void characters(const char* text, int length) override {
        if (m_state == RECEIVER_STATE_IN_ENTRY) m_readers.reader.characters(text, length);
    }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        if (m_state == RECEIVER_STATE_IN_ENTRY) {
            m_readers.reader.endElement(ns, nsLength, name, nameLength);
            if (--m_depth == 0) {
                m_readers.reader.endDocument();
                if (m_readers.reader.getEntry(&m_record) && Traits::accept(m_record)) {
                    m_list->entryRead(m_record);
                }
                m_state = RECEIVER_STATE_IN_LIST;
            }
        } else if (m_state == RECEIVER_STATE_IN_LIST &&
                   localNameIs(name, nameLength, Traits::kListElement)) {
            m_state = RECEIVER_STATE_GOT_ITEM;
        }
    }
    void endDocument() override {
        if (m_state == RECEIVER_STATE_GOT_ITEM) {
            m_list->sweep();
            m_state = RECEIVER_STATE_IDLE;
        } else if (m_state != RECEIVER_STATE_IDLE) {
            // The item ended with its elements still open (a broken item):
            // no sweep, as for a cut stream; the entries it marked stay.
            parseAborted();
        }
    }
    void parseAborted() override {
        if (m_state == RECEIVER_STATE_IN_ENTRY) m_readers.reader.parseAborted();
        m_state = RECEIVER_STATE_IDLE;
    }

    // ---- Xmpp::ServiceDiscoveryFeatureProvider ----
    void provideFeatures(Xmpp::ServiceDiscoveryInterface* discovery,
                         Xmpp::FeatureCollector* collector) override {
        if (!m_lowTraffic.load() && m_nodeFits) discovery->addFeature(m_feature, collector);
    }

private:
    ReceiverState m_state = RECEIVER_STATE_IDLE;
    typename Traits::Readers m_readers;
    uint32_t m_depth = 0;
    ServerFedList<Traits>* m_list;  // owns this receiver
    std::atomic<bool> m_lowTraffic{false};
    typename Traits::Record m_record{};  // one record serves every entry
    char m_feature[320] = {};            // node name followed by "+notify"
    size_t m_nodeLength = 0;
    bool m_nodeFits = false;
    std::string m_nodeCopy;
};

template <class Traits>
class ServerFedList : public Traits::Interface {
public:
    using Entry = typename Traits::Entry;
    using Record = typename Traits::Record;

    ServerFedList(typename Traits::EventHandler* handler, Xmpp::CommonInterface* xmpp)
        : m_xmpp(xmpp), m_handler(handler), m_receiver(new VnListReceiver<Traits>(this)) {
        // The receiver is whole before the stream can reach it.
        if (const char* node = m_receiver->node()) {
            m_registration = m_xmpp->subscribePubSub(m_receiver.get(), node, nullptr, 0);
        }
        m_features = m_xmpp->addFeatureProvider(m_receiver.get(), true);
    }
    ~ServerFedList() override {
        if (m_registration) m_xmpp->unsubscribePubSub(m_registration, false);
        if (m_features) m_xmpp->removeFeatureProvider(m_features, true);
        m_receiver.reset();
        for (auto& e : m_index) delete e.second;
        for (Entry* e : m_unindexed) delete e;
    }
    ServerFedList(const ServerFedList&) = delete;
    ServerFedList& operator=(const ServerFedList&) = delete;

    void setLowTraffic(bool on) override { m_receiver->setLowTraffic(on); }

    Xmpp::CommonInterface* stream() const { return m_xmpp; }

    // One accepted entry element of the item being read.
    void entryRead(const Record& record) {
        vn_guid key = Traits::key(record);
        bool indexed = Traits::kIndexNil || !vn_guid_null(&key);
        if (indexed) {
            auto found = m_index.find(key);
            if (found != m_index.end()) {
                found->second->seen = true;
                found->second->update(record);
                m_handler->entryChanged(found->second);
                return;
            }
        }
        Entry* entry = new Entry(record);
        if (indexed) {
            m_index.emplace(key, entry);
        } else {
            m_unindexed.insert(entry);
        }
        dump();
        m_handler->entryAdded(entry);
        entry->seen = true;
    }

    // The end of an accepted item: what it did not list goes.
    void sweep() {
        SweepModifier sweeper;
        enumerate(&sweeper);
        if (Traits::kDumpAfterSweep) dump();
    }

    void updateSourceName(const char* value, size_t length) {
        // A value longer than the name holds is compared as far as it was kept.
        const size_t kept = sizeof m_sourceName - 1;
        size_t compared = length < kept ? length : kept;
        if (strncmp(value, m_sourceName, compared) == 0 &&
            (length <= kept || strlen(m_sourceName) == kept)) {
            return;
        }
        vn_string_copy_n(m_sourceName, sizeof m_sourceName, value, length);
        m_handler->listFrom(m_sourceName);
    }

    void subscriptionEnded(uint32_t reason) {
        m_sourceName[0] = '\0';
        if (reason != 0) return;
        for (auto& e : m_index) {
            m_handler->entryRemoved(e.second);
            delete e.second;
        }
        m_index.clear();
        for (Entry* e : m_unindexed) {
            m_handler->entryRemoved(e);
            delete e;
        }
        m_unindexed.clear();
        dump();
    }

    // Visits every entry once, in key order (nil-keyed unindexed ones last).
    void enumerate(typename Traits::Modifier* modifier) {
        for (auto it = m_index.begin(); it != m_index.end();) {
            Entry* entry = it->second;
            if (visitOne(modifier, entry)) {
                it = m_index.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = m_unindexed.begin(); it != m_unindexed.end();) {
            Entry* entry = *it;
            if (visitOne(modifier, entry)) {
                it = m_unindexed.erase(it);
            } else {
                ++it;
            }
        }
    }

    size_t entryCount() const { return m_index.size() + m_unindexed.size(); }

private:
    class SweepModifier : public Traits::Modifier {
    public:
        bool visit(typename Traits::EntryInterface* e, bool* remove) override {
            Entry* entry = static_cast<Entry*>(e);
            if (entry->seen) {
                entry->seen = false;
                return false;
            }
            *remove = true;
            return true;
        }
    };

    // True when the entry was removed (and deleted).
    bool visitOne(typename Traits::Modifier* modifier, Entry* entry) {
        bool remove = false;
        bool changed = modifier->visit(entry, &remove);
        if (remove) {
            m_handler->entryRemoved(entry);
            delete entry;
            return true;
        }
        if (changed) m_handler->entryChanged(entry);
        return false;
    }

    void dump() {
        if (!isVerbose()) return;
        vn_stdout_printf("%s", Traits::kDumpHeader);
        for (auto& e : m_index) e.second->dump();
        for (Entry* e : m_unindexed) e->dump();
        vn_stdout_printf("========================================\n");
    }

    Xmpp::CommonInterface* m_xmpp;  // not owned
    std::map<vn_guid, Entry*, VnGuidLess> m_index;
    std::set<Entry*> m_unindexed;              // nil keys of lists that do not index them
    typename Traits::EventHandler* m_handler;  // not owned
    std::unique_ptr<VnListReceiver<Traits>> m_receiver;
    Xmpp::PubSubReceiverRegistrationInterface* m_registration = nullptr;
    Xmpp::FeatureProviderRegistration* m_features = nullptr;
    char m_sourceName[256] = {};
};

}  // namespace VnControl
}  // namespace ClientCore
