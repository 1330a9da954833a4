/*
 * Drives whole sessions with a hand-set clock, a recording sender and a recording event handler.
 * Tests first set up SSRCs and sources, then either feed statistics and request reports to see
 * what is sent, or build packets with the codec functions and pass them to receive to see which
 * events come out. Sent datagrams and events pile up until a test clears them, so counts and
 * indexes depend on those clears. The last tests add keys and follow protected datagrams from one
 * session to another.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/logging/logging_interface.h"
#include "protocols/rtcp/rtcp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Time stands still until a test changes now, which makes interval checks exact. toNtp scales
// milliseconds by 4294967, about 2^32 / 1000: 500 ms gives 2147483500, just under half, and 999 ms
// still fits 32 bits.
class FakeClock final : public Rtcp::Clock {
public:
    uint64_t nowMs() override { return now; }
    void toNtp(uint64_t ms, uint32_t* seconds, uint32_t* fraction) override {
        *seconds = uint32_t(3900000000u + ms / 1000);
        *fraction = uint32_t((ms % 1000) * 4294967ull);
    }
    uint64_t now = 1000;  // within the first interval
};

// Records a datagram before answering, so one refused with accept = false also shows up in sent.
class Wire final : public Rtcp::NetworkSender {
public:
    bool send(const uint8_t* data, int length) override {
        sent.emplace_back(data, data + length);
        return accept;
    }
    std::vector<Bytes> sent;
    bool accept = true;
};

struct Event {
    std::string name;
    Rtcp::SourceToken token;
    uint64_t value;
};

// Flattens the callbacks into one log, so tests can check their order too. value holds the number
// that matters for the event, such as a bitrate, a length or an entry count. The two Ext events
// put the remote SSRC in the token's place, as their callbacks get no token. Report blocks are
// also copied whole for the round-trip tests.
class Events final : public Rtcp::EventHandler {
public:
    void firReceived(Rtcp::SourceToken t) override { log.push_back({"fir", t, 0}); }
    void pliReceived(Rtcp::SourceToken t) override { log.push_back({"pli", t, 0}); }
    void rembReceived(Rtcp::SourceToken t, uint64_t b) override { log.push_back({"remb", t, b}); }
    void reportBlockReceived(Rtcp::SourceToken t, const rtcp_report_block& b) override {
        log.push_back({"block", t, b.roundTrip});
        blocks.push_back(b);
    }
    void senderReportReceived(Rtcp::SourceToken t, const rtcp_sender_info& i) override {
        log.push_back({"sr", t, i.packetCount});
    }
    void receiverReportExtReceived(uint32_t ssrc, const uint8_t*, int length) override {
        log.push_back({"rrext", ssrc, uint64_t(length)});
    }
    void senderReportExtReceived(uint32_t ssrc, const uint8_t*, int length) override {
        log.push_back({"srext", ssrc, uint64_t(length)});
    }
    void nackReceived(Rtcp::SourceToken t, const uint8_t*, int n) override {
        log.push_back({"nack", t, uint64_t(n)});
    }
    void tmmbrReceived(Rtcp::SourceToken t, const rtcp_tmmbr_entry*, int n) override {
        log.push_back({"tmmbr", t, uint64_t(n)});
    }
    void packetPairReceived(Rtcp::SourceToken t, uint64_t interval, uint32_t) override {
        log.push_back({"pair", t, interval});
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Event& e : log) out.push_back(e.name);
        return out;
    }
    std::vector<Event> log;
    std::vector<rtcp_report_block> blocks;
};

// The packet types (and FMT/count) of one datagram.
std::vector<std::pair<int, int>> walk(const Bytes& d) {
    std::vector<std::pair<int, int>> out;
    int offset = 0;
    rtcp_packet_view v{};
    while (rtcp_next_packet(d.data(), int(d.size()), &offset, &v)) out.push_back({v.type, v.count});
    // A walk that stops early fails the calling test, so each use also checks the datagram's
    // framing.
    EXPECT_EQ(offset, int(d.size())) << "datagram not fully walked";
    return out;
}

// session comes last because it is built from pointers to the other three: they exist before it
// and outlive it.
struct Fixture : ::testing::Test {
    FakeClock clock;
    Wire wire;
    Events events;
    Rtcp::Session session{&wire, &events, &clock};
};

Rtcp::ReceiveStatistics rx(uint32_t ssrc, uint32_t lost, uint32_t received) {
    return {ssrc, lost, received, 1000, 5};
}

using RtcpSession = Fixture;

TEST_F(RtcpSession, ReportPassIsGatedByTheInterval) {
    session.setLocalSsrc(0, 0x1111);
    session.sendReportsNow(false);
    EXPECT_TRUE(wire.sent.empty());
    // The session was made at 1000, just 4000 ms ago, so the first interval does not run from
    // construction. The next one runs from this pass: 9999 is too early, 10000 is enough.
    clock.now = 5000;
    session.sendReportsNow(false);
    ASSERT_EQ(wire.sent.size(), 1u);
    EXPECT_EQ(walk(wire.sent[0]), (std::vector<std::pair<int, int>>{{201, 0}, {202, 1}}));
    wire.sent.clear();
    clock.now += 4999;
    session.sendReportsNow(false);
    EXPECT_TRUE(wire.sent.empty());
    clock.now += 1;
    session.sendReportsNow(false);
    EXPECT_EQ(wire.sent.size(), 1u);
    // Immediate reports run the pass on every call, but only an elapsed
    // interval makes an idle source speak.
    wire.sent.clear();
    session.setImmediateReports(true);
    session.sendReportsNow(false);
    EXPECT_TRUE(wire.sent.empty());
}

TEST_F(RtcpSession, BlocksNeedAReceivedPacketAndAreCappedAtFifteen) {
    session.setLocalSsrc(0, 0x1111);
    std::vector<Rtcp::ReceiveSource*> sources;
    for (int i = 0; i < 18; ++i)
        sources.push_back(session.addReceiveSource(Rtcp::SourceToken(i + 1), 0));
    // Source 17 (head of list: added last) had only losses; 16 had nothing.
    session.updateReceiveStatistics(sources[17], rx(0x9000, 10, 0));
    // Sixteen sources qualify, one more than the report carries; the two added last do not, as
    // neither received a packet.
    for (int i = 0; i < 16; ++i) session.updateReceiveStatistics(sources[i], rx(0x100 + i, 1, 3));
    session.sendReportsNow(true);
    ASSERT_FALSE(wire.sent.empty());
    const Bytes& d = wire.sent[0];
    ASSERT_EQ(d[1], RTCP_TYPE_RR);
    EXPECT_EQ(d[0] & 0x1F, 15);
    // List order is newest first: 0x10F down to 0x101; 0x100 is left for later.
    EXPECT_EQ(rtcp_get32(d.data() + 8), 0x10Fu);
    // Byte 12 follows the first block's SSRC and is its loss fraction: 1 lost of 1 + 3 expected,
    // scaled to 255, gives 63.
    EXPECT_EQ(d[12], 1 * 255 / 4);
    EXPECT_EQ(rtcp_get32(d.data() + 8 + 14 * 24), 0x101u);
}

TEST_F(RtcpSession, SenderStatisticsSendAnSrWithTheBlocksOfItsIndex) {
    // Index 2 ties the parts together: SSRC, CNAME, send source and receive source share it, which
    // is how the receiver's block gets into this sender's report.
    session.setLocalSsrc(2, 0xAAAA);
    session.setCname(2, "me@host");
    Rtcp::SendSource* s = session.addSendSource(7, 2);
    Rtcp::ReceiveSource* r = session.addReceiveSource(8, 2);
    session.updateReceiveStatistics(r, rx(0xBBBB, 0, 10));
    session.updateSendStatistics(s, {0xAAAA, 1, 2, 3, 0, 0});
    EXPECT_TRUE(wire.sent.empty()) << "a packet count of 0 is ignored";
    // A nonzero packet count sends the report at once, although the clock is still inside the
    // first interval and no pass was requested.
    session.updateSendStatistics(s, {0xAAAA, 1, 2, 3, 5, 500});
    ASSERT_EQ(wire.sent.size(), 1u);
    const Bytes& d = wire.sent[0];
    EXPECT_EQ(walk(d), (std::vector<std::pair<int, int>>{{200, 1}, {202, 1}}));
    // Blocks start at 8 + 20 = 28, with the packet count at 20. The SR ends at 52, where the SDES
    // begins; its 8 header bytes and the item's type and length put the CNAME text at 62.
    EXPECT_EQ(rtcp_get32(d.data() + 4), 0xAAAAu);
    EXPECT_EQ(rtcp_get32(d.data() + 20), 5u);
    EXPECT_EQ(rtcp_get32(d.data() + 28), 0xBBBBu);
    const std::string cname(reinterpret_cast<const char*>(d.data() + 52 + 10), 7);
    EXPECT_EQ(cname, "me@host");
}

TEST_F(RtcpSession, FailedSendKeepsTheReportPending) {
    session.setLocalSsrc(0, 0xAAAA);
    Rtcp::SendSource* s = session.addSendSource(7, 0);
    wire.accept = false;
    session.updateSendStatistics(s, {0xAAAA, 1, 2, 3, 5, 500});
    ASSERT_FALSE(wire.sent.empty());
    wire.accept = true;
    wire.sent.clear();
    // No new statistics are given, so an SR here, and not an RR, shows that the refused report was
    // kept.
    session.sendReportsNow(true);
    ASSERT_FALSE(wire.sent.empty());
    EXPECT_EQ(wire.sent[0][1], RTCP_TYPE_SR);
}

TEST_F(RtcpSession, SsrcChangeSaysByeOnlyAfterAnnouncement) {
    session.setLocalSsrc(0, 0x1000);
    // 0x1000 has not been in a packet yet, so no peer needs a BYE for it. The PLI below announces
    // 0x2000, and replacing that one does send a BYE, still under the old SSRC.
    session.setLocalSsrc(0, 0x2000);
    EXPECT_TRUE(wire.sent.empty());
    ASSERT_TRUE(session.sendPli(0x55, 0));
    wire.sent.clear();
    session.setLocalSsrc(0, 0x3000);
    ASSERT_EQ(wire.sent.size(), 1u);
    EXPECT_EQ(walk(wire.sent[0]), (std::vector<std::pair<int, int>>{{201, 0}, {202, 1}, {203, 1}}));
    EXPECT_EQ(rtcp_get32(wire.sent[0].data() + 4), 0x2000u);
    ASSERT_TRUE(session.sendPli(0x55, 0));
    wire.sent.clear();
    session.setReducedSize(true);
    session.advanceLocalSsrc(0);
    ASSERT_EQ(wire.sent.size(), 1u);
    // Reduced size drops the RR and SDES in front, which leaves the bare BYE for 0x3000, announced
    // by the second PLI.
    EXPECT_EQ(wire.sent[0], (Bytes{0x81, 0xCB, 0, 1, 0, 0, 0x30, 0}));
}

TEST_F(RtcpSession, FeedbackForAnUnknownIndexUsesTheUnsetSsrc) {
    // Index 9 was not set up, yet the feedback goes out. Without reduced size it needs an RR and
    // an SDES in front, and these carry the unset SSRC too.
    ASSERT_TRUE(session.sendFir(0x77, 9));
    ASSERT_EQ(wire.sent.size(), 1u);
    const Bytes& d = wire.sent[0];
    EXPECT_EQ(walk(d), (std::vector<std::pair<int, int>>{{201, 0}, {202, 1}, {206, 4}}));
    EXPECT_EQ(rtcp_get32(d.data() + 4), Rtcp::kUnsetSsrc);
    session.setReducedSize(true);
    ASSERT_TRUE(session.sendRemb(1000000, 9));
    EXPECT_EQ(walk(wire.sent[1]), (std::vector<std::pair<int, int>>{{206, 15}}));
}

TEST_F(RtcpSession, TurnChannelHeaderCountsOnlyThePacket) {
    session.setReducedSize(true);
    session.setTurnChannel(0x4001);
    ASSERT_TRUE(session.sendPli(1, 0));
    // The length in the 4-byte channel header covers the 12 RTCP bytes behind it, not the header
    // itself.
    EXPECT_EQ(Bytes(wire.sent[0].begin(), wire.sent[0].begin() + 4), (Bytes{0x40, 0x01, 0, 12}));
    EXPECT_EQ(wire.sent[0].size(), 16u);
    session.clearTurnChannel();
    ASSERT_TRUE(session.sendPli(1, 0));
    EXPECT_EQ(wire.sent[1].size(), 12u);
}

// Two sessions talk: A sends, B receives and reports back; A computes the
// round trip from B's LSR and DLSR.
TEST(RtcpSessionPair, RoundTripFromLsrAndDlsr) {
    FakeClock clock;
    Wire aWire, bWire;
    Events aEvents, bEvents;
    Rtcp::Session a(&aWire, &aEvents, &clock), b(&bWire, &bEvents, &clock);
    a.setLocalSsrc(0, 0xA0A0);
    b.setLocalSsrc(0, 0xB0B0);
    Rtcp::SendSource* aSend = a.addSendSource(0x51, 0);
    Rtcp::ReceiveSource* bRecv = b.addReceiveSource(0x52, 0);
    // This NTP time, half a second past 3900000000, disagrees with the clock, where 1000 ms is
    // 3900000001. Subtracting it from the arrival time would give 580 ms, so the 80 expected below
    // shows that A measures from the moment it sent the report.
    a.updateSendStatistics(aSend, {0xA0A0, 3900000000u, 0x80000000u, 9000, 10, 1000});
    ASSERT_EQ(aWire.sent.size(), 1u);
    clock.now += 40;  // one-way
    // Ties 0xA0A0 to the receive source before the SR arrives; from an unknown sender there would
    // be no sr event, just srext.
    b.updateReceiveStatistics(bRecv, rx(0xA0A0, 0, 10));
    ASSERT_TRUE(b.receive(aWire.sent[0].data(), int(aWire.sent[0].size()), 0));
    EXPECT_EQ(bEvents.names(), (std::vector<std::string>{"sr", "srext"}));
    clock.now += 1000;  // held at B
    b.sendReportsNow(true);
    ASSERT_EQ(bWire.sent.size(), 1u);
    clock.now += 40;
    ASSERT_TRUE(a.receive(bWire.sent[0].data(), int(bWire.sent[0].size()), 0));
    ASSERT_EQ(aEvents.blocks.size(), 1u);
    // The LSR is the middle 32 bits of the NTP time: the low half of the seconds and the high half
    // of the fraction. The DLSR counts 1/65536 s, so one second held is 65536.
    EXPECT_EQ(aEvents.blocks[0].lsr, (3900000000u << 16) | 0x8000u);
    EXPECT_EQ(aEvents.blocks[0].dlsr, 65536u);
    // 1080 ms elapsed less 1000 ms held; DLSR/65.535 truncates just under 80.
    EXPECT_NEAR(aEvents.blocks[0].roundTrip, 80u, 1u);
    EXPECT_EQ(aEvents.log[0].token, 0x51u);
}

TEST_F(RtcpSession, RoundTripIsZeroWithoutMatchAndOneWhenNotPositive) {
    session.setLocalSsrc(0, 0xA0A0);
    Rtcp::SendSource* s = session.addSendSource(0x51, 0);
    session.updateSendStatistics(s, {0xA0A0, 10, 0, 0, 1, 1});
    const uint32_t lsr = 10u << 16;
    struct Case {
        uint32_t lsr, dlsr;
        uint32_t want;
    };
    // The SR carried second 10 and fraction 0, so its LSR is 10 << 16; one more matches no report
    // and gives 0. Ten seconds held with no time elapsed would be negative and becomes 1, which
    // keeps a matched report apart from an unmatched one. An LSR of 0 means that the peer has seen
    // no SR.
    const Case cases[] = {{lsr + 1, 0, 0}, {lsr, 65536 * 10, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        events.blocks.clear();
        uint8_t buf[32];
        const rtcp_report_block block = {0xA0A0, 0, 0, 0, 0, c.lsr, c.dlsr, 0};
        const int n = rtcp_write_report(buf, sizeof buf, 0x77, nullptr, &block, 1, nullptr, 0);
        session.receive(buf, n, 0);
        ASSERT_EQ(events.blocks.size(), 1u);
        EXPECT_EQ(events.blocks[0].roundTrip, c.want) << c.lsr << " " << c.dlsr;
    }
}

TEST_F(RtcpSession, ReceiveMatchesFeedbackToSendSources) {
    session.setLocalSsrc(0, 0x100);
    session.setLocalSsrc(1, 0x200);
    session.addSendSource(0xA, 0);
    session.addSendSource(0xB, 1);  // head of the list
    uint8_t buf[256];
    int n = 0;

    // PLI with media SSRC 0 goes to the first send source.
    n = rtcp_write_pli(buf, sizeof buf, 9, 0);
    session.receive(buf, n, 0);
    // FIR naming a known and an unknown SSRC.
    const uint32_t fir[2] = {0x100, 0x999};
    n = rtcp_write_fir(buf, sizeof buf, 9, fir, 2);
    session.receive(buf, n, 0);
    // REMB listing both send sources.
    uint8_t fci[16];
    const uint32_t remb[2] = {0x100, 0x200};
    const int fl = rtcp_remb_fci(fci, sizeof fci, 1000000, remb, 2);
    n = rtcp_write_application_feedback(buf, sizeof buf, 9, 0, fci, fl);
    session.receive(buf, n, 0);
    // One event for the PLI, then one for each SSRC in the FIR and in the REMB. An SSRC that
    // nobody owns still yields a FIR event, with token 0. REMB events follow the order in the
    // packet, not that of the sources, whose head is 0xB.
    ASSERT_EQ(events.log.size(), 5u);
    EXPECT_EQ(events.names(), (std::vector<std::string>{"pli", "fir", "fir", "remb", "remb"}));
    EXPECT_EQ(events.log[0].token, 0xBu);
    EXPECT_EQ(events.log[1].token, 0xAu);
    EXPECT_EQ(events.log[2].token, 0u);
    EXPECT_EQ(events.log[3].token, 0xAu);
    EXPECT_EQ(events.log[3].value, 1000000u);
    EXPECT_EQ(events.log[4].token, 0xBu);
}

TEST_F(RtcpSession, MalformedPacketEndsTheDatagramKeepingEarlierEvents) {
    session.setLocalSsrc(0, 0x100);
    session.addSendSource(0xA, 0);
    uint8_t buf[64];
    int n = rtcp_write_pli(buf, sizeof buf, 9, 0x100);
    n += rtcp_write_pli(buf + n, sizeof buf - n, 9, 0x100);
    buf[12] = 0x41;  // second packet: version 1
    session.receive(buf, n, 0);
    EXPECT_EQ(events.names(), (std::vector<std::string>{"pli"}));
    // A FIR too short for one entry, a NACK and a TMMBR of 20 entries.
    events.log.clear();
    // 12 common bytes and 4 more, where one FIR entry takes 8, so no event comes out.
    uint8_t shortFir[16] = {0x84, 0xCE, 0, 3};
    session.receive(shortFir, sizeof shortFir, 0);
    const rtcp_nack_entry nack = {1, 0};
    n = rtcp_write_nack(buf, sizeof buf, 9, 0x100, &nack, 1);
    session.receive(buf, n, 0);
    // The length field is 172 / 4 - 1 = 42. The entries are all zeros, so the stream is found by
    // the media SSRC 0x100 in bytes 8 to 11.
    uint8_t big[12 + 160] = {0x83, 0xCD, 0, 42, 0, 0, 0, 9, 0, 0, 1, 0};
    session.receive(big, sizeof big, 0);
    EXPECT_EQ(events.names(), (std::vector<std::string>{"nack", "tmmbr"}));
    EXPECT_EQ(events.log[1].value, 16u);
}

// A TMMBR as RFC 5104 writes it (media SSRC 0) reaches the stream its entry
// names; one naming nobody is dropped.
TEST_F(RtcpSession, TmmbrReachesTheStreamItsEntryNames) {
    session.setLocalSsrc(0, 0x100);
    Rtcp::SendSource* sending = session.addSendSource(0xA, 0);
    session.updateSendStatistics(sending, {0x100, 1, 2, 3, 5, 500});
    uint8_t buf[64];
    rtcp_tmmbr_entry entry = {0x100, 2, 75000, 40};
    int n = rtcp_write_tmmbr(buf, sizeof buf, 9, &entry, 1);
    session.receive(buf, n, 0);
    entry.ssrc = 0x999;
    n = rtcp_write_tmmbr(buf, sizeof buf, 9, &entry, 1);
    session.receive(buf, n, 0);
    ASSERT_EQ(events.names(), (std::vector<std::string>{"tmmbr"}));
    EXPECT_EQ(events.log[0].token, 0xAu);
}

TEST_F(RtcpSession, ReportsAboutUnknownSources) {
    session.setLocalSsrc(0, 0x100);
    session.addSendSource(0xA, 0);
    uint8_t buf[128];
    const rtcp_sender_info info = {0, 1, 2, 3, 4, 5};
    const rtcp_report_block block = {0x100, 0, 0, 0, 0, 0, 0, 0};
    // 0x5555 belongs to no receive source, so there is no sr event. The block about 0x100 still
    // reaches its send source, and srext comes even with an empty extension. In the RR below, the
    // block names nobody and just rrext is left.
    int n = rtcp_write_report(buf, sizeof buf, 0x5555, &info, &block, 1, nullptr, 0);
    session.receive(buf, n, 0);
    EXPECT_EQ(events.names(), (std::vector<std::string>{"block", "srext"}));
    events.log.clear();
    const rtcp_report_block other = {0x999, 0, 0, 0, 0, 0, 0, 0};
    n = rtcp_write_report(buf, sizeof buf, 0x5555, nullptr, &other, 1, nullptr, 0);
    session.receive(buf, n, 0);
    EXPECT_EQ(events.names(), (std::vector<std::string>{"rrext"}));
}

TEST_F(RtcpSession, PacketPairInLyncMode) {
    session.setLyncMode(true);
    session.setLocalSsrc(0, 0x100);
    session.addSendSource(0xA, 0);
    Rtcp::ReceiveSource* r = session.addReceiveSource(0xC, 0);
    session.updateReceiveStatistics(r, rx(0x5555, 0, 1));
    uint8_t buf[128];
    const rtcp_sender_info info = {0, 1, 2, 3, 4, 5};
    int n = rtcp_write_report(buf, sizeof buf, 0x5555, &info, nullptr, 0, nullptr, 0);
    // The third argument is the arrival time. An RR from the same sender follows at 1007, so the
    // pair measures 1007 - 1000 = 7; it is reported on the send source, ahead of the RR's own
    // events.
    session.receive(buf, n, 1000);
    const rtcp_report_block block = {0x100, 0, 0, 0, 0, 0, 0, 0};
    n = rtcp_write_report(buf, sizeof buf, 0x5555, nullptr, &block, 1, nullptr, 0);
    session.receive(buf, n, 1007);
    EXPECT_EQ(events.names(), (std::vector<std::string>{"sr", "srext", "pair", "block", "rrext"}));
    EXPECT_EQ(events.log[2].value, 7u);
    EXPECT_EQ(events.log[2].token, 0xAu);
    // Without Lync mode no measurement is made.
    events.log.clear();
    session.setLyncMode(false);
    n = rtcp_write_report(buf, sizeof buf, 0x5555, &info, nullptr, 0, nullptr, 0);
    session.receive(buf, n, 2000);
    n = rtcp_write_report(buf, sizeof buf, 0x5555, nullptr, &block, 1, nullptr, 0);
    session.receive(buf, n, 2007);
    EXPECT_EQ(events.names(), (std::vector<std::string>{"sr", "srext", "block", "rrext"}));
}

// Stores the level in front of the text, so the expected lines below start with its digit.
// vsnprintf cuts the text at 511 characters.
class LineLog final : public LoggingInterface {
public:
    void vlog(int level, int, const char* format, va_list args) override {
        char line[512];
        vsnprintf(line, sizeof line, format, args);
        lines.push_back(std::to_string(level) + " " + line);
    }
    std::vector<std::string> lines;
};

TEST_F(RtcpSession, DroppedInputIsLoggedAndKeysAreNot) {
    LineLog log;
    // The logger is set through Rtcp and not on this session, and log is a local, so the pointer
    // is taken back at the end, before log goes away.
    Rtcp::setLogger(&log);
    struct Case {
        const char* name;
        Bytes data;
        const char* line;
    };
    // The short SR has 8 bytes where header and sender info take 28. In the REMB packet, 12 common
    // bytes and 8 for name, count and bitrate use up all 20, so none of its 3 SSRCs fits.
    const Case cases[] = {
        {"bad version",
         {0x80, 0xC9, 0, 1, 0, 0, 0, 1, 0x40, 0xC9, 0, 1, 0, 0, 0, 1},
         "2 Malformed RTCP packet at offset 8 of 16; rest of datagram dropped"},
        {"short SR",
         {0x80, 0xC8, 0, 1, 0, 0, 0, 1},
         "2 Truncated RTCP packet type 200 (8 bytes); rest of datagram dropped"},
        {"short FIR",
         {0x84, 0xCE, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
         "2 Truncated RTCP FIR (16 bytes) dropped"},
        {"REMB past its end",
         {0x8F, 0xCE, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 'R', 'E', 'M', 'B', 3, 0x14, 0x7A, 0x12},
         "2 REMB lists 3 SSRCs but only 0 fit"},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        session.receive(c.data.data(), int(c.data.size()), 0);
        ASSERT_FALSE(log.lines.empty()) << c.name;
        EXPECT_EQ(log.lines.back(), c.line) << c.name;
    }
    // Keyed, with sent packets logged: no key byte reaches the log.
    CryptoAttribute k;
    CryptoAttribute::init(&k);
    k.suite = CRYPTO_AES_CM_128_HMAC_SHA1_80;
    // One repeated byte makes key material easy to spot: a hex dump of it would contain A7 A7.
    memset(k.keySalt, 0xA7, sizeof k.keySalt);
    session.setSendKey(&k);
    session.setReceiveKey(&k);
    session.setLogging(true, true);
    log.lines.clear();
    ASSERT_TRUE(session.sendPli(1, 0));
    std::vector<uint8_t> big(1601, 0);
    EXPECT_FALSE(session.receive(big.data(), 1601, 0));
    EXPECT_EQ(log.lines.back(), "1 Oversize RTCP message received; can't fit in decryption buffer");
    for (const std::string& line : log.lines) EXPECT_EQ(line.find("A7 A7"), std::string::npos);
    Rtcp::setLogger(nullptr);
}

// Equal arguments give equal keys, so two sessions can be keyed alike. The bytes step by 7 and
// wrap at 256, so neighbours differ.
CryptoAttribute key(uint32_t suite, bool unencrypted, uint8_t seed) {
    CryptoAttribute c;
    CryptoAttribute::init(&c);
    c.suite = suite;
    for (size_t i = 0; i < CRYPTO_KEY_SALT_SIZE; ++i) c.keySalt[i] = uint8_t(seed + i * 7);
    c.unencryptedSrtcp = unencrypted ? 1 : 0;
    return c;
}

TEST(RtcpSrtcp, BothSuitesAndTheUnencryptedFlag) {
    struct Case {
        uint32_t suite;
        bool unencrypted;
        int tag;  // SRTCP keeps the 80-bit tag for both suites
    };
    const Case cases[] = {{CRYPTO_AES_CM_128_HMAC_SHA1_80, false, 10},
                          {CRYPTO_AES_CM_128_HMAC_SHA1_80, true, 10},
                          {CRYPTO_AES_CM_128_HMAC_SHA1_32, false, 10},
                          {CRYPTO_AES_CM_128_HMAC_SHA1_32, true, 10}};
    for (const Case& c : cases) {
        FakeClock clock;
        Wire aWire, bWire;
        Events aEvents, bEvents;
        Rtcp::Session a(&aWire, &aEvents, &clock), b(&bWire, &bEvents, &clock);
        const CryptoAttribute k = key(c.suite, c.unencrypted, 3);
        a.setSendKey(&k);
        b.setReceiveKey(&k);
        b.setLocalSsrc(0, 0x100);
        b.addSendSource(0xA, 0);
        a.setReducedSize(true);
        ASSERT_TRUE(a.sendPli(0x100, 0));
        const Bytes& d = aWire.sent[0];
        // SRTCP puts a 4-byte index word and the tag behind the 12 bytes of the PLI: 12 + 4 + 10 =
        // 26. The top bit of the index word, at offset 12, says whether the payload is enciphered.
        ASSERT_EQ(d.size(), size_t(12 + 4 + c.tag)) << c.suite;
        const bool eFlag = (d[12] & 0x80) != 0;
        EXPECT_EQ(eFlag, !c.unencrypted);
        // The header stays clear; the media SSRC is enciphered unless unencrypted.
        EXPECT_EQ(rtcp_get32(d.data() + 8) == 0x100u, c.unencrypted);
        ASSERT_TRUE(b.receive(d.data(), int(d.size()), 0));
        EXPECT_EQ(bEvents.names(), (std::vector<std::string>{"pli"}));
        // Replayed: refused and counted.
        ASSERT_TRUE(b.receive(d.data(), int(d.size()), 0));
        // receive returned true for the replay as well, so the counters and not the return value
        // tell what happened. They start at 9 to show that the call writes them.
        uint32_t auth = 9, replay = 9, crypto = 9;
        b.getUnprotectFailureCounts(&auth, &replay, &crypto);
        EXPECT_EQ(replay, 1u);
        EXPECT_EQ(auth, 0u);
        // A damaged tag: authentication failure.
        ASSERT_TRUE(a.sendPli(0x100, 0));
        // This is a fresh packet because a copy of the first could be refused as a replay instead.
        // Its last byte belongs to the tag, so one flipped bit there must fail authentication and
        // add no event.
        Bytes damaged = aWire.sent[1];
        damaged.back() ^= 1;
        b.receive(damaged.data(), int(damaged.size()), 0);
        b.getUnprotectFailureCounts(&auth, nullptr, nullptr);
        EXPECT_EQ(auth, 1u);
        EXPECT_EQ(bEvents.log.size(), 1u);
    }
}

TEST(RtcpSrtcp, KeyedSessionRefusesOversizeDatagrams) {
    FakeClock clock;
    Wire wire;
    Events events;
    Rtcp::Session s(&wire, &events, &clock);
    const CryptoAttribute k = key(CRYPTO_AES_CM_128_HMAC_SHA1_80, false, 1);
    s.setReceiveKey(&k);
    std::vector<uint8_t> big(1601, 0);
    // 1600 bytes is the most a keyed session takes. True from receive does not mean that the
    // datagram was accepted: the 1600 zero bytes fail in libsrtp and are counted, while the 11
    // bytes are dropped before they get there.
    EXPECT_FALSE(s.receive(big.data(), 1601, 0));
    EXPECT_TRUE(s.receive(big.data(), 1600, 0));
    EXPECT_TRUE(s.receive(big.data(), 11, 0));
    uint32_t auth = 0, replay = 0, crypto = 0;
    s.getUnprotectFailureCounts(&auth, &replay, &crypto);
    EXPECT_EQ(auth + replay + crypto, 1u) << "only the 1600-byte datagram reached libsrtp";
    // Removing the key: plain RTCP is parsed again, and any size is taken.
    s.setReceiveKey(nullptr);
    EXPECT_TRUE(s.receive(big.data(), 1601, 0));
}

}  // namespace
