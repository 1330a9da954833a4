#include "platform/crypto/system_certificate_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/test_support/wait_for.h"

namespace {

using TestSupport::ScopedEnv;

std::string writeFile(const char* name, const std::string& text) {
    const std::string path = std::string(::testing::TempDir()) + name;
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
}

TEST(SystemCertificateStore, EnumeratesTheCertificateBlocksOfTheRootFile) {
    // Two certificate blocks ("AAEC" and "AwQ=" decode to 00 01 02 and 03 04)
    // around a key block that must not be listed.
    const std::string file =
        writeFile("roots.pem",
                  "-----BEGIN CERTIFICATE-----\nAAEC\n-----END CERTIFICATE-----\n"
                  "-----BEGIN PRIVATE KEY-----\nBQY=\n-----END PRIVATE KEY-----\n"
                  "-----BEGIN CERTIFICATE-----\nAwQ=\n-----END CERTIFICATE-----\n");
    PlatformCrypto::setRootStoreFile(file);
    EXPECT_EQ(PlatformCrypto::rootStoreFile(), file);
    PlatformCrypto::CertificateStore* store = PlatformCrypto::openSystemStore("ROOT");
    ASSERT_NE(store, nullptr);
    const PlatformCrypto::EncodedCertificate* first =
        PlatformCrypto::enumCertificatesInStore(store, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->der, (std::vector<uint8_t>{0, 1, 2}));
    const PlatformCrypto::EncodedCertificate* second =
        PlatformCrypto::enumCertificatesInStore(store, first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->der, (std::vector<uint8_t>{3, 4}));
    EXPECT_EQ(PlatformCrypto::enumCertificatesInStore(store, second), nullptr);
    PlatformCrypto::closeStore(store);
    PlatformCrypto::setRootStoreFile("");
}

TEST(SystemCertificateStore, OnlyTheRootStoreExists) {
    EXPECT_EQ(PlatformCrypto::openSystemStore("MY"), nullptr);
    EXPECT_EQ(PlatformCrypto::openSystemStore(nullptr), nullptr);
    PlatformCrypto::setRootStoreFile("/nonexistent/roots.pem");
    EXPECT_EQ(PlatformCrypto::openSystemStore("ROOT"), nullptr);
    PlatformCrypto::setRootStoreFile("");
    EXPECT_EQ(PlatformCrypto::enumCertificatesInStore(nullptr, nullptr), nullptr);
    PlatformCrypto::closeStore(nullptr);
}

TEST(SystemCertificateStore, DefaultRootStoreIsTheSystemBundle) {
    ScopedEnv noOverride("SSL_CERT_FILE", nullptr);
    PlatformCrypto::setRootStoreFile("");
    PlatformCrypto::CertificateStore* store = PlatformCrypto::openSystemStore("ROOT");
    ASSERT_NE(store, nullptr) << PlatformCrypto::rootStoreFile();
    EXPECT_NE(PlatformCrypto::enumCertificatesInStore(store, nullptr), nullptr)
        << "the system bundle is not empty";
    PlatformCrypto::closeStore(store);
}

TEST(ApplicationDataFolder, FollowsXdgDataHome) {
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/data/home");
        EXPECT_EQ(PlatformCrypto::applicationDataFolder("ExampleBrand"), "/data/home/ExampleBrand");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
        ScopedEnv home("HOME", "/home/user");
        EXPECT_EQ(PlatformCrypto::applicationDataFolder("ExampleBrand"),
                  "/home/user/.local/share/ExampleBrand");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        EXPECT_EQ(PlatformCrypto::applicationDataFolder("ExampleBrand"), "");
    }
}

}  // namespace
