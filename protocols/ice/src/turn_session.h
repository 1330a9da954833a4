// The TURN (RFC 5766) and MS-TURN state machine of one allocation: the
// Allocate with its 401 challenge, Refresh and its deadline (438 answers
// included), ChannelBind and the channel refresh, the deallocation and the
// MS-TURN Set Active Destination, over UDP or an MS-TURN TCP connection.
//
// Socket-free and agent-free. Requests leave as transactions the host owns,
// sends and retransmits; their answers come back through handleResponse;
// time comes from the host's clock, and onTimer runs what is due. The
// allocation record is the session's state: the host keeps it in its list
// (candidates and pairs point at it) and the session is a cheap view made
// when needed.
//
// Threads: called with the host's lock held (the agent mutex in a
// component); the host's methods are called back with it still held.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "protocols/ice/src/ice_types.h"
#include "protocols/ice/stun/stun_message.h"

namespace Ice {

// What a TurnSession needs from around it. Owned by the caller of the
// session; outlives it.
class TurnSessionHost {
public:
    virtual uint64_t now() = 0;
    virtual void vlog(const char* format, va_list args) = 0;
    virtual const char* softwareName() = 0;
    virtual uint32_t componentId() = 0;
    // An empty transaction the host owns until dropTransaction or its end.
    virtual Transaction* newTransaction(TransactionKind kind) = 0;
    virtual void dropTransaction(Transaction* transaction) = 0;
    // Sends the transaction and retransmits it until answered or given up.
    virtual void send(Transaction* transaction) = 0;
    // A session deadline was set: the host's timer must run onTimer by due.
    virtual void deadlineSet(uint64_t due) = 0;
    virtual void reportProblem(int code) = 0;
    // The Allocate ended: granted (relay known) or refused for good.
    virtual void allocationSettled(Allocation& allocation, bool granted) = 0;
    // The allocation was given back or given up.
    virtual void allocationReleased(Allocation& allocation) = 0;
    // The server reserved the next relay port for the other component.
    virtual void reservationTokenGranted(Allocation& allocation, uint64_t token) = 0;
    // MS-TURN: the server relays to the active destination from now on;
    // first is true for its first success, source is where it came from.
    virtual void activeDestinationGranted(Allocation& allocation, bool first,
                                          const IpAddress& source, uint16_t sourcePort) = 0;
    // MS-TURN over TCP: closes the allocation's connections but keep (null: all).
    virtual void closeOtherConnections(Allocation& allocation, const AllocationTcpState* keep) = 0;

protected:
    ~TurnSessionHost() = default;
};

class TurnSession {
public:
    // Both outlive the session.
    TurnSession(Allocation& allocation, TurnSessionHost& host)
        : m_allocation(allocation), m_host(host) {}

    Allocation& allocation() const { return m_allocation; }
    void setState(uint32_t state);
    // The first Allocate (without credentials) or the one answering the 401.
    bool allocate(bool credentials);
    void refresh();
    // Gives the allocation back (a TCP allocation ends with its connection).
    bool release();
    // A channel to peer, bound at once (MS-TURN: opened by the first Send
    // request); null when the channel numbers ran out.
    Channel* openChannel(const IpAddress& peer, uint16_t port);
    bool setActiveDestination(const IpAddress& destination, uint16_t port);
    // The other component's Allocate brought a reservation token for this one.
    void setReservationToken(uint64_t token);
    // One of its requests went unanswered (or lost its connection).
    void requestAbandoned();

    // Fills transaction with the request of its kind, addressed to the server.
    bool buildRequest(Transaction* transaction);
    // An answer to one of its transactions, from the server it went to.
    void handleResponse(const StunMessage& message, const IpAddress& source, uint16_t sourcePort);
    // Runs the refresh and the channel refresh when due at now.
    void onTimer(uint64_t now);
    // The earliest of its deadlines, UINT64_MAX when none.
    uint64_t nextDeadline() const;

private:
    void log(const char* format, ...);
    bool authentic(const StunMessage& message) const;
    // A realm or nonce attribute of an error response that fits the text
    // fields; null (logged) when it is missing or too long.
    const StunAttribute* textAttribute(const StunMessage& message, uint32_t type, const char* name);
    void setRefreshDeadline(uint64_t due);
    void scheduleRefresh();
    // A 438 (stale nonce) answer to a Refresh or deallocation, nonce stored.
    void retryAfterStaleNonce();
    void bindChannel(Channel* channel);
    void planChannelRefresh();
    void refreshChannels(uint64_t now);
    void handleAllocateResponse(const StunMessage& message);
    void handleAllocateError(const StunMessage& message);
    void handleAllocateSuccess(const StunMessage& message);
    void handleRefreshResponse(const StunMessage& message);
    void handleChannelBindResponse(const StunMessage& message);
    void handleSetActiveDestinationResponse(const StunMessage& message, const IpAddress& source,
                                            uint16_t sourcePort);

    Allocation& m_allocation;
    TurnSessionHost& m_host;
};

}  // namespace Ice
