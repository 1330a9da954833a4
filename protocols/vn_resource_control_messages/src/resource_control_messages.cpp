/*
 * Turns control-namespace messages into XML text and parses them back: the list of resources, the
 * requests that name a resource by GUID, and resourceInfo with its media. Writers append straight
 * to a TextWriter; a list takes a start call, one call per entry and an end call. Readers are
 * driven by element callbacks. In the list, the type attribute of a resource picks one of three
 * parameter readers, nested events are passed on to it, and its result is copied into the entry
 * when the resource closes. List entries leave the RDP password out, and dumps mask it.
 */
#include "protocols/vn_resource_control_messages/resource_control_messages.h"

#include <cstring>

#include "protocols/vn_messages_common/vn_layout.h"
#include "protocols/vn_messages_common/vn_message_writing.h"

namespace VnControlMessages {

using VnMessages::AttributeResult;
using VnMessages::AttributeRule;
using VnMessages::elementIs;
using VnMessages::nameIs;
using VnMessages::textIs;

namespace {
VnMessages::NamespaceUri ns() {
    return VnMessages::controlNamespace();
}

// Shared by the requests that carry nothing but a GUID. The " />" tail closes the root at once, so
// no child can follow it.
void writeGuidRequest(TextWriter& w, const char* element, const vn_guid& g) {
    VnMessages::writeGuidRoot(w, element, ns(), "guid", g, " />");
}
}  // namespace

// ---- Matchers ----

bool isResourceQuery(const char* n, int nl, const char* name, int length) {
    // The namespace has to match along with the name here, whereas the readers further down go by
    // the element name alone.
    return elementIs(n, nl, name, length, ns(), "resourceQuery");
}
bool isResourceSetFocus(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, ns(), "resourceSetFocus");
}
bool isResourceCancel(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, ns(), "resourceCancel");
}
bool isResourceRinging(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, ns(), "resourceRinging");
}
bool isResourceIgnore(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, ns(), "resourceIgnore");
}

// ---- Writers ----

void writeRdpConnectParameters(TextWriter& w, const RdpConnectParameters& p, bool withPassword) {
    // Each attribute brings its own trailing space, so the optional password can drop out without
    // joining its neighbours: host h and user u without a password give <rdp hostname="h"
    // username="u" connected="false" />.
    w.writeString("<rdp hostname=\"");
    VnMessages::writeEscaped(w, p.hostname);
    w.writeString("\" username=\"");
    VnMessages::writeEscaped(w, p.username);
    w.writeString("\" ");
    // Without the flag the attribute is missing altogether rather than empty, so the reader keeps
    // the password that a fresh RdpConnectParameters has.
    if (withPassword) {
        w.writeString("password=\"");
        VnMessages::writeEscaped(w, p.password);
        w.writeString("\" ");
    }
    // Written for both states, unlike the flags of conferenceParticipation, which appear only when
    // set.
    w.writeString(p.connected ? "connected=\"true\" " : "connected=\"false\" ");
    w.writeString("/>");
}

void writeSipConnectionParameters(TextWriter& w, const SipConnectionParameters& p) {
    w.writeString("<sip uri=\"");
    VnMessages::writeEscaped(w, p.uri);
    w.writeString("\" ");
    w.writeString(p.connected ? "connected=\"true\" " : "connected=\"false\" ");
    w.writeString("/>");
}

