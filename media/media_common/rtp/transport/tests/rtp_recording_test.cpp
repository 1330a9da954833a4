/*
 * Checks the two ways of recording RTP: a capture file for network tools and the library's own
 * record file that can be played back. For the capture, packets go in directly or through a
 * receiver, and the result is judged by its bytes, by its size or by what tshark reads from it.
 * For the record file, a writer stores packets with their times, and a reader hands them to a
 * callback pass by pass, by explicit steps or from a poll thread. The capture recorder is
 * process-wide, with one folder, prefix, switch and current path, so the tests set these up for
 * themselves. A recording has to be finished or closed before its file is read.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "media/media_common/media_config.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_file.h"
#include "media/media_common/rtp/transport/rtp_rx.h"
#include "media/media_common/rtp/transport/rtp_to_pcap.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

// Makes a packet whose payload bytes all equal the low byte of seq and whose timestamp is 90 *
// seq. The video flag is set on the packet object and does not show in the RTP bytes. The caller
// owns the returned reference and has to release it.
rtp_packet* packet(uint8_t pt, bool marker, uint16_t seq, uint32_t ssrc, size_t payload,
                   bool video) {
    std::vector<uint8_t> body(payload, static_cast<uint8_t>(seq));
    rtp_packet* p =
        rtp_packet_create(nullptr, pt, marker, seq, 90u * seq, ssrc, body.data(), payload);
    if (video) {
        p->flags |= RTP_PACKET_IS_VIDEO;
    }
    return p;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        out.push_back(l);
    }
    return out;
}

TEST(RtpFile, EachFailureCodeHasItsTextInTheRecordingRange) {
    const int codes[] = {RTP_FILE_E_BAD_RECORD};
    EXPECT_EQ(0,
              vn_error_codes_check("RTP recordings", codes, std::size(codes), rtp_file_error_text));
    EXPECT_STRNE(rtp_file_error_text(RTP_FILE_OK), rtp_file_error_text(RTP_FILE_RESTART));
}

}  // namespace

TEST(RtpPcap, FrameHasRealLengthsAndChecksums) {
    uint8_t payload[100];
    for (int i = 0; i < 100; ++i) {
        payload[i] = static_cast<uint8_t>(i * 3);
    }
    uint8_t frame[200];
    // 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP header plus 100 of payload make 142. The IPv4
    // length leaves out the Ethernet part (128), and the UDP length leaves out the IPv4 header too
    // (108).
    ASSERT_EQ(rtp_pcap_build_frame(frame, sizeof(frame), payload, 100, 1000), 142u);
    EXPECT_EQ((frame[14 + 2] << 8) | frame[14 + 3], 128);  // IPv4 total length
    EXPECT_EQ((frame[34 + 4] << 8) | frame[34 + 5], 108);  // UDP length
    // A correct one's-complement checksum sums to 0xFFFF over its header.
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) {
        sum += (frame[14 + i] << 8) | frame[15 + i];
    }
    // Carries above 16 bits are added back in until none is left, as one's-complement addition
    // requires.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    EXPECT_EQ(sum, 0xFFFFu);
    EXPECT_EQ(rtp_pcap_build_frame(frame, 100, payload, 100, 1000), 0u);  // no room: nothing
}

// Records a call through the recorder and has tshark dissect it: the SIP
// INVITE with its SDP first, then RTP on both ports with good checksums and
// exactly the sequence numbers, SSRCs and payload types written.
TEST(RtpPcap, TsharkDissectsTheRecording) {
    ASSERT_TRUE(TestSupport::haveProgram("tshark")) << "tshark is required";
    std::string dir = TestSupport::makeTempFolder("h9-pcap");
    media_set_app_folder(dir.c_str());
    rtp_pcap_set_prefix("../../elsewhere/call");  // only the name part is used
    rtp_pcap_set_enabled(true);
    struct Expect {
        uint16_t seq;
        uint32_t ssrc;
        int pt;
    };
    std::vector<Expect> expect;
    // Audio before any video is not recorded.
    rtp_packet* early = packet(111, false, 1, 0xA0D10, 60, false);
    rtp_pcap_write_packet(early);
    rtp_packet_release(early);
    char path[1024];
    rtp_pcap_current_path(path, sizeof(path));
    // An empty path means that no file has been opened yet.
    EXPECT_STREQ(path, "");
    // Video goes first in each round because it is what opens the file. Audio starts at sequence
    // number 2, since 1 was the packet written too early. The recorder rewrites payload types, 100
    // to 96 and 111 to 98, so expect holds the new values, in the order of writing.
    for (int i = 0; i < 10; ++i) {
        rtp_packet* v = packet(100, i % 3 == 2, static_cast<uint16_t>(500 + i), 0x71DE0, 200, true);
        rtp_pcap_write_packet(v);
        expect.push_back({static_cast<uint16_t>(500 + i), 0x71DE0, 96});
        rtp_packet_release(v);
        rtp_packet* a = packet(111, i == 0, static_cast<uint16_t>(2 + i), 0xA0D10, 60, false);
        rtp_pcap_write_packet(a);
        expect.push_back({static_cast<uint16_t>(2 + i), 0xA0D10, 98});
        rtp_packet_release(a);
    }
    rtp_pcap_current_path(path, sizeof(path));
    std::string file(path);
    // rfind with position 0 tests for a prefix: the file must lie directly in the app folder, with
    // the directories of the given prefix gone.
    ASSERT_EQ(file.rfind(dir + "/call_", 0), 0u) << file;
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The recording holds call media, so nobody but its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The recording is ended before tshark opens the file, so that the dissection sees all of it.
    rtp_pcap_finish();
    rtp_pcap_set_enabled(false);

    std::string out;
    // Checksum checking is switched on explicitly so that the status columns carry a verdict,
    // where 1 means good. tshark learns which UDP ports carry RTP from the SDP in the INVITE, so
    // the rtp columns depend on that first record being right.
    std::string cmd = "timeout 60 tshark -n -r '" + file +
                      "' -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE -T fields -E "
                      "separator=, -e ip.checksum.status -e udp.checksum.status -e sip.Method -e "
                      "sdp.media -e rtp.seq -e rtp.ssrc -e rtp.p_type -e rtp.marker 2>/dev/null";
    ASSERT_EQ(TestSupport::runCommand(cmd, &out), 0) << out;
    auto rows = lines(out);
    // One row for the INVITE and one for each of the 20 packets; the audio written too early would
    // make it 22.
    ASSERT_EQ(rows.size(), 1 + expect.size()) << out;
    EXPECT_EQ(rows[0].rfind("1,1,INVITE,", 0), 0u) << rows[0];
    EXPECT_NE(rows[0].find("video 1000 RTP/AVP 96"), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find("audio 1002 RTP/AVP 98"), std::string::npos) << rows[0];
    for (size_t i = 0; i < expect.size(); ++i) {
        char want[128];
        // The SIP and SDP columns are empty for RTP, hence the commas in a row. The first video
        // packet gives "1,1,,,500,0x00071de0,96,". The marker follows as the last column and is
        // not compared here.
        snprintf(want, sizeof(want), "1,1,,,%u,0x%08x,%d,", expect[i].seq, expect[i].ssrc,
                 expect[i].pt);
        EXPECT_EQ(rows[i + 1].rfind(want, 0), 0u) << rows[i + 1] << " wanted " << want;
    }
    // The marker bit survives the payload-type rewrite (first audio packet).
    EXPECT_EQ(rows[2].substr(rows[2].size() - 1), "1") << rows[2];
}

// Media threads run on small stacks: a write must not need a frame's worth
// (64 KB) of it. Run in a child, where a stack overflow ends only the child.
TEST(RtpPcap, WritesLargePacketsFromAThreadWithA64KStack) {
    // In this style the child starts the test program afresh, so the small-stack thread and the
    // recorder settings exist there and not in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string dir = TestSupport::makeTempFolder("h9-pcapstack");
    // The child's exit code names the outcome: 0 for a complete file, 3 when the thread could not
    // be created, 4 when the file is missing or too small.
    EXPECT_EXIT(
        {
            media_set_app_folder(dir.c_str());
            rtp_pcap_set_prefix("stack");
            rtp_pcap_set_enabled(true);
            pthread_attr_t attributes;
            pthread_attr_init(&attributes);
            pthread_attr_setstacksize(&attributes, 64 * 1024);
            pthread_t thread;
            auto write = [](void*) -> void* {
                for (uint16_t seq = 0; seq < 4; ++seq) {
                    // packet() keeps its 60000-byte body on the heap, so a large use of the stack
                    // could not come from the test itself.
                    rtp_packet* v = packet(100, true, seq, 0x57AC, 60000, true);
                    rtp_pcap_write_packet(v);
                    rtp_packet_release(v);
                }
                return nullptr;
            };
            if (pthread_create(&thread, &attributes, write, nullptr) != 0) exit(3);
            pthread_join(thread, nullptr);
            char path[1024];
            rtp_pcap_current_path(path, sizeof(path));
            struct stat st;
            // Header, INVITE record and four records of 60012 bytes and more.
            exit(path[0] && stat(path, &st) == 0 && st.st_size > 4 * 60012 ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

// Directories cannot be created under /proc, so opening the file fails whatever rights the test
// runs with. The write must come back normally, report the failure on stdout and leave no current
// path.
TEST(RtpPcap, UnwritableFolderMeansNoRecording) {
    media_set_app_folder("/proc/no/such/folder");
    rtp_pcap_set_enabled(true);
    testing::internal::CaptureStdout();
    rtp_packet* v = packet(100, false, 1, 1, 50, true);
    rtp_pcap_write_packet(v);
    rtp_packet_release(v);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("## Recording Could not open file"), std::string::npos);
    char path[1024];
    rtp_pcap_current_path(path, sizeof(path));
    EXPECT_STREQ(path, "");
    rtp_pcap_set_enabled(false);
}

TEST(RtpFile, RecordsReadBackAndRewriteHeadersPerPass) {
    std::string dir = TestSupport::makeTempFolder("h9-rtpfile");
    std::string path = dir + "/a.rtp";
    rtp_file_writer* w = rtp_file_writer_open(path.c_str(), false);
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < 5; ++i) {
        rtp_packet* p = packet(96, i == 4, static_cast<uint16_t>(900 + i), 0x1234, 10 + i, true);
        // Times start at one second and rise by 20000 per packet; reading gives them relative to
        // the first record, so the second comes back as 20000.
        rtp_file_write_packet_at(w, p, 1000000u + 20000u * i);
        rtp_packet_release(p);
    }
    EXPECT_EQ(rtp_file_writer_records(w), 5u);
    rtp_file_writer_close(w);

    uint64_t offset = 0;
    uint64_t t = 0;
    rtp_packet* second = nullptr;
    rtp_packet* first = rtp_file_read_packet_at(path.c_str(), &offset, &t);
    ASSERT_NE(first, nullptr);
    second = rtp_file_read_packet_at(path.c_str(), &offset, &t);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->sequence_number, 901);
    EXPECT_EQ(t, 20000u);
    // A record is a 12-byte head followed by the packet. With 12 bytes of RTP header the first two
    // packets are 22 and 23 bytes long, so the third record starts at 69.
    EXPECT_EQ(offset, 2u * 12u + 22u + 23u);
    rtp_packet_release(first);
    rtp_packet_release(second);

    struct Seen {
        std::vector<uint16_t> seqs;
        std::vector<uint32_t> ssrcs;
        int ends = 0;
    } seen;
    // The last argument turns on the header rewriting that is checked below: the recorded numbers
    // 900 to 904 come out as 0 to 4, and each pass gets an SSRC of its own.
    rtp_file_reader* r = rtp_file_reader_open(
        path.c_str(), &seen,
        [](void* u, rtp_packet* p) {
            static_cast<Seen*>(u)->seqs.push_back(p->sequence_number);
            static_cast<Seen*>(u)->ssrcs.push_back(p->ssrc);
        },
        [](void* u) { static_cast<Seen*>(u)->ends++; }, false, false, true);
    ASSERT_NE(r, nullptr);
    // One step plays a whole pass: two steps give ten packets and two calls of the end callback.
    EXPECT_EQ(rtp_file_reader_step(r), RTP_FILE_RESTART);  // ends at the marker near the end
    EXPECT_EQ(rtp_file_reader_step(r), RTP_FILE_RESTART);
    rtp_file_reader_close(r);
    EXPECT_EQ(seen.seqs, (std::vector<uint16_t>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4}));
    EXPECT_EQ(seen.ends, 2);
    EXPECT_EQ(std::set<uint32_t>(seen.ssrcs.begin(), seen.ssrcs.begin() + 5).size(), 1u);
    EXPECT_NE(seen.ssrcs[0], seen.ssrcs[5]);  // a new SSRC after the restart
}

// The two cases must end differently. A record whose length is too large is an error even though
// all its bytes are there, while one cut off after 10 of 100 bytes counts as the end of the file.
// Neither may deliver a packet.
TEST(RtpFile, OversizedOrShortRecordsEndTheRead) {
    std::string dir = TestSupport::makeTempFolder("h9-rtpfile");
    const struct {
        const char* name;
        uint32_t length;
        size_t bytes_present;
        int expect;
    } cases[] = {
        {"oversized", 16384, 16384, RTP_FILE_E_BAD_RECORD},
        {"short", 100, 10, RTP_FILE_RESTART},
    };
    for (const auto& c : cases) {
        std::string path = dir + "/" + c.name + ".rtp";
        {
            std::ofstream f(path, std::ios::binary);
            // The length is in bytes 8 to 11 of the head, lowest byte first: 16384 is written as
            // 00 40 00 00.
            uint8_t head[12] = {};
            for (int i = 0; i < 4; ++i) {
                head[8 + i] = static_cast<uint8_t>(c.length >> (8 * i));
            }
            f.write(reinterpret_cast<const char*>(head), 12);
            std::vector<char> body(c.bytes_present, 0x11);
            f.write(body.data(), static_cast<std::streamsize>(body.size()));
        }
        int packets = 0;
        rtp_file_reader* r = rtp_file_reader_open(
            path.c_str(), &packets, [](void* u, rtp_packet*) { ++*static_cast<int*>(u); }, nullptr,
            false, false, false);
        ASSERT_NE(r, nullptr);
        // Capturing keeps whatever the reader prints out of the test log; the text itself is not
        // checked.
        testing::internal::CaptureStdout();
        EXPECT_EQ(rtp_file_reader_step(r), c.expect) << c.name;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(packets, 0) << c.name;
        rtp_file_reader_close(r);
        // t starts at 5 so that the zero expected below shows it was written by the call. The
        // offset must stay where it was when no record could be read.
        uint64_t offset = 0, t = 5;
        EXPECT_EQ(rtp_file_read_packet_at(path.c_str(), &offset, &t), nullptr);
        EXPECT_EQ(offset, 0u);
        EXPECT_EQ(t, 0u);
    }
    EXPECT_EQ(
        rtp_file_reader_open("/proc/no/such.rtp", nullptr, nullptr, nullptr, false, false, false),
        nullptr);
}

// The framework's recording switch drives the recorder through the receiver:
// accepted video is recorded, and destroying the video receiver finishes
// the file.
TEST(RtpPcap, ReceiverRecordsWhileTheSwitchIsOn) {
    std::string dir = TestSupport::makeTempFolder("h9-pcaprx");
    media_set_app_folder(dir.c_str());
    rtp_pcap_set_prefix("rx");
    rtp_rx* rx = rtp_rx_create(nullptr);
    rtp_rx_add_payload_type(rx, 100, 0xFF, 90000, true, 0);
    // This is the framework's switch; the recorder's own one is not touched here, so the receiver
    // has to carry the setting over.
    media_recording_set_enabled(true);
    for (uint16_t s = 0; s < 5; ++s) {
        // The packets are built without the video flag, so the receiver has to know them as video
        // from payload type 100 registered above.
        rtp_packet* p = packet(100, s == 4, s, 0xBEEF, 100, false);
        EXPECT_EQ(rtp_rx_put_packet(rx, p), RTP_RX_ACCEPTED);
        rtp_packet_release(p);
    }
    char path[1024];
    rtp_pcap_current_path(path, sizeof(path));
    // The path is copied now because destroying the receiver ends the recording and empties the
    // current path, while the file is still needed for the size check.
    std::string file(path);
    ASSERT_EQ(file.rfind(dir + "/rx_", 0), 0u) << file;
    testing::internal::CaptureStdout();
    rtp_rx_destroy(rx);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("rtp_to_pcap_finish"), std::string::npos);
    rtp_pcap_current_path(path, sizeof(path));
    EXPECT_STREQ(path, "");
    media_recording_set_enabled(false);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Global header, the INVITE record, then five frames of 142 bytes plus record headers.
    EXPECT_GT(st.st_size, 24 + 5 * (16 + 142));
}

TEST(RtpFile, PollThreadPlaysTheFileUntilClosed) {
    std::string dir = TestSupport::makeTempFolder("h9-rtpfile");
    std::string path = dir + "/poll.rtp";
    rtp_file_writer* w = rtp_file_writer_open(path.c_str(), true);
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < 3; ++i) {
        rtp_packet* p = packet(96, i == 2, static_cast<uint16_t>(i), 7, 20, true);
        rtp_file_write_packet(w, p);
        rtp_packet_release(p);
    }
    rtp_file_writer_close(w);
    // Atomic because the poll thread counts while this thread reads. It is declared before the
    // reader and outlives it, as the callback may still run until the close returns.
    std::atomic<int> seen{0};
    rtp_file_reader* r = rtp_file_reader_open(
        path.c_str(), &seen, [](void* u, rtp_packet*) { ++*static_cast<std::atomic<int>*>(u); },
        nullptr, false, true, false);
    ASSERT_NE(r, nullptr);
    // The file holds three packets, so a count of six needs a second pass.
    EXPECT_TRUE(TestSupport::waitFor([&] { return seen.load() >= 6; }));  // looped at least once
    rtp_file_reader_close(r);  // waits until the poll thread lets go
}
