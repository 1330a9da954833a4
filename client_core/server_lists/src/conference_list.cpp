/*
 * Builds the conference list by plugging conference-specific types and constants into the shared
 * ServerFedList template. ConferenceTraits names the node, the XML elements and the record type,
 * and picks the configured GUID as the key. ConferenceListEntry copies what it needs out of a
 * parsed record and serves it through the entry interface. The factory at the end is the way in
 * for callers.
 */
#include "client_core/server_lists/conference_list.h"

#include "client_core/server_lists/src/server_fed_list.h"
#include "protocols/vn_conference_messages/conference_list_messages.h"

namespace ClientCore {
namespace VnControl {

class ConferenceListEntry : public ConferenceListEntryInterface {
public:
    // The configured GUID is set here once; everything that can change goes through update, so new
    // and refreshed entries are filled by the same code.
    explicit ConferenceListEntry(const VnManagementClientMessages::ConferenceListEntry& record)
        : m_configuredGuid(record.configuredGuid) {
        update(record);
    }

    // Overwrites every changeable field, so a null instance or huddlet GUID in the newer record
    // clears the one held before. It does not touch the configured GUID.
    void update(const VnManagementClientMessages::ConferenceListEntry& record) {
        m_instanceGuid = record.instanceGuid;
        vn_string_copy(m_name, sizeof m_name, record.name);
        vn_string_copy(m_pubsubServer, sizeof m_pubsubServer, record.pubsub);
        m_huddletGuid = record.huddletGuid;
    }

    void dump() const {
        vn_stdout_printf("Conference '%s'\n", m_name);
        // Null GUIDs are left out of the dump. The %G conversion of this printf takes a pointer to
        // a GUID, not a floating-point value.
        if (!vn_guid_null(&m_configuredGuid))
            vn_stdout_printf("\tConfigured GUID %G\n", &m_configuredGuid);
        if (!vn_guid_null(&m_instanceGuid))
            vn_stdout_printf("\tInstance GUID %G\n", &m_instanceGuid);
    }

    size_t getName(char* buffer, size_t size) const override {
        return vn_string_copy(buffer, size, m_name);
    }
    size_t getPubsubServer(char* buffer, size_t size) const override {
        return vn_string_copy(buffer, size, m_pubsubServer);
    }
    bool getConfiguredGuid(vn_guid* out) const override { return copy(m_configuredGuid, out); }
    bool getInstanceGuid(vn_guid* out) const override { return copy(m_instanceGuid, out); }
    bool getHuddletGuid(vn_guid* out) const override { return copy(m_huddletGuid, out); }

    // Starts false and is not used by the entry's own methods; update leaves it alone.
    bool seen = false;

private:
    // A null GUID means "none": the result is false and *out keeps its old value, so callers must
    // test the result first.
    static bool copy(const vn_guid& value, vn_guid* out) {
        if (vn_guid_null(&value)) return false;
        *out = value;
        return true;
    }

    // Const because it is the key the entry is filed under.
    const vn_guid m_configuredGuid;
    vn_guid m_instanceGuid{};
    char m_name[256] = {};
    char m_pubsubServer[256] = {};
    vn_guid m_huddletGuid{};
};

struct ConferenceTraits {
    using Interface = ConferenceListInterface;
    using EntryInterface = ConferenceListEntryInterface;
    using Entry = ConferenceListEntry;
    using EventHandler = ConferenceListEventHandler;
    using Modifier = ConferenceListEnumeratorModifier;
    using Record = VnManagementClientMessages::ConferenceListEntry;
    struct Readers {
        VnManagementClientMessages::ConferenceListEntryReader reader;
    };
    static constexpr const char* kNodePath = VnManagementClientMessages::kConferenceListNodePath;
    static constexpr const char* kListElement = "conferenceList";
    static constexpr const char* kEntryElement = "conferenceListEntry";
    // Each %*.*s consumes a width, a precision and then the text, so a changed format must keep
    // those three arguments.
    static constexpr const char* kForeignLine =
        "Received %*.*s's conference list; todo: make sure this doesn't happen\n";
    static constexpr const char* kDumpHeader = "=== Conference list ====================\n";
    static constexpr bool kIndexNil = false;
    static constexpr bool kDumpAfterSweep = true;
    static bool accept(const Record&) { return true; }
    // Must stay the same field that the entry keeps as m_configuredGuid, or lookups and entries
    // would disagree.
    static vn_guid key(const Record& record) { return record.configuredGuid; }
};

using VnConferenceListReceiver = VnListReceiver<ConferenceTraits>;
using ConferenceList = ServerFedList<ConferenceTraits>;

// Returns null if either argument is null; otherwise the caller owns the new list.
ConferenceListInterface* createConferenceList(ConferenceListEventHandler* handler,
                                              Xmpp::CommonInterface* xmpp) {
    if (!handler || !xmpp) return nullptr;
    return new ConferenceList(handler, xmpp);
}

}  // namespace VnControl
}  // namespace ClientCore
