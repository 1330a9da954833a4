// Packets from the network through a vn_srtp receiver (and, to make packets
// that authenticate, a sender with the same key). Input as for
// srtp_differential_fuzz: a key byte (profile, wildcard, trailer), then
// records of [op][length hi][length lo][bytes]; op bit 0 clear: the record is
// protected and the result received, with the byte at op / 4 flipped when op
// bit 1 is set; op bit 0 set: the record is received as it is. Without the
// reference this target runs many more inputs a second.
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/media_common/encryption/vn_srtp.h"

namespace {

int process(vn_srtp* srtp, std::vector<uint8_t>& bytes, int trailer) {
    int length = static_cast<int>(bytes.size());
    int capacity = length + 16;
    bytes.resize(static_cast<size_t>(capacity));
    int result = vn_srtp_process(srtp, bytes.data(), &length, capacity, trailer);
    bytes.resize(result == 0 ? static_cast<size_t>(length) : bytes.size() - 16);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    int profile = 1 + data[0] % 6;
    bool wildcard = (data[0] & 0x08) != 0;
    int trailer = (data[0] >> 4) % 12;
    uint8_t key[46];
    for (size_t i = 0; i < sizeof(key); ++i) {
        key[i] = static_cast<uint8_t>(i * 29 + 7);
    }
    vn_srtp* tx = vn_srtp_create(1, nullptr);
    vn_srtp* rx = vn_srtp_create(0, nullptr);
    int klen = vn_srtp_key_material_length(profile);
    const uint32_t ssrc = 0x01020304;
    // A profile the input picks may be refused; the target then goes on without a key.
    (void)vn_srtp_set_key(tx, ssrc, wildcard, profile, key, klen);
    (void)vn_srtp_set_key(rx, ssrc, wildcard, profile, key, klen);
    size_t at = 1;
    while (at + 3 <= size) {
        uint8_t op = data[at];
        size_t length = (static_cast<size_t>(data[at + 1]) << 8) | data[at + 2];
        at += 3;
        if (length > size - at) {
            length = size - at;
        }
        std::vector<uint8_t> record(data + at, data + at + length);
        at += length;
        if ((op & 1) == 0 && process(tx, record, trailer) == 0 && (op & 2) && !record.empty()) {
            record[(op / 4) % record.size()] ^= 0x01;
        }
        process(rx, record, trailer);
    }
    vn_srtp_destroy(rx);
    vn_srtp_destroy(tx);
    return 0;
}
