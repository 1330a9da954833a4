// The agent and component classes behind ice_agent.h.
#pragma once

#include "common/dns_resolver/dns_resolver.h"
#include "common/vn_environment/vn_mutex.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/annotations/thread_annotations.h"
#include "protocols/ice/src/check_list.h"
#include "protocols/ice/src/ice_internal.h"
#include "protocols/ice/src/ice_types.h"
#include "protocols/ice/src/turn_session.h"

namespace Ice {

class AgentImplementation final : public Agent, public RuntimeClient {
public:
    AgentImplementation(const AgentConfiguration& configuration, AgentOwner* owner, Clock* clock);
    ~AgentImplementation();
    bool valid() const { return m_mutex.handle() != nullptr; }

    // "agent->m_mutex": guards the agent, its components and everything they
    // own. Public so that the components name it in their annotations.
    VnNamedMutex m_mutex VN_ACQUIRED_AFTER(g_iceMutex) VN_ACQUIRED_BEFORE(g_iceListMutex);

    Component* createComponent(const ComponentConfiguration& configuration,
                               ComponentOwner* owner) override;
    void getLocalCredentials(char out[512]) override;
    void setRemoteCredentials(const char credentials[512]) override;
    void activate() override;
    void shutdown() override;
    void destroy() override;
    void dump(std::string* out) override;
    bool controlling() override;
    bool getComponentInformation(AgentComponentInformation* out) override;
    void processTimeouts() override;
    uint64_t nextDeadline() override;
    void runDue() override { processTimeouts(); }
    uint64_t nextDue() override { return nextDeadline(); }

    // --- for components ---
    uint64_t now() VN_REQUIRES(m_mutex) { return m_clock->nowMs(); }
    void log(const char* format, ...) VN_REQUIRES(m_mutex);
    void vlog(const char* format, va_list args) VN_REQUIRES(m_mutex);
    void checkCanaries() const;
    void componentCandidateInformationGathered() VN_REQUIRES(m_mutex);
    void componentNominatedCandidate() VN_REQUIRES(m_mutex);
    void reportProblem(int code) VN_REQUIRES(m_mutex);
    void checkShutdownComplete() VN_REQUIRES(m_mutex);
    void armKeepalive() VN_REQUIRES(m_mutex);
    void forgetSignalledResult() VN_REQUIRES(m_mutex) { m_resultValid = false; }
    void significantRemoteChange() VN_REQUIRES(m_mutex);
    void removeComponent(ComponentImplementation* component) VN_REQUIRES(m_mutex);
    ComponentImplementation* otherComponent(const ComponentImplementation* component) const
        VN_REQUIRES(m_mutex);

    bool isControlling() const VN_REQUIRES(m_mutex) { return m_controlling; }
    void setControlling(bool on) VN_REQUIRES(m_mutex) { m_controlling = on; }
    uint64_t tieBreaker() const { return m_tieBreaker; }
    const AgentConfiguration& configuration() const { return m_configuration; }
    const char* localUfrag() const { return m_localUfrag; }
    const char* localPassword() const { return m_localPassword; }
    const char* remoteUfrag() const VN_REQUIRES(m_mutex) { return m_remoteUfrag; }
    const char* remotePassword() const VN_REQUIRES(m_mutex) { return m_remotePassword; }
    bool remoteCredentialsSet() const VN_REQUIRES(m_mutex) { return m_remoteSet; }
    bool managed() const { return m_managed; }
    bool iceCompleteSignalled() const VN_REQUIRES(m_mutex) { return m_iceCompleteSignalled; }
    const IceResult* signalledResult() const VN_REQUIRES(m_mutex) {
        return m_resultValid ? &m_result : nullptr;
    }

private:
    void sendKeepalives() VN_REQUIRES(m_mutex);
    // Stages of componentNominatedCandidate: the pair of each component (0
    // when there is none yet), the result they make (false when a pair lost
    // its allocation), and the keepalives and checks they get.
    unsigned chooseNominatedPairs(CandidatePair* chosen[], ComponentImplementation* owners[])
        VN_REQUIRES(m_mutex);
    bool buildNominatedResult(CandidatePair* const chosen[],
                              ComponentImplementation* const owners[], unsigned count,
                              IceResult* result) VN_REQUIRES(m_mutex);
    void keepNominatedPairsAlive(CandidatePair* const chosen[],
                                 ComponentImplementation* const owners[], unsigned count)
        VN_REQUIRES(m_mutex);

