/*
 * Writes recent-call, disconnect and schedule messages as XML and rebuilds records from the
 * callbacks of an XML parser. Writers append to the caller's TextWriter in document order, leaving
 * the root's start tag open until its attributes are out. Readers keep what they have parsed in
 * members, and a getter copies it out after the parse. Both directions use the same name tables
 * and the same namespace helper, so a changed spelling affects what is sent and what is accepted
 * together. The recent reader also counts element depth, which lets it skip a foreign root whole
 * and still start the next item at depth 0.
 */
#include "protocols/vn_recent_call_messages/recent_call_messages.h"

#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "protocols/vn_messages_common/vn_message_writing.h"

namespace VnManagementClientMessages {

using VnMessages::elementIs;
using VnMessages::nameIs;
using VnMessages::textIs;

namespace {
// One place supplies the namespace for the writers and the element checks, so the two cannot drift
// apart.
VnMessages::NamespaceUri ns() {
    return VnMessages::managementClientNamespace();
}

// Indexed by DisconnectReason, so the order must follow the enum. There are 12 names for the
// values 0 to 11; a new reason needs a name here and a new DISCONNECT_REASON_LAST, because the
// answer reader loops up to that value.
const char* const kReasonNames[] = {
    "none",           "remote teardown", "remote error",  "busy",
    "rejected",       "not found",       "timeout",       "empty sdp late media ack",
    "client request", "conference end",  "incorrect pin", "unknown conference"};

// Indexed by RecentDirection, with RECENT_DIRECTION_SELF as the last valid index for both the
// writer and the reader.
const char* const kDirectionNames[] = {"incoming", "outgoing", "self"};

// Parses every occurrence of one GUID attribute: true while all parsed; a
// bad value leaves the GUID null.
bool guidAttribute(const Xml::XmlAttribute& a, vn_guid* out, bool* bad) {
    // The parse runs first and the earlier verdict is checked second, so one bad value sticks.
    // With the values good, bad, good, the third parses, but *bad is already true, so the GUID is
    // set to null again and the result is false.
    if (VnMessages::parseGuid(a.value, a.valueLength, out) && !*bad) return true;
    *bad = true;
    vn_guid_set_null(out);
    return false;
}
}  // namespace

const char* disconnectReasonName(uint32_t reason) {
    // DISCONNECT_REASON_LAST is itself a valid index, hence the inclusive test: 11 gives "unknown
    // conference" and 12 gives null. Callers must check for null before writing the name.
    return reason <= DISCONNECT_REASON_LAST ? kReasonNames[reason] : nullptr;
}

bool isDisconnectedCallInfo(const char* n, int nl, const char* name, int length) {
    // A parameter called ns would hide the ns() helper used here, which is why the definitions
    // call the element's namespace n.
    return elementIs(n, nl, name, length, ns(), "disconnectedCallInfo");
}

// ---- Writers ----

void writeRecent(TextWriter& w, const RecentInvitation& r) {
    // The start tag stays open from here until the '>' after the name attribute, so every
    // attribute has to be written in between.
    VnMessages::writeRootStart(w, "recent", ns());
    w.writeString(" accepted=\"");
    w.writeString(r.accepted ? "true" : "false");
    w.writeString("\" direction=\"");
    // A direction above 2 has no name and leaves the attribute empty. The reader matches none of
    // its three names against that and marks the entry as failed.
    if (r.direction <= RECENT_DIRECTION_SELF) w.writeString(kDirectionNames[r.direction]);
    w.writeChar('"');
    w.printf(" %s=\"", "inviteTime");
    writeConferenceDateTime(w, r.inviteTime);
    w.writeChar('"');
    // Written only for a joined call. Without the attribute the reader keeps the zeroed acceptTime
    // from its fresh entry, so accepted must be checked before acceptTime is used.
    if (r.accepted) {
        w.printf(" %s=\"", "acceptTime");
        writeConferenceDateTime(w, r.acceptTime);
        w.writeChar('"');
    }
    w.printf(" %s=\"", "leaveTime");
    writeConferenceDateTime(w, r.leaveTime);
    w.writeChar('"');
    w.printf(" numParticipants=\"%u\"", r.numParticipants);
    // A null GUID is left out instead of being written as a value. The reader sets both GUIDs to
    // null before it looks at attributes, so absence survives the round trip.
    if (!vn_guid_null(&r.instanceGuid)) w.printf(" instanceGuid=\"%G\"", &r.instanceGuid);
    if (!vn_guid_null(&r.configuredGuid)) w.printf(" configuredGuid=\"%G\"", &r.configuredGuid);
    VnMessages::writeOptionalTextAttribute(w, "conferenceUri", r.conferenceUri);
    w.writeString(" name=\"");
    // Names and URIs are free text, so they go through escaping; a quote or '<' would otherwise
    // end the attribute or break the document.
    VnMessages::writeEscaped(w, r.name);
    w.writeChar('"');
    w.writeChar('>');
    // Only incoming calls carry an inviter. For the other directions inviterUri, inviterName and
    // inviterUriType are dropped, and a reader gets them back empty and zero.
    if (r.direction == RECENT_DIRECTION_INCOMING) {
        w.writeString("<inviter uriType=\"");
        if (const char* type = contactMethodTypeName(r.inviterUriType)) w.writeString(type);
        w.writeChar('"');
        w.writeString(" uri=\"");
        VnMessages::writeEscaped(w, r.inviterUri);
        w.writeString("\" name=\"");
        VnMessages::writeEscaped(w, r.inviterName);
        w.writeString("\"/>");
    }
    // Keeps the loop inside the participants array: a count of 12 writes 10 elements, and a zero
    // or negative count writes none. The numParticipants attribute above is not cut, so it may
    // exceed the number of participant elements.
    int32_t count = r.participantCount;
    if (count > kMaxRecentParticipants) count = kMaxRecentParticipants;
    for (int32_t i = 0; i < count; ++i) {
        const RecentParticipant& p = r.participants[i];
        w.writeString("<participant uriType=\"");
        if (const char* type = contactMethodTypeName(p.uriType)) w.writeString(type);
        w.writeString("\" uri=\"");
        VnMessages::writeEscaped(w, p.uri);
        w.writeString("\" name=\"");
        VnMessages::writeEscaped(w, p.name);
        w.printf("\" everConnected=\"%s\"/>", p.everConnected ? "true" : "false");
    }
    w.writeString("</recent>");
}

void writeDisconnectedCallInfo(TextWriter& w, const vn_guid& callGuid) {
    // The attribute name must stay callGuid, because DisconnectedCallInfoRequestReader looks for
    // exactly that; the schedule requests below use guid instead.
    VnMessages::writeGuidRoot(w, "disconnectedCallInfo", ns(), "callGuid", callGuid, "/>");
}

void writeDisconnectedCallInfoAnswer(TextWriter& w, uint32_t reason) {
    VnMessages::writeRootStart(w, "disconnectedCallInfo", ns());
    // The leading '>' closes the start tag that writeRootStart left open.
    w.writeString("><reason>");
    // A reason without a name gives an empty element. Reason 12, for example, goes out as
    // <reason></reason>, matches no name in DisconnectCallInfoReader and is read back as
    // DISCONNECT_REASON_NONE.
    if (const char* name = disconnectReasonName(reason)) w.writeString(name);
    w.writeString("</reason></disconnectedCallInfo>");
}

void writeConferenceSchedule(TextWriter& w, const ConferenceSchedule& s) {
    VnMessages::writeRootStart(w, "conferenceSchedule", ns());
    // The casts match the %u conversions, since passing a 64-bit value there would upset the
    // argument list. Callers must keep both times within 0 to 4294967295; 1700000000, for
    // instance, goes out unchanged.
    w.printf(" startTime=\"%u\" endTime=\"%u\" passcode=\"", static_cast<uint32_t>(s.startTime),
             static_cast<uint32_t>(s.endTime));
    VnMessages::writeEscaped(w, s.passcode);
    w.writeString("\">");
    // The huddlet element appears only when there is one, so its absence is what tells the service
    // that the conference belongs to none.
    if (!vn_guid_null(&s.huddletGuid)) w.printf("<huddlet>%G</huddlet>", &s.huddletGuid);
    w.writeString("<name>");
    VnMessages::writeEscaped(w, s.name);
    w.writeString("</name></conferenceSchedule>");
}

void writeDestroySchedule(TextWriter& w, const vn_guid& guid) {
    VnMessages::writeGuidRoot(w, "destroySchedule", ns(), "guid", guid, "/>");
}

void writeAddScheduledParticipant(TextWriter& w, const AddScheduledParticipant& r) {
    VnMessages::writeRootStart(w, "addScheduledParticipant", ns());
    w.printf(" scheduledGuid=\"%G\"", &r.scheduledGuid);
    w.writeString(" uri=\"");
    VnMessages::writeEscaped(w, r.uri);
    w.writeChar('"');
    // An unknown type drops the whole attribute here, whereas writeRecent keeps uriType and leaves
    // its value empty.
    if (const char* type = contactMethodTypeName(r.type)) w.printf(" type=\"%s\"", type);
    w.writeString("/>");
}

void writeRemoveScheduledParticipant(TextWriter& w, const vn_guid& guid) {
    VnMessages::writeGuidRoot(w, "removeScheduledParticipant", ns(), "guid", guid, "/>");
}

// ---- recent ----

void RecentInvitationListEntryReader::startElement(const char* n, int nl, const char* name,
                                                   int length, const Xml::XmlAttribute* attributes,
                                                   int attributeCount) {
    // Counted before any early return, because endElement decrements for every end tag. Skipping
    // the count for ignored elements would make the depth reach 0 too early.
    ++m_depth;
    if (m_state == PARSE_STATE_IDLE) {
        if (m_depth != 1) return;  // inside a root that was not ours
        if (!elementIs(n, nl, name, length, ns(), "recent")) {
            VnMessages::reportName("Unexpected element %*.*s when parsing recent\n", name, length);
            // The entry keeps its previous contents here; the error flag is what stops a caller
            // from taking them for this item.
            m_error = true;
            return;
        }
        // Starting from a zeroed entry also sets participantCount to 0, so participants of the
        // previous item cannot show up in this one.
        m_entry = RecentInvitation{};
        vn_guid_set_null(&m_entry.instanceGuid);
        vn_guid_set_null(&m_entry.configuredGuid);
        // Clears a failure left by an earlier payload. From here on the flag is only raised, so
        // one bad value anywhere in the element rejects the entry.
        m_error = false;
        m_state = PARSE_STATE_IN_RECENT;
        bool instanceBad = false;
        bool configuredBad = false;
        // Attributes may come in any order, and names not listed are ignored. A bad value does not
        // end the loop; later attributes are still stored, though getEntry will report failure. A
        // missing attribute is no error and leaves its zero or null default.
        for (int i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            size_t valueLength = static_cast<size_t>(a.valueLength);
            if (nameIs(a.name, a.nameLength, "name")) {
                VnMessages::copyText(m_entry.name, a.value, a.valueLength);
            } else if (nameIs(a.name, a.nameLength, "conferenceUri")) {
                VnMessages::copyText(m_entry.conferenceUri, a.value, a.valueLength);
            } else if (nameIs(a.name, a.nameLength, "accepted")) {
                m_entry.accepted = VnMessages::valueIsTrue(a);
            } else if (nameIs(a.name, a.nameLength, "direction")) {
                bool known = false;
                for (uint32_t d = 0; d <= RECENT_DIRECTION_SELF; ++d) {
                    if (textIs(a.value, a.valueLength, kDirectionNames[d])) {
                        m_entry.direction = d;
                        known = true;
                    }
                }
                // The direction stays 0, which means incoming, after an unknown value. That is why
                // the error flag has to be set: the field alone cannot show the difference.
                if (!known) m_error = true;
            } else if (nameIs(a.name, a.nameLength, "inviteTime")) {
                if (!parseConferenceDateTime(a.value, valueLength, &m_entry.inviteTime)) {
                    m_error = true;
                }
            } else if (nameIs(a.name, a.nameLength, "acceptTime")) {
                if (!parseConferenceDateTime(a.value, valueLength, &m_entry.acceptTime)) {
                    m_error = true;
                }
            } else if (nameIs(a.name, a.nameLength, "leaveTime")) {
                if (!parseConferenceDateTime(a.value, valueLength, &m_entry.leaveTime)) {
                    m_error = true;
                }
            } else if (nameIs(a.name, a.nameLength, "instanceGuid")) {
                if (!guidAttribute(a, &m_entry.instanceGuid, &instanceBad)) m_error = true;
            } else if (nameIs(a.name, a.nameLength, "configuredGuid")) {
                if (!guidAttribute(a, &m_entry.configuredGuid, &configuredBad)) m_error = true;
            } else if (nameIs(a.name, a.nameLength, "numParticipants")) {
                // Taken as sent and not compared with the participant elements. A value of 25 with
                // 10 stored participants is a normal entry.
                if (!VnMessages::parseU32(a.value, a.valueLength, &m_entry.numParticipants)) {
                    m_error = true;
                }
            }
        }
        return;
    }
    // Below the root, elements are matched by local name alone and at any depth, without a
    // namespace check. If a second inviter follows, its attributes overwrite those of the first.
    if (nameIs(name, length, "inviter")) {
        for (int i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            if (nameIs(a.name, a.nameLength, "uriType")) {
                if (!parseContactMethodTypeExact(a.value, static_cast<size_t>(a.valueLength),
                                                 &m_entry.inviterUriType)) {
                    // The value is printed with an explicit length, so the message does not depend
                    // on a terminator after the attribute text.
                    vn_stdout_printf(
                        "Unknown value '%*.*s' in recent inviter info for "
                        "invitation type\n",
                        a.valueLength, a.valueLength, a.value);
                    m_error = true;
                }
            } else if (nameIs(a.name, a.nameLength, "uri")) {
                VnMessages::copyText(m_entry.inviterUri, a.value, a.valueLength);
            } else if (nameIs(a.name, a.nameLength, "name")) {
                VnMessages::copyText(m_entry.inviterName, a.value, a.valueLength);
            }
        }
        return;
    }
    // The limit is checked before the slot is taken, so the eleventh participant is passed over
    // entirely. Nothing in it is parsed, and even an unknown uriType there does not fail the
    // entry.
    if (nameIs(name, length, "participant") && m_entry.participantCount < kMaxRecentParticipants) {
        // The slot is counted before its attributes are read. A participant with missing
        // attributes therefore still takes a place, with empty strings, type 0 and everConnected
        // false.
        RecentParticipant& p = m_entry.participants[m_entry.participantCount++];
        for (int i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            if (nameIs(a.name, a.nameLength, "uriType")) {
                if (!parseContactMethodTypeExact(a.value, static_cast<size_t>(a.valueLength),
                                                 &p.uriType)) {
                    vn_stdout_printf(
                        "Unknown value '%*.*s' in recent participant info for "
                        "invitation type\n",
                        a.valueLength, a.valueLength, a.value);
                    m_error = true;
                }
            } else if (nameIs(a.name, a.nameLength, "uri")) {
                VnMessages::copyText(p.uri, a.value, a.valueLength);
            } else if (nameIs(a.name, a.nameLength, "name")) {
                VnMessages::copyText(p.name, a.value, a.valueLength);
            } else if (nameIs(a.name, a.nameLength, "everConnected")) {
                p.everConnected = VnMessages::valueIsTrue(a);
            }
        }
    }
}

void RecentInvitationListEntryReader::endElement(const char* n, int nl, const char* name,
                                                 int length) {
    // The guard keeps a stray end tag from driving the depth below zero, which would make the next
    // root miss the test for depth 1.
    if (m_depth > 0) --m_depth;
    // The depth test keeps a nested recent from closing the entry. For <recent><recent/></recent>
    // the depth goes 1, 2, 1, 0, and only the last end tag returns the reader to idle.
    if (m_state == PARSE_STATE_IN_RECENT && m_depth == 0 &&
        elementIs(n, nl, name, length, ns(), "recent")) {
        m_state = PARSE_STATE_IDLE;
    }
}

// The base class is constructed before m_entryReader, so its constructor may bind the reference
// but must not use the reader yet.
RecentCallsReceiver::RecentCallsReceiver()
    : EntryListReceiver(
          m_entryReader,
          VnMessages::EntryListShape{nullptr, "recent", &VnMessages::managementClientNamespace,
                                     "Unexpected element %*.*s when parsing recent "
                                     "calls item\n"}) {}

// ---- disconnectedCallInfo answer ----

void DisconnectCallInfoReader::startElement(const char* n, int nl, const char* name, int length,
                                            const Xml::XmlAttribute*, int) {
    // Moves from idle to the answer and from there to the reason; a reason element outside the
    // answer is ignored. The stored reason is cleared at the root, so an answer without a reason
    // yields DISCONNECT_REASON_NONE and not the value of an earlier one.
    if (m_state == PARSE_STATE_IDLE &&
        elementIs(n, nl, name, length, ns(), "disconnectedCallInfo")) {
        m_reason = DISCONNECT_REASON_NONE;
        m_state = PARSE_STATE_IN_ANSWER;
    } else if (m_state == PARSE_STATE_IN_ANSWER && nameIs(name, length, "reason")) {
        // Emptied at each reason element because characters() appends. Leftover text would be
        // joined to the new name and match nothing.
        m_text[0] = '\0';
        m_state = PARSE_STATE_IN_REASON;
    }
}

void DisconnectCallInfoReader::characters(const char* text, int length) {
    // A parser may deliver one text in several pieces, so they are collected and compared only at
    // the end tag: "remote " followed by "error" becomes "remote error". Text outside the reason
    // element, such as indentation, is dropped.
    if (m_state == PARSE_STATE_IN_REASON) VnMessages::appendText(m_text, text, length);
}

void DisconnectCallInfoReader::endElement(const char*, int, const char* name, int length) {
    if (m_state == PARSE_STATE_IN_REASON && nameIs(name, length, "reason")) {
        // The match is exact, including case and spaces, and a name's index is its enum value:
        // "busy" gives 3. Text that matches no name changes nothing and raises no error. The
        // longest name has 24 characters, well within the 128-byte buffer.
        for (uint32_t r = 0; r <= DISCONNECT_REASON_LAST; ++r) {
            if (strcmp(m_text, kReasonNames[r]) == 0) m_reason = r;
        }
        m_state = PARSE_STATE_IN_ANSWER;
    } else if (m_state == PARSE_STATE_IN_ANSWER && nameIs(name, length, "disconnectedCallInfo")) {
        m_state = PARSE_STATE_IDLE;
    }
}

// ---- scheduling and inviting ----

void CreateScheduleResponseReader::startElement(const char* n, int nl, const char* name, int length,
                                                const Xml::XmlAttribute* attributes,
                                                int attributeCount) {
    // Applies to every start tag, not just the root, so a child of another name inside scheduling
    // also makes the answer malformed.
    if (!elementIs(n, nl, name, length, ns(), "scheduling")) {
        VnMessages::report("Unexpected element when parsing CreateScheduleResponse\n");
        m_error = true;
        return;
    }
    // Assigned rather than only raised, so a good scheduling element clears an error left from
    // before.
    m_error = !VnMessages::readOnlyGuidAttribute(
        attributes, attributeCount, "guid", &m_guid,
        "Unknown attribute %*.*s in conference schedule response\n");
}

void AddScheduledParticipantResponseReader::startElement(const char* n, int nl, const char* name,
                                                         int length,
                                                         const Xml::XmlAttribute* attributes,
                                                         int attributeCount) {
    // Other elements are passed over without an error, so an unexpected answer shows only as a
    // GUID that was not set.
    if (!elementIs(n, nl, name, length, ns(), "inviting")) return;
    // Cleared before the attributes are read, so an inviting element without participantGuid does
    // not keep the GUID of an earlier answer.
    vn_guid_set_null(&m_guid);
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (nameIs(a.name, a.nameLength, "participantGuid") &&
            !VnMessages::parseGuid(a.value, a.valueLength, &m_guid)) {
            // Whatever a failed parse may have left in the GUID is wiped, so callers see either a
            // parsed GUID or null.
            vn_guid_set_null(&m_guid);
        }
    }
}

// ---- disconnectedCallInfo request ----

void DisconnectedCallInfoRequestReader::startElement(const char* n, int nl, const char* name,
                                                     int length,
                                                     const Xml::XmlAttribute* attributes,
                                                     int attributeCount) {
    // As in CreateScheduleResponseReader, the check covers every start tag: the request is a
    // single element, and a child of another name marks it as bad.
    if (!elementIs(n, nl, name, length, ns(), "disconnectedCallInfo")) {
        VnMessages::report("Unexpected element when parsing DisconnectedCallInfoRequest\n");
        m_error = true;
        return;
    }
    // The GUID goes straight into the record of the base class, so the error flag must be checked
    // before that record is used.
    m_error = !VnMessages::readOnlyGuidAttribute(
        attributes, attributeCount, "callGuid", &m_record,
        "Unknown attribute %*.*s in disconnected call info request\n");
}

}  // namespace VnManagementClientMessages
