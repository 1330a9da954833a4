/*
 * Writes and reads the XML of the conference participant messages: the add, remove and media block
 * requests, the reply to an add, the participant list entry and the lists of speakers, presenters
 * and focussed participants. Writers append to the caller's TextWriter, and the list writers need
 * their start, entry and end calls in that order. Readers do their work in startElement, where the
 * attributes of the root element fill a record. The request readers then set m_error, which tells
 * whether that record may be used, while the list entry reader uses m_valid. Attribute names and
 * value words are spelled out on both sides and have to be changed together.
 */
#include "protocols/vn_conference_messages/participant_messages.h"

#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "common/text_utils/vn_string.h"
#include "protocols/vn_conference_messages/src/conference_namespace.h"
#include "protocols/vn_messages_common/vn_message_writing.h"

namespace VnManagementClientMessages {

using VnMessages::AttributeResult;
using VnMessages::AttributeRule;
using VnMessages::elementIs;
using VnMessages::nameIs;
using VnMessages::textIs;

namespace {
// Parses every occurrence of one GUID attribute. True when at least one
// parsed and none failed; a failure leaves *out null.
bool readGuidAttribute(const Xml::XmlAttribute& a, vn_guid* out, bool* good, bool* bad) {
    if (VnMessages::parseGuid(a.value, a.valueLength, out)) {
        *good = true;
    } else {
        *bad = true;
    }
    // good and bad belong to the caller and stay set for the whole element, so one failure
    // outweighs any success. A bad value followed by a good one sets both flags, nulls the GUID
    // that was just parsed and returns false.
    if (*bad) vn_guid_set_null(out);
    return *good && !*bad;
}
}  // namespace

void ConferenceParticipantListEntry::clear() {
    *this = ConferenceParticipantListEntry{};
    // Set through vn_guid_set_null, so that the entry does not depend on what the empty
    // initialiser leaves in the GUID.
    vn_guid_set_null(&activeGuid);
}

// An entry starts as the null GUID, which writeConferenceActiveSpeaker takes as nobody and leaves
// out. The presenter and focussed participant entries below work the same way.
void initActiveSpeakerEntry(vn_guid* entry) {
    vn_guid_set_null(entry);
}
void initActivePresenterEntry(vn_guid* entry) {
    vn_guid_set_null(entry);
}
void initFocussedParticipantEntry(vn_guid* entry) {
    vn_guid_set_null(entry);
}

// Case does not matter but the whole word must match: "MUTE" gives MEDIA_BLOCK_MUTE, while "muted"
// has length 5 and gives MEDIA_BLOCK_NOTHING. Empty or unknown text also gives MEDIA_BLOCK_NOTHING
// and not an error.
uint32_t parseMediaBlockAction(const char* text, size_t length) {
    if (length == 4 && vn_string_compare_nocase_lengths(text, length, "mute", 4) == 0) {
        return MEDIA_BLOCK_MUTE;
    }
    if (length == 6 && vn_string_compare_nocase_lengths(text, length, "unmute", 6) == 0) {
        return MEDIA_BLOCK_UNMUTE;
    }
    return MEDIA_BLOCK_NOTHING;
}

const char* mediaBlockActionName(uint32_t action) {
    if (action == MEDIA_BLOCK_MUTE) return "mute";
    if (action == MEDIA_BLOCK_UNMUTE) return "unmute";
    // Also the answer for values outside the known actions. parseMediaBlockAction knows no such
    // word and so turns it back into MEDIA_BLOCK_NOTHING.
    return "nothing";
}

// ---- Matchers ----

bool isAddConferenceParticipant(const char* n, int nl, const char* name, int length) {
    // The same test as in AddConferenceParticipantRequestReader::startElement, so an element
    // accepted here is not refused there for its name or namespace. The other matchers pair with
    // their request readers in the same way.
    return elementIs(n, nl, name, length, conferenceNs(), "addConferenceParticipant");
}
bool isRemoveConferenceParticipant(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, conferenceNs(), "removeConferenceParticipant");
}
bool isParticipantRxMediaBlockOther(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, conferenceNs(), "participantRxMediaBlockOther");
}
bool isParticipantRxMediaBlockSelf(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, conferenceNs(), "participantRxMediaBlockSelf");
}
bool isParticipantRxMediaBlockAllExceptSelf(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, conferenceNs(), "participantRxMediaBlockAllExceptSelf");
}

// ---- Writers ----

