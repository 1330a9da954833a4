// Test fixture over the local XMPP service: starts prosody (and, on request,
// dnsmasq) in private folders on free ports, stops and restarts the same
// prosody for reconnect tests. One test thread owns each instance.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/test_support/dns_setting.h"
#include "tools/test_support/dnsmasq_service.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace XmppTest {

class XmppService {
public:
    // Starts prosody, whose certificate comes from a private test CA.
    // trustCertificate: this process trusts that CA; otherwise the
    // certificate is from an unknown authority and every check questions it.
    [[nodiscard]] bool start(bool trustCertificate = true);
    // Starts dnsmasq with the records and points the DNS client at it.
    [[nodiscard]] bool startDns(const std::vector<std::string>& records);
    // "_xmpp-client._tcp" SRV record of the service's domain to its port.
    std::string srvRecord(int priority = 0, int weight = 5) const;
    // Stops or starts the same prosody (same folder, ports and users).
    [[nodiscard]] bool stopServer();
    [[nodiscard]] bool startServer();

    const std::string& folder() const { return m_service.folder(); }
    std::string domain() const { return m_service.value("DOMAIN"); }
    int port() const { return m_service.port("C2S_PORT"); }
    std::string jid(int user) const;  // 1 or 2
    std::string password(int user) const;
    const std::string& error() const { return m_error; }

    ~XmppService();

private:
    TestSupport::LocalService m_service;
    TestSupport::DnsmasqService m_dns;
    std::string m_error;
    std::unique_ptr<TestSupport::ScopedDnsServer> m_dnsServer;  // while the DNS server runs
};

}  // namespace XmppTest
