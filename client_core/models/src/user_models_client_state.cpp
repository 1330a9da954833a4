// UserModels: what the account's own-account receivers report about the
// state its endpoints share (the active call and the active endpoint).
#include <cstring>
#include <memory>

#include "client_core/models/server_object.h"
#include "client_core/models/user_models.h"
#include "protocols/xmpp/common_interface.h"

namespace ClientCore {
namespace Models {

bool UserModels::isOwnFullJid(const char* setBy) {
    if (!setBy || !m_xmppClient) return false;
    char own[322];
    const size_t length = m_xmppClient->getFullJid(own, sizeof own);
    // Equal lengths are required first, so a JID that merely begins with the own one does not
    // match: 20 bytes against 21 is already false. A length of 322 or more means truncation and is
    // rejected. The comparison is case-sensitive.
    return length > 0 && length < sizeof own && strlen(setBy) == length &&
           memcmp(own, setBy, length) == 0;
}

void UserModels::activeCallNamed(const vn_guid& participation, const char* setBy) {
    const bool setLocally = isOwnFullJid(setBy);
    TreeLock tree(*this);
    ServerObject* call = findByActiveGuid(participation, REGISTRY_CALLS);
    // No call holds it yet: the call that takes it claims it.
    m_namedActiveCall = call ? vn_guid{} : participation;
    // The flag is kept only together with a pending GUID, for claimNamedActiveCall to use later.
    m_namedActiveCallSetLocally = !call && setLocally;
    // Naming the call that is already active queues nothing.
    if (call && call != m_activeCall) queueEvent(Event::activeCallChanged(call, setLocally));
}

void UserModels::claimNamedActiveCall(ServerObject* call) {
    // Nothing happens unless a name is pending and this call holds exactly that GUID.
    if (!call || vn_guid_null(&m_namedActiveCall) || call == m_activeCall ||
        !call->holdsActiveGuid(m_namedActiveCall))
        return;
    // The event is queued before the fields are reset because it carries the remembered flag. The
    // reset then keeps the same name from being claimed twice.
    queueEvent(Event::activeCallChanged(call, m_namedActiveCallSetLocally));
    m_namedActiveCall = vn_guid{};
    m_namedActiveCallSetLocally = false;
}

void UserModels::activeCallAdded(const vn_guid& participation, const char* setBy) {
    activeCallNamed(participation, setBy);
}

void UserModels::activeCallUpdated(const vn_guid& participation, const char* setBy) {
    activeCallNamed(participation, setBy);
}

void UserModels::activeCallRemoved(const vn_guid& participation, const char* setBy) {
    const bool setLocally = isOwnFullJid(setBy);
    TreeLock tree(*this);
    // A name withdrawn before any call claimed it must not be claimed afterwards.
    if (vn_guid_equal(&m_namedActiveCall, &participation)) m_namedActiveCall = vn_guid{};
    ServerObject* call = findByActiveGuid(participation, REGISTRY_CALLS);
    // Removing the item of a call that is no longer the active one leaves the current choice
    // alone.
    if (call && call == m_activeCall) queueEvent(Event::activeCallChanged(nullptr, setLocally));
}

void UserModels::callParticipationReported(uint32_t kind, const vn_guid& conference,
                                           const AddressParticipation& participation) {
    // The range test relies on the participation kinds having consecutive values between these
    // two.
    if (kind < SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED ||
        kind > SERVER_OBJECT_EVENT_CALL_PARTICIPATION_MODIFIED)
        return;
    auto report = [&] {
        // Items name the call's participation GUID; this program's own items
        // name the conference instance, which finds the same call.
        ServerObject* found = findByActiveGuid(conference, REGISTRY_CALLS);
        if (!found && !vn_guid_null(&conference)) found = findCallByInstanceGuid(conference);
        auto* call = dynamic_cast<ServerObjectBase*>(found);
        // A report for a conference without a known call is dropped.
        if (!call) return;
        auto event = std::make_unique<ServerObjectEvent>(kind);
        event->participation = participation;
        event->participation.address =
            cutUtf8(participation.address.c_str(), kLastHelloJidSize - 1);
        call->queueEvent(std::move(event));
    };
    TreeLock tree(*this);
    if (kind == SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED) {
        whenConstructed(report);
    } else {
        report();
    }
}

void UserModels::activeEndpointChanged(const vn_guid& endpoint, const char* setBy) {
    const bool setLocally = isOwnFullJid(setBy);
    TreeLock tree(*this);
    // A null GUID and one that matches no registered endpoint both give null, which reports that
    // no endpoint is active. Unlike a named call, an unknown endpoint is not remembered for a
    // later claim.
    ServerObject* found =
        vn_guid_null(&endpoint) ? nullptr : findByActiveGuid(endpoint, REGISTRY_ENDPOINTS);
    queueEvent(Event::activeEndpointChanged(found, setLocally));
}

}  // namespace Models
}  // namespace ClientCore
