/*
 * Keeps one table of resources, filled from two published lists and completed by queries, and
 * tells the handler about it. The two receivers merge items into the entries under the shared
 * mutex; an entry whose media description is new is put on a queue. The query thread takes GUIDs
 * from that queue and sends the requests without holding a lock, and each answer finds its entry
 * again by GUID. Receivers, thread and answers hold the shared state by shared_ptr, so a late
 * answer still finds it valid after the list has gone and sees the null handler.
 */
#include "client_core/calls_session/device_list.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "common/text_utils/vn_printf.h"
#include "common/vn_random/vn_guid.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_messages_common/vn_message_writing.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/vn_messages_common/vn_response_handler.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/service_discovery.h"

namespace ClientCore {
namespace VnControl {

namespace {

constexpr const char* kConnectionListNodePath = "/management/connections";

// One connection with its mark for the sweep: seen is set when an item names the connection and
// cleared when that item is complete.
struct Connection {
    VnManagementClientMessages::ConnectionListEntry entry;
    bool seen = false;
};

// The table's record of one resource: what the handler may read, plus the bookkeeping for sweep,
// reporting and queries.
struct Entry {
    DeviceEntry data;
    bool hasResourceRecord = false;  // false: known only from a connection
    std::map<vn_guid, Connection, VnGuidLess> connections;
    // Set while the current devices item is read and cleared at its end; an entry with a record
    // that lacks it then is removed.
    bool onItem = false;
    // The handler has had entryAdded for it. Changes and removal are passed on only when this is
    // set, so the handler does not hear of an entry it was not told of.
    bool reported = false;
    vn_guid queryGuid{};  // the media description a query runs for; nil: none
};

uint32_t kindOf(uint32_t type) {
    switch (type) {
        case VnControlMessages::RESOURCE_TYPE_CONFERENCE_PARTICIPATION:
            return DeviceEntry::KIND_CONFERENCE;
        case VnControlMessages::RESOURCE_TYPE_SIP:
            return DeviceEntry::KIND_SIP;
        case VnControlMessages::RESOURCE_TYPE_RDP:
            return DeviceEntry::KIND_RDP;
    }
    // Unknown types are kept as KIND_OTHER and not dropped, so they are queried and reported like
    // the rest.
    return DeviceEntry::KIND_OTHER;
}

}  // namespace

// Everything the receiver, the query thread and outstanding answers share.
// Lock order: mutex, then queueMutex; the handler is called with mutex held.
struct DeviceList::Shared {
    DeviceListEventHandler* handler = nullptr;  // null once the list is gone
    ::Xmpp::CommonInterface* xmpp = nullptr;
    std::string ownBareJid;

    mutable VnStdMutex mutex VN_ACQUIRED_BEFORE(queueMutex);
    std::map<vn_guid, Entry, VnGuidLess> entries VN_GUARDED_BY(mutex);
    std::string publisher VN_GUARDED_BY(mutex);

    VnStdMutex queueMutex;
    std::condition_variable queueReady;
    std::deque<vn_guid> queue VN_GUARDED_BY(queueMutex);
    bool stopping VN_GUARDED_BY(queueMutex) = false;
    // Requests that could not be sent are not counted.
    size_t queriesSent VN_GUARDED_BY(queueMutex) = 0;

