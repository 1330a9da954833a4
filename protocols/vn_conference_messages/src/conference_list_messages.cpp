/*
 * Writes and reads the XML for the list of conferences and for the requests and answers that
 * create, destroy, start and end one. Writers append to a TextWriter; a list is built from a
 * start, its entries and an end, in that order. Readers take parser events, fill one record and
 * keep an error flag, which a fresh matching root sets anew. List entries reach their reader
 * through ConferenceListReceiver, while a create request passes its nested conference element on
 * to a separate parser, tracking the depth to know when that element ends.
 */
#include "protocols/vn_conference_messages/conference_list_messages.h"

#include <cstring>

#include "protocols/vn_conference_messages/src/conference_namespace.h"
#include "protocols/vn_messages_common/vn_message_writing.h"

namespace VnManagementClientMessages {

using VnMessages::AttributeResult;
using VnMessages::AttributeRule;
using VnMessages::elementIs;
using VnMessages::nameIs;
using VnMessages::textIs;

namespace {
// Indexed by the conference type, so the order must follow the enum. Slot 0 has no name and is
// null; both users stay within CONFERENCE_TYPE_MEETME to CONFERENCE_TYPE_AD_HOC and so never touch
// it.
const char* const kTypeNames[] = {nullptr,     "meetme",     "groupMeetme",
                                  "scheduled", "configured", "adHoc"};

// The caller passes the closing text because the elements differ in it: some end in "/>", others
// in " />".
void writeGuidElement(TextWriter& w, const char* element, const char* attribute,
                      const vn_guid& guid, const char* close) {
    VnMessages::writeGuidRoot(w, element, conferenceNs(), attribute, guid, close);
}
}  // namespace

// ---- Matchers ----

bool isConferenceCreate(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, conferenceNs(), "conferenceCreate");
}
bool isConferenceDestroy(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, conferenceNs(), "conferenceDestroy");
}
bool isInstantiate(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, conferenceNs(), "instantiate");
}
bool isDeinstantiate(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, conferenceNs(), "deinstantiate");
}

// ---- Writers ----

void writeConferenceListStart(TextWriter& w, const char* serverName) {
    // Leaves the element open: entries follow, then writeConferenceListEnd.
    VnMessages::writeRootStart(w, "conferenceList", conferenceNs());
    w.writeString(" serverName=\"");
    VnMessages::writeEscaped(w, serverName);
    w.writeString("\">");
}

// The entry has no namespace declaration of its own and takes it from the enclosing
// conferenceList. The reader checks that namespace, so an entry written outside the list would be
// refused.
void writeConferenceListEntry(TextWriter& w, const ConferenceListEntry& e) {
    w.writeString("<conferenceListEntry");
    VnMessages::writeOptionalTextAttribute(w, "name", e.name);
    w.printf(" configuredGuid=\"%G\"", &e.configuredGuid);
    if (!vn_guid_null(&e.instanceGuid)) w.printf(" instanceGuid=\"%G\"", &e.instanceGuid);
    w.writeString(" type=\"");
    // The range check guards the table index. A type outside it is written as type="", which
    // ConferenceListEntryReader rejects as unknown.
    if (e.type >= CONFERENCE_TYPE_MEETME && e.type <= CONFERENCE_TYPE_AD_HOC) {
        w.writeString(kTypeNames[e.type]);
    }
    // This space and the one ending each flag keep the attributes apart whichever flags are
    // written; a flag that is false is left out.
    w.writeString("\" ");
    if (e.canAddRemove) w.writeString("canAddRemove=\"true\" ");
    if (e.canStartEnd) w.writeString("canStartEnd=\"true\" ");
    if (e.canDestroy) w.writeString("canDestroy=\"true\" ");
    w.writeString("pubsub=\"");
    VnMessages::writeEscaped(w, e.pubsub);
    // Both branches first close the quote of pubsub. Without a huddlet the entry is an empty
    // element; with one it needs a child and an end tag.
    if (vn_guid_null(&e.huddletGuid)) {
        w.writeString("\"/>");
    } else {
        w.printf("\"><huddlet guid=\"%G\" /></conferenceListEntry>", &e.huddletGuid);
    }
}

void writeConferenceListEnd(TextWriter& w) {
    w.writeString("</conferenceList>");
}

void writeConferenceCreate(TextWriter& w, const ConferenceParameters& parameters) {
    VnMessages::writeRootStart(w, "conferenceCreate", conferenceNs());
    w.writeChar('>');
    writeConferenceParameters(w, parameters);
    w.writeString("</conferenceCreate>");
}