void writeAddConferenceParticipant(TextWriter& w, const AddConferenceParticipant& r) {
    VnMessages::writeRootStart(w, "addConferenceParticipant", conferenceNs());
    w.printf(" instanceGuid=\"%G\"", &r.instanceGuid);
    w.writeString(" uri=\"");
    // The URI is free text inside a quoted attribute, so it has to be escaped; the GUID and the
    // type name come from fixed formats and are printed directly.
    VnMessages::writeEscaped(w, r.uri);
    w.writeChar('"');
    // A type without a name is left out of the message. The reader then keeps the type that its
    // fresh record starts with.
    if (const char* type = contactMethodTypeName(r.type)) w.printf(" type=\"%s\"", type);
    w.writeString("/>");
}

// The reply to an add request, read back by AddConferenceParticipantResponseReader.
void writeAdding(TextWriter& w, const vn_guid& participantGuid) {
    VnMessages::writeGuidRoot(w, "adding", conferenceNs(), "participantGuid", participantGuid,
                              "/>");
}

// The attribute is participationGuid, not participantGuid as in the adding reply.
// RemoveConferenceParticipantRequestReader looks for exactly this name.
void writeRemoveConferenceParticipant(TextWriter& w, const vn_guid& participationGuid) {
    VnMessages::writeGuidRoot(w, "removeConferenceParticipant", conferenceNs(), "participationGuid",
                              participationGuid, "/>");
}

// Adds attributes to a start tag that is still open, so it has to be called after writeRootStart
// and before the closing "/>". The three media block writers share it, as their readers share
// readMediaBlock.
void writeRxMediaBlockAttributes(TextWriter& w, const vn_guid& conferenceGuid, uint32_t audio,
                                 uint32_t video) {
    w.printf(" conferenceGuid=\"%G\"", &conferenceGuid);
    w.printf(" audio=\"%s\"", mediaBlockActionName(audio));
    w.printf(" video=\"%s\"", mediaBlockActionName(video));
}

// Names both the participant and the conference, because the reader sets m_error when either GUID
// is missing or does not parse.
void writeParticipantRxMediaBlockOther(TextWriter& w, const ParticipantRxMediaBlockOther& r) {
    VnMessages::writeRootStart(w, "participantRxMediaBlockOther", conferenceNs());
    w.printf(" participantGuid=\"%G\"", &r.participantGuid);
    writeRxMediaBlockAttributes(w, r.conferenceGuid, r.audio, r.video);
    w.writeString("/>");
}

void writeParticipantRxMediaBlockSelf(TextWriter& w, const ParticipantRxMediaBlock& r) {
    VnMessages::writeRootStart(w, "participantRxMediaBlockSelf", conferenceNs());
    writeRxMediaBlockAttributes(w, r.conferenceGuid, r.audio, r.video);
    w.writeString("/>");
}

void writeParticipantRxMediaBlockAllExceptSelf(TextWriter& w, const ParticipantRxMediaBlock& r) {
    VnMessages::writeRootStart(w, "participantRxMediaBlockAllExceptSelf", conferenceNs());
    writeRxMediaBlockAttributes(w, r.conferenceGuid, r.audio, r.video);
    w.writeString("/>");
}

// Without the namespace only the bare element name is written.
// ConferenceParticipantListEntryReader compares the name alone, so it accepts both forms.
void writeConferenceParticipantListEntry(TextWriter& w, const ConferenceParticipantListEntry& e,
                                         bool withNamespace) {
    if (withNamespace) {
        VnMessages::writeRootStart(w, "conferenceParticipantListEntry", conferenceNs());
    } else {
        w.writeString("<conferenceParticipantListEntry");
    }
    VnMessages::writeOptionalTextAttribute(w, "name", e.name);
    // Unlike name and jid, the URI attribute is written in every case, even when the text is
    // empty.
    w.writeString(" uri=\"");
    VnMessages::writeEscaped(w, e.uri);
    w.writeChar('"');
    VnMessages::writeOptionalTextAttribute(w, "jid", e.jid);
    // Flags are written only when set. The reader clears its entry before it reads the attributes,
    // so a flag left out keeps its cleared value.
    if (e.guest) w.writeString(" guest=\"true\"");
    w.printf(" activeGuid=\"%G\"", &e.activeGuid);
    w.writeString(" state=\"");
    switch (e.state) {
        case PARTICIPANT_STATE_INITIAL:
            w.writeString("initial");
            break;
        case PARTICIPANT_STATE_RINGING:
            w.writeString("ringing");
            break;
        case PARTICIPANT_STATE_CONNECTED:
            w.writeString("connected");
            break;
        case PARTICIPANT_STATE_ON_HOLD:
            w.writeString("onHold");
            break;
        // The attribute is still written, because the reader marks an entry valid only when it has
        // a state. The word unknown is not in kStateNames, so it is read back as
        // PARTICIPANT_STATE_UNKNOWN, with a line in the log.
        default:
            vn_stdout_printf("Unknown participant state %u\n", e.state);
            w.writeString("unknown");
            break;
    }
    w.writeChar('"');
    if (e.audioOnly) w.writeString(" audioOnly=\"true\"");
    if (e.audioBad) w.writeString(" audioBad=\"true\"");
    if (e.audioMuted) w.writeString(" audioMuted=\"true\"");
    if (e.encrypted) w.writeString(" encrypted=\"true\"");
    if (e.unencrypted) w.writeString(" unencrypted=\"true\"");
    if (e.rxAudioRemoteMute) w.writeString(" rxAudioRemoteMute=\"true\"");
    if (e.rxVideoRemoteMute) w.writeString(" rxVideoRemoteMute=\"true\"");
    w.writeString("/>");
}