void writeConferenceParticipationParameters(TextWriter& w,
                                            const ConferenceParticipationParameters& p) {
    w.writeString("<conferenceParticipation");
    // Written even when null, because the reader rejects the element if this attribute is missing.
    w.printf(" conferenceGuid=\"%G\"", &p.conferenceGuid);
    // A missing huddletGuid is fine for the reader and leaves the field null, but one that is
    // present and does not parse fails the whole element. A null GUID is therefore left out.
    if (!vn_guid_null(&p.huddletGuid)) w.printf(" huddletGuid=\"%G\"", &p.huddletGuid);
    VnMessages::writeOptionalTextAttribute(w, "pubSubServer", p.pubSubServer);
    VnMessages::writeOptionalTextAttribute(w, "inviterJid", p.inviterJid);
    VnMessages::writeOptionalTextAttribute(w, "inviterName", p.inviterName);
    // Must stay absent when false: the reader takes the mere presence of ringing as true, so
    // ringing="false" would be read back as ringing.
    if (p.ringing) w.writeString(" ringing=\"true\"");
    if (p.callType == CALL_TYPE_POINT_TO_POINT) {
        w.writeString(" callType=\"pointToPoint\"");
    } else if (p.callType == CALL_TYPE_INVITATION_TRANSIENT) {
        w.writeString(" callType=\"invitationTransient\"");
    } else {
        // Any other call type is written as persistent, which is also what the reader assumes for
        // a missing or unknown callType.
        w.writeString(" callType=\"invitationPersistent\"");
    }
    // One row per flag, written in table order and only when set. Each text starts with the space
    // that separates it from the attribute before. A new flag needs a row here and one in
    // kParticipationRules to survive a round trip.
    struct Flag {
        bool set;
        const char* text;
    } const flags[] = {
        {p.disconnectWillEndConference, " disconnectWillEndConference=\"true\""},
        {p.canAudioMuteOthers, " canAudioMuteOthers=\"true\""},
        {p.canVideoMuteOthers, " canVideoMuteOthers=\"true\""},
        {p.canAudioMuteSelf, " canAudioMuteSelf=\"true\""},
        {p.canVideoMuteSelf, " canVideoMuteSelf=\"true\""},
        {p.canAddRemoveParticipants, " canAddRemoveParticipants=\"true\""},
        {p.canEndConference, " canEndConference=\"true\""},
        {p.cannotPresent, " cannotPresent=\"true\""},
        {p.mutedAudioRx, " mutedAudioRx=\"true\""},
        {p.mutedAudioTx, " mutedAudioTx=\"true\""},
        {p.mutedVideoRx, " mutedVideoRx=\"true\""},
        {p.mutedVideoTx, " mutedVideoTx=\"true\""},
        {p.showEncryption, " showEncryption=\"true\""},
        {p.deactivated, " deactivated=\"true\""},
    };
    for (const Flag& flag : flags) {
        if (flag.set) w.writeString(flag.text);
    }
    w.writeString(" />");
}

// Leaves the root open for the entries; writeResourcesEnd has to follow the last one, also when
// the list is empty.
void writeResourcesStart(TextWriter& w, const char* serverName) {
    VnMessages::writeRootStart(w, "resources", ns());
    w.writeString(" serverName=\"");
    VnMessages::writeEscaped(w, serverName);
    w.writeString("\">");
}

void writeResourceListEntry(TextWriter& w, const ResourceListEntry& e) {
    // A type outside the three known ones gives type="" and no parameters child.
    // ResourceListEntryReader marks such an entry as an error.
    w.printf("<resource guid=\"%G\" type=\"", &e.guid);
    if (e.type == RESOURCE_TYPE_SIP) w.writeString("sip");
    if (e.type == RESOURCE_TYPE_RDP) w.writeString("rdp");
    if (e.type == RESOURCE_TYPE_CONFERENCE_PARTICIPATION) w.writeString("conferenceParticipation");
    w.writeChar('"');
    VnMessages::writeOptionalTextAttribute(w, "name", e.name);
    // Null stands for no media description; the reader restores the null when the attribute is
    // missing.
    if (!vn_guid_null(&e.mediaDescriptionGuid)) {
        w.printf(" mediaDescriptionGuid=\"%G\"", &e.mediaDescriptionGuid);
    }
    w.writeChar('>');
    if (e.type == RESOURCE_TYPE_SIP) writeSipConnectionParameters(w, e.parameters.sip);
    // The false keeps the password out of this list, so a receiver sees host, user and connection
    // state only.
    if (e.type == RESOURCE_TYPE_RDP) writeRdpConnectParameters(w, e.parameters.rdp, false);
    if (e.type == RESOURCE_TYPE_CONFERENCE_PARTICIPATION) {
        writeConferenceParticipationParameters(w, e.parameters.conferenceParticipation);
    }
    w.writeString("</resource>");
}

