/*
 * Builds and parses the XML for managing huddlets: URI queries, the huddlet list, member lists,
 * and requests to create, edit or destroy a huddlet or change its members. Writers append to a
 * TextWriter; lists are made of a start call, the entries and an end call. Readers take parser
 * events, check the root element, fill one record by way of a table of attribute rules and raise
 * m_error when the input is not acceptable, so a record should be used only after the error has
 * been checked. The reader for huddlet list entries passes the nested permissions element to a
 * child reader until that element closes.
 */
#include "protocols/vn_huddlet_messages/huddlet_messages.h"

#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "protocols/vn_huddlet_messages/src/huddlet_namespace.h"
#include "protocols/vn_huddlet_messages/src/strict_guid.h"

namespace VnHuddletMessages {

using VnMessages::AttributeResult;
using VnMessages::AttributeRule;
using VnMessages::elementIs;
using VnMessages::nameIs;

namespace {

// Indexed by the URI_STATUS value, so the order has to follow those constants.
const char* const kUriStatusNames[] = {"available", "invalid", "clashSameHuddlet",
                                       "clashOtherHuddlet"};

// Ties an attribute name to the flag it stands for. Writer and reader loop over the same table, so
// a new permission needs its field and one row and cannot be known to just one side.
struct PermissionName {
    const char* attribute;
    bool HuddletMemberPermissions::*flag;
};
const PermissionName kPermissionNames[] = {
    {"destroy", &HuddletMemberPermissions::destroy},
    {"change_name", &HuddletMemberPermissions::changeName},
    {"change_uri", &HuddletMemberPermissions::changeUri},
    {"change_dial_in_number", &HuddletMemberPermissions::changeDialInNumber},
    {"change_passcode", &HuddletMemberPermissions::changePasscode},
    {"add_remove_members", &HuddletMemberPermissions::addRemoveMembers},
    {"remove_self", &HuddletMemberPermissions::removeSelf},
    {"post_messages", &HuddletMemberPermissions::postMessages},
    {"delete_all_messages", &HuddletMemberPermissions::deleteAllMessages},
};

// The prefix has to bring the opening quote, as in ` jid="`; the closing one is added here.
void writeQuotedEscaped(TextWriter& w, const char* prefix, const char* value) {
    w.writeString(prefix);
    VnMessages::writeEscaped(w, value);
    w.writeChar('"');
}

// Reads the one required GUID attribute `name`; every other attribute is
// reported with unknownLine. True when the GUID was present and well formed
// (a malformed occurrence stays a failure); out is null otherwise.
bool readGuidAttribute(const Xml::XmlAttribute* attributes, int count, const char* name,
                       vn_guid* out, const char* unknownLine) {
    bool seen = false;
    bool bad = false;
    int nameLength = static_cast<int>(strlen(name));
    for (int i = 0; i < count; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        // The parser gives names with a length, so the lengths are compared first and memcmp stays
        // inside both names.
        if (a.nameLength != nameLength ||
            memcmp(a.name, name, static_cast<size_t>(nameLength)) != 0) {
            VnMessages::reportAttribute(unknownLine, a);
            continue;
        }
        seen = true;
        if (!parseGuidStrict(a.value, a.valueLength, out)) bad = true;
    }
    // Needed even after a good value: a later malformed occurrence fails the whole attribute, and
    // the GUID parsed before must not remain in out.
    if (!seen || bad) vn_guid_set_null(out);
    return seen && !bad;
}

}  // namespace

// Returns null above 3, which lets writeUriQueryResult leave the attribute out.
const char* uriStatusName(uint32_t status) {
    return status <= 3 ? kUriStatusNames[status] : nullptr;
}

HuddletListEntry::HuddletListEntry() {
    clear();
}

void HuddletListEntry::clear() {
    name[0] = '\0';
    vn_guid_set_null(&guid);
    pubsub[0] = '\0';
    member = false;
    administrator = false;
    permissionsPresent = false;
    permissions = HuddletMemberPermissions{};
    brandingPresent = false;
    vn_guid_set_null(&brandingId);
    // The one flag that starts as true: an entry that does not mention message_board_enabled
    // counts as having a message board.
    messageBoardEnabled = true;
}

// ---- Nodes ----

size_t huddletListNodeName(char* out, size_t size) {
    // Returns the length from vn_snprintf, so a result not below size tells the caller that the
    // name was cut.
    return static_cast<size_t>(vn_snprintf(out, size, "%s/list", huddletNs().text));
}

size_t memberListNodeName(char* out, size_t size, const vn_guid& huddlet) {
    return static_cast<size_t>(
        vn_snprintf(out, size, "%s/%G/%s", huddletNs().text, &huddlet, "members"));
}

// ---- Matchers ----

bool isUriQuery(const char* n, int nl, const char* name, int length) {
    // Request and answer share this element name, so both URI query readers use this matcher, and
    // only the context tells the two apart.
    return elementIs(n, nl, name, length, huddletNs(), "uriQuery");
}
bool isHuddletCreate(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, huddletNs(), "huddletCreate");
}
bool isHuddletEdit(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, huddletNs(), "huddletEdit");
}
bool isHuddletDestroy(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, huddletNs(), "huddletDestroy");
}
bool isAddMember(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, huddletNs(), "addMember");
}
bool isRemoveMember(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, huddletNs(), "removeMember");
}

