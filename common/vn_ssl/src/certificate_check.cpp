// Chain check of a server certificate, mapped onto the statuses the user
// interface knows.
#include "common/vn_ssl/src/certificate_checks.h"

#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace Ssl {

certificateStatus certificateStatusFromVerifyError(int error) {
    switch (error) {
        case X509_V_OK:
            return CERT_VALID;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            return CERT_SELF_SIGNED;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            return CERT_UNABLE_TO_GET_ISSUER;
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
            return CERT_UNABLE_TO_DECRYPT_SIGNATURE;
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return CERT_UNABLE_TO_DECODE_ISSUER_KEY;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
            return CERT_SIGNATURE_FAILED;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return CERT_EXPIRED;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return CERT_NOT_YET_VALID;
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
            return CERT_BAD_NOT_BEFORE;
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return CERT_BAD_NOT_AFTER;
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            return CERT_CA_NOT_FOUND;
        case X509_V_ERR_INVALID_PURPOSE:
            return CERT_INVALID_PURPOSE;
        case X509_V_ERR_INVALID_CA:
            return CERT_INVALID_CA;
        case X509_V_ERR_CERT_REJECTED:
            return CERT_REJECTED;
        case X509_V_ERR_CERT_UNTRUSTED:
            return CERT_UNTRUSTED;
        case X509_V_ERR_CERT_CHAIN_TOO_LONG:
            return CERT_CHAIN_TOO_LONG;
        default:
            return CERT_OTHER_REASON;
    }
}

certificateStatus verifyCertificateChain(X509_STORE* store, X509* certificate,
                                         STACK_OF(X509) * untrusted) {
    if (!certificate) return CERT_NO_CERTIFICATE;
    // A certificate that issued itself is reported as such even when the
    // store trusts it: the user should know the server vouches for itself.
    if (X509_check_issued(certificate, certificate) == X509_V_OK) return CERT_SELF_SIGNED;
    if (!store) return CERT_NO_STORE;
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    if (!context) return CERT_STORE_ERROR;
    certificateStatus status = CERT_STORE_ERROR;
    // Only a certificate fit for a TLS server passes: one issued for client
    // authentication or e-mail alone must not vouch for a server.
    if (X509_STORE_CTX_init(context, store, certificate, untrusted) == 1 &&
        X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER) == 1) {
        status = X509_verify_cert(context) == 1
                     ? CERT_VALID
                     : certificateStatusFromVerifyError(X509_STORE_CTX_get_error(context));
    }
    X509_STORE_CTX_free(context);
    return status;
}

certificateStatus verifyPeerCertificate(SSL* connection) {
    if (!connection) return CERT_NO_CERTIFICATE;
    X509* certificate = SSL_get1_peer_certificate(connection);
    if (!certificate) return CERT_NO_CERTIFICATE;
    X509_STORE* store = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(connection));
    const certificateStatus status =
        verifyCertificateChain(store, certificate, SSL_get_peer_cert_chain(connection));
    X509_free(certificate);
    return status;
}

}  // namespace Ssl