void writeResourcesEnd(TextWriter& w) {
    w.writeString("</resources>");
}

void writeResourceQuery(TextWriter& w, const vn_guid& g) {
    writeGuidRequest(w, "resourceQuery", g);
}
void writeResourceCancel(TextWriter& w, const vn_guid& g) {
    writeGuidRequest(w, "resourceCancel", g);
}
void writeResourceRinging(TextWriter& w, const vn_guid& g) {
    writeGuidRequest(w, "resourceRinging", g);
}
void writeResourceIgnore(TextWriter& w, const vn_guid& g) {
    writeGuidRequest(w, "resourceIgnore", g);
}

void writeResourceSetFocus(TextWriter& w, const ResourceSetFocus& r) {
    // The attributes are appended to the still open root tag, so all of them must be written
    // before the closing " />".
    VnMessages::writeRootStart(w, "resourceSetFocus", ns());
    w.printf(" guid=\"%G\"", &r.guid);
    // Written only when true, since the reader looks at the presence of unsetFocus and not at its
    // value.
    if (r.unsetFocus) w.writeString(" unsetFocus=\"true\"");
    // The separate present flag decides, not the number, so a uid of 0 can be sent and told apart
    // from no uid.
    if (r.setFocusUidPresent) w.printf(" setFocusUid=\"%u\"", r.setFocusUid);
    if (r.setFocusParticipantGuidPresent) {
        w.printf(" setFocusParticipantGuid=\"%G\"", &r.setFocusParticipantGuid);
    }
    w.writeString(" />");
}

void writeResourceInfo(TextWriter& w, const ResourceInfo& info) {
    // The ">" tail leaves the root open for the media children; the end tag is written at the
    // bottom of this method.
    VnMessages::writeGuidRoot(w, "resourceInfo", ns(), "version", info.version, ">");
    // A null stream GUID marks a medium that does not exist. ResourceInfoReader starts its three
    // media with null GUIDs, so a medium left out here comes back as absent.
    if (!vn_guid_null(&info.mainVideo.streamGuid)) {
        VnMediaMessages::writeMedia(w, "mainVideo", info.mainVideo);
    }
    if (!vn_guid_null(&info.mainAudio.streamGuid)) {
        VnMediaMessages::writeMedia(w, "mainAudio", info.mainAudio);
    }
    if (!vn_guid_null(&info.extendedVideo.streamGuid)) {
        VnMediaMessages::writeMedia(w, "extendedVideo", info.extendedVideo);
    }
    w.writeString("</resourceInfo>");
}

// Meant for people, not for the reader: texts are not escaped and the type is shown as a number.
// Only the parameters that the type names are touched, and an unknown type prints just the common
// part.
void dumpResourceListEntry(TextWriter& w, const ResourceListEntry& e) {
    w.printf("resource %G type %u name \"%s\"", &e.guid, e.type, e.name);
    if (e.type == RESOURCE_TYPE_SIP) {
        w.printf(" sip uri \"%s\" connected %u", e.parameters.sip.uri,
                 e.parameters.sip.connected ? 1u : 0u);
    } else if (e.type == RESOURCE_TYPE_RDP) {
        const RdpConnectParameters& r = e.parameters.rdp;
        // Shows whether a password is set without showing it or its length.
        w.printf(" rdp host \"%s\" user \"%s\" password %s connected %u", r.hostname, r.username,
                 r.password[0] ? "****" : "(none)", r.connected ? 1u : 0u);
    } else if (e.type == RESOURCE_TYPE_CONFERENCE_PARTICIPATION) {
        const ConferenceParticipationParameters& c = e.parameters.conferenceParticipation;
        w.printf(" conference %G inviter \"%s\" ringing %u callType %u", &c.conferenceGuid,
                 c.inviterJid, c.ringing ? 1u : 0u, c.callType);
    }
}

