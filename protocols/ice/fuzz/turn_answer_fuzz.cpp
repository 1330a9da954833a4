// TURN answers through an allocation. Input: one flags byte (bit 0: the
// server speaks MS-TURN), then answers, each a 2-byte length, a byte of time
// to let pass after it (x 50 ms) and the bytes. An agent with one TURN base
// and a remote candidate is made per input and its initial Allocate is
// answered 401 with a fixed realm and nonce; then each answer is made the
// response to the last request the allocation sent (its transaction id and
// method written in, the class kept) and, when it carries
// MESSAGE-INTEGRITY, signed with the allocation's long-term key, so that
// Allocate, Refresh, ChannelBind and Set Active Destination responses reach
// the allocation's state machine. Time passing sends refreshes, channel
// binds and retransmissions; the agent is shut down at the end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/vn_random/vn_random.h"
#include "protocols/ice/ice_agent.h"
#include "protocols/ice/stun/fuzz/stun_signing.h"
#include "protocols/ice/stun/stun_message.h"

namespace {

constexpr const char* kRealm = "fuzz.example";
constexpr const char* kNonce = "\"f00dfeed0123\"";
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "secret-turn-pw";

class FixedClock final : public Ice::Clock {
public:
    uint64_t nowMs() override { return now; }
    uint64_t now = 100000;
};

// Keeps the last request sent to the TURN server.
class TurnOwner final : public Ice::AgentOwner, public Ice::ComponentOwner {
public:
    void shutdownComplete(bool) override {}
    void candidateGatheringComplete(bool) override {}
    void log(const char*) override {}
    void iceComplete(const Ice::IceResult&) override {}
    bool sendPacket(const uint8_t* data, size_t length, const IpAddress&, uint16_t,
                    const IpAddress& destination, uint16_t port) override {
        if (port != 3478 || !ip_address_equal(&destination, &server)) return true;
        Ice::StunMessage sent;
        if (!sent.parse(data, length, 0)) return true;  // ChannelData to a peer
        if (sent.messageClass() != Ice::STUN_CLASS_REQUEST) return true;
        last.assign(data, data + length);
        return true;
    }
    IpAddress server{};
    std::vector<uint8_t> last;  // the last request to the server
};

uint8_t g_key[2][16];  // long-term keys: RFC 5389 form, MS-TURN form

void makeKeys() {
    const uint8_t* user = reinterpret_cast<const uint8_t*>(kUser);
    const uint8_t* password = reinterpret_cast<const uint8_t*>(kPassword);
    Ice::stunLongTermKey(g_key[0], user, std::strlen(kUser),
                         reinterpret_cast<const uint8_t*>(kRealm), std::strlen(kRealm), password,
                         std::strlen(kPassword));
    const uint8_t* stripped = nullptr;
    size_t strippedLength = Ice::stunStripQuotes(reinterpret_cast<const uint8_t*>(kNonce),
                                                 std::strlen(kNonce), &stripped);
    Ice::stunLongTermKey(g_key[1], user, std::strlen(kUser), stripped, strippedLength, password,
                         std::strlen(kPassword));
}

// Makes answer the response to the request: its cookie, id and method.
void answerTo(const std::vector<uint8_t>& request, std::vector<uint8_t>* answer) {
    uint32_t requestClass = 0, method = 0, answerClass = Ice::STUN_CLASS_SUCCESS;
    Ice::stunDecodeType(uint16_t((request[0] << 8) | request[1]), &requestClass, &method);
    uint32_t ignored = 0;
    if (!Ice::stunDecodeType(uint16_t(((*answer)[0] << 8) | (*answer)[1]), &answerClass, &ignored))
        answerClass = Ice::STUN_CLASS_SUCCESS;
    uint16_t type = Ice::stunEncodeType(answerClass, method);
    (*answer)[0] = uint8_t(type >> 8);
    (*answer)[1] = uint8_t(type);
    std::memcpy(answer->data() + 4, request.data() + 4, 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        vn_random_initialise();
        makeKeys();
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const bool ms = data[0] & 1;
    FixedClock clock;
    TurnOwner owner;
    ip_address_parse(&owner.server, "10.9.9.9", 8);
    Ice::AgentConfiguration configuration{};
    std::strcpy(configuration.softwareName, "Vennaris");
    configuration.gatheringTimeoutMs = 3000;
    configuration.controlling = 1;
    Ice::Agent* agent = Ice::Agent::create(configuration, &owner, &clock);
    Ice::ComponentConfiguration cc{};
    cc.componentId = 1;
    cc.baseCount = 1;
    Ice::LocalBase& base = cc.bases[0];
    ip_address_parse(&base.baseAddress, "10.0.0.1", 8);
    base.basePort = 5000;
    base.turnServerAddress = owner.server;
    base.turnServerPort = 3478;
    std::strcpy(base.turnUser, kUser);
    base.turnUserLength = uint32_t(std::strlen(kUser));
    std::strcpy(base.turnPassword, kPassword);
    base.turnPasswordLength = uint32_t(std::strlen(kPassword));
    base.msTurn = ms;
    Ice::Component* component = agent->createComponent(cc, &owner);
    char remote[512] = {};
    std::strcpy(remote, "peer");
    std::strcpy(remote + 256, "peerpasswordpeerpasswd");
    agent->setRemoteCredentials(remote);
    agent->activate();
    Ice::Candidate candidate{};
    std::strcpy(candidate.foundation, "1");
    candidate.priority = 100;
    ip_address_parse(&candidate.address, "10.0.0.2", 8);
    candidate.port = 7000;
    component->configureRemoteCandidates(&candidate, 1);
    IpAddress local = base.baseAddress;

    // The 401 that gives realm and nonce.
    if (owner.last.size() >= 20) {
        Ice::StunMessage challenge;
        challenge.begin(Ice::STUN_CLASS_ERROR, Ice::STUN_METHOD_ALLOCATE, owner.last.data() + 4, 0,
                        0);
        if (ms) {
            challenge.useMsTurnForm();
            challenge.addU32Attribute(Ice::STUN_ATTR_MAGIC_COOKIE, Ice::STUN_MS_MAGIC_COOKIE);
        }
        challenge.addErrorCode(Ice::STUN_ERROR_UNAUTHORIZED, "Unauthorized");
        challenge.addAttribute(Ice::STUN_ATTR_REALM, kRealm, std::strlen(kRealm));
        challenge.addAttribute(Ice::STUN_ATTR_NONCE, kNonce, std::strlen(kNonce));
        challenge.finish();
        component->receivedPacket(challenge.frame(), challenge.frameLength(), local, 5000,
                                  owner.server, 3478);
    }

    size_t pos = 1;
    while (pos + 3 <= size) {
        size_t n = size_t((data[pos] << 8) | data[pos + 1]);
        uint64_t wait = uint64_t(data[pos + 2]) * 50;
        pos += 3;
        if (n > size - pos) n = size - pos;
        std::vector<uint8_t> answer(data + pos, data + pos + n);
        pos += n;
        if (answer.size() >= 20 && owner.last.size() >= 20) {
            answerTo(owner.last, &answer);
            uint32_t answerClass = 0, method = 0;
            Ice::stunDecodeType(uint16_t((answer[0] << 8) | answer[1]), &answerClass, &method);
            // MS-TURN signs every method but Binding in the MS form.
            const bool msForm = ms && method != Ice::STUN_METHOD_BINDING;
            IceFuzz::signMessage(&answer, g_key[msForm ? 1 : 0], 16, msForm, 4);
        }
        component->receivedPacket(answer.data(), answer.size(), local, 5000, owner.server, 3478);
        clock.now += wait;
        agent->processTimeouts();
    }
    agent->shutdown();
    for (int i = 0; i < 4; ++i) {
        clock.now += 1000;
        agent->processTimeouts();
    }
    component->destroy();
    agent->destroy();
    return 0;
}