// ---- Writers ----

void writeUriQuery(TextWriter& w, const UriQuery& query) {
    VnMessages::writeRootStart(w, "uriQuery", huddletNs());
    // A null GUID means that the query names no huddlet; the request reader accepts the
    // attribute's absence.
    if (!vn_guid_null(&query.huddlet)) w.printf(" huddletGuid=\"%G\"", &query.huddlet);
    w.writeChar('>');
    // Capped, because a count above the array size would read past the entries. With kMaxEntries +
    // 1 the loop still writes kMaxEntries.
    uint32_t count = query.count < UriQuery::kMaxEntries ? query.count : UriQuery::kMaxEntries;
    for (uint32_t i = 0; i < count; ++i) {
        const UriQueryEntry& e = query.entries[i];
        w.writeString("<uri");
        writeQuotedEscaped(w, " uri=\"", e.uri);
        w.printf(" uriIsHint=\"%s\" />", VnMessages::boolText(e.uriIsHint));
    }
    w.writeString("</uriQuery>");
}

void writeUriQueryResult(TextWriter& w, const UriQueryResult& result) {
    VnMessages::writeRootStart(w, "uriQuery", huddletNs());
    w.writeChar('>');
    uint32_t count =
        result.count < UriQueryResult::kMaxEntries ? result.count : UriQueryResult::kMaxEntries;
    for (uint32_t i = 0; i < count; ++i) {
        const UriQueryResultEntry& e = result.entries[i];
        w.writeString("<uri");
        // An unknown status is left out. UriQueryResponseReader starts each entry as invalid, so
        // that is how it reads back.
        if (const char* status = uriStatusName(e.status)) w.printf(" status=\"%s\"", status);
        // Empty texts are not written at all, here and in the three lines that follow.
        if (e.hyperlink[0]) writeQuotedEscaped(w, " hyperlink=\"", e.hyperlink);
        if (e.sipAddress[0]) writeQuotedEscaped(w, " sipAddress=\"", e.sipAddress);
        if (e.snippet[0]) writeQuotedEscaped(w, " snippet=\"", e.snippet);
        if (e.snippetBase[0]) writeQuotedEscaped(w, " snippetBase=\"", e.snippetBase);
        w.writeString(" />");
    }
    w.writeString("</uriQuery>");
}

// Leaves the list open for calls of writeHuddletListEntry; writeHuddletListEnd closes it.
void writeHuddletListStart(TextWriter& w, const char* serverName) {
    VnMessages::writeRootStart(w, "huddletList", huddletNs());
    writeQuotedEscaped(w, " serverName=\"", serverName);
    w.writeChar('>');
}

void writeHuddletListEnd(TextWriter& w) {
    w.writeString("</huddletList>");
}

void writeHuddletListEntry(TextWriter& w, const HuddletListEntry& e) {
    w.writeString("<huddletListEntry");
    if (e.name[0]) writeQuotedEscaped(w, " name=\"", e.name);
    w.printf(" guid=\"%G\"", &e.guid);
    if (e.member) w.writeString(" member=\"true\" ");
    if (e.administrator) w.writeString(" administrator=\"true\" ");
    // Written with either value, since its absence would be read as true. Its trailing space also
    // separates the pubsub attribute, whose prefix has no space of its own.
    w.printf(" message_board_enabled=\"%s\" ", VnMessages::boolText(e.messageBoardEnabled));
    writeQuotedEscaped(w, "pubsub=\"", e.pubsub);
    // The permissions element is written even when no flag is set, so a reader can tell "no
    // permissions" from "not stated" through permissionsPresent.
    w.writeString("><permissions");
    for (const PermissionName& p : kPermissionNames) {
        // Only granted permissions are listed; the reader starts with all of them reset.
        if (e.permissions.*p.flag) w.printf(" %s=\"true\"", p.attribute);
    }
    w.writeString("/>");
    if (e.brandingPresent) w.printf("<branding call_branding_id=\"%G\"/>", &e.brandingId);
    w.writeString("</huddletListEntry>");
}

