// The simulator's participant requests beyond the service requests: every
// invitation it takes is logged with its address and invitation type, so
// that a test can see what the client asked for.
#include "tools/local-service/bridge_sim/src/bridge_implementation.h"

namespace BridgeSim {

void Bridge::Implementation::addParticipantRequests() {
    auto found = m_acts.find("addConferenceParticipant");
    if (found == m_acts.end()) return;
    const Act invite = found->second;
    found->second = [this, invite](const ScenarioUser& user, const std::string& from) {
        Mc::AddConferenceParticipant r{};
        if (readerOf<Mc::AddConferenceParticipantRequestReader>("addConferenceParticipant")
                .getRequest(&r))
            note("addConferenceParticipant uri " + std::string(r.uri) + " type " +
                 std::to_string(r.type) + " from " + from);
        return invite(user, from);
    };
}

}  // namespace BridgeSim
