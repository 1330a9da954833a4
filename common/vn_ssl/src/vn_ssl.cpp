// Process-wide TLS and DTLS contexts, trust, the client's own identity and
// the optional OCSP stapling check.
#include "common/vn_ssl/vn_ssl.h"

#include "common/text_utils/vn_printf.h"
#include "common/vn_ssl/src/ssl_internal.h"
#include "platform/crypto/system_certificate_store.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace Ssl {

namespace {

// Written only inside initialise, read-only afterwards.
struct ModuleState {
    // Both stay null until initialiseOnce creates them. Other code gets them through tlsContext
    // and dtlsContext, which hold them back until g_initialised is set.
    SSL_CTX* tls = nullptr;
    SSL_CTX* dtls = nullptr;
    // Set from the data folder whether or not the files exist, so a non-empty path does not mean
    // that anything was loaded.
    std::string privateKeyFile;
    std::string certificateFile;
    // This and chainLoaded describe the TLS context only.
    bool keyLoaded = false;
    bool chainLoaded = false;
    // True only when the pair was loaded and found to match in both contexts. While it is false,
    // initialiseOnce gives the DTLS context a self-signed certificate instead.
    bool pairMatches = false;
};

// Creates the state on first use, so the getters at the end may be called before initialise and
// then find empty paths and false flags.
ModuleState& state() {
    static ModuleState* s = new ModuleState;  // never released: contexts live to the end
    return *s;
}

// OpenSSL's own exit handler frees its global locks and per-thread lists
// while threads the program leaves running at its end may still be inside
// OpenSSL: an RTP session's detached receive threads free the session as
// the last of them leaves, and their thread-end cleanup of OpenSSL's
// per-thread state takes those locks after the session's owner has seen it
// gone and the program has gone on to exit. The library is set up without
// that handler, at start-up so that no earlier use sets it up with it; its
// state lives to the end, like the contexts, and the system takes it back.
[[maybe_unused]] const bool g_noExitHandler =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

std::once_flag g_initialiseOnce;
// Set only after initialiseOnce has returned, so a thread that reads true also sees finished
// contexts.
std::atomic<bool> g_initialised{false};

// Each call of SSL_CTX_get_ex_new_index reserves another slot. The static keeps one for the
// process, so that loadSystemRootStore writes the flags where contextFlags reads them.
int flagsIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The flags are stored as the pointer value itself, not behind it, so there is nothing to allocate
// or free. A context that never had any set yields a null pointer and therefore 0.
unsigned contextFlags(SSL_CTX* context) {
    if (!context) return 0;
    return static_cast<unsigned>(
        reinterpret_cast<uintptr_t>(SSL_CTX_get_ex_data(context, flagsIndex())));
}

// Text beyond 255 characters is cut off, and a null name gives an empty string. The result is for
// log lines, not for comparing names.
std::string oneLineName(X509_NAME* name) {
    char text[256];
    text[0] = 0;
    if (name) X509_NAME_oneline(name, text, sizeof text);
    return text;
}

// Reports the newest entry of this thread's error queue, then empties the queue, so that an old
// error can't turn up in a later message. A second call in a row has nothing left to report.
std::string lastErrorText() {
    char text[256];
    ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
    ERR_clear_error();
    return text;
}

// OpenSSL calls this during chain verification, with preverifyOk 0 for each problem it finds. The
// connection is reached through the store context, and its SSL_CTX supplies the flags that
// loadSystemRootStore stored.
int verifyCallback(int preverifyOk, X509_STORE_CTX* storeContext) {
    SSL* connection = static_cast<SSL*>(
        X509_STORE_CTX_get_ex_data(storeContext, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const unsigned flags = connection ? contextFlags(SSL_get_SSL_CTX(connection)) : 0;
    if (!preverifyOk) {
        X509* certificate = X509_STORE_CTX_get_current_cert(storeContext);
        const int error = X509_STORE_CTX_get_error(storeContext);
        const int depth = X509_STORE_CTX_get_error_depth(storeContext);
        const std::string subject =
            oneLineName(certificate ? X509_get_subject_name(certificate) : nullptr);
        // Here the certificate that matters is the absent one, so the issuer's name is logged too;
        // the subject alone would not tell which certificate to add.
        if (error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT) {
            const std::string issuer =
                oneLineName(certificate ? X509_get_issuer_name(certificate) : nullptr);
            std::fprintf(stderr,
                         "verify: depth %d, certificate subject %s, issuer %s: unable to get "
                         "issuer certificate\n",
                         depth, subject.c_str(), issuer.c_str());
        } else {
            std::fprintf(stderr, "verify: depth %d, certificate subject %s: %s\n", depth,
                         subject.c_str(), X509_verify_cert_error_string(error));
        }
    }
    // Without VERIFY_FAIL_HANDSHAKE a failed check is only logged: returning 1 lets verification
    // and the handshake go on. With the flag, OpenSSL's own verdict is passed through and a 0
    // stops the handshake.
    return (flags & VERIFY_FAIL_HANDSHAKE) ? preverifyOk : 1;
}

// The issuer of certificate, looked up by name in the chain the peer sent.
OCSP_CERTID* ocspCertificateId(SSL* connection, X509* certificate) {
    // The chain belongs to the connection and must not be freed here.
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(connection);
    if (!chain) {
        std::fprintf(stderr, "failed to get perr certificate chain\n");
        return nullptr;
    }
    X509_NAME* issuerName = X509_get_issuer_name(certificate);
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* candidate = sk_X509_value(chain, i);
        if (X509_NAME_cmp(X509_get_subject_name(candidate), issuerName) != 0) continue;
        // The id is formed from the issuer's name and key, so the issuer's certificate is needed,
        // not just its name. The null digest selects SHA-1. The first certificate with a fitting
        // subject decides, and the caller owns the returned id.
        OCSP_CERTID* id = OCSP_cert_to_id(nullptr, certificate, candidate);
        if (!id) std::fprintf(stderr, "failed to get OCSP id: %s\n", lastErrorText().c_str());
        return id;
    }
    std::fprintf(stderr, "failed to find issuer for %s\n", oneLineName(issuerName).c_str());
    return nullptr;
}

// Judges the stapled OCSP response: 1 accepts the handshake, 0 fails it.
int ocspStatusCallback(SSL* connection, void* argument) {
    // This is the ocspResponderFile given to loadSystemRootStore. Null means that the response is
    // verified against the context's own trust store.
    const char* responderFile = static_cast<const char*>(argument);
    std::unique_ptr<X509, decltype(&X509_free)> peer(SSL_get1_peer_certificate(connection),
                                                     X509_free);
    if (!peer) {
        std::fprintf(stderr, "OCSP: no peer certificate\n");
        return 0;
    }
    const std::string subject = oneLineName(X509_get_subject_name(peer.get()));
    const unsigned char* stapled = nullptr;
    // The bytes remain the connection's property. When nothing was stapled the length is -1, which
    // the next test covers along with an empty response.
    const long stapledLength = SSL_get_tlsext_status_ocsp_resp(connection, &stapled);
    if (!stapled || stapledLength <= 0) {
        std::fprintf(stderr, "No OCSP response: %s\n", subject.c_str());
        return 0;
    }
    // Parsing moves stapled past the bytes it has read, so the pointer no longer marks the start
    // of the response afterwards.
    std::unique_ptr<OCSP_RESPONSE, decltype(&OCSP_RESPONSE_free)> response(
        d2i_OCSP_RESPONSE(nullptr, &stapled, stapledLength), OCSP_RESPONSE_free);
    if (!response) {
        std::fprintf(stderr, "OCSP response parse error: %s: subject = %s\n",
                     lastErrorText().c_str(), subject.c_str());
        return 0;
    }
    std::unique_ptr<OCSP_BASICRESP, decltype(&OCSP_BASICRESP_free)> basic(
        OCSP_response_get1_basic(response.get()), OCSP_BASICRESP_free);
    if (!basic) {
        std::fprintf(stderr, "OCSP failed to get basic: %s: subject = %s\n",
                     lastErrorText().c_str(), subject.c_str());
        return 0;
    }
    // Owns a store only when a responder file is given. The plain pointer store below then refers
    // to it, and otherwise to the context's store, which must not be freed here. Declared at this
    // level so that it outlives OCSP_basic_verify.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> ownStore(nullptr, X509_STORE_free);
    X509_STORE* store = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(connection));
    if (responderFile) {
        // The file's certificates replace the context's trust for this check; they are not added
        // to it. The file is read anew on each call of the callback.
        ownStore.reset(X509_STORE_new());
        if (!ownStore) {
            std::fprintf(stderr, "OCSP no cert store: %s: subject = %s\n", lastErrorText().c_str(),
                         subject.c_str());
            return 0;
        }
        std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(responderFile, "r"), BIO_free);
        if (!file) {
            std::fprintf(stderr, "Failed to open file\n");
            return 0;
        }
        while (X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
            // The store takes its own reference, so ours is released straight away.
            X509_STORE_add_cert(ownStore.get(), certificate);
            X509_free(certificate);
        }
        // Running off the end of the PEM file leaves an error in the queue, which would otherwise
        // be mistaken for the cause of a later failure.
        ERR_clear_error();
        store = ownStore.get();
    }
    // The signature is checked before any status is read, so that the steps below work on a
    // verified response. The test is <= 0 because failure may be reported as 0 or as a negative
    // value.
    if (OCSP_basic_verify(basic.get(), SSL_get_peer_cert_chain(connection), store, 0) <= 0) {
        std::fprintf(stderr, "OCSP basic check failed: %s: subject = %s\n", lastErrorText().c_str(),
                     subject.c_str());
        return 0;
    }
    std::unique_ptr<OCSP_CERTID, decltype(&OCSP_CERTID_free)> id(
        ocspCertificateId(connection, peer.get()), OCSP_CERTID_free);
    if (!id) return 0;
    int status = -1, reason = -1;
    // These will point into basic, so they are not freed and hold only as long as it does.
    ASN1_GENERALIZEDTIME *revokedAt = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
    if (OCSP_resp_find_status(basic.get(), id.get(), &status, &reason, &revokedAt, &thisUpdate,
                              &nextUpdate) != 1) {
        std::fprintf(stderr, "OCSP failed to get status: %s: subject = %s\n",
                     lastErrorText().c_str(), subject.c_str());
        return 0;
    }
    // Allows 5 seconds of clock difference and an age of 3600 seconds at most. A response whose
    // thisUpdate lies two hours back is 7200 seconds old and fails, even if its nextUpdate is
    // still to come.
    if (OCSP_check_validity(thisUpdate, nextUpdate, 5, 3600) != 1) {
        std::fprintf(stderr, "OCSP failed validity check: %s: subject = %s\n",
                     lastErrorText().c_str(), subject.c_str());
        return 0;
    }
    if (status == V_OCSP_CERTSTATUS_REVOKED) {
        std::fprintf(stderr, "OCSP certficate revoked: subject = %s\n", subject.c_str());
        return 0;
    }
    std::fprintf(stdout, "OCSP check passed: subject = %s\n", subject.c_str());
    return 1;
}

}  // namespace

