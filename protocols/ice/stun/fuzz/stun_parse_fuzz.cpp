// Fuzzes the STUN parser with every reader and both MESSAGE-INTEGRITY forms,
// also with a long attribute put in front (bit 0 of byte 19 set). Links the
// codec alone.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/vn_random/vn_random.h"
#include "protocols/ice/stun/fuzz/stun_signing.h"
#include "protocols/ice/stun/stun_message.h"

namespace {

void readEverything(const Ice::StunMessage& m) {
    char text[600];
    uint32_t u32;
    uint64_t u64;
    IpAddress address;
    uint16_t port;
    for (uint32_t type : {0x0006u, 0x0014u, 0x0015u, 0x8022u, 0x8054u})
        m.getStringAttribute(type, text, sizeof text);
    for (uint32_t type : {0x000Du, 0x0024u, 0x0010u, 0x9002u, 0x000Fu})
        m.getU32Attribute(type, &u32);
    for (uint32_t type : {0x8029u, 0x802Au, 0x0022u}) m.getU64Attribute(type, &u64);
    for (uint32_t type : {0x0001u, 0x0011u, 0x0012u}) m.getAddressAttribute(type, &address, &port);
    for (uint32_t type : {0x0020u, 0x0016u, 0x0012u, 0x8020u})
        m.getXorAddressAttribute(type, &address, &port);
    m.getErrorCode(&u32, text, sizeof text);
    m.findPercentage("cur", &u32);
    m.findPercentage("avg", &u32);
    static const uint8_t key[] = "fuzzing-key";
    m.verifyMessageIntegrity(key, sizeof key - 1, false);
    m.verifyMessageIntegrity(key, sizeof key - 1, true);
    m.verifyFingerprint();
    m.isMsTurnMessage();
    m.methodName();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        vn_random_initialise();
        return true;
    }();
    (void)ready;
    Ice::StunMessage message;
    if (message.parse(data, size, 0)) readEverything(message);
    // The same attributes behind an unknown attribute of up to 64 KB: what
    // breaks only in a long message is reached without growing one.
    if (size >= 20 && (data[19] & 1)) {
        std::vector<uint8_t> stretched = IceFuzz::stretchMessage(data, size, data[18] * 255u + 3);
        Ice::StunMessage longMessage;
        if (longMessage.parse(stretched.data(), stretched.size(), 0)) readEverything(longMessage);
    }
    return 0;
}
