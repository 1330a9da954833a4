// DTLS-SRTP endpoint over a Chunk BIO pair, and the process-wide thread that
// gives handshaking endpoints the chance to retransmit.
#include "common/vn_ssl/dtls_srtp.h"

#include "common/vn_environment/vn_environment.h"
#include "common/vn_environment/vn_mutex.h"
#include "common/vn_ssl/src/chunk_bio.h"
#include "common/vn_ssl/vn_ssl.h"
#include "platform/annotations/thread_annotations.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

namespace Ssl {

namespace {

constexpr long kDtlsMtu = 1000;
constexpr size_t kRecordHeaderLength = 13;
constexpr uint8_t kApplicationDataRecord = 23;
constexpr uint32_t kRetransmitIntervalMs = 500;
const char kSrtpProfiles[] = "SRTP_AES128_CM_SHA1_80";
const char kExporterLabel[] = "EXTRACTOR-dtls_srtp";

class DtlsSrtp;

// Lives until the process ends (the thread never stops), so it is never
// destroyed; the lock admits its owner again because handlers that run under
// it may feed another endpoint.
struct RetransmitState {
    VnNamedMutex retransmitSetMutex{"retransmitSetMutex"};
    std::set<DtlsSrtp*> handshaking VN_GUARDED_BY(retransmitSetMutex);
    std::atomic<unsigned long> created{0};
};

RetransmitState* g_retransmit = nullptr;
std::once_flag g_retransmitOnce;

void dtlsRetransmitThread(void*);

RetransmitState& retransmit() {
    std::call_once(g_retransmitOnce, [] {
        g_retransmit = new RetransmitState;
        if (!g_retransmit->retransmitSetMutex.handle() ||
            !vn_thread_start(dtlsRetransmitThread, nullptr))
            std::fprintf(stderr,
                         "Ssl::createDtlsSrtp: cannot start the DTLS retransmission thread\n");
    });
    return *g_retransmit;
}

// The peer's certificate is self-signed and vouched for only by the
// fingerprint its signalling carries, which the owner compares after the
// handshake; the chain is therefore not judged here. What matters is that the
// peer must present one in either role.
int acceptPeerCertificate(int, X509_STORE_CTX*) {
    return 1;
}

// True when data is a sequence of whole DTLS records (empty passes).
bool holdsWholeRecords(const uint8_t* data, size_t length) {
    size_t at = 0;
    while (at < length) {
        if (length - at < kRecordHeaderLength) return false;
        const size_t body = (size_t{data[at + 11]} << 8) | data[at + 12];
        if (length - at - kRecordHeaderLength < body) return false;
        at += kRecordHeaderLength + body;
    }
    return true;
}

class DtlsSrtp final : public DtlsSrtpInterface {
public:
    explicit DtlsSrtp(DtlsSrtpEventHandler& handler) : m_handler(handler) {}

    ~DtlsSrtp() override {
        if (g_retransmit) {
            VnNamedMutexLock hold(g_retransmit->retransmitSetMutex);
            g_retransmit->handshaking.erase(this);
            SSL_free(m_connection);  // frees the inner BIO with it
            m_connection = nullptr;
        } else {
            SSL_free(m_connection);
        }
        BIO_free(m_outer);
    }

    bool open() {
        SSL_CTX* context = dtlsContext();
        if (!context) {
            std::fprintf(stderr,
                         "Ssl::createDtlsSrtp: no DTLS context (Ssl::initialise not run)\n");
            return false;
        }
        m_connection = SSL_new(context);
        if (!m_connection) return false;
        // OpenSSL returns 0 on success here.
        if (SSL_set_tlsext_use_srtp(m_connection, kSrtpProfiles) != 0) return false;
        BIO* inner = nullptr;
        if (!createChunkBioPair(&m_outer, &inner)) return false;
        SSL_set_bio(m_connection, inner, inner);
        SSL_set_verify(m_connection, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       acceptPeerCertificate);
        SSL_set_options(m_connection, SSL_OP_NO_QUERY_MTU);
        SSL_set_mtu(m_connection, kDtlsMtu);
        BIO_set_callback_arg(inner, reinterpret_cast<char*>(this));
        BIO_set_callback_ex(inner, innerBioCallback);
        return true;
    }