    // queueMutex not held: appends guid unless it is the last one already (an
    // earlier place moves to the end).
    void enqueue(const vn_guid& guid) {
        {
            VnStdLock hold(queueMutex);
            // Already waiting in last place: no change, and no wake-up needed, as the one for the
            // earlier append stands.
            if (!queue.empty() && queue.back() == guid) return;
            // One place per GUID: with A, B, C waiting, adding A gives B, C, A. Several changes of
            // a resource before its turn thus cost one query.
            for (auto it = queue.begin(); it != queue.end(); ++it) {
                if (*it == guid) {
                    queue.erase(it);
                    break;
                }
            }
            queue.push_back(guid);
        }
        // Notified after the lock is released, so the woken thread does not run straight into it.
        queueReady.notify_one();
    }
};

namespace {

// The answer of one resourceQuery; ends itself after it.
class QueryRequester : public VnControlMessages::ResourceQueryResponseHandler {
public:
    QueryRequester(std::shared_ptr<DeviceList::Shared> shared, const vn_guid& resource)
        : m_shared(std::move(shared)), m_resource(resource) {}
    void responseComplete() override {
        // The work is in a function of its own so that its lock is released before the delete. The
        // delete may drop the last reference to the shared state, and with it the mutex.
        answered();
        delete this;
    }

private:
    void answered() {
        VnControlMessages::ResourceInfo info{};
        const uint32_t code = getResult(&info);
        DeviceList::Shared& shared = *m_shared;
        VnStdLock hold(shared.mutex);
        if (!shared.handler) return;  // the list has gone
        auto it = shared.entries.find(m_resource);
        if (code != 0) {
            // The entry may have been removed while the query ran; then there is nothing to clear.
            vn_stdout_printf("Error response to a resource query request\n");
            // Cleared so that the resource's next change asks again.
            if (it != shared.entries.end()) it->second.queryGuid = vn_guid{};
            return;
        }
        if (it == shared.entries.end()) {
            vn_stdout_printf("Couldn't find device in query response\n");
            return;
        }
        Entry& entry = it->second;
        entry.data.info = info;
        // The first answered query makes the entry known to the handler; later ones are changes.
        if (entry.reported) {
            shared.handler->entryChanged(entry.data);
        } else {
            entry.reported = true;
            shared.handler->entryAdded(entry.data);
        }
        // The item may have named a newer description while this query ran. Say the query ran for
        // G1 and the record now holds G2: entryReceived queued nothing, as queryGuid was still
        // set. If the answer's version is G1, it differs from G2 and the resource is queued again;
        // if it is already G2, queryGuid is cleared.
        const vn_guid& wanted = entry.data.record.mediaDescriptionGuid;
        if (!vn_guid_null(&wanted) && !(wanted == info.version)) {
            entry.queryGuid = wanted;
            // Called with mutex held, which the lock order allows: queueMutex comes second.
            shared.enqueue(m_resource);
        } else {
            entry.queryGuid = vn_guid{};
        }
    }

