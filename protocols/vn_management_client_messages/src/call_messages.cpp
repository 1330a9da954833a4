/*
 * Turns call, resource and connection messages into XML text and back. Writers stream into a
 * TextWriter: they open the root element, add attributes, then nest any parameter elements.
 * Readers take parser events: startElement clears the stored result when the expected element
 * arrives and fills it from the attributes, often through a rule table. Readers of messages with
 * nested parameters forward the child events to a parameter reader. The getters here copy the
 * stored result out even after a failure, so a caller must test the returned bool before using it.
 */
#include "protocols/vn_management_client_messages/call_messages.h"

#include <cstring>

#include "protocols/vn_management_client_messages/src/management_client_namespace.h"
#include "protocols/vn_messages_common/vn_message_writing.h"

namespace VnManagementClientMessages {

using VnMessages::AttributeResult;
using VnMessages::AttributeRule;
using VnMessages::elementIs;
using VnMessages::nameIs;
using VnMessages::textIs;

// ---- Matchers ----

bool isCallConference(const char* n, int nl, const char* name, int length) {
    // Namespace and element name are both passed for comparison, so the name alone is not enough
    // for a match.
    return elementIs(n, nl, name, length, managementClientNs(), "callConference");
}
bool isResourceCreate(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, managementClientNs(), "resourceCreate");
}
bool isResourceModify(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, managementClientNs(), "resourceModify");
}
bool isResourceDestroy(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, managementClientNs(), "resourceDestroy");
}
bool isConnectionCreate(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, managementClientNs(), "connectionCreate");
}
bool isConnectionDestroy(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, managementClientNs(), "connectionDestroy");
}
bool isResourceConnectionConfigure(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, managementClientNs(), "resourceConnectionConfigure");
}

// ---- Writers ----

void writeCallConference(TextWriter& w, const CallConferenceRequest& r) {
    // The root's start tag is left open by this call, which is why attributes can follow and why
    // each writer has to close the tag itself, here with "/>".
    VnMessages::writeRootStart(w, "callConference", managementClientNs());
    // In this writer's format strings %G prints a GUID and takes its address; it is not the
    // floating-point %G of the standard printf.
    w.printf(" configuredGuid=\"%G\"", &r.configuredGuid);
    VnMessages::writeOptionalTextAttribute(w, "passcode", r.passcode);
    VnMessages::writeOptionalTextAttribute(w, "uri", r.uri);
    VnMessages::writeOptionalTextAttribute(w, "numericId", r.numericId);
    w.writeString("/>");
}

void writeCalling(TextWriter& w, const vn_guid& participantGuid) {
    // The last argument is the text that ends the start tag. "/>" completes the element here,
    // while a message with children passes ">" and must write its own end tag.
    VnMessages::writeGuidRoot(w, "calling", managementClientNs(), "participantGuid",
                              participantGuid, "/>");
}

namespace {

// Finishes an element whose start tag the caller has left open: adds type and name, closes the
// tag, nests the one parameter element that fits the type, and writes the end tag. Attributes of
// the caller's own must therefore be written before this call, and element must equal the name
// given to writeRootStart or the XML is not well formed. A type other than the two known ones
// gives type="" and no child element.
void writeResourceBody(TextWriter& w, const char* element, uint32_t type, const char* name,
                       const ResourceParameters& parameters) {
    w.writeString(" type=\"");
    if (type == RESOURCE_TYPE_SIP) w.writeString("sip");
    if (type == RESOURCE_TYPE_RDP) w.writeString("rdp");
    w.writeChar('"');
    VnMessages::writeOptionalTextAttribute(w, "name", name);
    w.writeChar('>');
    if (type == RESOURCE_TYPE_SIP) writeSipParameters(w, parameters.sip);
    // The true keeps the password in the text, because the receiver of a create or modify request
    // gets its login data from this element.
    if (type == RESOURCE_TYPE_RDP) writeRdpParameters(w, parameters.rdp, true);
    w.printf("</%s>", element);
}

}  // namespace

void writeResourceCreate(TextWriter& w, const ResourceCreateRequest& r) {
    VnMessages::writeRootStart(w, "resourceCreate", managementClientNs());
    writeResourceBody(w, "resourceCreate", r.type, r.name, r.parameters);
}

