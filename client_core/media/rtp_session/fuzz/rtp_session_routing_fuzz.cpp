// Both routing entries of the RTP session with arbitrary datagrams and
// senders. Byte 0: bit 0 picks the media or the control entry, bits 1 and 4
// the session (one whose remote address is the peer's port 3478, one
// relayed through a TURN server on channel 0x4000, one with an ICE agent
// before completion, whose components get the STUN and nothing else),
// bits 2-3 the sender (the peer/TURN server, a stranger, the peer on another
// port). The rest is the datagram. The first session has a bandwidth probe
// keyed for payload type 98, so probes reach the prober whole.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/rtp_session_probe.h"
#include "common/vn_random/vn_random.h"
#include "protocols/ice/ice_runtime.h"

namespace {

using namespace ClientCore::Media;

class Environment final : public RtpSessionEnvironment {
public:
    uint32_t localInterfaces(RtpLocalInterface*, uint32_t) override { return 0; }
    bool turnCredentials(const vn_guid&, TurnCredentials*) override { return false; }
    void lockMedia() override { m_media.lock(); }
    void unlockMedia() override { m_media.unlock(); }
    void registerSession(RtpSessionImplementation*) override {}
    void unregisterSession(RtpSessionImplementation*) override {}

private:
    std::recursive_mutex m_media;
};

class Rx final : public RtpRxStreamMedia {
public:
    mf_object_handle_t packetArrived(const uint8_t* data, size_t length) override {
        bytes += length ? data[length - 1] : 0;
        return 0;
    }
    uint64_t bytes = 0;
};

class Tx final : public RtpTxStreamMedia {
public:
    void remoteInputPacket(const uint8_t* packet, size_t length) override {
        bytes += length ? packet[0] : 0;
    }
    uint64_t bytes = 0;
};

class Keying final : public RtpSessionKeying {
public:
    void dtlsReceived(bool, const uint8_t* data, size_t length) override {
        bytes += length ? data[0] : 0;
    }
    void transportReady() override {}
    void writeDump(TextWriter*) override {}
    uint64_t bytes = 0;
};

IpAddress parse(const char* text) {
    IpAddress out{};
    ip_address_parse(&out, text, std::strlen(text));
    return out;
}

struct World {
    World() {
        vn_random_initialise();
        RtpSessionCreationRecord record;
        record.useIce = 0;
        RtpSessionHooks hooks;
        hooks.environment = &environment;
        hooks.makeKeying = [](RtpSessionImplementation&) { return std::make_unique<Keying>(); };
        for (int i = 0; i < 2; ++i) {
            RtpSessionImplementation*& session = sessions[i];
            record.estimateBandwidth = i == 0 ? 1 : 0;
            hooks.makeBandwidthProbe = makeRtpSessionBandwidthProbe({});
            session = RtpSessionImplementation::create(record, &hooks);
            session->setRxKey(session->addRxMedia(&keyed), 0xAABBCCDD);
            session->setRxUnkeyed(session->addRxMedia(&plain));
            session->setTxRemoteInputKey(session->addTxMedia(&tx), 0x9000);
        }
        if (RtpBandwidthProbe* probe = sessions[0]->bandwidthProbe()) {
            CryptoAttribute key;
            CryptoAttribute::init(&key);
            key.suite = CRYPTO_AES_CM_128_HMAC_SHA1_80;
            std::memset(key.keySalt, 0x5A, sizeof key.keySalt);
            probe->setKeys(&key, &key);
            probe->setLocalPayloadType(98);
        }
        record.estimateBandwidth = 0;
        sessions[0]->configureRemoteAddress(&peer, 3478, 3478);
        Ice::IceResult result{};
        result.count = 2;
        for (uint32_t i = 0; i < 2; ++i) {
            result.entries[i].componentId = i + 1;
            result.entries[i].localBaseAddress = parse("127.0.0.1");
            result.entries[i].destinationAddress = peer;
            result.entries[i].destinationPort = 3478;
            result.entries[i].throughChannel = 1;
            result.entries[i].channelNumber = static_cast<uint16_t>(0x4000 + i);
        }
        sessions[1]->iceComplete(result);
        Ice::initialise(nullptr);
        record.useIce = 1;
        sessions[2] = RtpSessionImplementation::create(record, &hooks);
    }
    Environment environment;
    Rx keyed, plain;
    Tx tx;
    RtpSessionImplementation* sessions[3] = {};  // live for the process
    const IpAddress peer = parse("127.0.0.5");
    const IpAddress stranger = parse("127.0.0.9");
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World;  // lives for the process
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    RtpSessionImplementation* session =
        world->sessions[(selector & 0x10) ? 2 : (selector >> 1) & 1];
    const int who = (selector >> 2) & 3;
    const IpAddress& sender = who == 1 ? world->stranger : world->peer;
    const uint16_t port = who == 2 ? 3479 : 3478;
    const IpAddress local = parse("127.0.0.1");
    world->environment.lockMedia();
    if (selector & 1) {
        session->routeControlDatagram(data + 1, size - 1, local, 5001, sender, port);
    } else {
        session->routeMediaDatagram(data + 1, size - 1, local, 5000, sender, port);
    }
    world->environment.unlockMedia();
    return 0;
}