void writeMemberListStart(TextWriter& w) {
    VnMessages::writeRootStart(w, "memberList", huddletNs());
    w.writeChar('>');
}

void writeMemberListEnd(TextWriter& w) {
    w.writeString("</memberList>");
}

void writeMemberListEntry(TextWriter& w, const HuddletMemberListEntry& e) {
    w.writeString("<memberListEntry");
    if (e.name[0]) writeQuotedEscaped(w, " name=\"", e.name);
    // Written even when empty, because HuddletMemberListEntryReader rejects an entry without a jid
    // attribute.
    writeQuotedEscaped(w, " jid=\"", e.jid);
    if (e.member) w.writeString(" member=\"true\"");
    if (e.administrator) w.writeString(" administrator=\"true\"");
    w.writeString("/>");
}

// Puts the space after the attribute rather than before, so the caller's tag has to end in a
// space, as in "<huddlet ". With skipEmpty false an empty value is written as name="", which keeps
// it distinct from an absent one.
void writeAttribute(TextWriter& w, const char* name, const char* value, bool skipEmpty) {
    if (skipEmpty && (value == nullptr || value[0] == '\0')) return;
    w.writeString(name);
    w.writeString("=\"");
    VnMessages::writeEscaped(w, value);
    w.writeString("\" ");
}

void writeHuddletCreate(TextWriter& w, const HuddletCreate& r) {
    VnMessages::writeRootStart(w, "huddletCreate", huddletNs());
    w.writeString("><huddlet ");
    writeAttribute(w, "name", r.name, true);
    // The flag, not the text, decides: a present but empty URI goes out as uri="". uriExact
    // qualifies the URI and is therefore written only along with it.
    if (r.uriPresent) {
        writeAttribute(w, "uri", r.uri, false);
        if (r.uriExact) w.writeString("uriExact=\"true\" ");
    }
    writeAttribute(w, "passcode", r.passcode, true);
    if (r.assignDialIn) w.writeString("assignDialIn=\"true\" ");
    w.writeString("/></huddletCreate>");
}

void writeCreating(TextWriter& w, const vn_guid& guid) {
    VnMessages::writeGuidRoot(w, "creating", huddletNs(), "guid", guid, "/>");
}

// The GUID names the huddlet to edit. Absent attributes are fields the request does not mention,
// so only what is to be sent gets written.
void writeHuddletEdit(TextWriter& w, const HuddletEdit& r) {
    VnMessages::writeRootStart(w, "huddletEdit", huddletNs());
    w.printf("><huddlet guid=\"%G\" ", &r.guid);
    writeAttribute(w, "name", r.name, true);
    if (r.uriPresent) {
        writeAttribute(w, "uri", r.uri, true);
        if (r.uriExact) w.writeString("uriExact=\"true\" ");
    }
    // An edit has to distinguish an empty passcode from an unmentioned one. With passcodePresent
    // set and no text this writes passcode=""; without the flag nothing is written. On create an
    // empty passcode is just left out.
    if (r.passcodePresent) writeAttribute(w, "passcode", r.passcode, false);
    if (r.assignDialIn) w.writeString("assignDialIn=\"true\" ");
    w.writeString("/></huddletEdit>");
}

void writeHuddletDestroy(TextWriter& w, const vn_guid& guid) {
    VnMessages::writeGuidRoot(w, "huddletDestroy", huddletNs(), "guid", guid, " />");
}

namespace {
// Adding and removing differ only in the element name. The jid is written even when it is empty.
void writeMemberChange(TextWriter& w, const char* element, const HuddletMemberChange& r) {
    VnMessages::writeRootStart(w, element, huddletNs());
    w.printf(" huddletGuid=\"%G\"", &r.huddlet);
    writeQuotedEscaped(w, " jid=\"", r.jid);
    w.writeString("/>");
}
}  // namespace

void writeAddMember(TextWriter& w, const HuddletMemberChange& r) {
    writeMemberChange(w, "addMember", r);
}

