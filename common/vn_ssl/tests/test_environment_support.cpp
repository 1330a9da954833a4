/*
 * Builds the fixture the vn_ssl tests share: a temporary folder holding a generated CA, a client
 * key pair and a root bundle, on which Ssl::initialise is then run. The order matters, because the
 * files and the root store path must be in place before Ssl::initialise reads them. The
 * environment stays allocated until the process ends, since an exit handler still needs its folder
 * name. Server certificates made later are signed with the same CA key, so the client contexts
 * trust them.
 */
#include "common/vn_ssl/tests/test_environment.h"

#include "common/vn_environment/vn_mutex.h"
#include "common/vn_ssl/vn_ssl.h"
#include "platform/crypto/system_certificate_store.h"
#include "tools/test_support/local_service.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace TestEnv {

namespace {

Environment* g_environment = nullptr;

void removeFolder() {
    if (g_environment && !g_environment->folder.empty()) {
        std::error_code ignored;
        // This runs from std::atexit, where an escaping exception would end in std::terminate, so
        // the overload that reports through an error code is used.
        std::filesystem::remove_all(g_environment->folder, ignored);
    }
}

Environment* build() {
    // As the client does at start-up: every lock of the module is checked.
    vn_mutex_set_debugging(true);
    vn_mutex_set_order_checking(true);
    auto* e = new Environment;
    e->folder = TestSupport::makeTempFolder("vn-ssl-");
    e->caKey = TestCerts::makeKey();
    TestCerts::CertSpec caSpec;
    caSpec.commonName = "vn_ssl Test CA";
    caSpec.isCa = true;
    e->ca = TestCerts::makeCertificate(caSpec, e->caKey.get());
    e->caFile = e->folder + "/test-ca.pem";
    TestCerts::writePem(e->caFile, e->ca.get());

    // The root bundle: one block that is no certificate, then the CA.
    const std::string bundle = e->folder + "/roots.pem";
    if (FILE* f = std::fopen(bundle.c_str(), "w")) {
        std::fputs(
            "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n",
            f);
        std::fclose(f);
    }
    TestCerts::writePem(bundle, e->ca.get());
    // Must come before Ssl::initialise, whose first argument asks it to trust the system store.
    PlatformCrypto::setRootStoreFile(bundle);

    TestCerts::Key clientKey = TestCerts::makeKey();
    TestCerts::CertSpec clientSpec;
    clientSpec.commonName = "alice";
    // Two addresses, so that a test can tell that the first one is picked.
    clientSpec.altNames = {{TestCerts::NameKind::XmppAddr, "alice@example.test"},
                           {TestCerts::NameKind::XmppAddr, "bob@example.test"}};
    clientSpec.issuer = e->ca.get();
    clientSpec.issuerKey = e->caKey.get();
    e->clientCertificate = TestCerts::makeCertificate(clientSpec, clientKey.get());
    TestCerts::writeKeyPem(e->folder + "/privkey.pem", clientKey.get());
    // The client certificate goes in first and the CA after it, because the xmppAddr is read from
    // the first certificate of the file.
    TestCerts::writePem(e->folder + "/cacert.pem", e->clientCertificate.get());
    TestCerts::writePem(e->folder + "/cacert.pem", e->ca.get());

    Ssl::initialise(true, false, e->folder.c_str());
    return e;
}

}  // namespace

const Environment& ensureInitialised() {
    // The initialiser of a function-local static runs once, even when several threads arrive
    // together.
    static Environment* environment = [] {
        g_environment = build();
        std::atexit(removeFolder);
        return g_environment;
    }();
    return *environment;
}

TestCerts::Cert serverCertificate(const char* host, EVP_PKEY* key) {
    const Environment& e = ensureInitialised();
    TestCerts::CertSpec spec;
    spec.commonName = host;
    spec.altNames = {{TestCerts::NameKind::Dns, host}};
    spec.issuer = e.ca.get();
    spec.issuerKey = e.caKey.get();
    return TestCerts::makeCertificate(spec, key);
}

}  // namespace TestEnv
