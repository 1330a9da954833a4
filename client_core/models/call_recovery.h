// CallRecovery: what becomes of the call the user is in when its call
// bridge goes away. The call is then interrupted, not ended: the interface
// keeps the call in view and says so. When the bridge is back the same
// conference is joined again; a join the service refuses ends the call,
// and the interface says that it ended and why. Only the user ends a call
// silently (leave, sign-out, another call).
//
// A plain state machine: it sends nothing and reads no clock; each input
// answers what the interface has to do. Owner: the interface's main window;
// GUI thread only.
#pragma once

#include <cstdint>

namespace ClientCore {
namespace Models {

class CallRecovery {
public:
    enum STATE : uint32_t {
        STATE_IDLE = 0,         // no call, or one the user left
        STATE_IN_CALL = 1,      // in the call, the bridge reachable
        STATE_INTERRUPTED = 2,  // the bridge is away; the call waits for it
        STATE_REJOINING = 3,    // the bridge is back; the join is out
        STATE_ENDED = 4,        // the call is over for a reason the user is told
    };
    enum ACTION : uint32_t {
        ACTION_NONE = 0,
        ACTION_SHOW_INTERRUPTED = 1,  // keep the call in view with the notice
        ACTION_REJOIN = 2,            // join the same conference again
        ACTION_SHOW_REJOINED = 3,     // the notice goes; the call is back
        ACTION_SHOW_ENDED = 4,        // leave the call view with a message (endReason)
    };
    enum END_REASON : uint32_t {
        END_REASON_NONE = 0,
        // The conference ended or dropped this client while its bridge
        // was reachable.
        END_REASON_ENDED_BY_SERVICE = 1,
        // The bridge came back and refused the join.
        END_REASON_REJOIN_REFUSED = 2,
    };

    // The call reached the in-call state (the first join or a rejoin).
    ACTION callInCall();
    // The user left the call (or gave it up for another, or signed out).
    ACTION userLeft();
    // The call bridge stopped answering (keepalive, hello or status).
    ACTION bridgeLost();
    // The call bridge answered a hello again.
    ACTION bridgeBack();
    // The call left the in-call states, or went, without the user asking.
    ACTION callDropped();
    // The join sent for ACTION_REJOIN was refused or could not be sent.
    ACTION rejoinFailed();

    STATE state() const { return m_state; }
    END_REASON endReason() const { return m_endReason; }
    // While interrupted or rejoining the call stays in view without a call.
    bool keepsCallInView() const {
        return m_state == STATE_INTERRUPTED || m_state == STATE_REJOINING;
    }

private:
    ACTION end(END_REASON reason);

    STATE m_state = STATE_IDLE;
    END_REASON m_endReason = END_REASON_NONE;
};

}  // namespace Models
}  // namespace ClientCore
