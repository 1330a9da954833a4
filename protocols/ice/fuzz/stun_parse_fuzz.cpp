// Fuzzes the STUN parser with every reader and both MESSAGE-INTEGRITY forms
// (also with a long attribute put in front, bit 0 of byte 19 set), and an
// ICE component's receive path (checks, responses, ChannelData and
// data indications) on an injected clock.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/vn_random/vn_random.h"
#include "protocols/ice/fuzz/stun_signing.h"
#include "protocols/ice/ice_agent.h"
#include "protocols/ice/stun_message.h"

namespace {

class FixedClock final : public Ice::Clock {
public:
    uint64_t nowMs() override { return now; }
    uint64_t now = 1000;
};

class NullOwner final : public Ice::AgentOwner, public Ice::ComponentOwner {
public:
    void shutdownComplete(bool) override {}
    void candidateGatheringComplete(bool) override {}
    void log(const char*) override {}
    void iceComplete(const Ice::IceResult&) override {}
    bool sendPacket(const uint8_t*, size_t, const IpAddress&, uint16_t, const IpAddress&,
                    uint16_t) override {
        return true;
    }
};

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

    // The component's receive path: a controlled agent with one host base
    // and one remote candidate, given the bytes from the remote address.
    static FixedClock clock;
    static NullOwner owner;
    static Ice::Agent* agent = nullptr;
    static Ice::Component* component = nullptr;
    static IpAddress local, remote;
    if (!agent) {
        Ice::AgentConfiguration configuration{};
        std::strcpy(configuration.softwareName, "Vennaris");
        configuration.gatheringTimeoutMs = 3000;
        agent = Ice::Agent::create(configuration, &owner, &clock);
        Ice::ComponentConfiguration cc{};
        cc.componentId = 1;
        cc.baseCount = 1;
        ip_address_parse(&local, "10.0.0.1", 8);
        ip_address_parse(&remote, "10.0.0.2", 8);
        cc.bases[0].baseAddress = local;
        cc.bases[0].basePort = 5000;
        ip_address_set_invalid(&cc.bases[0].turnServerAddress);
        component = agent->createComponent(cc, &owner);
        char credentials[512] = {};
        std::strcpy(credentials, "peer");
        std::strcpy(credentials + 256, "peerpasswordpeerpasswd");
        agent->setRemoteCredentials(credentials);
        agent->activate();
        Ice::Candidate candidate{};
        std::strcpy(candidate.foundation, "1");
        candidate.priority = 100;
        candidate.address = remote;
        candidate.port = 7000;
        component->configureRemoteCandidates(&candidate, 1);
    }
    component->receivedPacket(data, size, local, 5000, remote, 7000);
    clock.now += 7;
    agent->processTimeouts();
    return 0;
}
