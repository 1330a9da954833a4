// The client core's picture of the user's XMPP roster and of who is online:
// one entry per roster contact (bare JID) with its available resources, and a
// local entry for the user's own bare JID whose resources are the user's
// other endpoints. Each resource's features come from its entity
// capabilities: first from the in-memory cache, then from the persistent
// data store, and only then from a disco#info query to the resource.
//
// Threads: roster events and presenceReceived on the XMPP receive thread;
// disco answers on the receive or housekeeping thread; addToRoster,
// removeFromRoster and the queries on any thread. One mutex
// ("m_rosterListMutex") guards every table. Events are reported to the
// handler after that mutex is released, so the handler may take the model
// lock while model code holding the model lock may call the queries; the
// reported entry stays valid for the call (entries are changed and freed
// only on the receive thread, and a removed entry is freed after its report).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Xmpp {
struct PresenceDetails;
struct CapsInfo;
}  // namespace Xmpp

namespace ClientCore {
namespace Xmpp {

class RosterListResourceInterface {
public:
    virtual ~RosterListResourceInterface() = default;
    // 0 unavailable, 1 xa, 2 away, 3 dnd, 4 available, 5 chat.
    virtual uint32_t getState() const = 0;
    virtual size_t getName(char* buffer, size_t size) const = 0;
    virtual uint64_t getServices() const = 0;
    virtual uint32_t getClientType() const = 0;
};

class RosterListEntryInterface;

// Visits one item: a resource (RosterListResourceInterface) for
// enumerateOwnResources and RosterListEntryInterface::enumerateResources, an
// entry for enumerateEntries. Exactly one of the two pointers is set.
class RosterListEntryEnumerator {
public:
    virtual ~RosterListEntryEnumerator() = default;
    virtual void visit(const RosterListEntryInterface* entry,
                       const RosterListResourceInterface* resource) = 0;
};

class RosterListEntryInterface {
public:
    virtual ~RosterListEntryInterface() = default;
    // Highest state among the resources, 0 without resources.
    virtual uint32_t getState() const = 0;
    // Highest client type among the resources.
    virtual uint32_t getClientType() const = 0;
    // Copies the bare JID (terminated, cut); answers its full length.
    virtual size_t getJid(char* buffer, size_t size) const = 0;
    // Copies the name the roster item carries (terminated, cut; empty when
    // it has none); answers its full length.
    virtual size_t getName(char* buffer, size_t size) const = 0;
    virtual uint64_t getServices() const = 0;
    // Each resource in name order.
    virtual void enumerateResources(RosterListEntryEnumerator* visitor) const = 0;
};

// The user models' side. Each call receives an entry valid for the call.
class RosterListEventHandler {
public:
    virtual ~RosterListEventHandler() = default;
    virtual void entryAdded(const RosterListEntryInterface* entry) = 0;
    virtual void entryRemoved(const RosterListEntryInterface* entry) = 0;
    virtual void entryAvailable(const RosterListEntryInterface* entry) = 0;
    virtual void entryUnavailable(const RosterListEntryInterface* entry) = 0;
    virtual void entryPresenceChanged(const RosterListEntryInterface* entry) = 0;
    virtual void rosterComplete() = 0;
};

// What a disco#info answer said about one capabilities key.
struct CapabilitiesRecord {
    static constexpr uint32_t kMaxIdentities = 16;
    static constexpr uint32_t kMaxFeatures = 64;
    struct Identity {
        char category[32];
        char type[32];
        char name[128];
    };
    Identity identities[kMaxIdentities];
    uint32_t identityCount;
    char features[kMaxFeatures][128];
    uint32_t featureCount;
};

// The persistent cache of capabilities, kept by the application (a file of
// disco answers). Called with the roster list's mutex held; must not call
// back into the roster list.
class RosterListDataStore {
public:
    virtual ~RosterListDataStore() = default;
    // key: node "#" ver.
    virtual void store(const char* key, const CapabilitiesRecord& record) = 0;
    virtual bool lookup(const char* key, CapabilitiesRecord* record) = 0;
};

class RosterListInterface {
public:
    // Ends the roster object and frees the list once no disco query is in
    // flight; the pointer is dead afterwards.
    virtual void destroy() = 0;
    virtual void setModelLogging(bool on) = 0;
    // Roster set for jid with name and no groups, then presence subscribe.
    // Answers whether the subscribe was sent.
    virtual bool addToRoster(const char* jid, const char* name) = 0;
    virtual bool removeFromRoster(const char* jid) = 0;
    // resource null with length 0 when the presence came from the bare JID.
    virtual void presenceReceived(const char* bareJid, size_t bareJidLength, const char* resource,
                                  size_t resourceLength, const ::Xmpp::PresenceDetails* presence,
                                  const ::Xmpp::CapsInfo* caps) = 0;
    virtual void enumerateOwnResources(RosterListEntryEnumerator* visitor) = 0;
    virtual void enumerateEntries(RosterListEntryEnumerator* visitor) = 0;
    virtual bool isOwnResourceOnline(const char* resource, size_t length) = 0;
    // Writes the full JID of jid (a full JID that has every required
    // service, or the best resource of a bare JID) into out; false when
    // there is none.
    virtual bool findFullJid(char* out, size_t size, const char* jid, size_t length,
                             uint32_t servicesLow, uint32_t servicesHigh) = 0;
    // Full JID: its resource's services; bare JID: the OR over the entry's
    // resources; 0 when unknown.
    virtual uint64_t getServices(const char* jid, size_t length) = 0;

protected:
    virtual ~RosterListInterface() = default;
};

}  // namespace Xmpp
}  // namespace ClientCore
