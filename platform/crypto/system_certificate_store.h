// The system's certificate stores, as the TLS set-up reads them: open one by
// name, enumerate its encoded certificates, close it. "ROOT" is the
// system CA bundle (/etc/ssl/certs/ca-certificates.crt, or OpenSSL's default
// certificate file); no other store exists here: client certificates come
// from PEM files in the application-data folder.
// Owner: the caller of openSystemStore. A store is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PlatformCrypto {

struct CertificateStore;

// DER bytes of one certificate as found in the store (not checked here).
struct EncodedCertificate {
    std::vector<uint8_t> der;
};

// Null when the store does not exist or cannot be read (one line on stderr).
CertificateStore* openSystemStore(const char* name);
// The certificate after previous (null: the first); null after the last.
const EncodedCertificate* enumCertificatesInStore(const CertificateStore* store,
                                                  const EncodedCertificate* previous);
void closeStore(CertificateStore* store);  // null is fine

// Where "ROOT" is read from: a PEM bundle file. Empty restores the default.
// Set once before use (tests and site set-ups); not thread-safe.
void setRootStoreFile(const std::string& pemFile);
std::string rootStoreFile();

// The application-data folder: $XDG_DATA_HOME/<brand>, by default
// ~/.local/share/<brand>. Empty when neither variable gives a home.
std::string applicationDataFolder(const char* brand);

}  // namespace PlatformCrypto
