// Test fixture: a TURN server (coturn) on 127.0.0.1 on a free port with
// long-term credentials in one realm and a private relay port range, started
// through tools/local-service/coturn-start.sh in a private temporary folder;
// stopped when destroyed. Not thread-safe: one test thread owns each instance.
#pragma once

#include <string>

namespace TestSupport {

class CoturnService {
public:
    CoturnService();
    ~CoturnService();  // stops the server
    CoturnService(const CoturnService&) = delete;
    CoturnService& operator=(const CoturnService&) = delete;

    // False with error() set on failure.
    [[nodiscard]] bool start();
    void stop();

    int port() const { return m_port; }  // UDP and TCP on 127.0.0.1
    const std::string& realm() const { return m_realm; }
    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }  // read from the 0600 file
    int minRelayPort() const { return m_minPort; }
    int maxRelayPort() const { return m_maxPort; }
    const std::string& error() const { return m_error; }

private:
    std::string m_folder;
    std::string m_error;
    std::string m_realm, m_user, m_password;
    int m_port = 0, m_minPort = 0, m_maxPort = 0;
    bool m_started = false;
};

}  // namespace TestSupport
