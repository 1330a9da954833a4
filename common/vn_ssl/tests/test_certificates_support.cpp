/*
 * Makes throwaway keys, certificates, trust stores and server contexts for the tests, and connects
 * a client to a server without a socket. A certificate is filled in from its spec field by field
 * and signed at the end, either by its own key or by the issuer's. The handshake then lets a test
 * see such a certificate as a real peer's.
 */
#include "common/vn_ssl/tests/test_certificates.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace TestCerts {

namespace {

// Value is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". A null issuer means
// self-signed, so the certificate acts as its own issuer. X509_add_ext stores a copy, which is why
// the extension is freed here.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer : certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension) {
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
}

// The set0 calls hand each value over to the name, and the caller owns the name that is returned.
GENERAL_NAME* makeName(const AltName& alt) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    switch (alt.kind) {
        case NameKind::Dns:
        case NameKind::Email: {
            ASN1_IA5STRING* text = ASN1_IA5STRING_new();
            // The explicit length keeps embedded NUL bytes; a length of -1 would stop at the first
            // one.
            ASN1_STRING_set(text, alt.value.data(), static_cast<int>(alt.value.size()));
            GENERAL_NAME_set0_value(name, alt.kind == NameKind::Dns ? GEN_DNS : GEN_EMAIL, text);
            break;
        }
        case NameKind::Ip: {
            unsigned char bytes[16];
            int length = 0;
            if (inet_pton(AF_INET, alt.value.c_str(), bytes) == 1)
                length = 4;
            else if (inet_pton(AF_INET6, alt.value.c_str(), bytes) == 1)
                length = 16;
            ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
            ASN1_OCTET_STRING_set(octets, bytes, length);
            GENERAL_NAME_set0_value(name, GEN_IPADD, octets);
            break;
        }
        case NameKind::XmppAddr: {
            ASN1_UTF8STRING* text = ASN1_UTF8STRING_new();
            ASN1_STRING_set(text, alt.value.data(), static_cast<int>(alt.value.size()));
            ASN1_TYPE* value = ASN1_TYPE_new();
            ASN1_TYPE_set(value, V_ASN1_UTF8STRING, text);
            // An xmppAddr has no name type of its own; it is an otherName made of this object
            // identifier and a UTF8String. The 1 accepts the numeric form only.
            GENERAL_NAME_set0_othername(name, OBJ_txt2obj("1.3.6.1.5.5.7.8.5", 1), value);
            break;
        }
    }
    return name;
}

}  // namespace

Key makeKey() {
    return Key(EVP_EC_gen("P-256"));
}

Cert makeCertificate(const CertSpec& spec, EVP_PKEY* key) {
    Cert certificate(X509_new());
    X509* c = certificate.get();
    // Versions count from zero, so 2 is X.509 v3, the one that allows extensions.
    X509_set_version(c, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial fits in eight DER bytes; a first byte of 0xFF would
    // otherwise need a zero in front to stay positive.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(c));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(c), spec.notBeforeDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(c), spec.notAfterDays * 86400);
    // Must precede the extensions, because the "hash" key identifier is computed from the public
    // key.
    X509_set_pubkey(c, key);
    X509_NAME* subject = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("vn_ssl tests"), -1, -1, 0);
    if (!spec.commonName.empty()) {
        X509_NAME_add_entry_by_txt(subject, "CN", V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char*>(spec.commonName.data()),
                                   static_cast<int>(spec.commonName.size()), -1, 0);
    }
    X509_set_issuer_name(c, spec.issuer ? X509_get_subject_name(spec.issuer) : subject);
    addExtension(c, spec.issuer, NID_basic_constraints,
                 spec.isCa ? "critical,CA:TRUE" : "CA:FALSE");
    addExtension(c, spec.issuer, NID_subject_key_identifier, "hash");
    // "keyid" copies the issuer's subject key identifier, so the issuer needs that extension, as
    // certificates made here have.
    if (spec.issuer) addExtension(c, spec.issuer, NID_authority_key_identifier, "keyid");
    if (spec.isCa) addExtension(c, spec.issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!spec.extendedKeyUsage.empty())
        addExtension(c, spec.issuer, NID_ext_key_usage, spec.extendedKeyUsage.c_str());
    // With withSan set and no names, the extension is present but empty, which differs from having
    // none.
    if (spec.withSan || !spec.altNames.empty()) {
        GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
        for (const AltName& alt : spec.altNames) sk_GENERAL_NAME_push(names, makeName(alt));
        X509_add1_ext_i2d(c, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
        // The extension holds an encoded copy, so the list and the names in it are released.
        GENERAL_NAMES_free(names);
    }
    // Signing comes last, since a later change to the contents would invalidate the signature.
    X509_sign(c, spec.issuerKey ? spec.issuerKey : key, EVP_sha256());
    return certificate;
}

Store makeStore(const std::vector<X509*>& trusted) {
    Store store(X509_STORE_new());
    // The store takes its own reference, so the caller still owns the certificate.
    for (X509* c : trusted) X509_STORE_add_cert(store.get(), c);
    return store;
}

bool writePem(const std::string& file, X509* certificate) {
    // Appending lets repeated calls build a bundle in one file; the key writer below replaces the
    // file instead.
    FILE* f = std::fopen(file.c_str(), "a");
    if (!f) return false;
    const bool ok = PEM_write_X509(f, certificate) == 1;
    std::fclose(f);
    return ok;
}

bool writeKeyPem(const std::string& file, EVP_PKEY* key) {
    FILE* f = std::fopen(file.c_str(), "w");
    if (!f) return false;
    const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    return ok;
}

Ctx makeServerContext(const std::vector<X509*>& chain, EVP_PKEY* key) {
    Ctx context(SSL_CTX_new(TLS_server_method()));
    // The leaf is required: at(0) throws on an empty chain. The context takes its own references
    // to the certificates and the key.
    SSL_CTX_use_certificate(context.get(), chain.at(0));
    for (size_t i = 1; i < chain.size(); ++i) SSL_CTX_add1_chain_cert(context.get(), chain[i]);
    SSL_CTX_use_PrivateKey(context.get(), key);
    return context;
}

bool handshakeInMemory(SSL* client, SSL_CTX* server) {
    SslPtr serverSsl(SSL_new(server));
    BIO *clientEnd = nullptr, *serverEnd = nullptr;
    // What one end writes the other can read. Each connection then owns its end, so the server's
    // goes away on return and the client can be inspected but not used for further traffic.
    BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0);
    SSL_set_bio(client, clientEnd, clientEnd);
    SSL_set_bio(serverSsl.get(), serverEnd, serverEnd);
    SSL_set_connect_state(client);
    SSL_set_accept_state(serverSsl.get());
    int rc = 0, rs = 0;
    // A side that waits for data returns without finishing, so the two take turns, client first.
    // One that is done isn't called again, and the limit of 50 rounds ends a handshake that can't
    // complete.
    for (int i = 0; i < 50 && (rc != 1 || rs != 1); ++i) {
        if (rc != 1) rc = SSL_do_handshake(client);
        if (rs != 1) rs = SSL_do_handshake(serverSsl.get());
    }
    return rc == 1 && rs == 1;
}

}  // namespace TestCerts
