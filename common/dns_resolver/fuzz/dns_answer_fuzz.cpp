// DNS answers into the message reader and the three kinds of lookup.
// Input: one byte choosing the lookup (address A/AAAA/ANY, SRV with its
// address kinds, TXT), then answers, each a 2-byte big-endian length and the
// message. Each answer is handed over as the resolver's receive thread does
// after its own checks (at least a header, the response flag, one question),
// so a lookup sees every answer to it and to its follow-up queries. A lookup
// must end at most once, and its client hears exactly one ending if it did.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/dns_resolver/dns_resolver.h"
#include "common/dns_resolver/src/dns_message.h"
#include "common/network_socket/network_socket.h"

namespace {

struct Client : Dns::DnsClient {
    void addressResult(const IpAddress&) override { ++results; }
    void srvResult(const Dns::SrvRecord& record) override {
        if (record.count > 4) std::abort();
        ++results;
    }
    void txtResult(const char* text, size_t length) override {
        volatile char sink = 0;
        for (size_t i = 0; i < length; ++i) sink = sink + text[i];
        ++results;
    }
    void lookupComplete() override { ++endings; }
    void lookupFailed() override { ++endings; }
    int results = 0;
    int endings = 0;
};

Dns::AsyncDnsResolverInterface* resolver() {
    static std::unique_ptr<Dns::AsyncDnsResolverInterface> made = [] {
        network_socket_initialise(nullptr, nullptr);
        // Queries go to the discard port on loopback; nothing answers them.
        Dns::ResolverConfig config;
        const uint8_t loopback[4] = {127, 0, 0, 1};
        ip_address_set_v4(&config.servers[0].address, loopback);
        config.servers[0].port = 9;
        config.serverCount = 1;
        return Dns::createAsyncDnsResolver(config);
    }();
    return made.get();
}

void readAll(const uint8_t* data, size_t length) {
    Dns::MessageReader message(data, length);
    size_t position = Dns::kHeaderLength, name = 0;
    uint16_t type = 0;
    char text[Dns::kMaxNameText + 1];
    if (message.readQuestion(&position, &name, &type)) {
        (void)message.validate(position);
        (void)message.readName(name, text, sizeof text);
        (void)message.nameEquals(name, "example.com");
        size_t at = position;
        Dns::Record record;
        for (int i = 0; i < 16 && message.readRecord(&at, &record); ++i) {
            (void)message.sameName(name, record.ownerPosition);
            (void)message.readName(record.ownerPosition, text, sizeof text);
        }
    }
    for (size_t at = Dns::kHeaderLength; at < length && at < Dns::kHeaderLength + 48; ++at) {
        size_t skip = at;
        (void)message.skipName(&skip);
        (void)message.readName(at, text, sizeof text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Dns::AsyncDnsResolverInterface* dns = resolver();
    if (!dns) return 0;
    Client client;
    Dns::DnsLookup* lookup = nullptr;
    const uint8_t pick = data[0] % 7;
    if (pick < 3) {
        lookup = dns->lookupAddress(&client, "host.example.com", pick + 1, 0);
    } else if (pick < 6) {
        lookup = dns->lookupSrv(&client, "_xmpp-client._tcp", "example.com", pick - 2, 0);
    } else {
        lookup = dns->lookupTxt(&client, "_vn", "example.com", "key", 0);
    }
    if (!lookup) return 0;
    bool ended = false;
    size_t at = 1;
    while (!ended && size - at >= 2) {
        const size_t length = (size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        const size_t take = length < size - at ? length : size - at;
        const uint8_t* message = data + at;
        at += take;
        readAll(message, take);
        if (take < Dns::kHeaderLength) continue;
        Dns::MessageReader header(message, take);
        if (!header.isResponse() || header.questionCount() != 1) continue;
        ended = lookup->handleResponse(message, take);
    }
    if (client.endings != (ended ? 1 : 0)) std::abort();
    // Frees every query slot of the lookup and the lookup itself.
    dns->cancel(lookup);
    return 0;
}
