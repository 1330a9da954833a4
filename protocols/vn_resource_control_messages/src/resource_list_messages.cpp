/*
 * Writes and parses the management-client messages for configured resources: the resource list and
 * the activate, activating and deactivate roots. A configured GUID goes out in activate, the
 * activating reply brings back an active GUID, and deactivate names that active GUID. The entry
 * reader keeps no depth: each start tag either opens a new entry or adds to the one opened last,
 * and the sip and rdp readers are called directly for a matching child. The three GUID messages
 * share readGuidRoot, whose result becomes the error flag of the reader.
 */
#include "protocols/vn_resource_control_messages/resource_list_messages.h"

#include <cstring>

#include "common/data_structures/vn_number_parse.h"
#include "protocols/vn_messages_common/vn_message_writing.h"

namespace VnManagementClientMessages {

using VnMessages::elementIs;
using VnMessages::nameIs;

namespace {
VnMessages::NamespaceUri ns() {
    return VnMessages::managementClientNamespace();
}
}  // namespace

bool isActivate(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, ns(), "activate");
}
bool isDeactivate(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, ns(), "deactivate");
}

// ---- Writers ----

void writeResourceListStart(TextWriter& w, const char* serverName) {
    // Leaves the root open for the entries, so writeResourceListEnd has to follow even for an
    // empty list.
    VnMessages::writeRootStart(w, "resourceList", ns());
    w.writeString(" serverName=\"");
    VnMessages::writeEscaped(w, serverName);
    w.writeString("\">");
}

void writeResourceListEntry(TextWriter& w, const ResourceListEntry& e) {
    w.writeString("<resourceListEntry");
    VnMessages::writeOptionalTextAttribute(w, "name", e.name);
    w.printf(" configuredGuid=\"%G\"", &e.configuredGuid);
    w.writeString(" type=\"");
    // Any other type gives type="" and no parameters child, and the reader rejects such an entry.
    if (e.type == RESOURCE_TYPE_SIP) w.writeString("sip");
    if (e.type == RESOURCE_TYPE_RDP) w.writeString("rdp");
    w.printf("\" lastUsed=\"%L64i\"", e.lastUsed);
    w.writeChar('>');
    // Guards the array: an activeCount of 45 is cut to 40, the size of activeGuids.
    uint32_t count = e.activeCount < kMaxActiveGuids ? e.activeCount : kMaxActiveGuids;
    for (uint32_t i = 0; i < count; ++i) {
        // Null slots are skipped, so there may be fewer active children than activeCount says.
        if (!vn_guid_null(&e.activeGuids[i])) w.printf("<active guid=\"%G\"/>", &e.activeGuids[i]);
    }
    // The parameters share one storage, so the type has to be checked before either member is
    // read.
    if (e.type == RESOURCE_TYPE_SIP) writeSipParameters(w, e.parameters.sip);
    if (e.type == RESOURCE_TYPE_RDP) writeRdpParameters(w, e.parameters.rdp, true);
    w.writeString("</resourceListEntry>");
}

void writeResourceListEnd(TextWriter& w) {
    w.writeString("</resourceList>");
}

void writeActivate(TextWriter& w, const vn_guid& g) {
    // Names the configured resource; the other two messages carry activeGuid instead, and the
    // readers below insist on these attribute names.
    VnMessages::writeGuidRoot(w, "activate", ns(), "configuredGuid", g, " />");
}
void writeActivating(TextWriter& w, const vn_guid& g) {
    VnMessages::writeGuidRoot(w, "activating", ns(), "activeGuid", g, "/>");
}
void writeDeactivate(TextWriter& w, const vn_guid& g) {
    VnMessages::writeGuidRoot(w, "deactivate", ns(), "activeGuid", g, " />");
}

void dumpResourceListEntry(TextWriter& w, const ResourceListEntry& e) {
    // Prints activeCount as stored, without the limit that writeResourceListEntry applies. An
    // entry whose type is neither sip nor rdp shows no parameters.
    w.printf("resourceListEntry %G name \"%s\" type %u active %u lastUsed %L64i", &e.configuredGuid,
             e.name, e.type, e.activeCount, e.lastUsed);
    if (e.type == RESOURCE_TYPE_SIP) {
        w.printf(" sip uri \"%s\" screens %u", e.parameters.sip.uri, e.parameters.sip.numScreens);
    } else if (e.type == RESOURCE_TYPE_RDP) {
        const RdpConnectParameters& r = e.parameters.rdp;
        w.printf(" rdp host \"%s\" user \"%s\" password %s", r.hostname, r.username,
                 r.password[0] ? "****" : "(none)");
    }
}

