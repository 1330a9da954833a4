/*
 * Checks how the Ssl functions judge a host name, from single strings up to a live TLS connection.
 * Two tables drive most of it: one feeds host and pattern pairs straight to the matcher, the other
 * describes certificates that are built row by row and given to the full check. The remaining
 * tests look at the subjectAltName step alone, at connections that have no peer certificate, and
 * at a peer certificate that arrived through an in-memory handshake. Certificates are self-signed
 * here, since names and not trust decide the results.
 */
#include "common/vn_ssl/src/certificate_checks.h"
#include "common/vn_ssl/tests/test_certificates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TestCerts;

namespace {

// One row for matchHostnamePattern, with host and pattern in the order the function takes them.
struct PatternCase {
    const char* host;
    const char* pattern;
    bool matches;
};

TEST(HostnamePattern, WildcardCoversExactlyTheFirstLabel) {
    // The star has to be the whole first label and stands for exactly one: against
    // "*.example.net", "a.example.net" leaves ".example.net" to compare and matches, while
    // "a.b.example.net" has one label too many. Patterns that don't qualify as wildcards are
    // compared as plain text, so "a*.example.net" matches only a host spelled with the star. A
    // trailing dot is tolerated on either side of a wildcard comparison, but the literal row
    // "chat.example.net." expects a mismatch.
    const PatternCase cases[] = {
        {"a.example.net", "*.example.net", true},
        {"A.EXAMPLE.NET.", "*.example.net", true},  // trailing dot, any case
        {"a.example.net", "*.example.net.", true},
        {".example.net", "*.example.net", true},  // empty label
        {"a.b.example.net", "*.example.net", false},
        {"example.net", "*.example.net", false},
        {"a.example.org", "*.example.net", false},
        {"a.net", "*.net", false},  // single dot: literal
        {"*.net", "*.net", true},
        {"ab.example.net", "a*.example.net", false},  // star not first: literal
        {"a*.example.net", "a*.example.net", true},
        {"a.b.example.net", "a.*.example.net", false},
        {"barfoo.example.net", "*foo.example.net", false},  // never part of a label
        {"foo.example.net", "*foo.example.net", false},
        {"*foo.example.net", "*foo.example.net", true},
        {"10.0.0.1", "*.0.0.1", false},  // an address never matches a wildcard
        {"Chat.Example.Net", "chat.example.net", true},
        {"chat.example.net.", "chat.example.net", false},
        {"chat.example.ne", "chat.example.net", false},
    };
    // Capturing has to start before the loop to see what the matcher itself writes. The EXPECT in
    // the loop doesn't leave the test on failure, so the capture is always closed again below.
    testing::internal::CaptureStderr();
    for (const PatternCase& c : cases) {
        EXPECT_EQ(Ssl::matchHostnamePattern(c.host, c.pattern), c.matches)
            << c.host << " vs " << c.pattern;
    }
    // Reading the captured text also gives stderr back to the tests that follow.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no line per comparison";
}

// Both address families count as addresses. The false rows cover an octet above 255, an ordinary
// name, and the empty and null inputs, which must be answered rather than crash.
TEST(HostnamePattern, RecognisesIpAddresses) {
    EXPECT_TRUE(Ssl::isIpAddress("255.255.255.255"));
    EXPECT_TRUE(Ssl::isIpAddress("127.0.0.1"));
    EXPECT_TRUE(Ssl::isIpAddress("::1"));
    EXPECT_TRUE(Ssl::isIpAddress("2001:db8::5"));
    EXPECT_FALSE(Ssl::isIpAddress("256.1.1.1"));
    EXPECT_FALSE(Ssl::isIpAddress("example.net"));
    EXPECT_FALSE(Ssl::isIpAddress(""));
    EXPECT_FALSE(Ssl::isIpAddress(nullptr));
}

// One certificate and the verdict expected for it. An empty commonName leaves out the CN and empty
// altNames leave out the whole SAN extension, which is how the "no SAN" rows come about. The names
// are std::string because some carry NUL bytes, which a plain C string would cut off.
struct NameCase {
    const char* label;
    std::string commonName;
    std::vector<AltName> altNames;
    const char* host;
    bool checkXmpp;
    Ssl::hostnameValidationResult expected;
};

TEST(HostnameCheck, JudgesCertificateNames) {
    using std::string_literals::operator""s;
    // The s suffix keeps the bytes after an embedded NUL: "chat.example.net\0.evil.org"s has 26
    // bytes, whereas a C string would end after 16 and equal the host. Some rows fix an order too:
    // in "xmppAddr first" a malformed dNSName stands ahead of the matching xmppAddr in the
    // certificate, yet the result is a match, so xmppAddr entries must be judged before dNSName
    // entries. With checkXmpp false, even an empty xmppAddr has no effect.
    const NameCase cases[] = {
        {"dNSName match",
         "",
         {{NameKind::Dns, "chat.example.net"}},
         "chat.example.net",
         true,
         Ssl::HOSTNAME_MATCH},
        {"wildcard dNSName",
         "",
         {{NameKind::Dns, "*.example.net"}},
         "chat.example.net",
         true,
         Ssl::HOSTNAME_MATCH},
        {"second dNSName",
         "",
         {{NameKind::Dns, "a.example.net"}, {NameKind::Dns, "b.example.net"}},
         "b.example.net",
         true,
         Ssl::HOSTNAME_MATCH},
        {"SAN without match ignores a matching CN",
         "chat.example.net",
         {{NameKind::Dns, "other.example.net"}},
         "chat.example.net",
         true,
         Ssl::HOSTNAME_MISMATCH},
        {"SAN with only an email",
         "chat.example.net",
         {{NameKind::Email, "a@chat.example.net"}},
         "chat.example.net",
         true,
         Ssl::HOSTNAME_MISMATCH},
        {"no SAN, CN matches",
         "chat.example.net",
         {},
         "chat.example.net",
         true,
         Ssl::HOSTNAME_MATCH},
        {"no SAN, wildcard CN", "*.example.net", {}, "chat.example.net", true, Ssl::HOSTNAME_MATCH},
        {"no SAN, CN differs",
         "other.example.net",
         {},
         "chat.example.net",
         true,
         Ssl::HOSTNAME_MISMATCH},
        {"no SAN, no CN", "", {}, "chat.example.net", true, Ssl::HOSTNAME_ERROR},
        {"no SAN, CN holds NUL",
         "chat.example.net\0.evil.org"s,
         {},
         "chat.example.net",
         true,
         Ssl::HOSTNAME_ERROR},
        {"dNSName holds NUL",
         "",
         {{NameKind::Dns, "chat.example.net\0.evil.org"s}},
         "chat.example.net",
         true,
         Ssl::HOSTNAME_MALFORMED_NAME},
        {"xmppAddr first",
         "",
         {{NameKind::Dns, "x\0y"s}, {NameKind::XmppAddr, "example.net"}},
         "example.net",
         true,
         Ssl::HOSTNAME_MATCH},
        {"empty xmppAddr",
         "",
         {{NameKind::XmppAddr, ""}, {NameKind::Dns, "example.net"}},
         "example.net",
         true,
         Ssl::HOSTNAME_MALFORMED_NAME},
        {"xmppAddr holds NUL",
         "",
         {{NameKind::XmppAddr, "example.net\0x"s}},
         "example.net",
         true,
         Ssl::HOSTNAME_MALFORMED_NAME},
        {"xmppAddr differs, dNSName matches",
         "",
         {{NameKind::XmppAddr, "other.net"}, {NameKind::Dns, "example.net"}},
         "example.net",
         true,
         Ssl::HOSTNAME_MATCH},
        {"wildcard xmppAddr is not honoured",
         "",
         {{NameKind::XmppAddr, "*.example.net"}},
         "chat.example.net",
         true,
         Ssl::HOSTNAME_MISMATCH},
        {"xmppAddr compares without regard to case",
         "",
         {{NameKind::XmppAddr, "Chat.Example.NET"}},
         "chat.example.net",
         true,
         Ssl::HOSTNAME_MATCH},
        {"partial-label dNSName is literal",
         "",
         {{NameKind::Dns, "*hat.example.net"}},
         "chat.example.net",
         true,
         Ssl::HOSTNAME_MISMATCH},
        {"xmppAddr not asked for",
         "",
         {{NameKind::XmppAddr, "example.net"}},
         "example.net",
         false,
         Ssl::HOSTNAME_MISMATCH},
        {"empty xmppAddr not asked for",
         "",
         {{NameKind::XmppAddr, ""}, {NameKind::Dns, "example.net"}},
         "example.net",
         false,
         Ssl::HOSTNAME_MATCH},
        {"IPv4 iPAddress",
         "",
         {{NameKind::Ip, "192.0.2.7"}},
         "192.0.2.7",
         true,
         Ssl::HOSTNAME_MATCH},
        {"IPv4 other iPAddress",
         "",
         {{NameKind::Ip, "192.0.2.8"}},
         "192.0.2.7",
         true,
         Ssl::HOSTNAME_MISMATCH},
        {"address not matched by dNSName",
         "",
         {{NameKind::Dns, "192.0.2.7"}},
         "192.0.2.7",
         true,
         Ssl::HOSTNAME_MISMATCH},
        {"IPv6 iPAddress",
         "",
         {{NameKind::Ip, "2001:db8::7"}},
         "2001:db8::7",
         true,
         Ssl::HOSTNAME_MATCH},
        {"IPv6 host vs IPv4 entry",
         "",
         {{NameKind::Ip, "192.0.2.7"}},
         "::ffff:192.0.2.7",
         true,
         Ssl::HOSTNAME_MISMATCH},
        {"empty host", "", {{NameKind::Dns, "example.net"}}, "", true, Ssl::HOSTNAME_ERROR},
    };
    // One key serves every row, because only the names differ between the certificates.
    Key key = makeKey();
    for (const NameCase& c : cases) {
        // A new spec for each row keeps names from one case out of the next.
        CertSpec spec;
        spec.commonName = c.commonName;
        spec.altNames = c.altNames;
        Cert certificate = makeCertificate(spec, key.get());
        ASSERT_TRUE(certificate);
        EXPECT_EQ(Ssl::verifyCertificateHostname(c.host, certificate.get(), c.checkXmpp),
                  c.expected)
            << c.label;
    }
}

// The SAN step must report a missing extension with its own result, distinct from a mismatch. The
// full check relies on another source then: the table row "no SAN, CN matches" expects a match for
// the same kind of certificate.
TEST(HostnameCheck, SubjectAltNameStepReportsMissingExtension) {
    Key key = makeKey();
    CertSpec spec;
    // The CN equals the host on purpose, which shows that this step doesn't fall back to it.
    spec.commonName = "chat.example.net";
    Cert certificate = makeCertificate(spec, key.get());
    EXPECT_EQ(Ssl::verifySubjectAltName("chat.example.net", certificate.get(), true),
              Ssl::HOSTNAME_NO_SAN);
}

TEST(HostnameCheck, ConnectionWithoutPeerCertificateOrHostGivesError) {
    Ctx client(SSL_CTX_new(TLS_client_method()));
    // No handshake runs on this connection, so it has no peer certificate to offer.
    TestCerts::SslPtr connection(SSL_new(client.get()));
    EXPECT_EQ(Ssl::verifyPeerHostname("example.net", connection.get(), true), Ssl::HOSTNAME_ERROR);
    EXPECT_EQ(Ssl::verifyPeerHostname(nullptr, connection.get(), true), Ssl::HOSTNAME_ERROR);
    EXPECT_EQ(Ssl::verifyPeerHostname("example.net", nullptr, true), Ssl::HOSTNAME_ERROR);
}

TEST(HostnameCheck, JudgesThePeerOfACompletedHandshake) {
    Key key = makeKey();
    CertSpec spec;
    // The bare domain is covered only by the xmppAddr and its direct subdomains only by the
    // wildcard, so each expectation below depends on a single entry.
    spec.altNames = {{NameKind::XmppAddr, "example.net"}, {NameKind::Dns, "*.example.net"}};
    Cert certificate = makeCertificate(spec, key.get());
    Ctx server = makeServerContext({certificate.get()}, key.get());
    // A client context doesn't verify the peer by default, so the self-signed certificate doesn't
    // stop the handshake.
    Ctx client(SSL_CTX_new(TLS_client_method()));
    TestCerts::SslPtr connection(SSL_new(client.get()));
    ASSERT_TRUE(handshakeInMemory(connection.get(), server.get()));
    EXPECT_EQ(Ssl::verifyPeerHostname("example.net", connection.get(), true), Ssl::HOSTNAME_MATCH);
    EXPECT_EQ(Ssl::verifyPeerHostname("chat.example.net", connection.get(), true),
              Ssl::HOSTNAME_MATCH);
    // Without the xmppAddr only "*.example.net" is left, and that needs a label in front of
    // "example.net".
    EXPECT_EQ(Ssl::verifyPeerHostname("example.net", connection.get(), false),
              Ssl::HOSTNAME_MISMATCH);
    EXPECT_EQ(Ssl::verifyPeerHostname("a.b.example.net", connection.get(), true),
              Ssl::HOSTNAME_MISMATCH);
}

}  // namespace
