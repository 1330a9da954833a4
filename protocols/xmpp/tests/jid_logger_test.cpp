/*
 * Checks the address functions, the sender checks built on them, and the masking and layout of
 * logged network traffic. Most tests walk a table of inputs and expected outputs, with small
 * helpers turning pointer and length pairs into strings that can be compared. The sender checks
 * are tried first with given addresses and then through a fake stream that supplies its account
 * and domain. The masking is tried on whole texts and on texts cut in pieces, where the masker has
 * to carry its state from one call to the next.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/vn_environment/vn_clock.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace {

// Shows a missing part as "<null>" and an empty one as "", a difference the split functions make.
// The length is not looked at when the pointer is null.
std::string part(const char* p, size_t n) {
    return p ? std::string(p, n) : "<null>";
}

// Output callback for unescapeJidNodeTo(): the context is the string to extend, so the text may
// arrive in any number of pieces.
void append(void* context, const char* data, size_t length) {
    static_cast<std::string*>(context)->append(data, length);
}

}  // namespace

TEST(Jid, SplitTable) {
    // A node ends at the '@' even if a '/' comes before it: "a/x@b/c" gives node "a/x", domain "b"
    // and resource "c". After that the first '/' ends the domain, so "a@b/r/s" has the resource
    // "r/s". A separator with nothing beside it gives an empty part, as in "a@b/" and "@b", while
    // a missing separator gives a null one.
    struct Case {
        const char *jid, *node, *domain, *resource;
    } cases[] = {{"a@b/c", "a", "b", "c"},    {"b/c", "<null>", "b", "c"},
                 {"a@b", "a", "b", "<null>"}, {"a/x@b/c", "a/x", "b", "c"},
                 {"a@b/", "a", "b", ""},      {"@b", "", "b", "<null>"},
                 {"a@b/r/s", "a", "b", "r/s"}};
    for (const Case& c : cases) {
        const char *node, *domain, *resource;
        size_t nodeLength, domainLength, resourceLength;
        Xmpp::splitJid(c.jid, strlen(c.jid), &node, &nodeLength, &domain, &domainLength, &resource,
                       &resourceLength);
        EXPECT_EQ(part(node, nodeLength), c.node) << c.jid;
        EXPECT_EQ(part(domain, domainLength), c.domain) << c.jid;
        EXPECT_EQ(part(resource, resourceLength), c.resource) << c.jid;
    }
    const char *bare, *resource;
    size_t bareLength, resourceLength;
    Xmpp::splitJidBare("a@b/c", 5, &bare, &bareLength, &resource, &resourceLength);
    EXPECT_EQ(part(bare, bareLength), "a@b");
    // The resource outputs may be null when they are not wanted. Without a node the bare address
    // is just the domain.
    Xmpp::splitJidBare("b/c", 3, &bare, &bareLength, nullptr, nullptr);
    EXPECT_EQ(part(bare, bareLength), "b");
}

TEST(Jid, ExpectedSenderTable) {
    using Xmpp::NO_EXPECTED_ACCEPTS;
    using Xmpp::NO_EXPECTED_REFUSES;
    using Xmpp::SENDER_BARE;
    using Xmpp::SENDER_WHOLE;
    struct Case {
        const char* from;
        const char* expected;
        // Says how much of the sender is compared. With the bare part "pubsub.example.com/x"
        // becomes "pubsub.example.com" and matches, while "evil/pubsub.example.com" becomes "evil"
        // and does not.
        Xmpp::SenderPart part;
        // Decides the outcome when the expected address is null or empty. Against a known address
        // it has no say: an empty sender is refused there even with NO_EXPECTED_ACCEPTS.
        Xmpp::NoExpectedSender none;
        bool matches;
    } const cases[] = {
        // The whole sender: the same text, ASCII case folded only.
        {"bridge.example.com", "bridge.example.com", SENDER_WHOLE, NO_EXPECTED_REFUSES, true},
        {"Bridge.Example.COM", "bridge.example.com", SENDER_WHOLE, NO_EXPECTED_REFUSES, true},
        {"me@Example.com", "ME@example.com", SENDER_WHOLE, NO_EXPECTED_REFUSES, true},
        {"bridge.example.com/x", "bridge.example.com", SENDER_WHOLE, NO_EXPECTED_REFUSES, false},
        {"me@example.com/r", "me@example.com/r", SENDER_WHOLE, NO_EXPECTED_REFUSES, true},
        {"bridge.example.co", "bridge.example.com", SENDER_WHOLE, NO_EXPECTED_REFUSES, false},
        {"evil@example.com", "bridge.example.com", SENDER_WHOLE, NO_EXPECTED_REFUSES, false},
        {"\xc3\x89x.com", "\xc3\xa9x.com", SENDER_WHOLE, NO_EXPECTED_REFUSES, false},
        // The bare part: everything from the first '/' is dropped.
        {"pubsub.example.com/x", "pubsub.example.com", SENDER_BARE, NO_EXPECTED_ACCEPTS, true},
        {"PubSub.example.com", "pubsub.example.com", SENDER_BARE, NO_EXPECTED_ACCEPTS, true},
        {"pubsub.example.com/a@b/c", "pubsub.example.com", SENDER_BARE, NO_EXPECTED_REFUSES, true},
        {"evil/pubsub.example.com", "pubsub.example.com", SENDER_BARE, NO_EXPECTED_ACCEPTS, false},
        {"x@pubsub.example.com/r", "pubsub.example.com", SENDER_BARE, NO_EXPECTED_ACCEPTS, false},
        {"/r", "pubsub.example.com", SENDER_BARE, NO_EXPECTED_ACCEPTS, false},
        // No expected address: as the receiver says.
        {"anyone.example.com", "", SENDER_BARE, NO_EXPECTED_ACCEPTS, true},
        {"anyone.example.com", nullptr, SENDER_WHOLE, NO_EXPECTED_ACCEPTS, true},
        {"anyone.example.com", "", SENDER_WHOLE, NO_EXPECTED_REFUSES, false},
        {"anyone.example.com", nullptr, SENDER_BARE, NO_EXPECTED_REFUSES, false},
        // No sender never matches a known address.
        {"", "bridge.example.com", SENDER_WHOLE, NO_EXPECTED_ACCEPTS, false},
        {nullptr, "bridge.example.com", SENDER_BARE, NO_EXPECTED_ACCEPTS, false},
        {"", "", SENDER_WHOLE, NO_EXPECTED_REFUSES, false},
    };
    for (const Case& c : cases) {
        // strlen() must not be given a null pointer, so a missing address is passed on as null
        // with length 0.
        const size_t fromLength = c.from ? std::strlen(c.from) : 0;
        const size_t expectedLength = c.expected ? std::strlen(c.expected) : 0;
        EXPECT_EQ(c.matches, Xmpp::isExpectedSender(c.from, fromLength, c.expected,
                                                    expectedLength, c.part, c.none))
            << (c.from ? c.from : "(null)") << " / " << (c.expected ? c.expected : "(null)");
    }
}

// A stream that knows an account: the two receivers' sources of the
// expected address.
class AccountStream : public XmppTesting::FakeStream {
public:
    // Both start empty, which stands for a stream that does not know its account yet.
    std::string bare, domain;
    size_t getBareJid(char* buffer, size_t size) override { return put(bare, buffer, size); }
    size_t getDomain(char* buffer, size_t size) override { return put(domain, buffer, size); }

private:
    // Returns the full length even when the copy had to be cut, as snprintf() does, so a caller
    // can tell from a result not below the buffer size that the text did not fit.
    static size_t put(const std::string& text, char* buffer, size_t size) {
        if (size > 0) std::snprintf(buffer, size, "%s", text.c_str());
        return text.size();
    }
};

bool fromAccount(Xmpp::CommonInterface& stream, const char* from) {
    return Xmpp::isFromOwnAccount(stream, from, std::strlen(from));
}

bool fromService(Xmpp::CommonInterface* stream, const char* server, const char* from) {
    return Xmpp::isFromService(stream, server, from, std::strlen(from));
}

TEST(Jid, OwnAccountAndServiceSendersComeFromTheStream) {
    AccountStream stream;
    // The two checks treat a missing address in opposite ways: an unknown account refuses the
    // sender, whereas an unknown service accepts it.
    EXPECT_FALSE(fromAccount(stream, "me@example.com")) << "no account known yet";
    EXPECT_TRUE(fromService(&stream, nullptr, "anyone")) << "no service known: accepted";
    stream.bare = "Me@Example.com";
    stream.domain = "example.com";
    EXPECT_TRUE(fromAccount(stream, "me@example.com"));
    // The account check compares the whole sender, so the account's own address with a resource is
    // not accepted.
    EXPECT_FALSE(fromAccount(stream, "me@example.com/desk"));
    EXPECT_FALSE(fromAccount(stream, "you@example.com"));
    // Without a server name the stream's domain is the expected address. The sender's bare part is
    // compared, so "/pubsub" is dropped and letter case ignored.
    EXPECT_TRUE(fromService(&stream, nullptr, "Example.com/pubsub"));
    EXPECT_FALSE(fromService(&stream, nullptr, "pubsub.example.com"));
    EXPECT_TRUE(fromService(&stream, "pubsub.example.com", "pubsub.example.com/x"));
    // A given server name replaces the stream's domain and is not an addition to it.
    EXPECT_FALSE(fromService(&stream, "pubsub.example.com", "example.com"));
    // With a server name the stream is not needed, so it may be null.
    EXPECT_TRUE(fromService(nullptr, "pubsub.example.com", "pubsub.example.com"));
    EXPECT_TRUE(fromService(&stream, "", "example.com")) << "an empty server means none";
    // The sender is the same 3000 characters, so the length alone causes the refusal. Comparing a
    // cut copy of the account could otherwise match a different address.
    stream.bare = std::string(3000, 'a');
    EXPECT_FALSE(fromAccount(stream, stream.bare.c_str())) << "an account too long to hold";
}

TEST(Jid, ValidateTable) {
    struct Case {
        const char* jid;
        // Makes the check stricter: an address without a node or with an empty one is refused, and
        // so is "a@b/" with its empty resource, which otherwise passes as a bare address.
        bool requireNode;
        // 0 is an invalid address, 1 a valid one without a resource and 2 a valid one with a
        // resource. So "b/r" gives 2 even though it has no node.
        int expected;
    } cases[] = {{"a@b", false, 1},
                 {"a@b/r", false, 2},
                 {"a@b@c", false, 0},
                 {"a@.b", false, 0},
                 {"a@b.", false, 0},
                 {"", false, 0},
                 {"b", true, 0},
                 {"a@b/", true, 0},
                 {"b", false, 1},
                 {"@b", true, 0},
                 {"a@", true, 0},
                 {"@", false, 0},
                 // Split as splitJid splits; a resource may hold '@'.
                 {"a/x@b/c", true, 2},
                 {"a@b/r@s", true, 2},
                 {"b/r", false, 2},
                 {"a@b/", false, 1},
                 {"a@b@c/r", false, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Xmpp::validateJidString(c.jid, c.requireNode), c.expected) << c.jid;
}

TEST(Jid, EscapeAndUnescapeTable) {
    // The node alone is escaped, each special character becoming a backslash and its two hex
    // digits, such as \27 for the apostrophe. In the second row the space in the node turns into
    // \20, while the one in the resource after '/' stays.
    struct Case {
        const char *plain, *escaped;
    } cases[] = {{"d'artagnan@example", "d\\27artagnan@example"},
                 {"a b\"&'/:<>\\@x/y z", "a\\20b\\22\\26\\27\\2f\\3a\\3c\\3e\\5c@x/y z"},
                 {"plain@x", "plain@x"}};
    for (const Case& c : cases) {
        char buffer[128];
        // The result is the number of characters written, without the terminating zero.
        EXPECT_EQ(Xmpp::escapeJid(buffer, sizeof buffer, c.plain, strlen(c.plain)),
                  strlen(c.escaped));
        EXPECT_STREQ(buffer, c.escaped);
        // Going back must give the starting text again, including a backslash, which is itself
        // escaped as \5c.
        Xmpp::unescapeJid(buffer, sizeof buffer, c.escaped, strlen(c.escaped));
        EXPECT_STREQ(buffer, c.plain);
    }
    // Texts that are not one of the known escapes stay as they are: \41 is valid hex but not in
    // the set, and the others are incomplete or not hex.
    const char* unchanged[] = {"\\41bc", "ab\\4", "ab\\", "\\zz"};
    for (const char* text : unchanged) {
        std::string out;
        Xmpp::unescapeJidNodeTo(text, strlen(text), append, &out);
        EXPECT_EQ(out, text);
    }
    // Room for five characters and the zero. The full result d\27art@x needs nine, so the output
    // stops after d\27a, and the function returns the 5 characters written, not the 9 needed.
    char small[6];
    EXPECT_EQ(Xmpp::escapeJid(small, sizeof small, "d'art@x", 7), 5u);
    EXPECT_STREQ(small, "d\\27a");
}

// Names are matched whole but with any namespace prefix, so "x:password" is masked and "passwords"
// is kept. For key-params the word "inline:" stays and the rest up to the closing quote goes. A
// password='...' inside a chat body is masked as well, while chat text that merely mentions "auth"
// is left alone.
TEST(TrafficLog, MasksCredentialsAndKeysButNotChat) {
    struct Case {
        const char* text;
        bool outgoing;
        const char* logged;
    } cases[] = {
        {"<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AGFsaWNlAHNlY3JldA=="
         "</auth>",
         true, "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>***</auth>"},
        {"<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">c2VjcmV0</response>", true,
         "<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">***</response>"},
        {"<crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' "
         "key-params='inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32' tag='1'/>",
         false, "<crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' key-params='inline:***' tag='1'/>"},
        {"<turn server='t' username='u' password=\"hunter2\"/>", true,
         "<turn server='t' username='u' password=\"***\"/>"},
        {"<message><body>my password='x' is secret</body></message>", true,
         "<message><body>my password='***' is secret</body></message>"},
        {"<message><body>hello auth</body></message>", true,
         "<message><body>hello auth</body></message>"},
        {"<callConference configuredGuid='g' passcode='4711' uri='u'/>", true,
         "<callConference configuredGuid='g' passcode='***' uri='u'/>"},
        {"<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='f' pwd='icepass'/>", false,
         "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='f' pwd='***'/>"},
        {"<turn x:password='hunter2' y:key-params='inline:abc' passwords='kept'/>", false,
         "<turn x:password='***' y:key-params='inline:***' passwords='kept'/>"},
        {"<turnServer><username>u</username><password>hunter2</password></turnServer>", false,
         "<turnServer><username>u</username><password>***</password></turnServer>"},
        {"<t:passcode xmlns:t='urn:t'>4711</t:passcode><pwd/>", true,
         "<t:passcode xmlns:t='urn:t'>***</t:passcode><pwd/>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Xmpp::maskTrafficForLog(c.text, strlen(c.text), c.outgoing), c.logged);
}

TEST(TrafficLog, SecretsCutByAReadBoundaryStayMasked) {
    struct Case {
        const char* name;
        // Each piece is handed over in a call of its own, like one read from the socket. The cuts
        // fall inside a value, inside an attribute's name and inside an element's content.
        std::vector<std::string> pieces;
        const char* secret;  // no part of it may be logged
    } cases[] = {
        {"value",
         {"<crypto key-params='inline:WVNfX19zZW1j", "dGwgKCkgewkyMjA7fQp9|2^20' tag='1'/>"},
         "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9"},
        {"name", {"<turn username='u' pass", "word='hunter2secret'/>"}, "hunter2secret"},
        {"value over three pieces", {"<x pwd='abcd", "efgh", "ijkl'/>"}, "abcdefghijkl"},
        {"element content", {"<password>hunter", "2secret</password>"}, "hunter2secret"},
        {"sasl",
         {"<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AGFs",
          "aWNlAHNlY3JldA==</auth>"},
         "AGFsaWNlAHNlY3JldA=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One masker for the whole sequence: what it remembers from a piece is what lets it hide
        // the rest of a secret in the next.
        Xmpp::TrafficMasker masker(true);
        std::string logged;
        for (const std::string& piece : c.pieces) logged += masker.mask(piece.data(), piece.size());
        // Looking for the whole secret would miss a leaked half: "hunter" alone in the log does
        // not contain "hunter2secret", but it does contain "hunt".
        std::string secret = c.secret;
        // No four characters of the secret in a row survive.
        for (size_t i = 0; i + 4 <= secret.size(); ++i)
            EXPECT_EQ(logged.find(secret.substr(i, 4)), std::string::npos) << logged;
        // The first and the last mark are at the same place, so there cannot be two. The check
        // also holds when there is none, which the next line rules out.
        EXPECT_EQ(logged.find("***"), logged.rfind("***")) << logged;  // one mark per secret
        EXPECT_NE(logged.find("***"), std::string::npos) << logged;
    }
    // What follows a masked value is logged again.
    Xmpp::TrafficMasker masker(false);
    // The cut falls inside the value: "se" ends the first input and "cret" opens the second. Both
    // together give a single mark, and logging resumes at the closing quote.
    std::string a = "<x pwd='se", b = "cret'/><message><body>hi</body></message>";
    std::string logged = masker.mask(a.data(), a.size());
    logged += masker.mask(b.data(), b.size());
    EXPECT_EQ(logged, "<x pwd='***'/><message><body>hi</body></message>");
}

TEST(TrafficLog, FileRecordsHaveTheirFormats) {
    vn_clock_mark_start();  // as the program does, after every library is loaded
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    Xmpp::FileNetworkLogger logger(&file);
    logger.sent("<a/>", 4, 4);
    // The 4 is the length of the text and the 2 the number of bytes read from the socket, before
    // decompression.
    logger.received("<b/>", 4, 2);
    logger.log("Request %s to %s timed out", "id1", "a@b");
    // The file is read back through the same FILE, and C requires a repositioning or a flush
    // between writing and reading.
    rewind(file);
    std::string all;
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) all.append(chunk, n);
    fclose(file);
    // The expected text begins with the space that follows the time stamp, so the changing number
    // is left out of the comparison.
    EXPECT_NE(all.find(" XMPP socket send 4 bytes:\n<a/>\n"), std::string::npos);
    EXPECT_NE(all.find(" XMPP socket read 2 bytes decompressed to 4 bytes:\n<b/>\n"),
              std::string::npos);
    EXPECT_NE(all.find(" Request id1 to a@b timed out\n"), std::string::npos);
    // Each record starts with milliseconds of the common time base.
    const uint64_t now = vn_clock_ms_since_start();
    // Reads the digits at the start of the file, which are the first record's stamp, and stops at
    // the space behind them.
    const unsigned long long stamp = std::strtoull(all.c_str(), nullptr, 10);
    // The clock was read after the records were written, so a stamp from the same time base cannot
    // be later. One counted from another starting point, such as the calendar time, would be far
    // larger.
    EXPECT_LE(stamp, now) << all;
}