void writeCreating(TextWriter& w, const vn_guid& configuredGuid) {
    VnMessages::writeGuidRoot(w, "creating", managementClientNs(), "configuredGuid", configuredGuid,
                              " />");
}

void writeResourceModify(TextWriter& w, const ResourceModifyRequest& r) {
    VnMessages::writeRootStart(w, "resourceModify", managementClientNs());
    // Has to come before writeResourceBody, which closes the start tag. ResourceRequestReader
    // reads this attribute only in its modify form.
    w.printf(" guid=\"%G\"", &r.guid);
    writeResourceBody(w, "resourceModify", r.type, r.name, r.parameters);
}

void writeResourceDestroy(TextWriter& w, const vn_guid& configuredGuid) {
    VnMessages::writeGuidRoot(w, "resourceDestroy", managementClientNs(), "configuredGuid",
                              configuredGuid, " />");
}

void writeConnectionCreate(TextWriter& w, const ConnectionCreateRequest& r) {
    VnMessages::writeRootStart(w, "connectionCreate", managementClientNs());
    // The trailing ">" ends the start tag, so the parameters that follow become a child element
    // and the end tag is written by hand below.
    w.printf(" sourceGuid=\"%G\" sinkGuid=\"%G\" >", &r.sourceGuid, &r.sinkGuid);
    writeConnectionParameters(w, r.parameters);
    w.writeString("</connectionCreate>");
}

void writeConnectionCreating(TextWriter& w, const vn_guid& connectionGuid) {
    VnMessages::writeGuidRoot(w, "connectionCreating", managementClientNs(), "guid", connectionGuid,
                              " />");
}

void writeConnectionDestroy(TextWriter& w, const vn_guid& connectionGuid) {
    VnMessages::writeGuidRoot(w, "connectionDestroy", managementClientNs(), "guid", connectionGuid,
                              " />");
}

void writeResourceConnectionConfigure(TextWriter& w, const ConnectionConfigureRequest& r) {
    // Ending with ">" instead of "/>" keeps the element open for the connectionParameters child.
    VnMessages::writeGuidRoot(w, "resourceConnectionConfigure", managementClientNs(),
                              "connectionGuid", r.connectionGuid, ">");
    writeConnectionParameters(w, r.parameters);
    w.writeString("</resourceConnectionConfigure>");
}

// Writes one connectionParameters element holding a video and an audio child. Both children have
// an attribute called mute, and only the element around it tells videoMute from audioMute, so
// ResourceConnectionParametersParser has to look at the element name before the attribute name.
void writeConnectionParameters(TextWriter& w, const ResourceConnectionParameters& p) {
    using VnMessages::boolText;
    w.writeString("<connectionParameters><video");
    w.printf(" mute=\"%s\"", boolText(p.videoMute));
    w.printf(" main=\"%s\"", boolText(p.main));
    // A layout is sent only for the main video. With main false and a layout set, the attribute is
    // left out, and a reader that starts from cleared parameters does not get that layout back.
    if (p.main && p.layout != VnMessages::LAYOUT_NONE) {
        w.writeString(" layout=\"");
        VnMessages::writeLayoutName(w, p.layout);
        w.writeChar('"');
    }
    w.printf(" presentation=\"%s\"", boolText(p.presentation));
    w.printf(" alwaysCombineStreams=\"%s\"", boolText(p.alwaysCombineStreams));
    w.writeString("/><audio");
    w.printf(" mute=\"%s\"", boolText(p.audioMute));
    w.writeString("/></connectionParameters>");
}

void writeSipParameters(TextWriter& w, const SipConnectionParameters& p) {
    w.writeString("<sip uri=\"");
    // The URI is free text inside a quoted attribute, so it is escaped; a quote or an ampersand in
    // it would otherwise break the markup.
    VnMessages::writeEscaped(w, p.uri);
    w.printf("\" numScreens=\"%u\" />", p.numScreens);
}