namespace {
// Ends with ">" and so leaves the element open. The caller has to add the entries and then call
// the end function of the same list, which spells out the element name again.
void writeListStart(TextWriter& w, const char* element, const char* serverName) {
    VnMessages::writeRootStart(w, element, conferenceNs());
    w.writeString(" serverName=\"");
    VnMessages::writeEscaped(w, serverName);
    w.writeString("\">");
}
}  // namespace

void writeConferenceActiveSpeakerListStart(TextWriter& w, const char* serverName) {
    writeListStart(w, "conferenceActiveSpeakerList", serverName);
}
void writeConferenceActiveSpeaker(TextWriter& w, const vn_guid& g) {
    // The null GUID stands for no speaker and writes nothing, so a list can consist of its start
    // and end tags alone.
    if (vn_guid_null(&g)) return;
    w.printf("<conferenceActiveSpeaker activeSpeakerGuid=\"%G\"/>", &g);
}
void writeConferenceActiveSpeakerListEnd(TextWriter& w) {
    w.writeString("</conferenceActiveSpeakerList>");
}
void writeConferenceActivePresenterListStart(TextWriter& w, const char* serverName) {
    writeListStart(w, "conferenceActivePresenterList", serverName);
}
void writeConferenceActivePresenter(TextWriter& w, const vn_guid& g) {
    if (vn_guid_null(&g)) return;
    w.printf("<conferenceActivePresenter activePresenterGuid=\"%G\"/>", &g);
}
void writeConferenceActivePresenterListEnd(TextWriter& w) {
    w.writeString("</conferenceActivePresenterList>");
}
void writeConferenceFocussedParticipantListStart(TextWriter& w, const char* serverName) {
    writeListStart(w, "conferenceFocussedParticipantList", serverName);
}
void writeFocussedParticipant(TextWriter& w, const vn_guid& g) {
    if (vn_guid_null(&g)) return;
    // The entry element is called participant and its attribute guid, unlike the speaker and
    // presenter entries, which carry the name of their list.
    w.printf("<participant guid=\"%G\"/>", &g);
}
void writeConferenceFocussedParticipantListEnd(TextWriter& w) {
    w.writeString("</conferenceFocussedParticipantList>");
}

// ---- conferenceParticipantListEntry ----

