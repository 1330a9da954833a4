/*
 * Forwards each public call unchanged to the Implementation object that the constructor creates,
 * so that the service's state and locking stay out of the public class.
 */
#include "tools/local-service/bridge_sim/bridge.h"

#include "tools/local-service/bridge_sim/src/bridge_implementation.h"

namespace BridgeSim {

Bridge::Bridge(Xmpp::CommonInterface& stream, const Scenario& scenario, const BridgeConfig& config)
    : m_implementation(new Implementation(stream, scenario, config)) {}

// Defaulted here because this is where the full definition of Implementation is included.
Bridge::~Bridge() = default;

void Bridge::publishServiceItems() {
    m_implementation->publishServiceItems();
}

void Bridge::setAccountStream(const std::string& user, Xmpp::CommonInterface* stream) {
    m_implementation->setAccountStream(user, stream);
}

void Bridge::forgetParticipations(const std::string& user) {
    m_implementation->forgetParticipations(user);
}

std::vector<std::string> Bridge::log() const {
    return m_implementation->log();
}

}  // namespace BridgeSim
