// One Ssl::initialise per test process: an application-data folder holding
// the client's "privkey.pem" and "cacert.pem" (with an xmppAddr), and a
// system root store made of a test CA (plus one block that does not decode).
#pragma once

#include "common/vn_ssl/tests/test_certificates.h"

#include <string>

namespace TestEnv {

struct Environment {
    std::string folder;  // application data; removed at exit
    TestCerts::Key caKey;
    TestCerts::Cert ca;
    TestCerts::Cert clientCertificate;
    std::string caFile;  // PEM of ca
};

// Runs Ssl::initialise the first time; the same environment afterwards.
const Environment& ensureInitialised();

// A server certificate for host signed by the environment's CA.
TestCerts::Cert serverCertificate(const char* host, EVP_PKEY* key);

}  // namespace TestEnv
