// The agent and component classes behind ice_agent.h.
#pragma once

#include <mutex>

#include "common/dns_resolver/dns_resolver.h"
#include "protocols/ice/src/ice_internal.h"
#include "protocols/ice/src/ice_types.h"

namespace Ice {

class AgentImplementation final : public Agent, public RuntimeClient {
public:
    AgentImplementation(const AgentConfiguration& configuration, AgentOwner* owner, Clock* clock);
    ~AgentImplementation();
    bool valid() const { return m_mutex != nullptr; }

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

    // --- for components (agent mutex held) ---
    uint64_t now() { return m_clock->nowMs(); }
    void log(const char* format, ...);
    void vlog(const char* format, va_list args);
    void checkCanaries() const;
    void componentCandidateInformationGathered();
    void componentNominatedCandidate();
    void reportProblem(int code);
    void checkShutdownComplete();
    void armKeepalive();
    void forgetSignalledResult() { m_resultValid = false; }
    void significantRemoteChange();
    void removeComponent(ComponentImplementation* component);
    ComponentImplementation* otherComponent(const ComponentImplementation* component) const;

    VnMutex* mutex() { return m_mutex; }
    bool isControlling() const { return m_controlling; }
    void setControlling(bool on) { m_controlling = on; }
    uint64_t tieBreaker() const { return m_tieBreaker; }
    const AgentConfiguration& configuration() const { return m_configuration; }
    const char* localUfrag() const { return m_localUfrag; }
    const char* localPassword() const { return m_localPassword; }
    const char* remoteUfrag() const { return m_remoteUfrag; }
    const char* remotePassword() const { return m_remotePassword; }
    bool remoteCredentialsSet() const { return m_remoteSet; }
    bool managed() const { return m_managed; }
    bool iceCompleteSignalled() const { return m_iceCompleteSignalled; }
    const IceResult* signalledResult() const { return m_resultValid ? &m_result : nullptr; }

private:
    void sendKeepalives();

    uint32_t m_startCanary = 0x1234ABCD;
    VnMutex* m_mutex = nullptr;
    AgentOwner* m_owner;  // outlives the agent
    std::unique_ptr<Clock> m_ownClock;
    Clock* m_clock;
    bool m_managed;
    bool m_registered = false;
    bool m_shutdownSignalled = false;
    uint64_t m_activationTime = 0, m_lastNominatedCall = 0, m_lastRemoteChange = 0;
    AgentConfiguration m_configuration;
    uint64_t m_tieBreaker;
    bool m_controlling;
    std::vector<ComponentImplementation*> m_components;  // owned by their owners
    bool m_gatheringReported = false;
    uint64_t m_shutdownDeadline = 0, m_gatheringDeadline = 0, m_keepaliveDeadline = 0,
             m_nominationDeadline = 0;
    bool m_gatheringFired = false;
    uint64_t m_gatheringEndTime = 0;
    bool m_nominationArmed = false;
    bool m_nominationElapsed = false;
    bool m_problemReported[6] = {};
    bool m_iceCompleteSignalled = false;
    bool m_resultValid = false;
    IceResult m_result{};
    char m_localUfrag[256] = {}, m_localPassword[256] = {};
    char m_remoteUfrag[256] = {}, m_remotePassword[256] = {};
    bool m_remoteSet = false;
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
    std::mutex m_mutex;
    Dns::DnsLookup* m_lookup = nullptr;
    IpAddress m_addresses[4] = {};
    uint32_t m_count = 0;
    bool m_done = false;
};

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
    uint32_t getLocalCandidates(Candidate* out, uint32_t maximum) override;
    uint32_t getRemoteCandidates(Candidate* out, uint32_t maximum) override;
    uint64_t lastActivityTime() override;
    uint32_t componentId() const override { return m_configuration.componentId; }