void writeRemoveMember(TextWriter& w, const HuddletMemberChange& r) {
    writeMemberChange(w, "removeMember", r);
}

// ---- uriQuery answer ----

namespace {
// Anything unrecognised, including different letter case, becomes invalid, so a strange answer is
// not mistaken for an available URI.
uint32_t parseUriStatus(const Xml::XmlAttribute& a) {
    if (VnMessages::valueIs(a, "available")) return URI_STATUS_AVAILABLE;
    if (VnMessages::valueIs(a, "clashSameHuddlet")) return URI_STATUS_CLASH_SAME_HUDDLET;
    if (VnMessages::valueIs(a, "clashOtherHuddlet")) return URI_STATUS_CLASH_OTHER_HUDDLET;
    return URI_STATUS_INVALID;
}

// The status is listed as ignored because startElement looks it up itself and turns its text into
// a number.
const AttributeRule kUriResultRules[] = {
    VN_ATTRIBUTE(Text, UriQueryResultEntry, hyperlink, "hyperlink"),
    VN_ATTRIBUTE(Text, UriQueryResultEntry, sipAddress, "sipAddress"),
    VN_ATTRIBUTE(Text, UriQueryResultEntry, snippet, "snippet"),
    VN_ATTRIBUTE(Text, UriQueryResultEntry, snippetBase, "snippetBase"),
    VN_IGNORED_ATTRIBUTE("status"),
};
}  // namespace

void UriQueryResponseReader::startElement(const char* n, int nl, const char* name, int length,
                                          const Xml::XmlAttribute* attributes, int attributeCount) {
    // Takes the depth before counting: 0 is the root, 1 a uri element. Anything deeper is counted
    // and otherwise ignored.
    int depth = m_depth++;
    if (depth == 0) {
        if (isUriQuery(n, nl, name, length)) {
            m_result.count = 0;
        } else {
            m_error = true;
            VnMessages::report("Unexpected element when parsing URI query response\n");
        }
        return;
    }
    if (depth != 1 || !nameIs(name, length, "uri")) return;
    // Too many entries make the answer an error instead of being cut silently, so the caller does
    // not mistake part of an answer for the whole.
    if (m_result.count >= UriQueryResult::kMaxEntries) {
        m_error = true;
        return;
    }
    UriQueryResultEntry& e = m_result.entries[m_result.count];
    // Setting the count to 0 at the root does not wipe the entries, so each slot is reset before
    // use. The status then starts as invalid for an entry that has none.
    e = UriQueryResultEntry{};
    e.status = URI_STATUS_INVALID;
    readAttributesStrict(e, kUriResultRules, attributes, attributeCount, nullptr);
    if (const Xml::XmlAttribute* status =
            VnMessages::findAttribute(attributes, attributeCount, "status")) {
        e.status = parseUriStatus(*status);
    }
    // After an error the count stands still, so later entries reuse the same slot and are not
    // added to the result.
    if (!m_error) ++m_result.count;
}

void UriQueryResponseReader::endElement(const char*, int, const char*, int) {
    // An end without a start marks the input as broken and must not lower the depth below zero.
    if (m_depth == 0) {
        m_error = true;
        return;
    }
    --m_depth;
}

// ---- Huddlet list entries ----

void HuddletMemberPermissionsReader::startElement(const char* n, int nl, const char* name,
                                                  int length, const Xml::XmlAttribute* attributes,
                                                  int attributeCount) {
    // Depth 0 is the permissions element itself. Children are logged and skipped without failing
    // the element.
    unsigned depth = static_cast<unsigned>(m_depth++);
    if (depth != 0) {
        vn_stdout_printf(
            "Ignoring unknown child element %*.*s when parsing permissions (depth = %u)\n", length,
            length, name, depth);
        return;
    }
    if (!elementIs(n, nl, name, length, huddletNs(), "permissions")) {
        m_error = true;
        VnMessages::report("Unexpected element when parsing permissions\n");
        return;
    }
    // Starts from cleared flags, so a permission the element does not mention ends up not granted.
    // setTarget has to come first, as the values go straight into the caller's record.
    m_error = false;
    *m_target = HuddletMemberPermissions{};
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        // Finds the row by name and sets the flag through its member pointer. An attribute without
        // a row is ignored.
        for (const PermissionName& p : kPermissionNames) {
            if (a.nameLength == static_cast<int>(strlen(p.attribute)) &&
                memcmp(a.name, p.attribute, static_cast<size_t>(a.nameLength)) == 0) {
                m_target->*p.flag = VnMessages::valueIsTrueNocase(a);
                break;
            }
        }
    }
}

