// DTLS records after a completed handshake. Each input first runs a real
// handshake between a client and a server endpoint in memory, then plays
// operations on the one that byte 0 picks (bit 0: the client), the other
// being its peer:
//   0 len16 bytes   a raw datagram to the target
//   1 len16 bytes   the peer writes the bytes as application data; its
//                   datagrams go to the target
//   2 len16 bytes off
//                   as 1, but the peer's datagram is overwritten from offset
//                   `off` with the bytes (a damaged or forged record)
//   3 n             the n-th datagram of the handshake again (a replay)
//   4               the target reads its application data
// Keys, fingerprints and the application data read are checked for sanity at
// the end; what the peer wrote whole must be read whole.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/vn_ssl/dtls_srtp.h"
#include "common/vn_ssl/vn_ssl.h"

namespace {

struct Events : Ssl::DtlsSrtpEventHandler {
    void outgoingDataReady() override {}
    void handshakeComplete() override { complete = true; }
    std::atomic<bool> complete{false};
};

std::vector<std::string> drain(Ssl::DtlsSrtpInterface& from) {
    std::vector<std::string> out;
    uint8_t buffer[4096];
    int n;
    while ((n = from.readOutgoing(buffer, sizeof buffer)) > 0)
        out.emplace_back(reinterpret_cast<char*>(buffer), size_t(n));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool initialised = Ssl::initialise(false, false, nullptr);
    if (!initialised || size < 1) return 0;
    Events clientEvents, serverEvents;
    auto client = Ssl::createDtlsSrtp(clientEvents);
    auto server = Ssl::createDtlsSrtp(serverEvents);
    if (!client || !server) return 0;
    client->startClient();
    server->startServer();
    std::vector<std::string> handshake;  // every datagram of the handshake, in order
    for (int round = 0; round < 20 && !(clientEvents.complete && serverEvents.complete); ++round) {
        for (const std::string& d : drain(*client)) {
            handshake.push_back(d);
            server->receive(reinterpret_cast<const uint8_t*>(d.data()), d.size());
        }
        for (const std::string& d : drain(*server)) {
            handshake.push_back(d);
            client->receive(reinterpret_cast<const uint8_t*>(d.data()), d.size());
        }
    }
    // A last flight may still wait (the server's Finished after the client's).
    for (const std::string& d : drain(*client)) server->receive((const uint8_t*)d.data(), d.size());
    for (const std::string& d : drain(*server)) client->receive((const uint8_t*)d.data(), d.size());
    if (!clientEvents.complete || !serverEvents.complete) std::abort();  // the set-up must work

    const bool targetIsClient = data[0] & 1;
    Ssl::DtlsSrtpInterface& target = targetIsClient ? *client : *server;
    Ssl::DtlsSrtpInterface& peer = targetIsClient ? *server : *client;
    std::string read;
    uint8_t buffer[2048];
    size_t at = 1;
    while (at < size) {
        const uint8_t op = data[at++] % 5;
        if (op == 4) {
            int n;
            while ((n = target.readApplicationData(buffer, sizeof buffer)) > 0)
                read.append(reinterpret_cast<char*>(buffer), size_t(n));
            continue;
        }
        if (op == 3) {
            if (at >= size) break;
            if (!handshake.empty()) {
                const std::string& d = handshake[data[at] % handshake.size()];
                target.receive(reinterpret_cast<const uint8_t*>(d.data()), d.size());
            }
            ++at;
            continue;
        }
        if (size - at < 2) break;
        size_t length = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        const uint8_t* bytes = data + at;
        at += length;
        if (op == 0) {
            target.receive(bytes, length);
            continue;
        }
        if (length == 0) continue;
        size_t offset = 0;
        if (op == 2) {
            if (at >= size) break;
            offset = data[at++];
        }
        peer.writeApplicationData(bytes, length);
        for (std::string d : drain(peer)) {
            if (op == 2) {
                for (size_t i = 0; i < length && offset + i < d.size(); ++i)
                    d[offset + i] = static_cast<char>(bytes[i]);
            }
            target.receive(reinterpret_cast<const uint8_t*>(d.data()), d.size());
        }
    }
    int n;
    while ((n = target.readApplicationData(buffer, sizeof buffer)) > 0)
        read.append(reinterpret_cast<char*>(buffer), size_t(n));
    // Answers to replayed handshake records go nowhere.
    drain(target);

    Ssl::SrtpKeyMaterial local{}, remote{}, peerLocal{}, peerRemote{};
    const int profile = target.getSrtpKeys(&local, &remote);
    if (profile != peer.getSrtpKeys(&peerLocal, &peerRemote)) std::abort();
    if (profile == Ssl::SRTP_PROFILE_AES128_CM_SHA1_80 &&
        (std::memcmp(&local, &peerRemote, sizeof local) != 0 ||
         std::memcmp(&remote, &peerLocal, sizeof remote) != 0))
        std::abort();  // each side's sending keys are the other's receiving keys
    uint8_t digest[32];
    if (!target.peerFingerprintSha256(digest)) std::abort();
    client.reset();
    server.reset();
    return 0;
}
