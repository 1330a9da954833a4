/*
 * Tests how certificate problems become a certificateStatus. A shared set of authorities issues
 * leaf certificates, which go to the chain check together with a store of trusted roots and a list
 * of certificates the peer is said to have sent. Another test feeds raw OpenSSL verification codes
 * to the mapping, and the last one runs handshakes in memory and judges the peer afterwards. The
 * issuing keys and certificates are borrowed as raw pointers, so they must outlive the cases that
 * use them.
 */
#include "common/vn_ssl/src/certificate_checks.h"
#include "common/vn_ssl/tests/test_certificates.h"

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

using namespace TestCerts;

namespace {

// A CA, an intermediate below it and an unrelated CA, made once.
struct Authorities {
    Key caKey = makeKey();
    Cert ca;
    Key intermediateKey = makeKey();
    Cert intermediate;
    Key otherKey = makeKey();
    Cert other;
    Key notCaKey = makeKey();
    Cert notCa;  // signed by the CA but without CA:TRUE
    // The root comes first because the intermediate and the non-CA certificate borrow its
    // certificate and key as their issuer. The two roots are given no issuer, which makes them
    // self-signed.
    Authorities() {
        CertSpec caSpec;
        caSpec.commonName = "Test Root";
        caSpec.isCa = true;
        ca = makeCertificate(caSpec, caKey.get());
        CertSpec mid;
        mid.commonName = "Test Intermediate";
        mid.isCa = true;
        mid.issuer = ca.get();
        mid.issuerKey = caKey.get();
        intermediate = makeCertificate(mid, intermediateKey.get());
        CertSpec otherSpec;
        otherSpec.commonName = "Unknown Root";
        otherSpec.isCa = true;
        other = makeCertificate(otherSpec, otherKey.get());
        CertSpec plain;
        plain.commonName = "Not A CA";
        plain.issuer = ca.get();
        plain.issuerKey = caKey.get();
        notCa = makeCertificate(plain, notCaKey.get());
    }
};

// Built on the first call and then shared by the tests in this process, which saves making the
// keys again. Tests must treat the contents as read-only, or the result of one would depend on
// another having run.
Authorities& authorities() {
    static Authorities a;
    return a;
}

// Issues a server certificate from the given issuer, or a self-signed one when issuer and
// issuerKey are null. The days count from now: the defaults -1 and 30 are valid today, -30 and -1
// ended yesterday, and 2 and 30 start the day after tomorrow.
Cert leaf(X509* issuer, EVP_PKEY* issuerKey, EVP_PKEY* key, long notBeforeDays = -1,
          long notAfterDays = 30, const char* extendedKeyUsage = "") {
    CertSpec spec;
    spec.extendedKeyUsage = extendedKeyUsage;
    spec.commonName = "server.example.test";
    spec.altNames = {{NameKind::Dns, "server.example.test"}};
    spec.issuer = issuer;
    spec.issuerKey = issuerKey;
    spec.notBeforeDays = notBeforeDays;
    spec.notAfterDays = notAfterDays;
    return makeCertificate(spec, key);
}

// Owns its leaf certificate, while sentChain borrows pointers from the shared authorities.
struct ChainCase {
    const char* label;
    Cert certificate;
    std::vector<X509*> sentChain;  // untrusted certificates the peer sent
    Ssl::certificateStatus expected;
};

TEST(CertificateCheck, MapsChainProblemsToStatuses) {
    Authorities& a = authorities();
    Key key = makeKey();
    // Used for the forged case: the leaf names the trusted CA as its issuer but is signed with
    // this unrelated key, so the issuer is found and the signature check is what fails.
    Key wrongKey = makeKey();
    std::vector<ChainCase> cases;
    cases.push_back({"signed by the trusted CA",
                     leaf(a.ca.get(), a.caKey.get(), key.get()),
                     {},
                     Ssl::CERT_VALID});
    cases.push_back({"through a sent intermediate",
                     leaf(a.intermediate.get(), a.intermediateKey.get(), key.get()),
                     {a.intermediate.get()},
                     Ssl::CERT_VALID});
    // The same kind of leaf as in the case before, but with nothing to link it to the root. The
    // missing link gives the same status as an authority that is not known at all.
    cases.push_back({"intermediate not sent",
                     leaf(a.intermediate.get(), a.intermediateKey.get(), key.get()),
                     {},
                     Ssl::CERT_CA_NOT_FOUND});
    cases.push_back({"unknown authority",
                     leaf(a.other.get(), a.otherKey.get(), key.get()),
                     {},
                     Ssl::CERT_CA_NOT_FOUND});
    cases.push_back({"self-signed", leaf(nullptr, nullptr, key.get()), {}, Ssl::CERT_SELF_SIGNED});
    cases.push_back(
        {"expired", leaf(a.ca.get(), a.caKey.get(), key.get(), -30, -1), {}, Ssl::CERT_EXPIRED});
    cases.push_back({"not yet valid",
                     leaf(a.ca.get(), a.caKey.get(), key.get(), 2, 30),
                     {},
                     Ssl::CERT_NOT_YET_VALID});
    cases.push_back({"forged signature",
                     leaf(a.ca.get(), wrongKey.get(), key.get()),
                     {},
                     Ssl::CERT_SIGNATURE_FAILED});
    // The issuer is sent and was itself signed by the trusted root, so the chain is complete and
    // the signatures match. The missing CA:TRUE is what must make it fail.
    cases.push_back({"issuer is no CA",
                     leaf(a.notCa.get(), a.notCaKey.get(), key.get()),
                     {a.notCa.get()},
                     Ssl::CERT_INVALID_CA});
    // The chain is good here, but the certificate is judged as a server's: an extended key usage
    // that lacks serverAuth is refused, while serverAuth next to clientAuth passes further down.
    cases.push_back({"issued for client authentication only",
                     leaf(a.ca.get(), a.caKey.get(), key.get(), -1, 30, "clientAuth"),
                     {},
                     Ssl::CERT_INVALID_PURPOSE});
    cases.push_back({"issued for e-mail only",
                     leaf(a.ca.get(), a.caKey.get(), key.get(), -1, 30, "emailProtection"),
                     {},
                     Ssl::CERT_INVALID_PURPOSE});
    cases.push_back({"issued for server authentication",
                     leaf(a.ca.get(), a.caKey.get(), key.get(), -1, 30, "serverAuth,clientAuth"),
                     {},
                     Ssl::CERT_VALID});
    // Holds just the root. The intermediate has to come from the sent certificates, otherwise the
    // case "intermediate not sent" would pass as valid.
    Store store = makeStore({a.ca.get()});
    for (ChainCase& c : cases) {
        // The leaf goes in first, as in the chain OpenSSL gives a client for its server.
        STACK_OF(X509)* untrusted = sk_X509_new_null();
        sk_X509_push(untrusted, c.certificate.get());
        for (X509* x : c.sentChain) sk_X509_push(untrusted, x);
        EXPECT_EQ(Ssl::verifyCertificateChain(store.get(), c.certificate.get(), untrusted),
                  c.expected)
            << c.label;
        // Frees the stack but not the certificates in it, which still belong to the case and to
        // the shared authorities.
        sk_X509_free(untrusted);
    }
}

// Being in the trusted store does not turn the status into CERT_VALID: the caller still learns
// that the certificate vouches for itself.
TEST(CertificateCheck, SelfSignedCertificateIsReportedEvenWhenTrusted) {
    Key key = makeKey();
    Cert self = leaf(nullptr, nullptr, key.get());
    Store store = makeStore({self.get()});
    EXPECT_EQ(Ssl::verifyCertificateChain(store.get(), self.get(), nullptr), Ssl::CERT_SELF_SIGNED);
}

// Each call lacks one thing, so the status can be tied to it: first the store, then the
// certificate, then the connection. The last connection exists but has had no handshake, so it has
// no peer certificate either.
TEST(CertificateCheck, MissingStoreOrCertificate) {
    Authorities& a = authorities();
    Key key = makeKey();
    Cert good = leaf(a.ca.get(), a.caKey.get(), key.get());
    EXPECT_EQ(Ssl::verifyCertificateChain(nullptr, good.get(), nullptr), Ssl::CERT_NO_STORE);
    Store store = makeStore({a.ca.get()});
    EXPECT_EQ(Ssl::verifyCertificateChain(store.get(), nullptr, nullptr), Ssl::CERT_NO_CERTIFICATE);
    EXPECT_EQ(Ssl::verifyPeerCertificate(nullptr), Ssl::CERT_NO_CERTIFICATE);
    Ctx client(SSL_CTX_new(TLS_client_method()));
    TestCerts::SslPtr connection(SSL_new(client.get()));
    EXPECT_EQ(Ssl::verifyPeerCertificate(connection.get()), Ssl::CERT_NO_CERTIFICATE);
}

// Checks the mapping without building chains. Several codes may share a status: a self-signed
// certificate further up the chain counts as CERT_CA_NOT_FOUND, unlike one at depth zero, and a
// revoked certificate falls under CERT_OTHER_REASON.
TEST(CertificateCheck, VerificationErrorsMapAsTheUserInterfaceExpects) {
    const std::pair<int, Ssl::certificateStatus> table[] = {
        {X509_V_OK, Ssl::CERT_VALID},
        {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, Ssl::CERT_SELF_SIGNED},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, Ssl::CERT_UNABLE_TO_GET_ISSUER},
        {X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, Ssl::CERT_UNABLE_TO_DECRYPT_SIGNATURE},
        {X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, Ssl::CERT_UNABLE_TO_DECODE_ISSUER_KEY},
        {X509_V_ERR_CERT_SIGNATURE_FAILURE, Ssl::CERT_SIGNATURE_FAILED},
        {X509_V_ERR_CERT_HAS_EXPIRED, Ssl::CERT_EXPIRED},
        {X509_V_ERR_CERT_NOT_YET_VALID, Ssl::CERT_NOT_YET_VALID},
        {X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, Ssl::CERT_BAD_NOT_BEFORE},
        {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, Ssl::CERT_BAD_NOT_AFTER},
        {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, Ssl::CERT_CA_NOT_FOUND},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, Ssl::CERT_CA_NOT_FOUND},
        {X509_V_ERR_INVALID_PURPOSE, Ssl::CERT_INVALID_PURPOSE},
        {X509_V_ERR_INVALID_CA, Ssl::CERT_INVALID_CA},
        {X509_V_ERR_CERT_REJECTED, Ssl::CERT_REJECTED},
        {X509_V_ERR_CERT_UNTRUSTED, Ssl::CERT_UNTRUSTED},
        {X509_V_ERR_CERT_CHAIN_TOO_LONG, Ssl::CERT_CHAIN_TOO_LONG},
        {X509_V_ERR_CERT_REVOKED, Ssl::CERT_OTHER_REASON},
    };
    for (const auto& [error, status] : table)
        EXPECT_EQ(Ssl::certificateStatusFromVerifyError(error), status) << error;
}

