/*
 * Writes and reads the greeting messages of the management client protocol: pre-hello, hello,
 * keepalive and the TURN server list, each with its answer. Writers build the XML directly and
 * limit list counts to the array sizes. Readers are driven by parser events and keep track of
 * their place in the document by a depth counter or a state, so that nested elements are not
 * mistaken for the message itself. Attributes go through rule tables that name the target field
 * and the message for a bad value. The list-carrying responses can be read completely only after
 * the root's end tag.
 */
#include "protocols/vn_management_client_messages/hello_messages.h"

#include <cstring>

#include "protocols/vn_management_client_messages/src/management_client_namespace.h"
#include "protocols/vn_messages_common/vn_message_writing.h"

namespace VnManagementClientMessages {

using VnMessages::AttributeResult;
using VnMessages::AttributeRule;
using VnMessages::elementIs;
using VnMessages::nameIs;

// Empties the lists by their counts alone and leaves old entries in the arrays. An entry is valid
// only below its count, so code that adds one has to set every field first, as
// PreHelloResponseReader does.
void PreHelloResponse::clear() {
    always = false;
    never = false;
    score = 0;
    turnServerCount = 0;
    hostCount = 0;
}

// ---- Matchers ----

bool isClientPreHello(const char* nsText, int nsLength, const char* name, int nameLength) {
    return elementIs(nsText, nsLength, name, nameLength, managementClientNs(), "clientPreHello");
}
bool isClientHello(const char* nsText, int nsLength, const char* name, int nameLength) {
    return elementIs(nsText, nsLength, name, nameLength, managementClientNs(), "clientHello");
}
bool isClientKeepalive(const char* nsText, int nsLength, const char* name, int nameLength) {
    return elementIs(nsText, nsLength, name, nameLength, managementClientNs(), "clientKeepalive");
}
bool isTurnServerRequest(const char* nsText, int nsLength, const char* name, int nameLength) {
    return elementIs(nsText, nsLength, name, nameLength, managementClientNs(), "turnServerRequest");
}

// ---- Writers ----

void writeClientPreHello(TextWriter& w) {
    VnMessages::writeRootStart(w, "clientPreHello", managementClientNs());
    w.writeString("/>");
}

void writeClientHello(TextWriter& w, const HelloRequest& request) {
    VnMessages::writeRootStart(w, "clientHello", managementClientNs());
    w.printf(" protocol=\"%u\" nextKeepalive=\"%u\"/>", request.protocol, request.nextKeepalive);
}

void writeClientKeepalive(TextWriter& w, uint32_t nextKeepalive) {
    VnMessages::writeRootStart(w, "clientKeepalive", managementClientNs());
    w.printf(" nextKeepalive=\"%u\"/>", nextKeepalive);
}

void writeTurnServerRequest(TextWriter& w) {
    VnMessages::writeRootStart(w, "turnServerRequest", managementClientNs());
    w.writeString(" />");
}

// Writes the answer to a pre-hello: a choice or a score on the root, then the hosts, then the TURN
// servers.
void writeClientPreHelloResponse(TextWriter& w, const PreHelloResponse& r) {
    VnMessages::writeRootStart(w, "clientPreHelloResponse", managementClientNs());
    // A choice takes the place of the score, so the two are not sent together. If both flags are
    // set, always wins.
    if (r.always) {
        w.writeString(" choice=\"always\"");
    } else if (r.never) {
        w.writeString(" choice=\"never\"");
    } else {
        w.printf(" score=\"%u\"", r.score);
    }
    w.writeChar('>');
    // The count is limited to the array size, so a larger hostCount cannot make the loop read past
    // hosts. The servers below are treated alike.
    uint32_t hosts =
        r.hostCount < PreHelloResponse::kMaxHosts ? r.hostCount : PreHelloResponse::kMaxHosts;
    for (uint32_t i = 0; i < hosts; ++i) {
        const PreHelloHost& host = r.hosts[i];
        w.writeString("<host");
        // An invalid address is left out while the port is still written. The reader presets an
        // invalid address, so the missing attribute comes back as the same state.
        if (ip_address_is_valid(&host.address)) w.printf(" address=\"%I\"", &host.address);
        w.printf(" port=\"%u\" />", static_cast<unsigned>(host.port));
    }
    uint32_t servers = r.turnServerCount < PreHelloResponse::kMaxTurnServers
                           ? r.turnServerCount
                           : PreHelloResponse::kMaxTurnServers;
    for (uint32_t i = 0; i < servers; ++i) {
        const PreHelloTurnServer& server = r.turnServers[i];
        w.printf("<turnServer id=\"%G\" address=\"", &server.id);
        VnMessages::writeEscaped(w, server.address);
        w.printf("\" port=\"%u\"", static_cast<unsigned>(server.port));
        // Sent only when measured: the reader's preset of 10000 comes without this flag and so is
        // not passed on as a real value.
        if (server.hasRoundTripTime) w.printf(" roundTripTimeMs=\"%u\"", server.roundTripTimeMs);
        w.writeString(" />");
    }
    w.writeString("</clientPreHelloResponse>");
}

void writeClientHelloResponse(TextWriter& w, const HelloResponse& r) {
    VnMessages::writeRootStart(w, "clientHelloResponse", managementClientNs());
    w.printf(" protocol=\"%u\" minProtocol=\"%u\" guest=\"%s\" expectProfile=\"%s\">", r.protocol,
             r.minProtocol, VnMessages::boolText(r.guest), VnMessages::boolText(r.expectProfile));
    // The server and the node are useful only together; if either is empty the whole element is
    // left out.
    if (r.pubsubServer[0] != '\0' && r.pubsubNode[0] != '\0') {
        w.writeString("<pubsub server=\"");
        VnMessages::writeEscaped(w, r.pubsubServer);
        w.writeString("\" node=\"");
        VnMessages::writeEscaped(w, r.pubsubNode);
        w.writeString("\"/>");
    }
    // The name element is written even when all three parts are empty, unlike the optional
    // elements around it.
    w.writeString("<name>");
    VnMessages::writeOptionalTextChild(w, "display", r.display);
    VnMessages::writeOptionalTextChild(w, "first", r.first);
    VnMessages::writeOptionalTextChild(w, "last", r.last);
    w.writeString("</name>");
    // Either value is enough. With a time of 0 and a failedCount of 2 the element is written with
    // time="0"; a jid on its own does not cause it to be written.
    if (r.lastHelloTime != 0 || r.failedCount != 0) {
        w.printf("<lastHello time=\"%u\" failedCount=\"%u\" jid=\"", r.lastHelloTime,
                 r.failedCount);
        VnMessages::writeEscaped(w, r.lastHelloJid);
        w.writeString("\"/>");
    }
    w.writeString("</clientHelloResponse>");
}

namespace {

// Writes the attributes of one server without opening or closing a tag, because the response root
// and each turnServer child carry the same set.
void writeServerAttributes(TextWriter& w, const TurnServer& s) {
    w.writeString(" ip=\"");
    VnMessages::writeEscaped(w, s.ip);
    w.writeString("\" server_address=\"");
    VnMessages::writeEscaped(w, s.server_address);
    w.printf("\" port=\"%u\" username=\"", static_cast<unsigned>(s.port));
    VnMessages::writeEscaped(w, s.username);
    w.writeString("\" password=\"");
    VnMessages::writeEscaped(w, s.password);
    w.printf("\" guid=\"%G\"", &s.guid);
}

}  // namespace

// Opens the response and puts the first server's attributes on the root itself, so that server
// appears twice once the children are written. TurnServerResponseReader uses the root's copy only
// if there are no children. An empty list gives a root without attributes, which that reader takes
// as a valid empty answer.
void writeTurnServerResponseStart(TextWriter& w, const TurnServerList& list) {
    VnMessages::writeRootStart(w, "turnServerResponse", managementClientNs());
    if (list.count != 0) writeServerAttributes(w, list.servers[0]);
    w.writeChar('>');
}

void writeTurnServer(TextWriter& w, const TurnServer& server) {
    w.writeString("<turnServer");
    writeServerAttributes(w, server);
    w.writeString("/>");
}

void writeTurnServerResponseEnd(TextWriter& w) {
    w.writeString("</turnServerResponse>");
}

// Writes a whole list at once. The start, server and end writers can also be called separately in
// this order when the list is to be sent in pieces.
void writeTurnServerResponse(TextWriter& w, const TurnServerList& list) {
    writeTurnServerResponseStart(w, list);
    uint32_t count =
        list.count < TurnServerList::kMaxServers ? list.count : TurnServerList::kMaxServers;
    for (uint32_t i = 0; i < count; ++i) writeTurnServer(w, list.servers[i]);
    writeTurnServerResponseEnd(w);
}

// ---- Request readers ----

void PreHelloRequestReader::startElement(const char* nsText, int nsLength, const char* name,
                                         int nameLength, const Xml::XmlAttribute*, int) {
    if (isClientPreHello(nsText, nsLength, name, nameLength)) {
        m_error = false;
    } else {
        VnMessages::report("Unexpected element when parsing client PreHello request\n");
        m_error = true;
    }
}

namespace {
// The readers take their error flag from these rules. Whether an attribute is present is not
// asked, so an absent one keeps the value from the cleared request.
const AttributeRule kHelloRequestRules[] = {
    VN_ATTRIBUTE(U32, HelloRequest, protocol, "protocol")
        .failing("Failed to parse attribute %*.*s as protocol version\n", true),
    VN_ATTRIBUTE(U32, HelloRequest, nextKeepalive, "nextKeepalive")
        .failing("Failed to parse attribute %*.*s as seconds to next keepalive\n", true),
};
}  // namespace

// Accepts one clientHello and skips all that is nested in it. Depth 0 means no hello is open; a
// matching root sets it to 1, and children raise and lower it until the root's end tag returns it
// to 0. An element that does not match at depth 0 is an error and leaves the depth alone.
void HelloRequestReader::startElement(const char* nsText, int nsLength, const char* name,
                                      int nameLength, const Xml::XmlAttribute* attributes,
                                      int attributeCount) {
    if (m_depth > 0) {
        ++m_depth;  // children of clientHello are ignored
        return;
    }
    if (!isClientHello(nsText, nsLength, name, nameLength)) {
        VnMessages::report("Unexpected element when parsing client hello request\n");
        m_error = true;
        return;
    }
    m_request = HelloRequest{};
    m_depth = 1;
    m_error = VnMessages::readAttributes(m_request, kHelloRequestRules, attributes, attributeCount,
                                         "Unknown attribute %*.*s in client hello request\n")
                  .error;
}

void HelloRequestReader::endElement(const char*, int, const char*, int) {
    // The guard matters because a rejected root did not raise the depth, yet its end tag still
    // arrives here.
    if (m_depth > 0) --m_depth;
}

bool HelloRequestReader::getRequest(HelloRequest* out) const {
    *out = m_request;
    return !m_error;
}

namespace {
const AttributeRule kKeepaliveRules[] = {
    VN_ATTRIBUTE(U32, HelloRequest, nextKeepalive, "nextKeepalive")
        .failing("Failed to parse attribute %*.*s as seconds to next keepalive\n", true),
};
}  // namespace

void KeepaliveRequestReader::startElement(const char* nsText, int nsLength, const char* name,
                                          int nameLength, const Xml::XmlAttribute* attributes,
                                          int attributeCount) {
    // Other elements are ignored without an error, so the previous result stays as it was.
    if (!isClientKeepalive(nsText, nsLength, name, nameLength)) return;
    // A temporary request gives the rule table a structure to write to; only nextKeepalive is kept
    // from it.
    HelloRequest request{};
    m_error =
        VnMessages::readAttributes(request, kKeepaliveRules, attributes, attributeCount, nullptr)
            .error;
    m_nextKeepalive = request.nextKeepalive;
}

bool KeepaliveRequestReader::getRequest(uint32_t* nextKeepalive) const {
    *nextKeepalive = m_nextKeepalive;
    return !m_error;
}

// ---- clientPreHelloResponse ----

namespace {
// Choice is listed as ignored so that it is not reported as unknown; startElement looks it up
// itself, since it sets two flags from one text.
const AttributeRule kPreHelloRootRules[] = {
    VN_ATTRIBUTE(U32, PreHelloResponse, score, "score")
        .failing("Failed to parse attribute %*.*s as score\n", false),
    VN_IGNORED_ATTRIBUTE("choice"),
};
const AttributeRule kPreHelloHostRules[] = {
    VN_ATTRIBUTE(Ip, PreHelloHost, address, "address")
        .failing("Failed to parse attribute %*.*s as preHello response host address\n", false),
    VN_ATTRIBUTE(U16, PreHelloHost, port, "port")
        .failing("Failed to parse attribute %*.*s as preHello response host port number\n", false),
};
const AttributeRule kPreHelloTurnRules[] = {
    VN_ATTRIBUTE(Guid, PreHelloTurnServer, id, "id")
        .failing("Failed to parse attribute %*.*s as preHello response TURN server GUID\n", false),
    VN_ATTRIBUTE(Text, PreHelloTurnServer, address, "address"),
    VN_ATTRIBUTE(U16, PreHelloTurnServer, port, "port")
        .failing("Failed to parse attribute %*.*s as preHello response TURN server port number\n",
                 false),
    VN_ATTRIBUTE(U32, PreHelloTurnServer, roundTripTimeMs, "roundTripTimeMs")
        .failing("Failed to parse attribute %*.*s as preHello response TURN server round trip "
                 "time\n",
                 false)
        .flagsParsed(offsetof(PreHelloTurnServer, hasRoundTripTime)),
};
}  // namespace

// Reads by depth, raised before the tests: 1 is the root and 2 is a host or turnServer entry.
// Anything deeper is skipped, as is everything under a root that is not the response. For a root
// holding one host, the depth runs 1, 2, 1, 0.
void PreHelloResponseReader::startElement(const char* nsText, int nsLength, const char* name,
                                          int nameLength, const Xml::XmlAttribute* attributes,
                                          int attributeCount) {
    ++m_depth;
    if (m_depth == 1) {
        m_inResponse = elementIs(nsText, nsLength, name, nameLength, managementClientNs(),
                                 "clientPreHelloResponse");
        if (!m_inResponse) return;
        // Must come before the attributes are read, as it zeroes the score and both list counts.
        m_response.clear();
        VnMessages::readAttributes(m_response, kPreHelloRootRules, attributes, attributeCount,
                                   "Unknown attribute %*.*s in client PreHello response\n");
        // Without a choice both flags keep the false from clear(), and the score is what counts.
        if (const Xml::XmlAttribute* choice =
                VnMessages::findAttribute(attributes, attributeCount, "choice")) {
            m_response.always = VnMessages::valueIsNocase(*choice, "always");
            m_response.never = VnMessages::valueIsNocase(*choice, "never");
        }
        return;
    }
    if (m_depth != 2 || !m_inResponse) return;
    if (nameIs(name, nameLength, "host")) {
        // Hosts beyond the array size are dropped silently and the response stays usable; the
        // check also keeps the index below in range.
        if (m_response.hostCount >= PreHelloResponse::kMaxHosts) return;
        PreHelloHost& host = m_response.hosts[m_response.hostCount++];
        // The slot may still hold a host from an earlier response, because clear() resets only the
        // count. Without these two lines a missing attribute would show the old value.
        ip_address_set_invalid(&host.address);
        host.port = 0;
        VnMessages::readAttributes(host, kPreHelloHostRules, attributes, attributeCount,
                                   "Unknown attribute %*.*s in client PreHello response host\n");
    } else if (nameIs(name, nameLength, "turnServer")) {
        if (m_response.turnServerCount >= PreHelloResponse::kMaxTurnServers) return;
        PreHelloTurnServer& server = m_response.turnServers[m_response.turnServerCount++];
        server = PreHelloTurnServer{};
        // An unreported round trip counts as a long one, 10000 ms, while hasRoundTripTime stays
        // false to tell it from a measured value.
        server.roundTripTimeMs = 10000;
        // The service's own line for this case names the host.
        VnMessages::readAttributes(server, kPreHelloTurnRules, attributes, attributeCount,
                                   "Unknown attribute %*.*s in client PreHello response host\n");
    }
}

void PreHelloResponseReader::endElement(const char*, int, const char*, int) {
    if (m_depth > 0) --m_depth;
    // Leaving the root ends the response, so a following document is judged by its own root.
    if (m_depth == 0) m_inResponse = false;
}

// ---- clientHelloResponse ----

namespace {
const AttributeRule kHelloResponseRules[] = {
    VN_ATTRIBUTE(U32, HelloResponse, protocol, "protocol")
        .failing("Failed to parse attribute %*.*s as protocol version\n", false),
    VN_ATTRIBUTE(U32, HelloResponse, minProtocol, "minProtocol")
        .failing("Failed to parse attribute %*.*s as minimum protocol version\n", false),
    VN_ATTRIBUTE(FlagExact, HelloResponse, guest, "guest"),
    VN_ATTRIBUTE(FlagExact, HelloResponse, expectProfile, "expectProfile"),
};
const AttributeRule kHelloPubsubRules[] = {
    VN_ATTRIBUTE(Text, HelloResponse, pubsubServer, "server"),
    VN_ATTRIBUTE(Text, HelloResponse, pubsubNode, "node"),
};
const AttributeRule kHelloLastHelloRules[] = {
    VN_ATTRIBUTE(U32, HelloResponse, lastHelloTime, "time"),
    VN_ATTRIBUTE(U32, HelloResponse, failedCount, "failedCount"),
    VN_ATTRIBUTE(Text, HelloResponse, lastHelloJid, "jid"),
};
}  // namespace

// Walks the answer as a state machine: idle, in the response, in its name element, then in one of
// the three name parts. pubsub and lastHello carry all their data in attributes and therefore need
// no state. An element that does not fit the current state is ignored and leaves the state
// unchanged.
void HelloResponseReader::startElement(const char* nsText, int nsLength, const char* name,
                                       int nameLength, const Xml::XmlAttribute* attributes,
                                       int attributeCount) {
    switch (m_state) {
        case PARSE_STATE_IDLE:
            if (!elementIs(nsText, nsLength, name, nameLength, managementClientNs(),
                           "clientHelloResponse"))
                return;
            // Clearing everything at the root also empties the name buffers, which characters()
            // only ever appends to.
            m_response = HelloResponse{};
            m_state = IN_RESPONSE;
            VnMessages::readAttributes(m_response, kHelloResponseRules, attributes, attributeCount,
                                       "Unknown attribute %*.*s in client hello response\n");
            return;
        case IN_RESPONSE:
            if (nameIs(name, nameLength, "pubsub")) {
                VnMessages::readAttributes(m_response, kHelloPubsubRules, attributes,
                                           attributeCount,
                                           "Unknown attribute %*.*s in client hello pubsub\n");
            } else if (nameIs(name, nameLength, "lastHello")) {
                VnMessages::readAttributes(m_response, kHelloLastHelloRules, attributes,
                                           attributeCount,
                                           "Unknown attribute %*.*s in client hello lastHello\n");
            } else if (nameIs(name, nameLength, "name")) {
                m_state = IN_NAME;
            }
            return;
        case IN_NAME:
            if (nameIs(name, nameLength, "display")) {
                m_state = IN_DISPLAY;
            } else if (nameIs(name, nameLength, "first")) {
                m_state = IN_FIRST;
            } else if (nameIs(name, nameLength, "last")) {
                m_state = IN_LAST;
            }
            return;
        default:
            return;
    }
}

// A parser may deliver the text of one element in several pieces, so each piece is appended: "An"
// followed by "na" gives "Anna". Text outside the three name parts, such as whitespace between
// tags, is dropped.
void HelloResponseReader::characters(const char* text, int length) {
    switch (m_state) {
        case IN_DISPLAY:
            VnMessages::appendText(m_response.display, text, length);
            break;
        case IN_FIRST:
            VnMessages::appendText(m_response.first, text, length);
            break;
        case IN_LAST:
            VnMessages::appendText(m_response.last, text, length);
            break;
        default:
            break;
    }
}

// Steps back one state when the end tag belongs to the state that is open. Other end tags are
// ignored; otherwise the end of an unknown element inside display would cut the text short.
void HelloResponseReader::endElement(const char* nsText, int nsLength, const char* name,
                                     int nameLength) {
    if ((m_state == IN_DISPLAY && nameIs(name, nameLength, "display")) ||
        (m_state == IN_FIRST && nameIs(name, nameLength, "first")) ||
        (m_state == IN_LAST && nameIs(name, nameLength, "last"))) {
        m_state = IN_NAME;
    } else if (m_state == IN_NAME && nameIs(name, nameLength, "name")) {
        m_state = IN_RESPONSE;
    } else if (m_state == IN_RESPONSE && elementIs(nsText, nsLength, name, nameLength,
                                                   managementClientNs(), "clientHelloResponse")) {
        m_state = PARSE_STATE_IDLE;
    }
}

// ---- turnServerResponse ----

namespace {
// These values are positions in kTurnServerRules and also bit numbers in the seen mask, so both
// lists must keep the same order.
enum TurnRule { TURN_IP, TURN_SERVER_ADDRESS, TURN_PORT, TURN_USERNAME, TURN_PASSWORD, TURN_GUID };
const AttributeRule kTurnServerRules[] = {
    VN_ATTRIBUTE(Text, TurnServer, ip, "ip"),
    VN_ATTRIBUTE(Text, TurnServer, server_address, "server_address"),
    VN_ATTRIBUTE(U16, TurnServer, port, "port"),
    VN_ATTRIBUTE(Text, TurnServer, username, "username"),
    VN_ATTRIBUTE(Text, TurnServer, password, "password"),
    VN_ATTRIBUTE(Guid, TurnServer, guid, "guid").error(),
};
}  // namespace

// Reads one server's attributes into a cleared slot and judges how complete they are. Four are
// needed: ip, port, username and password. The server address and the guid are not counted, though
// a guid error still reaches m_error through the rule result.
TurnServerResponseReader::ServerOutcome TurnServerResponseReader::readServer(
    TurnServer& server, const Xml::XmlAttribute* attributes, int count) {
    server = TurnServer{};
    AttributeResult r =
        VnMessages::readAttributes(server, kTurnServerRules, attributes, count, nullptr);
    if (r.error) m_error = true;
    // The port counts only if it was parsed well. With the other three present and an unreadable
    // port the sum is 3, so the server is incomplete.
    int present = (r.has(TURN_IP) ? 1 : 0) + (r.good(TURN_PORT) ? 1 : 0) +
                  (r.has(TURN_USERNAME) ? 1 : 0) + (r.has(TURN_PASSWORD) ? 1 : 0);
    // Needed to tell an absent port from a bad one. If the port is the only attribute and cannot
    // be parsed, the sum is 0, but something was given, so the outcome is incomplete and not
    // empty.
    bool portSeen = (r.seen >> TURN_PORT) & 1u;
    if (present == 4) return SERVER_COMPLETE;
    if (present == 0 && !portSeen) return SERVER_EMPTY;
    return SERVER_INCOMPLETE;
}

// Collects servers from the root's attributes and from its turnServer children. The root's server
// is read into slot 0 without raising the count, so the first child overwrites it. For a list of
// two written by writeTurnServerResponse, slot 0 is filled from the root, then again from the
// first child, slot 1 from the second, and the count ends at 2 with no duplicate.
void TurnServerResponseReader::startElement(const char* nsText, int nsLength, const char* name,
                                            int nameLength, const Xml::XmlAttribute* attributes,
                                            int attributeCount) {
    if (m_depth == 0 &&
        elementIs(nsText, nsLength, name, nameLength, managementClientNs(), "turnServerResponse")) {
        m_list.count = 0;
        m_error = false;
        m_inResponse = true;
        m_childRead = false;
        ServerOutcome outcome = readServer(m_list.servers[0], attributes, attributeCount);
        m_rootServer = outcome == SERVER_COMPLETE;
        // An empty root is fine, since the servers may all be children or there may be none. Only
        // a partly described server is an error here.
        if (outcome == SERVER_INCOMPLETE) m_error = true;
    } else if (m_depth == 1 && m_inResponse && nameIs(name, nameLength, "turnServer")) {
        m_childRead = true;
        // Children beyond the array size are skipped without an error, and their attributes are
        // not examined.
        if (m_list.count < TurnServerList::kMaxServers) {
            ServerOutcome outcome =
                readServer(m_list.servers[m_list.count], attributes, attributeCount);
            ++m_list.count;
            // Stricter than at the root: a turnServer element has no other purpose, so an empty
            // one is an error as well.
            if (outcome != SERVER_COMPLETE) m_error = true;
        }
    }
    // Raised after the tests, so they see the depth of the parent: 0 for the root and 1 for its
    // direct children. Elements of any name are counted, to match endElement.
    ++m_depth;
}

void TurnServerResponseReader::endElement(const char*, int, const char*, int) {
    // An end tag with nothing open marks the answer as bad and keeps the depth from dropping below
    // zero.
    if (m_depth == 0) {
        m_error = true;
        return;
    }
    --m_depth;
    if (m_depth == 0 && m_inResponse) {
        // Decided only at the root's end, when it is known that no child came. The server already
        // in slot 0 then becomes the whole list; until this point the count stays 0.
        if (m_rootServer && !m_childRead) m_list.count = 1;
        m_inResponse = false;
    }
}

}  // namespace VnManagementClientMessages