// Writes the rdp element, with the password only on request. Passing false drops the whole
// attribute instead of writing an empty one, and RdpConnectParametersReader still accepts the
// result because it insists on the hostname alone.
void writeRdpParameters(TextWriter& w, const RdpConnectParameters& p, bool withPassword) {
    w.writeString("<rdp hostname=\"");
    VnMessages::writeEscaped(w, p.hostname);
    w.writeString("\" username=\"");
    VnMessages::writeEscaped(w, p.username);
    w.writeString("\" ");
    if (withPassword) {
        w.writeString("password=\"");
        VnMessages::writeEscaped(w, p.password);
        w.writeString("\" ");
    }
    w.writeString("/>");
}

// Writes one entry of the connection list. The element names no namespace of its own, while
// ConnectionListEntryReader compares one, so it belongs inside a root that sets it, such as the
// one from writeConnectionsStart.
void writeConnection(TextWriter& w, const ConnectionListEntry& e) {
    w.printf("<connection guid=\"%G\" sourceActiveGuid=\"%G\" sinkActiveGuid=\"%G\">", &e.guid,
             &e.sourceActiveGuid, &e.sinkActiveGuid);
    writeConnectionParameters(w, e.parameters);
    w.writeString("</connection>");
}

// Opens the list and leaves it open. The caller then writes each entry with writeConnection and
// ends with writeConnectionsEnd; without that last call the document is cut short.
void writeConnectionsStart(TextWriter& w, const char* serverName) {
    VnMessages::writeRootStart(w, "connections", managementClientNs());
    w.writeString(" serverName=\"");
    VnMessages::writeEscaped(w, serverName);
    w.writeString("\">");
}

void writeConnectionsEnd(TextWriter& w) {
    w.writeString("</connections>");
}

// ---- sip and rdp ----

namespace {
// Position of the uri rule in kSipRules. Results are looked up by rule index, so reordering the
// table means changing this constant too.
enum { SIP_URI = 0 };
const AttributeRule kSipRules[] = {
    VN_ATTRIBUTE(Text, SipConnectionParameters, uri, "uri"),
    VN_ATTRIBUTE(U32, SipConnectionParameters, numScreens, "numScreens"),
};
enum { RDP_HOSTNAME = 0 };
const AttributeRule kRdpRules[] = {
    VN_ATTRIBUTE(Text, RdpConnectParameters, hostname, "hostname"),
    VN_ATTRIBUTE(Text, RdpConnectParameters, username, "username"),
    VN_ATTRIBUTE(Text, RdpConnectParameters, password, "password"),
};
}  // namespace

void SipConnectionParametersReader::reset() {
    // One screen is the default, so a sip element without numScreens yields 1 and not 0.
    m_parameters = SipConnectionParameters{{}, 1};
    // Starting as failed means getParameters returns false until a sip element has been read.
    m_error = true;
}

// Reads a sip element, replacing whatever was held before. Any other element marks the result as
// failed but keeps the stored values. The last element decides: an unknown one followed by a good
// sip succeeds, the reverse order fails.
void SipConnectionParametersReader::startElement(const char*, int, const char* name, int length,
                                                 const Xml::XmlAttribute* attributes,
                                                 int attributeCount) {
    if (!nameIs(name, length, "sip")) {
        VnMessages::report("Unexpected element when parsing SIP connection parameters\n");
        m_error = true;
        return;
    }
    m_parameters = SipConnectionParameters{{}, 1};
    AttributeResult r =
        VnMessages::readAttributes(m_parameters, kSipRules, attributes, attributeCount,
                                   "Unknown attribute %*.*s in SIP connection parameters\n");
    // Only the uri is required; a missing numScreens is covered by the default set above.
    m_error = !r.has(SIP_URI);
}

bool SipConnectionParametersReader::getParameters(SipConnectionParameters* out) const {
    *out = m_parameters;
    return !m_error;
}

void RdpConnectParametersReader::reset() {
    m_parameters = RdpConnectParameters{};
    // As with SIP, nothing read counts as a failure, so a resource of type rdp with no rdp child
    // is refused.
    m_error = true;
}

