// An Xmpp::Network that goes nowhere: every call does nothing and succeeds.
// For streams fed by hand (fuzz targets, benchmarks); a subclass overrides
// the queue calls to see what the stream sends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/xmpp/xmpp_network.h"

namespace XmppTesting {

class NullNetwork : public Xmpp::Network {
public:
    // compression: what enableCompression answers.
    explicit NullNetwork(bool compression = false) : m_compression(compression) {}
    void release() override { delete this; }
    void connect(bool) override {}
    void startTls() override {}
    void certificateDecision(bool) override {}
    void disconnect() override {}
    void dropConnection() override {}
    void setServer(const char*, uint16_t) override {}
    void setServerSrv(const char*, uint32_t) override {}
    void setDscp(uint32_t, uint32_t) override {}
    void serverAddress(IpAddress*) override {}
    void wakeSender() override {}
    bool queueMessage(const char*, size_t, uint32_t) override { return true; }
    uint32_t startMessage(const char*, size_t) override { return ++m_group; }
    bool appendMessage(uint32_t, const char*, size_t) override { return true; }
    bool endMessage(uint32_t, const char*, size_t) override { return true; }
    void clearQueue() override {}
    bool enableCompression() override { return m_compression; }
    void setValidateOutgoing(bool) override {}
    void getStatistics(Xmpp::NetworkStatistics*) override {}
    void setDnsTrace(bool) override {}

private:
    const bool m_compression;
    uint32_t m_group = 0;
};

}  // namespace XmppTesting