void writeConferenceCreating(TextWriter& w, const vn_guid& g) {
    writeGuidElement(w, "creating", "configuredGuid", g, "/>");
}
void writeConferenceDestroy(TextWriter& w, const vn_guid& g) {
    writeGuidElement(w, "conferenceDestroy", "configuredGuid", g, " />");
}
// Takes the configured GUID; the answer, instantiating, carries the instance GUID, and that is the
// one deinstantiate expects.
void writeInstantiate(TextWriter& w, const vn_guid& g) {
    writeGuidElement(w, "instantiate", "configuredGuid", g, " />");
}
void writeInstantiating(TextWriter& w, const vn_guid& g) {
    writeGuidElement(w, "instantiating", "instanceGuid", g, "/>");
}
void writeDeinstantiate(TextWriter& w, const vn_guid& g) {
    writeGuidElement(w, "deinstantiate", "instanceGuid", g, " />");
}

// ---- conferenceListEntry ----

namespace {
// In the writer's order.
enum { ENTRY_CONFIGURED = 1 };
// ENTRY_CONFIGURED is the position of configuredGuid in this table (name 0, configuredGuid 1), so
// a rule inserted above it must move the enum too. The type is ignored here because startElement
// translates it itself.
const AttributeRule kEntryRules[] = {
    VN_ATTRIBUTE(Text, ConferenceListEntry, name, "name"),
    VN_ATTRIBUTE(Guid, ConferenceListEntry, configuredGuid, "configuredGuid"),
    VN_ATTRIBUTE(Guid, ConferenceListEntry, instanceGuid, "instanceGuid"),
    VN_IGNORED_ATTRIBUTE("type"),
    VN_ATTRIBUTE(FlagNocase, ConferenceListEntry, canAddRemove, "canAddRemove"),
    VN_ATTRIBUTE(FlagNocase, ConferenceListEntry, canStartEnd, "canStartEnd"),
    VN_ATTRIBUTE(FlagNocase, ConferenceListEntry, canDestroy, "canDestroy"),
    VN_ATTRIBUTE(Text, ConferenceListEntry, pubsub, "pubsub"),
};
}  // namespace

void ConferenceListEntryReader::startElement(const char* n, int nl, const char* name, int length,
                                             const Xml::XmlAttribute* attributes,
                                             int attributeCount) {
    if (elementIs(n, nl, name, length, conferenceNs(), "conferenceListEntry")) {
        // Starts from a fresh record so that attributes missing from this entry do not keep the
        // previous entry's values.
        m_entry = ConferenceListEntry{};
        AttributeResult r =
            VnMessages::readAttributes(m_entry, kEntryRules, attributes, attributeCount,
                                       "Unknown attribute %*.*s in conference list entry\n");
        bool typeKnown = false;
        for (int i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            if (!nameIs(a.name, a.nameLength, "type")) continue;
            for (uint32_t t = CONFERENCE_TYPE_MEETME; t <= CONFERENCE_TYPE_AD_HOC; ++t) {
                if (textIs(a.value, a.valueLength, kTypeNames[t])) {
                    m_entry.type = t;
                    typeKnown = true;
                }
            }
        }
        // Assigned, not merged, so an earlier entry's error ends here. An entry needs a good
        // configuredGuid and a known type: type="other" leaves typeKnown false and the entry
        // invalid.
        m_error = !(r.good(ENTRY_CONFIGURED) && typeKnown);
        // Set for an invalid entry too, so its huddlet is still recognised and not reported as
        // unexpected.
        m_inEntry = true;
        return;
    }
    if (m_inEntry && nameIs(name, length, "huddlet")) {
        bool parsed = false;
        for (int i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            if (!nameIs(a.name, a.nameLength, "guid")) continue;
            if (VnMessages::parseGuid(a.value, a.valueLength, &m_entry.huddletGuid)) {
                parsed = true;
            } else {
                // A bad GUID after a good one still makes the entry invalid.
                parsed = false;
                break;
            }
        }
        // Only ever sets the error: a good huddlet does not rescue an entry whose attributes were
        // bad. A huddlet without a guid also ends up here.
        if (!parsed) m_error = true;
        return;
    }
    VnMessages::report("Unexpected element when parsing ConferenceListEntry\n");
    m_error = true;
}

void ConferenceListEntryReader::endElement(const char* n, int nl, const char* name, int length) {
    if (elementIs(n, nl, name, length, conferenceNs(), "conferenceListEntry")) m_inEntry = false;
}

