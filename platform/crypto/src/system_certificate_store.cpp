#include "platform/crypto/system_certificate_store.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace PlatformCrypto {

struct CertificateStore {
    std::vector<EncodedCertificate> certificates;
};

namespace {

std::string& rootFileOverride() {
    static std::string file;
    return file;
}

// Reads every "CERTIFICATE" block of a PEM file as DER, without parsing it:
// the caller decides what decodes.
bool readPemBlocks(const std::string& file, std::vector<EncodedCertificate>& out) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file.c_str(), "r"), BIO_free);
    if (!bio) return false;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) break;
        if (std::strcmp(name, "CERTIFICATE") == 0 ||
            std::strcmp(name, "TRUSTED CERTIFICATE") == 0 ||
            std::strcmp(name, "X509 CERTIFICATE") == 0) {
            out.push_back(EncodedCertificate{std::vector<uint8_t>(data, data + length)});
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    return true;
}

}  // namespace

void setRootStoreFile(const std::string& pemFile) {
    rootFileOverride() = pemFile;
}

std::string rootStoreFile() {
    if (!rootFileOverride().empty()) return rootFileOverride();
    if (const char* env = std::getenv(X509_get_default_cert_file_env())) {
        if (*env) return env;
    }
    static const char* const debianBundle = "/etc/ssl/certs/ca-certificates.crt";
    if (FILE* f = std::fopen(debianBundle, "r")) {
        std::fclose(f);
        return debianBundle;
    }
    return X509_get_default_cert_file();
}

CertificateStore* openSystemStore(const char* name) {
    if (!name || std::strcmp(name, "ROOT") != 0) return nullptr;
    auto store = std::make_unique<CertificateStore>();
    const std::string file = rootStoreFile();
    if (!readPemBlocks(file, store->certificates)) {
        std::fprintf(stderr, "system certificate store: cannot read %s\n", file.c_str());
        return nullptr;
    }
    return store.release();
}

const EncodedCertificate* enumCertificatesInStore(const CertificateStore* store,
                                                  const EncodedCertificate* previous) {
    if (!store || store->certificates.empty()) return nullptr;
    if (!previous) return &store->certificates.front();
    const EncodedCertificate* next = previous + 1;
    if (next < store->certificates.data() ||
        next >= store->certificates.data() + store->certificates.size())
        return nullptr;
    return next;
}

void closeStore(CertificateStore* store) {
    delete store;
}

std::string applicationDataFolder(const char* brand) {
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        return std::string();
    }
    if (brand && *brand) base += std::string("/") + brand;
    return base;
}

}  // namespace PlatformCrypto
