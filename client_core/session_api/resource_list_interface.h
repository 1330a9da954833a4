// The resources (SIP endpoints, RDP desktops) the user may control, from
// one item of the own account's resource list node; a snapshot list like
// the huddlet list (client_core/server_lists/huddlet_list.h), keyed by the
// configured GUID.
//
// Owner and threads: as the huddlet list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vn_random/vn_guid.h"
#include "protocols/vn_management_client_messages/call_messages.h"

namespace ClientCore {
namespace VnControl {

class ResourceListInterface {
public:
    virtual ~ResourceListInterface() = default;
    virtual void setLowTraffic(bool on) = 0;
};

class ResourceListEntryInterface {
public:
    enum TYPE : uint32_t { TYPE_SIP = 0, TYPE_RDP = 1 };

    virtual ~ResourceListEntryInterface() = default;
    virtual int64_t getLastUsed() const = 0;
    virtual bool getConfiguredGuid(vn_guid* out) const = 0;
    virtual uint32_t getType() const = 0;
    // True (and filled) only when the type matches.
    virtual bool getSipParameters(
        VnManagementClientMessages::SipConnectionParameters* out) const = 0;
    virtual bool getRdpParameters(VnManagementClientMessages::RdpConnectParameters* out) const = 0;
    // Copies min(count, capacity) active GUIDs and returns that number.
    virtual uint32_t getActiveGuids(vn_guid* out, uint32_t capacity) const = 0;
};

class ResourceListEnumeratorModifier {
public:
    virtual ~ResourceListEnumeratorModifier() = default;
    virtual bool visit(ResourceListEntryInterface* entry, bool* remove) = 0;
};

class ResourceListEventHandler {
public:
    virtual ~ResourceListEventHandler() = default;
    virtual void listFrom(const char* name) = 0;
    virtual void entryAdded(ResourceListEntryInterface* entry) = 0;
    virtual void entryRemoved(ResourceListEntryInterface* entry) = 0;
    virtual void entryChanged(ResourceListEntryInterface* entry) = 0;
};

}  // namespace VnControl
}  // namespace ClientCore
