// One media transport of a call: a UDP socket pair (media and control) on
// every usable local address, an ICE agent with a media and a control
// component, an RTCP session, up to four transmitted and four received
// streams, and the routing of every received datagram to what must see it.
// The keying and the bandwidth probe plug in through RtpSessionHooks
// (rtp_session_common/rtp_session_hooks.h).
//
// Lifetime: create starts the session's two receive threads (and the agent);
// destroy starts the teardown and the object frees itself: whichever of the
// destroy call, its receive threads and the agent's shutdown finishes last
// deletes it. Nothing may use the session after destroy.
//
// Threads: the factory calls (create, destroy, restart, descriptions) on the
// media-session worker; interfacesChanged and dump with "mediaMutex" held;
// sendMedia/sendControl on any thread; the routing entries on the receive
// threads with "mediaMutex" held (tests and fuzzers call them directly).
// The stream tables are changed with "mediaMutex" held.
//
// Locks: "mediaMutex", then the ICE agent's mutex, then "rtcpMutex" (the
// RTCP session, which has no lock of its own), then "m_mutex" (socket pairs,
// release sets, state flags, remote address, stream tables). No agent or
// component operation is called with "rtcpMutex" or "m_mutex" held, because
// the agent calls back into the session with its own mutex held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "client_core/media/media.h"
#include "client_core/media/rtp_session_common/rtp_session_hooks.h"
#include "client_core/session_api/media_factory_interface.h"
#include "common/vn_environment/vn_mutex.h"
#include "protocols/ice/ice_agent.h"
#include "protocols/rtcp/rtcp.h"

class NetworkSocketUdp;
class TextWriter;
struct CryptoAttribute;