// ---- rdp and sip ----

namespace {
// Position of the hostname row in kRdpRules, used to ask the AttributeResult about it. Moving the
// row means changing this number; SIP_URI and the CP_ values below are tied to their tables in the
// same way.
enum { RDP_HOSTNAME = 0 };
const AttributeRule kRdpRules[] = {
    VN_ATTRIBUTE(Text, RdpConnectParameters, hostname, "hostname"),
    VN_ATTRIBUTE(Text, RdpConnectParameters, username, "username"),
    VN_ATTRIBUTE(Text, RdpConnectParameters, password, "password"),
    VN_ATTRIBUTE(FlagExact, RdpConnectParameters, connected, "connected"),
};
enum { SIP_URI = 0 };
const AttributeRule kSipRules[] = {
    VN_ATTRIBUTE(Text, SipConnectionParameters, uri, "uri"),
    VN_ATTRIBUTE(FlagExact, SipConnectionParameters, connected, "connected"),
};
}  // namespace

void RdpConnectParametersReader::startElement(const char*, int, const char* name, int length,
                                              const Xml::XmlAttribute* attributes,
                                              int attributeCount) {
    // A wrong element only raises the error; the parameters read before stay as they were.
    if (!nameIs(name, length, "rdp")) {
        VnMessages::report("Unexpected element when parsing RDP connection parameters\n");
        m_error = true;
        return;
    }
    // Starts from defaults so that nothing, above all no password, is carried over from an rdp
    // element read earlier with the same reader.
    m_parameters = RdpConnectParameters{};
    AttributeResult r =
        VnMessages::readAttributes(m_parameters, kRdpRules, attributes, attributeCount,
                                   "Unknown attribute %*.*s in RDP connection parameters\n");
    // The hostname is the one attribute that decides. An rdp element without username, password or
    // connected is still accepted, which fits lists written without the password.
    m_error = !r.has(RDP_HOSTNAME);
}

void SipConnectionParametersReader::startElement(const char*, int, const char* name, int length,
                                                 const Xml::XmlAttribute* attributes,
                                                 int attributeCount) {
    if (!nameIs(name, length, "sip")) {
        VnMessages::report("Unexpected element when parsing SIP connection parameters\n");
        m_error = true;
        return;
    }
    // The reader is used again for later entries, so the old uri and connected state are cleared
    // first.
    m_parameters = SipConnectionParameters{};
    AttributeResult r =
        VnMessages::readAttributes(m_parameters, kSipRules, attributes, attributeCount,
                                   "Unknown attribute %*.*s in SIP connection parameters\n");
    // Only the uri is required; a missing connected keeps its default.
    m_error = !r.has(SIP_URI);
}

// ---- conferenceParticipation ----

