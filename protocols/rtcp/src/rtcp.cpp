/*
 * Runs the RTCP side of a media session, turning statistics and feedback requests into datagrams
 * and received datagrams into calls on an event handler. Local, send and receive sources are tied
 * together by a small index, which decides whose SSRC and SDES items a packet carries. Outgoing
 * packets are built in a stack buffer by the rtcp_write functions, then encrypted if a send key is
 * set, framed if a TURN channel is set, and handed to the network sender. Incoming data is
 * decrypted when a receive key is set, walked packet by packet and matched to sources by SSRC.
 * Source lists and keys are not locked here, so calls on one session must not overlap.
 */
#include "protocols/rtcp/rtcp.h"

#include <srtp2/srtp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/logging/logging_interface.h"
#include "common/vn_environment/vn_clock.h"

namespace Rtcp {

// What the session says about itself under one index. Entries are made on demand by localFor and
// stay until reset. The ssrc is kUnsetSsrc until setLocalSsrc runs, and announced records that the
// current ssrc has gone out in a packet, which decides whether a later change needs a BYE.
struct LocalSource {
    uint8_t index = 0;
    struct Item {
        uint8_t type;
        std::vector<char> text;
    };
    std::vector<Item> items;
    // Waits here for the next report of this index and is cleared once that report has been sent,
    // so each extension goes out once.
    std::vector<uint8_t> extension;
    bool separateSr = false;
    uint32_t sourceId = 0;
    uint32_t ssrc = kUnsetSsrc;
    bool announced = false;
};

// Reception state of one remote stream. The lost and received counters cover the time since the
// last report that carried this source, while cumulativeLost keeps running across reports. The
// fields lsr and srArrival come from the peer's latest SR and mean something only when haveSr is
// set.
struct ReceiveSource {
    SourceToken token = 0;
    uint8_t index = 0;
    uint32_t ssrc = 0;
    uint32_t lost = 0;
    uint32_t received = 0;
    uint32_t extendedHighestSequence = 0;
    uint32_t jitter = 0;
    uint32_t lsr = 0;
    uint64_t srArrival = 0;
    bool haveSr = false;
    uint32_t cumulativeLost = 0;
    bool rangeSet = false;
    uint32_t rangeLow = 0;
    uint32_t rangeHigh = 0;
};

// State of one outgoing stream. A nonzero pendingTime means statistics are waiting for an SR, and
// zero means there is nothing new to send.
struct SendSource {
    SourceToken token = 0;
    uint8_t index = 0;
    SendStatistics stats{};
    uint64_t pendingTime = 0;
    // Local time and middle NTP bits of two SRs. A report block that echoes either one can still
    // be turned into a round trip, so a newer SR crossing the peer's report on the way does no
    // harm. A time of 0 marks an empty slot.
    struct SentSr {
        uint64_t time;
        uint32_t ntpMiddle;
    } sent[2] = {};
    uint64_t lastReportBlock = 0;
};

// One direction's SRTCP context. The policy's key pointer refers to the bytes in copy, so the
// object stays in one place on the heap and copy must be filled before the policy is used. The
// destructor frees the libsrtp session, so dropping the owning pointer is enough to remove a key.
struct Session::Srtcp {
    srtp_t session = nullptr;
    srtp_policy_t policy{};
    CryptoAttribute copy{};
    ~Srtcp() {
        if (session) srtp_dealloc(session);
    }
};

// A report block during one pass of sendReports. The source pointer is borrowed from m_receive and
// must not outlive the pass; used is set once a packet with the block has been sent.
struct Session::Block {
    rtcp_report_block block;
    ReceiveSource* source;
    bool used;
};

namespace {

// Shared by all sessions and not owned. The release store and acquire load make a logger set up on
// one thread fully visible to another, but a thread may still be using the old pointer after a
// change, so a replaced logger has to stay alive until such calls are over.
std::atomic<LoggingInterface*> g_logger{nullptr};

LoggingInterface* logger() {
    return g_logger.load(std::memory_order_acquire);
}

// For broken preconditions of the caller, not for bad network input. It also prints to stderr
// because no logger may be set.
[[noreturn]] void fatal(const char* text) {
    if (LoggingInterface* log = logger()) log->error("RTCP assertion failed: %s", text);
    std::fprintf(stderr, "RTCP assertion failed: %s\n", text);
    std::abort();
}

// libsrtp's crypto backend starts (loading its modules) with the first
// context that uses a cipher and stops with the last one freed. That
// start-up is slow (very slow under ThreadSanitizer on a loaded machine),
// and setKey runs on the receive threads with the media lock held, where it
// stalled every session's receive path, the peer's DTLS included. One
// context made here, on the thread that makes the session, and kept for the
// process keeps the backend started. It never protects or checks a packet,
// so its key is left zero.
void srtp_once() {
    // A second thread arriving here waits until the first has finished, so no caller goes on to
    // create a context before srtp_init is done.
    static std::once_flag once;
    std::call_once(once, [] {
        srtp_init();
        static unsigned char unusedKey[SRTP_MAX_KEY_LEN] = {};
        srtp_policy_t policy;
        std::memset(&policy, 0, sizeof policy);
        srtp_crypto_policy_set_rtp_default(&policy.rtp);
        srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
        policy.ssrc.type = ssrc_any_outbound;
        policy.key = unusedKey;
        static srtp_t keepStarted = nullptr;  // reachable: not a leak
        // A failure is logged and not tried again; a later setKey then meets its own srtp_create
        // result, which is fatal there.
        if (srtp_create(&keepStarted, &policy) != srtp_err_status_ok) {
            if (LoggingInterface* log = logger()) log->error("SRTP backend could not start");
        }
    });
}

// Room around every packet: a TURN channel header in front, the SRTCP index
// and tag behind.
constexpr int kFront = 4;
// Four bytes of SRTCP index plus a 10-byte tag make 14. srtp_protect_rtcp writes them straight
// behind the packet and is not told how much room there is, so a smaller tail would be overrun.
constexpr int kBack = 14;
constexpr int kReportCapacity = 2030;
constexpr int kFeedbackCapacity = 1006;
constexpr int kLargeCapacity = 1382;
constexpr int kByeCapacity = 494;
// The largest REMB built here is a 12-byte header and a 24-byte FCI with four SSRCs, 36 bytes in
// all.
constexpr int kRembCapacity = 44;
// Stays below the 31 blocks one report can hold, so even when all collected blocks share one index
// they fit in a single packet.
constexpr int kMaxBlocksPerPass = 15;

// Stack storage for one outgoing datagram. Writers start at packet() and are told of capacity
// alone; the bytes before and after belong to send, which therefore must be given a pointer
// obtained from packet().
template <int Capacity>
struct PacketBuffer {
    uint8_t bytes[kFront + Capacity + kBack];
    uint8_t* packet() { return bytes + kFront; }
    static constexpr int capacity = Capacity;
};

// The middle 32 bits of a 64-bit NTP time, the form used in a block's LSR field: seconds
// 0x12345678 and fraction 0x9ABCDEF0 give 0x56789ABC.
uint32_t ntp_middle(uint32_t seconds, uint32_t fraction) {
    return (seconds << 16) | (fraction >> 16);
}

}  // namespace

uint64_t Clock::nowMs() {
    return vn_clock_ms_since_start();
}
void Clock::toNtp(uint64_t ms, uint32_t* seconds, uint32_t* fraction) {
    vn_clock_ms_to_ntp(seconds, fraction, ms);
}

void setLogger(LoggingInterface* log) {
    g_logger.store(log, std::memory_order_release);
}

Session::Session(NetworkSender* sender, EventHandler* events, Clock* clock)
    : m_sender(sender), m_events(events), m_clock(clock) {
    srtp_once();
    std::memset(m_decryptBuffer, 0, sizeof m_decryptBuffer);
    // Only the fallback clock is owned by the session. A clock passed in stays with the caller and
    // must outlive the session.
    if (!m_clock) {
        m_ownClock = std::make_unique<Clock>();
        m_clock = m_ownClock.get();
    }
}

Session::~Session() {
    reset();
}

// Drops both keys and all sources, so pointers returned by addReceiveSource and addSendSource are
// dangling afterwards. Report timing, failure counters and the other settings keep their values.
void Session::reset() {
    m_rx.reset();
    m_tx.reset();
    m_local.clear();
    m_receive.clear();
    m_send.clear();
}

// ---- sources ----

ReceiveSource* Session::addReceiveSource(SourceToken token, uint8_t index) {
    auto source = std::make_unique<ReceiveSource>();
    source->token = token;
    source->index = index;
    ReceiveSource* raw = source.get();
    // The newest source goes to the front, so it wins when several match a lookup. The list holds
    // owning pointers, so the returned raw pointer stays valid while other sources are added or
    // removed.
    m_receive.insert(m_receive.begin(), std::move(source));
    return raw;
}

void Session::removeReceiveSource(ReceiveSource* source) {
    m_receive.erase(std::remove_if(m_receive.begin(), m_receive.end(),
                                   [&](const auto& s) { return s.get() == source; }),
                    m_receive.end());
}

SendSource* Session::addSendSource(SourceToken token, uint8_t index) {
    auto source = std::make_unique<SendSource>();
    source->token = token;
    source->index = index;
    SendSource* raw = source.get();
    // The front of this list is also the source chosen for kAnySendSource and for Lync feedback,
    // so inserting here makes the newest sender the default one.
    m_send.insert(m_send.begin(), std::move(source));
    return raw;
}

void Session::removeSendSource(SendSource* source) {
    m_send.erase(std::remove_if(m_send.begin(), m_send.end(),
                                [&](const auto& s) { return s.get() == source; }),
                 m_send.end());
}

LocalSource* Session::findLocal(uint8_t index) const {
    for (const auto& l : m_local)
        if (l->index == index) return l.get();
    return nullptr;
}

// Returns the entry of an index, creating it with an unset SSRC when there is none. Setters can
// thus be called in any order, while findLocal is for callers that must notice a missing entry.
LocalSource* Session::localFor(uint8_t index) {
    if (LocalSource* l = findLocal(index)) return l;
    auto l = std::make_unique<LocalSource>();
    l->index = index;
    LocalSource* raw = l.get();
    m_local.insert(m_local.begin(), std::move(l));
    return raw;
}

uint32_t Session::senderSsrc(uint8_t index) const {
    const LocalSource* l = findLocal(index);
    return l ? l->ssrc : kUnsetSsrc;
}

// Matches the SSRC set for the source's index or the one in its latest statistics. After
// setLocalSsrc changes an SSRC, feedback that still names the old one keeps finding its source
// until statistics for the new one arrive.
SendSource* Session::sendSourceBySsrc(uint32_t ssrc) const {
    if (ssrc == kAnySendSource) return m_send.empty() ? nullptr : m_send.front().get();
    for (const auto& s : m_send) {
        const LocalSource* l = findLocal(s->index);
        if ((l && l->ssrc == ssrc) || s->stats.ssrc == ssrc) return s.get();
    }
    return nullptr;
}

SendSource* Session::sendSourceById(uint32_t id) const {
    for (const auto& s : m_send) {
        const LocalSource* l = findLocal(s->index);
        // Bits 4 to 7 of the source id are compared with the low four bits of id. A source id of
        // 0x21 yields 2 and so matches an id of 0x102. A source id of 0 counts as not set and
        // never matches.
        if (l && l->sourceId != 0 && ((l->sourceId >> 4) & 0xF) == (id & 0xF)) return s.get();
    }
    return nullptr;
}

ReceiveSource* Session::receiveSourceBySsrc(uint32_t ssrc) const {
    for (const auto& r : m_receive) {
        // Both ends of the range are included, and the source's own SSRC still matches when it
        // lies outside the range.
        if ((r->rangeSet && ssrc >= r->rangeLow && ssrc <= r->rangeHigh) || r->ssrc == ssrc)
            return r.get();
    }
    return nullptr;
}

// Takes losses and receptions as increments since the previous call and adds them up, but takes
// sequence number and jitter as current values. A changed SSRC first clears the interval values,
// so that a report does not mix two streams.
void Session::updateReceiveStatistics(ReceiveSource* r, const ReceiveStatistics& s) {
    if (!r) return;
    if (s.ssrc != r->ssrc) {
        r->lost = r->received = r->extendedHighestSequence = r->jitter = 0;
        r->ssrc = s.ssrc;
    }
    r->lost += s.lost;
    r->received += s.received;
    r->extendedHighestSequence = s.extendedHighestSequence;
    r->jitter = s.jitter;
    r->cumulativeLost += s.lost;
}

// Adds packets and octets to running totals, since an SR carries totals since the stream began,
// and restarts them when the SSRC changes. It then forces a report pass at once. A call with no
// packets does nothing, so an idle sender triggers no SR.
void Session::updateSendStatistics(SendSource* source, const SendStatistics& s) {
    if (!source || s.packets == 0) return;
    if (s.ssrc != source->stats.ssrc) source->stats = SendStatistics{};
    source->stats.ssrc = s.ssrc;
    source->stats.ntpSeconds = s.ntpSeconds;
    source->stats.ntpFraction = s.ntpFraction;
    source->stats.rtpTimestamp = s.rtpTimestamp;
    source->stats.packets += s.packets;
    source->stats.octets += s.octets;
    source->pendingTime = m_clock->nowMs();
    m_senderActive = true;
    sendReports(true);
}

void Session::setCname(uint8_t index, const char* text) {
    LocalSource* l = localFor(index);
    // An SDES item stores its length in one byte, so a name of 300 characters is cut to 255. Null
    // text gives an empty name.
    const size_t n = std::min<size_t>(text ? std::strlen(text) : 0, 255);
    // Replaces an existing item of type 1 so that the chunk never gains a second CNAME through
    // this setter.
    for (auto& item : l->items) {
        if (item.type == 1) {
            item.text.assign(text, text + n);
            return;
        }
    }
    l->items.push_back({1, std::vector<char>(text, text + n)});
}

void Session::addSdesItem(uint8_t index, uint8_t type, const char* text, uint8_t length) {
    LocalSource* l = localFor(index);
    l->items.push_back({type, std::vector<char>(text, text + (text ? length : 0))});
}

void Session::setReportExtension(uint8_t index, const uint8_t* data, int length) {
    LocalSource* l = localFor(index);
    if (!data) {
        l->extension.clear();
        return;
    }
    // RTCP counts packet length in 32-bit words, so a 6-byte extension could not be expressed. A
    // bad length aborts the process, so callers must pad first.
    if (length < 0 || (length & 0x3) != 0) fatal("(dataLength & 0x3) == 0");
    l->extension.assign(data, data + length);
}

void Session::setSeparateSenderReport(uint8_t index, bool on) {
    localFor(index)->separateSr = on;
}
void Session::setSourceId(uint8_t index, uint32_t value) {
    localFor(index)->sourceId = value;
}

void Session::setReceiveSsrcRange(ReceiveSource* source, uint32_t lowest, uint32_t highest) {
    if (!source) return;
    source->rangeSet = true;
    source->rangeLow = lowest;
    source->rangeHigh = highest;
}

// Changes the SSRC of an index and, if the old one was ever sent, says goodbye for it. Setting the
// same value does nothing, and replacing an SSRC that no packet has carried stays silent because
// the peer never learned of it.
void Session::setLocalSsrc(uint8_t index, uint32_t ssrc) {
    LocalSource* l = localFor(index);
    if (l->ssrc == ssrc) return;
    const uint32_t old = l->ssrc;
    const bool wasAnnounced = l->announced;
    // The new state is stored before the BYE is built, so the packets below have to name the saved
    // old SSRC and not l->ssrc.
    l->ssrc = ssrc;
    l->announced = false;
    if (!wasAnnounced) return;
    PacketBuffer<kByeCapacity> buf;
    uint8_t* p = buf.packet();
    int pos = 0;
    // Without reduced-size RTCP a compound packet has to begin with a report and carry an SDES, so
    // an empty RR and the SDES go ahead of the BYE.
    if (!m_reducedSize) {
        pos += rtcp_write_report(p, buf.capacity, old, nullptr, nullptr, 0, nullptr, 0);
        pos += writeSdes(p + pos, buf.capacity - pos, old, l);
    }
    pos += rtcp_write_bye(p + pos, buf.capacity - pos, &old, 1);
    send(p, pos);
}

// The addition wraps from 0xFFFFFFFF to 0. The old SSRC gets its BYE through setLocalSsrc if it
// was announced.
void Session::advanceLocalSsrc(uint8_t index) {
    setLocalSsrc(index, localFor(index)->ssrc + 1);
}

// ---- sending ----

int Session::writeSdes(uint8_t* buffer, int room, uint32_t ssrc, const LocalSource* local) const {
    rtcp_sdes_item items[32];
    int n = 0;
    if (local) {
        for (const auto& item : local->items) {
            if (n == 32) break;
            items[n++] = {item.type, item.text.data(), uint8_t(item.text.size())};
        }
    }
    return rtcp_write_sdes(buffer, room, ssrc, items, n);
}

// Last step for every outgoing packet. It works in place, growing the packet backwards by the
// SRTCP trailer and forwards by the channel header, and answers false when nothing was handed
// over. A length of 0, as the writers give when a packet does not fit, is refused here.
bool Session::send(uint8_t* packet, int length) {
    if (length <= 0) return false;
    LoggingInterface* log = logger();
    if (m_logSent && log) {
        log->info("Sending RTCP message (length %u):", unsigned(length));
        log->hexDump(3, packet, length, 16);
    }
    if (m_tx && m_tx->session) {
        int len = length;
        if (srtp_protect_rtcp(m_tx->session, packet, &len) != srtp_err_status_ok) {
            if (log) log->error("RTCP encryption failure");
            return false;
        }
        length = len;
    }
    uint8_t* start = packet;
    // The channel header comes after encryption because its length field counts the encrypted
    // bytes and it must itself stay readable. With a 10-byte tag, a 100-byte packet becomes 114
    // bytes, the header says 114, and 118 bytes are sent from four bytes before the packet.
    if (m_turnChannel != 0) {
        start = packet - kFront;
        rtcp_put16(start, m_turnChannel);
        rtcp_put16(start + 2, uint16_t(length));
        length += kFront;
    }
    return m_sender && m_sender->send(start, length);
}

int Session::writeSeparateSr(uint8_t* buffer, int room, uint32_t ssrc,
                             const rtcp_sender_info* info) {
    return rtcp_write_report(buffer, room, ssrc, info, nullptr, 0, nullptr, 0);
}

// Sends one report of a local source with its SDES: an SR when info is given, else an RR. With
// separateSr an SR without blocks goes out first in a datagram of its own; its result is ignored,
// and the answer speaks for the compound packet alone.
bool Session::sendReport(LocalSource* l, const rtcp_sender_info* info, const rtcp_report_block* run,
                         int n, uint64_t now) {
    if (l->separateSr) {
        // A sender's separate SR carries its statistics, anyone else's only the time.
        rtcp_sender_info separate{};
        if (info)
            separate = *info;
        else
            m_clock->toNtp(now, &separate.ntpSeconds, &separate.ntpFraction);
        PacketBuffer<kReportCapacity> sr;
        send(sr.packet(), writeSeparateSr(sr.packet(), sr.capacity, l->ssrc, &separate));
    }
    PacketBuffer<kReportCapacity> buf;
    uint8_t* p = buf.packet();
    int pos = rtcp_write_report(p, buf.capacity, l->ssrc, info, run, n, l->extension.data(),
                                int(l->extension.size()));
    if (pos == 0) return false;
    pos += writeSdes(p + pos, buf.capacity - pos, l->ssrc, l);
    if (!send(p, pos)) return false;
    // Reached only after a successful send, so a failed report keeps its extension for the next
    // try and does not mark the SSRC as known to the peer.
    l->extension.clear();
    l->announced = true;
    return true;
}

bool Session::sendEmptyReport(LocalSource* l, uint64_t now) {
    return sendReport(l, nullptr, nullptr, 0, now);
}

// Makes a block for each source that received something since its last report, at most 15, and
// sorts them by index. Sources beyond the limit keep their counters and can be reported in a later
// pass.
int Session::collectBlocks(Block* blocks, uint64_t now) const {
    int count = 0;
    for (const auto& r : m_receive) {
        if (count == kMaxBlocksPerPass) break;
        // Also keeps total above zero for the division below.
        if (r->received == 0) continue;
        Block& b = blocks[count++];
        b.source = r.get();
        b.used = false;
        b.block.ssrc = r->ssrc;
        const uint64_t total = uint64_t(r->lost) + r->received;
        // With 5 lost and 95 received this is 5 * 255 / 100, stored as 12. The product is formed
        // in 64 bits so large counts do not overflow, and since received is at least 1 the result
        // stays below 255.
        b.block.fractionLost = uint8_t(uint64_t(r->lost) * 255 / total);
        b.block.cumulativeLost = r->cumulativeLost & 0xFFFFFF;
        b.block.extendedHighestSequence = r->extendedHighestSequence;
        b.block.jitter = r->jitter;
        if (r->haveSr) {
            b.block.lsr = r->lsr;
            // Milliseconds to units of 1/65536 second: an SR that arrived 1500 ms ago gives 98304.
            // Both times come from m_clock.
            b.block.dlsr = uint32_t(double(now - r->srArrival) * 65.536);
        } else {
            b.block.lsr = b.block.dlsr = 0;
        }
        b.block.roundTrip = 0;
    }
    // runOf relies on the blocks of one index lying next to each other; the stable sort keeps
    // newer sources first within an index.
    std::stable_sort(blocks, blocks + count, [](const Block& a, const Block& b) {
        return a.source->index < b.source->index;
    });
    return count;
}

namespace {

// The blocks of one local index from start on (the blocks are sorted by index).
template <typename BlockRecord>
int runOf(const BlockRecord* blocks, int count, int start, uint8_t index, rtcp_report_block* out) {
    // The caller's array must hold as many blocks as a pass can collect. A start equal to count
    // yields 0 blocks, which makes a report without any.
    int n = 0;
    for (int i = start; i < count && blocks[i].source->index == index; ++i)
        out[n++] = blocks[i].block;
    return n;
}

}  // namespace

// Sends an SR for each send source with pending statistics and puts the blocks of its index into
// it. Blocks are marked used only after a successful send, so those of an idle or failed sender
// are left for sendReceiverReports.
void Session::sendSenderReports(Block* blocks, int count, uint64_t now) {
    for (const auto& s : m_send) {
        LocalSource* l = findLocal(s->index);
        // Checked before looking for pending statistics, so each send source, even an idle one,
        // needs a local entry for its index before any pass runs. Setters such as setLocalSsrc
        // create it.
        if (!l) fatal("ssrcState");
        int first = 0;
        while (first < count && blocks[first].source->index != s->index) ++first;
        rtcp_report_block run[kMaxBlocksPerPass];
        const int n = runOf(blocks, count, first, s->index, run);
        if (s->pendingTime == 0) continue;
        const rtcp_sender_info info = {
            l->ssrc,          s->stats.ntpSeconds, s->stats.ntpFraction, s->stats.rtpTimestamp,
            s->stats.packets, s->stats.octets};
        if (sendReport(l, &info, run, n, now)) {
            for (int i = first; i < first + n; ++i) blocks[i].used = true;
            s->pendingTime = 0;
        }
        // Overwrites the older slot. Starting from two empty slots the first SR goes to sent[0],
        // the second to sent[1] and the third to sent[0] again.
        SendSource::SentSr& slot = s->sent[1].time < s->sent[0].time ? s->sent[1] : s->sent[0];
        slot.time = now;
        slot.ntpMiddle = ntp_middle(s->stats.ntpSeconds, s->stats.ntpFraction);
    }
}

// Groups the blocks that no SR carried and sends one RR per index. If the send fails, the blocks
// stay unused, so their counters survive into the next pass.
void Session::sendReceiverReports(Block* blocks, int count, uint64_t now) {
    for (int i = 0; i < count;) {
        if (blocks[i].used) {
            ++i;
            continue;
        }
        const uint8_t index = blocks[i].source->index;
        int end = i;
        while (end < count && blocks[end].source->index == index) {
            if (blocks[end].used && logger())
                logger()->warning(
                    "Processing receiver report twice; probably two encoders with the same index "
                    "in a single RTCP session");
            ++end;
        }
        LocalSource* l = localFor(index);
        rtcp_report_block run[kMaxBlocksPerPass];
        const int n = runOf(blocks, count, i, index, run);
        if (sendReport(l, nullptr, run, n, now)) {
            for (int k = i; k < end; ++k) blocks[k].used = true;
        }
        i = end;
    }
}

// Runs one report pass if the interval is over, immediate reports are on or the caller forces it.
// Even in a forced pass the interval matters, because it decides whether idle local sources
// report: 3000 ms after the last pass it counts as over when m_senderActive is set (2500) but not
// otherwise (5000).
void Session::sendReports(bool force) {
    const uint64_t now = m_clock->nowMs();
    const uint64_t interval = m_senderActive ? 2500 : 5000;
    const bool elapsed = now - m_lastPass >= interval;
    if (!elapsed && !m_immediateReports && !force) return;

    Block blocks[kMaxBlocksPerPass];
    const int count = collectBlocks(blocks, now);
    // Senders first, each with the blocks of its index; then the blocks no
    // sender carried, one RR per index.
    sendSenderReports(blocks, count, now);
    sendReceiverReports(blocks, count, now);

    // Starts a new interval for the sources whose block went out. Others keep counting, so their
    // losses are not missing from the next report.
    for (int i = 0; i < count; ++i) {
        if (!blocks[i].used) continue;
        ReceiveSource* r = blocks[i].source;
        r->lost = r->received = r->extendedHighestSequence = r->jitter = 0;
    }

    for (const auto& l : m_local) {
        // An extension still present here was not carried by a report above, since a successful
        // sendReport clears it. Sources with a separate SR send in each pass.
        if (l->separateSr || !l->extension.empty() || elapsed) sendEmptyReport(l.get(), now);
    }

    m_lastPass = now;
    m_senderActive = false;
}

// Puts an empty RR and an SDES in front of feedback, as a full compound packet needs, and answers
// the bytes used. The answer is 0 in reduced-size mode, where the feedback then starts the
// datagram.
int Session::writeFeedbackPrefix(uint8_t* buffer, int room, uint8_t index, uint32_t ssrc) {
    if (m_reducedSize) return 0;
    int pos = rtcp_write_report(buffer, room, ssrc, nullptr, nullptr, 0, nullptr, 0);
    if (pos > 0) pos += writeSdes(buffer + pos, room - pos, ssrc, findLocal(index));
    return pos;
}

bool Session::finishFeedback(uint8_t* packet, int length, uint8_t index) {
    if (length <= 0 || !send(packet, length)) return false;
    // Feedback also shows the SSRC to the peer, so a later change of SSRC has to send a BYE for
    // it.
    if (LocalSource* l = findLocal(index)) l->announced = true;
    return true;
}

bool Session::sendFir(uint32_t mediaSsrc, uint8_t index) {
    PacketBuffer<kFeedbackCapacity> buf;
    uint8_t* p = buf.packet();
    const uint32_t ssrc = senderSsrc(index);
    int pos = writeFeedbackPrefix(p, buf.capacity, index, ssrc);
    pos += rtcp_write_fir(p + pos, buf.capacity - pos, ssrc, &mediaSsrc, 1);
    return finishFeedback(p, pos, index);
}

bool Session::sendPli(uint32_t mediaSsrc, uint8_t index) {
    PacketBuffer<kFeedbackCapacity> buf;
    uint8_t* p = buf.packet();
    const uint32_t ssrc = senderSsrc(index);
    int pos = writeFeedbackPrefix(p, buf.capacity, index, ssrc);
    pos += rtcp_write_pli(p + pos, buf.capacity - pos, ssrc, mediaSsrc);
    return finishFeedback(p, pos, index);
}

bool Session::sendPliExtended(uint32_t mediaSsrc, uint8_t index,
                              const rtcp_pli_extension& extension) {
    PacketBuffer<kFeedbackCapacity> buf;
    uint8_t* p = buf.packet();
    const uint32_t ssrc = senderSsrc(index);
    int pos = writeFeedbackPrefix(p, buf.capacity, index, ssrc);
    // The PLI takes 12 bytes and its extension another 12. Checking for both together avoids a
    // plain PLI going out where an extended one was asked for.
    if (buf.capacity - pos >= 24) {
        uint8_t* pli = p + pos;
        pos += rtcp_write_pli(pli, buf.capacity - pos, ssrc, mediaSsrc);
        pos += rtcp_write_pli_extension(pli, p + pos, buf.capacity - pos, &extension);
    }
    return finishFeedback(p, pos, index);
}

// Goes out without a report and SDES in front, whatever m_reducedSize says; sendRemb and
// sendLyncVsr do the same.
void Session::sendApplicationFeedback(uint32_t mediaSsrc, uint8_t index, const uint8_t* data,
                                      int length) {
    PacketBuffer<kFeedbackCapacity> buf;
    uint8_t* p = buf.packet();
    const int pos = rtcp_write_application_feedback(p, buf.capacity, senderSsrc(index), mediaSsrc,
                                                    data, length);
    finishFeedback(p, pos, index);
}

// Lists the SSRCs of up to four receive sources of this index, newest first. The FCI is 8 bytes
// plus 4 for each, so four sources fill the 24-byte array exactly. The header's media SSRC is 0
// because the list names the streams.
bool Session::sendRemb(uint64_t bitrate, uint8_t index) {
    uint32_t ssrcs[4];
    int n = 0;
    for (const auto& r : m_receive) {
        if (n == 4) break;
        if (r->index == index) ssrcs[n++] = r->ssrc;
    }
    uint8_t fci[8 + 16];
    const int fciLength = rtcp_remb_fci(fci, sizeof fci, bitrate, ssrcs, n);
    PacketBuffer<kRembCapacity> buf;
    uint8_t* p = buf.packet();
    const int pos =
        rtcp_write_application_feedback(p, buf.capacity, senderSsrc(index), 0, fci, fciLength);
    return finishFeedback(p, pos, index);
}

bool Session::sendNack(uint32_t mediaSsrc, uint8_t index, const rtcp_nack_entry* entries,
                       int count) {
    PacketBuffer<kFeedbackCapacity> buf;
    uint8_t* p = buf.packet();
    const uint32_t ssrc = senderSsrc(index);
    int pos = writeFeedbackPrefix(p, buf.capacity, index, ssrc);
    pos += rtcp_write_nack(p + pos, buf.capacity - pos, ssrc, mediaSsrc, entries, count);
    return finishFeedback(p, pos, index);
}

// Takes the sender's SSRC directly instead of an index. No local entry is consulted, so the SDES
// carries the default CNAME and announced is left as it was.
bool Session::sendTmmbr(uint32_t ssrc, const rtcp_tmmbr_entry* entries, int count) {
    PacketBuffer<kFeedbackCapacity> buf;
    uint8_t* p = buf.packet();
    int pos = 0;
    if (!m_reducedSize) {
        pos = rtcp_write_report(p, buf.capacity, ssrc, nullptr, nullptr, 0, nullptr, 0);
        pos += rtcp_write_sdes(p + pos, buf.capacity - pos, ssrc, nullptr, 0);
    }
    pos += rtcp_write_tmmbr(p + pos, buf.capacity - pos, ssrc, entries, count);
    return pos > 0 && send(p, pos);
}

bool Session::sendApp(uint8_t index, uint32_t name, uint8_t subtype, const uint8_t* data,
                      int length) {
    PacketBuffer<kLargeCapacity> buf;
    uint8_t* p = buf.packet();
    const uint32_t ssrc = senderSsrc(index);
    int pos = writeFeedbackPrefix(p, buf.capacity, index, ssrc);
    pos += rtcp_write_app(p + pos, buf.capacity - pos, ssrc, name, subtype, data, length);
    return finishFeedback(p, pos, index);
}

bool Session::sendTransportFeedback(uint32_t mediaSsrc, uint8_t index, uint8_t fmt,
                                    const uint8_t* data, int length) {
    PacketBuffer<kLargeCapacity> buf;
    uint8_t* p = buf.packet();
    const uint32_t ssrc = senderSsrc(index);
    int pos = writeFeedbackPrefix(p, buf.capacity, index, ssrc);
    pos += rtcp_write_transport_feedback(p + pos, buf.capacity - pos, ssrc, mediaSsrc, fmt, data,
                                         length);
    return finishFeedback(p, pos, index);
}

bool Session::sendLyncVsr(uint8_t index, const rtcp_vsr& request) {
    PacketBuffer<kFeedbackCapacity> buf;
    uint8_t* p = buf.packet();
    const int pos = rtcp_write_lync_vsr(p, buf.capacity, senderSsrc(index), &request);
    return finishFeedback(p, pos, index);
}

// ---- SRTCP keys ----

void Session::setReceiveKey(const CryptoAttribute* attribute) {
    setKey(true, attribute);
}
void Session::setSendKey(const CryptoAttribute* attribute) {
    setKey(false, attribute);
}

bool Session::sendProtected() const {
    return m_tx && m_tx->session;
}

// Installs, replaces or removes the key of one direction. Failure to create the context aborts, so
// on return the direction either has a working session or none.
void Session::setKey(bool receive, const CryptoAttribute* attribute) {
    std::unique_ptr<Srtcp>& ctx = receive ? m_rx : m_tx;
    int profile = 0;
    if (attribute) {
        if (attribute->suite == CRYPTO_AES_CM_128_HMAC_SHA1_80)
            profile = attribute->unencryptedSrtcp ? srtp_profile_null_sha1_80
                                                  : srtp_profile_aes128_cm_sha1_80;
        else if (attribute->suite == CRYPTO_AES_CM_128_HMAC_SHA1_32)
            profile = attribute->unencryptedSrtcp ? srtp_profile_null_sha1_32
                                                  : srtp_profile_aes128_cm_sha1_32;
    }
    // A null attribute or a suite not listed above removes the context, and that direction then
    // runs without SRTCP.
    if (profile == 0) {
        ctx.reset();
        return;
    }
    // Setting the same key again must keep the running session. A new one would start with a fresh
    // SRTCP index and an empty replay window under the same key.
    if (ctx && CryptoAttribute::equals(&ctx->copy, attribute)) return;
    srtp_once();
    if (!ctx) ctx = std::make_unique<Srtcp>();
    if (ctx->session) {
        srtp_dealloc(ctx->session);
        ctx->session = nullptr;
    }
    ctx->copy = *attribute;
    std::memset(&ctx->policy, 0, sizeof ctx->policy);
    // The wildcard makes the key apply to any SSRC, so changing the local SSRC needs no new key.
    ctx->policy.ssrc.type = receive ? ssrc_any_inbound : ssrc_any_outbound;
    ctx->policy.key = ctx->copy.keySalt;
    // Only the RTCP half is used here; libsrtp has no RTP form of every
    // RTCP profile, so the RTP half keeps its default.
    srtp_crypto_policy_set_rtp_default(&ctx->policy.rtp);
    if (srtp_crypto_policy_set_from_profile_for_rtcp(&ctx->policy.rtcp, srtp_profile_t(profile)) !=
        srtp_err_status_ok) {
        // libsrtp has no RTCP form of the 32-bit null profile; SRTCP keeps
        // the 80-bit tag for both suites, so it is the 80-bit null form.
        srtp_crypto_policy_set_null_cipher_hmac_sha1_80(&ctx->policy.rtcp);
    }
    ctx->policy.next = nullptr;
    if (srtp_create(&ctx->session, &ctx->policy) != srtp_err_status_ok) fatal("!create_status");
}

// ---- receiving ----

bool Session::receive(const uint8_t* data, int length, uint64_t arrivalTime) {
    m_arrival = arrivalTime;
    LoggingInterface* log = logger();
    if (!data || length < 0) return true;
    if (m_rx && m_rx->session) {
        if (length > kDecryptBufferSize) {
            if (log) log->error("Oversize RTCP message received; can't fit in decryption buffer");
            return false;
        }
        if (m_logReceived && log) {
            log->info("Received RTCP message - attempting decrypt:");
            log->hexDump(3, data, length, 16);
        }
        // The first 8 bytes of RTCP stay in the clear and SRTCP adds a 4-byte index, so anything
        // under 12 bytes cannot be a protected packet.
        if (length < 12) return true;
        // libsrtp decrypts in place and the caller's data is const, hence the copy. The size check
        // above is what keeps it inside the buffer. Afterwards len is the length without index and
        // tag.
        std::memcpy(m_decryptBuffer, data, size_t(length));
        int len = length;
        const srtp_err_status_t status = srtp_unprotect_rtcp(m_rx->session, m_decryptBuffer, &len);
        if (status != srtp_err_status_ok) {
            const char* text;
            if (status == srtp_err_status_auth_fail) {
                m_authFailures.fetch_add(1);
                text = "RTCP unprotect authentication failure";
            } else if (status == srtp_err_status_replay_fail) {
                m_replayFailures.fetch_add(1);
                text = "RTCP unprotect replay failure";
            } else {
                m_cryptoFailures.fetch_add(1);
                text = "RTCP unprotect cryptography failure";
            }
            if (m_logUnprotectFailures && log) log->warning("%s", text);
            return true;
        }
        parse(m_decryptBuffer, len);
        return true;
    }
    if (m_logReceived && log) {
        log->info("Received RTCP message:");
        log->hexDump(3, data, length, 16);
    }
    parse(data, length);
    return true;
}

void Session::getUnprotectFailureCounts(uint32_t* authentication, uint32_t* replay,
                                        uint32_t* cryptographic) const {
    // Each counter is optional and read on its own, so the three values need not belong to the
    // same moment.
    if (authentication) *authentication = m_authFailures.load();
    if (replay) *replay = m_replayFailures.load();
    if (cryptographic) *cryptographic = m_cryptoFailures.load();
}

// Reports a finished pair once, to the first source matched after it was completed. If the two
// datagrams arrived at 1000 and 1004 and the second had 120 bytes, the event gets 4 and 120.
void Session::notePacketPair(SourceToken token) {
    if (!m_pairReady) return;
    m_pairReady = false;
    if (m_events) m_events->packetPairReceived(token, m_pairSecond - m_pairFirst, m_pairLength);
}

void Session::parse(const uint8_t* data, int length) {
    // Watches for packet pairs by looking at the first packet of each datagram. An SR with no
    // report blocks opens a pair, and the next datagram starting with an RR or an SR with blocks
    // closes it. A further SR without blocks restarts the pair with its own arrival time.
    if (m_lyncMode && length >= 4 && (data[0] >> 6) == 2) {
        const uint8_t type = data[1];
        if (type == RTCP_TYPE_SR && (data[0] & 0x1F) == 0) {
            m_pairFirst = m_arrival;
            m_pairWaiting = true;
        } else if (m_pairWaiting && (type == RTCP_TYPE_SR || type == RTCP_TYPE_RR)) {
            m_pairSecond = m_arrival;
            m_pairLength = uint32_t(length);
            m_pairWaiting = false;
            m_pairReady = true;
        }
    }
    int offset = 0;
    rtcp_packet_view packet{};
    // Used as return truncated(), so one short packet ends the whole walk; events already raised
    // for earlier packets stand.
    const auto truncated = [&] {
        if (LoggingInterface* log = logger())
            log->warning("Truncated RTCP packet type %u (%d bytes); rest of datagram dropped",
                         unsigned(packet.type), packet.length);
    };
    while (rtcp_next_packet(data, length, &offset, &packet)) {
        switch (packet.type) {
            case RTCP_TYPE_SR: {
                rtcp_sender_info info{};
                if (!rtcp_read_sender_info(packet, &info)) return truncated();
                // An SR from an unknown sender still has its report blocks handled below, because
                // those concern our own streams.
                if (ReceiveSource* r = receiveSourceBySsrc(info.ssrc)) {
                    r->lsr = ntp_middle(info.ntpSeconds, info.ntpFraction);
                    // Read from m_clock and not taken from arrivalTime, since collectBlocks
                    // subtracts it from another m_clock reading to get the delay.
                    r->srArrival = m_clock->nowMs();
                    r->haveSr = true;
                    notePacketPair(r->token);
                    if (m_events) m_events->senderReportReceived(r->token, info);
                }
                int rest = 0;
                handleReportBlocks(packet, &rest);
                // Raised even when no bytes remain. In a 60-byte SR with one block, rest is 28 +
                // 24 = 52 and the extension is 8 bytes long.
                if (m_events)
                    m_events->senderReportExtReceived(info.ssrc, packet.data + rest,
                                                      packet.length - rest);
                break;
            }
            case RTCP_TYPE_RR: {
                if (packet.length < 8) return truncated();
                int rest = 0;
                handleReportBlocks(packet, &rest);
                if (m_events)
                    m_events->receiverReportExtReceived(rtcp_get32(packet.data + 4),
                                                        packet.data + rest, packet.length - rest);
                break;
            }
            case RTCP_TYPE_APP:
                if (packet.length >= 12 && m_events)
                    m_events->appReceived(rtcp_get32(packet.data + 4), rtcp_get32(packet.data + 8),
                                          packet.count, packet.data + 12, packet.length - 12);
                break;
            case RTCP_TYPE_RTPFB:
                if (packet.length < 12) return truncated();
                handleRtpfb(packet);
                break;
            case RTCP_TYPE_PSFB:
                if (packet.length < 12) return truncated();
                handlePsfb(packet);
                break;
            default:  // SDES and BYE carry nothing the owner needs.
                break;
        }
    }
    if (offset < length) {
        if (LoggingInterface* log = logger())
            log->warning("Malformed RTCP packet at offset %d of %d; rest of datagram dropped",
                         offset, length);
    }
}

// Matches each block to a send source, adds the round trip and reports it. Blocks about unknown
// SSRCs are skipped silently. The offset behind the blocks goes back to parse for the extension
// event.
void Session::handleReportBlocks(const rtcp_packet_view& packet, int* rest) {
    rtcp_report_block blocks[RTCP_MAX_REPORT_BLOCKS];
    const int n = rtcp_read_report_blocks(packet, blocks, rest);
    const uint64_t now = m_clock->nowMs();
    for (int i = 0; i < n; ++i) {
        rtcp_report_block& b = blocks[i];
        SendSource* s = sendSourceBySsrc(b.ssrc);
        if (!s) continue;
        // A peer that has not yet received an SR sends 0 here, and the round trip then stays 0,
        // meaning not computed.
        if (b.lsr != 0) {
            for (const auto& slot : s->sent) {
                if (slot.time == 0 || slot.ntpMiddle != b.lsr) continue;
                // Time since our SR left, minus the time the peer held it. With now 5000, an SR
                // sent at 3900 and a dlsr of 65536, this is 1100 - 1000.015, about 99.98, and is
                // stored as 99.
                const double rtt = double(now) - double(slot.time) - b.dlsr * 0.015259021896696423;
                const int64_t ms = int64_t(rtt);
                // Rounding can bring the result to zero or below. It becomes 1, because 0 is
                // reserved for a round trip that was not computed.
                b.roundTrip = ms > 0 ? uint32_t(std::min<int64_t>(ms, UINT32_MAX)) : 1;
                break;
            }
        }
        s->lastReportBlock = now;
        notePacketPair(s->token);
        if (m_events) m_events->reportBlockReceived(s->token, b);
    }
}

// Finds the send source for transport feedback in up to three ways, then raises the event for its
// format. When none fits, the handler is offered the packet as unknown, and a warning is logged if
// it does not take it.
void Session::handleRtpfb(const rtcp_packet_view& packet) {
    const uint32_t media = rtcp_get32(packet.data + 8);
    SendSource* s = sendSourceBySsrc(media);
    // Format 30 may name a stream by source id instead of SSRC. Since sendSourceById masks its
    // argument, bits 4 to 7 of the media SSRC are what count: 0x1023 gives 2 and finds a source id
    // of 0x21.
    if (!s && packet.count == 30) s = sendSourceById(media >> 4);
    const uint8_t* fci = packet.data + 12;
    const int fciLength = packet.length - 12;
    // A TMMBR names its stream in its entries; its header's media SSRC is 0
    // (RFC 5104 4.2.1).
    if (!s && media == 0 && packet.count == RTCP_RTPFB_TMMBR && fciLength >= 8)
        s = sendSourceBySsrc(rtcp_get32(fci));
    if (!s) {
        if (!(m_events && m_events->transportFeedbackForUnknownSource(packet.count, media)) &&
            logger())
            logger()->warning("Rx RTPFB for unknown encoder 0x%08x", media);
        return;
    }
    if (!m_events) return;
    if (packet.count == RTCP_RTPFB_NACK) {
        // Entries are passed on undecoded in network byte order, 4 bytes each, and a remainder of
        // fewer than 4 bytes is not counted.
        m_events->nackReceived(s->token, fci, fciLength / 4);
    } else if (packet.count == RTCP_RTPFB_TMMBR) {
        rtcp_tmmbr_entry entries[RTCP_MAX_TMMBR_ENTRIES];
        const int n = rtcp_read_tmmbr(fci, fciLength, entries);
        m_events->tmmbrReceived(s->token, entries, n);
    } else {
        m_events->transportFeedbackReceived(s->token, packet.count, fci, fciLength);
    }
}

// Sends each payload-specific format to its handler and ignores unlisted ones. For an SLI the
// entry itself is not decoded, so the event gets 0. FIR is handled without the header's media SSRC
// because its entries name the streams.
void Session::handlePsfb(const rtcp_packet_view& packet) {
    const uint32_t media = rtcp_get32(packet.data + 8);
    switch (packet.count) {
        case RTCP_PSFB_PLI:
            handlePli(packet, media);
            return;
        case RTCP_PSFB_SLI: {
            SendSource* s = sendSourceBySsrc(media);
            LoggingInterface* log = logger();
            if (s) {
                if (m_events) m_events->sliReceived(s->token, 0);
            } else if (!(m_events && m_events->payloadFeedbackForUnknownSource(2, media)) && log) {
                log->warning("Rx PSFB SLI for unknown encoder 0x%08x", media);
            }
            return;
        }
        case RTCP_PSFB_FIR:
            handleFir(packet);
            return;
        case RTCP_PSFB_APPLICATION:
            handleApplicationFeedback(packet, media);
            return;
        default:
            return;
    }
}

void Session::handlePli(const rtcp_packet_view& packet, uint32_t media) {
    // A PLI without a media SSRC goes to the newest send source. If no source matches, the event
    // is still raised, with token 0.
    if (media == 0) media = kAnySendSource;
    SendSource* s = sendSourceBySsrc(media);
    const SourceToken token = s ? s->token : 0;
    if (!m_events) return;
    // Twelve bytes of PLI and twelve of extension, as sendPliExtended writes them. When the
    // handler answers false to the extended event, the request is delivered as a plain PLI, so it
    // is not lost.
    if (packet.length >= 24) {
        rtcp_pli_extension ext{};
        rtcp_read_pli_extension(packet.data + 12, &ext);
        if (m_events->pliExtendedReceived(token, ext)) return;
    }
    m_events->pliReceived(token);
}

void Session::handleFir(const rtcp_packet_view& packet) {
    if (packet.length < 20) {
        if (LoggingInterface* log = logger())
            log->warning("Truncated RTCP FIR (%d bytes) dropped", packet.length);
        return;
    }
    const uint8_t* fci = packet.data + 12;
    const int fciLength = packet.length - 12;
    bool unmatched = false;
    // Each 8-byte entry is matched by itself: a 28-byte packet has 16 bytes of FCI and thus two
    // entries, and a shorter tail is ignored. Entries without a source are gathered into a single
    // event with token 0.
    for (int pos = 0; fciLength - pos >= 8; pos += 8) {
        SendSource* s = sendSourceBySsrc(rtcp_get32(fci + pos));
        if (s) {
            if (m_events) m_events->firReceived(s->token);
        } else {
            unmatched = true;
        }
    }
    if (unmatched && m_events) m_events->firReceived(0);
}

// Tries the known meanings in turn: REMB in any mode, then the Lync messages in Lync mode. What
// neither recognises goes to the owner as raw bytes, with token 0 when the media SSRC is unknown.
void Session::handleApplicationFeedback(const rtcp_packet_view& packet, uint32_t media) {
    const uint8_t* fci = packet.data + 12;
    const int fciLength = packet.length - 12;
    uint64_t bitrate = 0;
    int listed = 0;
    if (packet.length >= 20 && rtcp_read_remb(fci, fciLength, &bitrate, &listed)) {
        handleRemb(fci, bitrate, listed);
        return;
    }
    if (m_lyncMode && packet.length >= 22 && handleLyncFeedback(packet, media)) return;
    SendSource* s = sendSourceBySsrc(media);
    if (m_events) m_events->applicationFeedbackReceived(s ? s->token : 0, fci, fciLength);
}

void Session::handleRemb(const uint8_t* fci, uint64_t bitrate, int listed) {
    if (bitrate == 0) return;
    LoggingInterface* log = logger();
    // Byte 4 of the FCI is the sender's own count. If it says 3 in a 16-byte FCI, only two SSRCs
    // fit behind the 8-byte head, so a warning is logged and those two are used.
    if (listed < fci[4] && log)
        log->warning("REMB lists %d SSRCs but only %d fit", int(fci[4]), listed);
    // Every listed SSRC that matches a source gets the full bitrate; it is not divided among them.
    for (int i = 0; i < listed; ++i) {
        const uint32_t ssrc = rtcp_get32(fci + 8 + 4 * i);
        SendSource* s = sendSourceBySsrc(ssrc);
        if (s) {
            if (m_events) m_events->rembReceived(s->token, bitrate);
        } else if (!(m_events && m_events->payloadFeedbackForUnknownSource(15, ssrc)) && log) {
            log->warning("Bandwidth estimation for unknown encoder 0x%08x", ssrc);
        }
    }
}

// Answers false when the FCI does not look like a Lync message, which lets the caller pass it on
// as raw feedback. Once kind and length fit it answers true, even for a malformed body, so that
// the raw event is not raised as well.
bool Session::handleLyncFeedback(const rtcp_packet_view& packet, uint32_t media) {
    const uint8_t* fci = packet.data + 12;
    const int fciLength = packet.length - 12;
    const uint16_t kind = rtcp_get16(fci);
    const int declared = rtcp_get16(fci + 2);
    // The declared length counts the FCI without the 12-byte header. A video-source request with
    // one entry declares 20 + 68 = 88 in a packet of 100 bytes.
    if ((kind != 3 && kind != 1) || packet.length != declared + 12) return false;
    LoggingInterface* log = logger();
    if (m_send.empty()) {
        if (!(m_events && m_events->payloadFeedbackForUnknownSource(15, media)) && log)
            log->warning(kind == 3 ? "Rx Lync DSH for unknown media source 0x%08x"
                                   : "Rx Lync VSR for unknown media source 0x%08x",
                         media);
        return true;
    }
    // The message is given to the newest send source whatever media SSRC it names.
    const SourceToken first = m_send.front()->token;
    if (kind == 3) {
        rtcp_dsh dsh;
        if (rtcp_read_lync_dsh(fci, fciLength, &dsh) && m_events)
            m_events->lyncDshReceived(first, dsh);
    } else {
        rtcp_vsr vsr;
        if (!rtcp_read_lync_vsr(fci, fciLength, &vsr)) {
            if (log) log->warning("Malformed Lync VSR dropped");
        } else if (m_events) {
            m_events->lyncVsrReceived(first, vsr);
        }
    }
    return true;
}

}  // namespace Rtcp

void rtcp_receive_stats_init(Rtcp::ReceiveStatistics* s) {
    // Saved first because the assignment below overwrites the whole struct.
    // updateReceiveStatistics adds the counters it is given, so a caller reusing one struct clears
    // it between calls; keeping the SSRC avoids looking like a new stream.
    const uint32_t ssrc = s->ssrc;
    *s = Rtcp::ReceiveStatistics{};
    s->ssrc = ssrc;
}

void rtcp_send_stats_init(Rtcp::SendStatistics* s) {
    // Same scheme for the sending side: updateSendStatistics adds packets and octets, and would
    // restart its totals if the SSRC seemed to change.
    const uint32_t ssrc = s->ssrc;
    *s = Rtcp::SendStatistics{};
    s->ssrc = ssrc;
}