    // Set at construction, then only read.
    uint32_t m_startCanary = 0x1234ABCD;
    std::unique_ptr<Clock> m_ownClock;
    Clock* m_clock;
    bool m_managed;
    bool m_registered = false;
    AgentConfiguration m_configuration;
    uint64_t m_tieBreaker;
    char m_localUfrag[256] = {}, m_localPassword[256] = {};

    AgentOwner* m_owner VN_GUARDED_BY(m_mutex);  // outlives the agent; null once destroyed
    bool m_shutdownSignalled VN_GUARDED_BY(m_mutex) = false;
    uint64_t m_activationTime VN_GUARDED_BY(m_mutex) = 0;
    uint64_t m_lastNominatedCall VN_GUARDED_BY(m_mutex) = 0;
    uint64_t m_lastRemoteChange VN_GUARDED_BY(m_mutex) = 0;
    bool m_controlling VN_GUARDED_BY(m_mutex);
    // Owned by their owners.
    std::vector<ComponentImplementation*> m_components VN_GUARDED_BY(m_mutex);
    bool m_gatheringReported VN_GUARDED_BY(m_mutex) = false;
    uint64_t m_shutdownDeadline VN_GUARDED_BY(m_mutex) = 0;
    uint64_t m_gatheringDeadline VN_GUARDED_BY(m_mutex) = 0;
    uint64_t m_keepaliveDeadline VN_GUARDED_BY(m_mutex) = 0;
    uint64_t m_nominationDeadline VN_GUARDED_BY(m_mutex) = 0;
    bool m_gatheringFired VN_GUARDED_BY(m_mutex) = false;
    uint64_t m_gatheringEndTime VN_GUARDED_BY(m_mutex) = 0;
    bool m_nominationArmed VN_GUARDED_BY(m_mutex) = false;
    bool m_nominationElapsed VN_GUARDED_BY(m_mutex) = false;
    bool m_problemReported[6] VN_GUARDED_BY(m_mutex) = {};
    bool m_iceCompleteSignalled VN_GUARDED_BY(m_mutex) = false;
    bool m_resultValid VN_GUARDED_BY(m_mutex) = false;
    IceResult m_result VN_GUARDED_BY(m_mutex){};
    char m_remoteUfrag[256] VN_GUARDED_BY(m_mutex) = {};
    char m_remotePassword[256] VN_GUARDED_BY(m_mutex) = {};
    bool m_remoteSet VN_GUARDED_BY(m_mutex) = false;
    uint32_t m_endCanary = 0x1234ABCD;
};

// Resolves the TURN host name of a component on the process-wide resolver.
// Callbacks come on the resolver's threads and only store results.
class ComponentDnsHelper final : public Dns::DnsClient {
public:
    void addressResult(const IpAddress& address) override;
    void lookupComplete() override;
    void lookupFailed() override;
    bool start(const char* host);
    void cancel();
    // True once, when a finished lookup waits to be processed; copies the results.
    bool takeResult(IpAddress* addresses, uint32_t* count);
    bool pending();