namespace ClientCore {
namespace Media {

class IceComponent;

struct RtpSessionCreationRecord {
    uint8_t useIce = 1;
    uint8_t agentFlag = 1;
    uint8_t lyncCompatibility = 0;
    uint8_t estimateBandwidth = 0;
    uint32_t mediaKind = 0;  // 0 audio, 1 video
    uint32_t receiveBandwidth = 0;
    uint32_t transmitBitrateLimit = 0;
    uint8_t rtcpReducedSize = 0;
    uint8_t rtcpImmediateReports = 0;
    RtpSessionOwner* owner = nullptr;
    NetworkSocketUdp* mediaSocket = nullptr;  // both or neither; the caller's
    NetworkSocketUdp* controlSocket = nullptr;
};

struct RtpSocketPair {
    IpAddress address{};
    uint16_t mediaPort = 0;
    uint16_t controlPort = 0;
    NetworkSocketUdp* mediaSocket = nullptr;
    NetworkSocketUdp* controlSocket = nullptr;
    bool owned = false;  // bound by the session (else the creation record's)
};

struct RtpAddressHistoryEntry {
    IpAddress address{};
    uint16_t mediaPort = 0;
    uint16_t controlPort = 0;
    uint64_t time = 0;  // ms; 0 marks a free entry
};

constexpr uint32_t kRtpMaxSocketPairs = 30;
constexpr uint32_t kRtpStreams = 4;
constexpr uint32_t kRtpAddressHistory = 8;
constexpr uint32_t kRtpDatagramSize = 2048;

class RtpSessionImplementation final : public Rtcp::NetworkSender,
                                       public Rtcp::EventHandler,
                                       public Ice::AgentOwner,
                                       public RtpSessionInterface,
                                       public RtpSession {
public:
    // Null only when memory runs out. hooks may be null.
    static RtpSessionImplementation* create(const RtpSessionCreationRecord& record,
                                            const RtpSessionHooks* hooks = nullptr);

    // Starts the teardown; the session frees itself later.
    void destroy();
    // Drops and rebinds every socket pair, gives every stream index a new SSRC.
    void restart();
    void setTransmitBitrateLimit(uint32_t bitsPerSecond);
    // Sends one datagram to the remote media (control) port from the active
    // pair; bytes sent, 0 without an active pair or remote port.
    int sendMedia(const void* data, uint32_t length);
    int sendControl(const void* data, uint32_t length);
    // The same for the transport's own datagrams (DTLS): inside a TURN
    // ChannelData frame when that path is relayed. At most 2048 bytes.
    int sendTransport(bool isMedia, const uint8_t* data, size_t length);
    // SRTCP keys for the RTCP session (the keying's).
    void setRtcpSendKey(const CryptoAttribute& key);
    void setRtcpReceiveKey(const CryptoAttribute& key);
    // Whether the session's own RTP (isMedia) or RTCP may leave now: always
    // when no security was asked for; else once the keys are in and, for
    // RTCP, the RTCP session protects what it sends. sendMedia and
    // sendControl (every RTCP datagram) drop and count what may not leave.
    bool mayLeave(bool isMedia);
    uint64_t unprotectedDropped() const { return m_unprotectedDropped.load(); }
    // Has every stream media program its keys (programKeys), or tells the
    // transmitters the transport is ready.
    void programStreamKeys();
    void streamTransportReady();
    // address null: no address (a description without one).
    void configureRemoteAddress(const IpAddress* address, uint16_t mediaPort, uint16_t controlPort);
    void dump(TextWriter* writer);

    // ---- routing (receive threads, "mediaMutex" held) ----
    // Answers the framework object that must get the datagram (0: none).
    // *deliverOffset (when given) is where the packet for that object starts
    // in the datagram: past the ChannelData header on a relayed path, which
    // no decoder strips; the packet runs to the datagram's end less any
    // padding, given in *deliverLength.
    mf_object_handle_t routeMediaDatagram(const uint8_t* data, size_t length,
                                          const IpAddress& localAddress, uint16_t localPort,
                                          const IpAddress& sender, uint16_t senderPort,
                                          size_t* deliverOffset = nullptr,
                                          size_t* deliverLength = nullptr);
    void routeControlDatagram(const uint8_t* data, size_t length, const IpAddress& localAddress,
                              uint16_t localPort, const IpAddress& sender, uint16_t senderPort);

    // ---- stream tables ("mediaMutex" held) ----
    Rtcp::ReceiveSource* addRxMedia(RtpRxStreamMedia* media);
    Rtcp::SendSource* addTxMedia(RtpTxStreamMedia* media);
    void removeRxMedia(Rtcp::ReceiveSource* source);
    void removeTxMedia(Rtcp::SendSource* source);
    // Takes these stream media out of the tables (with their RTCP sources),
    // as their owner does before deleting them: called with the environment's
    // media lock held, no receive thread is inside them afterwards. The
    // media's own removal later finds nothing. Either may be null.
    void removeStreamMedia(const RtpRxStreamMedia* rx, const RtpTxStreamMedia* tx);
    // Waits until no keying-thread call (programStreamKeys,
    // streamTransportReady) that copied the tables before still runs: true
    // then, false when one still runs after limit (the media it may hold
    // must not be deleted yet). Not with "mediaMutex" held, nor from a stream
    // media call.
    [[nodiscard]] bool waitForStreamCalls(std::chrono::milliseconds limit);
    void setRxKey(Rtcp::ReceiveSource* source, uint32_t key);
    void setRxUnkeyed(Rtcp::ReceiveSource* source);
    void setRxInactive(Rtcp::ReceiveSource* source);
    void setTxRemoteInputKey(Rtcp::SendSource* source, uint32_t key);
    void clearTxRemoteInputKey(Rtcp::SendSource* source);
    uint32_t txSsrc(Rtcp::SendSource* source);
    // A registered source's entry in its table, which is also its local
    // index in the RTCP session; -1 when not registered.
    int rxStreamIndex(Rtcp::ReceiveSource* source);
    int txStreamIndex(Rtcp::SendSource* source);
    void renewTxSsrc(Rtcp::SendSource* source);
    uint32_t activeTxStreamCount();

    // ---- descriptions (media-session worker, "mediaMutex" held) ----
    // The RTP media description of this session's kind (null: none, which
    // clears). The local one gives the keying its crypto attributes and the
    // probe its "X-BW" type; the remote one also the remote transport (its
    // address and ports when it has no candidates, else the ICE credentials
    // and candidates), and a null one takes the transport down so that a new
    // one keys again. The stream media get the description, then their keys.
    void setLocalMediaDescription(const MediaDescription* description);
    void setRemoteMediaDescription(const MediaDescription* description);
    // The transport of a local description: the active pair's address and
    // ports (else the first host candidates'), the ICE credentials and the
    // local candidates of both components (at most 16 each).
    void fillLocalTransport(MediaDescription* description);

    // ---- queries for the descriptions ----
    // False (address invalid, ports 0) without an active pair.
    bool activePair(IpAddress* address, uint16_t* mediaPort, uint16_t* controlPort);
    // User fragment in out[0..255], password in out[256..511]; false without ICE.
    bool localIceCredentials(char out[512]);
    bool setRemoteIceCredentials(const char credentials[512]);
    bool configureRemoteCandidates(bool isMedia, const Ice::Candidate* candidates, uint32_t count);
    // Count of local candidates; the first host one's address and port when asked.
    uint32_t localCandidates(bool isMedia, Ice::Candidate* out, uint32_t maximum,
                             IpAddress* hostAddress, uint16_t* hostPort);
    bool hasBandwidthProbe() const { return m_bandwidthProbe != nullptr; }
    // The probe (made at construction, kept to the end; null without one).
    RtpBandwidthProbe* bandwidthProbe() const { return m_bandwidthProbe.get(); }
    uint32_t receiveBandwidth() const { return m_params.receiveBandwidth; }
    uint32_t mediaKind() const { return m_params.mediaKind; }
    uint32_t transmitBitrateLimit() const { return m_transmitBitrateLimit.load(); }
    RtpSessionKeying* keying() const { return m_keying.get(); }

    // The RTCP session; every call on it holds rtcpMutex().
    VnNamedMutex& rtcpMutex() VN_RETURN_CAPABILITY(m_rtcpMutex) { return m_rtcpMutex; }
    Rtcp::Session& rtcp() VN_REQUIRES(m_rtcpMutex) { return m_rtcp; }

    // ---- state (any thread) ----
    bool iceComplete();
    bool remoteAddress(IpAddress* address, uint16_t* mediaPort, uint16_t* controlPort);
    uint16_t turnChannel();
    uint32_t ssrc(uint32_t index);
    std::vector<RtpSocketPair> socketPairs();
    // RTP and RTCP dropped by the sender check: from another address than
    // the selected one (strangers), or before an address was selected or,
    // with security asked for, before the keys were in (early).
    uint64_t strangersDropped() const { return m_strangersDropped.load(); }
    uint64_t earlyDropped() const { return m_earlyDropped.load(); }
    RtpSessionEnvironment* environment() const { return m_environment; }

    // For IceComponent: sends from the pairs whose address and port of that
    // half match; the last send's result, -1 when none matched.
    int sendFromPairs(bool isMedia, const uint8_t* data, size_t length,
                      const IpAddress& localAddress, uint16_t localPort,
                      const IpAddress& destination, uint16_t destinationPort);
    Ice::Agent* iceAgent() const { return m_iceAgent; }

    // ---- RtpSession (the spine) ----
    void sendMediaPacket(const void* data, uint32_t length) override;
    void sendApplicationFeedback(uint32_t ssrc, const void* data, uint32_t length) override;
    void lipSyncData(const void* data, uint32_t length) override;
    void interfacesChanged() override;
    void writeDump(TextWriter* writer) override { dump(writer); }

    // ---- RtpSessionInterface ----
    void applyLipSyncData(const uint8_t* data, uint32_t length) override;

    // ---- Rtcp::NetworkSender ----
    bool send(const uint8_t* data, int length) override;

    // ---- Rtcp::EventHandler ----
    void firReceived(Rtcp::SourceToken token) override;
    void pliReceived(Rtcp::SourceToken token) override;
    bool pliExtendedReceived(Rtcp::SourceToken, const rtcp_pli_extension&) override {
        return false;
    }
    void sliReceived(Rtcp::SourceToken token, uint32_t) override;
    void applicationFeedbackReceived(Rtcp::SourceToken token, const uint8_t* data,
                                     int length) override;
    void reportBlockReceived(Rtcp::SourceToken token, const rtcp_report_block& block) override;
    void rembReceived(Rtcp::SourceToken token, uint64_t bitrate) override;
    void tmmbrReceived(Rtcp::SourceToken token, const rtcp_tmmbr_entry* entries,
                       int count) override;
    bool transportFeedbackForUnknownSource(uint8_t, uint32_t) override { return false; }
    bool payloadFeedbackForUnknownSource(uint8_t, uint32_t) override { return false; }
    void senderReportReceived(Rtcp::SourceToken token, const rtcp_sender_info& info) override;

    // ---- Ice::AgentOwner (ICE threads, the agent's mutex held) ----
    void shutdownComplete(bool timedOut) override;
    void candidateGatheringComplete(bool final) override;
    void log(const char* text) override;
    void iceComplete(const Ice::IceResult& result) override;

private:
    struct TxStream {
        uint32_t remoteInputKey = 0;
        bool remoteInputKeyed = false;
        RtpTxStreamMedia* media = nullptr;
        Rtcp::SendSource* rtcpSource = nullptr;
    };
    struct RxStream {
        RtpRxStreamMedia* media = nullptr;
        uint32_t multiplexKey = 0;
        bool keyed = false;
        bool active = false;
        Rtcp::ReceiveSource* rtcpSource = nullptr;
    };
    // What a receive thread works on.
    struct ThreadHalf {
        bool isMedia;
        const char* name;
    };

    RtpSessionImplementation(const RtpSessionCreationRecord& record, const RtpSessionHooks& hooks);
    ~RtpSessionImplementation() override;
    RtpSessionImplementation(const RtpSessionImplementation&) = delete;
    RtpSessionImplementation& operator=(const RtpSessionImplementation&) = delete;

    void construct(const RtpSessionHooks& hooks);
    void startTransport();
    void startThreads();
    void createAgent();
    // The machine's interfaces, read before the session's lock: the
    // environment reads them under "mediaMutex", which senders hold when they
    // take the session's lock, so reading them under it would invert the order.
    struct InterfaceList {
        RtpLocalInterface entries[kRtpMaxSocketPairs];
        uint32_t count = 0;
    };
    InterfaceList readInterfaces();
    void bindSocketPairsLocked(const InterfaceList& interfaces) VN_REQUIRES(m_mutex);
    void queuePairForReleaseLocked(uint32_t index) VN_REQUIRES(m_mutex);
    void dropSocketsLocked() VN_REQUIRES(m_mutex);
    void reconfigureComponents();
    void chooseActivePairLocked(const IpAddress& address) VN_REQUIRES(m_mutex);
    void renewSsrc(uint32_t index);
    void receiveThread(ThreadHalf half);
    // A socket's local address and port, as its pair records them.
    struct LocalEnd {
        IpAddress address;
        uint16_t port;
    };
    void receiveReady(const ThreadHalf& half, NetworkSocketUdp* socket, const LocalEnd& end,
                      uint8_t* buffer);
    // Leaves the lock, then deletes the session when it is the last one out.
    void finalReleaseCheck(bool destroyCall, int threadExiting);
    bool senderAllowedLocked(bool isMedia, uint16_t channel, const IpAddress& sender,
                             uint16_t senderPort) VN_REQUIRES(m_mutex);
    bool dtlsSenderAllowed(bool isMedia, uint16_t channel, const IpAddress& sender,
                           uint16_t senderPort);
    bool passesSenderCheck(bool isMedia, uint16_t channel, const IpAddress& sender,
                           uint16_t senderPort);
    // With security asked for: the keys are in (and, for RTCP, the RTCP
    // session unprotects what it receives).
    bool keysAllowEntry(bool isMedia);
    mf_object_handle_t routeRtp(const uint8_t* data, size_t length);
    mf_object_handle_t deliverToReceiver(const uint8_t* data, size_t length, bool hasKey,
                                         uint32_t key);
    void stunToComponent(bool isMedia, const uint8_t* frame, size_t frameLength,
                         const IpAddress& localAddress, uint16_t localPort, const IpAddress& sender,
                         uint16_t senderPort);
    RtpTxStreamMedia* txMediaFor(Rtcp::SourceToken token);
    void refreshRequest(Rtcp::SourceToken token, const char* missingText);
    bool checkIceResult(const Ice::IceResult& result);
    int sendOnActivePair(bool isMedia, const void* data, uint32_t length);
    int rxIndex(Rtcp::ReceiveSource* source) VN_REQUIRES(m_mutex);
    int txIndex(Rtcp::SendSource* source) VN_REQUIRES(m_mutex);
    void writeDumpLocked(TextWriter* writer) VN_REQUIRES(m_mutex);
    void configureRemoteTransport(const MediaDescription* description);
    void describeStreams(const MediaDescription* description, bool local);
    void refreshProbeKeys();

    VnNamedMutex m_rtcpMutex{"rtcpMutex"};
    VnNamedMutex m_mutex VN_ACQUIRED_AFTER(m_rtcpMutex){"m_mutex"};

    bool m_stopping VN_GUARDED_BY(m_mutex) = false;
    std::atomic<bool> m_stoppingFlag{false};  // the routing's lock-free read
    bool m_mediaThreadRunning VN_GUARDED_BY(m_mutex) = false;
    bool m_controlThreadRunning VN_GUARDED_BY(m_mutex) = false;
    bool m_bandwidthThreadRunning VN_GUARDED_BY(m_mutex) = false;
    bool m_iceComplete VN_GUARDED_BY(m_mutex) = false;
    bool m_destroyCallDone VN_GUARDED_BY(m_mutex) = false;
    bool m_freeing VN_GUARDED_BY(m_mutex) = false;

    RtpSessionCreationRecord m_params;
    RtpSessionEnvironment* m_environment;  // the media layer's, or the test's

    uint32_t m_numSocketPairs VN_GUARDED_BY(m_mutex) = 0;
    RtpSocketPair m_socketPairs[kRtpMaxSocketPairs] VN_GUARDED_BY(m_mutex);
    int m_activeSocketPair VN_GUARDED_BY(m_mutex) = -1;
    std::vector<NetworkSocketUdp*> m_mediaSocketsToRelease VN_GUARDED_BY(m_mutex);
    std::vector<NetworkSocketUdp*> m_controlSocketsToRelease VN_GUARDED_BY(m_mutex);
    // Set before the threads start: the first pair came with the creation
    // record (false). Pairs bound later are the session's all the same.
    bool m_ownSockets = true;

    RtpSessionOwner* m_owner VN_GUARDED_BY(m_mutex) = nullptr;

    Ice::Agent* m_iceAgent = nullptr;  // set before the threads start; destroyed last
    bool m_iceAgentAlive VN_GUARDED_BY(m_mutex) = false;
    IceComponent* m_mediaComponent = nullptr;  // as the agent
    IceComponent* m_controlComponent = nullptr;

    uint16_t m_turnChannel VN_GUARDED_BY(m_mutex) = 0;
    uint16_t m_controlTurnChannel VN_GUARDED_BY(m_mutex) = 0;
    IpAddress m_remoteAddress VN_GUARDED_BY(m_mutex){};
    uint16_t m_remoteMediaPort VN_GUARDED_BY(m_mutex) = 0;
    uint16_t m_remoteControlPort VN_GUARDED_BY(m_mutex) = 0;
    RtpAddressHistoryEntry m_addressHistory[kRtpAddressHistory] VN_GUARDED_BY(m_mutex);
    MediaDescription* m_remoteDescription VN_GUARDED_BY(m_mutex) = nullptr;  // our copy

    std::unique_ptr<RtpSessionKeying> m_keying;
    std::unique_ptr<RtpBandwidthProbe> m_bandwidthProbe;

    Rtcp::Session m_rtcp VN_GUARDED_BY(m_rtcpMutex);
    std::atomic<uint32_t> m_transmitBitrateLimit{0};
    TxStream m_txStreams[kRtpStreams] VN_GUARDED_BY(m_mutex);
    RxStream m_rxStreams[kRtpStreams] VN_GUARDED_BY(m_mutex);
    uint32_t m_ssrcs[kRtpStreams] VN_GUARDED_BY(m_mutex) = {};

    std::atomic<uint64_t> m_strangersDropped{0};
    std::atomic<uint64_t> m_earlyDropped{0};
    std::atomic<uint64_t> m_unprotectedDropped{0};
    std::atomic<bool> m_rtcpSendProtected{false};  // mirrors m_rtcp.sendProtected()
    // The RTCP session has a receive key (it then drops what fails to unprotect).
    std::atomic<bool> m_rtcpReceiveProtected{false};
    std::atomic<int> m_streamCallsInFlight{0};  // see waitForStreamCalls
};

}  // namespace Media
}  // namespace ClientCore