// Works like the SIP reader: each rdp element starts from empty parameters, so a username or
// password from an earlier element cannot carry over, and any other element sets the error.
void RdpConnectParametersReader::startElement(const char*, int, const char* name, int length,
                                              const Xml::XmlAttribute* attributes,
                                              int attributeCount) {
    if (!nameIs(name, length, "rdp")) {
        VnMessages::report("Unexpected element when parsing RDP connection parameters\n");
        m_error = true;
        return;
    }
    m_parameters = RdpConnectParameters{};
    AttributeResult r =
        VnMessages::readAttributes(m_parameters, kRdpRules, attributes, attributeCount,
                                   "Unknown attribute %*.*s in RDP connection parameters\n");
    // Username and password may be absent; only the hostname decides between success and failure.
    m_error = !r.has(RDP_HOSTNAME);
}

bool RdpConnectParametersReader::getParameters(RdpConnectParameters* out) const {
    *out = m_parameters;
    return !m_error;
}

// ---- connectionParameters ----

bool ResourceConnectionParametersParser::accepts(const char* name, int nameLength) {
    // Static test by name alone, which the request and list readers use to decide when to start
    // forwarding events to this parser.
    return nameIs(name, nameLength, "connectionParameters");
}

// Fills the parameters object given to bind() from three kinds of element. connectionParameters
// clears it, then audio and video each set their own fields, so the outer element must come first
// or it would wipe what the children delivered. Attributes with other names are skipped silently,
// while an unknown element is reported without setting the error.
void ResourceConnectionParametersParser::startElement(const char*, int, const char* name,
                                                      int length,
                                                      const Xml::XmlAttribute* attributes,
                                                      int attributeCount) {
    // Stands in when no target is bound, so the branches below can write through p without testing
    // for null; whatever lands here is dropped on return.
    ResourceConnectionParameters scratch{};
    ResourceConnectionParameters& p = m_parameters ? *m_parameters : scratch;
    if (accepts(name, length)) {
        p = ResourceConnectionParameters{};
        m_error = false;
    } else if (nameIs(name, length, "audio")) {
        for (int i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            if (nameIs(a.name, a.nameLength, "mute"))
                p.audioMute = VnMessages::valueIsTrueNocase(a);
        }
    } else if (nameIs(name, length, "video")) {
        for (int i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            bool value = VnMessages::valueIsTrueNocase(a);
            if (nameIs(a.name, a.nameLength, "layout")) {
                p.layout = VnMessages::parseLayoutName(a.value, static_cast<size_t>(a.valueLength));
            } else if (nameIs(a.name, a.nameLength, "main")) {
                p.main = value;
            } else if (nameIs(a.name, a.nameLength, "presentation")) {
                p.presentation = value;
            } else if (nameIs(a.name, a.nameLength, "alwaysCombineStreams")) {
                p.alwaysCombineStreams = value;
            } else if (nameIs(a.name, a.nameLength, "mute")) {
                p.videoMute = value;
            }
        }
    } else {
        VnMessages::reportName(
            "ResourceConnectionParametersParser: failed to handle element %*.*s\n", name, length);
    }
}

// ---- callConference ----

namespace {
// Index of the configuredGuid rule, which must stay first in kCallConferenceRules.
enum { CALL_CONFIGURED_GUID = 0 };
const AttributeRule kCallConferenceRules[] = {
    VN_ATTRIBUTE(Guid, CallConferenceRequest, configuredGuid, "configuredGuid").error(),
    VN_ATTRIBUTE(Text, CallConferenceRequest, passcode, "passcode"),
    VN_ATTRIBUTE(Text, CallConferenceRequest, uri, "uri"),
    VN_ATTRIBUTE(Text, CallConferenceRequest, numericId, "numericId"),
};
}  // namespace

void CallConferenceRequestReader::startElement(const char* n, int nl, const char* name, int length,
                                               const Xml::XmlAttribute* attributes,
                                               int attributeCount) {
    if (!isCallConference(n, nl, name, length)) {
        VnMessages::report("Unexpected element when parsing callConferenceRequest\n");
        m_error = true;
        return;
    }
    // Starting from an empty request keeps a passcode, uri or numericId of an earlier message from
    // showing up in one that lacks it.
    m_request = CallConferenceRequest{};
    AttributeResult r =
        VnMessages::readAttributes(m_request, kCallConferenceRules, attributes, attributeCount,
                                   "Unknown attribute %*.*s in call conference request\n");
    // The configured GUID is the one mandatory value. The other three attributes are optional and
    // do not affect the outcome when absent.
    m_error = r.error || !r.good(CALL_CONFIGURED_GUID);
}