TEST(CertificateCheck, JudgesThePeerOfACompletedHandshake) {
    Authorities& a = authorities();
    Key key = makeKey();
    Cert good = leaf(a.intermediate.get(), a.intermediateKey.get(), key.get());
    Ctx server = makeServerContext({good.get(), a.intermediate.get()}, key.get());
    Ctx client(SSL_CTX_new(TLS_client_method()));
    // SSL_CTX_set_cert_store takes over the store, hence release(); keeping ownership here would
    // free it twice.
    SSL_CTX_set_cert_store(client.get(), makeStore({a.ca.get()}).release());
    TestCerts::SslPtr connection(SSL_new(client.get()));
    ASSERT_TRUE(handshakeInMemory(connection.get(), server.get()));
    EXPECT_EQ(Ssl::verifyPeerCertificate(connection.get()), Ssl::CERT_VALID);

    // This client gets no trusted root. Its handshake still completes, because an OpenSSL client
    // context does not verify the peer by default, and the problem shows up in the check made
    // afterwards.
    Ctx untrusting(SSL_CTX_new(TLS_client_method()));
    TestCerts::SslPtr second(SSL_new(untrusting.get()));
    ASSERT_TRUE(handshakeInMemory(second.get(), server.get()));
    EXPECT_EQ(Ssl::verifyPeerCertificate(second.get()), Ssl::CERT_CA_NOT_FOUND);
}

}  // namespace