// ---- resourceListEntry ----

void ResourceListEntryReader::startElement(const char* n, int nl, const char* name, int length,
                                           const Xml::XmlAttribute* attributes,
                                           int attributeCount) {
    // Clears everything from the entry before, including activeCount, so the active children that
    // follow fill the array from index 0.
    if (elementIs(n, nl, name, length, ns(), "resourceListEntry")) {
        m_entry = ResourceListEntry{};
        vn_guid_set_null(&m_entry.configuredGuid);
        m_entry.type = 2;  // none until a known type is given
        m_error = false;
        bool guidGood = false;
        bool guidBad = false;
        bool typeKnown = false;
        for (int i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            if (nameIs(a.name, a.nameLength, "name")) {
                VnMessages::copyText(m_entry.name, a.value, a.valueLength);
            } else if (nameIs(a.name, a.nameLength, "configuredGuid")) {
                if (VnMessages::parseGuid(a.value, a.valueLength, &m_entry.configuredGuid)) {
                    guidGood = true;
                } else {
                    guidBad = true;
                }
            } else if (nameIs(a.name, a.nameLength, "type")) {
                // An unknown type leaves the value 2 in place, so neither a sip nor an rdp child
                // will match further down.
                if (VnMessages::valueIs(a, "sip")) {
                    m_entry.type = RESOURCE_TYPE_SIP;
                    typeKnown = true;
                } else if (VnMessages::valueIs(a, "rdp")) {
                    m_entry.type = RESOURCE_TYPE_RDP;
                    typeKnown = true;
                }
            } else if (nameIs(a.name, a.nameLength, "lastUsed")) {
                int64_t value = 0;
                // The length is checked before the cast, since a negative one would turn into a
                // huge size_t. An empty or unreadable lastUsed stays 0 and does not fail the
                // entry.
                if (a.valueLength > 0 &&
                    vn_parse_s64(&value, a.value, static_cast<size_t>(a.valueLength))) {
                    m_entry.lastUsed = value;
                }
            }
        }
        if (guidBad) vn_guid_set_null(&m_entry.configuredGuid);
        // A good configuredGuid and a known type are both needed; name and lastUsed are optional.
        // A valid GUID with a type other than sip or rdp is an error.
        m_error = !(guidGood && !guidBad && typeKnown);
        // A known type starts with the reader's defaults (numScreens 1).
        if (m_entry.type == RESOURCE_TYPE_SIP) m_entry.parameters.sip.numScreens = 1;
        return;
    }
    if (nameIs(name, length, "active")) {
        bool parsed = false;
        for (int i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            if (!nameIs(a.name, a.nameLength, "guid")) continue;
            vn_guid g;
            if (!VnMessages::parseGuid(a.value, a.valueLength, &g)) continue;
            // Set before the limit is checked, so a forty-first active child with a good GUID is
            // dropped without failing the entry.
            parsed = true;
            // Surplus active children are dropped.
            if (m_entry.activeCount < kMaxActiveGuids)
                m_entry.activeGuids[m_entry.activeCount++] = g;
        }
        // An active child without a readable GUID spoils the whole entry, and later children
        // cannot clear the error.
        if (!parsed) m_error = true;
        return;
    }
    // The type is already known here because attributes arrive with the start tag of the entry. A
    // sip child in an rdp entry falls through to the report at the end and fails the entry.
    if (m_entry.type == RESOURCE_TYPE_SIP && nameIs(name, length, "sip")) {
        // Only the start tag is passed on, and the result of the sip reader is not merged into
        // m_error.
        m_sip.startElement(n, nl, name, length, attributes, attributeCount);
        (void)m_sip.getParameters(&m_entry.parameters.sip);
        return;
    }
    if (m_entry.type == RESOURCE_TYPE_RDP && nameIs(name, length, "rdp")) {
        m_rdp.startElement(n, nl, name, length, attributes, attributeCount);
        (void)m_rdp.getParameters(&m_entry.parameters.rdp);
        return;
    }
    // Reached by any element not handled above, including one nested inside sip or rdp, as no
    // depth is kept.
    VnMessages::report("Unexpected element when parsing ResourceListEntry\n");
    m_error = true;
}

