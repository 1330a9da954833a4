/*
 * Checks the TLS module against in-memory handshakes between a client connection and a server
 * context made on the spot. The SslSetup tests share one initialised environment, so they read the
 * process-wide contexts and make their own context when they need other flags or a different trust
 * store. Certificates signed by the environment's CA stand for a good server, and self-signed ones
 * for a bad server. The last test works on a context of its own and needs no environment.
 */
#include "common/vn_ssl/vn_ssl.h"

#include "common/vn_ssl/dtls_srtp.h"
#include "common/vn_ssl/src/ssl_internal.h"
#include "common/vn_ssl/tests/test_environment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace TestCerts;

namespace {

class SslSetup : public ::testing::Test {
protected:
    void SetUp() override { m_environment = &TestEnv::ensureInitialised(); }
    const TestEnv::Environment* m_environment = nullptr;
};

TEST_F(SslSetup, ReadsTheKeyPairFromTheApplicationDataFolder) {
    ASSERT_TRUE(Ssl::isInitialised());
    EXPECT_TRUE(Ssl::isKeyPairLoaded());
    ASSERT_NE(Ssl::getCertificateFile(), nullptr);
    ASSERT_NE(Ssl::getPrivateKeyFile(), nullptr);
    EXPECT_EQ(std::string(Ssl::getCertificateFile()), m_environment->folder + "/cacert.pem");
    EXPECT_EQ(std::string(Ssl::getPrivateKeyFile()), m_environment->folder + "/privkey.pem");
    // The folder does not exist, so had the second call taken effect, the path compared next would
    // have changed.
    EXPECT_TRUE(Ssl::initialise(true, false, "/nonexistent")) << "a second call changes nothing";
    EXPECT_EQ(std::string(Ssl::getCertificateFile()), m_environment->folder + "/cacert.pem");
}

TEST_F(SslSetup, ReadsTheFirstXmppAddressOfTheClientCertificate) {
    char buffer[64];
    ASSERT_TRUE(Ssl::readClientCertificateXmppAddress(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "alice@example.test");
    char small[6];
    ASSERT_TRUE(Ssl::readClientCertificateXmppAddress(small, sizeof small));
    EXPECT_STREQ(small, "alice");
    EXPECT_FALSE(Ssl::readClientCertificateXmppAddress(buffer, 0));
}

TEST_F(SslSetup, TlsContextRefusesProtocolsBeforeTls12) {
    EXPECT_EQ(SSL_CTX_get_min_proto_version(Ssl::tlsContext()), TLS1_2_VERSION);
    EXPECT_TRUE(SSL_CTX_get_options(Ssl::tlsContext()) & SSL_OP_NO_COMPRESSION);
    Key key = makeKey();
    Cert certificate = TestEnv::serverCertificate("server.example.test", key.get());
    Ctx oldServer = makeServerContext({certificate.get()}, key.get());
    SSL_CTX_set_min_proto_version(oldServer.get(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(oldServer.get(), TLS1_1_VERSION);
    // OpenSSL 3 permits TLS 1.0 and 1.1 only at security level 0. Without this line the server
    // itself would refuse, and the failed handshake would say nothing about the client's minimum
    // version.
    SSL_CTX_set_security_level(oldServer.get(), 0);
    TestCerts::SslPtr client(Ssl::createTlsConnection());
    ASSERT_TRUE(client);
    EXPECT_FALSE(handshakeInMemory(client.get(), oldServer.get()));
}

TEST_F(SslSetup, TrustsTheSystemRootStoreAndJudgesTheServer) {
    Key key = makeKey();
    Cert certificate = TestEnv::serverCertificate("server.example.test", key.get());
    Ctx server = makeServerContext({certificate.get()}, key.get());
    TestCerts::SslPtr client(Ssl::createTlsConnection());
    // Both checks need the peer certificate, which the connection has only once the handshake is
    // done.
    ASSERT_TRUE(handshakeInMemory(client.get(), server.get()));
    EXPECT_EQ(Ssl::verifyPeerCertificate(client.get()), Ssl::CERT_VALID);
    // The certificate has a DNS name and no xmppAddr, so a match is expected from the DNS name
    // even with the xmppAddr check switched on.
    EXPECT_EQ(Ssl::verifyPeerHostname("server.example.test", client.get(), true),
              Ssl::HOSTNAME_MATCH);
    EXPECT_EQ(Ssl::verifyPeerHostname("other.example.test", client.get(), true),
              Ssl::HOSTNAME_MISMATCH);
}

// The handshake does not fail on a bad certificate: the two results go to the
// user, who decides.
TEST_F(SslSetup, BadCertificateCompletesTheHandshakeAndIsReported) {
    Key key = makeKey();
    // No issuer is set, which makes the certificate self-signed.
    CertSpec spec;
    spec.commonName = "server.example.test";
    Cert self = makeCertificate(spec, key.get());
    Ctx server = makeServerContext({self.get()}, key.get());
    TestCerts::SslPtr client(Ssl::createTlsConnection());
    ASSERT_TRUE(handshakeInMemory(client.get(), server.get()));
    EXPECT_EQ(Ssl::verifyPeerCertificate(client.get()), Ssl::CERT_SELF_SIGNED);
    // OpenSSL's own verdict stays on the connection although the handshake went through.
    EXPECT_EQ(SSL_get_verify_result(client.get()), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
}

TEST_F(SslSetup, FailHandshakeFlagRefusesAnUntrustedServer) {
    // A separate context, because the flag would change how the shared TLS context treats every
    // later handshake.
    Ctx strict(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(Ssl::loadSystemRootStore(strict.get(), Ssl::VERIFY_FAIL_HANDSHAKE, nullptr));
    Key key = makeKey();
    CertSpec spec;
    spec.commonName = "server.example.test";
    Cert self = makeCertificate(spec, key.get());
    Ctx badServer = makeServerContext({self.get()}, key.get());
    TestCerts::SslPtr refused(Ssl::createTlsConnection(strict.get()));
    EXPECT_FALSE(handshakeInMemory(refused.get(), badServer.get()));

    // Same context, key and host name, but signed by the trusted CA: this shows that the refusal
    // above came from the certificate and not from the set-up.
    Cert good = TestEnv::serverCertificate("server.example.test", key.get());
    Ctx goodServer = makeServerContext({good.get()}, key.get());
    TestCerts::SslPtr accepted(Ssl::createTlsConnection(strict.get()));
    EXPECT_TRUE(handshakeInMemory(accepted.get(), goodServer.get()));
}

TEST_F(SslSetup, AddsTrustedCertificatesFromAFile) {
    Ctx context(SSL_CTX_new(TLS_client_method()));
    EXPECT_TRUE(Ssl::addTrustedCertificates(context.get(), m_environment->caFile.c_str()));
    EXPECT_FALSE(Ssl::addTrustedCertificates(context.get(), "/nonexistent/ca.pem"));
    EXPECT_FALSE(Ssl::addTrustedCertificates(nullptr, m_environment->caFile.c_str()));
}

TEST_F(SslSetup, DtlsPresentsTheClientCertificate) {
    uint8_t local[32];
    ASSERT_TRUE(Ssl::getLocalCertificateFingerprintSha256(local));
    uint8_t expected[32];
    unsigned length = 0;
    // X509_digest hashes the whole DER-encoded certificate, so equal digests mean that DTLS
    // presents the certificate from the file and not one made for this process.
    X509_digest(m_environment->clientCertificate.get(), EVP_sha256(), expected, &length);
    ASSERT_EQ(length, 32u);
    EXPECT_EQ(0, std::memcmp(local, expected, 32));
    uint8_t md5[16];
    EXPECT_TRUE(Ssl::getLocalCertificateFingerprintMd5(md5));
}

TEST(SslEphemeralCertificate, MatchesItsKey) {
    Ctx context(SSL_CTX_new(DTLS_method()));
    ASSERT_TRUE(Ssl::useEphemeralCertificate(context.get()));
    EXPECT_EQ(SSL_CTX_check_private_key(context.get()), 1);
    // A get0 function lends its result: the context keeps ownership, so the certificate is not
    // freed here.
    X509* certificate = SSL_CTX_get0_certificate(context.get());
    ASSERT_NE(certificate, nullptr);
    // X509_cmp_current_time returns -1 for a time not later than now, 1 for a later one and 0 on
    // error, so these two values together mean that the certificate is valid at this moment.
    EXPECT_EQ(X509_cmp_current_time(X509_get0_notBefore(certificate)), -1);
    EXPECT_EQ(X509_cmp_current_time(X509_get0_notAfter(certificate)), 1);
}

}  // namespace