// A certificate for DTLS when the user has no key pair of their own: DTLS-SRTP
// peers authenticate each other by fingerprint, so a per-process self-signed
// certificate serves.
bool useEphemeralCertificate(SSL_CTX* context) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    if (!key || !certificate) return false;
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // With the top bit cleared the serial stays a positive number in at most eight octets; DER
    // would otherwise need a leading zero octet. A first byte of 0xFF becomes 0x7F.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // Versions are counted from zero, so 2 means X.509 v3.
    X509_set_version(certificate.get(), 2);
    // Starting a day in the past lets a peer whose clock runs up to 24 hours behind still find the
    // certificate valid.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("dtls-srtp"), -1, -1, 0);
    // Issuer and subject being equal is what makes it self-signed in name. The name has to be
    // filled in before this line, because it is copied as it stands.
    X509_set_issuer_name(certificate.get(), name);
    // Signing comes last because the signature covers all the fields set above; changing one
    // afterwards would invalidate it.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) return false;
    // The context takes its own references, so both smart pointers may let go on return.
    return SSL_CTX_use_certificate(context, certificate.get()) == 1 &&
           SSL_CTX_use_PrivateKey(context, key.get()) == 1;
}

namespace {

// Tries the pair on the TLS context first and touches the DTLS context only after it matched
// there. Each failure just leaves its flag false, and initialiseOnce reads pairMatches to decide
// about the substitute certificate.
void loadClientIdentity(ModuleState& s) {
    if (s.privateKeyFile.empty() || s.certificateFile.empty()) return;
    s.keyLoaded =
        SSL_CTX_use_PrivateKey_file(s.tls, s.privateKeyFile.c_str(), SSL_FILETYPE_PEM) == 1;
    s.chainLoaded = SSL_CTX_use_certificate_chain_file(s.tls, s.certificateFile.c_str()) == 1;
    if (s.keyLoaded && s.chainLoaded) s.pairMatches = SSL_CTX_check_private_key(s.tls) == 1;
    if (s.pairMatches) {
        // The chain stops at the first step that fails and turns pairMatches back to false, so the
        // DTLS context then gets the self-signed certificate although the TLS context keeps the
        // loaded pair.
        s.pairMatches =
            SSL_CTX_use_PrivateKey_file(s.dtls, s.privateKeyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
            SSL_CTX_use_certificate_chain_file(s.dtls, s.certificateFile.c_str()) == 1 &&
            SSL_CTX_check_private_key(s.dtls) == 1;
    }
    ERR_clear_error();  // missing files are no error
}

// Runs at most once to completion, under g_initialiseOnce. The library is set up first, then
// contexts, paths and options, then the identity, and the system roots last. Only a failure to
// create a context makes it return false.
bool initialiseOnce(bool useWindowsCertificateServices, bool useClientCertificateEngine,
                    const char* applicationDataFolder) {
    ModuleState& s = state();
    // OpenSSL 3 does not publish its processor-capability vector.
    vn_stdout_printf("Using %s  (caps 0x%0X)\n", OpenSSL_version(OPENSSL_VERSION), 0u);
    vn_stdout_printf("Using 0x%0X\n", static_cast<unsigned>(OpenSSL_version_num()));
    // Has to precede the first SSL_CTX_new, which would otherwise set the library up with its
    // defaults, including reading the OpenSSL configuration file.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                         OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT,
                     nullptr);

    s.dtls = SSL_CTX_new(DTLS_method());
    s.tls = SSL_CTX_new(TLS_method());
    if (!s.dtls || !s.tls) {
        std::fprintf(stderr, "Ssl::initialise: cannot create contexts: %s\n",
                     lastErrorText().c_str());
        return false;
    }
    // With a null or empty folder both paths stay empty, and loadClientIdentity returns at once.
    if (applicationDataFolder && *applicationDataFolder) {
        const std::string folder = applicationDataFolder;
        // The folder is expected without a closing slash: "/srv/app" gives "/srv/app/privkey.pem".
        s.privateKeyFile = folder + "/privkey.pem";
        s.certificateFile = folder + "/cacert.pem";
    }

    // OpenSSL's defaults for ciphers and security level; no compression;
    // automatic (>= 2048-bit) Diffie-Hellman groups.
    SSL_CTX_set_min_proto_version(s.tls, TLS1_2_VERSION);
    SSL_CTX_set_options(s.tls, SSL_OP_NO_COMPRESSION | SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS);
    SSL_CTX_set_dh_auto(s.tls, 1);
    SSL_CTX_set_options(s.dtls, SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_dh_auto(s.dtls, 1);
    // A datagram has to be taken in one read, since whatever part of it is left unread is lost.
    SSL_CTX_set_read_ahead(s.dtls, 1);

    loadClientIdentity(s);
    // Must follow loadClientIdentity, which settles pairMatches. Failure is logged but does not
    // stop initialisation, so TLS stays usable.
    if (!s.pairMatches && !useEphemeralCertificate(s.dtls)) {
        std::fprintf(stderr, "Ssl::initialise: no certificate for DTLS: %s\n",
                     lastErrorText().c_str());
    }
    if (useClientCertificateEngine) {
        std::fprintf(
            stdout, "Ssl::initialise: no client certificate engine here; using %s\n",
            s.certificateFile.empty() ? "no client certificate" : s.certificateFile.c_str());
    }
    // Passes s.tls directly because tlsContext() still returns null at this point. With flags 0,
    // verifyCallback only logs problems and no OCSP response is asked for.
    if (useWindowsCertificateServices) loadSystemRootStore(s.tls, 0, nullptr);
    return true;
}

}  // namespace

// The first call decides: later ones ignore their arguments and return the stored outcome, and
// callers arriving meanwhile wait for it. An attempt that returned false is not repeated.
bool initialise(bool useWindowsCertificateServices, bool useClientCertificateEngine,
                const char* applicationDataFolder) {
    bool ok = true;
    std::call_once(g_initialiseOnce, [&] {
        ok = initialiseOnce(useWindowsCertificateServices, useClientCertificateEngine,
                            applicationDataFolder);
        g_initialised = ok;
    });
    return ok && g_initialised;
}

bool isInitialised() {
    return g_initialised;
}
// The context is lent without an extra reference, so callers must not free it. The same goes for
// dtlsContext.
SSL_CTX* tlsContext() {
    return g_initialised ? state().tls : nullptr;
}
SSL_CTX* dtlsContext() {
    return g_initialised ? state().dtls : nullptr;
}

// A null context selects the module's own TLS context, which exists only after initialise. The
// caller owns the returned connection.
SSL* createTlsConnection(SSL_CTX* context) {
    SSL_CTX* use = context ? context : tlsContext();
    if (!use) {
        std::fprintf(stderr, "Ssl::createTlsConnection: no context (Ssl::initialise not run)\n");
        return nullptr;
    }
    SSL* connection = SSL_new(use);
    // A server staples a response only if the client asks, so each connection has to request it;
    // ocspStatusCallback then judges the answer. The request is made only for a context passed in
    // by the caller whose flags include VERIFY_OCSP_STATUS.
    if (connection && context && (contextFlags(context) & VERIFY_OCSP_STATUS))
        SSL_set_tlsext_status_type(connection, TLSEXT_STATUSTYPE_ocsp);
    return connection;
}

// Copies the system's roots into the context's store, then switches on peer verification and
// records the flags. Call it before creating connections, since SSL_new copies the verify mode and
// callback from the context. An early failure leaves the verify settings as they were.
bool loadSystemRootStore(SSL_CTX* context, unsigned verificationFlags,
                         const char* ocspResponderFile) {
    X509_STORE* store = context ? SSL_CTX_get_cert_store(context) : nullptr;
    if (!store) {
        std::fprintf(stderr, "Failed to get cert store\n");
        return false;
    }
    PlatformCrypto::CertificateStore* system = PlatformCrypto::openSystemStore("ROOT");
    if (!system) {
        std::fprintf(stderr, "Failed to open windows cert store\n");
        return false;
    }
    // The entry just handled is passed back to obtain the next one, so it serves as the cursor,
    // and the loop ends on null.
    for (const PlatformCrypto::EncodedCertificate* encoded =
             PlatformCrypto::enumCertificatesInStore(system, nullptr);
         encoded; encoded = PlatformCrypto::enumCertificatesInStore(system, encoded)) {
        // d2i_X509 advances the pointer it is given, so it gets a local one.
        const unsigned char* der = encoded->der.data();
        X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(encoded->der.size()));
        if (!certificate) continue;  // skip what does not decode
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
    }
    PlatformCrypto::closeStore(system);
    // Entries that did not decode leave errors in the queue; they are dropped so that the message
    // below can only show its own cause.
    ERR_clear_error();
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE, verifyCallback);
    // The number itself is stored as the pointer value, in the form contextFlags turns back.
    if (SSL_CTX_set_ex_data(context, flagsIndex(),
                            reinterpret_cast<void*>(uintptr_t{verificationFlags})) != 1) {
        std::fprintf(stderr, "Failed to set ex data: %s\n", lastErrorText().c_str());
        return false;
    }
    if (verificationFlags & VERIFY_OCSP_STATUS) {
        SSL_CTX_set_tlsext_status_cb(context, ocspStatusCallback);
        // OpenSSL keeps the pointer, not a copy of the text, and hands it to ocspStatusCallback
        // during handshakes. The caller's string must therefore stay valid for as long as the
        // context is in use.
        SSL_CTX_set_tlsext_status_arg(context, const_cast<char*>(ocspResponderFile));
    }
    return true;
}