    bool wakeRuntime = false;  // the agent is driven by the ICE timeout thread

private:
    VnStdMutex m_mutex;  // innermost: nothing is locked while it is held
    Dns::DnsLookup* m_lookup VN_GUARDED_BY(m_mutex) = nullptr;
    IpAddress m_addresses[4] VN_GUARDED_BY(m_mutex) = {};
    uint32_t m_count VN_GUARDED_BY(m_mutex) = 0;
    bool m_done VN_GUARDED_BY(m_mutex) = false;
};

// One ICE component: the binding of its check list (check_list.h), the TURN
// sessions of its allocations (turn_session.h) and their STUN transactions
// (stun_transaction.h) to the agent and to the owner's sockets. It gathers
// the local candidates, pairs them with the remote ones, dispatches what it
// receives and owns and sends every transaction.
class ComponentImplementation final : public Component {
public:
    ComponentImplementation(AgentImplementation* agent, const ComponentConfiguration& configuration,
                            ComponentOwner* owner);
    ~ComponentImplementation();

    void destroy() override;
    void reconfigure(const ComponentConfiguration& configuration) override;
    void receivedPacket(const uint8_t* data, size_t length, const IpAddress& localAddress,
                        uint16_t localPort, const IpAddress& remoteAddress,
                        uint16_t remotePort) override;
    void receivedTcpPacket(const uint8_t* data, size_t length, const IpAddress& localAddress,
                           uint16_t localPort, const IpAddress& remoteAddress, uint16_t remotePort,
                           uint16_t channelNumber) override;
    bool tcpConnectionEstablished(const IpAddress& localAddress, uint16_t localPort,
                                  const IpAddress& remoteAddress, uint16_t remotePort,
                                  uint32_t* connectionId) override;
    void tcpConnectionFailed(uint32_t connectionId, bool succeeded) override;
    void tcpConnectionClosed(uint32_t connectionId) override;
    bool setActiveDestination(const IpAddress& localAddress, uint16_t localPort,
                              const IpAddress& destination, uint16_t destinationPort) override;
    bool configureRemoteCandidates(const Candidate* candidates, uint32_t count) override;
    bool getTurnServerAddress(IpAddress* address) override;
    bool channelPeer(const IpAddress& server, uint16_t serverPort, uint16_t number,
                     IpAddress* peer, uint16_t* peerPort) override;
    uint32_t getLocalCandidates(Candidate* out, uint32_t maximum) override;
    uint32_t getRemoteCandidates(Candidate* out, uint32_t maximum) override;
    uint64_t lastActivityTime() override;
    uint32_t componentId() const override { return m_componentId; }

    // --- agent mutex held ---
    // Says that the calling thread holds the agent mutex (checked with mutex
    // debugging on): the agent calls its components with its own mutex held,
    // which the analysis cannot tell is the one they name.
    void agentMutexHeld() const VN_ASSERT_CAPABILITY(m_agent->m_mutex);
    void activate() VN_REQUIRES(m_agent->m_mutex);
    void processTimeouts(uint64_t now) VN_REQUIRES(m_agent->m_mutex);
    uint64_t nextDeadline() const VN_REQUIRES(m_agent->m_mutex);
    void refreshCandidatePairs() VN_REQUIRES(m_agent->m_mutex);
    void releaseAllocations() VN_REQUIRES(m_agent->m_mutex);
    void setReservationToken(Allocation* allocation, uint64_t token) VN_REQUIRES(m_agent->m_mutex);
    void dump(std::string* out, uint64_t now) VN_REQUIRES(m_agent->m_mutex);
    void dumpAllocation(std::string* out, const Allocation& allocation, unsigned index,
                        uint64_t now) VN_REQUIRES(m_agent->m_mutex);
    void dumpPairs(std::string* out, uint64_t now) VN_REQUIRES(m_agent->m_mutex);

    const std::vector<std::unique_ptr<Allocation>>& allocations() const
        VN_REQUIRES(m_agent->m_mutex) {
        return m_allocations;
    }
    Allocation* allocationFor(const IpAddress& address, uint16_t port) const
        VN_REQUIRES(m_agent->m_mutex);
    std::vector<CandidatePair*> validList() const VN_REQUIRES(m_agent->m_mutex) {
        return m_checkList.validList();
    }
    void setSelectedPair(CandidatePair* pair) VN_REQUIRES(m_agent->m_mutex) {
        m_checkList.setSelected(pair);
    }
    ComponentOwner* owner() const VN_REQUIRES(m_agent->m_mutex) { return m_owner; }

