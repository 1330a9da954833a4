// RTCP endpoint of one RTP session: local sources by index (SSRC, SDES
// items), the remote sources its reports describe, the statistics of its
// local senders, compound reports and feedback, SRTCP in both directions and
// the TURN channel header. Received RTCP is unprotected, walked and told to
// the owner through Rtcp::EventHandler.
//
// Owner: the RTP session that embeds it; it implements NetworkSender and
// EventHandler, which must outlive the session. The session has no lock,
// thread or timer: the owner serialises every call. Only the unprotect
// failure counters may be read from any thread. Time comes from the
// Rtcp::Clock given at construction (tests move it). Keys are never logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/session_description/session_description.h"
#include "protocols/rtcp/rtcp_parser.h"

class LoggingInterface;

namespace Rtcp {

// The owner's opaque value for a source, handed back in events.
using SourceToken = uintptr_t;

class NetworkSender {
public:
    virtual ~NetworkSender() = default;
    // The finished datagram (protected, channel-framed); true when it left.
    virtual bool send(const uint8_t* data, int length) = 0;
};

class EventHandler {
public:
    virtual ~EventHandler() = default;
    virtual void firReceived(SourceToken) {}
    virtual void pliReceived(SourceToken) {}
    virtual bool pliExtendedReceived(SourceToken, const rtcp_pli_extension&) { return false; }
    virtual void sliReceived(SourceToken, uint32_t /*reserved*/) {}
    virtual void nackReceived(SourceToken, const uint8_t* /*fci*/, int /*entries*/) {}
    virtual void tmmbrReceived(SourceToken, const rtcp_tmmbr_entry*, int /*count*/) {}
    virtual void applicationFeedbackReceived(SourceToken, const uint8_t*, int) {}
    virtual void reportBlockReceived(SourceToken, const rtcp_report_block&) {}
    virtual void rembReceived(SourceToken, uint64_t /*bitrate*/) {}
    virtual void transportFeedbackReceived(SourceToken, uint8_t /*fmt*/, const uint8_t*, int) {}
    virtual bool transportFeedbackForUnknownSource(uint8_t /*fmt*/, uint32_t) { return false; }
    virtual bool payloadFeedbackForUnknownSource(uint8_t /*fmt*/, uint32_t) { return false; }
    virtual void senderReportReceived(SourceToken, const rtcp_sender_info&) {}
    virtual void appReceived(uint32_t /*ssrc*/, uint32_t /*name*/, uint8_t /*subtype*/,
                             const uint8_t*, int) {}
    virtual void senderReportExtReceived(uint32_t /*ssrc*/, const uint8_t*, int) {}
    virtual void receiverReportExtReceived(uint32_t /*ssrc*/, const uint8_t*, int) {}
    virtual void lyncVsrReceived(SourceToken, const rtcp_vsr&) {}
    virtual void lyncDshReceived(SourceToken, const rtcp_dsh&) {}
    virtual void packetPairReceived(SourceToken, uint64_t /*interval*/, uint32_t /*length*/) {}
};

// Milliseconds since start and their NTP time; the default reads
// vn_clock_ms_since_start and vn_clock_ms_to_ntp.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t nowMs();
    virtual void toNtp(uint64_t ms, uint32_t* seconds, uint32_t* fraction);
};

// The one logger of all RTCP code (null: none).
void setLogger(LoggingInterface* logger);

struct ReceiveStatistics {
    uint32_t ssrc;
    uint32_t lost;      // in the period
    uint32_t received;  // in the period
    uint32_t extendedHighestSequence;
    uint32_t jitter;
};
struct SendStatistics {
    uint32_t ssrc;
    uint32_t ntpSeconds;
    uint32_t ntpFraction;
    uint32_t rtpTimestamp;
    uint32_t packets;  // in the period
    uint32_t octets;   // in the period
};

struct ReceiveSource;
struct SendSource;
struct LocalSource;

constexpr uint32_t kUnsetSsrc = 0xDEADBEEF;
constexpr uint32_t kAnySendSource = 0xFFFFFFFE;
constexpr int kDecryptBufferSize = 1600;

class Session {
public:
    // Both outlive the session; clock null = the process clock.
    Session(NetworkSender* sender, EventHandler* events, Clock* clock = nullptr);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void reset();

    ReceiveSource* addReceiveSource(SourceToken token, uint8_t index);
    void removeReceiveSource(ReceiveSource* source);
    SendSource* addSendSource(SourceToken token, uint8_t index);
    void removeSendSource(SendSource* source);
    void updateReceiveStatistics(ReceiveSource* source, const ReceiveStatistics& statistics);
    void updateSendStatistics(SendSource* source, const SendStatistics& statistics);

    void setLocalSsrc(uint8_t index, uint32_t ssrc);
    void advanceLocalSsrc(uint8_t index);
    void setCname(uint8_t index, const char* text);
    void addSdesItem(uint8_t index, uint8_t type, const char* text, uint8_t length);
    void setReportExtension(uint8_t index, const uint8_t* data, int length);
    void setSeparateSenderReport(uint8_t index, bool on);
    void setSourceId(uint8_t index, uint32_t value);
    void setReceiveSsrcRange(ReceiveSource* source, uint32_t lowest, uint32_t highest);

    void setReducedSize(bool on) { m_reducedSize = on; }
    void setImmediateReports(bool on) { m_immediateReports = on; }
    void setLyncMode(bool on) { m_lyncMode = on; }
    void setLogging(bool sent, bool received) {
        m_logSent = sent;
        m_logReceived = received;
    }
    void setLogUnprotectFailures(bool on) { m_logUnprotectFailures = on; }
    void setTurnChannel(uint16_t channel) { m_turnChannel = channel; }
    void clearTurnChannel() { m_turnChannel = 0; }

