/*
 * Swaps the process-wide DNS server setting for one scope, saving the old value before setting the
 * new, so nested scopes must end in reverse order.
 */
#include "tools/test_support/dns_setting.h"

#include "platform/net/platform_net.h"

namespace TestSupport {

ScopedDnsServer::ScopedDnsServer(const char* settingOrNull)
    : m_old(PlatformNet::dnsServerSetting()) {
    PlatformNet::setDnsServerSetting(settingOrNull);
}

ScopedDnsServer::~ScopedDnsServer() {
    PlatformNet::setDnsServerSetting(m_old.c_str());
}

std::string loopbackDnsServer(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

}  // namespace TestSupport
