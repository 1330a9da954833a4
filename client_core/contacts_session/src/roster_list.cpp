/*
 * Tracks the account's contacts, the resources each has online and what those clients support, and
 * reports changes to a handler. Roster items create and remove entries, and presences add and
 * remove their resources. A presence's capabilities key is looked up in memory, then in the store,
 * and otherwise asked for by a DiscoQuery whose answer comes back through discoAnswered. State
 * changes under m_mutex, while handler calls are made after it is released, from reports that
 * share ownership of their entries. m_busy counts report batches and queries in flight, so a
 * destroyed list is deleted only when the last of them ends.
 */
#include "client_core/contacts_session/roster_list.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/data_structures/vn_codecs.h"
#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/vn_mutex.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/roster.h"
#include "protocols/xmpp/service_discovery.h"

namespace ClientCore {
namespace Xmpp {
namespace {

// Returns the full length of the text even when it was cut, so a caller can detect truncation: 10
// characters into a buffer of 8 copy 7 and return 10. With a null buffer or size zero it only
// measures.
size_t copyOut(char* buffer, size_t size, const std::string& text) {
    if (buffer && size) {
        size_t n = std::min(text.size(), size - 1);
        memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}

// Folds ASCII letters only and independently of the locale; other bytes must match exactly.
bool equalsNoCase(const char* a, size_t aLength, const std::string& b) {
    if (aLength != b.size()) return false;
    for (size_t i = 0; i < aLength; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Plain data of one resource. The getters take no lock, so they are to be read while the list's
// mutex is held, as it is during the enumerations that hand resources out.
class RosterListResource : public RosterListResourceInterface {
public:
    explicit RosterListResource(std::string name) : m_name(std::move(name)) {}
    uint32_t getState() const override { return m_state; }
    size_t getName(char* buffer, size_t size) const override {
        return copyOut(buffer, size, m_name);
    }
    uint64_t getServices() const override { return m_services; }
    uint32_t getClientType() const override { return m_clientType; }

    std::string m_name;
    // The show value of the last presence. A resource in an entry's map has a nonzero state, since
    // show 0 erases it.
    uint32_t m_state = 0;
    int8_t m_priority = 0;
    std::string m_status;
    // Stays zero, like the client type, until the resource's capabilities are known.
    uint64_t m_services = 0;
    uint32_t m_clientType = 0;
};

// Reads take the list's mutex: a disco answer may change a resource on
// another thread while the user models read the entry they were given.
class RosterListEntry : public RosterListEntryInterface {
public:
    RosterListEntry(std::string jid, VnNamedMutex* mutex) : m_jid(std::move(jid)), m_mutex(mutex) {}
    uint32_t getState() const override {
        VnNamedMutexLock hold(*m_mutex);
        uint32_t state = 0;
        // The highest value among the resources stands for the contact, the same order findFullJid
        // uses to choose one. Without resources the state is 0, which is offline.
        for (const auto& r : m_resources) state = std::max(state, r.second->m_state);
        return state;
    }
    uint32_t getClientType() const override {
        VnNamedMutexLock hold(*m_mutex);
        uint32_t type = 0;
        for (const auto& r : m_resources) type = std::max(type, r.second->m_clientType);
        return type;
    }
    size_t getJid(char* buffer, size_t size) const override {
        return copyOut(buffer, size, m_jid);  // never changes
    }
    // A push may rename the item while the user models read it.
    size_t getName(char* buffer, size_t size) const override {
        VnNamedMutexLock hold(*m_mutex);
        return copyOut(buffer, size, m_name);
    }
    // The union over all resources: if one offers bit 1 and another bit 2 the result is 3,
    // although no single resource has both.
    uint64_t getServices() const override {
        VnNamedMutexLock hold(*m_mutex);
        return servicesLocked();
    }
    // For callers that already hold the list's mutex, such as RosterList::getServices; getServices
    // above would take it again.
    uint64_t servicesLocked() const {
        uint64_t services = 0;
        for (const auto& r : m_resources) services |= r.second->m_services;
        return services;
    }
    // The visitor runs with the list's mutex held. It gets pointers the entry owns, which stay
    // good only until the resource is erased.
    void enumerateResources(RosterListEntryEnumerator* visitor) const override {
        if (!visitor) return;
        VnNamedMutexLock hold(*m_mutex);
        for (const auto& r : m_resources) visitor->visit(nullptr, r.second.get());
    }

    // Must stay constant: the keys of the list's m_byJid are views of this text.
    const std::string m_jid;
    std::string m_name;  // the roster item's; empty when it has none
    std::map<std::string, std::unique_ptr<RosterListResource>> m_resources;

private:
    // Points into the list, so the locking readers must not be called on an entry that outlives
    // it. Destroying such an entry is fine, as that takes no lock.
    VnNamedMutex* const m_mutex;  // the list's
};

// What the list needs from a full capabilities record: the matched service bits and the client
// type of the first identity.
struct CachedCapabilities {
    uint64_t services;
    uint32_t clientType;
};

class RosterList;

// One disco#info query in flight: knows the key and the resource it asked.
class DiscoQuery : public ::Xmpp::ServiceDiscoveryResponseHandler {
public:
    DiscoQuery(RosterList* list, std::string key, std::string ver)
        : m_list(list), m_key(std::move(key)), m_ver(std::move(ver)) {}
    void infoReceived(const char* from, size_t fromLength, const char* node, size_t nodeLength,
                      const ::Xmpp::DiscoIdentity* identities, uint32_t identityCount,
                      const char (*features)[128], uint32_t featureCount) override;
    void itemReceived(const char*, size_t, const char*, size_t, const char*, size_t, const char*,
                      size_t, const char*, size_t) override {}
    void queryFailed() override;
    // An item list is no answer to an info query, so it ends the query as a failure, which also
    // frees it.
    void itemsComplete(const char*, size_t, const char*, size_t) override { queryFailed(); }

    // Stays valid while the query is in flight, because the query holds one count of the list's
    // m_busy.
    RosterList* const m_list;
    const std::string m_key;
    // Kept beside the key because the answer's hash is compared with ver alone, without the node.
    const std::string m_ver;
};

enum ReportKind {
    REPORT_ADDED,
    REPORT_REMOVED,
    REPORT_AVAILABLE,
    REPORT_UNAVAILABLE,
    REPORT_PRESENCE,
    REPORT_COMPLETE
};

// A report owns a share of its entry: reports are delivered after the list's
// mutex is released, and another thread's batch may remove the entry meanwhile.
struct Report {
    ReportKind kind = REPORT_ADDED;
    std::shared_ptr<const RosterListEntry> entry;
};

class RosterList : public RosterListInterface, public ::Xmpp::RosterEventHandler {
public:
    RosterList(RosterListEventHandler* handler, ::Xmpp::CommonInterface* xmpp,
               RosterListDataStore* store)
        : m_handler(handler), m_xmpp(xmpp), m_store(store) {}

    bool init() {
        if (!m_mutex.handle()) return false;
        ::Xmpp::RosterInterface* roster = ::Xmpp::createRoster(m_xmpp, this);
        VnNamedMutexLock hold(m_mutex);
        // The roster was made before the lock was taken because it receives this object as its
        // handler, and the handler methods take the mutex themselves.
        m_roster = roster;
        return m_roster != nullptr;
    }

    // --- RosterListInterface ----------------------------------------------
    void destroy() override {
        ::Xmpp::RosterInterface* roster;
        {
            VnNamedMutexLock hold(m_mutex);
            // Taken out of the member under the mutex, so that addToRoster and removeFromRoster
            // find null from here on and cannot use a roster that is being destroyed. The roster's
            // own destroy then runs without the mutex, which its callbacks into this list would
            // need.
            roster = m_roster;
            m_roster = nullptr;
        }
        if (roster) roster->destroy();
        bool deleteNow;
        {
            VnNamedMutexLock hold(m_mutex);
            // Set after the roster is gone. From now on beginReports refuses new batches, and if
            // something is still busy the last one to finish deletes the list.
            m_destroying = true;
            deleteNow = m_busy == 0;
        }
        if (deleteNow) delete this;
    }

    void setModelLogging(bool on) override {
        VnNamedMutexLock hold(m_mutex);
        m_modelLogging = on;
    }

    // Sets the roster item first and then asks for the contact's presence. The result tells only
    // whether the subscription request was sent. The entry itself appears later, when the roster
    // reports the item through itemReceived.
    bool addToRoster(const char* jid, const char* name) override {
        if (!jid || !*jid) return false;
        {
            VnNamedMutexLock hold(m_mutex);
            if (!m_roster) return false;
            // Called under the mutex so that destroy cannot take the roster away during the call.
            m_roster->setItem(jid, name, nullptr, 0);
        }
        char id[::Xmpp::kIqIdLength];
        ::Xmpp::generateIqId(id, sizeof id);
        return m_xmpp->sendPresenceSubscribe(jid, strlen(jid), id, ::Xmpp::kIqIdLength);
    }

    // Only asks the roster to remove the item; the entry goes when itemReceived reports it without
    // a subscription.
    bool removeFromRoster(const char* jid) override {
        if (!jid || !*jid) return false;
        VnNamedMutexLock hold(m_mutex);
        return m_roster && m_roster->removeItem(jid);
    }

    void presenceReceived(const char* bareJid, size_t bareJidLength, const char* resource,
                          size_t resourceLength, const ::Xmpp::PresenceDetails* presence,
                          const ::Xmpp::CapsInfo* caps) override;

    // The entry's own enumeration would take the list's mutex a second time.
    void enumerateOwnResources(RosterListEntryEnumerator* visitor) override {
        if (!visitor) return;
        VnNamedMutexLock hold(m_mutex);
        if (!m_local) return;
        for (const auto& r : m_local->m_resources) visitor->visit(nullptr, r.second.get());
    }

    // The visitor gets each entry with a null resource, the reverse of the resource enumerations.
    // It runs with the mutex held, and the pointers belong to the list. The account's own entry is
    // not among them.
    void enumerateEntries(RosterListEntryEnumerator* visitor) override {
        VnNamedMutexLock hold(m_mutex);
        if (!visitor) return;
        for (const auto& e : m_entries) visitor->visit(e.second.get(), nullptr);
    }

    // Being in the map is enough to count as online, since a presence with show 0 erases the
    // resource. False before rosterRequested has made the own entry.
    bool isOwnResourceOnline(const char* resource, size_t length) override {
        VnNamedMutexLock hold(m_mutex);
        return m_local && resource &&
               m_local->m_resources.count(std::string(resource, length)) != 0;
    }

    bool findFullJid(char* out, size_t size, const char* jid, size_t length, uint32_t servicesLow,
                     uint32_t servicesHigh) override;
    uint64_t getServices(const char* jid, size_t length) override;

    // --- Xmpp::RosterEventHandler -------------------------------------------
    void itemReceived(const char* jid, size_t jidLength, const char* name, size_t nameLength,
                      uint32_t subscription, const char* const*, uint32_t) override;
    void subscriptionPending(const char*, size_t) override {}
    void rosterComplete() override {
        // Carries no entry, so the handler is called directly, but still inside a busy count: the
        // handler may destroy the list during the call, and the delete then waits for endReports.
        if (!beginReports()) return;
        m_handler->rosterComplete();
        endReports({});
    }
    void rosterRequested() override {
        char bare[257];
        size_t n = m_xmpp->getBareJid(bare, sizeof bare);
        // getBareJid can return a length beyond the buffer; the copy then holds at most 256
        // characters.
        if (n >= sizeof bare) n = sizeof bare - 1;
        VnNamedMutexLock hold(m_mutex);
        // A new roster request starts the own entry afresh, without the resources of an earlier
        // session.
        m_local.reset(new RosterListEntry(std::string(bare, n), &m_mutex));
    }
    void connectionDown(uint32_t reason) override;

    // --- disco answers ------------------------------------------------------
    void discoAnswered(DiscoQuery* query, const char* from, size_t fromLength,
                       const ::Xmpp::DiscoIdentity* identities, uint32_t identityCount,
                       const char (*features)[128], uint32_t featureCount);
    void discoFailed(DiscoQuery* query);

private:
    // Private so that the list can only delete itself, in destroy or when the last busy count is
    // given back.
    ~RosterList() override = default;

    // Takes one busy count for a batch of reports; false while destroying.
    bool beginReports() {
        VnNamedMutexLock hold(m_mutex);
        if (m_destroying) return false;
        ++m_busy;
        return true;
    }
    // Ends a batch: frees the removed entries and the list itself when it
    // was destroyed meanwhile.
    void endReports(std::vector<std::shared_ptr<RosterListEntry>> removed) {
        removed.clear();
        bool deleteNow;
        {
            VnNamedMutexLock hold(m_mutex);
            deleteNow = --m_busy == 0 && m_destroying;
        }
        // The mutex is a member, so the delete must wait until the lock above has ended. Callers
        // must not touch the list after endReports.
        if (deleteNow) delete this;
    }
    void deliver(const std::vector<Report>& reports) { deliver(reports.data(), reports.size()); }
    // Must be called without the mutex, because the handler may call back into the list or read an
    // entry, and both take it. Reports go out in the order they were made; a count of zero does
    // nothing.
    void deliver(const Report* reports, size_t count) {
        for (const Report* report = reports; report != reports + count; ++report) {
            switch (report->kind) {
                case REPORT_ADDED:
                    m_handler->entryAdded(report->entry.get());
                    break;
                case REPORT_REMOVED:
                    m_handler->entryRemoved(report->entry.get());
                    break;
                case REPORT_AVAILABLE:
                    m_handler->entryAvailable(report->entry.get());
                    break;
                case REPORT_UNAVAILABLE:
                    m_handler->entryUnavailable(report->entry.get());
                    break;
                case REPORT_PRESENCE:
                    m_handler->entryPresenceChanged(report->entry.get());
                    break;
                case REPORT_COMPLETE:
                    m_handler->rosterComplete();
                    break;
            }
        }
    }
    bool lookupCapabilities(const std::string& key, CachedCapabilities* out) VN_REQUIRES(m_mutex);
    using EntryMap = std::map<std::string, std::shared_ptr<RosterListEntry>, std::less<>>;
    // A miss gives m_entries.end() and not the end of the hash map, so callers compare with the
    // map they then use. The JID must match byte for byte.
    EntryMap::iterator findEntry(std::string_view jid) VN_REQUIRES(m_mutex) {
        auto found = m_byJid.find(jid);
        return found == m_byJid.end() ? m_entries.end() : found->second;
    }
    void changeDump() VN_REQUIRES(m_mutex);

    RosterListEventHandler* const m_handler;
    ::Xmpp::CommonInterface* const m_xmpp;
    // May be null; capabilities are then remembered only as long as the list lives.
    RosterListDataStore* const m_store;
    VnNamedMutex m_mutex{"m_rosterListMutex"};
    ::Xmpp::RosterInterface* m_roster VN_GUARDED_BY(m_mutex) = nullptr;
    bool m_destroying VN_GUARDED_BY(m_mutex) = false;
    // Disco queries in flight plus report batches being delivered.
    uint32_t m_busy VN_GUARDED_BY(m_mutex) = 0;
    bool m_modelLogging VN_GUARDED_BY(m_mutex) = false;
    // Found by bare JID without building a string (std::less<>): a lookup
    // per presence and per answered capabilities query.
    EntryMap m_entries VN_GUARDED_BY(m_mutex);
    // The same entries by the JID text they keep: a lookup per report costs
    // a hash, not a walk of string compares down the tree.
    std::unordered_map<std::string_view, EntryMap::iterator> m_byJid VN_GUARDED_BY(m_mutex);
    // The account's own entry, kept apart from the contacts. Null until the roster is requested
    // and again after connectionDown with reason 0.
    std::shared_ptr<RosterListEntry> m_local VN_GUARDED_BY(m_mutex);
    // By "node#ver". Holds answers that matched their ver and records read from the store; nothing
    // is removed while the list lives.
    std::map<std::string, CachedCapabilities> m_cache VN_GUARDED_BY(m_mutex);
    // Keys with a query in flight, and the full JIDs waiting for each.
    std::map<std::string, std::vector<std::string>> m_pending VN_GUARDED_BY(m_mutex);
    // A presence's capabilities key is built here: its room is kept from
    // one presence to the next.
    std::string m_keyScratch VN_GUARDED_BY(m_mutex);
};

void DiscoQuery::infoReceived(const char* from, size_t fromLength, const char*, size_t,
                              const ::Xmpp::DiscoIdentity* identities, uint32_t identityCount,
                              const char (*features)[128], uint32_t featureCount) {
    m_list->discoAnswered(this, from, fromLength, identities, identityCount, features,
                          featureCount);
    // The list may have deleted itself inside discoAnswered, so m_list must not be used after that
    // call. The same holds in queryFailed.
    delete this;
}

void DiscoQuery::queryFailed() {
    m_list->discoFailed(this);
    delete this;
}

void RosterList::itemReceived(const char* jid, size_t jidLength, const char* name,
                              size_t nameLength, uint32_t subscription, const char* const*,
                              uint32_t) {
    if (!beginReports()) return;
    Report report;
    bool reporting = false;
    std::vector<std::shared_ptr<RosterListEntry>> removed;
    {
        VnNamedMutexLock hold(m_mutex);
        auto it = findEntry(std::string_view(jid, jidLength));
        if (subscription == ::Xmpp::ROSTER_SUBSCRIPTION_NONE) {
            // The roster reports a removal as an item without subscription.
            if (it != m_entries.end()) {
                // The report takes its share before the entry is moved out of the map below.
                report = {REPORT_REMOVED, it->second};
                reporting = true;
                // Must come before the move and the erase: the key is a view of the entry's own
                // JID, and the entry can no longer be reached through the iterator once it is
                // moved.
                m_byJid.erase(std::string_view(it->second->m_jid));
                removed.push_back(std::move(it->second));
                m_entries.erase(it);
                changeDump();
            }
        } else {
            // A push for a known JID keeps its resources and reports the
            // stored entry again.
            if (it == m_entries.end()) {
                std::string key(jid, jidLength);
                auto made = std::make_shared<RosterListEntry>(key, &m_mutex);
                it = m_entries.emplace(std::move(key), std::move(made)).first;
                // The view refers to the entry's constant JID on the heap, and map iterators
                // survive other inserts and erases, so both stay good until this entry is removed.
                m_byJid.emplace(std::string_view(it->second->m_jid), it);
            }
            // A push without a name clears the earlier one.
            it->second->m_name.assign(name ? name : "", name ? nameLength : 0);
            changeDump();
            report = {REPORT_ADDED, it->second};
            reporting = true;
        }
    }
    if (reporting) deliver(&report, 1);
    endReports(std::move(removed));
}

void RosterList::connectionDown(uint32_t reason) {
    // A lost connection keeps everything for the next session to refresh.
    if (reason != 0) return;
    if (!beginReports()) return;
    std::vector<Report> reports;
    std::vector<std::shared_ptr<RosterListEntry>> removed;
    {
        VnNamedMutexLock hold(m_mutex);
        m_local.reset();
        for (auto& e : m_entries) {
            // Copied before the move on the next line, which leaves an empty pointer in the map.
            reports.push_back({REPORT_REMOVED, e.second});
            removed.push_back(std::move(e.second));
        }
        // The index goes first, since its iterators and key views refer to the entries. They are
        // still alive here through the reports and the removed list.
        m_byJid.clear();
        m_entries.clear();
    }
    deliver(reports);
    endReports(std::move(removed));
}

// Tries the memory cache and then the store. A record found in the store is reduced to services
// and client type and cached, so the store is read once for a known key; a miss is not remembered.
// Called with the mutex held.
bool RosterList::lookupCapabilities(const std::string& key, CachedCapabilities* out) {
    auto it = m_cache.find(key);
    if (it != m_cache.end()) {
        *out = it->second;
        return true;
    }
    if (!m_store) return false;
    std::unique_ptr<CapabilitiesRecord> record(new CapabilitiesRecord());
    if (!m_store->lookup(key.c_str(), record.get())) return false;
    // The store is an interface with other possible implementations, so counts and terminators are
    // enforced here before the arrays are read.
    record->identityCount = std::min(record->identityCount, CapabilitiesRecord::kMaxIdentities);
    record->featureCount = std::min(record->featureCount, CapabilitiesRecord::kMaxFeatures);
    CachedCapabilities found{0, 0};
    if (record->identityCount) {
        ::Xmpp::DiscoIdentity identity{};
        memcpy(identity.category, record->identities[0].category, sizeof identity.category);
        memcpy(identity.type, record->identities[0].type, sizeof identity.type);
        identity.category[sizeof identity.category - 1] = '\0';
        identity.type[sizeof identity.type - 1] = '\0';
        found.clientType = ::Xmpp::clientTypeFromIdentity(&identity);
    }
    for (uint32_t i = 0; i < record->featureCount; ++i) record->features[i][127] = '\0';
    // Services are matched again from the feature names, so the store need not hold the bit
    // values, which belong to the running program.
    found.services = m_xmpp->matchServices(record->features, record->featureCount);
    m_cache[key] = found;
    *out = found;
    return true;
}

void RosterList::presenceReceived(const char* bareJid, size_t bareJidLength, const char* resource,
                                  size_t resourceLength, const ::Xmpp::PresenceDetails* presence,
                                  const ::Xmpp::CapsInfo* caps) {
    if (!bareJid || !presence) return;
    if (!beginReports()) return;
    // At most an availability change and the presence itself.
    Report reports[2];
    size_t reportCount = 0;
    std::string queryTo, queryNode, queryVer;
    {
        VnNamedMutexLock hold(m_mutex);
        std::shared_ptr<RosterListEntry> entry;
        bool local = false;
        // The own account is tested before the roster and without regard to ASCII case. Its
        // presences update m_local but produce no reports.
        if (m_local && equalsNoCase(bareJid, bareJidLength, m_local->m_jid)) {
            entry = m_local;
            local = true;
            vn_stdout_printf("Got our own presence for resource %*.*s\n",
                             static_cast<int>(resourceLength), static_cast<int>(resourceLength),
                             resource ? resource : "");
        } else {
            auto it = findEntry(std::string_view(bareJid, bareJidLength));
            if (it != m_entries.end()) entry = it->second;
        }
        if (!entry) {
            vn_stdout_printf("Got presence for unknown JID %*.*s\n",
                             static_cast<int>(bareJidLength), static_cast<int>(bareJidLength),
                             bareJid);
        } else {
            // Compared with the state after the change to find the first resource arriving or the
            // last one leaving. A contact's first resource reports AVAILABLE and then PRESENCE; a
            // second one reports only PRESENCE.
            bool hadResource = !entry->m_resources.empty();
            if (resource && resourceLength) {
                std::string name(resource, resourceLength);
                if (presence->show != 0) {
                    auto& slot = entry->m_resources[name];
                    // A known resource keeps its object, and with it the services and client type
                    // learned earlier, until new capabilities replace them.
                    if (!slot) slot.reset(new RosterListResource(name));
                    slot->m_state = presence->show;
                    slot->m_priority = presence->priority;
                    slot->m_status = presence->status ? presence->status : "";
                    const char* node = caps && caps->node ? caps->node : "";
                    const char* ver = caps && caps->ver ? caps->ver : "";
                    if (*node || *ver) {
                        std::string& key = m_keyScratch;
                        // Node "app" with ver "x1=" gives "app#x1=", the key for the cache and the
                        // store and also the node asked in the query.
                        key.assign(node).append(1, '#').append(ver);
                        CachedCapabilities known{0, 0};
                        if (lookupCapabilities(key, &known)) {
                            slot->m_services = known.services;
                            slot->m_clientType = known.clientType;
                        } else {
                            std::string full;
                            full.reserve(entry->m_jid.size() + 1 + name.size());
                            full.append(entry->m_jid).append(1, '/').append(name);
                            if (full.size() > 321) full.resize(321);
                            auto pending = m_pending.find(key);
                            if (pending != m_pending.end()) {
                                // One query per key: the answer serves every
                                // resource that announced it meanwhile.
                                pending->second.push_back(full);
                            } else if (key.size() <= 167) {
                                // Marks the key as asked while the mutex is still held, so another
                                // thread's presence with the same key joins the list and sends no
                                // second query. A key longer than 167 characters is not asked for
                                // at all.
                                m_pending[key].push_back(full);
                                queryTo = full;
                                queryNode = key;
                                queryVer = ver;
                                // This count belongs to the query, not to the batch. It is taken
                                // before the mutex is released, so the list cannot be deleted
                                // between here and the answer; discoAnswered or discoFailed gives
                                // it back.
                                ++m_busy;
                            }
                        }
                    }
                } else {
                    // Show 0 means that this resource has gone offline.
                    entry->m_resources.erase(name);
                }
            } else {
                // A presence without a resource speaks for the whole contact and drops all its
                // resources.
                entry->m_resources.clear();
            }
            if (!local) {
                bool hasResource = !entry->m_resources.empty();
                if (hasResource != hadResource)
                    reports[reportCount++] = {hasResource ? REPORT_AVAILABLE : REPORT_UNAVAILABLE,
                                              entry};
                // Moving is allowed because this is the last use of entry; the availability report
                // above made its own copy.
                reports[reportCount++] = {REPORT_PRESENCE, std::move(entry)};
            }
            changeDump();
        }
    }
    deliver(reports, reportCount);
    // Sent after the mutex is released, since a failure leads straight into discoFailed, which
    // takes it. Sending after deliver also lets the handler hear of this presence before the
    // answer reports the resource again.
    if (!queryTo.empty()) {
        DiscoQuery* query = new DiscoQuery(this, queryNode, queryVer);
        if (!m_xmpp->sendDiscoInfoQuery(queryTo.data(), queryTo.size(), queryNode.data(),
                                        queryNode.size(), query)) {
            // A refused send takes the normal failure path: the key leaves m_pending, the busy
            // count is returned and the query deletes itself. The batch's own count keeps the list
            // alive until endReports.
            query->queryFailed();
        }
    }
    endReports({});
}

// Applies an answer to the resources waiting for its key. There is no beginReports here, because
// the count taken when the query was made already protects the list, and this method returns it at
// the end.
void RosterList::discoAnswered(DiscoQuery* query, const char* from, size_t fromLength,
                               const ::Xmpp::DiscoIdentity* identities, uint32_t identityCount,
                               const char (*features)[128], uint32_t featureCount) {
    uint64_t services = m_xmpp->matchServices(features, featureCount);
    uint32_t clientType =
        identityCount ? static_cast<uint32_t>(::Xmpp::clientTypeFromIdentity(&identities[0])) : 0;
    // Only an answer whose features hash to the announced ver speaks for
    // every entity with that key; anything else is the answering resource's
    // own.
    uint8_t digest[20] = {};
    ::Xmpp::computeCapsHash(digest, 1, identities, identityCount, features, featureCount);
    // The 20 digest bytes take 28 base64 characters with padding, which fit here. A ver of another
    // length fails the comparison before any bytes are compared.
    char expected[32];
    size_t expectedLength = vn_base64_encode(expected, sizeof expected, digest, sizeof digest);
    bool verified = query->m_ver.size() == expectedLength &&
                    memcmp(query->m_ver.data(), expected, expectedLength) == 0;

    std::vector<Report> reports;
    bool deleteNow = false;
    bool reporting = false;
    {
        VnNamedMutexLock hold(m_mutex);
        std::vector<std::string> waiting;
        auto pending = m_pending.find(query->m_key);
        if (pending != m_pending.end()) {
            // The key stops being pending whatever the answer is worth. After a matching answer
            // the next presence finds it in the cache; after any other it asks again.
            waiting.swap(pending->second);
            m_pending.erase(pending);
        }
        if (verified) {
            m_cache[query->m_key] = CachedCapabilities{services, clientType};
            if (m_store) {
                std::unique_ptr<CapabilitiesRecord> record(new CapabilitiesRecord());
                record->identityCount = std::min(identityCount, CapabilitiesRecord::kMaxIdentities);
                for (uint32_t i = 0; i < record->identityCount; ++i) {
                    // The fields are copied at fixed widths of 32, 32 and 128 bytes, so the arrays
                    // in both structures must be at least that long.
                    memcpy(record->identities[i].category, identities[i].category, 32);
                    memcpy(record->identities[i].type, identities[i].type, 32);
                    memcpy(record->identities[i].name, identities[i].name, 128);
                }
                record->featureCount = std::min(featureCount, CapabilitiesRecord::kMaxFeatures);
                for (uint32_t i = 0; i < record->featureCount; ++i)
                    memcpy(record->features[i], features[i], 128);
                // Called with the list's mutex held, so a store must not call back into the list.
                m_store->store(query->m_key.c_str(), *record);
            }
        } else {
            // Without a matching hash the other waiting resources are dropped from the list and
            // keep the services they had.
            waiting.assign(1, std::string(from ? from : "", from ? fromLength : 0));
        }
        // A list being destroyed still caches and stores the answer but changes no resource and
        // reports nothing.
        if (!m_destroying) {
            for (const std::string& full : waiting) {
                const char* bare;
                size_t bareLength;
                const char* resource;
                size_t resourceLength;
                ::Xmpp::splitJidBare(full.data(), full.size(), &bare, &bareLength, &resource,
                                     &resourceLength);
                if (!resource || !resourceLength) continue;
                auto it = findEntry(std::string_view(bare, bareLength));
                // The contact or the resource may have gone while the query was in flight; such a
                // waiter is skipped.
                if (it == m_entries.end()) continue;
                auto r = it->second->m_resources.find(std::string(resource, resourceLength));
                if (r == it->second->m_resources.end()) continue;
                r->second->m_services = services;
                r->second->m_clientType = clientType;
                // One report for each resource updated, so a contact with two waiting resources is
                // reported twice.
                reports.push_back({REPORT_PRESENCE, it->second});
            }
            if (!reports.empty()) changeDump();
            reporting = true;
        }
    }
    if (reporting) deliver(reports);
    {
        VnNamedMutexLock hold(m_mutex);
        deleteNow = --m_busy == 0 && m_destroying;
    }
    // Deleted outside the lock's scope, as in endReports, because the mutex is a member.
    if (deleteNow) delete this;
}

// Forgets all JIDs waiting for the key. Their resources keep the services they had and nothing is
// reported.
void RosterList::discoFailed(DiscoQuery* query) {
    bool deleteNow;
    {
        VnNamedMutexLock hold(m_mutex);
        // The next presence with this key asks again.
        m_pending.erase(query->m_key);
        deleteNow = --m_busy == 0 && m_destroying;
    }
    if (deleteNow) delete this;
}

// Finds a full JID whose resource offers all the required services. A full JID is only checked and
// copied back as given; for a bare one the best matching resource is chosen. The services must
// come together in one resource, unlike the union getServices returns for a bare JID. A result too
// long for the buffer is cut and still returns true.
bool RosterList::findFullJid(char* out, size_t size, const char* jid, size_t length,
                             uint32_t servicesLow, uint32_t servicesHigh) {
    if (!jid || !out || !size) return false;
    // High word 1 and low word 2 give 0x100000002. With both zero every resource qualifies.
    uint64_t required = (static_cast<uint64_t>(servicesHigh) << 32) | servicesLow;
    const char* bare;
    size_t bareLength;
    const char* resource;
    size_t resourceLength;
    ::Xmpp::splitJidBare(jid, length, &bare, &bareLength, &resource, &resourceLength);
    VnNamedMutexLock hold(m_mutex);
    auto it = findEntry(std::string_view(bare, bareLength));
    if (it == m_entries.end()) return false;
    const RosterListEntry& entry = *it->second;
    if (resource && resourceLength) {
        auto r = entry.m_resources.find(std::string(resource, resourceLength));
        if (r == entry.m_resources.end() || (r->second->m_services & required) != required)
            return false;
        copyOut(out, size, std::string(jid, length));
        return true;
    }
    // State decides before priority: state 3 with priority 0 beats state 2 with priority 10.
    // Priority only separates resources of equal state.
    const RosterListResource* best = nullptr;
    for (const auto& r : entry.m_resources) {
        const RosterListResource& candidate = *r.second;
        if ((candidate.m_services & required) != required) continue;
        // Name order decides ties: the first one found stays.
        if (!best || candidate.m_state > best->m_state ||
            (candidate.m_state == best->m_state && candidate.m_priority > best->m_priority))
            best = &candidate;
    }
    if (!best) return false;
    copyOut(out, size, entry.m_jid + "/" + best->m_name);
    return true;
}

// A full JID gives the services of that resource and a bare one the union of all its resources.
// Unknown contacts and resources give 0, the same as a client whose capabilities are not known
// yet.
uint64_t RosterList::getServices(const char* jid, size_t length) {
    if (!jid) return 0;
    const char* bare;
    size_t bareLength;
    const char* resource;
    size_t resourceLength;
    ::Xmpp::splitJidBare(jid, length, &bare, &bareLength, &resource, &resourceLength);
    VnNamedMutexLock hold(m_mutex);
    auto it = findEntry(std::string_view(bare, bareLength));
    if (it == m_entries.end()) return 0;
    if (resource && resourceLength) {
        auto r = it->second->m_resources.find(std::string(resource, resourceLength));
        return r == it->second->m_resources.end() ? 0 : r->second->m_services;
    }
    return it->second->servicesLocked();
}

// Prints the whole contact list after a change, but only while model logging is on. It reads the
// resources directly, so the caller must hold the mutex.
void RosterList::changeDump() {
    if (!m_modelLogging) return;
    vn_stdout_printf("=== Roster list ====================\n");
    for (const auto& e : m_entries) {
        vn_stdout_printf("%s\n", e.second->m_jid.c_str());
        for (const auto& r : e.second->m_resources) {
            const RosterListResource& res = *r.second;
            vn_stdout_printf("\t%s: state %u; priority %d; status %s; services %L64u; type %u\n",
                             res.m_name.c_str(), res.m_state, res.m_priority, res.m_status.c_str(),
                             res.m_services, res.m_clientType);
        }
    }
    vn_stdout_printf("====================================\n");
}

}  // namespace

RosterListInterface* createRosterList(RosterListEventHandler* handler,
                                      ::Xmpp::CommonInterface* xmpp, RosterListDataStore* store) {
    if (!handler || !xmpp) return nullptr;
    RosterList* list = new RosterList(handler, xmpp, store);
    if (!list->init()) {
        // The destructor is private, so a list that failed to start is also ended through destroy,
        // which accepts a missing roster.
        list->destroy();
        return nullptr;
    }
    return list;
}

}  // namespace Xmpp
}  // namespace ClientCore