    // Transactions.
    Transaction* createConnectivityCheck(CandidatePair* pair, bool keepalive)
        VN_REQUIRES(m_agent->m_mutex);
    Transaction* createBindingIndication(const IpAddress& destination, uint16_t port,
                                         Channel* channel, Allocation* allocation)
        VN_REQUIRES(m_agent->m_mutex);
    // MS-TURN: asks the server to relay to destination without Send requests.
    bool setActiveDestination(Allocation* allocation, const IpAddress& destination, uint16_t port)
        VN_REQUIRES(m_agent->m_mutex) {
        return turn(allocation).setActiveDestination(destination, port);
    }
    void sendData(Transaction* transaction) VN_REQUIRES(m_agent->m_mutex);

    uint32_t localCandidates(LocalCandidate* out, uint32_t maximum) const
        VN_REQUIRES(m_agent->m_mutex);

private:
    void activateBases() VN_REQUIRES(m_agent->m_mutex);
    void processDnsResult() VN_REQUIRES(m_agent->m_mutex);
    uint32_t foundationNumber(const Allocation* allocation, uint32_t typeOffset) const
        VN_REQUIRES(m_agent->m_mutex);

    void dispatch(const StunMessage& message, const IpAddress& localAddress, uint16_t localPort,
                  const IpAddress& remoteAddress, uint16_t remotePort, Channel* channel,
                  Allocation* channelAllocation) VN_REQUIRES(m_agent->m_mutex);
    void handleDataIndication(const StunMessage& message, const IpAddress& localAddress,
                              uint16_t localPort, const IpAddress& remoteAddress,
                              uint16_t remotePort) VN_REQUIRES(m_agent->m_mutex);
    void handleBindingRequest(const StunMessage& message, const IpAddress& localAddress,
                              uint16_t localPort, const IpAddress& source, uint16_t sourcePort,
                              Channel* channel, Allocation* channelAllocation)
        VN_REQUIRES(m_agent->m_mutex);
    // Stages of a peer's check: its authentication, the role conflict (true:
    // the role is kept and the check answered with 487), a check on a known
    // pair, and the peer-reflexive pair a check from an unknown address makes.
    bool bindingRequestAuthentic(const StunMessage& message, bool lync)
        VN_REQUIRES(m_agent->m_mutex);
    bool keepsRoleAgainst(const StunMessage& message) VN_REQUIRES(m_agent->m_mutex);
    void handleCheckOnPair(CandidatePair* pair, bool useCandidate, const IpAddress& source,
                           uint16_t sourcePort, Channel* channel) VN_REQUIRES(m_agent->m_mutex);
    // False when the check did not come to one of our bases.
    bool learnPeerReflexivePair(const StunMessage& message, bool useCandidate,
                                const IpAddress& localAddress, uint16_t localPort,
                                const IpAddress& source, uint16_t sourcePort, Channel* channel)
        VN_REQUIRES(m_agent->m_mutex);
    // False: keep the transaction running.
    bool handleBindingResponse(const StunMessage& message, Transaction* transaction,
                               const IpAddress& source, uint16_t sourcePort)
        VN_REQUIRES(m_agent->m_mutex);
    // Stages of a check's answer.
    bool bindingResponseAuthentic(const StunMessage& message, const IpAddress& source,
                                  uint16_t sourcePort) VN_REQUIRES(m_agent->m_mutex);
    // False: keep the transaction running (an authentication failure).
    bool handleCheckError(const StunMessage& message, Transaction* transaction, CandidatePair* pair,
                          const IpAddress& source, uint16_t sourcePort)
        VN_REQUIRES(m_agent->m_mutex);
    void measureCheckRtt(const StunMessage& message, const Transaction* transaction,
                         CandidatePair* pair) VN_REQUIRES(m_agent->m_mutex);
    // The local candidate a success's mapped address names, a new
    // peer-reflexive one when it names none of ours.
    LocalCandidate mappedLocalCandidate(const CandidatePair* pair, const Transaction* transaction,
                                        const IpAddress& mapped, uint16_t mappedPort) const
        VN_REQUIRES(m_agent->m_mutex);
    // The pair a success that did not come back as sent makes valid: the
    // pair of the mapped candidate with the same remote, made when missing.
    CandidatePair* discoveredValidPair(CandidatePair* pair, const Transaction* transaction,
                                       Allocation* allocation, const IpAddress& mapped,
                                       uint16_t mappedPort, uint64_t now)
        VN_REQUIRES(m_agent->m_mutex);
    // Parses one received message and dispatches it (agent mutex held).
    void receiveStun(const uint8_t* data, size_t length, const IpAddress& localAddress,
                     uint16_t localPort, const IpAddress& remoteAddress, uint16_t remotePort)
        VN_REQUIRES(m_agent->m_mutex);
    // Allocations.
    Allocation* createAllocation(const LocalBase& base) VN_REQUIRES(m_agent->m_mutex);
    // The TURN session of an allocation (a view; the allocation holds its state).
    TurnSession turn(Allocation* allocation) VN_REQUIRES(m_agent->m_mutex) {
        return TurnSession(*allocation, m_turnHost);
    }
    // MS-TURN over TCP.
    AllocationTcpState* findOrOpenTcpState(Allocation* allocation, const IpAddress& remote,
                                           uint16_t port) VN_REQUIRES(m_agent->m_mutex);
    void closeTcpState(AllocationTcpState* state) VN_REQUIRES(m_agent->m_mutex);
    void closeOtherTcpStates(Allocation* allocation, const AllocationTcpState* keep)
        VN_REQUIRES(m_agent->m_mutex);
    AllocationTcpState* tcpStateById(uint32_t connectionId, Allocation** allocation) const
        VN_REQUIRES(m_agent->m_mutex);
    // Sends over the allocation's TCP connection; false while it is not usable.
    void sendOverTcp(Transaction* transaction, Allocation* allocation, Channel* msChannel,
                     bool* sent) VN_REQUIRES(m_agent->m_mutex);
    // Transactions.
    Transaction* newTransaction(TransactionKind kind) VN_REQUIRES(m_agent->m_mutex);
    void destroyTransaction(Transaction* transaction) VN_REQUIRES(m_agent->m_mutex);
    Transaction* findTransaction(const StunMessage& message) const VN_REQUIRES(m_agent->m_mutex);
    // The ids of the last ended transactions: late answers to them are dropped quietly.
    void rememberEndedId(const uint8_t id[16]) VN_REQUIRES(m_agent->m_mutex);
    bool recentlyEnded(const uint8_t id[16]) const VN_REQUIRES(m_agent->m_mutex);
    bool generateCheck(Transaction* transaction, CandidatePair* pair, bool newId)
        VN_REQUIRES(m_agent->m_mutex);
    // MS-TURN: wraps the transaction's message in a Send request to the peer and sends it.
    bool sendMessageInSendRequest(Transaction* transaction, Allocation* allocation,
                                  const IpAddress& peer, uint16_t peerPort,
                                  const AllocationTcpState* tcp = nullptr)
        VN_REQUIRES(m_agent->m_mutex);
    // pair: the pair the request arrived on, when known (null for an error
    // answer or a peer-reflexive pair just learned); a pair in the older
    // check format is answered in that format.
    void createBindingResponse(const StunMessage& request, const IpAddress& localAddress,
                               uint16_t localPort, const IpAddress& source, uint16_t port,
                               Channel* channel, Allocation* channelAllocation, uint32_t errorCode,
                               CandidatePair* pair = nullptr) VN_REQUIRES(m_agent->m_mutex);