    // --- agent mutex held ---
    void activate();
    void processTimeouts(uint64_t now);
    uint64_t nextDeadline() const;
    void refreshCandidatePairs();
    void refreshNominatedPair();
    void releaseAllocations();
    void setReservationToken(Allocation* allocation, uint64_t token);
    void dump(std::string* out, uint64_t now);

    const std::vector<std::unique_ptr<Allocation>>& allocations() const { return m_allocations; }
    Allocation* allocationFor(const IpAddress& address, uint16_t port) const;
    std::vector<CandidatePair*> validList() const;
    void setSelectedPair(CandidatePair* pair) { m_selected = pair; }
    CandidatePair* selectedPair() const { return m_selected; }
    ComponentOwner* owner() const { return m_owner; }

    // Transactions.
    Transaction* createConnectivityCheck(CandidatePair* pair, bool keepalive);
    Transaction* createBindingIndication(const IpAddress& destination, uint16_t port,
                                         Channel* channel, Allocation* allocation);
    // MS-TURN: asks the server to relay to destination without Send requests.
    bool setActiveDestination(Allocation* allocation, const IpAddress& destination, uint16_t port);
    void sendData(Transaction* transaction);

    uint32_t localCandidates(LocalCandidate* out, uint32_t maximum) const;

private:
    void activateBases();
    void processDnsResult();
    void startCheck(CandidatePair* pair);
    void performNextCheck();
    void armPacing();
    CandidatePair* makePair(const LocalCandidate& local, const Candidate& remote, Channel* channel,
                            const char* file, int line);
    void destroyPair(CandidatePair* pair);
    void setPairState(CandidatePair* pair, uint32_t state);
    void addValid(CandidatePair* pair);
    void triggerCheck(CandidatePair* pair);
    uint32_t foundationNumber(const Allocation* allocation, uint32_t typeOffset) const;
    uint64_t pairPriority(const LocalCandidate& local, const Candidate& remote) const;

    void dispatch(const StunMessage& message, const IpAddress& localAddress, uint16_t localPort,
                  const IpAddress& remoteAddress, uint16_t remotePort, Channel* channel,
                  Allocation* channelAllocation);
    void handleDataIndication(const StunMessage& message, const IpAddress& localAddress,
                              uint16_t localPort, const IpAddress& remoteAddress,
                              uint16_t remotePort);
    void handleBindingRequest(const StunMessage& message, const IpAddress& localAddress,
                              uint16_t localPort, const IpAddress& source, uint16_t sourcePort,
                              Channel* channel, Allocation* channelAllocation);
    // False: keep the transaction running.
    bool handleBindingResponse(const StunMessage& message, Transaction* transaction,
                               const IpAddress& source, uint16_t sourcePort);
    // Stages of a check's answer.
    bool bindingResponseAuthentic(const StunMessage& message, const IpAddress& source,
                                  uint16_t sourcePort);
    // False: keep the transaction running (an authentication failure).
    bool handleCheckError(const StunMessage& message, Transaction* transaction, CandidatePair* pair,
                          const IpAddress& source, uint16_t sourcePort);
    void measureCheckRtt(const StunMessage& message, const Transaction* transaction,
                         CandidatePair* pair);
    // The local candidate a success's mapped address names, a new
    // peer-reflexive one when it names none of ours.
    LocalCandidate mappedLocalCandidate(const CandidatePair* pair, const Transaction* transaction,
                                        const IpAddress& mapped, uint16_t mappedPort) const;
    // The pair a success that did not come back as sent makes valid: the
    // pair of the mapped candidate with the same remote, made when missing.
    CandidatePair* discoveredValidPair(CandidatePair* pair, const Transaction* transaction,
                                       Allocation* allocation, const IpAddress& mapped,
                                       uint16_t mappedPort, uint64_t now);
    void handleAllocateResponse(Allocation* allocation, const StunMessage& message);
    void handleRefreshResponse(Allocation* allocation, const StunMessage& message);
    void handleChannelBindResponse(Allocation* allocation, const StunMessage& message);
    void handleSetActiveDestinationResponse(Allocation* allocation, const StunMessage& message,
                                            const IpAddress& source, uint16_t sourcePort);
    // Parses one received message and dispatches it (agent mutex held).
    void receiveStun(const uint8_t* data, size_t length, const IpAddress& localAddress,
                     uint16_t localPort, const IpAddress& remoteAddress, uint16_t remotePort);
    bool turnResponseAuthentic(Allocation* allocation, const StunMessage& message);