// The base gets m_entryReader before that member is constructed, so its constructor may keep the
// reference but not use the reader.
ResourceListReceiver::ResourceListReceiver()
    : EntryListReceiver(m_entryReader,
                        VnMessages::EntryListShape{"resourceList", "resourceListEntry",
                                                   &VnMessages::managementClientNamespace,
                                                   "Unexpected element %*.*s when parsing "
                                                   "resource list\n"}),
      m_entryReader(m_sip, m_rdp) {}

// ---- activating, activate, deactivate ----

namespace {
// One GUID attribute on a root in the namespace: true when the last parse
// succeeded and none failed.
bool readGuidRoot(const char* n, int nl, const char* name, int length,
                  const Xml::XmlAttribute* attributes, int attributeCount, const char* element,
                  const char* attribute, const char* unexpectedLine, const char* unknownLine,
                  vn_guid* out, bool* rootMatched) {
    // The lengths are compared before memcmp, so it cannot read beyond the given name.
    size_t elementLength = strlen(element);
    *rootMatched = length == static_cast<int>(elementLength) &&
                   memcmp(name, element, elementLength) == 0 &&
                   VnMessages::namespaceIs(n, nl, ns());
    // Leaves *out untouched, so a reader keeps the GUID it had while its error flag goes up.
    if (!*rootMatched) {
        VnMessages::report(unexpectedLine);
        return false;
    }
    // A root without the attribute thus yields the null GUID together with a false result.
    vn_guid_set_null(out);
    size_t attributeLength = strlen(attribute);
    bool good = false;
    bool bad = false;
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (a.nameLength == static_cast<int>(attributeLength) &&
            memcmp(a.name, attribute, attributeLength) == 0) {
            if (VnMessages::parseGuid(a.value, a.valueLength, out)) {
                good = true;
            } else {
                bad = true;
            }
        } else {
            // Unknown attributes are only reported; they do not fail the message.
            VnMessages::reportAttribute(unknownLine, a);
        }
    }
    // Without this, a GUID from a copy of the attribute that did parse could remain next to a
    // failure.
    if (bad) vn_guid_set_null(out);
    return good && !bad;
}
}  // namespace

// m_error is set anew by each start tag, so an element nested in activating turns a good reply
// into a malformed one, although m_guid keeps its value.
void ActivateResourceResponseReader::startElement(const char* n, int nl, const char* name,
                                                  int length, const Xml::XmlAttribute* attributes,
                                                  int attributeCount) {
    bool root = false;
    m_error =
        !readGuidRoot(n, nl, name, length, attributes, attributeCount, "activating", "activeGuid",
                      "Unexpected element when parsing ActivateResourceResponse\n",
                      "Unknown attribute %*.*s in activate response\n", &m_guid, &root);
}

// Takes the configured GUID into m_record; an activate that carries activeGuid instead fails, with
// that attribute reported as unknown.
void ActivateResourceRequestReader::startElement(const char* n, int nl, const char* name,
                                                 int length, const Xml::XmlAttribute* attributes,
                                                 int attributeCount) {
    bool root = false;
    m_error =
        !readGuidRoot(n, nl, name, length, attributes, attributeCount, "activate", "configuredGuid",
                      "Unexpected element when parsing ActivateResourceRequest\n",
                      "Unknown attribute %*.*s in activate request\n", &m_record, &root);
}

// Expects the active GUID, the one handed out in activating, and not the configured one.
void DeactivateResourceRequestReader::startElement(const char* n, int nl, const char* name,
                                                   int length, const Xml::XmlAttribute* attributes,
                                                   int attributeCount) {
    bool root = false;
    m_error =
        !readGuidRoot(n, nl, name, length, attributes, attributeCount, "deactivate", "activeGuid",
                      "Unexpected element when parsing DeactivateResourceRequest\n",
                      "Unknown attribute %*.*s in deactivate request\n", &m_record, &root);
}

}  // namespace VnManagementClientMessages