namespace {
// Attributes that VnMessages::readAttributes can store by itself, each tied to its field. The
// state, audioOnly and the strict flags are handled in startElement instead.
const AttributeRule kParticipantTextRules[] = {
    VN_ATTRIBUTE(Text, ConferenceParticipantListEntry, name, "name"),
    VN_ATTRIBUTE(Text, ConferenceParticipantListEntry, uri, "uri"),
    VN_ATTRIBUTE(Text, ConferenceParticipantListEntry, jid, "jid"),
    VN_ATTRIBUTE(Guid, ConferenceParticipantListEntry, activeGuid, "activeGuid"),
    VN_ATTRIBUTE(FlagExact, ConferenceParticipantListEntry, guest, "guest"),
};

struct StrictFlag {
    const char* attribute;
    // Where the flag lies in the entry. The reader stores 0 or 1 there as a single byte, so the
    // field has to be one byte wide.
    size_t offset;
    // Used as a printf format with the length twice and then the value, so it must hold exactly
    // one %*.*s and no other conversion.
    const char* line;
};
const StrictFlag kStrictFlags[] = {
    {"audioBad", offsetof(ConferenceParticipantListEntry, audioBad),
     "expecting attribute value true / false for audioBad but got %*.*s\n"},
    {"audioMuted", offsetof(ConferenceParticipantListEntry, audioMuted),
     "expecting attribute value true / false for audio_muted but got %*.*s\n"},
    {"encrypted", offsetof(ConferenceParticipantListEntry, encrypted),
     "expecting attribute value true / false for encrypted but got %*.*s\n"},
    {"unencrypted", offsetof(ConferenceParticipantListEntry, unencrypted),
     "expecting attribute value true / false for unencrypted but got %*.*s\n"},
    {"rxAudioRemoteMute", offsetof(ConferenceParticipantListEntry, rxAudioRemoteMute),
     "expecting attribute value true / false for rxAudioRemoteMute but got %*.*s\n"},
    {"rxVideoRemoteMute", offsetof(ConferenceParticipantListEntry, rxVideoRemoteMute),
     "expecting attribute value true / false for rxVideoRemoteMute but got %*.*s\n"},
};

// Indexed by the state constants from PARTICIPANT_STATE_INITIAL to PARTICIPANT_STATE_ON_HOLD, so
// the order has to follow them. The words must match those in writeConferenceParticipantListEntry.
const char* const kStateNames[] = {nullptr, "initial", "ringing", "connected", "onHold"};
}  // namespace

void ConferenceParticipantListEntryReader::clear() {
    m_entry.clear();
    m_valid = false;
    m_depth = 0;
}

void ConferenceParticipantListEntryReader::startElement(const char*, int, const char* name,
                                                        int length,
                                                        const Xml::XmlAttribute* attributes,
                                                        int attributeCount) {
    // Children are counted too, so that endElement comes back to 0 only at the end of the entry.
    // An entry with one child goes 1, 2, 1, 0.
    if (m_depth++ > 0) return;  // children of the entry are passed over
    if (!nameIs(name, length, "conferenceParticipantListEntry")) {
        VnMessages::reportName(
            "Unexpected element %*.*s when parsing ConferenceParticipantListEntry\n", name, length);
        return;
    }
    // Cleared only once the element name has matched, so an unexpected root leaves the entry as it
    // was. Nothing from an earlier entry can mix with the attributes read below.
    m_entry.clear();
    m_valid = false;
    char* bytes = reinterpret_cast<char*>(&m_entry);
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        bool known = false;
        for (const AttributeRule& rule : kParticipantTextRules) {
            if (a.nameLength == rule.nameLength &&
                memcmp(a.name, rule.name, rule.nameLength) == 0) {
                // Passes one rule and one attribute at a time, because the loop itself has to know
                // whether the attribute was matched; otherwise it would go on to the unknown
                // attribute report.
                VnMessages::readAttributes(&m_entry, &rule, 1, &a, 1, nullptr);
                known = true;
            }
        }
        if (known) continue;
        if (nameIs(a.name, a.nameLength, "state")) {
            // The presence of a state makes the entry valid, whatever its value. With an
            // unrecognised word the entry is kept as PARTICIPANT_STATE_UNKNOWN; without the
            // attribute it stays invalid.
            m_valid = true;
            m_entry.state = PARTICIPANT_STATE_UNKNOWN;
            bool named = false;
            for (uint32_t s = PARTICIPANT_STATE_INITIAL; s <= PARTICIPANT_STATE_ON_HOLD; ++s) {
                if (textIs(a.value, a.valueLength, kStateNames[s])) {
                    m_entry.state = s;
                    named = true;
                }
            }
            if (!named) {
                vn_stdout_printf(
                    "Unknown attribute value %*.*s for %*.*s in conference participant list "
                    "entry\n",
                    a.valueLength, a.valueLength, a.value, a.nameLength, a.nameLength, a.name);
            }
            continue;
        }
        if (nameIs(a.name, a.nameLength, "audioOnly")) {
            // Can only switch the flag on. Other values leave it as it was and are not logged,
            // unlike those of the strict flags below.
            if (VnMessages::valueIsTrue(a)) m_entry.audioOnly = true;
            continue;
        }
        for (const StrictFlag& flag : kStrictFlags) {
            if (!textIs(a.name, a.nameLength, flag.attribute)) continue;
            known = true;
            if (VnMessages::valueIs(a, "true")) {
                bytes[flag.offset] = 1;
            } else if (VnMessages::valueIs(a, "false")) {
                bytes[flag.offset] = 0;
            } else {
                // A value that is neither true nor false is logged and the flag keeps what it had,
                // which is the cleared value unless the attribute came before. The entry stays
                // valid.
                vn_stdout_printf(flag.line, a.valueLength, a.valueLength, a.value);
            }
        }
        if (!known) {
            VnMessages::reportAttribute(
                "Unknown attribute %*.*s in conference participant list entry\n", a);
        }
    }
}

