/*
 * Runs the local services behind the interop tests and turns their settings into the addresses,
 * records and accounts a client needs. Failing steps return false and leave their reason in
 * m_error. The DNS part works without prosody, so a test can start it alone.
 */
#include "protocols/xmpp_interop/service_fixture.h"

#include <cstdlib>

#include "protocols/xmpp_interop/client_fixture.h"

namespace XmppTest {

XmppService::~XmppService() = default;

bool XmppService::start(bool trustCertificate) {
    initialiseProcess();
    if (!m_service.start()) {
        m_error = m_service.error();
        return false;
    }
    if (!trustCertificate) return true;
    // start.sh issues the server certificate from a private CA: trust that CA.
    const std::string ca = m_service.value("CA_FILE");
    if (!trustCertificates(ca)) {
        m_error = "cannot trust " + ca;
        return false;
    }
    return true;
}

bool XmppService::startDns(const std::vector<std::string>& records) {
    if (!m_dns.start(records)) {
        m_error = m_dns.error();
        return false;
    }
    // The DNS client reads this at every transmission.
    m_dnsServer.reset();
    // The old setting is ended by the separate reset above; passing the new object straight to
    // reset would build it before the old one is destroyed.
    m_dnsServer.reset(
        new TestSupport::ScopedDnsServer(TestSupport::loopbackDnsServer(m_dns.port())));
    return true;
}

// For domain example.test and port 5222 the defaults end in ",xmpp.example.test,5222,0,5": target,
// port, priority, weight. The target needs a host record of its own.
std::string XmppService::srvRecord(int priority, int weight) const {
    return "srv-host=_xmpp-client._tcp." + domain() + ",xmpp." + domain() + "," +
           std::to_string(port()) + "," + std::to_string(priority) + "," + std::to_string(weight);
}

bool XmppService::stopServer() {
    std::string out;
    // Error output is merged into the captured text, so m_error holds what the script printed when
    // it failed.
    int status = TestSupport::runCommand(TestSupport::sourceDir() +
                                             "/tools/local-service/prosody-restart.sh '" +
                                             m_service.folder() + "' stop 2>&1",
                                         &out);
    if (status != 0) m_error = out;
    return status == 0;
}

bool XmppService::startServer() {
    std::string out;
    int status = TestSupport::runCommand(TestSupport::sourceDir() +
                                             "/tools/local-service/prosody-restart.sh '" +
                                             m_service.folder() + "' start 2>&1",
                                         &out);
    if (status != 0) m_error = out;
    return status == 0;
}

// Any number other than 1 selects the second user.
std::string XmppService::jid(int user) const {
    return m_service.value(user == 1 ? "USER1" : "USER2") + "@" + domain();
}

std::string XmppService::password(int user) const {
    return m_service.value(user == 1 ? "PASS1" : "PASS2");
}

}  // namespace XmppTest