    int setCipherList() override {
        return SSL_set_cipher_list(m_connection, OSSL_default_cipher_list());
    }

    int readOutgoing(uint8_t* buffer, size_t size) override {
        if (!buffer || size == 0) return 0;
        const int n =
            BIO_read(m_outer, buffer, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
        return n > 0 ? n : 0;
    }

    void receive(const uint8_t* data, size_t length) override {
        if ((length > 0 && !data) || length > INT32_MAX) return;
        if (!holdsWholeRecords(data, length)) return;
        if (length > 0 && BIO_write(m_outer, data, static_cast<int>(length)) <= 0) return;
        RetransmitState& state = retransmit();
        bool report = false;
        {
            VnNamedMutexLock hold(state.retransmitSetMutex);
            if (handshakeStep()) {
                state.handshaking.erase(this);
                report = !m_handshakeReported;
                // A completed endpoint only reads when asked to; records other
                // than application data are processed here so that a peer
                // which lost our last flight gets it again (and garbage does
                // not pile up).
                if (!report && length > 0 && data[0] != kApplicationDataRecord)
                    processPendingRecords();
                m_handshakeReported = true;
            }
        }
        // Last touch of this object: the handler may destroy the endpoint.
        if (report) m_handler.handshakeComplete();
    }

    void startClient() override { start(true); }
    void startServer() override { start(false); }

    int getSrtpKeys(SrtpKeyMaterial* local, SrtpKeyMaterial* remote) override {
        VnNamedMutexLock hold(retransmit().retransmitSetMutex);
        if (!SSL_is_init_finished(m_connection)) return SRTP_PROFILE_NONE;
        const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(m_connection);
        if (!profile || profile->id != SRTP_AES128_CM_SHA1_80) return SRTP_PROFILE_NONE;
        uint8_t material[60];
        if (SSL_export_keying_material(m_connection, material, sizeof material, kExporterLabel,
                                       sizeof kExporterLabel - 1, nullptr, 0, 0) != 1) {
            ERR_clear_error();
            return SRTP_PROFILE_NONE;
        }
        // RFC 5764 4.2: client key, server key, client salt, server salt.
        SrtpKeyMaterial client{}, server{};
        std::memcpy(client.key, material, 16);
        std::memcpy(server.key, material + 16, 16);
        std::memcpy(client.salt, material + 32, 14);
        std::memcpy(server.salt, material + 46, 14);
        OPENSSL_cleanse(material, sizeof material);
        if (local) *local = m_client ? client : server;
        if (remote) *remote = m_client ? server : client;
        OPENSSL_cleanse(&client, sizeof client);
        OPENSSL_cleanse(&server, sizeof server);
        return SRTP_PROFILE_AES128_CM_SHA1_80;
    }

    int readApplicationData(uint8_t* buffer, size_t size) override {
        if (!buffer || size == 0) return 0;
        // The retransmission thread may be stepping this connection.
        VnNamedMutexLock hold(retransmit().retransmitSetMutex);
        const int n =
            SSL_read(m_connection, buffer, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
        if (n > 0) return n;
        const int error = SSL_get_error(m_connection, n);
        ERR_clear_error();
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ||
                       error == SSL_ERROR_ZERO_RETURN
                   ? 0
                   : -1;
    }

    bool writeApplicationData(const uint8_t* data, size_t length) override {
        if (!data || length == 0 || length > INT32_MAX) return false;
        VnNamedMutexLock hold(retransmit().retransmitSetMutex);
        const bool ok = SSL_write(m_connection, data, static_cast<int>(length)) > 0;
        if (!ok) ERR_clear_error();
        return ok;
    }

    bool peerFingerprintSha256(uint8_t out[32]) override {
        return peerDigest(EVP_sha256(), out, 32);
    }
    bool peerFingerprintMd5(uint8_t out[16]) override { return peerDigest(EVP_md5(), out, 16); }

    // One handshake step; true when the handshake is done. Caller holds
    // retransmitSetMutex.
    bool handshakeStep() {
        if (!m_started) return false;
        const int rc = SSL_do_handshake(m_connection);
        if (rc != 1) ERR_clear_error();
        return rc == 1;
    }

private:
    void processPendingRecords() {
        unsigned char byte;
        if (SSL_peek(m_connection, &byte, 1) <= 0) ERR_clear_error();
    }

    static long innerBioCallback(BIO* bio, int operation, const char*, size_t, int, long, int ret,
                                 size_t*) {
        if (operation == (BIO_CB_WRITE | BIO_CB_RETURN) && ret > 0) {
            auto* self = reinterpret_cast<DtlsSrtp*>(BIO_get_callback_arg(bio));
            if (self) self->m_handler.outgoingDataReady();
        }
        return ret;
    }

    void start(bool client) {
        RetransmitState& state = retransmit();
        VnNamedMutexLock hold(state.retransmitSetMutex);
        m_client = client;
        m_started = true;
        if (client) {
            SSL_set_connect_state(m_connection);
        } else {
            SSL_set_accept_state(m_connection);
        }
        state.handshaking.insert(this);
        handshakeStep();  // a client writes its first flight now
    }

    bool peerDigest(const EVP_MD* digest, uint8_t* out, unsigned expected) {
        if (!out) return false;
        VnNamedMutexLock hold(retransmit().retransmitSetMutex);
        X509* peer = SSL_get0_peer_certificate(m_connection);
        if (!peer) return false;
        unsigned length = 0;
        unsigned char value[EVP_MAX_MD_SIZE];
        if (X509_digest(peer, digest, value, &length) != 1 || length != expected) return false;
        std::memcpy(out, value, length);
        return true;
    }

    DtlsSrtpEventHandler& m_handler;  // owned by the endpoint's owner
    bool m_handshakeReported = false;
    bool m_client = false;
    bool m_started = false;
    SSL* m_connection = nullptr;
    BIO* m_outer = nullptr;
};

void dtlsRetransmitThread(void*) {
    RetransmitState& state = *g_retransmit;
    for (;;) {
        {
            VnNamedMutexLock hold(state.retransmitSetMutex);
            // Completion is reported by receive(); a step here only lets
            // OpenSSL's timer resend the last flight.
            for (DtlsSrtp* endpoint : state.handshaking) endpoint->handshakeStep();
        }
        vn_sleep(kRetransmitIntervalMs);
    }
}

bool localDigest(const EVP_MD* digest, uint8_t* out, unsigned expected) {
    SSL_CTX* context = dtlsContext();
    X509* certificate = context ? SSL_CTX_get0_certificate(context) : nullptr;
    unsigned length = 0;
    unsigned char value[EVP_MAX_MD_SIZE];
    const bool ok = out && certificate && X509_digest(certificate, digest, value, &length) == 1 &&
                    length == expected;
    std::fprintf(stdout, ok ? "Load localCertificate success\n" : "Load localCertificate fail\n");
    if (ok) std::memcpy(out, value, length);
    return ok;
}

}  // namespace

std::unique_ptr<DtlsSrtpInterface> createDtlsSrtp(DtlsSrtpEventHandler& handler) {
    retransmit();
    std::unique_ptr<DtlsSrtp> endpoint(new (std::nothrow) DtlsSrtp(handler));
    if (!endpoint || !endpoint->open()) {
        ERR_clear_error();
        return nullptr;
    }
    g_retransmit->created++;
    return endpoint;
}

bool getLocalCertificateFingerprintSha256(uint8_t out[32]) {
    return localDigest(EVP_sha256(), out, 32);
}
bool getLocalCertificateFingerprintMd5(uint8_t out[16]) {
    return localDigest(EVP_md5(), out, 16);
}

}  // namespace Ssl
