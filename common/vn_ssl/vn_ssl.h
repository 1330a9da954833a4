// Process-wide TLS and DTLS set-up and the two checks run on a server
// certificate after every TLS handshake.
//
// Ssl::initialise fills module-wide state once, on the main thread, before any
// connection is made; nothing is released afterwards. Everything else may be
// called from any thread afterwards (OpenSSL 3 is thread-safe; the module
// state is read-only after initialise).
//
// Neither check fails a handshake: a non-zero result goes to the user, who
// decides whether to continue. Whoever asks the user must treat "no answer"
// as a refusal.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>

namespace Ssl {

// Bits of the verification flags stored on a TLS context (application data
// slot 1) by loadSystemRootStore.
enum VerificationFlags : unsigned {
    // A failed chain verification fails the handshake. Without it every chain
    // is accepted during the handshake and judged by verifyPeerCertificate.
    VERIFY_FAIL_HANDSHAKE = 1,
    // Ask the server for a stapled OCSP response and check it.
    VERIFY_OCSP_STATUS = 2,
};

enum hostnameValidationResult {
    HOSTNAME_MATCH = 0,
    HOSTNAME_MISMATCH = 1,        // names present, none matches
    HOSTNAME_NO_SAN = 2,          // internal only: the public check never returns it
    HOSTNAME_MALFORMED_NAME = 3,  // empty xmppAddr, or a name holding a NUL
    HOSTNAME_ERROR = 4,           // no host name, no peer certificate, bad common name
};

// The user interface shows one text per value, in this order.
enum certificateStatus {
    CERT_VALID = 0,
    CERT_NO_STORE = 1,
    CERT_STORE_ERROR = 2,
    CERT_NO_CERTIFICATE = 3,
    CERT_SELF_SIGNED = 4,
    CERT_UNABLE_TO_GET_ISSUER = 5,
    CERT_UNABLE_TO_DECRYPT_SIGNATURE = 6,
    CERT_UNABLE_TO_DECODE_ISSUER_KEY = 7,
    CERT_SIGNATURE_FAILED = 8,
    CERT_EXPIRED = 9,
    CERT_NOT_YET_VALID = 10,
    CERT_BAD_NOT_BEFORE = 11,
    CERT_BAD_NOT_AFTER = 12,
    CERT_INVALID_CHAIN = 13,
    CERT_CA_NOT_FOUND = 14,
    CERT_INVALID_PURPOSE = 15,
    CERT_INVALID_CA = 16,
    CERT_REJECTED = 17,
    CERT_UNTRUSTED = 18,
    CERT_CHAIN_TOO_LONG = 19,
    CERT_OTHER_REASON = 20,
};

// Creates the TLS and DTLS contexts. useWindowsCertificateServices: trust the
// system CA store. useClientCertificateEngine: there is no client-certificate
// engine on this platform; the client certificate always comes from the PEM
// files (a line says so when asked for). applicationDataFolder: where
// "privkey.pem" and "cacert.pem" are read from (null or empty: no own
// certificate for TLS; DTLS then uses a certificate made for this process).
// A second call does nothing and returns true. False only when a context
// cannot be made.
bool initialise(bool useWindowsCertificateServices, bool useClientCertificateEngine,
                const char* applicationDataFolder = nullptr);
bool isInitialised();

// The process-wide contexts (null before initialise). Owned by the module.
SSL_CTX* tlsContext();
SSL_CTX* dtlsContext();

// A new connection on context, or on the TLS context when context is null.
// With VERIFY_OCSP_STATUS on the given context the connection asks for a
// stapled OCSP response. Caller owns the result (SSL_free); null on failure.
SSL* createTlsConnection(SSL_CTX* context = nullptr);

// Host-name check of the peer certificate of a completed handshake.
hostnameValidationResult verifyPeerHostname(const char* hostName, SSL* connection,
                                            bool checkXmppAddress);
// Chain check of the peer certificate against the context's trust store.
certificateStatus verifyPeerCertificate(SSL* connection);

// Fills the context's trust store from the system CA store and sets peer
// verification with the given flags. ocspResponderFile: PEM certificates
// trusted for OCSP responses (null: the context's store).
bool loadSystemRootStore(SSL_CTX* context, unsigned verificationFlags,
                         const char* ocspResponderFile);
// Adds every certificate of a PEM file to the context's trust store (a
// private CA of a test or of a site). False when none could be added.
bool addTrustedCertificates(SSL_CTX* context, const char* pemFile);

// Always false here: there is no client-certificate engine on this platform.
bool enableClientCertificateEngine(SSL_CTX* context);

// First xmppAddr of the first certificate in the certificate file, copied
// bounded and terminated into buffer. False without file, SAN or usable value.
bool readClientCertificateXmppAddress(char* buffer, size_t size);

// Full paths of "cacert.pem" and "privkey.pem", or null when not set.
const char* getCertificateFile();
const char* getPrivateKeyFile();
bool isKeyPairLoaded();

// True when text is an IPv4 dotted address or an IPv6 address.
bool isIpAddress(const char* text);

}  // namespace Ssl
