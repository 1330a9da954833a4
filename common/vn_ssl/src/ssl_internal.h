// Module-internal helpers shared by the sources and tests of vn_ssl.
#pragma once

#include <openssl/ssl.h>

namespace Ssl {

// Gives context a fresh self-signed P-256 certificate and its key.
bool useEphemeralCertificate(SSL_CTX* context);

}  // namespace Ssl
