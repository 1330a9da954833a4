/*
 * Builds a resource list from XMPP pubsub items by plugging an entry class and a traits struct
 * into the shared ServerFedList template. The receiver reads each entry element into a Record,
 * which updates the entry with the same configured GUID or makes a new one. When the item ends, a
 * sweep removes the entries it did not mention.
 */
#include "client_core/server_lists/resource_list.h"

#include "client_core/server_lists/src/server_fed_list.h"
#include "protocols/vn_resource_control_messages/resource_list_messages.h"

namespace ClientCore {
namespace VnControl {

namespace Mc = VnManagementClientMessages;

class ResourceListEntry : public ResourceListEntryInterface {
public:
    explicit ResourceListEntry(const Mc::ResourceListEntry& record)
        : m_configuredGuid(record.configuredGuid) {
        update(record);
    }
    // The RDP password does not outlive the entry in freed memory.
    ~ResourceListEntry() override {
        // Writing through a volatile pointer keeps the compiler from dropping these stores, which
        // it otherwise could because the object is about to die.
        volatile unsigned char* bytes = reinterpret_cast<volatile unsigned char*>(&m_parameters);
        for (size_t i = 0; i < sizeof m_parameters; ++i) bytes[i] = 0;
    }
    ResourceListEntry(const ResourceListEntry&) = delete;
    ResourceListEntry& operator=(const ResourceListEntry&) = delete;

    void update(const Mc::ResourceListEntry& record) {
        // The count is clamped to the array size so that the copy below stays in bounds. Slots
        // past the count may keep GUIDs from an earlier record, but getActiveGuids stops at the
        // count.
        m_activeCount =
            record.activeCount < Mc::kMaxActiveGuids ? record.activeCount : Mc::kMaxActiveGuids;
        for (uint32_t i = 0; i < m_activeCount; ++i) m_activeGuids[i] = record.activeGuids[i];
        m_lastUsed = record.lastUsed;
        m_type = record.type;
        m_parameters = record.parameters;
    }

    void dump() const {
        vn_stdout_printf("Resource\n");
        if (!vn_guid_null(&m_configuredGuid))
            vn_stdout_printf("\tConfigured GUID %G\n", &m_configuredGuid);
    }

    int64_t getLastUsed() const override { return m_lastUsed; }
    bool getConfiguredGuid(vn_guid* out) const override {
        if (vn_guid_null(&m_configuredGuid)) return false;
        *out = m_configuredGuid;
        return true;
    }
    uint32_t getType() const override { return m_type; }
    bool getSipParameters(Mc::SipConnectionParameters* out) const override {
        if (m_type != TYPE_SIP) return false;
        *out = m_parameters.sip;
        return true;
    }
    bool getRdpParameters(Mc::RdpConnectParameters* out) const override {
        if (m_type != TYPE_RDP) return false;
        *out = m_parameters.rdp;
        return true;
    }
    uint32_t getActiveGuids(vn_guid* out, uint32_t capacity) const override {
        uint32_t n = m_activeCount < capacity ? m_activeCount : capacity;
        for (uint32_t i = 0; i < n; ++i) out[i] = m_activeGuids[i];
        return n;
    }

    // Set when an item lists the entry and cleared by the sweep, which removes entries still
    // unmarked.
    bool seen = false;

private:
    // Const because it is the entry's key in the list's map; update leaves it alone.
    const vn_guid m_configuredGuid;
    vn_guid m_activeGuids[Mc::kMaxActiveGuids] = {};
    uint32_t m_activeCount = 0;
    int64_t m_lastUsed = 0;
    uint32_t m_type = TYPE_SIP;
    Mc::ResourceListParameters m_parameters{};
};

struct ResourceTraits {
    using Interface = ResourceListInterface;
    using EntryInterface = ResourceListEntryInterface;
    using Entry = ResourceListEntry;
    using EventHandler = ResourceListEventHandler;
    using Modifier = ResourceListEnumeratorModifier;
    using Record = Mc::ResourceListEntry;
    struct Readers {
        Mc::SipConnectionParametersReader sip;
        Mc::RdpConnectParametersReader rdp;
        // Members are built in declaration order, so sip and rdp exist before reader takes them.
        Mc::ResourceListEntryReader reader{sip, rdp};
    };
    static constexpr const char* kNodePath = Mc::kResourceListNodePath;
    static constexpr const char* kListElement = "resourceList";
    static constexpr const char* kEntryElement = "resourceListEntry";
    static constexpr const char* kForeignLine =
        "Received %*.*s's resource list; todo: make sure this doesn't happen\n";
    static constexpr const char* kDumpHeader = "=== Resource list ======================\n";
    // Entries with a nil GUID cannot be matched between items: each item adds them anew and its
    // sweep drops the earlier ones.
    static constexpr bool kIndexNil = false;
    static constexpr bool kDumpAfterSweep = false;
    static bool accept(const Record&) { return true; }
    static vn_guid key(const Record& record) { return record.configuredGuid; }
};

using VnResourceListReceiver = VnListReceiver<ResourceTraits>;
using ResourceList = ServerFedList<ResourceTraits>;

ResourceListInterface* createResourceList(ResourceListEventHandler* handler,
                                          Xmpp::CommonInterface* xmpp) {
    // The caller owns the result. The list's destructor still calls xmpp, so the stream must
    // outlive the list.
    if (!handler || !xmpp) return nullptr;
    return new ResourceList(handler, xmpp);
}

}  // namespace VnControl
}  // namespace ClientCore
