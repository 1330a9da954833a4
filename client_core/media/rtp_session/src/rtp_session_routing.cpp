// The routing of received datagrams, the sender check, the stream tables
// and the RTCP events.
//
// Sender check: once the remote transport address is configured, every
// datagram other than STUN must come from it (from the TURN server on the
// selected channel when the path is relayed); others are dropped and
// counted. Before that, DTLS is taken only from the component's remote
// candidates; STUN always goes to the ICE component.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client_core/media/rtp_session/ice_component.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "media/media_common/rtp/packet_classify.h"

namespace ClientCore {
namespace Media {

namespace {

// Outside the 7-bit range of RTP payload types (0 to 127), so it cannot equal one read from a
// packet.
constexpr uint8_t kNoProbe = 255;

uint32_t readBigEndian32(const uint8_t* bytes) {
    // The top bytes are widened before the shift, since a byte promoted to int could overflow at
    // 24 bits. The bytes 00 00 01 02 give 258.
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

// The datagram without its ChannelData header. False for a frame shorter
// than its header says (dropped).
bool unwrapChannel(const uint8_t** data, size_t* length, uint16_t* channel) {
    *channel = 0;
    turn_channel_data frame{};
    // Not ChannelData: the datagram stays as it is, and channel 0 marks it as received without a
    // channel.
    if (!packet_parse_turn_channel_data(*data, *length, &frame)) return true;
    if (frame.incomplete) return false;
    *channel = frame.channel;
    *data += frame.header_size;
    *length = frame.inner_length;
    return true;
}

}  // namespace

// The caller holds m_mutex. Address, port and channel must all match. An unframed datagram has
// channel 0, so even one from the right address and port fails while a nonzero channel is
// selected.
bool RtpSessionImplementation::senderAllowedLocked(bool isMedia, uint16_t channel,
                                                   const IpAddress& sender, uint16_t senderPort) {
    const uint16_t port = isMedia ? m_remoteMediaPort : m_remoteControlPort;
    const uint16_t selectedChannel = isMedia ? m_turnChannel : m_controlTurnChannel;
    return ip_address_equal(&sender, &m_remoteAddress) && senderPort == port &&
           channel == selectedChannel;
}

// True when the remote address is not configured yet or the datagram comes
// from it; counts the strangers.
bool RtpSessionImplementation::passesSenderCheck(bool isMedia, uint16_t channel,
                                                 const IpAddress& sender, uint16_t senderPort) {
    bool allowed = true;
    {
        VnNamedMutexLock hold(m_mutex);
        if (ip_address_is_valid(&m_remoteAddress))
            allowed = senderAllowedLocked(isMedia, channel, sender, senderPort);
    }
    // Atomic, so the count needs no lock, and relaxed order is enough because nothing else is
    // published through it.
    if (!allowed) m_strangersDropped.fetch_add(1, std::memory_order_relaxed);
    return allowed;
}

bool RtpSessionImplementation::dtlsSenderAllowed(bool isMedia, uint16_t channel,
                                                 const IpAddress& sender, uint16_t senderPort) {
    {
        VnNamedMutexLock hold(m_mutex);
        // Once the address is set this verdict is final: a remote candidate that is not on the
        // selected path is refused from then on.
        if (ip_address_is_valid(&m_remoteAddress)) {
            if (senderAllowedLocked(isMedia, channel, sender, senderPort)) return true;
            m_strangersDropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
    }
    // The component is asked with m_mutex released. Without a component the datagram is refused
    // and counted.
    IceComponent* component = isMedia ? m_mediaComponent : m_controlComponent;
    // Before ICE selects a path the other end's handshake may already come,
    // directly or relayed to us on a channel we bound: from its candidates only.
    const bool allowed = component && component->isFromRemoteCandidate(channel, sender, senderPort);
    if (!allowed) m_strangersDropped.fetch_add(1, std::memory_order_relaxed);
    return allowed;
}

void RtpSessionImplementation::stunToComponent(bool isMedia, const uint8_t* frame,
                                               size_t frameLength, const IpAddress& localAddress,
                                               uint16_t localPort, const IpAddress& sender,
                                               uint16_t senderPort) {
    IceComponent* component = isMedia ? m_mediaComponent : m_controlComponent;
    if (component)
        component->received(frame, frameLength, localAddress, localPort, sender, senderPort);
}

void RtpSessionImplementation::routeControlDatagram(const uint8_t* data, size_t length,
                                                    const IpAddress& localAddress,
                                                    uint16_t localPort, const IpAddress& sender,
                                                    uint16_t senderPort) {
    if (m_stoppingFlag.load() || !data) return;
    const uint8_t* inner = data;
    size_t innerLength = length;
    uint16_t channel = 0;
    if (!unwrapChannel(&inner, &innerLength, &channel)) return;
    // A datagram that is none of the three kinds is dropped without being counted as a stranger.
    if (packet_is_rtcp(inner, innerLength)) {
        if (!passesSenderCheck(false, channel, sender, senderPort)) return;
        // receive takes an int, and 0x7FFFFFFF is the largest value it holds, so a longer length
        // could not be passed on correctly.
        if (innerLength > 0x7FFFFFFF) return;
        // The RTCP event methods run inside this call and take m_mutex, so the lock order is
        // m_rtcpMutex first, then m_mutex. Code that holds m_mutex must release it before taking
        // m_rtcpMutex, or the two threads could deadlock.
        VnNamedMutexLock rtcpHold(m_rtcpMutex);
        m_rtcp.receive(inner, static_cast<int>(innerLength), 0);
    } else if (packet_is_stun(inner, innerLength)) {
        // A ChannelData frame goes whole: the component reads the channel.
        stunToComponent(false, data, length, localAddress, localPort, sender, senderPort);
    } else if (packet_is_dtls(inner, innerLength)) {
        if (!dtlsSenderAllowed(false, channel, sender, senderPort)) return;
        if (m_keying) m_keying->dtlsReceived(false, inner, innerLength);
    }
}

// Returns what the receiving stream gives for the packet, or 0 when the packet was dropped, found
// no receiver or was used up here (STUN, DTLS, bandwidth probes).
mf_object_handle_t RtpSessionImplementation::routeMediaDatagram(
    const uint8_t* data, size_t length, const IpAddress& localAddress, uint16_t localPort,
    const IpAddress& sender, uint16_t senderPort, size_t* deliverOffset, size_t* deliverLength) {
    if (m_stoppingFlag.load() || !data) return 0;
    const uint8_t* inner = data;
    size_t innerLength = length;
    uint16_t channel = 0;
    if (!unwrapChannel(&inner, &innerLength, &channel)) return 0;
    // Tells the caller where the inner packet lies in its buffer: a 4-byte channel header before
    // 100 bytes gives offset 4 and length 100. Both are already written when a later check returns
    // 0, so they do not by themselves mean that the packet was delivered.
    if (deliverOffset) *deliverOffset = static_cast<size_t>(inner - data);
    if (deliverLength) *deliverLength = innerLength;
    if (packet_is_rtp(inner, innerLength)) {
        if (!passesSenderCheck(true, channel, sender, senderPort)) return 0;
        return routeRtp(inner, innerLength);
    }
    if (packet_is_prefixed(inner, innerLength)) {
        if (!passesSenderCheck(true, channel, sender, senderPort)) return 0;
        uint32_t key = 0;
        // The prefix value serves as the multiplex key. It was read from the packet, so it counts
        // as a key even when it is 0.
        if (!packet_read_prefix_value(inner, innerLength, &key)) return 0;
        return deliverToReceiver(inner, innerLength, true, key);
    }
    if (packet_is_stun(inner, innerLength)) {
        stunToComponent(true, data, length, localAddress, localPort, sender, senderPort);
        return 0;
    }
    if (packet_is_dtls(inner, innerLength)) {
        if (!dtlsSenderAllowed(true, channel, sender, senderPort)) return 0;
        if (m_keying) m_keying->dtlsReceived(true, inner, innerLength);
    }
    return 0;
}

mf_object_handle_t RtpSessionImplementation::routeRtp(const uint8_t* data, size_t length) {
    // The top bit of this byte is the RTP marker: 0xE0 is payload type 96 with the marker set.
    const uint8_t payloadType = data[1] & 0x7F;
    const uint8_t probeType =
        m_bandwidthProbe ? m_bandwidthProbe->localProbePayloadType() : kNoProbe;
    // Probe packets end here and reach neither the send streams nor a receiver.
    if (probeType != kNoProbe && payloadType == probeType) {
        m_bandwidthProbe->probeReceived(data, length);
        return 0;
    }
    uint8_t value[4];
    // Only a value of exactly 4 bytes counts as a key. Otherwise hasKey stays false, which keeps
    // the filler key 0 from matching a stream whose key really is 0.
    const bool hasKey = rtp_header_extension_read(data, length, 1, value, sizeof value) == 4;
    const uint32_t key = hasKey ? readBigEndian32(value) : 0;
    if (hasKey) {
        // The pointers are copied under the lock and called after it, so remoteInputPacket runs
        // without m_mutex. Several send streams may have the same key and each gets the packet,
        // which then still goes on to a receiver.
        RtpTxStreamMedia* keyed[kRtpStreams] = {};
        {
            VnNamedMutexLock hold(m_mutex);
            for (uint32_t i = 0; i < kRtpStreams; ++i) {
                const TxStream& stream = m_txStreams[i];
                if (stream.media && stream.remoteInputKeyed && stream.remoteInputKey == key)
                    keyed[i] = stream.media;
            }
        }
        for (RtpTxStreamMedia* media : keyed) {
            if (media) media->remoteInputPacket(data, length);
        }
    }
    return deliverToReceiver(data, length, hasKey, key);
}

mf_object_handle_t RtpSessionImplementation::deliverToReceiver(const uint8_t* data, size_t length,
                                                               bool hasKey, uint32_t key) {
    RtpRxStreamMedia* target = nullptr;
    {
        VnNamedMutexLock hold(m_mutex);
        for (const RxStream& stream : m_rxStreams) {
            if (!stream.media || !stream.active) continue;
            // The first match in table order wins. An active unkeyed stream takes a packet with or
            // without a key, so one at index 0 hides a keyed stream at index 1. A packet without a
            // key can reach only an unkeyed stream.
            if (!stream.keyed || (hasKey && stream.multiplexKey == key)) {
                target = stream.media;
                break;
            }
        }
    }
    // Called after m_mutex is released, so the receiver does its work without holding up the
    // stream tables.
    return target ? target->packetArrived(data, length) : 0;
}

// ---- stream tables ----

int RtpSessionImplementation::rxIndex(Rtcp::ReceiveSource* source) {
    // The caller holds m_mutex; rxStreamIndex is the variant that takes it.
    for (uint32_t i = 0; i < kRtpStreams; ++i) {
        // A null source must match nothing, because a slot being added has its media before its
        // RTCP source is stored.
        if (source && m_rxStreams[i].media && m_rxStreams[i].rtcpSource == source)
            return static_cast<int>(i);
    }
    return -1;
}

int RtpSessionImplementation::txIndex(Rtcp::SendSource* source) {
    for (uint32_t i = 0; i < kRtpStreams; ++i) {
        if (source && m_txStreams[i].media && m_txStreams[i].rtcpSource == source)
            return static_cast<int>(i);
    }
    return -1;
}

// Works in three steps so that m_mutex and m_rtcpMutex are not held together: reserve an index,
// register with RTCP, then store the source. Gives null for null media, a full table or a refused
// registration.
Rtcp::ReceiveSource* RtpSessionImplementation::addRxMedia(RtpRxStreamMedia* media) {
    if (!media) return nullptr;
    int index = -1;
    bool needSsrc = false;
    {
        VnNamedMutexLock hold(m_mutex);
        for (uint32_t i = 0; i < kRtpStreams && index < 0; ++i) {
            if (!m_rxStreams[i].media) index = static_cast<int>(i);
        }
        if (index < 0) return nullptr;
        // An SSRC belongs to the index, not to the stream, and 0 means none has been made yet.
        // Removing a stream leaves it in place, so the next stream at that index takes it over.
        needSsrc = m_ssrcs[index] == 0;
        m_rxStreams[index] = RxStream{};
        m_rxStreams[index].media = media;  // reserves the index
    }
    if (needSsrc) renewSsrc(static_cast<uint32_t>(index));
    Rtcp::ReceiveSource* source = nullptr;
    {
        VnNamedMutexLock rtcpHold(m_rtcpMutex);
        // The media pointer itself is the token. RTCP events bring it back, and the stream is then
        // found by comparing it with the table.
        source = m_rtcp.addReceiveSource(reinterpret_cast<Rtcp::SourceToken>(media),
                                         static_cast<uint8_t>(index));
    }
    VnNamedMutexLock hold(m_mutex);
    m_rxStreams[index].rtcpSource = source;
    // The stream gets no packets until setRxKey or setRxUnkeyed turns it on.
    m_rxStreams[index].active = false;
    // A refused registration gives the reserved index back.
    if (!source) m_rxStreams[index] = RxStream{};
    return source;
}

// Takes the same three steps as addRxMedia. The two tables are filled separately but share
// m_ssrcs, so a send stream at index 2 uses the same SSRC entry as a receive stream at index 2.
Rtcp::SendSource* RtpSessionImplementation::addTxMedia(RtpTxStreamMedia* media) {
    if (!media) return nullptr;
    int index = -1;
    bool needSsrc = false;
    {
        VnNamedMutexLock hold(m_mutex);
        for (uint32_t i = 0; i < kRtpStreams && index < 0; ++i) {
            if (!m_txStreams[i].media) index = static_cast<int>(i);
        }
        if (index < 0) return nullptr;
        needSsrc = m_ssrcs[index] == 0;
        m_txStreams[index] = TxStream{};
        // Storing the media reserves the index, so that a second add running meanwhile picks
        // another one.
        m_txStreams[index].media = media;
    }
    if (needSsrc) renewSsrc(static_cast<uint32_t>(index));
    Rtcp::SendSource* source = nullptr;
    {
        VnNamedMutexLock rtcpHold(m_rtcpMutex);
        source = m_rtcp.addSendSource(reinterpret_cast<Rtcp::SourceToken>(media),
                                      static_cast<uint8_t>(index));
    }
    VnNamedMutexLock hold(m_mutex);
    m_txStreams[index].rtcpSource = source;
    if (!source) m_txStreams[index] = TxStream{};
    return source;
}

void RtpSessionImplementation::removeRxMedia(Rtcp::ReceiveSource* source) {
    {
        VnNamedMutexLock hold(m_mutex);
        // The slot is cleared first, so routing stops choosing this stream before its RTCP source
        // goes. A source that is no longer in the table returns here, so removing it twice does
        // not reach RTCP a second time.
        const int index = rxIndex(source);
        if (index < 0) return;
        m_rxStreams[index] = RxStream{};
    }
    VnNamedMutexLock rtcpHold(m_rtcpMutex);
    m_rtcp.removeReceiveSource(source);
}

void RtpSessionImplementation::removeTxMedia(Rtcp::SendSource* source) {
    {
        VnNamedMutexLock hold(m_mutex);
        // An RTCP event that comes after the slot is cleared but before the source is removed
        // finds no media for its token and reaches no stream.
        const int index = txIndex(source);
        if (index < 0) return;
        m_txStreams[index] = TxStream{};
    }
    VnNamedMutexLock rtcpHold(m_rtcpMutex);
    m_rtcp.removeSendSource(source);
}

// Finds the streams by their media pointers, for a caller that does not have the RTCP sources.
// Either argument may be null and is then skipped.
void RtpSessionImplementation::removeStreamMedia(const RtpRxStreamMedia* rx,
                                                 const RtpTxStreamMedia* tx) {
    Rtcp::ReceiveSource* rxSource = nullptr;
    Rtcp::SendSource* txSource = nullptr;
    {
        VnNamedMutexLock hold(m_mutex);
        for (uint32_t i = 0; i < kRtpStreams; ++i) {
            if (rx && m_rxStreams[i].media == rx) rxSource = m_rxStreams[i].rtcpSource;
            if (tx && m_txStreams[i].media == tx) txSource = m_txStreams[i].rtcpSource;
        }
    }
    // Done after the lock is released, since both removals take m_mutex themselves and then
    // m_rtcpMutex.
    if (rxSource) removeRxMedia(rxSource);
    if (txSource) removeTxMedia(txSource);
}

void RtpSessionImplementation::setRxKey(Rtcp::ReceiveSource* source, uint32_t key) {
    VnNamedMutexLock hold(m_mutex);
    const int index = rxIndex(source);
    if (index < 0) return;
    // All three fields change under one lock, so deliverToReceiver cannot see the stream active
    // with its previous key.
    m_rxStreams[index].keyed = true;
    m_rxStreams[index].active = true;
    m_rxStreams[index].multiplexKey = key;
}

void RtpSessionImplementation::setRxUnkeyed(Rtcp::ReceiveSource* source) {
    VnNamedMutexLock hold(m_mutex);
    const int index = rxIndex(source);
    if (index < 0) return;
    // multiplexKey keeps its old value, which is not compared while keyed is false.
    m_rxStreams[index].keyed = false;
    m_rxStreams[index].active = true;
}

void RtpSessionImplementation::setRxInactive(Rtcp::ReceiveSource* source) {
    VnNamedMutexLock hold(m_mutex);
    const int index = rxIndex(source);
    // Stops delivery only: the slot, its key and its RTCP source stay, and setRxKey or
    // setRxUnkeyed turns the stream on again.
    if (index >= 0) m_rxStreams[index].active = false;
}

void RtpSessionImplementation::setTxRemoteInputKey(Rtcp::SendSource* source, uint32_t key) {
    VnNamedMutexLock hold(m_mutex);
    const int index = txIndex(source);
    if (index < 0) return;
    // From here on routeRtp also hands this stream the received packets that carry the key.
    m_txStreams[index].remoteInputKeyed = true;
    m_txStreams[index].remoteInputKey = key;
}

void RtpSessionImplementation::clearTxRemoteInputKey(Rtcp::SendSource* source) {
    VnNamedMutexLock hold(m_mutex);
    const int index = txIndex(source);
    if (index >= 0) m_txStreams[index].remoteInputKeyed = false;
}

uint32_t RtpSessionImplementation::txSsrc(Rtcp::SendSource* source) {
    VnNamedMutexLock hold(m_mutex);
    const int index = txIndex(source);
    // An unknown source gives 0, the same value that marks an index without an SSRC.
    return index < 0 ? 0 : m_ssrcs[index];
}

int RtpSessionImplementation::rxStreamIndex(Rtcp::ReceiveSource* source) {
    VnNamedMutexLock hold(m_mutex);
    return rxIndex(source);
}

int RtpSessionImplementation::txStreamIndex(Rtcp::SendSource* source) {
    VnNamedMutexLock hold(m_mutex);
    return txIndex(source);
}

void RtpSessionImplementation::renewTxSsrc(Rtcp::SendSource* source) {
    int index = -1;
    {
        VnNamedMutexLock hold(m_mutex);
        index = txIndex(source);
    }
    // renewSsrc is called with m_mutex released, as it is when a stream is added.
    if (index >= 0) renewSsrc(static_cast<uint32_t>(index));
}

uint32_t RtpSessionImplementation::activeTxStreamCount() {
    RtpTxStreamMedia* media[kRtpStreams] = {};
    {
        VnNamedMutexLock hold(m_mutex);
        // Copied first so that isActive runs without m_mutex.
        for (uint32_t i = 0; i < kRtpStreams; ++i) media[i] = m_txStreams[i].media;
    }
    uint32_t count = 0;
    for (RtpTxStreamMedia* one : media) count += (one && one->isActive()) ? 1 : 0;
    return count;
}

// ---- RTCP events (control receive thread, rtcpMutex held) ----

RtpTxStreamMedia* RtpSessionImplementation::txMediaFor(Rtcp::SourceToken token) {
    if (!token) return nullptr;
    VnNamedMutexLock hold(m_mutex);
    // The token is searched for rather than cast back to a pointer: once the stream is removed it
    // matches no slot, and the event gets null instead of an object that may be gone.
    for (const TxStream& stream : m_txStreams) {
        if (stream.media && reinterpret_cast<Rtcp::SourceToken>(stream.media) == token)
            return stream.media;
    }
    return nullptr;
}

// A null token is ignored silently, while one that matches no send stream prints the text.
void RtpSessionImplementation::refreshRequest(Rtcp::SourceToken token, const char* missingText) {
    if (!token) return;
    if (RtpTxStreamMedia* media = txMediaFor(token)) {
        media->refreshRequested();
    } else {
        std::fputs(missingText, stdout);
    }
}

void RtpSessionImplementation::firReceived(Rtcp::SourceToken token) {
    refreshRequest(token, "Media object not found for requested FIR\n");
}

void RtpSessionImplementation::pliReceived(Rtcp::SourceToken token) {
    refreshRequest(token, "Media object not found for requested PLI\n");
}

// The number that comes with an SLI is not used; the stream is asked for the same refresh as for a
// PLI.
void RtpSessionImplementation::sliReceived(Rtcp::SourceToken token, uint32_t) {
    refreshRequest(token, "Media object not found for requested PLI\n");
}

void RtpSessionImplementation::applicationFeedbackReceived(Rtcp::SourceToken token,
                                                           const uint8_t* data, int length) {
    // A negative length would become a huge size in the cast below.
    if (length < 0) return;
    if (RtpTxStreamMedia* media = txMediaFor(token))
        media->applicationFeedback(data, static_cast<size_t>(length));
}

void RtpSessionImplementation::reportBlockReceived(Rtcp::SourceToken token,
                                                   const rtcp_report_block& block) {
    if (RtpTxStreamMedia* media = txMediaFor(token)) media->reportBlockReceived(block);
}

void RtpSessionImplementation::rembReceived(Rtcp::SourceToken token, uint64_t bitrate) {
    // The limit is held at the 32-bit maximum, because a plain cast would wrap: 5000000000 would
    // turn into 705032704, far below what was reported.
    if (RtpTxStreamMedia* media = txMediaFor(token))
        media->bandwidthLimitReceived(
            static_cast<uint32_t>(std::min<uint64_t>(bitrate, UINT32_MAX)));
}

// A TMMBR entry's limit is its mantissa times two to its exponent (RFC
// 5104); the smallest of the entries counts.
void RtpSessionImplementation::tmmbrReceived(Rtcp::SourceToken token,
                                             const rtcp_tmmbr_entry* entries, int count) {
    RtpTxStreamMedia* media = txMediaFor(token);
    if (!media || !entries || count <= 0) return;
    // Starts at the largest value that can be passed on, so entries can only lower it.
    uint64_t limit = UINT32_MAX;
    for (int i = 0; i < count; ++i) {
        const rtcp_tmmbr_entry& e = entries[i];
        // Mantissa 1000 with exponent 7 gives 128000. Widening first keeps the bits, as even a
        // 32-bit mantissa shifted by 31 fits into 64. From exponent 32 on, a nonzero mantissa
        // exceeds the starting limit anyway, so the entry is skipped.
        if (e.exponent < 32)
            limit = std::min(limit, static_cast<uint64_t>(e.mantissa) << e.exponent);
    }
    // An entry with mantissa 0 brings the limit to 0, and then nothing is passed on, whatever the
    // other entries say.
    if (limit) media->bandwidthLimitReceived(static_cast<uint32_t>(limit));
}

void RtpSessionImplementation::senderReportReceived(Rtcp::SourceToken token,
                                                    const rtcp_sender_info& info) {
    if (!token) return;
    // A sender report describes what the other end sends, so unlike the events above it goes to a
    // receive stream.
    RtpRxStreamMedia* target = nullptr;
    {
        VnNamedMutexLock hold(m_mutex);
        for (const RxStream& stream : m_rxStreams) {
            if (stream.media && reinterpret_cast<Rtcp::SourceToken>(stream.media) == token)
                target = stream.media;
        }
    }
    if (target) target->senderReportReceived(info);
}

}  // namespace Media
}  // namespace ClientCore
