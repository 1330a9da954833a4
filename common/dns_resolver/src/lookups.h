// The three kinds of pending lookup. Each is called with the resolver's mutex
// held, from the receive thread (answers) or the retransmit thread (time-outs),
// and answers true exactly once: after its last client call.
#pragma once

#include <cstdint>

#include "common/dns_resolver/dns_resolver.h"
#include "common/dns_resolver/src/dns_message.h"

namespace Dns {

class AsyncDnsResolver;

class BoringOldLookup final : public DnsLookup {
public:
    BoringOldLookup(DnsClient* client, AsyncDnsResolver* resolver, uint64_t timeoutMs)
        : m_client(client), m_resolver(resolver), m_timeoutMs(timeoutMs) {}
    bool handleResponse(const uint8_t* message, size_t length) override;
    bool handleTimeout() override;

private:
    bool finish();

    DnsClient* m_client;           // owned by the caller; outlives the lookup
    AsyncDnsResolver* m_resolver;  // owns this lookup
    uint64_t m_timeoutMs;
    int m_outstanding = 1;  // queries still waiting for an answer
    int m_followUps = 0;    // CNAME hops asked so far
    bool m_parseFailed = false;
};

class SrvLookup final : public DnsLookup {
public:
    SrvLookup(DnsClient* client, AsyncDnsResolver* resolver, int addressKinds, uint64_t timeoutMs)
        : m_client(client), m_resolver(resolver), m_kinds(addressKinds), m_timeoutMs(timeoutMs) {}
    bool handleResponse(const uint8_t* message, size_t length) override;
    bool handleTimeout() override;

private:
    struct Target {
        char name[kMaxNameText + 1];
        bool complete = false;
        int aId = -1;
        int aaaaId = -1;
        SrvRecord record;
    };

    void handleSrvAnswer(const MessageReader& message, size_t position, size_t questionName);
    void handleAddressAnswer(const MessageReader& message, size_t position, size_t questionName,
                             uint16_t questionType);
    bool answered();
    static void addAddress(Target& target, const MessageReader& message, const Record& record);

    DnsClient* m_client;
    AsyncDnsResolver* m_resolver;
    Target m_targets[8];
    int m_targetCount = 0;
    int m_outstanding = 1;
    int m_kinds;
    uint64_t m_timeoutMs;
    bool m_parseFailed = false;
};

class TxtLookup final : public DnsLookup {
public:
    TxtLookup(DnsClient* client, AsyncDnsResolver* resolver, const char* key);
    bool handleResponse(const uint8_t* message, size_t length) override;
    bool handleTimeout() override;

private:
    DnsClient* m_client;
    char m_key[256];
    size_t m_keyLength = 0;
};

}  // namespace Dns