namespace {
using CPP = ConferenceParticipationParameters;
// Row numbers in kParticipationRules and also bit numbers in AttributeResult::failed, so these two
// rows must stay first and in this order.
enum { CP_CONFERENCE = 0, CP_HUDDLET = 1 };
// ringing and callType are listed without a field because their values need special treatment; the
// loop in startElement reads them.
const AttributeRule kParticipationRules[] = {
    VN_ATTRIBUTE(Guid, CPP, conferenceGuid, "conferenceGuid"),
    VN_ATTRIBUTE(Guid, CPP, huddletGuid, "huddletGuid"),
    VN_ATTRIBUTE(Text, CPP, pubSubServer, "pubSubServer"),
    VN_ATTRIBUTE(Text, CPP, inviterJid, "inviterJid"),
    VN_ATTRIBUTE(Text, CPP, inviterName, "inviterName"),
    VN_IGNORED_ATTRIBUTE("ringing"),
    VN_IGNORED_ATTRIBUTE("callType"),
    VN_ATTRIBUTE(FlagExact, CPP, disconnectWillEndConference, "disconnectWillEndConference"),
    VN_ATTRIBUTE(FlagExact, CPP, canAudioMuteOthers, "canAudioMuteOthers"),
    VN_ATTRIBUTE(FlagExact, CPP, canVideoMuteOthers, "canVideoMuteOthers"),
    VN_ATTRIBUTE(FlagExact, CPP, canAudioMuteSelf, "canAudioMuteSelf"),
    VN_ATTRIBUTE(FlagExact, CPP, canVideoMuteSelf, "canVideoMuteSelf"),
    VN_ATTRIBUTE(FlagExact, CPP, canAddRemoveParticipants, "canAddRemoveParticipants"),
    VN_ATTRIBUTE(FlagExact, CPP, canEndConference, "canEndConference"),
    VN_ATTRIBUTE(FlagExact, CPP, cannotPresent, "cannotPresent"),
    VN_ATTRIBUTE(FlagExact, CPP, mutedAudioRx, "mutedAudioRx"),
    VN_ATTRIBUTE(FlagExact, CPP, mutedAudioTx, "mutedAudioTx"),
    VN_ATTRIBUTE(FlagExact, CPP, mutedVideoRx, "mutedVideoRx"),
    VN_ATTRIBUTE(FlagExact, CPP, mutedVideoTx, "mutedVideoTx"),
    VN_ATTRIBUTE(FlagExact, CPP, showEncryption, "showEncryption"),
    VN_ATTRIBUTE(FlagExact, CPP, deactivated, "deactivated"),
};
}  // namespace

// Puts the reader in the state of having seen no element. The entry reader calls this when a
// conferenceParticipation resource opens.
void ConferenceParticipationParametersReader::reset() {
    m_parameters = ConferenceParticipationParameters{};
    vn_guid_set_null(&m_parameters.conferenceGuid);
    vn_guid_set_null(&m_parameters.huddletGuid);
    // The default for an element that has no callType attribute.
    m_parameters.callType = CALL_TYPE_INVITATION_PERSISTENT;
    // Counts as failed until startElement has read a good element, so a resource whose parameters
    // child never comes is rejected.
    m_error = true;
}

void ConferenceParticipationParametersReader::startElement(const char*, int, const char* name,
                                                           int length,
                                                           const Xml::XmlAttribute* attributes,
                                                           int attributeCount) {
    if (!nameIs(name, length, "conferenceParticipation")) {
        VnMessages::report("Unexpected element when parsing conference participation parameters\n");
        m_error = true;
        return;
    }
    reset();
    AttributeResult r = VnMessages::readAttributes(
        m_parameters, kParticipationRules, attributes, attributeCount,
        "Unknown attribute %*.*s in conference participation parameters\n");
    // Second pass over the same attributes, for the two that the rule table leaves alone. It has
    // to come after reset(), which would wipe what it sets.
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (nameIs(a.name, a.nameLength, "ringing")) {
            m_parameters.ringing = true;  // whatever its value
        } else if (nameIs(a.name, a.nameLength, "callType")) {
            if (VnMessages::valueIs(a, "pointToPoint")) {
                m_parameters.callType = CALL_TYPE_POINT_TO_POINT;
            } else if (VnMessages::valueIs(a, "invitationTransient")) {
                m_parameters.callType = CALL_TYPE_INVITATION_TRANSIENT;
            } else {
                // An unknown call type is taken as persistent and does not fail the element.
                m_parameters.callType = CALL_TYPE_INVITATION_PERSISTENT;
            }
        }
    }
    // Tells a huddletGuid that was given but did not parse from one that is missing. If only that
    // row failed, failed is 2, and 2 >> 1 gives 1; if only conferenceGuid failed, failed is 1, and
    // 1 >> 1 gives 0.
    bool huddletBad = (r.failed >> CP_HUDDLET) & 1u;
    if (huddletBad) vn_guid_set_null(&m_parameters.huddletGuid);
    // conferenceGuid must be there and parse, while huddletGuid may be missing but not broken.
    m_error = !r.good(CP_CONFERENCE) || huddletBad;
}

