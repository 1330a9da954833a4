/*
 * Builds the huddlet list from the shared ServerFedList template, with HuddletTraits supplying the
 * node, the element names, the key and the membership filter. HuddletListEntry holds a copy of one
 * parsed record and answers the interface's getters from it. Two getters fill gaps in the record:
 * the pubsub server falls back to the process-wide setting, and permissions fall back to the
 * administrator flag.
 */
#include "client_core/server_lists/huddlet_list.h"

#include "client_core/server_lists/server_lists.h"
#include "client_core/server_lists/src/server_fed_list.h"
#include "protocols/vn_huddlet_messages/huddlet_messages.h"

namespace ClientCore {
namespace VnControl {

namespace {

// Room for 255 characters and the terminator, which matches the longest server name
// setFallbackPubsubServer keeps, so the fallback fits without being cut.
constexpr size_t kTextSize = 256;

}  // namespace

class HuddletListEntry : public HuddletListEntryInterface {
public:
    explicit HuddletListEntry(const VnHuddletMessages::HuddletListEntry& record)
        : m_guid(record.guid) {
        update(record);
    }

    // Refreshes all fields except the GUID. It also runs from the constructor, so the member
    // defaults below last only until the first record is copied.
    void update(const VnHuddletMessages::HuddletListEntry& record) {
        if (record.brandingPresent) {
            m_callBrandingId = record.brandingId;
        } else {
            // Clears the old value, so a branding dropped by the server does not linger from an
            // earlier record.
            vn_guid_set_null(&m_callBrandingId);
        }
        vn_string_copy(m_name, sizeof m_name, record.name);
        vn_string_copy(m_pubsubServer, sizeof m_pubsubServer, record.pubsub);
        const VnHuddletMessages::HuddletMemberPermissions& p = record.permissions;
        // Filled by position, so this order must follow the field order of HuddletPermissions;
        // reordering the struct would attach values to the wrong permissions.
        m_permissions = HuddletPermissions{
            p.destroy,          p.changeName,       p.changeUri,  p.changeDialInNumber,
            p.changePasscode,   p.addRemoveMembers, p.removeSelf, p.postMessages,
            p.deleteAllMessages};
        // Remembers whether the record brought its own permissions, because an all-false set that
        // was sent must be told apart from none at all.
        m_hasPermissions = record.permissionsPresent;
        m_administrator = record.administrator;
        m_messageBoardEnabled = record.messageBoardEnabled;
    }

    const vn_guid& key() const { return m_guid; }
    void dump() const {
        vn_stdout_printf("Huddlet '%s'\n", m_name);
        vn_stdout_printf("\tGUID %G\n", &m_guid);
    }

    size_t getName(char* buffer, size_t size) const override {
        return vn_string_copy(buffer, size, m_name);
    }
    size_t getPubsubServer(char* buffer, size_t size) const override {
        // The fallback is looked up on each call and not stored in the entry, so a later change of
        // the setting also reaches existing entries. Each such call prints the notice below.
        if (m_pubsubServer[0] != '\0') return vn_string_copy(buffer, size, m_pubsubServer);
        char fallback[kTextSize];
        fallbackPubsubServer(fallback, sizeof fallback);
        vn_stdout_printf("Unknown pubsub server; falling back to %s\n", fallback);
        return vn_string_copy(buffer, size, fallback);
    }
    // Returns false for a null GUID and leaves *out untouched, so the result must be tested before
    // the output is used.
    bool getGuid(vn_guid* out) const override {
        if (vn_guid_null(&m_guid)) return false;
        *out = m_guid;
        return true;
    }
    bool getCallBrandingId(vn_guid* out) const override {
        if (vn_guid_null(&m_callBrandingId)) return false;
        *out = m_callBrandingId;
        return true;
    }
    void getPermissions(HuddletPermissions* out) const override {
        // Permissions sent by the server win unchanged, even over the administrator flag: an
        // administrator whose record says destroy is false gets false.
        if (m_hasPermissions) {
            *out = m_permissions;
            return;
        }
        out->destroy = m_administrator;
        out->changeName = m_administrator;
        out->changeUri = m_administrator;
        out->changeDialInNumber = m_administrator;
        out->changePasscode = m_administrator;
        out->addRemoveMembers = m_administrator;
        out->removeSelf = true;
        out->postMessages = true;
    }
    bool isMessageBoardEnabled() const override { return m_messageBoardEnabled; }

    // Starts false; neither the constructor nor update changes it.
    bool seen = false;

private:
    // Const because HuddletTraits::key files the entry under this GUID; a record with another GUID
    // needs another entry.
    const vn_guid m_guid;
    vn_guid m_callBrandingId{};
    char m_name[kTextSize] = {};
    char m_pubsubServer[kTextSize] = {};
    HuddletPermissions m_permissions{};
    bool m_hasPermissions = false;
    bool m_administrator = false;
    bool m_messageBoardEnabled = true;
};

struct HuddletTraits {
    using Interface = HuddletListInterface;
    using EntryInterface = HuddletListEntryInterface;
    using Entry = HuddletListEntry;
    using EventHandler = HuddletListEventHandler;
    using Modifier = HuddletListEnumeratorModifier;
    using Record = VnHuddletMessages::HuddletListEntry;
    struct Readers {
        VnHuddletMessages::HuddletListEntryReader reader;
    };
    static constexpr const char* kNodePath = "/huddlet/list";
    static constexpr const char* kListElement = "huddletList";
    static constexpr const char* kEntryElement = "huddletListEntry";
    static constexpr const char* kForeignLine =
        "Received %*.*s's huddlet list; todo: make sure this doesn't happen\n";
    static constexpr const char* kDumpHeader = "=== Huddlet list ====================\n";
    static constexpr bool kIndexNil = true;
    static constexpr bool kDumpAfterSweep = true;
    // Accepts only records with the member flag set, while the conference list accepts every
    // record.
    static bool accept(const Record& record) { return record.member; }
    static vn_guid key(const Record& record) { return record.guid; }
};

using VnHuddletListReceiver = VnListReceiver<HuddletTraits>;
using HuddletList = ServerFedList<HuddletTraits>;

// Gives null when the handler or the stream is null; otherwise a newly allocated list that the
// caller owns.
HuddletListInterface* createHuddletList(HuddletListEventHandler* handler,
                                        Xmpp::CommonInterface* xmpp) {
    if (!handler || !xmpp) return nullptr;
    return new HuddletList(handler, xmpp);
}

}  // namespace VnControl
}  // namespace ClientCore
