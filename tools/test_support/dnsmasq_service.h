// Test fixture: a DNS server (dnsmasq) on 127.0.0.1 on a free port, with the
// records a test gives, in a private temporary folder; stopped when destroyed.
// Records are dnsmasq options without the leading dashes
// ("host-record=a.example.test,127.0.0.5", "srv-host=...", "cname=...",
// "txt-record=..."). Names under .test without a record answer NXDOMAIN.
// Not thread-safe: one test thread owns each instance.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

class DnsmasqService {
public:
    DnsmasqService();
    ~DnsmasqService();  // stops the server
    DnsmasqService(const DnsmasqService&) = delete;
    DnsmasqService& operator=(const DnsmasqService&) = delete;

    // Runs tools/local-service/dnsmasq-start.sh; false with error() set on failure.
    [[nodiscard]] bool start(const std::vector<std::string>& records);
    void stop();

    int port() const { return m_port; }  // UDP port on 127.0.0.1
    const std::string& error() const { return m_error; }

private:
    std::string m_folder;
    std::string m_error;
    int m_port = 0;
    bool m_started = false;
};

}  // namespace TestSupport