bool CallConferenceRequestReader::getRequest(CallConferenceRequest* out) const {
    *out = m_request;
    return !m_error;
}

// ---- resourceCreate and resourceModify ----

namespace {
// Order matters: startElement passes only a leading part of this table, one rule for create and
// two for modify, so name must stay ahead of guid.
const AttributeRule kResourceRules[] = {
    VN_ATTRIBUTE(Text, ResourceModifyRequest, name, "name"),
    VN_ATTRIBUTE(Guid, ResourceModifyRequest, guid, "guid"),
};
}  // namespace

// Handles both resource requests by depth. The root picks a parameter reader from the type
// attribute, and everything below the root goes to that reader. For a modify with a sip child,
// m_depth goes 0 to 1 at the root, 1 to 2 at the child, back to 1 at the child's end and to 0 at
// the root's end, where finish() collects the parameters.
void ResourceRequestReader::startElement(const char* n, int nl, const char* name, int length,
                                         const Xml::XmlAttribute* attributes, int attributeCount) {
    // The test uses the old depth and the increment happens in every case, including for a root
    // that is rejected below, so that its end tag still balances.
    if (m_depth++ > 0) {
        if (m_current) m_current->startElement(n, nl, name, length, attributes, attributeCount);
        return;
    }
    // Dropping the reader chosen for the previous message first means that a rejected root
    // forwards none of its children.
    m_current = nullptr;
    if (!textIs(name, length, m_modify ? "resourceModify" : "resourceCreate")) {
        m_error = true;  // not this reader's element: nothing to offer
        return;
    }
    m_request = ResourceModifyRequest{};
    m_error = false;
    // resourceCreate carries no guid: its rule is only used by resourceModify.
    VnMessages::readAttributes(&m_request, kResourceRules, m_modify ? 2 : 1, attributes,
                               attributeCount, nullptr);
    // The type is looked up separately because it selects a reader as well as a value, which the
    // rule table does not do.
    if (const Xml::XmlAttribute* type =
            VnMessages::findAttribute(attributes, attributeCount, "type")) {
        // A parameter reader starts from "nothing read", so a missing child
        // fails instead of handing on the previous request's parameters.
        if (VnMessages::valueIs(*type, "sip")) {
            m_request.type = RESOURCE_TYPE_SIP;
            m_sip.reset();
            m_current = &m_sip;
        } else if (VnMessages::valueIs(*type, "rdp")) {
            m_request.type = RESOURCE_TYPE_RDP;
            m_rdp.reset();
            m_current = &m_rdp;
        }
    }
}

void ResourceRequestReader::characters(const char* text, int length) {
    // Depth 1 is text directly inside the root, such as whitespace between tags; only text within
    // a child element is passed on.
    if (m_depth > 1 && m_current) m_current->characters(text, length);
}

void ResourceRequestReader::endElement(const char* n, int nl, const char* name, int length) {
    // An end tag without a matching start is ignored, as decrementing from zero would spoil the
    // depth for the next message.
    if (m_depth == 0) return;
    // Only the end of the root brings the depth to zero. Every deeper end tag belongs to the
    // chosen parameter reader.
    if (--m_depth > 0) {
        if (m_current) m_current->endElement(n, nl, name, length);
        return;
    }
    finish();
}

// Ends the chosen parameter reader and moves its values into the request. Runs at the root's end
// tag, so parameters are complete only after that; reading the request earlier gives the type and
// name without them. Does nothing if the root chose no reader.
void ResourceRequestReader::finish() {
    if (m_current == nullptr) return;
    m_current->endDocument();
    // Comparing pointers tells which of the two readers was in use, and so which member of
    // parameters is to be filled.
    bool ok = m_current == &m_sip ? m_sip.getParameters(&m_request.parameters.sip)
                                  : m_rdp.getParameters(&m_request.parameters.rdp);
    m_error = m_error || !ok;
    // Cleared so that later events do not reach a reader whose result has already been taken.
    m_current = nullptr;
}

void ResourceRequestReader::endDocument() {
    // Returns to depth zero so the next document's first element is treated as a root again.
    m_depth = 0;
}

