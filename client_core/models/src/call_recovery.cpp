#include "client_core/models/call_recovery.h"

namespace ClientCore {
namespace Models {

CallRecovery::ACTION CallRecovery::callInCall() {
    const bool back = keepsCallInView();
    m_state = STATE_IN_CALL;
    m_endReason = END_REASON_NONE;
    return back ? ACTION_SHOW_REJOINED : ACTION_NONE;
}

CallRecovery::ACTION CallRecovery::userLeft() {
    m_state = STATE_IDLE;
    m_endReason = END_REASON_NONE;
    return ACTION_NONE;
}

CallRecovery::ACTION CallRecovery::bridgeLost() {
    // A join out to a bridge that went again waits for the next return.
    if (m_state != STATE_IN_CALL && m_state != STATE_REJOINING) return ACTION_NONE;
    m_state = STATE_INTERRUPTED;
    return ACTION_SHOW_INTERRUPTED;
}

CallRecovery::ACTION CallRecovery::bridgeBack() {
    if (m_state != STATE_INTERRUPTED) return ACTION_NONE;
    m_state = STATE_REJOINING;
    return ACTION_REJOIN;
}

CallRecovery::ACTION CallRecovery::callDropped() {
    // While the bridge is away the call's own end says nothing: the bridge
    // that forgot the call is the one that is joined again.
    if (m_state != STATE_IN_CALL) return ACTION_NONE;
    return end(END_REASON_ENDED_BY_SERVICE);
}

CallRecovery::ACTION CallRecovery::rejoinFailed() {
    if (m_state != STATE_REJOINING) return ACTION_NONE;
    return end(END_REASON_REJOIN_REFUSED);
}

CallRecovery::ACTION CallRecovery::end(END_REASON reason) {
    m_state = STATE_ENDED;
    m_endReason = reason;
    return ACTION_SHOW_ENDED;
}

}  // namespace Models
}  // namespace ClientCore
