// Shared by the ICE fuzz targets: signs a mutated STUN message the way its
// sender would, so that the fuzzer's bytes get past MESSAGE-INTEGRITY and
// reach the code behind it (written independently of the codec, OpenSSL's
// HMAC over a copy, so that a fault in the codec's own computation shows),
// and stretches a message to reach what only a long one triggers.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocols/ice/stun/stun_message.h"

namespace IceFuzz {

inline void putU16(uint8_t* p, size_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Rewrites the MESSAGE-INTEGRITY value of message (when it parses and has
// one of 20 bytes) for key, in the MS form (zero padding to 64 bytes) or the
// RFC 5389 form, with lengthDelta added to L in the length field while
// hashing; then FINGERPRINT when it follows. False when nothing was signed.
inline bool signMessage(std::vector<uint8_t>* message, const uint8_t* key, size_t keyLength,
                        bool msForm, size_t lengthDelta) {
    Ice::StunMessage parsed;
    if (!parsed.parse(message->data(), message->size(), 0)) return false;
    const Ice::StunAttribute* integrity = parsed.findAttribute(Ice::STUN_ATTR_MESSAGE_INTEGRITY);
    if (!integrity || integrity->length != 20) return false;
    const size_t valueOffset = size_t(integrity->value - message->data());
    const size_t l = valueOffset - 4;
    std::vector<uint8_t> input(message->begin(), message->begin() + long(l));
    putU16(input.data() + 2, l + lengthDelta);
    if (msForm && l % 64) input.resize(l + 64 - l % 64, 0);
    unsigned int macLength = 0;
    HMAC(EVP_sha1(), key, int(keyLength), input.data(), input.size(), message->data() + valueOffset,
         &macLength);
    const Ice::StunAttribute* fingerprint = parsed.findAttribute(Ice::STUN_ATTR_FINGERPRINT);
    if (fingerprint && fingerprint->length == 4) {
        const size_t fpOffset = size_t(fingerprint->value - message->data());
        uint32_t crc = Ice::stunCrc32(message->data(), fpOffset - 4) ^ Ice::STUN_FINGERPRINT_XOR;
        uint8_t* p = message->data() + fpOffset;
        p[0] = uint8_t(crc >> 24);
        p[1] = uint8_t(crc >> 16);
        p[2] = uint8_t(crc >> 8);
        p[3] = uint8_t(crc);
    }
    return true;
}

// The message (at least its 20-byte header) with an unknown attribute of
// fillerLength bytes put in front of its attributes and the header length
// grown to match; the message as it was when that would pass 65535 bytes.
inline std::vector<uint8_t> stretchMessage(const uint8_t* data, size_t size, size_t fillerLength) {
    const size_t padded = (fillerLength + 3) & ~size_t(3);
    if (size < 20 || size + 4 + padded > 65535) return std::vector<uint8_t>(data, data + size);
    std::vector<uint8_t> out(data, data + 20);
    out.insert(out.end(), {0x80, 0x30, uint8_t(fillerLength >> 8), uint8_t(fillerLength)});
    out.resize(out.size() + padded, 0x5A);
    out.insert(out.end(), data + 20, data + size);
    putU16(out.data() + 2, out.size() - 20);
    return out;
}

}  // namespace IceFuzz
