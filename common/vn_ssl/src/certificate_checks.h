// Certificate-level halves of the two checks, for the connection-level
// functions of vn_ssl.h and for the module's tests.
#pragma once

#include "common/vn_ssl/vn_ssl.h"

#include <openssl/x509.h>

namespace Ssl {

hostnameValidationResult verifySubjectAltName(const char* hostName, X509* certificate,
                                              bool checkXmppAddress);
hostnameValidationResult verifyCommonName(const char* hostName, X509* certificate);
// SAN first, the common name only when there is no SAN extension.
hostnameValidationResult verifyCertificateHostname(const char* hostName, X509* certificate,
                                                   bool checkXmppAddress);
bool matchHostnamePattern(const char* hostName, const char* pattern);

// Judges certificate against store, with untrusted the chain the peer sent
// (may be null). store null gives CERT_NO_STORE.
certificateStatus verifyCertificateChain(X509_STORE* store, X509* certificate,
                                         STACK_OF(X509) * untrusted);
certificateStatus certificateStatusFromVerifyError(int error);

}  // namespace Ssl