void HuddletMemberPermissionsReader::endElement(const char* n, int nl, const char* name,
                                                int length) {
    if (m_depth == 0) {
        m_error = true;
        VnMessages::report("permissions parse error\n");
        return;
    }
    // Only the end at depth 1 belongs to the permissions element, so the names of closing children
    // are not checked.
    if (m_depth == 1 && !elementIs(n, nl, name, length, huddletNs(), "permissions")) {
        m_error = true;
        VnMessages::report("Unexpected element closure when parsing permissions\n");
    }
    --m_depth;
}

namespace {
const AttributeRule kListEntryRules[] = {
    VN_ATTRIBUTE(Text, HuddletListEntry, name, "name"),
    VN_ATTRIBUTE(Text, HuddletListEntry, pubsub, "pubsub"),
    VN_ATTRIBUTE(Guid, HuddletListEntry, guid, "guid").error(),
    VN_ATTRIBUTE(FlagNocase, HuddletListEntry, member, "member"),
    VN_ATTRIBUTE(FlagNocase, HuddletListEntry, administrator, "administrator"),
    VN_ATTRIBUTE(FlagNocase, HuddletListEntry, messageBoardEnabled, "message_board_enabled"),
};
// Row of guid in kListEntryRules, counted from 0. It has to be adjusted when a row is added or
// moved above it.
constexpr int kListEntryGuidRule = 2;
}  // namespace

void HuddletListEntryReader::startElement(const char* n, int nl, const char* name, int length,
                                          const Xml::XmlAttribute* attributes, int attributeCount) {
    // Also counts elements that go to the child reader; endElement needs this to see when the
    // child's own element closes.
    ++m_depth;
    // While a child reader is attached it gets every element, so the checks below see only the
    // entry and its direct parts.
    if (m_child) {
        m_child->startElement(n, nl, name, length, attributes, attributeCount);
        return;
    }
    if (m_depth == 1) {
        m_entry.clear();
        m_error = false;
        if (!elementIs(n, nl, name, length, huddletNs(), "huddletListEntry")) {
            m_error = true;
            VnMessages::report("Unexpected element when parsing HuddletListEntry\n");
            return;
        }
        AttributeResult result =
            readAttributesStrict(m_entry, kListEntryRules, attributes, attributeCount,
                                 "Ignoring unknown attribute %*.*s in huddlet list entry\n");
        // A list entry cannot do without its GUID. The test of good() is there because an absent
        // guid has to fail as well, not just a malformed one.
        if (result.error || !result.good(kListEntryGuidRule)) m_error = true;
        return;
    }
    if (m_depth == 2 && elementIs(n, nl, name, length, huddletNs(), "permissions")) {
        m_entry.permissionsPresent = true;
        m_entry.permissions = HuddletMemberPermissions{};
        // The target is set before the start event is passed on, since the child writes into the
        // entry during that very call. It points into m_entry, so the entry must stay in place
        // meanwhile.
        m_permissions.setTarget(&m_entry.permissions);
        m_child = &m_permissions;
        m_child->startElement(n, nl, name, length, attributes, attributeCount);
        return;
    }
    if (m_depth == 2 && elementIs(n, nl, name, length, huddletNs(), "branding")) {
        const Xml::XmlAttribute* id =
            VnMessages::findAttribute(attributes, attributeCount, "call_branding_id");
        // The null test comes first, so parsing runs only on an attribute that exists. Branding
        // counts as present only with a valid GUID, and a bad one does not fail the entry.
        m_entry.brandingPresent =
            id != nullptr && parseGuidStrict(id->value, id->valueLength, &m_entry.brandingId);
        if (!m_entry.brandingPresent) vn_guid_set_null(&m_entry.brandingId);
        return;
    }
    // Unknown children are tolerated. The name goes out with its length as width and precision, so
    // it need not end in a null.
    vn_stdout_printf(
        "Ignoring unknown child element %*.*s when parsing HuddletListEntry (depth = %u)\n", length,
        length, name, m_depth);
}

void HuddletListEntryReader::characters(const char* text, int length) {
    if (m_child) m_child->characters(text, length);
}

