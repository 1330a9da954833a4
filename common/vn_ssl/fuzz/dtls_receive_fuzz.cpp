// Feeds arbitrary datagrams to a DTLS server endpoint and to a client that
// waits for the server's first flight. Input: datagrams, each prefixed with a
// 2-byte big-endian length.
#include "common/vn_ssl/dtls_srtp.h"
#include "common/vn_ssl/vn_ssl.h"

#include <cstddef>
#include <cstdint>

namespace {

// Throws away what its endpoint wants to send, reading it back from within the callback so that
// replies do not pile up in the queue.
class Discard : public Ssl::DtlsSrtpEventHandler {
public:
    Ssl::DtlsSrtpInterface* endpoint = nullptr;
    void outgoingDataReady() override {
        uint8_t buffer[2048];
        while (endpoint && endpoint->readOutgoing(buffer, sizeof buffer) > 0) {
        }
    }
    void handshakeComplete() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool initialised = Ssl::initialise(false, false, nullptr);
    if (!initialised) return 0;
    Discard serverEvents, clientEvents;
    auto server = Ssl::createDtlsSrtp(serverEvents);
    auto client = Ssl::createDtlsSrtp(clientEvents);
    if (!server || !client) return 0;
    // Set before the start calls, because startClient writes its first flight at once and
    // outgoingDataReady drains nothing while endpoint is null.
    serverEvents.endpoint = server.get();
    clientEvents.endpoint = client.get();
    server->startServer();
    client->startClient();
    size_t at = 0;
    while (size - at >= 2) {
        const size_t length = (size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        // A length beyond the input is cut to what is left: prefix 00 05 followed by three bytes
        // gives 3. So at never passes size, size - at cannot wrap, and a lone trailing byte ends
        // the loop.
        const size_t take = length < size - at ? length : size - at;
        server->receive(data + at, take);
        client->receive(data + at, take);
        at += take;
    }
    Ssl::SrtpKeyMaterial local, remote;
    server->getSrtpKeys(&local, &remote);
    uint8_t buffer[256];
    server->readApplicationData(buffer, sizeof buffer);
    client.reset();
    server.reset();
    return 0;
}