// Gives up in the middle of a message. The nested reader is told first, then let go, and the depth
// is cleared; a leftover depth would make the next root look like a child.
void ResourceRequestReader::parseAborted() {
    if (m_current) m_current->parseAborted();
    m_current = nullptr;
    m_depth = 0;
}

// Both requests are parsed into a ResourceModifyRequest, so the shared fields are copied one by
// one and the guid, which a create request does not have, is left behind.
bool ResourceCreateRequestReader::getRequest(ResourceCreateRequest* out) const {
    out->type = m_request.type;
    // The size comes from the destination, so the name array in ResourceModifyRequest must be at
    // least as large as the one in ResourceCreateRequest.
    memcpy(out->name, m_request.name, sizeof out->name);
    out->parameters = m_request.parameters;
    return !m_error;
}

bool ResourceModifyRequestReader::getRequest(ResourceModifyRequest* out) const {
    *out = m_request;
    return !m_error;
}

// ---- resourceDestroy and connectionDestroy ----

void GuidRequestReader::startElement(const char*, int, const char* name, int length,
                                     const Xml::XmlAttribute* attributes, int attributeCount) {
    // Elements with other names are passed over without touching the stored GUID, so an earlier
    // result survives them.
    if (!textIs(name, length, m_element)) return;
    // A null GUID marks "not found": a missing attribute leaves it in place, and a value that does
    // not parse puts it back. If the attribute is repeated, the last one decides.
    vn_guid_set_null(&m_guid);
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (!textIs(a.name, a.nameLength, m_attribute)) continue;
        if (!VnMessages::parseGuid(a.value, a.valueLength, &m_guid)) vn_guid_set_null(&m_guid);
    }
}

// ---- connectionCreate and resourceConnectionConfigure ----

namespace {
const AttributeRule kConnectionCreateRules[] = {
    VN_ATTRIBUTE(Guid, ConnectionCreateRequest, sourceGuid, "sourceGuid").error(),
    VN_ATTRIBUTE(Guid, ConnectionCreateRequest, sinkGuid, "sinkGuid").error(),
};
const AttributeRule kConnectionConfigureRules[] = {
    VN_ATTRIBUTE(Guid, ConnectionConfigureRequest, connectionGuid, "connectionGuid").error(),
};
}  // namespace

// Serves connectionCreate and resourceConnectionConfigure, told apart by m_configure. The root
// element resets everything and reads the GUIDs; connectionParameters then switches forwarding on,
// and from there other elements go to m_parser until the next root switches it off. An unknown
// child before that point is reported and skipped without failing the request.
void ConnectionRequestReader::startElement(const char* n, int nl, const char* name, int length,
                                           const Xml::XmlAttribute* attributes,
                                           int attributeCount) {
    if (textIs(name, length, m_configure ? "resourceConnectionConfigure" : "connectionCreate")) {
        m_forwarding = false;
        m_parameters = ResourceConnectionParameters{};
        m_parser.bind(&m_parameters);
        if (m_configure) {
            ConnectionConfigureRequest r{};
            AttributeResult result = VnMessages::readAttributes(
                r, kConnectionConfigureRules, attributes, attributeCount, nullptr);
            m_guids[0] = r.connectionGuid;
            // A configure request names one connection only, so the second slot is nulled to keep
            // the sink GUID of nothing earlier in it.
            vn_guid_set_null(&m_guids[1]);
            m_error = result.error || !result.good(0);
        } else {
            ConnectionCreateRequest r{};
            AttributeResult result = VnMessages::readAttributes(
                r, kConnectionCreateRules, attributes, attributeCount, nullptr);
            m_guids[0] = r.sourceGuid;
            m_guids[1] = r.sinkGuid;
            // Both ends of the connection are needed; one good GUID is not enough.
            m_error = result.error || !result.good(0) || !result.good(1);
        }
        return;
    }
    // Once forwarding has begun the name is no longer checked here, because video and audio arrive
    // as further elements of their own.
    if (!m_forwarding && !ResourceConnectionParametersParser::accepts(name, length)) {
        VnMessages::reportName(
            "ResourceConnectionCreateRequestReader: failed to handle element %*.*s\n", name,
            length);
        return;
    }
    m_forwarding = true;
    m_parser.bind(&m_parameters);
    m_parser.startElement(n, nl, name, length, attributes, attributeCount);
}