void HuddletListEntryReader::endElement(const char* n, int nl, const char* name, int length) {
    // The child sees the end event first, including that of its own element, and can check the
    // closing name before it is released.
    if (m_child) m_child->endElement(n, nl, name, length);
    if (m_depth == 0) {
        m_error = true;
        VnMessages::report("HuddletListEntryReader parse error\n");
        return;
    }
    if (m_depth == 1 && !elementIs(n, nl, name, length, huddletNs(), "huddletListEntry")) {
        m_error = true;
        VnMessages::report("Unexpected element closure when parsing HuddletListEntry\n");
    }
    --m_depth;
    // With the entry at depth 1 and permissions at 2, closing permissions lowers the count to 1
    // and releases the child. An element inside permissions only goes from 3 to 2 and keeps it
    // attached.
    if (m_depth == 1 && m_child) releaseChild(false);
}

// Requires an attached child. The child is finished before failed() is asked, so an error it finds
// at the end also fails the entry. Clearing the pointer frees nothing, as the child is a member of
// this reader.
void HuddletListEntryReader::releaseChild(bool aborted) {
    if (aborted) {
        m_child->parseAborted();
    } else {
        m_child->endDocument();
    }
    if (m_child->failed()) m_error = true;
    m_child = nullptr;
}

// Resets the depth for the next document and finishes a child that is still attached.
void HuddletListEntryReader::endDocument() {
    m_depth = 0;
    if (m_child) releaseChild(false);
}

void HuddletListEntryReader::parseAborted() {
    // An entry cut off is not an entry.
    if (m_depth > 0) {
        m_error = true;
        VnMessages::report("Dropping huddlet list entry cut off\n");
    }
    // An entry that had already closed has depth 0 here and keeps its result; only an open one was
    // marked as failed above.
    m_depth = 0;
    if (m_child) releaseChild(true);
}

// ---- Member list entries ----

namespace {
const AttributeRule kMemberRules[] = {
    VN_ATTRIBUTE(Text, HuddletMemberListEntry, name, "name"),
    VN_ATTRIBUTE(Text, HuddletMemberListEntry, jid, "jid"),
    VN_ATTRIBUTE(FlagExact, HuddletMemberListEntry, member, "member"),
    VN_ATTRIBUTE(FlagExact, HuddletMemberListEntry, administrator, "administrator"),
};
// Row of jid in kMemberRules, counted from 0; it has to follow when rows are moved.
constexpr int kMemberJidRule = 1;
}  // namespace

void HuddletMemberListEntryReader::rootElement(const char* n, int nl, const char* name, int length,
                                               const Xml::XmlAttribute* attributes,
                                               int attributeCount) {
    // Reset before the root is checked, so a foreign element does not leave the previous member in
    // the record.
    m_entry = HuddletMemberListEntry{};
    if (!elementIs(n, nl, name, length, huddletNs(), "memberListEntry")) {
        m_error = true;
        VnMessages::reportName("Unexpected element %*.*s when parsing HuddletMemberListEntry\n",
                               name, length);
        return;
    }
    AttributeResult result =
        readAttributesStrict(m_entry, kMemberRules, attributes, attributeCount,
                             "Unknown attribute %*.*s in huddlet member list entry\n");
    // The jid attribute alone decides. An entry without a name or flags is accepted with the
    // defaults.
    m_error = !result.has(kMemberJidRule);
}

// ---- creating ----

void CreatingReader::rootElement(const char* n, int nl, const char* name, int length,
                                 const Xml::XmlAttribute* attributes, int attributeCount) {
    if (!elementIs(n, nl, name, length, huddletNs(), "creating")) {
        m_error = true;
        VnMessages::report("Unexpected element when parsing HuddletCreateResponse\n");
        return;
    }
    // Set before the GUID is examined, so it says that a creating element arrived, even if its
    // GUID turns out unusable and m_error is raised.
    m_seen = true;
    vn_guid_set_null(&m_guid);
    if (!readGuidAttribute(attributes, attributeCount, "guid", &m_guid,
                           "Unknown attribute %*.*s in huddlet create response\n")) {
        m_error = true;
    }
}

// ---- Service side ----

namespace {
// The writer leaves huddletGuid out for a null GUID, so the reader tests only result.error and
// does not insist on the attribute.
const AttributeRule kUriQueryRules[] = {
    VN_ATTRIBUTE(Guid, UriQuery, huddlet, "huddletGuid").error(),
};
// uriIsHint is listed as ignored because startElement reads it separately, after the rules have
// run.
const AttributeRule kUriQueryEntryRules[] = {
    VN_ATTRIBUTE(Text, UriQueryEntry, uri, "uri"),
    VN_IGNORED_ATTRIBUTE("uriIsHint"),
};
}  // namespace