    // The component as the host of its allocations' TURN sessions; called
    // with the agent mutex held.
    class TurnHost final : public TurnSessionHost {
    public:
        explicit TurnHost(ComponentImplementation& component) : m_component(component) {}
        uint64_t now() override;
        void vlog(const char* format, va_list args) override;
        const char* softwareName() override;
        uint32_t componentId() override;
        Transaction* newTransaction(TransactionKind kind) override;
        void dropTransaction(Transaction* transaction) override;
        void send(Transaction* transaction) override;
        void deadlineSet(uint64_t due) override;
        void reportProblem(int code) override;
        void allocationSettled(Allocation& allocation, bool granted) override;
        void allocationReleased(Allocation& allocation) override;
        void reservationTokenGranted(Allocation& allocation, uint64_t token) override;
        void activeDestinationGranted(Allocation& allocation, bool first, const IpAddress& source,
                                      uint16_t sourcePort) override;
        void closeOtherConnections(Allocation& allocation, const AllocationTcpState* keep) override;

    private:
        ComponentImplementation& m_component;  // owns the host
    };

    // The component as the host of its check list; called with the agent
    // mutex held.
    class CheckHost final : public CheckListHost {
    public:
        explicit CheckHost(ComponentImplementation& component) : m_component(component) {}
        uint64_t now() override;
        void vlog(const char* format, va_list args) override;
        bool controlling() override;
        void startCheck(CandidatePair* pair) override;
        void deadlineSet(uint64_t due) override;
        void nominatedPairAnswered() override;

