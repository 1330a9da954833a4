// Compound packets written by our session are captured into a pcap and
// dissected by tshark: every field compared must equal what was written and
// no frame may be malformed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocols/rtcp/rtcp.h"
#include "protocols/rtcp/tests/rtcp_test_pcap.h"
#include "tools/test_support/scratch_folder.h"

namespace {

using namespace RtcpTest;

// Drives one RTCP session through seven sends and checks the bytes with an independent dissector.
// The session takes its time from a fixed clock and hands each datagram to a capturing sender,
// which stores them in send order. Those frames become a pcap that tshark reads twice: once to
// list flagged frames, once to print chosen fields as one row per frame. Rows are matched to
// expectations by position, so the order of the session calls, the captured frames and the
// expected rows must stay the same.
class FixedClock final : public Rtcp::Clock {
public:
    uint64_t nowMs() override { return now; }
    // At the fixed 1000 ms this gives 3900000001 seconds, which still fits 32 bits, with no
    // fraction.
    void toNtp(uint64_t ms, uint32_t* s, uint32_t* f) override {
        *s = uint32_t(3900000000u + ms / 1000);
        *f = 0;
    }
    uint64_t now = 1000;
};

class Capture final : public Rtcp::NetworkSender {
public:
    bool send(const uint8_t* data, int length) override {
        // Copies the bytes, so a frame stays valid whatever the session does with its buffer after
        // send returns.
        frames.emplace_back(data, data + length);
        return true;
    }
    std::vector<Bytes> frames;
};

TEST(RtcpTshark, DissectsOurCompoundPacketsAsWritten) {
    ASSERT_EQ(std::system("command -v tshark >/dev/null 2>&1"), 0) << "tshark is not installed";
    FixedClock clock;
    Capture wire;
    Rtcp::EventHandler none;
    Rtcp::Session s(&wire, &none, &clock);
    s.setLocalSsrc(0, 0x0000AAAA);
    s.setCname(0, "alice@example.org");
    Rtcp::SendSource* send = s.addSendSource(1, 0);
    Rtcp::ReceiveSource* recv = s.addReceiveSource(2, 0);
    // 25 lost against 75 received makes 25 of 100 expected, the source of the fraction 63 and the
    // cumulative 25 in row 1.
    s.updateReceiveStatistics(recv, {0x0000BBBB, 25, 75, 70123, 42});
    // Frame 1 carries both these sender counts and the report block from the receive figures, so
    // those are handed over first.
    s.updateSendStatistics(send, {0x0000AAAA, 3900000000u, 0x40000000, 123456, 10, 1200});
    ASSERT_EQ(wire.frames.size(), 1u);      // 1: SR + SDES
    ASSERT_TRUE(s.sendFir(0x0000BBBB, 0));  // 2: RR + SDES + FIR
    // Row 3 expects this bitrate as mantissa and exponent: 31250 * 2^5 = 1000000.
    ASSERT_TRUE(s.sendRemb(1000000, 0));    // 3: REMB
    const rtcp_nack_entry nack = {4660, 0x0005};
    ASSERT_TRUE(s.sendNack(0x0000BBBB, 0, &nack, 1));  // 4: RR + SDES + NACK
    const rtcp_tmmbr_entry tmmbr = {0x0000BBBB, 5, 31250, 40};
    ASSERT_TRUE(s.sendTmmbr(0x0000AAAA, &tmmbr, 1));  // 5: RR + SDES + TMMBR
    const uint8_t data[4] = {1, 2, 3, 4};
    // RTCP packets are counted in 32-bit words, so the APP data length must be a multiple of four.
    ASSERT_TRUE(s.sendApp(0, 0x54455354, 7, data, 4));  // 6: RR + SDES + APP "TEST"
    // Comes last because it ends the old SSRC: row 7 expects the BYE from 0x0000aaaa, not from the
    // new value.
    s.setLocalSsrc(0, 0x0000CCCC);                      // 7: RR + SDES + BYE
    ASSERT_EQ(wire.frames.size(), 7u);

    TestSupport::ScratchFolder scratch("rtcp_tshark");
    ASSERT_TRUE(scratch.made());
    const std::string pcap = scratch.file("rtcp.pcap");
    ASSERT_TRUE(writePcap(pcap, wire.frames));

    // Port 5005 is the destination writePcap gives each datagram; -d binds it to the RTCP
    // dissector, and -n turns off name resolution.
    const std::string base = "tshark -n -r " + pcap + " -d udp.port==5005,rtcp ";
    const std::string malformed =
        run(base +
            "-Y '_ws.malformed || _ws.expert.severity >= warning || rtcp.length_check.bad' "
            "-T fields -e frame.number 2>/dev/null");
    EXPECT_EQ(malformed, "") << "tshark flagged frames";

    // A field that occurs several times in a compound packet is joined with commas inside its
    // column, so RR + SDES + FIR prints its types as "201,202,206". The '|' between columns keeps
    // the two levels apart.
    const std::string fields =
        run(base +
            "-T fields -E separator='|' -E aggregator=',' -e rtcp.pt -e rtcp.senderssrc "
            "-e rtcp.sender.packetcount -e rtcp.sender.octetcount -e rtcp.timestamp.rtp "
            "-e rtcp.ssrc.identifier -e rtcp.ssrc.fraction -e rtcp.ssrc.cum_nr "
            "-e rtcp.ssrc.ext_high -e rtcp.ssrc.jitter -e rtcp.sdes.text "
            "-e rtcp.psfb.fir.fci.ssrc -e rtcp.psfb.fir.fci.csn -e rtcp.psfb.remb.fci.br_exp "
            "-e rtcp.psfb.remb.fci.br_mantissa -e rtcp.psfb.remb.fci.ssrc -e rtcp.rtpfb.nack_pid "
            "-e rtcp.rtpfb.tmmbr.fci.ssrc -e rtcp.rtpfb.tmmbr.fci.exp "
            "-e rtcp.rtpfb.tmmbr.fci.mantissa -e rtcp.rtpfb.tmmbr.fci.measuredoverhead "
            "-e rtcp.app.subtype -e rtcp.app.name -e rtcp.mediassrc 2>/dev/null");
    const std::vector<std::string> got = lines(fields);
    ASSERT_EQ(got.size(), 7u) << fields;
    // One row per frame, in the order of the -e fields above.
    enum Field {
        PT,
        SENDER,
        PACKETS,
        OCTETS,
        RTPTS,
        SSRCS,
        FRACTION,
        CUMULATIVE,
        EXTHIGH,
        JITTER,
        SDES,
        FIRSSRC,
        FIRSEQ,
        REMBEXP,
        REMBMANT,
        REMBSSRC,
        NACKPID,
        TMSSRC,
        TMEXP,
        TMMANT,
        TMOVER,
        APPSUB,
        APPNAME,
        MEDIA,
        // Not a column but their count, 24; a new field needs its enumerator and its -e option at
        // the same position.
        FIELDS
    };
    // Columns not named in the set stay blank, so each row also checks that the frame lacks those
    // fields: a REMB count appearing in the BYE frame would fail the comparison.
    auto row = [](std::initializer_list<std::pair<Field, const char*>> set) {
        std::vector<std::string> f(FIELDS);
        for (const auto& kv : set) f[kv.first] = kv.second;
        std::string out;
        for (int i = 0; i < FIELDS; ++i) out += (i ? "|" : "") + f[i];
        return out;
    };
    const char* a = "0x0000aaaa";
    // Feedback frames show the sender twice, once from the RR and once from the feedback packet;
    // in the APP and BYE frames the second SSRC lands in the identifier column instead.
    const char* aa = "0x0000aaaa,0x0000aaaa";
    const std::vector<std::string> want = {
        // fraction = 25 * 255 / 100 = 63; the chunk SSRC follows the block's.
        row({{PT, "200,202"},
             {SENDER, a},
             {PACKETS, "10"},
             {OCTETS, "1200"},
             {RTPTS, "123456"},
             {SSRCS, "0x0000bbbb,0x0000aaaa"},
             {FRACTION, "63"},
             {CUMULATIVE, "25"},
             {EXTHIGH, "70123"},
             {JITTER, "42"},
             {SDES, "alice@example.org"}}),
        row({{PT, "201,202,206"},
             {SENDER, aa},
             {SSRCS, a},
             {SDES, "alice@example.org"},
             {FIRSSRC, "0x0000bbbb"},
             {FIRSEQ, "1"},
             {MEDIA, "0x00000000"}}),
        row({{PT, "206"},
             {SENDER, a},
             {REMBEXP, "5"},
             {REMBMANT, "31250"},
             {REMBSSRC, "0x0000bbbb"},
             {MEDIA, "0x00000000"}}),
        // BLP 0x0005 names the two packets after 4660 with one gap.
        row({{PT, "201,202,205"},
             {SENDER, aa},
             {SSRCS, a},
             {SDES, "alice@example.org"},
             {NACKPID, "4660,4661,4663"},
             {MEDIA, "0x0000bbbb"}}),
        row({{PT, "201,202,205"},
             {SENDER, aa},
             {SSRCS, a},
             {SDES, "Vennaris"},
             {TMSSRC, "0x0000bbbb"},
             {TMEXP, "5"},
             {TMMANT, "31250"},
             {TMOVER, "40"},
             {MEDIA, "0x00000000"}}),
        row({{PT, "201,202,204"},
             {SENDER, a},
             {SSRCS, aa},
             {SDES, "alice@example.org"},
             {APPSUB, "7"},
             {APPNAME, "TEST"}}),
        row({{PT, "201,202,203"}, {SENDER, a}, {SSRCS, aa}, {SDES, "alice@example.org"}}),
    };
    // EXPECT rather than ASSERT lets one run report every frame that differs.
    for (size_t i = 0; i < want.size() && i < got.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << "frame " << i + 1;
}

}  // namespace