void UriQueryRequestReader::startElement(const char* n, int nl, const char* name, int length,
                                         const Xml::XmlAttribute* attributes, int attributeCount) {
    int depth = m_depth++;
    if (depth == 0) {
        // The record is reset for any root, matching or not, so a rejected request does not show
        // the previous query.
        m_query = UriQuery{};
        vn_guid_set_null(&m_query.huddlet);
        m_inQuery = isUriQuery(n, nl, name, length);
        m_error = !m_inQuery;
        if (!m_inQuery) return;
        if (readAttributesStrict(m_query, kUriQueryRules, attributes, attributeCount, nullptr)
                .error) {
            m_error = true;
        }
        return;
    }
    // m_inQuery shuts out everything below a foreign root. Under the right root, only direct uri
    // children are entries.
    if (!m_inQuery || depth != 1 || !nameIs(name, length, "uri")) return;
    // A query with more entries than fit is marked as an error; the ones read so far stay in the
    // record.
    if (m_query.count >= UriQuery::kMaxEntries) {
        m_error = true;
        return;
    }
    // The slot is claimed before it is read, so an entry counts even if its uri attribute is
    // missing.
    UriQueryEntry& e = m_query.entries[m_query.count++];
    e = UriQueryEntry{};
    readAttributesStrict(e, kUriQueryEntryRules, attributes, attributeCount, nullptr);
    if (const Xml::XmlAttribute* hint =
            VnMessages::findAttribute(attributes, attributeCount, "uriIsHint")) {
        e.uriIsHint = VnMessages::valueIsTrueNocase(*hint);
    }
}

void UriQueryRequestReader::endElement(const char*, int, const char*, int) {
    if (m_depth == 0) {
        m_error = true;
        return;
    }
    --m_depth;
}

namespace {
// flagsParsed gives the offset of the bool that records that the attribute was read. That is how
// uriPresent is filled and why the offset has to belong to the same record type.
const AttributeRule kCreateRules[] = {
    VN_ATTRIBUTE(Text, HuddletCreate, name, "name"),
    VN_ATTRIBUTE(Text, HuddletCreate, uri, "uri").flagsParsed(offsetof(HuddletCreate, uriPresent)),
    VN_ATTRIBUTE(Text, HuddletCreate, passcode, "passcode"),
    VN_ATTRIBUTE(FlagExact, HuddletCreate, uriExact, "uriExact"),
    VN_ATTRIBUTE(FlagExact, HuddletCreate, assignDialIn, "assignDialIn"),
};
// Unlike creation, an edit also records whether a passcode came, and its guid is marked with
// error() because it names the huddlet to change.
const AttributeRule kEditRules[] = {
    VN_ATTRIBUTE(Guid, HuddletEdit, guid, "guid").error(),
    VN_ATTRIBUTE(Text, HuddletEdit, name, "name"),
    VN_ATTRIBUTE(Text, HuddletEdit, uri, "uri").flagsParsed(offsetof(HuddletEdit, uriPresent)),
    VN_ATTRIBUTE(Text, HuddletEdit, passcode, "passcode")
        .flagsParsed(offsetof(HuddletEdit, passcodePresent)),
    VN_ATTRIBUTE(FlagExact, HuddletEdit, uriExact, "uriExact"),
    VN_ATTRIBUTE(FlagExact, HuddletEdit, assignDialIn, "assignDialIn"),
};

// The shared shape of huddletCreate and huddletEdit: the root, then a
// huddlet child whose attributes are the request.
template <class Record, size_t N>
void readHuddletRequest(int depth, bool rootMatches, const char* name, int length,
                        const Xml::XmlAttribute* attributes, int attributeCount, Record& record,
                        const AttributeRule (&rules)[N], const char* unexpectedLine, bool& error) {
    // The root only prepares the record. A foreign root leaves the record untouched and raises the
    // error, which then stops its children at the check below.
    if (depth == 0) {
        if (!rootMatches) {
            error = true;
            VnMessages::report(unexpectedLine);
            return;
        }
        record = Record{};
        error = false;
        return;
    }
    // Once an error is raised the remaining elements are skipped, so just the first unexpected one
    // is reported.
    if (error) return;
    // Applies at every depth below the root, so an unknown element inside huddlet fails the
    // request just as one beside it does.
    if (!nameIs(name, length, "huddlet")) {
        error = true;
        VnMessages::report(unexpectedLine);
        return;
    }
    if (readAttributesStrict(record, rules, attributes, attributeCount, nullptr).error) {
        error = true;
    }
}
}  // namespace