void ConferenceParticipantListEntryReader::endElement(const char*, int, const char*, int) {
    // The test keeps an end without a start from taking the depth below 0, which would make the
    // reader miss the next root.
    if (m_depth > 0) --m_depth;
}

// ---- Extras entries ----

void ConferenceExtrasEntryReader::startElement(const char* n, int nl, const char* name, int length,
                                               const Xml::XmlAttribute* attributes,
                                               int attributeCount) {
    // The element, the attribute and the log lines are members, so this one method can serve
    // several kinds of entry. A wrong name or namespace sets m_error and leaves m_guid as it was.
    if (!textIs(name, length, m_element) || !VnMessages::namespaceIs(n, nl, conferenceNs())) {
        VnMessages::report(m_unexpectedLine);
        m_error = true;
        return;
    }
    m_error = false;
    VnMessages::readOnlyGuidAttribute(attributes, attributeCount, m_attribute, &m_guid,
                                      m_unknownLine);
}

// ---- adding ----

void AddConferenceParticipantResponseReader::startElement(const char* n, int nl, const char* name,
                                                          int length,
                                                          const Xml::XmlAttribute* attributes,
                                                          int attributeCount) {
    // Other elements are passed over without a report or an error, and the GUID from an earlier
    // reply is kept.
    if (!elementIs(n, nl, name, length, conferenceNs(), "adding")) return;
    // Reset first, so a reply without participantGuid gives the null GUID and not that of an
    // earlier reply.
    vn_guid_set_null(&m_guid);
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (nameIs(a.name, a.nameLength, "participantGuid")) {
            VnMessages::parseGuid(a.value, a.valueLength, &m_guid);
        }
    }
}

// ---- Request readers ----

void AddConferenceParticipantRequestReader::startElement(const char* n, int nl, const char* name,
                                                         int length,
                                                         const Xml::XmlAttribute* attributes,
                                                         int attributeCount) {
    if (!elementIs(n, nl, name, length, conferenceNs(), "addConferenceParticipant")) {
        VnMessages::report("Unexpected element when parsing AddConferenceParticipantRequest\n");
        m_error = true;
        return;
    }
    // Starts from a fresh record, so a reader used again does not carry over a URI or type that
    // the new request leaves out.
    m_record = AddConferenceParticipant{};
    bool good = false;
    bool bad = false;
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (nameIs(a.name, a.nameLength, "instanceGuid")) {
            readGuidAttribute(a, &m_record.instanceGuid, &good, &bad);
        } else if (nameIs(a.name, a.nameLength, "uri")) {
            VnMessages::copyText(m_record.uri, a.value, a.valueLength);
        } else if (nameIs(a.name, a.nameLength, "type")) {
            m_record.type = parseContactMethodType(a.value, static_cast<size_t>(a.valueLength));
        } else {
            // Unknown attributes are logged but do not fail the request, so a sender may add new
            // ones.
            VnMessages::reportAttribute(
                "Unknown attribute %*.*s in add conference participant request\n", a);
        }
    }
    // instanceGuid alone decides. If it is missing, both flags are false and !good makes the
    // error; if it does not parse, bad does. A missing uri or type is not an error here.
    m_error = bad || !good;
}

void RemoveConferenceParticipantRequestReader::startElement(const char* n, int nl, const char* name,
                                                            int length,
                                                            const Xml::XmlAttribute* attributes,
                                                            int attributeCount) {
    if (!elementIs(n, nl, name, length, conferenceNs(), "removeConferenceParticipant")) {
        VnMessages::report("Unexpected element when parsing RemoveConferenceParticipantRequest\n");
        m_error = true;
        return;
    }
    // The request holds nothing but this GUID, so m_record is the GUID itself and the result of
    // reading it becomes the error state.
    m_error = !VnMessages::readOnlyGuidAttribute(
        attributes, attributeCount, "participationGuid", &m_record,
        "Unknown attribute %*.*s in remove conference participant request\n");
}