// ---- resource ----

void ResourceListEntryReader::startElement(const char* n, int nl, const char* name, int length,
                                           const Xml::XmlAttribute* attributes,
                                           int attributeCount) {
    // Depth 0 means the entry element itself; anything deeper belongs to the parameter reader. For
    // a resource with a sip child, the resource takes the depth from 0 to 1 and is handled below,
    // and sip takes it from 1 to 2 and is forwarded. The depth also grows for rejected elements,
    // so that their end tags balance.
    if (m_depth++ > 0) {
        if (m_current) m_current->startElement(n, nl, name, length, attributes, attributeCount);
        return;
    }
    // With no reader chosen, the children of a rejected element are counted but otherwise skipped.
    m_current = nullptr;
    if (!nameIs(name, length, "resource")) {
        m_error = true;
        return;
    }
    m_entry = ResourceListEntry{};
    vn_guid_set_null(&m_entry.guid);
    vn_guid_set_null(&m_entry.mediaDescriptionGuid);
    m_error = false;
    // Stays false if there is no type attribute at all, which rejects the entry just like an
    // unknown type.
    bool typeKnown = false;
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (nameIs(a.name, a.nameLength, "name")) {
            VnMessages::copyText(m_entry.name, a.value, a.valueLength);
        } else if (nameIs(a.name, a.nameLength, "type")) {
            typeKnown = true;
            if (VnMessages::valueIs(a, "sip")) {
                m_entry.type = RESOURCE_TYPE_SIP;
                // From here on, nested events go to this reader, and finishParameters uses the
                // same pointer to know which parameters to fetch.
                m_current = &m_sip;
            } else if (VnMessages::valueIs(a, "rdp")) {
                m_entry.type = RESOURCE_TYPE_RDP;
                m_current = &m_rdp;
            } else if (VnMessages::valueIs(a, "conferenceParticipation")) {
                m_entry.type = RESOURCE_TYPE_CONFERENCE_PARTICIPATION;
                m_current = &m_participation;
            } else {
                // Only a filler value: typeKnown is false, so the entry ends up as an error
                // whatever the type field says.
                m_entry.type = RESOURCE_TYPE_SIP;
                m_current = nullptr;
                typeKnown = false;
            }
        } else if (nameIs(a.name, a.nameLength, "guid")) {
            // A bad GUID becomes null but does not reject the entry, so users of the entry must be
            // ready for a null guid. The same holds for mediaDescriptionGuid.
            if (!VnMessages::parseGuid(a.value, a.valueLength, &m_entry.guid)) {
                vn_guid_set_null(&m_entry.guid);
            }
        } else if (nameIs(a.name, a.nameLength, "mediaDescriptionGuid")) {
            if (!VnMessages::parseGuid(a.value, a.valueLength, &m_entry.mediaDescriptionGuid)) {
                vn_guid_set_null(&m_entry.mediaDescriptionGuid);
            }
        }
    }
    // An entry of a type we cannot read has no parameters to act on.
    if (!typeKnown) m_error = true;
    // Each entry is judged by itself: a parameters child must come in it.
    if (m_current == &m_sip) m_sip.reset();
    if (m_current == &m_rdp) m_rdp.reset();
    if (m_current == &m_participation) m_participation.reset();
}

// Text is passed on only while a resource is open and has a parameter reader.
void ResourceListEntryReader::characters(const char* text, int length) {
    if (m_depth > 0 && m_current) m_current->characters(text, length);
}

void ResourceListEntryReader::endElement(const char* n, int nl, const char* name, int length) {
    // A stray end tag is ignored, which keeps the depth from dropping below zero.
    if (m_depth == 0) return;
    // The end tag of the resource itself is not forwarded; it completes the entry. End tags of
    // nested elements go to the parameter reader below.
    if (--m_depth == 0) {
        finishParameters();
        return;
    }
    if (m_current) m_current->endElement(n, nl, name, length);
}