    std::shared_ptr<DeviceList::Shared> m_shared;
    vn_guid m_resource;
};

// Copies the entry's connections, in key order, into what the handler reads.
void publishConnections(Entry* entry) {
    // Rebuilt from scratch, so a connection erased from the map also vanishes from the handler's
    // copy. The caller holds the shared mutex.
    entry->data.connections.clear();
    for (const auto& item : entry->connections)
        entry->data.connections.push_back(item.second.entry);
}

// False, with a line in the log, when the sender is not the account itself. The text is printed by
// length, since from comes with a length of its own.
bool fromOwnAccount(const std::string& own, const char* from, size_t fromLength, const char* what) {
    if (::Xmpp::isExpectedSender(from, fromLength, own.data(), own.size())) return true;
    vn_stdout_printf("Received %*.*s's %s; ignored\n", static_cast<int>(fromLength),
                     static_cast<int>(fromLength), from ? from : "", what);
    return false;
}

// Runs until stopping is set. A GUID in the queue is only a hint: whether a query is still wanted
// is decided from the entry when its turn comes.
void queryThread(std::shared_ptr<DeviceList::Shared> shared) {
    for (;;) {
        vn_guid resource{};
        {
            VnStdUniqueLock hold(shared->queueMutex);
            // The wait gives the mutex up and holds it again when it returns.
            shared->queueReady.wait(hold.native(), [&]() VN_NO_THREAD_SAFETY_ANALYSIS {
                return shared->stopping || !shared->queue.empty();
            });
            // Tested before the queue is read, so GUIDs still waiting at the end are dropped and
            // the destructor does not wait for them to be sent.
            if (shared->stopping) return;
            resource = shared->queue.front();
            shared->queue.pop_front();
        }
        std::string publisher;
        {
            VnStdLock hold(shared->mutex);
            auto it = shared->entries.find(resource);
            // The resource was removed after it was queued, or no query is wanted for it any more.
            if (it == shared->entries.end() || vn_guid_null(&it->second.queryGuid)) continue;
            // Copied so that the mutex is free during the send. The receive thread needs that
            // mutex for items and answers.
            publisher = shared->publisher;
        }
        VnMessages::RequestBuffer<VnControlMessages::kResourceQueryBufferSize> text;
        VnControlMessages::writeResourceQuery(text, resource);
        // A successful send gives the requester away: it deletes itself with the answer, perhaps
        // before sendRequest has returned here.
        auto* requester = new QueryRequester(shared, resource);
        const int sent = VnMessages::sendRequest(
            *shared->xmpp, publisher.empty() ? nullptr : publisher.c_str(), publisher.size(),
            ::Xmpp::IQ_GET, text, "resourceQuery", requester);
        if (sent != VnMessages::VNMSG_OK) {
            delete requester;
            VnStdLock hold(shared->mutex);
            auto it = shared->entries.find(resource);
            // Left set, this GUID would look like a running query, and entryReceived would not ask
            // for the resource again.
            if (it != shared->entries.end()) it->second.queryGuid = vn_guid{};
            continue;
        }
        VnStdLock hold(shared->queueMutex);
        ++shared->queriesSent;
    }
}

}  // namespace

// Merges the devices node into the table. For one item the entries are added or updated as they
// are read, and itemComplete then removes those the item did not name.
class DeviceList::Receiver : public VnControlMessages::DeviceListReceiver {
public:
    explicit Receiver(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    void itemStart(::Xmpp::PubSubReceiverRegistrationInterface* registration, const char* from,
                   size_t fromLength, const char* id, size_t idLength) override {
        const std::string& own = m_shared->ownBareJid;
        if (!::Xmpp::isExpectedSender(from, fromLength, own.data(), own.size())) {
            vn_stdout_printf("Received %*.*s's device list; ignored\n",
                             static_cast<int>(fromLength), static_cast<int>(fromLength),
                             from ? from : "");
            // Stays set for the elements that follow, so that startElement keeps a foreign item
            // from the parser until another item starts.
            m_ignoring = true;
            return;
        }
        m_ignoring = false;
        VnControlMessages::DeviceListReceiver::itemStart(registration, from, fromLength, id,
                                                         idLength);
    }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override {
        if (!m_ignoring)
            VnControlMessages::DeviceListReceiver::startElement(ns, nsLength, name, nameLength,
                                                                attributes, attributeCount);
    }
    void itemReceived(const char*, size_t, const char* serverName) override {
        VnStdLock hold(m_shared->mutex);
        // Cut to at most 255 bytes before the comparison, so a longer name compares equal to its
        // stored form and is not announced anew with each item.
        const std::string name = serverName ? std::string(serverName).substr(0, 255) : "";
        if (name != m_shared->publisher) {
            m_shared->publisher = name;
            // The publisher is also the address the queries go to; the handler is told only when
            // it changes.
            if (m_shared->handler) m_shared->handler->listFrom(name.c_str());
        }
    }
    void entryReceived(const VnControlMessages::ResourceListEntry& record) override {
        VnStdLock hold(m_shared->mutex);
        auto it = m_shared->entries.find(record.guid);
        if (it != m_shared->entries.end()) {
            Entry& entry = it->second;
            entry.onItem = true;
            entry.hasResourceRecord = true;
            // Three conditions: the record names a description, it is not the one last answered,
            // and no query is under way. With V1 answered, a record naming V2 starts a query; a
            // second item naming V2 before the answer does not.
            const bool needQuery = !vn_guid_null(&record.mediaDescriptionGuid) &&
                                   !(entry.data.info.version == record.mediaDescriptionGuid) &&
                                   vn_guid_null(&entry.queryGuid);
            fill(&entry, record);
            if (needQuery) {
                // The handler is not told yet: the answer reports the new record and the new media
                // information together.
                entry.queryGuid = record.mediaDescriptionGuid;
                m_shared->enqueue(record.guid);
            } else if (entry.reported && m_shared->handler) {
                m_shared->handler->entryChanged(entry.data);
            }
            return;
        }
        // First sight of the resource: the handler hears nothing until a query is answered. With a
        // nil description no query is queued, and a later item that names one starts it.
        Entry& entry = m_shared->entries[record.guid];
        fill(&entry, record);
        entry.onItem = true;
        entry.hasResourceRecord = true;
        entry.queryGuid = record.mediaDescriptionGuid;
        if (!vn_guid_null(&entry.queryGuid)) m_shared->enqueue(record.guid);
    }
    void itemComplete() override {
        VnStdLock hold(m_shared->mutex);
        // Removes what the finished item did not name. With A, B and C held and an item naming A
        // and B, C is erased, while A and B lose their mark so that the next item has to name them
        // again. Placeholders known only from a connection stay, since this node has not named
        // them yet.
        for (auto it = m_shared->entries.begin(); it != m_shared->entries.end();) {
            if (it->second.onItem || !it->second.hasResourceRecord) {
                it->second.onItem = false;
                ++it;
                continue;
            }
            if (m_shared->handler) {
                // A participation that ends before its first query is
                // answered still began: the call that joined it learns
                // both, or it would wait for it for good.
                if (!it->second.reported && it->second.data.kind == DeviceEntry::KIND_CONFERENCE) {
                    // Set so that the check below also sends the removal: the handler gets added
                    // and removed in one go, under one lock.
                    it->second.reported = true;
                    m_shared->handler->entryAdded(it->second.data);
                }
                if (it->second.reported) m_shared->handler->entryRemoved(it->second.data);
            }
            it = m_shared->entries.erase(it);
        }
    }
    // With reason 0 the reported entries are removed from the handler's view and the table is
    // emptied; with another reason they stay and the next complete item sweeps them. The publisher
    // is forgotten either way, so the next item that names one calls listFrom even for the same
    // name.
    void subscriptionEnded(uint32_t reason) override {
        VnStdLock hold(m_shared->mutex);
        m_shared->publisher.clear();
        if (reason != 0) return;
        for (auto& item : m_shared->entries) {
            if (item.second.reported && m_shared->handler)
                m_shared->handler->entryRemoved(item.second.data);
        }
        m_shared->entries.clear();
    }

private:
    static void fill(Entry* entry, const VnControlMessages::ResourceListEntry& record) {
        entry->data.record = record;
        entry->data.guid = record.guid;
        entry->data.kind = kindOf(record.type);
        // Bounded by the array size, so a name that fills the array without an end mark is not
        // read past it.
        entry->data.name.assign(record.name, strnlen(record.name, sizeof record.name));
    }

    std::shared_ptr<Shared> m_shared;
    bool m_ignoring = false;  // receive thread
};

// Merges the connections node into the same table, filing each connection under the resource that
// is its source. Marks and sweep work per connection, and the handler sees them as changes of the
// entry.
class DeviceList::ConnectionsReceiver
    : public VnMessages::EntryListReceiver<VnManagementClientMessages::ConnectionListEntryReader,
                                           VnManagementClientMessages::ConnectionListEntry> {
public:
    explicit ConnectionsReceiver(std::shared_ptr<Shared> shared)
        : EntryListReceiver(m_reader,
                            VnMessages::EntryListShape{"connections", "connection",
                                                       &VnMessages::managementClientNamespace,
                                                       "Unexpected element %*.*s when parsing "
                                                       "connection list\n"}),
          m_reader(m_parser),
          m_shared(std::move(shared)) {}

    void itemStart(::Xmpp::PubSubReceiverRegistrationInterface* registration, const char* from,
                   size_t fromLength, const char* id, size_t idLength) override {
        // Set anew by each item; while it is true, startElement passes nothing to the base class.
        m_ignoring = !fromOwnAccount(m_shared->ownBareJid, from, fromLength, "connection list");
        if (!m_ignoring) EntryListReceiver::itemStart(registration, from, fromLength, id, idLength);
    }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override {
        if (!m_ignoring)
            EntryListReceiver::startElement(ns, nsLength, name, nameLength, attributes,
                                            attributeCount);
    }
    void entryReceived(const VnManagementClientMessages::ConnectionListEntry& record) override {
        VnStdLock hold(m_shared->mutex);
        auto it = m_shared->entries.find(record.sourceActiveGuid);
        if (it == m_shared->entries.end()) {
            // A placeholder until the devices node names the source.
            it = m_shared->entries.emplace(record.sourceActiveGuid, Entry{}).first;
            // Only the GUID is known so far. hasResourceRecord stays false, which spares the
            // placeholder in the devices sweep, and as it is not reported the handler does not
            // hear of it.
            it->second.data.guid = record.sourceActiveGuid;
        }
        Entry& entry = it->second;
        // Replaces an earlier record of the connection and marks it as seen. If a connection moves
        // from source S1 to S2, it is filed anew under S2; the old copy under S1 stays unmarked
        // and falls to the sweep.
        entry.connections[record.guid] = Connection{record, true};
        publishConnections(&entry);
        if (entry.reported && m_shared->handler) m_shared->handler->entryChanged(entry.data);
    }
    void itemComplete() override { sweep(false); }
    void subscriptionEnded(uint32_t reason) override {
        // For other reasons the connections are kept until the next complete item.
        if (reason == 0) sweep(true);
    }

private:
    // Drops the connections the item did not name (all of them when all).
    void sweep(bool all) {
        VnStdLock hold(m_shared->mutex);
        for (auto& item : m_shared->entries) {
            Entry& entry = item.second;
            bool changed = false;
            for (auto c = entry.connections.begin(); c != entry.connections.end();) {
                if (c->second.seen && !all) {
                    // Cleared for the next item, which has to name the connection again to keep
                    // it.
                    c->second.seen = false;
                    ++c;
                } else {
                    c = entry.connections.erase(c);
                    changed = true;
                }
            }
            // Entries that lost nothing are skipped, so the sweep causes at most one entryChanged
            // per entry, however many of its connections went.
            if (!changed) continue;
            publishConnections(&entry);
            if (entry.reported && m_shared->handler) m_shared->handler->entryChanged(entry.data);
        }
    }

    // Must stay declared before m_reader, which is constructed from it: members are built in the
    // order of declaration.
    VnManagementClientMessages::ResourceConnectionParametersParser m_parser;
    VnManagementClientMessages::ConnectionListEntryReader m_reader;
    std::shared_ptr<Shared> m_shared;
    bool m_ignoring = false;  // receive thread
};

// The "+notify" features of both nodes, offered while the list lives.
class DeviceList::Features : public ::Xmpp::ServiceDiscoveryFeatureProvider {
public:
    Features(::Xmpp::CommonInterface* xmpp, const std::string& devices,
             const std::string& connections)
        : m_xmpp(xmpp), m_devices(devices + "+notify"), m_connections(connections + "+notify") {
        // Registered last: provideFeatures reads both strings, so they must be complete before the
        // stream knows this object.
        m_registration = m_xmpp->addFeatureProvider(this, true);
    }
    ~Features() override {
        if (m_registration) m_xmpp->removeFeatureProvider(m_registration, true);
    }
    void provideFeatures(::Xmpp::ServiceDiscoveryInterface* discovery,
                         ::Xmpp::FeatureCollector* collector) override {
        // Each feature is the node name followed by "+notify".
        discovery->addFeature(m_devices.c_str(), collector);
        discovery->addFeature(m_connections.c_str(), collector);
    }

private:
    ::Xmpp::CommonInterface* const m_xmpp;
    const std::string m_devices, m_connections;
    ::Xmpp::FeatureProviderRegistration* m_registration = nullptr;
};

DeviceList::DeviceList(DeviceListEventHandler* handler, ::Xmpp::CommonInterface* xmpp,
                       const char* ownBareJid)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->handler = handler;
    m_shared->xmpp = xmpp;
    m_shared->ownBareJid = ownBareJid ? ownBareJid : "";
    // The receivers and the thread are created before the early return below, because the
    // destructor uses them without a check.
    m_receiver = std::make_unique<Receiver>(m_shared);
    m_connections = std::make_unique<ConnectionsReceiver>(m_shared);
    m_queryThread = std::thread(queryThread, m_shared);
    char devices[512], connections[512];
    // nodeName's result must be below the buffer size: with 512 bytes, 511 is accepted and 512 is
    // refused. A cut name would subscribe to another node.
    const bool fit =
        VnMessages::nodeName(devices, sizeof devices, VnControlMessages::kDeviceListNodePath) <
            sizeof devices &&
        VnMessages::nodeName(connections, sizeof connections, kConnectionListNodePath) <
            sizeof connections;
    // Without a stream or with a name too long the list stays empty; the query thread then just
    // waits for the destructor.
    if (!xmpp || !fit) return;
    m_receiver->subscribe(*xmpp, devices, nullptr, 0);
    m_connections->subscribe(*xmpp, connections, nullptr, 0);
    m_features = std::make_unique<Features>(xmpp, devices, connections);
}

// The order matters: first the inputs are shut off, then the handler is detached, then the thread
// is stopped. No lock is held at the join, because the query thread may need either mutex to
// finish its round.
DeviceList::~DeviceList() {
    m_features.reset();
    m_receiver->unsubscribe();
    m_connections->unsubscribe();
    {
        VnStdLock hold(m_shared->mutex);
        // Taking the mutex waits for a handler call in progress. Answers that come later find null
        // and return, so the handler may go once the destructor has returned.
        m_shared->handler = nullptr;
        m_shared->entries.clear();
    }
    {
        VnStdLock hold(m_shared->queueMutex);
        // Set under queueMutex, so the query thread cannot test the condition, miss the change and
        // then sleep through the notification.
        m_shared->stopping = true;
    }
    m_shared->queueReady.notify_all();
    // May wait for a request that is just being sent.
    m_queryThread.join();
}

size_t DeviceList::entryCount() const {
    VnStdLock hold(m_shared->mutex);
    return m_shared->entries.size();
}

// Counts by walking the table under the lock. It is below entryCount while entries await their
// first answer or are mere placeholders.
size_t DeviceList::reportedCount() const {
    VnStdLock hold(m_shared->mutex);
    size_t count = 0;
    for (const auto& item : m_shared->entries) count += item.second.reported ? 1 : 0;
    return count;
}

// Three outcomes: false for an unknown GUID; true with *hasInfo false for an entry not yet
// answered; true with *hasInfo true and a copy in *out. Both pointers may be null. The copy stays
// valid after the lock is released, whatever happens to the entry.
bool DeviceList::findResourceInfo(const vn_guid& guid, bool* hasInfo,
                                  VnControlMessages::ResourceInfo* out) {
    // Set before the lookup, so the early returns leave a defined value; *out is left untouched by
    // them.
    if (hasInfo) *hasInfo = false;
    VnStdLock hold(m_shared->mutex);
    auto it = m_shared->entries.find(guid);
    if (it == m_shared->entries.end()) return false;
    // An entry is reported once a query about it was answered.
    if (!it->second.reported) return true;
    if (hasInfo) *hasInfo = true;
    if (out) *out = it->second.data.info;
    return true;
}

size_t DeviceList::queriesSent() const {
    // The counter is guarded by queueMutex, not by the mutex of the table.
    VnStdLock hold(m_shared->queueMutex);
    return m_shared->queriesSent;
}

}  // namespace VnControl
}  // namespace ClientCore