namespace {
// The media-block attributes shared by the three requests. Returns whether
// the conference GUID was good.
bool readMediaBlock(const Xml::XmlAttribute& a, ParticipantRxMediaBlock* r, bool* good, bool* bad,
                    bool* handled) {
    *handled = true;
    // good and bad cover the attributes seen so far, so the result is false until a conferenceGuid
    // has parsed, even for a correct audio or video. Both callers therefore ignore it and test the
    // flags after their loop.
    if (nameIs(a.name, a.nameLength, "conferenceGuid")) {
        return readGuidAttribute(a, &r->conferenceGuid, good, bad);
    }
    if (nameIs(a.name, a.nameLength, "audio")) {
        // An unrecognised word becomes MEDIA_BLOCK_NOTHING and still counts as handled, so it is
        // neither logged nor an error.
        r->audio = parseMediaBlockAction(a.value, static_cast<size_t>(a.valueLength));
    } else if (nameIs(a.name, a.nameLength, "video")) {
        r->video = parseMediaBlockAction(a.value, static_cast<size_t>(a.valueLength));
    } else {
        *handled = false;
    }
    return *good && !*bad;
}
}  // namespace

void ParticipantRxMediaBlockOtherRequestReader::startElement(const char* n, int nl,
                                                             const char* name, int length,
                                                             const Xml::XmlAttribute* attributes,
                                                             int attributeCount) {
    if (!elementIs(n, nl, name, length, conferenceNs(), "participantRxMediaBlockOther")) {
        VnMessages::report(
            "Unexpected element when parsing participantRxMediaBlockOther request\n");
        m_error = true;
        return;
    }
    m_record = ParticipantRxMediaBlockOther{};
    // readMediaBlock fills a ParticipantRxMediaBlock, so the shared attributes are collected here
    // and copied into the larger record after the loop.
    ParticipantRxMediaBlock block{};
    // Each GUID has its own pair of flags, so a good one cannot hide that the other is missing or
    // bad.
    bool conferenceGood = false, conferenceBad = false;
    bool participantGood = false, participantBad = false;
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (nameIs(a.name, a.nameLength, "participantGuid")) {
            readGuidAttribute(a, &m_record.participantGuid, &participantGood, &participantBad);
            continue;
        }
        bool handled = false;
        readMediaBlock(a, &block, &conferenceGood, &conferenceBad, &handled);
        if (!handled) {
            VnMessages::reportAttribute(
                "Unknown attribute %*.*s in participantRxMediaBlockOther request\n", a);
        }
    }
    m_record.conferenceGuid = block.conferenceGuid;
    m_record.audio = block.audio;
    m_record.video = block.video;
    m_error = false;
    if (!participantGood || participantBad) {
        // The line is only for an attribute that was absent. One that is present but does not
        // parse sets participantBad, so the request fails without this line.
        if (!participantGood && !participantBad) {
            VnMessages::report("Missing participantGuid in participantRxMediaBlockOther message\n");
        }
        m_error = true;
    }
    // Tested even when the participant GUID has already failed, so a request that lacks both gets
    // both lines in the log.
    if (!conferenceGood || conferenceBad) {
        if (!conferenceGood && !conferenceBad) {
            VnMessages::report("Missing conferenceGuid in participantRxMediaBlockOther message\n");
        }
        m_error = true;
    }
}

void ParticipantRxMediaBlockRequestReader::startElement(const char* n, int nl, const char* name,
                                                        int length,
                                                        const Xml::XmlAttribute* attributes,
                                                        int attributeCount) {
    // One class reads two requests that differ only in their element name. m_allExceptSelf picks
    // the name, which is also used in the log lines.
    const char* element =
        m_allExceptSelf ? "participantRxMediaBlockAllExceptSelf" : "participantRxMediaBlockSelf";
    if (!textIs(name, length, element) || !VnMessages::namespaceIs(n, nl, conferenceNs())) {
        vn_stdout_printf("Unexpected element when parsing %s request\n", element);
        m_error = true;
        return;
    }
    m_request = ParticipantRxMediaBlock{};
    bool good = false, bad = false;
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        bool handled = false;
        readMediaBlock(a, &m_request, &good, &bad, &handled);
        if (!handled) {
            vn_stdout_printf("Unknown attribute %*.*s in %s request\n", a.nameLength, a.nameLength,
                             a.name, element);
        }
    }
    // Only the conference GUID can fail the request; audio and video are optional.
    m_error = !good || bad;
    // Logged for a conferenceGuid that does not parse as well as for an absent one, while the
    // reader above logs its line only for an absent one.
    if (m_error) vn_stdout_printf("Missing conferenceGuid in %s message\n", element);
}

}  // namespace VnManagementClientMessages