// The namespace is passed as a function, which the base calls when an item's root arrives, not
// now.
ConferenceListReceiver::ConferenceListReceiver()
    : EntryListReceiver(
          m_entryReader,
          VnMessages::EntryListShape{"conferenceList", "conferenceListEntry",
                                     &VnMessages::managementClientNamespace,
                                     "Unexpected element %*.*s when parsing conference list\n"}) {}

// ---- Answers ----

void ConferenceGuidAnswerReader::startElement(const char* n, int nl, const char* name, int length,
                                              const Xml::XmlAttribute* attributes,
                                              int attributeCount) {
    if (!textIs(name, length, m_element) || !VnMessages::namespaceIs(n, nl, conferenceNs())) {
        VnMessages::report(m_unexpectedLine);
        m_error = true;
        return;
    }
    // Cleared first, so a failed answer does not show the GUID of an earlier one.
    vn_guid_set_null(&m_guid);
    bool good = false;
    bool bad = false;
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (textIs(a.name, a.nameLength, m_attribute)) {
            if (VnMessages::parseGuid(a.value, a.valueLength, &m_guid)) {
                good = true;
            } else {
                bad = true;
            }
        } else {
            VnMessages::reportAttribute(m_unknownLine, a);
        }
    }
    // Any bad value fails the answer, also after a good one.
    if (bad) vn_guid_set_null(&m_guid);
    // Without the attribute both flags stay false and the answer fails through !good. Unknown
    // attributes are reported but do no harm.
    m_error = bad || !good;
}

// ---- Request readers ----

void ConferenceCreateRequestReader::startElement(const char* n, int nl, const char* name,
                                                 int length, const Xml::XmlAttribute* attributes,
                                                 int attributeCount) {
    // m_depth is -1 outside the conference element, 0 in it and one more per nested level. For a
    // conference with one child it goes 0, 1, 0, -1, and all events in between belong to m_parser.
    if (m_depth >= 0) {
        ++m_depth;
        m_parser.startElement(n, nl, name, length, attributes, attributeCount);
        return;
    }
    if (elementIs(n, nl, name, length, conferenceNs(), "conferenceCreate")) {
        m_parameters = ConferenceParameters{};
        m_error = false;
        return;
    }
    // After an error the remaining elements are skipped silently until a new conferenceCreate
    // clears it.
    if (m_error) return;
    if (nameIs(name, length, "conference")) {
        m_depth = 0;
        m_parser.startElement(n, nl, name, length, attributes, attributeCount);
        return;
    }
    VnMessages::report("Unexpected element when parsing ConferenceCreateRequest\n");
    m_error = true;
}

void ConferenceCreateRequestReader::characters(const char* text, int length) {
    if (m_depth >= 0) m_parser.characters(text, length);
}

void ConferenceCreateRequestReader::endElement(const char* n, int nl, const char* name,
                                               int length) {
    // The end of conferenceCreate itself arrives at depth -1 and must not reach the parser.
    if (m_depth < 0) return;
    m_parser.endElement(n, nl, name, length);
    // The parser gets the closing tag first and its end of document only when the conference
    // element has closed.
    if (--m_depth < 0) m_parser.endDocument();
}

void ConferenceCreateRequestReader::endDocument() {
    // Reached with a depth of 0 or more only if the document stopped inside the conference. After
    // a normal close the depth is -1, so the parser is not ended twice.
    if (m_depth >= 0) m_parser.endDocument();
    m_depth = -1;
}

void ConferenceCreateRequestReader::parseAborted() {
    if (m_depth >= 0) m_parser.parseAborted();
    m_depth = -1;
}

void ConferenceGuidRequestReader::startElement(const char* n, int nl, const char* name, int length,
                                               const Xml::XmlAttribute* attributes,
                                               int attributeCount) {
    // Same rules as ConferenceGuidAnswerReader, on the request side. A wrong root returns before
    // the GUID is cleared, so the error flag must be checked before the GUID is used.
    if (!textIs(name, length, m_element) || !VnMessages::namespaceIs(n, nl, conferenceNs())) {
        VnMessages::report(m_unexpectedLine);
        m_error = true;
        return;
    }
    vn_guid_set_null(&m_guid);
    bool good = false;
    bool bad = false;
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (textIs(a.name, a.nameLength, m_attribute)) {
            if (VnMessages::parseGuid(a.value, a.valueLength, &m_guid)) {
                good = true;
            } else {
                bad = true;
            }
        } else {
            VnMessages::reportAttribute(m_unknownLine, a);
        }
    }
    if (bad) vn_guid_set_null(&m_guid);
    // A good value followed by a bad one still fails, and the line above has then reset the GUID
    // to null.
    m_error = bad || !good;
}

}  // namespace VnManagementClientMessages