    // Null (or an unsupported suite) removes the key of that direction.
    void setReceiveKey(const CryptoAttribute* attribute);
    void setSendKey(const CryptoAttribute* attribute);
    // Whether what is sent now is protected (a send key took).
    bool sendProtected() const;

    void sendReportsNow(bool force) { sendReports(force); }
    void sendReports(bool force);

    bool sendFir(uint32_t mediaSsrc, uint8_t index);
    bool sendPli(uint32_t mediaSsrc, uint8_t index);
    bool sendPliExtended(uint32_t mediaSsrc, uint8_t index, const rtcp_pli_extension& extension);
    void sendApplicationFeedback(uint32_t mediaSsrc, uint8_t index, const uint8_t* data,
                                 int length);
    bool sendRemb(uint64_t bitrate, uint8_t index);
    bool sendNack(uint32_t mediaSsrc, uint8_t index, const rtcp_nack_entry* entries, int count);
    bool sendTmmbr(uint32_t senderSsrc, const rtcp_tmmbr_entry* entries, int count);
    bool sendApp(uint8_t index, uint32_t name, uint8_t subtype, const uint8_t* data, int length);
    bool sendTransportFeedback(uint32_t mediaSsrc, uint8_t index, uint8_t fmt, const uint8_t* data,
                               int length);
    bool sendLyncVsr(uint8_t index, const rtcp_vsr& request);

    // False only for a keyed datagram over 1600 bytes. arrivalTime feeds the
    // packet-pair measurement (0 when unknown).
    bool receive(const uint8_t* data, int length, uint64_t arrivalTime);
    void getUnprotectFailureCounts(uint32_t* authentication, uint32_t* replay,
                                   uint32_t* cryptographic) const;

private:
    struct Srtcp;
    struct Block;

    LocalSource* findLocal(uint8_t index) const;
    LocalSource* localFor(uint8_t index);
    uint32_t senderSsrc(uint8_t index) const;
    SendSource* sendSourceBySsrc(uint32_t ssrc) const;
    SendSource* sendSourceById(uint32_t id) const;
    ReceiveSource* receiveSourceBySsrc(uint32_t ssrc) const;
    int writeSdes(uint8_t* buffer, int room, uint32_t ssrc, const LocalSource* local) const;
    int writeSeparateSr(uint8_t* buffer, int room, uint32_t ssrc, const rtcp_sender_info* info);
    int writeFeedbackPrefix(uint8_t* buffer, int room, uint8_t index, uint32_t ssrc);
    bool send(uint8_t* packet, int length);
    bool finishFeedback(uint8_t* packet, int length, uint8_t index);
    bool sendEmptyReport(LocalSource* local, uint64_t now);
    // The stages of a report pass. A report of local: its separate SR when
    // it wants one, then the SR (info given) or RR with the blocks of run
    // and its SDES; true when it went out (its extension is then spent).
    bool sendReport(LocalSource* local, const rtcp_sender_info* info, const rtcp_report_block* run,
                    int n, uint64_t now);
    // The report blocks of the sources heard since the last pass, sorted by
    // local index; answers their count.
    int collectBlocks(Block* blocks, uint64_t now) const;
    void sendSenderReports(Block* blocks, int count, uint64_t now);
    void sendReceiverReports(Block* blocks, int count, uint64_t now);
    void setKey(bool receive, const CryptoAttribute* attribute);
    void parse(const uint8_t* data, int length);
    void handleReportBlocks(const rtcp_packet_view& packet, int* rest);
    void handlePsfb(const rtcp_packet_view& packet);
    // The payload-specific feedback by kind; media is the packet's media SSRC.
    void handlePli(const rtcp_packet_view& packet, uint32_t media);
    void handleFir(const rtcp_packet_view& packet);
    void handleApplicationFeedback(const rtcp_packet_view& packet, uint32_t media);
    void handleRemb(const uint8_t* fci, uint64_t bitrate, int listed);
    // False when the packet is not a Lync DSH or VSR.
    bool handleLyncFeedback(const rtcp_packet_view& packet, uint32_t media);
    void handleRtpfb(const rtcp_packet_view& packet);
    void notePacketPair(SourceToken token);

    std::vector<std::unique_ptr<LocalSource>> m_local;  // head first
    std::vector<std::unique_ptr<ReceiveSource>> m_receive;
    std::vector<std::unique_ptr<SendSource>> m_send;
    std::unique_ptr<Srtcp> m_rx;
    uint8_t m_decryptBuffer[kDecryptBufferSize];
    uint64_t m_lastPass = 0;
    std::unique_ptr<Srtcp> m_tx;
    bool m_logSent = false;
    bool m_logReceived = false;
    bool m_logUnprotectFailures = true;
    NetworkSender* m_sender;  // owner's
    uint16_t m_turnChannel = 0;
    EventHandler* m_events;  // owner's
    Clock* m_clock;          // owner's, or m_ownClock
    std::unique_ptr<Clock> m_ownClock;
    bool m_reducedSize = false;
    bool m_immediateReports = false;
    bool m_lyncMode = false;
    bool m_senderActive = false;
    std::atomic<uint32_t> m_authFailures{0};
    std::atomic<uint32_t> m_replayFailures{0};
    std::atomic<uint32_t> m_cryptoFailures{0};
    bool m_pairWaiting = false;
    bool m_pairReady = false;
    uint64_t m_pairFirst = 0;
    uint64_t m_pairSecond = 0;
    uint32_t m_pairLength = 0;
    uint64_t m_arrival = 0;
};

}  // namespace Rtcp

void rtcp_receive_stats_init(Rtcp::ReceiveStatistics* statistics);  // all but the SSRC
void rtcp_send_stats_init(Rtcp::SendStatistics* statistics);        // all but the SSRC