    private:
        ComponentImplementation& m_component;  // owns the host
    };

    uint32_t m_startCanary = 0x1234ABCD;
    AgentImplementation* const m_agent;  // owns the component list entry; outlives the component
    const uint32_t m_componentId;
    ComponentOwner* m_owner VN_GUARDED_BY(m_agent->m_mutex);  // null once destroyed
    ComponentConfiguration m_configuration VN_GUARDED_BY(m_agent->m_mutex);
    std::vector<std::unique_ptr<Allocation>> m_allocations VN_GUARDED_BY(m_agent->m_mutex);
    std::vector<std::unique_ptr<Transaction>> m_transactions VN_GUARDED_BY(m_agent->m_mutex);
    static constexpr uint32_t kEndedIds = 10;
    uint8_t m_endedIds[kEndedIds][16] VN_GUARDED_BY(m_agent->m_mutex) = {};
    uint32_t m_endedCount VN_GUARDED_BY(m_agent->m_mutex) = 0;
    CheckHost m_checkHost{*this};  // no state of its own
    CheckList m_checkList VN_GUARDED_BY(m_agent->m_mutex){m_checkHost, this};
    Candidate m_remote[MAX_CANDIDATES] VN_GUARDED_BY(m_agent->m_mutex) = {};
    uint32_t m_remoteCount VN_GUARDED_BY(m_agent->m_mutex) = 0;
    bool m_configured VN_GUARDED_BY(m_agent->m_mutex) = false;
    bool m_activated VN_GUARDED_BY(m_agent->m_mutex) = false;
    ComponentDnsHelper m_dns;
    bool m_dnsStarted VN_GUARDED_BY(m_agent->m_mutex) = false;
    uint64_t m_lastKeepaliveReceived VN_GUARDED_BY(m_agent->m_mutex) = 0;
    uint64_t m_lastKeepaliveResponseReceived VN_GUARDED_BY(m_agent->m_mutex) = 0;
    uint32_t m_transactionCounter VN_GUARDED_BY(m_agent->m_mutex) = 1;
    uint32_t m_tcpConnectionCounter VN_GUARDED_BY(m_agent->m_mutex) = 1;
    mutable TurnHost m_turnHost{*this};  // no state of its own
};

}  // namespace Ice
