// Keys and certificates made with OpenSSL's API for the module's tests, and an
// in-memory TLS handshake to put a certificate in front of the checks.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace TestCerts {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};
struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Store = std::unique_ptr<X509_STORE, StoreFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using Ctx = std::unique_ptr<SSL_CTX, CtxFree>;

enum class NameKind { Dns, Ip, XmppAddr, Email };
struct AltName {
    NameKind kind;
    std::string value;  // may hold NUL bytes; Ip: dotted or IPv6 text
};

struct CertSpec {
    std::string commonName;  // empty: no CN entry; may hold NUL bytes
    std::vector<AltName> altNames;
    bool withSan = false;  // add the extension even when altNames is empty
    long notBeforeDays = -1;
    long notAfterDays = 30;
    bool isCa = false;
    std::string extendedKeyUsage;   // e.g. "clientAuth"; empty: no extension
    X509* issuer = nullptr;         // null: self-signed
    EVP_PKEY* issuerKey = nullptr;  // signs the certificate
};

Key makeKey();
Cert makeCertificate(const CertSpec& spec, EVP_PKEY* key);
Store makeStore(const std::vector<X509*>& trusted);

bool writePem(const std::string& file, X509* certificate);
bool writeKeyPem(const std::string& file, EVP_PKEY* key);

// Server context with the given chain (leaf first) and key.
Ctx makeServerContext(const std::vector<X509*>& chain, EVP_PKEY* key);
// Runs a TLS handshake in memory between client and a new connection on
// server; true when both finished.
bool handshakeInMemory(SSL* client, SSL_CTX* server);

}  // namespace TestCerts
