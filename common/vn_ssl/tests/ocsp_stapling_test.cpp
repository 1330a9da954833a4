// The OCSP stapling check that VERIFY_OCSP_STATUS turns on: a stapled
// response signed by the issuing CA decides whether the handshake goes on.
#include "common/vn_ssl/vn_ssl.h"

#include "common/vn_ssl/tests/test_environment.h"

#include <gtest/gtest.h>

#include <openssl/ocsp.h>

#include <vector>

using namespace TestCerts;

namespace {

// What the server staples: nothing, a valid good answer, a revocation, or a good answer whose
// validity has run out.
enum class Staple { None, Good, Revoked, Stale };

// Handed to the server callback as a raw pointer, so it has to stay alive until the handshake is
// over.
struct StapleSource {
    std::vector<unsigned char> der;
    bool staple = false;
};

// Runs on the server side when the client has asked for a certificate status.
int serverStatusCallback(SSL* connection, void* argument) {
    auto* source = static_cast<StapleSource*>(argument);
    // NOACK lets the server carry on without a staple, which leaves the decision to the client.
    if (!source->staple) return SSL_TLSEXT_ERR_NOACK;
    // The connection takes ownership of the buffer and frees it with OpenSSL's allocator, so it
    // gets a copy and the vector keeps its own bytes.
    unsigned char* copy =
        static_cast<unsigned char*>(OPENSSL_memdup(source->der.data(), source->der.size()));
    SSL_set_tlsext_status_ocsp_resp(connection, copy, static_cast<long>(source->der.size()));
    return SSL_TLSEXT_ERR_OK;
}

// A response for leaf signed by the environment's CA.
std::vector<unsigned char> makeResponse(X509* leaf, Staple kind) {
    const TestEnv::Environment& e = TestEnv::ensureInitialised();
    OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
    // The id ties the answer to this leaf and its issuer; a null digest selects SHA-1.
    OCSP_CERTID* id = OCSP_cert_to_id(nullptr, leaf, e.ca.get());
    // Stale gives a window from three days ago to two days ago, so only the dates are wrong. The
    // other kinds are valid from a minute ago for the next hour.
    ASN1_TIME* thisUpdate = X509_gmtime_adj(nullptr, kind == Staple::Stale ? -3 * 86400 : -60);
    ASN1_TIME* nextUpdate = X509_gmtime_adj(nullptr, kind == Staple::Stale ? -2 * 86400 : 3600);
    ASN1_TIME* revokedAt = X509_gmtime_adj(nullptr, -3600);
    const int status = kind == Staple::Revoked ? V_OCSP_CERTSTATUS_REVOKED : V_OCSP_CERTSTATUS_GOOD;
    // Reason and revocation time belong to a revoked status only; -1 and null mean there are none.
    // The times are copied, hence the frees further down.
    OCSP_basic_add1_status(basic, id, status,
                           kind == Staple::Revoked ? OCSP_REVOKED_STATUS_KEYCOMPROMISE : -1,
                           kind == Staple::Revoked ? revokedAt : nullptr, thisUpdate, nextUpdate);
    // The signature covers the status entries, so it must come after they are added and before the
    // response is wrapped. The CA signs directly, without a separate responder certificate.
    OCSP_basic_sign(basic, e.ca.get(), e.caKey.get(), EVP_sha256(), nullptr, 0);
    OCSP_RESPONSE* response = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic);
    // A null pointer makes i2d allocate the buffer itself.
    unsigned char* der = nullptr;
    const int length = i2d_OCSP_RESPONSE(response, &der);
    std::vector<unsigned char> bytes(der, der + length);
    OPENSSL_free(der);
    OCSP_RESPONSE_free(response);
    OCSP_BASICRESP_free(basic);
    OCSP_CERTID_free(id);
    ASN1_TIME_free(thisUpdate);
    ASN1_TIME_free(nextUpdate);
    ASN1_TIME_free(revokedAt);
    return bytes;
}

// Builds a fresh leaf, staples the requested kind of response and returns whether both sides
// finished.
bool handshakeWithStaple(Staple kind, const char* responderFile) {
    const TestEnv::Environment& e = TestEnv::ensureInitialised();
    Key key = makeKey();
    Cert leaf = TestEnv::serverCertificate("server.example.test", key.get());
    StapleSource source;
    source.staple = kind != Staple::None;
    if (source.staple) source.der = makeResponse(leaf.get(), kind);
    Ctx server = makeServerContext({leaf.get(), e.ca.get()}, key.get());
    SSL_CTX_set_tlsext_status_cb(server.get(), serverStatusCallback);
    SSL_CTX_set_tlsext_status_arg(server.get(), &source);

    Ctx client(SSL_CTX_new(TLS_client_method()));
    // Loading is expected to succeed even when the responder file doesn't exist; in that case the
    // handshake has to fail instead. The flags must be in the context before the connection is
    // created from it.
    EXPECT_TRUE(Ssl::loadSystemRootStore(client.get(), Ssl::VERIFY_OCSP_STATUS, responderFile));
    TestCerts::SslPtr connection(Ssl::createTlsConnection(client.get()));
    return handshakeInMemory(connection.get(), server.get());
}

TEST(OcspStapling, GoodStapledResponseLetsTheHandshakeFinish) {
    EXPECT_TRUE(handshakeWithStaple(Staple::Good, nullptr));
}

TEST(OcspStapling, ResponderFileCanHoldTheTrustedSigner) {
    EXPECT_TRUE(handshakeWithStaple(Staple::Good, TestEnv::ensureInitialised().caFile.c_str()));
}

// A missing staple is as fatal as a bad one. The last case has a good response, so the unreadable
// responder file alone must cause the failure.
TEST(OcspStapling, RevokedMissingOrStaleResponseFailsTheHandshake) {
    EXPECT_FALSE(handshakeWithStaple(Staple::Revoked, nullptr));
    EXPECT_FALSE(handshakeWithStaple(Staple::None, nullptr));
    EXPECT_FALSE(handshakeWithStaple(Staple::Stale, nullptr));
    EXPECT_FALSE(handshakeWithStaple(Staple::Good, "/nonexistent/responders.pem"));
}

TEST(OcspStapling, ConnectionsAskForStatusOnlyWhenTheFlagIsSet) {
    TestEnv::ensureInitialised();
    Ctx plain(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(Ssl::loadSystemRootStore(plain.get(), 0, nullptr));
    TestCerts::SslPtr a(Ssl::createTlsConnection(plain.get()));
    // -1 means that no status request will be sent.
    EXPECT_EQ(SSL_get_tlsext_status_type(a.get()), -1);
    Ctx ocsp(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(Ssl::loadSystemRootStore(ocsp.get(), Ssl::VERIFY_OCSP_STATUS, nullptr));
    TestCerts::SslPtr b(Ssl::createTlsConnection(ocsp.get()));
    EXPECT_EQ(SSL_get_tlsext_status_type(b.get()), TLSEXT_STATUSTYPE_ocsp);
}

}  // namespace
