// Points the process-wide DNS server setting at a test's own server for one
// scope. The setting is shared by every thread that resolves names, so tests
// change it through this lock-guarded setting, never through the environment.
// Created and destroyed on the test's own thread.
#pragma once

#include <string>

namespace TestSupport {

// Sets the DNS server setting ("ADDR:PORT[,...]"; null or "" = the system
// list) and restores the previous setting when destroyed.
class ScopedDnsServer {
public:
    explicit ScopedDnsServer(const char* settingOrNull);
    explicit ScopedDnsServer(const std::string& setting) : ScopedDnsServer(setting.c_str()) {}
    ~ScopedDnsServer();
    ScopedDnsServer(const ScopedDnsServer&) = delete;
    ScopedDnsServer& operator=(const ScopedDnsServer&) = delete;

private:
    std::string m_old;
};

// "127.0.0.1:PORT", the setting for a server on the loopback address.
std::string loopbackDnsServer(int port);

}  // namespace TestSupport