    // Allocations.
    Allocation* createAllocation(const LocalBase& base);
    void setAllocationState(Allocation* allocation, uint32_t state);
    bool sendAllocate(Allocation* allocation, bool credentials);
    void sendRefresh(Allocation* allocation);
    void scheduleRefresh(Allocation* allocation);
    // A 438 (stale nonce) answer to a Refresh or deallocation, nonce stored.
    void retryAfterStaleNonce(Allocation* allocation);
    bool releaseAllocation(Allocation* allocation);
    Channel* createChannel(Allocation* allocation, const IpAddress& peer, uint16_t port);
    // MS-TURN over TCP.
    AllocationTcpState* findOrOpenTcpState(Allocation* allocation, const IpAddress& remote,
                                           uint16_t port);
    void closeTcpState(AllocationTcpState* state);
    void closeOtherTcpStates(Allocation* allocation, const AllocationTcpState* keep);
    AllocationTcpState* tcpStateById(uint32_t connectionId, Allocation** allocation) const;
    // Sends over the allocation's TCP connection; false while it is not usable.
    void sendOverTcp(Transaction* transaction, Allocation* allocation, Channel* msChannel,
                     bool* sent);
    void bindChannel(Allocation* allocation, Channel* channel);
    void planChannelRefresh(Allocation* allocation);
    void refreshChannels(Allocation* allocation, uint64_t now);
    bool longTermKey(const Allocation* allocation, uint8_t key[16], bool msForm = false);

    // Transactions.
    Transaction* newTransaction(TransactionKind kind);
    void destroyTransaction(Transaction* transaction);
    Transaction* findTransaction(const StunMessage& message) const;
    bool generateCheck(Transaction* transaction, CandidatePair* pair, bool newId);
    bool generateTurnRequest(Transaction* transaction, Allocation* allocation);
    // MS-TURN: wraps the transaction's message in a Send request to the peer and sends it.
    bool sendMessageInSendRequest(Transaction* transaction, Allocation* allocation,
                                  const IpAddress& peer, uint16_t peerPort,
                                  const AllocationTcpState* tcp = nullptr);
    void createBindingResponse(const StunMessage& request, const IpAddress& localAddress,
                               uint16_t localPort, const IpAddress& source, uint16_t port,
                               Channel* channel, Allocation* channelAllocation, uint32_t errorCode);

    uint32_t m_startCanary = 0x1234ABCD;
    AgentImplementation* m_agent;  // owns the component list entry; outlives the component
    ComponentOwner* m_owner;       // null once destroyed
    ComponentConfiguration m_configuration;
    std::vector<std::unique_ptr<Allocation>> m_allocations;
    std::vector<std::unique_ptr<Transaction>> m_transactions;
    uint8_t m_endedIds[10][16] = {};
    uint32_t m_endedCount = 0;
    std::vector<std::unique_ptr<CandidatePair>> m_pairs;  // highest priority first
    std::deque<CandidatePair*> m_triggered;
    CandidatePair* m_selected = nullptr;
    uint64_t m_pacingDeadline = 0;
    Candidate m_remote[MAX_CANDIDATES] = {};
    uint32_t m_remoteCount = 0;
    bool m_configured = false;
    bool m_activated = false;
    ComponentDnsHelper m_dns;
    bool m_dnsStarted = false;
    uint64_t m_lastKeepaliveReceived = 0;
    uint64_t m_lastKeepaliveResponseReceived = 0;
    uint32_t m_transactionCounter = 1;
    uint32_t m_tcpConnectionCounter = 1;
};

}  // namespace Ice
