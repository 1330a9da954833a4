// Packets from the network through vn_srtp and through the libsrtp2 form of
// the same layer: both must give the same answer and the same bytes.
// Input: a key byte (profile, wildcard, trailer), then records of
// [op][length hi][length lo][bytes]: each record is protected by both
// senders, and the receivers get either that output (op bit 0, with the byte
// at op / 2 flipped when op bit 1) or the record itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/media_common/encryption/tests/libsrtp_oracle_support.h"
#include "media/media_common/encryption/vn_srtp.h"

namespace {

struct Pair {
    explicit Pair(bool sender) : ours(vn_srtp_create(sender ? 1 : 0, nullptr)), oracle(sender) {}
    ~Pair() { vn_srtp_destroy(ours); }
    vn_srtp* ours;
    LibsrtpOracle oracle;
};

// Result of both; traps when they differ.
int processBoth(Pair& pair, std::vector<uint8_t>& bytes, int trailer) {
    int length = static_cast<int>(bytes.size());
    int capacity = length + 16;
    std::vector<uint8_t> a(static_cast<size_t>(capacity));
    std::vector<uint8_t> b(static_cast<size_t>(capacity));
    if (length > 0) {
        memcpy(a.data(), bytes.data(), bytes.size());
        memcpy(b.data(), bytes.data(), bytes.size());
    }
    int len_a = length;
    int len_b = length;
    int ra = vn_srtp_process(pair.ours, a.data(), &len_a, capacity, trailer);
    int rb = pair.oracle.process(b.data(), &len_b, capacity, trailer);
    if (ra != rb || (ra == 0 && (len_a != len_b ||
                                 memcmp(a.data(), b.data(), static_cast<size_t>(len_a)) != 0))) {
        abort();
    }
    if (ra == 0) {
        bytes.assign(a.begin(), a.begin() + len_a);
    }
    return ra;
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
    Pair tx(true);
    Pair rx(false);
    int klen = vn_srtp_key_material_length(profile);
    const uint32_t ssrc = 0x01020304;
    // A profile the input picks may be refused; both sides then go on without a key.
    (void)vn_srtp_set_key(tx.ours, ssrc, wildcard, profile, key, klen);
    tx.oracle.setKey(ssrc, wildcard, profile, key, klen);
    (void)vn_srtp_set_key(rx.ours, ssrc, wildcard, profile, key, klen);
    rx.oracle.setKey(ssrc, wildcard, profile, key, klen);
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
        std::vector<uint8_t> wire = record;
        if ((op & 1) == 0 && processBoth(tx, wire, trailer) == 0) {
            if ((op & 2) && !wire.empty()) {
                wire[(op / 4) % wire.size()] ^= 0x01;
            }
            processBoth(rx, wire, trailer);
        } else {
            processBoth(rx, record, trailer);
        }
    }
    return 0;
}