// Changes only the trust store. The verify mode, callback and flags stay as they are, so this does
// not by itself turn verification on.
bool addTrustedCertificates(SSL_CTX* context, const char* pemFile) {
    X509_STORE* store = context ? SSL_CTX_get_cert_store(context) : nullptr;
    if (!store || !pemFile) return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(pemFile, "r"), BIO_free);
    if (!file) {
        std::fprintf(stderr, "Ssl::addTrustedCertificates: cannot open %s\n", pemFile);
        return false;
    }
    int added = 0;
    while (X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
        // The comparison adds 1 or 0. One certificate refused out of three still leaves 2, and the
        // function returns true; a file without any readable certificate gives false.
        added += X509_STORE_add_cert(store, certificate) == 1;
        X509_free(certificate);
    }
    ERR_clear_error();
    return added > 0;
}

bool enableClientCertificateEngine(SSL_CTX*) {
    return false;
}

// Reads the certificate file afresh rather than asking the TLS context, so it works even if the
// key did not load, but it needs the path set by initialise. The buffer is written only when the
// result is true.
bool readClientCertificateXmppAddress(char* buffer, size_t size) {
    const char* file = getCertificateFile();
    if (!file || !buffer || size == 0) return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file, "r"), BIO_free);
    if (!bio) return false;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    ERR_clear_error();
    if (!certificate) return false;
    GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr));
    if (!names) return false;
    ASN1_OBJECT* xmppAddr = OBJ_txt2obj("1.3.6.1.5.5.7.8.5", 1);
    bool found = false;
    // Testing xmppAddr in the condition skips the loop if the object could not be made, while the
    // clean-up below still runs.
    for (int i = 0; xmppAddr && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type != GEN_OTHERNAME || OBJ_cmp(name->d.otherName->type_id, xmppAddr) != 0)
            continue;
        const ASN1_TYPE* value = name->d.otherName->value;
        if (!value || value->type != V_ASN1_UTF8STRING) continue;
        const ASN1_STRING* text = value->value.utf8string;
        const int length = ASN1_STRING_length(text);
        if (length > 0) {
            const size_t copy = std::min(static_cast<size_t>(length), size - 1);
            std::memcpy(buffer, ASN1_STRING_get0_data(text), copy);
            buffer[copy] = 0;
            found = true;
        }
        // The first xmppAddr holding a UTF8String ends the search, even when it is empty, in which
        // case found stays false.
        break;
    }
    ASN1_OBJECT_free(xmppAddr);
    GENERAL_NAMES_free(names);
    return found;
}

// The pointer refers to the string inside the module state, which is never released, so callers
// may keep it after initialise but must not free it. The path may name a file that does not exist.
const char* getCertificateFile() {
    return state().certificateFile.empty() ? nullptr : state().certificateFile.c_str();
}
const char* getPrivateKeyFile() {
    return state().privateKeyFile.empty() ? nullptr : state().privateKeyFile.c_str();
}
// False also when the pair was accepted for TLS but could not be set up for DTLS.
bool isKeyPairLoaded() {
    return state().pairMatches;
}

}  // namespace Ssl