void HuddletCreateRequestReader::startElement(const char* n, int nl, const char* name, int length,
                                              const Xml::XmlAttribute* attributes,
                                              int attributeCount) {
    // Counted here because readHuddletRequest is a free function and sees only the value from
    // before the increment.
    int depth = m_depth++;
    readHuddletRequest(depth, isHuddletCreate(n, nl, name, length), name, length, attributes,
                       attributeCount, m_request, kCreateRules,
                       "Unexpected element when parsing HuddletCreateRequest\n", m_error);
}

void HuddletCreateRequestReader::endElement(const char*, int, const char*, int) {
    if (m_depth > 0) --m_depth;
}

void HuddletEditRequestReader::startElement(const char* n, int nl, const char* name, int length,
                                            const Xml::XmlAttribute* attributes,
                                            int attributeCount) {
    int depth = m_depth++;
    // readHuddletRequest does not touch the record when the root is foreign, so the GUID is nulled
    // beforehand and a rejected edit cannot point to the huddlet of the last one.
    if (depth == 0) vn_guid_set_null(&m_request.guid);
    readHuddletRequest(depth, isHuddletEdit(n, nl, name, length), name, length, attributes,
                       attributeCount, m_request, kEditRules,
                       "Unexpected element when parsing HuddletEditRequest\n", m_error);
}

void HuddletEditRequestReader::endElement(const char*, int, const char*, int) {
    if (m_depth > 0) --m_depth;
}

void HuddletDestroyRequestReader::rootElement(const char* n, int nl, const char* name, int length,
                                              const Xml::XmlAttribute* attributes,
                                              int attributeCount) {
    // The record is just the GUID. It is nulled before the root check, so a rejected request does
    // not name an earlier huddlet.
    vn_guid_set_null(&m_record);
    if (!isHuddletDestroy(n, nl, name, length)) {
        m_error = true;
        VnMessages::report("Unexpected element when parsing huddlet destroy request\n");
        return;
    }
    // The GUID has to be present and well formed; unknown attributes are reported but do not fail
    // the request.
    m_error = !readGuidAttribute(attributes, attributeCount, "guid", &m_record,
                                 "Unknown attribute %*.*s in destroy request\n");
}

namespace {
const AttributeRule kMemberChangeRules[] = {
    VN_ATTRIBUTE(Guid, HuddletMemberChange, huddlet, "huddletGuid").error(),
    VN_ATTRIBUTE(Text, HuddletMemberChange, jid, "jid"),
};

// Shared by both member requests. The record is reset before the root is checked, so an error
// leaves no old huddlet or jid behind.
void readMemberChange(bool rootMatches, const Xml::XmlAttribute* attributes, int attributeCount,
                      HuddletMemberChange& record, const char* unknownLine,
                      const char* unexpectedLine, bool& error) {
    record = HuddletMemberChange{};
    vn_guid_set_null(&record.huddlet);
    if (!rootMatches) {
        error = true;
        VnMessages::report(unexpectedLine);
        return;
    }
    AttributeResult result =
        readAttributesStrict(record, kMemberChangeRules, attributes, attributeCount, unknownLine);
    // Index 0 is the huddletGuid row, which therefore has to stay first in kMemberChangeRules. The
    // jid does not influence the result, so a caller that needs one has to look at the field
    // itself.
    error = !result.good(0);
}
}  // namespace

void AddHuddletMemberRequestReader::rootElement(const char* n, int nl, const char* name, int length,
                                                const Xml::XmlAttribute* attributes,
                                                int attributeCount) {
    readMemberChange(isAddMember(n, nl, name, length), attributes, attributeCount, m_record,
                     "Unknown attribute %*.*s in add huddlet member request\n",
                     "Unexpected element when parsing AddHuddletMemberRequest\n", m_error);
}

void RemoveHuddletMemberRequestReader::rootElement(const char* n, int nl, const char* name,
                                                   int length, const Xml::XmlAttribute* attributes,
                                                   int attributeCount) {
    // Differs from the add request only in the matcher and the log lines, so a change to
    // readMemberChange affects both.
    readMemberChange(isRemoveMember(n, nl, name, length), attributes, attributeCount, m_record,
                     "Unknown attribute %*.*s in remove huddlet member request\n",
                     "Unexpected element when parsing RemoveHuddletMemberRequest\n", m_error);
}

}  // namespace VnHuddletMessages
