// Helpers shared by the STUN codec tests and the ICE tests: signed requests
// of any size, built independently of the codec.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace StunTest {

// A Binding request of any size up to 64 KB as a foreign sender builds it:
// USERNAME (when not empty), one DATA attribute of dataLength bytes,
// MESSAGE-INTEGRITY with password in the MS form (zero padding to 64 bytes,
// length field L + 12) or the RFC 5389 form, FINGERPRINT last. Computed here
// with OpenSSL, independently of the codec.
inline std::vector<uint8_t> signedBindingRequest(const std::string& username, const char* password,
                                                 size_t dataLength, bool msForm) {
    std::vector<uint8_t> m = {0x00, 0x01, 0, 0, 0x21, 0x12, 0xa4, 0x42};
    for (int i = 0; i < 12; ++i) m.push_back(uint8_t(0xC0 + i));
    auto attribute = [&m](uint16_t type, const uint8_t* value, size_t length) {
        m.insert(m.end(),
                 {uint8_t(type >> 8), uint8_t(type), uint8_t(length >> 8), uint8_t(length)});
        m.insert(m.end(), value, value + length);
        while (m.size() % 4) m.push_back(0);
    };
    if (!username.empty())
        attribute(0x0006, reinterpret_cast<const uint8_t*>(username.data()), username.size());
    std::vector<uint8_t> data(dataLength);
    for (size_t i = 0; i < dataLength; ++i) data[i] = uint8_t(i * 7);
    attribute(0x0013, data.data(), data.size());
    const size_t l = m.size();
    const size_t p = msForm && l % 64 ? 64 - l % 64 : 0;
    std::vector<uint8_t> input = m;
    const size_t lengthField = msForm ? l + 12 : l + 4;
    input[2] = uint8_t(lengthField >> 8);
    input[3] = uint8_t(lengthField);
    input.resize(l + p, 0);
    uint8_t mac[20];
    unsigned int macLength = 0;
    HMAC(EVP_sha1(), password, int(std::strlen(password)), input.data(), input.size(), mac,
         &macLength);
    attribute(0x0008, mac, 20);
    const size_t total = m.size() + 8;
    m[2] = uint8_t((total - 20) >> 8);
    m[3] = uint8_t(total - 20);
    uint32_t crc = uint32_t(crc32(0, m.data(), uInt(m.size()))) ^ 0x5354554E;
    const uint8_t fingerprint[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8),
                                    uint8_t(crc)};
    attribute(0x8028, fingerprint, 4);
    return m;
}

}  // namespace StunTest