void ResourceListEntryReader::finishParameters() {
    // No reader was chosen, which happens only for a wrong element or an unusable type, and
    // startElement has set the error for both.
    if (!m_current) return;
    // Sent before the parameters are fetched, so the reader can settle its state first.
    m_current->endDocument();
    bool ok = false;
    if (m_current == &m_sip) ok = m_sip.getParameters(&m_entry.parameters.sip);
    if (m_current == &m_rdp) ok = m_rdp.getParameters(&m_entry.parameters.rdp);
    if (m_current == &m_participation) {
        ok = m_participation.getParameters(&m_entry.parameters.conferenceParticipation);
    }
    // A missing or malformed child rejects the whole entry. The error is only ever raised here,
    // never cleared, so one found in startElement stays.
    if (!ok) m_error = true;
    // The parameter reader has been ended, so a later endDocument or parseAborted must not reach
    // it again.
    m_current = nullptr;
}

void ResourceListEntryReader::endDocument() {
    // Balanced input has closed the entry already; anything else is dropped.
    if (m_depth != 0) {
        // The document ended inside an entry. The parameter reader is told to give up rather than
        // to finish, and the partial entry is marked as an error.
        if (m_current) m_current->parseAborted();
        m_current = nullptr;
        m_error = true;
    }
    m_depth = 0;
}

// Brings the depth back to 0 so the next start tag is taken as a new entry. The error is set even
// if an entry had just been completed.
void ResourceListEntryReader::parseAborted() {
    m_depth = 0;
    if (m_current) m_current->parseAborted();
    m_current = nullptr;
    m_error = true;
}

// The base is constructed before the members, so m_entryReader is handed over before its own
// constructor has run. The base constructor may keep the reference but must not use the reader
// yet.
DeviceListReceiver::DeviceListReceiver()
    : EntryListReceiver(
          m_entryReader,
          VnMessages::EntryListShape{"resources", "resource", &VnMessages::controlNamespace,
                                     "Unexpected element %*.*s when parsing "
                                     "device list\n"}),
      m_entryReader(m_sip, m_rdp, m_participation) {}

// ---- resourceInfo ----

void ResourceInfoReader::startElement(const char*, int, const char* name, int length,
                                      const Xml::XmlAttribute* attributes, int attributeCount) {
    if (nameIs(name, length, "resourceInfo")) {
        m_info = ResourceInfo{};
        vn_guid_set_null(&m_info.version);
        // Null stream GUIDs mean the medium is absent; they stay null unless a media child of that
        // type supplies a GUID.
        vn_guid_set_null(&m_info.mainAudio.streamGuid);
        vn_guid_set_null(&m_info.mainVideo.streamGuid);
        vn_guid_set_null(&m_info.extendedVideo.streamGuid);
        m_current = nullptr;
        // A missing version and one that does not parse both end up as the null GUID.
        if (const Xml::XmlAttribute* v =
                VnMessages::findAttribute(attributes, attributeCount, "version")) {
            if (!VnMessages::parseGuid(v->value, v->valueLength, &m_info.version)) {
                vn_guid_set_null(&m_info.version);
            }
        }
        return;
    }
    if (nameIs(name, length, "media")) {
        // Collected in a local first, because the type attribute that says where it belongs may
        // come after guid or controlMuxId.
        VnMediaMessages::AdvertisedMedia media{};
        vn_guid_set_null(&media.streamGuid);
        VnMediaMessages::AdvertisedMedia* target = nullptr;
        for (int i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            if (nameIs(a.name, a.nameLength, "type")) {
                if (VnMessages::valueIs(a, "mainVideo")) target = &m_info.mainVideo;
                if (VnMessages::valueIs(a, "mainAudio")) target = &m_info.mainAudio;
                if (VnMessages::valueIs(a, "extendedVideo")) target = &m_info.extendedVideo;
            } else if (nameIs(a.name, a.nameLength, "guid")) {
                if (!VnMessages::parseGuid(a.value, a.valueLength, &media.streamGuid)) {
                    vn_guid_set_null(&media.streamGuid);
                }
            } else if (nameIs(a.name, a.nameLength, "controlMuxId")) {
                // The present flag is set only after a successful parse, so a bad number looks the
                // same as no number.
                if (VnMessages::parseU32(a.value, a.valueLength, &media.controlMuxId)) {
                    media.controlMuxIdPresent = true;
                }
            }
        }
        // Layout children that follow are added to this medium. For an unknown type the pointer is
        // null, and both the medium and its layouts are dropped.
        m_current = target;
        // Replaces the whole medium, so a second media element of the same type wins over the
        // first, layouts included.
        if (target) *target = media;
        return;
    }
    if (nameIs(name, length, "layout") && m_current) {
        for (int i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            if (!nameIs(a.name, a.nameLength, "type")) continue;
            VnMessages::Layout layout = VnMessages::parseLayoutName(a.value, a.valueLength);
            // Layouts gather as bits, so their order does not matter and a repeated layout changes
            // nothing.
            m_current->layouts |= VnMessages::layoutBit(layout);
        }
    }
}