bool ResourceConnectionCreateRequestReader::getRequest(ConnectionCreateRequest* out) const {
    // Slot 0 is the source and slot 1 the sink, as filled in startElement; in a configure request
    // slot 0 holds the connection GUID instead.
    out->sourceGuid = m_guids[0];
    out->sinkGuid = m_guids[1];
    out->parameters = m_parameters;
    return !m_error;
}

bool ResourceConnectionConfigureRequestReader::getRequest(ConnectionConfigureRequest* out) const {
    out->connectionGuid = m_guids[0];
    out->parameters = m_parameters;
    return !m_error;
}

// ---- connection ----

namespace {
// The order fixes the indexes 0, 1 and 2 that startElement tests, though all three are mandatory.
const AttributeRule kConnectionRules[] = {
    VN_ATTRIBUTE(Guid, ConnectionListEntry, guid, "guid").error().first(),
    VN_ATTRIBUTE(Guid, ConnectionListEntry, sourceActiveGuid, "sourceActiveGuid").error().first(),
    VN_ATTRIBUTE(Guid, ConnectionListEntry, sinkActiveGuid, "sinkActiveGuid").error().first(),
};
}  // namespace

// Reads one connection and its parameters. The forwarding test comes first so that video and audio
// reach the parser instead of being taken for unexpected elements. The connection element clears
// the entry, including its parameters, and unlike in ConnectionRequestReader an unknown element
// here makes the entry fail.
void ConnectionListEntryReader::startElement(const char* n, int nl, const char* name, int length,
                                             const Xml::XmlAttribute* attributes,
                                             int attributeCount) {
    if (m_forwarding) {
        m_parser.startElement(n, nl, name, length, attributes, attributeCount);
        return;
    }
    if (elementIs(n, nl, name, length, managementClientNs(), "connection")) {
        m_entry = ConnectionListEntry{};
        AttributeResult r = VnMessages::readAttributes(m_entry, kConnectionRules, attributes,
                                                       attributeCount, nullptr);
        m_error = r.error || !r.good(0) || !r.good(1) || !r.good(2);
        return;
    }
    if (ResourceConnectionParametersParser::accepts(name, length)) {
        m_forwarding = true;
        // The parser writes directly into the entry, so no copy is needed when the parameters end.
        m_parser.bind(&m_entry.parameters);
        m_parser.startElement(n, nl, name, length, attributes, attributeCount);
        return;
    }
    VnMessages::report("Unexpected element when parsing connection list\n");
    m_error = true;
}

void ConnectionListEntryReader::characters(const char* text, int length) {
    if (m_forwarding) m_parser.characters(text, length);
}

void ConnectionListEntryReader::endElement(const char* n, int nl, const char* name, int length) {
    if (!m_forwarding) return;
    m_parser.endElement(n, nl, name, length);
    // The end tag is handed to the parser before this test, so it sees its own closing element.
    // Afterwards the reader is ready for the next connection in the list.
    if (ResourceConnectionParametersParser::accepts(name, length)) {
        m_forwarding = false;
        m_parser.endDocument();
    }
}

bool ConnectionListEntryReader::getEntry(ConnectionListEntry* out) const {
    *out = m_entry;
    return !m_error;
}

// ---- Answers ----

void GuidAnswerReader::startElement(const char* n, int nl, const char* name, int length,
                                    const Xml::XmlAttribute* attributes, int attributeCount) {
    // Answers are matched by element name, and by namespace as well only when m_checkNamespace is
    // set. An element that fails either test leaves the stored GUID alone.
    if (!textIs(name, length, m_element)) return;
    if (m_checkNamespace && !VnMessages::namespaceIs(n, nl, managementClientNs())) return;
    vn_guid_set_null(&m_guid);
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (textIs(a.name, a.nameLength, m_attribute) &&
            !VnMessages::parseGuid(a.value, a.valueLength, &m_guid)) {
            // A failed parse is turned into the null GUID, so a partly written value is not left
            // behind.
            vn_guid_set_null(&m_guid);
        }
    }
}

}  // namespace VnManagementClientMessages
