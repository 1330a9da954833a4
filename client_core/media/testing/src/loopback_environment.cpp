/*
 * Answers a session's questions about its network from one stored interface and one set of TURN
 * credentials. The constructor sets up loopback alone; useTurn replaces the address and adds the
 * server and its credentials, and from then on turnCredentials succeeds.
 */
#include "client_core/media/testing/loopback_environment.h"

#include <cstdio>
#include <cstring>

namespace ClientMediaTesting {

using ClientCore::Media::RtpLocalInterface;
using ClientCore::Media::TurnCredentials;

LoopbackEnvironment::LoopbackEnvironment() {
    std::snprintf(m_interface.address.name, sizeof m_interface.address.name, "%s", "lo");
    ip_address_parse(&m_interface.address.address, "127.0.0.1", 9);
    m_interface.preferred = true;
}

void LoopbackEnvironment::useTurn(const IpAddress& host, const TestSupport::CoturnService& turn) {
    m_interface.address.address = host;
    m_interface.hasTurnServer = true;
    m_interface.turnServer.data1 = 0x7E57;
    ip_address_parse(&m_interface.turnServerAddress, "127.0.0.1", 9);
    m_interface.turnServerPort = static_cast<uint16_t>(turn.port());
    std::snprintf(m_credentials.user, sizeof m_credentials.user, "%s", turn.user().c_str());
    // Measured on the stored copy, so the length still fits if snprintf had to cut the name.
    m_credentials.userLength = static_cast<uint32_t>(std::strlen(m_credentials.user));
    std::snprintf(m_credentials.password, sizeof m_credentials.password, "%s",
                  turn.password().c_str());
    m_credentials.passwordLength = static_cast<uint32_t>(std::strlen(m_credentials.password));
}

uint32_t LoopbackEnvironment::localInterfaces(RtpLocalInterface* out, uint32_t maximum) {
    if (maximum == 0) return 0;
    out[0] = m_interface;
    return 1;
}

// The server id is ignored, as there is just one server; before useTurn the answer is false and
// out is left untouched.
bool LoopbackEnvironment::turnCredentials(const vn_guid&, TurnCredentials* out) {
    if (!m_interface.hasTurnServer) return false;
    *out = m_credentials;
    return true;
}

}  // namespace ClientMediaTesting
