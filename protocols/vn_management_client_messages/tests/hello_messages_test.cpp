/*
 * Pins down the XML of the hello, keepalive and TURN server messages, both as written and as read.
 * Writer tests compare the whole text, so spacing and attribute order count. Reader tests feed a
 * document to a reader, then check its record or result together with the diagnostic lines it
 * printed. The response tests join the two: a sample record is written, read back and written
 * again, and both texts must agree. Tables of malformed documents fix what a reader keeps after an
 * error.
 */
#include "protocols/vn_management_client_messages/hello_messages.h"

#include <gtest/gtest.h>

#include <cstring>

#include "protocols/vn_messages_common/testing/vn_message_test_helpers.h"

using namespace VnManagementClientMessages;
using namespace TestHelpers;

namespace {

const char* const kGuidA = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
const char* const kGuidB = "11111111-2222-3333-4444-555555555555";

class HelloMessages : public MessageTest {};

TEST_F(HelloMessages, RequestWritersGiveExactText) {
    EXPECT_EQ(mc("<clientPreHello xmlns=\"{ns}\"/>"),
              written([](TextWriter& w) { writeClientPreHello(w); }));
    EXPECT_EQ(mc("<clientHello xmlns=\"{ns}\" protocol=\"1\" nextKeepalive=\"120\"/>"),
              written([](TextWriter& w) {
                  writeClientHello(w, HelloRequest{1, 120});
              }));
    // 4294967295 is the largest uint32_t, so this shows that the value is written as unsigned and
    // in full.
    EXPECT_EQ(mc("<clientKeepalive xmlns=\"{ns}\" nextKeepalive=\"4294967295\"/>"),
              written([](TextWriter& w) { writeClientKeepalive(w, 4294967295u); }));
    // The blank before the closing slash belongs to the expected text; the other requests are
    // written without one.
    EXPECT_EQ(mc("<turnServerRequest xmlns=\"{ns}\" />"),
              written([](TextWriter& w) { writeTurnServerRequest(w); }));
}

TEST_F(HelloMessages, NamespaceUriIsEscapedInXmlns) {
    ASSERT_TRUE(VnMessages::setBaseUri("urn:a&b"));
    // Spelled out in full because the escaped form itself is under test: the ampersand of the base
    // URI must appear as &amp; inside the attribute.
    EXPECT_EQ("<clientPreHello xmlns=\"urn:a&amp;b/management_client\"/>",
              written([](TextWriter& w) { writeClientPreHello(w); }));
}

TEST_F(HelloMessages, HelloRequestReadsBackAndRejectsBadNumbers) {
    // The protocol and next columns apply to failed rows too: a field that does not parse becomes
    // 0 while the other keeps its value. With protocol "+1" the result is false, protocol 0 and
    // next 120. 4294967296 is one more than a uint32_t holds and is refused, not wrapped. An
    // unknown attribute such as protocol2 prints a line but does not fail the request, whereas a
    // wrong namespace or a wrong case in the element name does.
    struct Row {
        const char* xml;
        bool ok;
        uint32_t protocol, next;
        const char* printed;
    } rows[] = {
        {"<clientHello xmlns=\"{ns}\" protocol=\"1\" nextKeepalive=\"120\"/>", true, 1, 120, ""},
        {"<clientHello xmlns=\"{ns}\" protocol=\"+1\" nextKeepalive=\"120\"/>", false, 0, 120,
         "Failed to parse attribute protocol as protocol version\n"},
        {"<clientHello xmlns=\"{ns}\" protocol=\"1 \" nextKeepalive=\"120\"/>", false, 0, 120,
         "Failed to parse attribute protocol as protocol version\n"},
        {"<clientHello xmlns=\"{ns}\" protocol=\"1\" nextKeepalive=\"4294967296\"/>", false, 1, 0,
         "Failed to parse attribute nextKeepalive as seconds to next keepalive\n"},
        // A later good value does not hide an earlier bad one.
        {"<clientHello xmlns=\"{ns}\" xmlns:p=\"urn:x\" protocol=\"x\" p:protocol=\"2\"/>", false,
         2, 0, "Failed to parse attribute protocol as protocol version\n"},
        {"<clientHello xmlns=\"{ns}\" protocol=\"3\" protocol2=\"4\"/>", true, 3, 0,
         "Unknown attribute protocol2 in client hello request\n"},
        {"<clientHello xmlns=\"urn:other\" protocol=\"1\"/>", false, 0, 0,
         "Unexpected element when parsing client hello request\n"},
        {"<ClientHello xmlns=\"{ns}\" protocol=\"1\"/>", false, 0, 0,
         "Unexpected element when parsing client hello request\n"},
    };
    for (const Row& row : rows) {
        HelloRequestReader reader;
        std::string printed = readInto(reader, mc(row.xml));
        // Zeroed for each row, so no value can carry over from the row before.
        HelloRequest request{};
        EXPECT_EQ(row.ok, reader.getRequest(&request)) << row.xml;
        EXPECT_EQ(row.protocol, request.protocol) << row.xml;
        EXPECT_EQ(row.next, request.nextKeepalive) << row.xml;
        EXPECT_EQ(row.printed, printed) << row.xml;
    }
}

// The failure left by the first document must be cleared when the second begins, or getRequest
// would stay false. The second document also shows that a child element and a missing
// nextKeepalive do no harm.
TEST_F(HelloMessages, HelloRequestReaderIsReusedCleanly) {
    HelloRequestReader reader;
    readInto(reader, mc("<clientHello xmlns=\"{ns}\" protocol=\"x\"/>"));
    HelloRequest request{};
    EXPECT_FALSE(reader.getRequest(&request));
    readInto(reader, mc("<clientHello xmlns=\"{ns}\" protocol=\"7\"><child/></clientHello>"));
    EXPECT_TRUE(reader.getRequest(&request));
    EXPECT_EQ(7u, request.protocol);
}

TEST_F(HelloMessages, SimpleRequestReaders) {
    PreHelloRequestReader preHello;
    readInto(preHello, mc("<clientPreHello xmlns=\"{ns}\"/>"));
    EXPECT_TRUE(preHello.succeeded());
    // Element names are matched with case, so the lower-case spelling is refused, and the success
    // of the previous read must not survive it.
    EXPECT_EQ("Unexpected element when parsing client PreHello request\n",
              readInto(preHello, mc("<clientprehello xmlns=\"{ns}\"/>")));
    EXPECT_FALSE(preHello.succeeded());

    KeepaliveRequestReader keepalive;
    uint32_t next = 0;
    readInto(keepalive, mc("<clientKeepalive xmlns=\"{ns}\" nextKeepalive=\"60\" other=\"1\"/>"));
    EXPECT_TRUE(keepalive.getRequest(&next));
    EXPECT_EQ(60u, next);
    EXPECT_EQ("Failed to parse attribute nextKeepalive as seconds to next keepalive\n",
              readInto(keepalive, mc("<clientKeepalive xmlns=\"{ns}\" nextKeepalive=\"-1\"/>")));
    // The failed read also overwrites the output: next held 60 from the read before and is now 0.
    EXPECT_FALSE(keepalive.getRequest(&next));
    EXPECT_EQ(0u, next);

    TurnServerRequestReader turn;
    readInto(turn, mc("<turnServerRequest xmlns=\"{ns}\" />"));
    EXPECT_TRUE(turn.succeeded());

    EXPECT_TRUE(isClientPreHello(kMc, strlen(kMc), "clientPreHello", 14));
    // With one character less in the length the match must fail, so the name is compared over its
    // full length and not as a prefix.
    EXPECT_FALSE(isClientPreHello(kMc, strlen(kMc) - 1, "clientPreHello", 14));
    EXPECT_TRUE(isTurnServerRequest(kMc, strlen(kMc), "turnServerRequest", 17));
}

// Covers both address families and both states of the round trip time. The lengths 9 and 11 given
// to ip_address_parse are the character counts of the two literals and must change with them.
PreHelloResponse samplePreHello() {
    PreHelloResponse r{};
    r.score = 42;
    r.hostCount = 2;
    ip_address_parse(&r.hosts[0].address, "192.0.2.7", 9);
    r.hosts[0].port = 443;
    ip_address_parse(&r.hosts[1].address, "2001:db8::1", 11);
    r.hosts[1].port = 5061;
    r.turnServerCount = 2;
    r.turnServers[0].id = guidOf(kGuidA);
    setText(r.turnServers[0].address, "turn.example.com");
    r.turnServers[0].port = 3478;
    r.turnServers[0].hasRoundTripTime = true;
    r.turnServers[0].roundTripTimeMs = 35;
    r.turnServers[1].id = guidOf(kGuidB);
    // A quote and a less-than sign make the writer escape the attribute; they appear as &quot; and
    // &lt; in kPreHelloText.
    setText(r.turnServers[1].address, "a\"b<c");
    r.turnServers[1].port = 80;
    // hasRoundTripTime stays false here, so the writer leaves the attribute out. The value is
    // still 10000 because the reader gives that number when the attribute is missing, which lets
    // the record read back equal the original.
    r.turnServers[1].roundTripTimeMs = 10000;
    return r;
}

// Must match samplePreHello field by field: hosts come first, then TURN servers, each in array
// order. There is no choice attribute, as the sample sets neither always nor never.
const char* const kPreHelloText =
    "<clientPreHelloResponse xmlns=\"{ns}\" score=\"42\">"
    "<host address=\"192.0.2.7\" port=\"443\" /><host address=\"2001:db8::1\" port=\"5061\" />"
    "<turnServer id=\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\" address=\"turn.example.com\" "
    "port=\"3478\" roundTripTimeMs=\"35\" />"
    "<turnServer id=\"11111111-2222-3333-4444-555555555555\" address=\"a&quot;b&lt;c\" "
    "port=\"80\" /></clientPreHelloResponse>";

TEST_F(HelloMessages, PreHelloResponseWritesAndReadsBack) {
    PreHelloResponse original = samplePreHello();
    std::string text = written([&](TextWriter& w) { writeClientPreHelloResponse(w, original); });
    EXPECT_EQ(mc(kPreHelloText), text);

    PreHelloResponseReader reader;
    EXPECT_EQ("", readInto(reader, text));
    const PreHelloResponse& r = reader.record();
    EXPECT_EQ(42u, r.score);
    EXPECT_FALSE(r.always);
    EXPECT_FALSE(r.never);
    // Asserted so that the checks on the second host run only when it was really read.
    ASSERT_EQ(2u, r.hostCount);
    EXPECT_TRUE(ip_address_equal(&original.hosts[1].address, &r.hosts[1].address));
    EXPECT_EQ(5061, r.hosts[1].port);
    ASSERT_EQ(2u, r.turnServerCount);
    EXPECT_STREQ("a\"b<c", r.turnServers[1].address);
    EXPECT_FALSE(r.turnServers[1].hasRoundTripTime);
    EXPECT_EQ(10000u, r.turnServers[1].roundTripTimeMs);
    EXPECT_TRUE(r.turnServers[0].hasRoundTripTime);
    // Writing the record that was read covers the written fields not checked one by one above,
    // such as the GUIDs.
    EXPECT_EQ(text, written([&](TextWriter& w) { writeClientPreHelloResponse(w, r); }));
}

TEST_F(HelloMessages, PreHelloChoiceAndBadInput) {
    // A bad value costs only its own field. The host with address "1.2.3" and port 65536, one
    // above the 16-bit range, still counts as a host, and so does the TURN server whose GUID lacks
    // its last digit. The choice is read in any case; "maybe" sets neither flag, prints nothing
    // and leaves score 9 intact. The printed column lists the lines in the order of the
    // attributes.
    struct Row {
        const char* xml;
        bool always, never;
        uint32_t score, hosts, turns;
        const char* printed;
    } rows[] = {
        {"<clientPreHelloResponse xmlns=\"{ns}\" choice=\"ALWAYS\"/>", true, false, 0, 0, 0, ""},
        {"<clientPreHelloResponse xmlns=\"{ns}\" choice=\"never\"/>", false, true, 0, 0, 0, ""},
        {"<clientPreHelloResponse xmlns=\"{ns}\" choice=\"maybe\" score=\"9\"/>", false, false, 9,
         0, 0, ""},
        {"<clientPreHelloResponse xmlns=\"{ns}\" score=\" 9\" x=\"1\"/>", false, false, 0, 0, 0,
         "Failed to parse attribute score as score\n"
         "Unknown attribute x in client PreHello response\n"},
        {"<clientPreHelloResponse xmlns=\"{ns}\"><host address=\"1.2.3\" port=\"65536\" q=\"\"/>"
         "</clientPreHelloResponse>",
         false, false, 0, 1, 0,
         "Failed to parse attribute address as preHello response host address\n"
         "Failed to parse attribute port as preHello response host port number\n"
         "Unknown attribute q in client PreHello response host\n"},
        {"<clientPreHelloResponse xmlns=\"{ns}\"><turnServer id=\"0a1b2c3d-4e5f-6071-8293-"
         "a4b5c6d7e8f\" port=\"+1\" roundTripTimeMs=\"1.5\" z=\"\"/></clientPreHelloResponse>",
         false, false, 0, 0, 1,
         "Failed to parse attribute id as preHello response TURN server GUID\n"
         "Failed to parse attribute port as preHello response TURN server port number\n"
         "Failed to parse attribute roundTripTimeMs as preHello response TURN server round trip "
         "time\n"
         "Unknown attribute z in client PreHello response host\n"},
        // Five hosts and eleven TURN servers: the surplus is dropped.
        {"<clientPreHelloResponse xmlns=\"{ns}\"><host/><host/><host/><host/><host/>"
         "<turnServer/><turnServer/><turnServer/><turnServer/><turnServer/><turnServer/>"
         "<turnServer/><turnServer/><turnServer/><turnServer/><turnServer/>"
         "</clientPreHelloResponse>",
         false, false, 0, 4, 10, ""},
        // Another root is passed over without a line.
        {"<clientPreHelloResponse xmlns=\"urn:x\" "
         "choice=\"always\"><host/></clientPreHelloResponse>",
         false, false, 0, 0, 0, ""},
    };
    for (const Row& row : rows) {
        // A new reader for each row keeps the counts and flags of one document out of the next.
        PreHelloResponseReader reader;
        std::string printed = readInto(reader, mc(row.xml));
        const PreHelloResponse& r = reader.record();
        EXPECT_EQ(row.always, r.always) << row.xml;
        EXPECT_EQ(row.never, r.never) << row.xml;
        EXPECT_EQ(row.score, r.score) << row.xml;
        EXPECT_EQ(row.hosts, r.hostCount) << row.xml;
        EXPECT_EQ(row.turns, r.turnServerCount) << row.xml;
        EXPECT_EQ(row.printed, printed) << row.xml;
    }
}

// The texts hold an ampersand, angle brackets and an apostrophe, so both attribute and element
// text need escaping. expectProfile is left false while guest is true, which shows each boolean
// written one way.
HelloResponse sampleHello() {
    HelloResponse r{};
    r.protocol = 3;
    r.minProtocol = 1;
    r.guest = true;
    setText(r.pubsubServer, "pubsub.example.com");
    setText(r.pubsubNode, "node&1");
    setText(r.display, "Ann <A>");
    setText(r.first, "Ann");
    setText(r.last, "O'Neil");
    r.lastHelloTime = 1700000000;
    r.failedCount = 2;
    setText(r.lastHelloJid, "ann@example.com/x");
    return r;
}

TEST_F(HelloMessages, HelloResponseWritesAndReadsBack) {
    HelloResponse original = sampleHello();
    std::string text = written([&](TextWriter& w) { writeClientHelloResponse(w, original); });
    EXPECT_EQ(mc("<clientHelloResponse xmlns=\"{ns}\" protocol=\"3\" minProtocol=\"1\" "
                 "guest=\"true\" expectProfile=\"false\"><pubsub server=\"pubsub.example.com\" "
                 "node=\"node&amp;1\"/><name><display>Ann &lt;A&gt;</display><first>Ann</first>"
                 "<last>O&apos;Neil</last></name><lastHello time=\"1700000000\" "
                 "failedCount=\"2\" jid=\"ann@example.com/x\"/></clientHelloResponse>"),
              text);
    HelloResponseReader reader;
    EXPECT_EQ("", readInto(reader, text));
    // Equal text after a second writing means that no written field was lost or changed by the
    // reader.
    EXPECT_EQ(text, written([&](TextWriter& w) { writeClientHelloResponse(w, reader.record()); }));
    EXPECT_STREQ("O'Neil", reader.record().last);
    EXPECT_TRUE(reader.record().guest);
}

// An empty record drops the pubsub and lastHello elements altogether, but name is still written,
// as an opening and a closing tag with nothing between them.
TEST_F(HelloMessages, HelloResponseWithoutLastHelloOrNameTexts) {
    HelloResponse r{};
    EXPECT_EQ(mc("<clientHelloResponse xmlns=\"{ns}\" protocol=\"0\" minProtocol=\"0\" "
                 "guest=\"false\" expectProfile=\"false\"><name></name></clientHelloResponse>"),
              written([&](TextWriter& w) { writeClientHelloResponse(w, r); }));
}

TEST_F(HelloMessages, HelloResponseEdgeCases) {
    HelloResponseReader reader;
    std::string printed = readInto(
        reader, mc("<clientHelloResponse xmlns=\"{ns}\" protocol=\"x1\" guest=\"TRUE\" "
                   "expectProfile=\"true\" odd=\"1\"><pubsub server=\"s\" n=\"1\"/>"
                   "<lastHello time=\"+5\" failedCount=\"3\" k=\"\"/></clientHelloResponse>"));
    // Four lines for five oddities: the bad time "+5" becomes 0 without a line of its own, and
    // failedCount beside it is still read as 3.
    EXPECT_EQ(
        "Failed to parse attribute protocol as protocol version\n"
        "Unknown attribute odd in client hello response\n"
        "Unknown attribute n in client hello pubsub\n"
        "Unknown attribute k in client hello lastHello\n",
        printed);
    EXPECT_EQ(0u, reader.record().protocol);
    // The value "TRUE" does not count as true for this attribute, while the lower-case "true" of
    // expectProfile does.
    EXPECT_FALSE(reader.record().guest);
    EXPECT_TRUE(reader.record().expectProfile);
    EXPECT_EQ(0u, reader.record().lastHelloTime);
    EXPECT_EQ(3u, reader.record().failedCount);

    // A display text split over two character calls, cut at 99 characters.
    std::string longText(150, 'd');
    // 60 letters stand before the CDATA section and 90 inside it. The reader has to append the
    // second piece to the first and stop at 99, so it takes 39 letters of the second. Overwriting
    // instead of appending would leave 90.
    std::string xml =
        mc("<clientHelloResponse xmlns=\"{ns}\"><name><display>" + longText.substr(0, 60) +
           "<![CDATA[" + longText.substr(60) + "]]></display></name></clientHelloResponse>");
    readInto(reader, xml);
    EXPECT_EQ(std::string(99, 'd'), reader.record().display);
}

// The two entries differ in GUID, ip, port (3478 and 3479) and user name, so a mix-up of the
// entries shows in the text. Server address and password are the same in both.
TurnServerList sampleTurn() {
    TurnServerList list{};
    list.count = 2;
    for (int i = 0; i < 2; ++i) {
        TurnServer& s = list.servers[i];
        s.guid = guidOf(i ? kGuidB : kGuidA);
        setText(s.ip, i ? "198.51.100.2" : "198.51.100.1");
        setText(s.server_address, "turn.example.com");
        s.port = static_cast<uint16_t>(3478 + i);
        setText(s.username, i ? "u2" : "u&1");
        setText(s.password, "p\"w");
    }
    return list;
}

TEST_F(HelloMessages, TurnServerResponseWritesAndReadsBack) {
    TurnServerList list = sampleTurn();
    std::string text = written([&](TextWriter& w) { writeTurnServerResponse(w, list); });
    const std::string first =
        " ip=\"198.51.100.1\" server_address=\"turn.example.com\" port=\"3478\" "
        "username=\"u&amp;1\" password=\"p&quot;w\" guid=\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\"";
    const std::string second =
        " ip=\"198.51.100.2\" server_address=\"turn.example.com\" port=\"3479\" "
        "username=\"u2\" password=\"p&quot;w\" guid=\"11111111-2222-3333-4444-555555555555\"";
    // The first server is written twice, once as attributes of the root and once as the first
    // child.
    EXPECT_EQ(mc("<turnServerResponse xmlns=\"{ns}\"" + first + "><turnServer" + first +
                 "/><turnServer" + second + "/></turnServerResponse>"),
              text);
    TurnServerResponseReader reader;
    readInto(reader, text);
    EXPECT_FALSE(reader.malformed());
    // Two and not three: the child that repeats the server of the root must not be counted again.
    ASSERT_EQ(2u, reader.record().count);
    EXPECT_STREQ("p\"w", reader.record().servers[1].password);
    EXPECT_EQ(text, written([&](TextWriter& w) { writeTurnServerResponse(w, reader.record()); }));

    TurnServerList empty{};
    // Without a first server the root carries no server attributes, only its namespace.
    EXPECT_EQ(mc("<turnServerResponse xmlns=\"{ns}\"></turnServerResponse>"),
              written([&](TextWriter& w) { writeTurnServerResponse(w, empty); }));
}

TEST_F(HelloMessages, TurnServerResponseCases) {
    // The smallest complete server: server_address and guid are absent, and a server with just
    // these four attributes is accepted.
    const std::string full = "ip=\"1.1.1.1\" port=\"1\" username=\"u\" password=\"p\"";
    // Malformed and count are independent. A child lacking username and password is flagged but
    // still counted, while a root with only an ip is flagged and not counted. A port of 70000 on
    // the root exceeds 16 bits and drops the server, although a good port came before it; a bad
    // guid flags the document but keeps the server. A root with no server attributes is a valid
    // empty list, and a foreign namespace is ignored without a flag.
    struct Row {
        std::string xml;
        bool malformed;
        uint32_t count;
    } rows[] = {
        {"<turnServerResponse xmlns=\"{ns}\" " + full + "/>", false, 1},
        {"<turnServerResponse xmlns=\"{ns}\" " + full +
             "><turnServer ip=\"2.2.2.2\" port=\"2\" username=\"a\" password=\"b\"/><turnServer " +
             full + "/></turnServerResponse>",
         false, 2},
        {"<turnServerResponse xmlns=\"{ns}\"><turnServer ip=\"1.1.1.1\" port=\"1\"/>"
         "</turnServerResponse>",
         true, 1},
        {"<turnServerResponse xmlns=\"{ns}\" ip=\"1.1.1.1\"/>", true, 0},
        {"<turnServerResponse xmlns=\"{ns}\" xmlns:p=\"urn:p\" " + full + " p:port=\"70000\"/>",
         true, 0},
        {"<turnServerResponse xmlns=\"{ns}\" " + full + " guid=\"nope\"/>", true, 1},
        {"<turnServerResponse xmlns=\"{ns}\"/>", false, 0},
        {"<turnServerResponse xmlns=\"urn:x\" " + full + "/>", false, 0},
    };
    for (const Row& row : rows) {
        TurnServerResponseReader reader;
        readInto(reader, mc(row.xml));
        EXPECT_EQ(row.malformed, reader.malformed()) << row.xml;
        EXPECT_EQ(row.count, reader.record().count) << row.xml;
    }
    // Seventeen servers keep sixteen.
    std::string many = "<turnServerResponse xmlns=\"{ns}\">";
    // The children are identical, yet sixteen are kept, so a child is not compared with its fellow
    // children; only a repeat of the root's server is left out.
    for (int i = 0; i < 17; ++i) many += "<turnServer " + full + "/>";
    many += "</turnServerResponse>";
    TurnServerResponseReader reader;
    readInto(reader, mc(many));
    EXPECT_EQ(16u, reader.record().count);
    // Servers beyond the limit are dropped without marking the document as malformed.
    EXPECT_FALSE(reader.malformed());
}

}  // namespace
