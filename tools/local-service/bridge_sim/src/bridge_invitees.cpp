// The scenario's invitees: an invited address the scenario names is listed
// ringing as any invitee, then taken off the conference's participant list
// after its time; the service then tells why (disconnectedCallInfo).
#include "tools/local-service/bridge_sim/src/bridge_implementation.h"

#include <set>

#include "protocols/vn_recent_call_messages/recent_call_messages.h"

namespace BridgeSim {

// Wraps the act already registered for addConferenceParticipant, so that act has to be in m_acts
// before this runs. Otherwise only the disconnectedCallInfo route is added and no invitee ever
// leaves by itself.
void Bridge::Implementation::addInviteeRequests() {
    auto found = m_acts.find("addConferenceParticipant");
    if (found != m_acts.end()) {
        // The copy is needed because found->second is overwritten next, and the wrapper has to
        // call the earlier act and not itself.
        const Act invite = found->second;
        found->second = [this, invite](const ScenarioUser& user, const std::string& from) {
            Mc::AddConferenceParticipant r{};
            // Null for an unreadable request or an address the scenario does not name; the wrapped
            // act still runs and its reply is returned unchanged.
            const ScenarioInvitee* invitee =
                readerOf<Mc::AddConferenceParticipantRequestReader>("addConferenceParticipant")
                        .getRequest(&r)
                    ? m_scenario.invitee(r.uri)
                    : nullptr;
            std::set<std::string> listed;
            if (invitee) {
                VnStdLock lock(m_sessionMutex);
                // The keys listed before the call are kept to find the new one by difference: a
                // and b before, then a, b and c after, gives c as itemId.
                for (const auto& p : m_participants) listed.insert(p.first);
            }
            Reply reply = invite(user, from);
            if (!invitee || reply.error) return reply;
            // The participation the invitation listed: the one not listed before.
            std::string itemId;
            {
                VnStdLock lock(m_sessionMutex);
                for (const auto& p : m_participants)
                    if (!listed.count(p.first)) itemId = p.first;
            }
            if (itemId.empty()) return reply;
            const uint32_t reason = invitee->reason;
            const uint32_t afterMs = invitee->afterMs;
            // The wrapped act's own step is kept and run first, so the timer starts only after it.
            std::function<void()> publish = reply.before;
            reply.before = [this, publish, itemId, reason, afterMs] {
                if (publish) publish();
                m_sender->post(afterMs, [this, itemId, reason] {
                    {
                        VnStdLock lock(m_sessionMutex);
                        // The reason is stored before the participant is retracted, so a client
                        // that asks as soon as it sees the removal finds it.
                        m_disconnectReasons[itemId] = reason;
                    }
                    note("invitee " + itemId + " gone: " + Mc::disconnectReasonName(reason));
                    retractParticipant(itemId);
                });
            };
            return reply;
        };
    }
    route<Mc::DisconnectedCallInfoRequestReader>(
        "disconnectedCallInfo", Mc::isDisconnectedCallInfo,
        [this](const ScenarioUser&, const std::string&) {
            vn_guid participation{};
            if (!readerOf<Mc::DisconnectedCallInfoRequestReader>("disconnectedCallInfo")
                     .getRequest(&participation))
                return malformed();
            uint32_t reason = 0;
            {
                VnStdLock lock(m_sessionMutex);
                // An entry exists only once the invitee's time has run out, so an earlier question
                // is refused. Reading does not remove it, and asking again gives the same reason.
                auto it = m_disconnectReasons.find(guidText(participation));
                if (it == m_disconnectReasons.end())
                    return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "no such ended participation");
                reason = it->second;
            }
            return result([&](TextWriter& w) { Mc::writeDisconnectedCallInfoAnswer(w, reason); });
        });
}

}  // namespace BridgeSim
