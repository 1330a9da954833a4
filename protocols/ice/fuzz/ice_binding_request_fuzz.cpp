// An ICE component's request path: each input is one datagram from a peer
// (with bit 2 of byte 19 set, put behind a long attribute first).
// A Binding request is first given the agent's user fragment at the start of
// its USERNAME and signed with the agent's password (in the MS form when it
// carries IMPLEMENTATION-VERSION, as a Lync peer sends it), so that the
// fuzzer's bytes pass authentication, the role and pair logic runs and a
// response is built and sent. Every success response sent must parse and
// verify with the same password.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/vn_random/vn_random.h"
#include "protocols/ice/ice_agent.h"
#include "protocols/ice/stun/fuzz/stun_signing.h"
#include "protocols/ice/stun/stun_message.h"

namespace {

class FixedClock final : public Ice::Clock {
public:
    uint64_t nowMs() override { return now; }
    uint64_t now = 1000;
};

class CheckingOwner final : public Ice::AgentOwner, public Ice::ComponentOwner {
public:
    void shutdownComplete(bool) override {}
    void candidateGatheringComplete(bool) override {}
    void log(const char*) override {}
    void iceComplete(const Ice::IceResult&) override {}
    bool sendPacket(const uint8_t* data, size_t length, const IpAddress&, uint16_t,
                    const IpAddress&, uint16_t) override {
        Ice::StunMessage sent;
        if (!sent.parse(data, length, 0)) __builtin_trap();
        if (sent.messageClass() == Ice::STUN_CLASS_SUCCESS &&
            sent.method() == Ice::STUN_METHOD_BINDING && password) {
            const uint8_t* key = reinterpret_cast<const uint8_t*>(password);
            size_t keyLength = std::strlen(password);
            if (!sent.verifyMessageIntegrity(key, keyLength, false) &&
                !sent.verifyMessageIntegrity(key, keyLength, true))
                __builtin_trap();
        }
        return true;
    }
    const char* password = nullptr;  // the agent's local password, while it answers
};

struct Side {
    FixedClock clock;
    CheckingOwner owner;
    Ice::Agent* agent = nullptr;
    Ice::Component* component = nullptr;
    char local[512] = {};
};

// A controlled agent, or a controlling one in Lync mode, with one host base
// 10.0.0.1:5000 and the peer 10.0.0.2:7000 as its remote candidate.
Side* makeSide(bool lync) {
    Side* side = new Side;
    Ice::AgentConfiguration configuration{};
    std::strcpy(configuration.softwareName, "Vennaris");
    configuration.gatheringTimeoutMs = 3000;
    configuration.controlling = lync;
    configuration.lyncMode = lync;
    side->agent = Ice::Agent::create(configuration, &side->owner, &side->clock);
    Ice::ComponentConfiguration cc{};
    cc.componentId = 1;
    cc.baseCount = 1;
    ip_address_parse(&cc.bases[0].baseAddress, "10.0.0.1", 8);
    cc.bases[0].basePort = 5000;
    ip_address_set_invalid(&cc.bases[0].turnServerAddress);
    side->component = side->agent->createComponent(cc, &side->owner);
    char remote[512] = {};
    std::strcpy(remote, "peer");
    std::strcpy(remote + 256, "peerpasswordpeerpasswd");
    side->agent->setRemoteCredentials(remote);
    side->agent->getLocalCredentials(side->local);
    side->owner.password = side->local + 256;
    side->agent->activate();
    Ice::Candidate candidate{};
    std::strcpy(candidate.foundation, "1");
    candidate.priority = 100;
    ip_address_parse(&candidate.address, "10.0.0.2", 8);
    candidate.port = 7000;
    side->component->configureRemoteCandidates(&candidate, 1);
    return side;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Side* sides[2] = {};
    if (!sides[0]) {
        vn_random_initialise();
        sides[0] = makeSide(false);
        sides[1] = makeSide(true);
    }
    // The last id byte picks the agent, whether the peer is known and
    // whether the request comes behind a long attribute (byte 18 its size).
    uint8_t pick = size >= 20 ? data[19] : 0;
    std::vector<uint8_t> bytes = (pick & 4)
                                     ? IceFuzz::stretchMessage(data, size, data[18] * 255u + 3)
                                     : std::vector<uint8_t>(data, data + size);
    Side* side = sides[pick & 1];
    Ice::StunMessage request;
    if (request.parse(bytes.data(), bytes.size(), 0) &&
        request.messageClass() == Ice::STUN_CLASS_REQUEST &&
        request.method() == Ice::STUN_METHOD_BINDING) {
        const char* ufrag = side->local;
        const size_t ufragLength = std::strlen(ufrag);
        if (const Ice::StunAttribute* user = request.findAttribute(Ice::STUN_ATTR_USERNAME)) {
            if (user->length >= ufragLength)
                std::memcpy(bytes.data() + (user->value - bytes.data()), ufrag, ufragLength);
        }
        const bool msForm = request.hasAttribute(Ice::STUN_ATTR_IMPLEMENTATION_VERSION);
        const char* password = side->local + 256;
        IceFuzz::signMessage(&bytes, reinterpret_cast<const uint8_t*>(password),
                             std::strlen(password), msForm, msForm ? 12 : 4);
    }
    IpAddress local, peer;
    ip_address_parse(&local, "10.0.0.1", 8);
    ip_address_parse(&peer, "10.0.0.2", 8);
    side->component->receivedPacket(bytes.data(), bytes.size(), local, 5000, peer,
                                    (pick & 2) ? 7001 : 7000);
    side->clock.now += 7;
    side->agent->processTimeouts();
    return 0;
}