void ResourceInfoReader::endElement(const char*, int, const char* name, int length) {
    // Ends the scope of the medium; a layout outside a media element is ignored.
    if (nameIs(name, length, "media")) m_current = nullptr;
}

// ---- Request readers ----

void ResourceSetFocusReader::startElement(const char*, int, const char* name, int length,
                                          const Xml::XmlAttribute* attributes, int attributeCount) {
    // Other elements are skipped and leave the record and the error flag alone.
    if (!nameIs(name, length, "resourceSetFocus")) return;
    m_record = ResourceSetFocus{};
    vn_guid_set_null(&m_record.guid);
    vn_guid_set_null(&m_record.setFocusParticipantGuid);
    bool guidGood = false;
    bool bad = false;
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (nameIs(a.name, a.nameLength, "guid")) {
            if (VnMessages::parseGuid(a.value, a.valueLength, &m_record.guid)) {
                guidGood = true;
            } else {
                bad = true;
            }
        } else if (nameIs(a.name, a.nameLength, "unsetFocus")) {
            // Presence alone sets it, whatever the value, which is why the writer leaves it out
            // when false.
            m_record.unsetFocus = true;
        } else if (nameIs(a.name, a.nameLength, "setFocusUid")) {
            if (VnMessages::parseU32(a.value, a.valueLength, &m_record.setFocusUid)) {
                m_record.setFocusUidPresent = true;
            } else {
                bad = true;
            }
        } else if (nameIs(a.name, a.nameLength, "setFocusParticipantGuid")) {
            if (VnMessages::parseGuid(a.value, a.valueLength, &m_record.setFocusParticipantGuid)) {
                m_record.setFocusParticipantGuidPresent = true;
            } else {
                bad = true;
            }
        }
    }
    // guid is required. The focus attributes may be missing, but one that is present must parse: a
    // good guid with setFocusUid="abc" still fails the request.
    m_error = bad || !guidGood;
}

void ResourceGuidRequestReader::startElement(const char*, int, const char* name, int length,
                                             const Xml::XmlAttribute* attributes,
                                             int attributeCount) {
    // The element name belongs to the instance, so one class serves several requests that differ
    // only in their root name.
    if (!textIs(name, length, m_element)) return;
    vn_guid_set_null(&m_guid);
    // An element without a guid attribute therefore counts as an error.
    m_error = true;
    bool bad = false;
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (!nameIs(a.name, a.nameLength, "guid")) continue;
        if (VnMessages::parseGuid(a.value, a.valueLength, &m_guid)) {
            // A good guid does not make up for a bad one seen before it in the same element.
            if (!bad) m_error = false;
        } else {
            bad = true;
            m_error = true;
        }
    }
    // A failed request hands out the null GUID, not one from an attribute that happened to parse.
    if (bad) vn_guid_set_null(&m_guid);
}

}  // namespace VnControlMessages
