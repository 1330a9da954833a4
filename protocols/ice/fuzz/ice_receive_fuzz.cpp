// Fuzzes an ICE component's receive path (checks, responses, ChannelData
// and data indications, unsigned) on an injected clock.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/vn_random/vn_random.h"
#include "protocols/ice/ice_agent.h"

namespace {

// Time moves only when the fuzz target adds to now, so timeouts depend on the inputs and not on
// the machine's speed.
class FixedClock final : public Ice::Clock {
public:
    uint64_t nowMs() override { return now; }
    uint64_t now = 1000;
};

// One object serves as owner of both the agent and its component.
class NullOwner final : public Ice::AgentOwner, public Ice::ComponentOwner {
public:
    void shutdownComplete(bool) override {}
    void candidateGatheringComplete(bool) override {}
    void log(const char*) override {}
    void iceComplete(const Ice::IceResult&) override {}
    bool sendPacket(const uint8_t*, size_t, const IpAddress&, uint16_t, const IpAddress&,
                    uint16_t) override {
        // Reports success though nothing is sent, so the agent carries on as with a working
        // network.
        return true;
    }
};

}  // namespace

// The agent is built on the first input and kept, so its state carries over: what an input does
// can depend on those before it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        vn_random_initialise();
        return true;
    }();
    (void)ready;
    // The component's receive path: a controlled agent with one host base
    // and one remote candidate, given the bytes from the remote address.
    static FixedClock clock;
    static NullOwner owner;
    static Ice::Agent* agent = nullptr;
    static Ice::Component* component = nullptr;
    static IpAddress local, remote;
    if (!agent) {
        // Zeroed, so controlling stays off and the agent is the controlled one.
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
        // No TURN server: the base offers only its own address.
        ip_address_set_invalid(&cc.bases[0].turnServerAddress);
        component = agent->createComponent(cc, &owner);
        // The user fragment sits at offset 0 and the password at 256; the zero fill ends both
        // strings.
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
    // Address and port equal those of the configured candidate, so the bytes seem to come from the
    // known peer.
    component->receivedPacket(data, size, local, 5000, remote, 7000);
    // Small steps let timers expire over many inputs: the 3000 ms gathering timeout takes 429 of
    // them (429 x 7 = 3003).
    clock.now += 7;
    agent->processTimeouts();
    return 0;
}
