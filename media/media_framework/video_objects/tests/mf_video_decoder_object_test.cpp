// video_decoder driven through a framework instance like a client: scripted
// control messages, RTP packets through the data entry, and the texts,
// reports and settings that come back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/media_common/encryption/vn_srtp.h"
#include "media/media_framework/media_framework.h"
#include "media/media_framework/testing/mf_test_client.h"
#include "media/media_framework/video_objects/src/mf_video_decoder.h"
#include "media/media_framework/video_objects/tests/mf_video_test_support.h"
#include "media/records/videosurface/videosurface.h"
#include "tools/test_support/wait_for.h"

namespace VideoDecoderObjectTest {

namespace T = VideoObjectsTest;
using MfTestClient::startingWith;

const char* const kType = "video_decoder";

// Runs the surface setup before it asks for the shared framework. Several helpers call this again
// and again, so both calls must bear repetition.
mf_framework_handle_t framework() {
    videosurface_ensure_init();
    return T::framework();
}

// A created decoder, destroyed at the end of the test.
struct Decoder {
    mf_object_handle_t handle = T::newHandle();
    Decoder() {
        // Called for its side effect: create goes through the support namespace and would not run
        // the surface setup of the wrapper above.
        framework();
        EXPECT_EQ(T::create(handle, kType), 0);
    }
    // Decoding stops before the test ends: no worker may still decode when
    // the test program exits and the codec's static tables go.
    ~Decoder() {
        T::send(handle, "behaviour\ndecode no");
        // The flush stands between the two calls so that the worker has taken the decode message
        // before the object is destroyed. Its result is not checked here.
        flush();
        T::destroy(handle);
    }
    // A return of 0 means that the framework took the message, not that the object liked it.
    // Refusals come back later as error texts, so tests flush before they look for them.
    void send(const std::string& text, const void* data = nullptr, uint32_t length = 0) const {
        EXPECT_EQ(T::send(handle, text, data, length), 0);
    }
    bool flush() const { return MfTestClient::flush(handle, kType); }
    mf_video_decoder_settings settings() const {
        // Zeroed first because the result of the read is not checked: the fields then have defined
        // values even if nothing is filled in.
        mf_video_decoder_settings s{};
        mf_video_decoder_read_settings(framework(), handle, &s);
        return s;
    }
    std::vector<std::string> errors() const { return T::texts(handle, MF_STATUS_ERROR); }
    std::vector<std::string> reports(const std::string& name) const {
        // The line end after the name makes the whole first line match, so a longer title that
        // begins with the same name is not taken for it.
        return startingWith(handle, name + "\n", MF_STATUS_REPORT);
    }
    bool hasError(const std::string& text) const {
        for (const std::string& e : errors()) {
            if (e == text) return true;
        }
        return false;
    }
};

// One RTP packet of payload type 96: an access-unit delimiter, padded.
std::vector<uint8_t> rtpPacket(uint32_t ssrc, uint16_t sequence, uint32_t timestamp, bool marker,
                               size_t length = 40) {
    // The bytes behind the two payload bytes stay 0 and only bring the packet to the wanted
    // length, which the tests for long packets use.
    std::vector<uint8_t> p(length, 0);
    // RTP version 2 with no padding, no extension and no CSRCs, which makes the header exactly 12
    // bytes, so the payload starts at index 12.
    p[0] = 0x80;
    // The marker shares its byte with the payload type as the top bit: 96 alone is 0x60, with the
    // marker 0xE0.
    p[1] = static_cast<uint8_t>(96 | (marker ? 0x80 : 0));
    p[2] = static_cast<uint8_t>(sequence >> 8);
    p[3] = static_cast<uint8_t>(sequence);
    // RTP fields are big-endian. For ssrc 0x5eed1234 the shifts 24, 16, 8 and 0 put 5e, ed, 12 and
    // 34 at indexes 8 to 11.
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    p[12] = 0x09;
    p[13] = 0xF0;
    return p;
}

void deliver(const Decoder& d, const std::vector<uint8_t>& packet) {
    EXPECT_EQ(mf_send_data(framework(), d.handle, packet.data(),
                           static_cast<uint32_t>(packet.size()), true),
              0);
}

// Key material of the 256-bit profiles: 32 key bytes and 14 salt bytes.
std::vector<uint8_t> keyMaterial() {
    std::vector<uint8_t> key(46);
    // Multiples of the odd number 7 do not repeat within 256 steps, so the 46 bytes all differ and
    // a piece of the key found in some text could not be there by a run of equal bytes.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i * 7);
    return key;
}

// Protected packets as a sender with the profile makes them.
std::vector<std::vector<uint8_t>> protectedPackets(int profile, uint32_t ssrc, int count) {
    // A separate SRTP context plays the sender, so the decoder has to derive the same session keys
    // from the key material alone.
    vn_srtp* sender = vn_srtp_create(1, nullptr);
    const std::vector<uint8_t> key = keyMaterial();
    EXPECT_EQ(
        vn_srtp_set_key(sender, ssrc, false, profile, key.data(), static_cast<int>(key.size())),
        VN_SRTP_OK);
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < count; ++i) {
        // Sequence numbers start at 100 and the counts used are small, so the 16-bit number does
        // not wrap and the rollover counter stays 0, which the tests look for in the report.
        std::vector<uint8_t> p =
            rtpPacket(ssrc, static_cast<uint16_t>(100 + i), static_cast<uint32_t>(3000 * i), true);
        int length = static_cast<int>(p.size());
        // Protection works in place and appends the tag, so the buffer gets 32 spare bytes first.
        // The length goes in as the plain size and comes out with the tag: 40 bytes become 44 with
        // a 32-bit tag, and the rest of the room is cut off again.
        p.resize(p.size() + 32);
        EXPECT_EQ(vn_srtp_process(sender, p.data(), &length, static_cast<int>(p.size()), 0), 0);
        p.resize(static_cast<size_t>(length));
        out.push_back(p);
    }
    vn_srtp_destroy(sender);
    return out;
}

bool anyContains(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& t : texts) {
        if (t.find(part) != std::string::npos) return true;
    }
    return false;
}

std::string hex(const std::vector<uint8_t>& bytes, const char* format) {
    std::string out;
    // Room for two digits and the terminating null; the format must therefore write exactly two
    // characters per byte.
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, format, b);
        out += two;
    }
    return out;
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* const alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Whole groups of three are encoded and a remainder is left out, which avoids padding. The 46
    // key bytes give 15 groups, or 60 characters, without the last byte.
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
        const uint32_t v =
            (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int k = 3; k >= 0; --k) out += alphabet[(v >> (6 * k)) & 63];
    }
    return out;
}

}  // namespace VideoDecoderObjectTest

namespace D = VideoDecoderObjectTest;

TEST(VideoDecoderObject, ConfigureRefusalsHaveTheirTexts) {
    D::Decoder d;
    d.send("configure h264");
    // The messages are handled in the order sent, which the indexes below rely on. The third one
    // names no codec, so its text has two spaces where the name would stand.
    d.send("configure nosuchcodec\npayload_type 96");
    d.send("configure\npayload_type 97");
    d.send("configure h264\npayload_type 98\ntip_video_refresh_byte yes");
    d.send("configure none\npayload_type 98");
    ASSERT_TRUE(d.flush());
    const std::vector<std::string> errors = d.errors();
    ASSERT_GE(errors.size(), 3u);
    EXPECT_EQ(errors[0], "Payload load type not set in video decoder configure.");
    EXPECT_EQ(errors[1], "Unknown codec nosuchcodec in video decoder.");
    EXPECT_EQ(errors[2], "Unknown codec  in video decoder.");
    EXPECT_EQ(errors.size(), 5u) << "the flush adds two texts, the good configures none";
}

TEST(VideoDecoderObject, Srtp256With32BitTagForAnySsrc) {
    D::Decoder d;
    const std::vector<uint8_t> key = D::keyMaterial();
    d.send("configure h264\npayload_type 96");
    // The message names no ssrc, which makes the key hold for any stream; srtp_any_ssrc below
    // shows that it was taken so.
    d.send("srtp_configure\nprofile SRTP_AES_256_CM_SHA1_32", key.data(),
           static_cast<uint32_t>(key.size()));
    ASSERT_TRUE(d.flush());
    const mf_video_decoder_settings s = d.settings();
    EXPECT_TRUE(s.srtp_programmed);
    EXPECT_EQ(s.srtp_profile, 4);
    EXPECT_TRUE(s.srtp_any_ssrc);
    // A stream of an SSRC nobody named decrypts: its rollover counter shows.
    for (const auto& p : D::protectedPackets(4, 0x5eed1234, 6)) D::deliver(d, p);
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return D::anyContains(d.reports("DecoderReport"), "SrtpROC 0\n"); }));
    // Checked after the wait, because a missing line tells something only once a report about the
    // decrypted stream has come.
    EXPECT_FALSE(D::anyContains(d.reports("DecoderReport"), "PacketsDroppedDecryptionFailed"));
}

TEST(VideoDecoderObject, WrongProfileFailsDecryption) {
    D::Decoder d;
    const std::vector<uint8_t> key = D::keyMaterial();
    d.send("configure h264\npayload_type 96");
    d.send("srtp_configure\nprofile SRTP_AES_256_CM_SHA1_80", key.data(),
           static_cast<uint32_t>(key.size()));
    ASSERT_TRUE(d.flush());
    // The key material is the same on both ends and only the profile differs: the sender appends a
    // 4-byte tag where the receiver looks for 10 bytes, so authentication must fail.
    for (const auto& p : D::protectedPackets(4, 0x5eed1234, 6)) D::deliver(d, p);
    EXPECT_TRUE(TestSupport::waitFor([&] {
        return D::anyContains(d.reports("DecoderReport"), "PacketsDroppedDecryptionFailed");
    }));
}

TEST(VideoDecoderObject, SrtpContractBreachesChangeNothing) {
    D::Decoder d;
    d.send("srtp_configure\nprofile SRTP_AES_128_CM_SHA1_80");
    d.send("srtp_configure\nroc 7");
    // SSRCs are written in hex, so 77 means 0x77, and the error text shows it in the same form. A
    // rollover counter can be set only on a stream that exists, and none was keyed here.
    d.send("srtp_configure\nssrc 77\nroc 7");
    ASSERT_TRUE(d.flush());
    EXPECT_TRUE(d.hasError("srtp_configure: a profile needs the key material as data"));
    EXPECT_TRUE(d.hasError("srtp_configure: roc needs ssrc"));
    EXPECT_TRUE(d.hasError("srtp_configure: no SRTP stream for ssrc 77"));
    EXPECT_FALSE(d.settings().srtp_programmed);
}

TEST(VideoDecoderObject, EstimatorNeedsItsExtensionId) {
    struct Case {
        const char* text;
        bool on;
        int id;
    };
    const Case cases[] = {
        {"webrtc_bandwidth_estimation\nenabled yes", false, 0},
        {"webrtc_bandwidth_estimation\nenabled yes\nabsolute_sender_time_id 3", true, 3},
        {"webrtc_bandwidth_estimation\nenabled no\nabsolute_sender_time_id 3", false, 0},
        {"webrtc_bandwidth_estimation\nabsolute_sender_time_id 5", false, 0},
    };
    // One decoder runs through the cases in order. The third must switch off what the second
    // switched on and clear its ID, and the fourth shows that an ID without enabled leaves the
    // estimator off.
    D::Decoder d;
    for (const Case& c : cases) {
        d.send(c.text);
        ASSERT_TRUE(d.flush());
        const mf_video_decoder_settings s = d.settings();
        EXPECT_EQ(s.estimator_on, c.on) << c.text;
        EXPECT_EQ(s.estimator_id, c.id) << c.text;
    }
}

TEST(VideoDecoderObject, FrameReportsWithoutLossMasks) {
    D::Decoder d;
    d.send("configure h264\npayload_type 96");
    d.send("report_rtp_loss_mask\nenabled yes");
    // This second message does not mention enabled, yet the loss masks go off again: a setting
    // that the message leaves out counts as no and does not keep its earlier value.
    d.send("report_rtp_loss_mask\nper_frame_report yes");
    ASSERT_TRUE(d.flush());
    mf_video_decoder_settings s = d.settings();
    EXPECT_FALSE(s.loss_mask_reports);
    EXPECT_TRUE(s.frame_reports);
    // Sequence 3 is missing: the receiver gives it up, but no loss mask goes.
    const uint16_t sequences[] = {1,  2,  4,  5,  6,  7,  8,  9,  10, 11,
                                  12, 13, 14, 15, 16, 17, 18, 19, 20};
    for (uint16_t q : sequences) D::deliver(d, D::rtpPacket(0xabc, q, q * 3000u, true));
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return D::anyContains(d.reports("DecoderFrameReport"), "Seq 14\n"); }));
    const std::vector<std::string> frames = d.reports("DecoderFrameReport");
    ASSERT_FALSE(frames.empty());
    // The SSRC and the timestamp are in hex: sequence 1 was sent with timestamp 3000, which reads
    // bb8.
    EXPECT_EQ(frames[0], "DecoderFrameReport\nSsrc abc\nSeq 1\nTimeStamp bb8\n");
    // Looked at after later frames were reported, so the gap at sequence 3 already lies behind the
    // receiver.
    EXPECT_TRUE(d.reports("DecoderLossMask").empty());
}

TEST(VideoDecoderObject, LossMasksWithoutFrameReports) {
    D::Decoder d;
    d.send("configure h264\npayload_type 96");
    // The opposite choice to the test above over the same packets, which shows that the two kinds
    // of report are switched independently.
    d.send("report_rtp_loss_mask\nenabled yes\nper_frame_report no");
    ASSERT_TRUE(d.flush());
    const mf_video_decoder_settings s = d.settings();
    EXPECT_TRUE(s.loss_mask_reports);
    EXPECT_FALSE(s.frame_reports);
    const uint16_t sequences[] = {1,  2,  4,  5,  6,  7,  8,  9,  10, 11,
                                  12, 13, 14, 15, 16, 17, 18, 19, 20};
    for (uint16_t q : sequences) D::deliver(d, D::rtpPacket(0xabc, q, q * 3000u, true));
    EXPECT_TRUE(TestSupport::waitFor([&] { return !d.reports("DecoderLossMask").empty(); }));
    const std::vector<std::string> masks = d.reports("DecoderLossMask");
    ASSERT_FALSE(masks.empty());
    // A search from the end limited to position 0 is a test for a prefix. The base is the missing
    // sequence 3; the mask behind it is left open.
    EXPECT_EQ(masks[0].rfind("DecoderLossMask\nSsrc abc\nBaseSeq 3\n", 0), 0u) << masks[0];
    EXPECT_TRUE(d.reports("DecoderFrameReport").empty());
}

TEST(VideoDecoderObject, FirstPacketBringsAReportAtOnce) {
    D::Decoder d;
    // The report entry has run at least once before any packet: no report yet.
    ASSERT_TRUE(TestSupport::waitFor([&] { return d.settings().report_count >= 1; }));
    const uint32_t calls = d.settings().report_count;
    // The timer keeps calling the report entry while the test runs. If many calls had passed, the
    // checks on the quiet start and on the count below would prove nothing, so the test stops
    // here.
    ASSERT_LE(calls, 4u) << "the test was too slow to see the quiet start";
    EXPECT_TRUE(d.reports("DecoderReport").empty());
    // No configure was sent, so the report has to come from the arrival of a packet alone.
    D::deliver(d, D::rtpPacket(0x77, 1, 0, true));
    ASSERT_TRUE(TestSupport::waitFor([&] { return !d.reports("DecoderReport").empty(); }));
    const mf_video_decoder_settings s = d.settings();
    EXPECT_EQ(s.report_flags & 1u, 1u);
    // One more call of the report entry is allowed, the one that the packet brought on. A second
    // would mean that the timer could have made the report.
    EXPECT_LE(s.report_count, calls + 1) << "the report came with the packet, not the timer";
    const std::string report = d.reports("DecoderReport")[0];
    EXPECT_NE(report.find("\nPayloadType "), std::string::npos);
    EXPECT_NE(report.find("\nAvgLatency 0\nMaxLatency 0"), std::string::npos);
    EXPECT_NE(report.back(), '\n');
}

TEST(VideoDecoderObject, LongPacketsAreRefusedAndToldOnce) {
    D::Decoder d;
    d.send("configure h264\npayload_type 96");
    ASSERT_TRUE(d.flush());
    D::deliver(d, D::rtpPacket(0x99, 1, 0, true, 1700));
    // The sizes lie around the limit: 1601 is the shortest packet refused and 1600 the longest
    // taken. Both refused packets are counted, but only the first gets a text.
    D::deliver(d, D::rtpPacket(0x99, 2, 0, true, 1601));
    D::deliver(d, D::rtpPacket(0x99, 3, 0, true, 1600));
    ASSERT_TRUE(TestSupport::waitFor([&] { return d.settings().long_packets == 2; }));
    ASSERT_TRUE(d.flush());
    EXPECT_TRUE(d.hasError("video_decoder: unexpected long RTP packet (1700 bytes)"));
    EXPECT_FALSE(d.hasError("video_decoder: unexpected long RTP packet (1601 bytes)"));
    EXPECT_EQ(d.settings().last_ssrc, 0x99u);
}

TEST(VideoDecoderObject, LipSyncLinkTakesOnlyThirtyTwoBytes) {
    D::Decoder d;
    const std::vector<uint8_t> sizes[] = {std::vector<uint8_t>(48, 1), std::vector<uint8_t>(31, 1),
                                          std::vector<uint8_t>(32, 1)};
    // Without a data block the size is told as 0. The four messages carry 0, 48, 31 and 32 bytes,
    // so just one link record may be counted.
    d.send("lipsync_link");
    for (const auto& block : sizes)
        d.send("lipsync_link", block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_TRUE(d.flush());
    EXPECT_TRUE(d.hasError("lipsync_link: the link record is 32 bytes, not 0"));
    EXPECT_TRUE(d.hasError("lipsync_link: the link record is 32 bytes, not 48"));
    EXPECT_TRUE(d.hasError("lipsync_link: the link record is 32 bytes, not 31"));
    EXPECT_EQ(d.settings().link_records, 1u);
}

TEST(VideoDecoderObject, RtcpLipSyncSendsTheFortyEightByteLink) {
    D::Decoder d;
    d.send("configure h264\npayload_type 96");
    // Sent before any packet has come: the receiver has nothing to pair the sender's clock with,
    // so no link may leave.
    d.send("rtcp_lipsync\nntp_time e000000100000000\nrtp_time 1000");
    ASSERT_TRUE(d.flush());
    EXPECT_TRUE(MfTestClient::data(d.handle).empty()) << "no estimate before any packet";
    for (uint16_t q = 1; q <= 4; ++q) D::deliver(d, D::rtpPacket(0x42, q, q * 3000u, true));
    // The timestamps are 3000 times the sequence, so 12000 belongs to the fourth packet. Waiting
    // for it makes sure that the packets have been taken before the same message is sent again.
    ASSERT_TRUE(TestSupport::waitFor([&] { return d.settings().last_timestamp == 12000; }));
    d.send("rtcp_lipsync\nntp_time e000000100000000\nrtp_time 1000");
    ASSERT_TRUE(TestSupport::waitFor([&] {
        for (const auto& m : MfTestClient::data(d.handle))
            if (m.kind == "LipSyncLink") return true;
        return false;
    }));
    for (const auto& m : MfTestClient::data(d.handle)) {
        if (m.kind != "LipSyncLink") continue;
        // The size is asserted before the copy, since the memcpy below reads a whole link record
        // from the bytes.
        ASSERT_EQ(m.bytes.size(), sizeof(mf_video_decoder_link));
        mf_video_decoder_link link{};
        std::memcpy(&link, m.bytes.data(), sizeof link);
        // The 16 hex digits of ntp_time split into two 32-bit halves, e0000001 and 00000000. The
        // rtp_time is hex as well, so 1000 is 0x1000, or 4096.
        EXPECT_EQ(link.sender.ntp_high, 0xE0000001u);
        EXPECT_EQ(link.sender.ntp_low, 0u);
        EXPECT_EQ(link.sender.rtp_timestamp, 0x1000u);
        EXPECT_EQ(link.sender.clock_rate, 90000u);
        EXPECT_EQ(link.receiver.clock_rate, 90000u);
    }
}

TEST(VideoDecoderObject, UnknownMessagesAndParametersAreAnswered) {
    D::Decoder d;
    d.send("decode_faster");
    d.send("fec_configure\nenabled yes\nstrength 3");
    d.send("error_behaviour\nconcealment freeze");
    d.send("behaviour\ndecode sometimes");
    ASSERT_TRUE(d.flush());
    EXPECT_TRUE(d.hasError("Unrecognised message decode_faster to video_decoder."));
    EXPECT_TRUE(d.hasError("Unrecognised video decoder message.\n"));
    EXPECT_TRUE(d.hasError("Unrecognised parameter strength in fec_configure to video_decoder."));
    // An unknown parameter does not undo the rest of its message, so FEC is on. The unknown words
    // for concealment and decode end in the setting 2 in both cases.
    const mf_video_decoder_settings s = d.settings();
    EXPECT_TRUE(s.fec_on);
    EXPECT_EQ(s.repair_mode, 2);
    EXPECT_EQ(s.decode_option, 2);
}

TEST(VideoDecoderObject, KeysAreInNoTextDataOrLog) {
    // Capturing starts before the decoder exists, and the inner block destroys it before the
    // output is fetched, so lines written at creation and destruction are searched too.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::vector<uint8_t> key = D::keyMaterial();
    {
        D::Decoder d;
        d.send("configure h264\npayload_type 96");
        // Trace and diagnostics go on before the key is sent, so that the handling of the key
        // happens with the most output.
        d.send("trace\nenabled yes\nmask ffffffff");
        d.send("diagnostics\nenabled yes");
        d.send("srtp_configure\nssrc 5eed1234\nprofile SRTP_AES_256_CM_SHA1_32\nroc 0", key.data(),
               static_cast<uint32_t>(key.size()));
        ASSERT_TRUE(d.flush());
        for (const auto& p : D::protectedPackets(4, 0x5eed1234, 8)) D::deliver(d, p);
        EXPECT_TRUE(TestSupport::waitFor(
            [&] { return D::anyContains(d.reports("DecoderReport"), "SrtpROC 0\n"); }));
        // Only 7 of the 46 bytes are handed over, which forces the path where the key is refused,
        // so its error text is searched as well.
        d.send("srtp_configure\nprofile SRTP_AES_256_CM_SHA1_32", key.data(), 7);
        ASSERT_TRUE(d.flush());
        EXPECT_TRUE(D::anyContains(d.errors(), "srtp_configure: the key was refused"));
    }
    std::string everything = testing::internal::GetCapturedStdout();
    everything += testing::internal::GetCapturedStderr();
    for (const MfTestClient::Text& t : MfTestClient::allTexts()) everything += t.text;
    const std::string forms[] = {D::hex(key, "%02x"), D::hex(key, "%02X"), D::base64(key),
                                 std::string(key.begin(), key.end())};
    // Pieces of 16 characters are searched instead of the whole key, so a partial copy is found
    // too. The 92 hex digits give windows at 0, 4 and so on up to 76.
    for (const std::string& form : forms) {
        // Any 8 bytes of the key in a row would be a leak.
        for (size_t at = 0; at + 16 <= form.size(); at += 4)
            EXPECT_EQ(everything.find(form.substr(at, 16)), std::string::npos) << form;
    }
}

TEST(VideoDecoderObject, PictureWithoutSyncBringsTheFirPlea) {
    D::Decoder d;
    d.send("configure h264\npayload_type 96");
    d.send("behaviour\ndecode yes");
    ASSERT_TRUE(d.flush());
    // The payload is an access-unit delimiter with no picture in it, and the marker ends the
    // frame. The decoder thus has nothing to start from and must ask the sender for a full
    // picture.
    D::deliver(d, D::rtpPacket(0x5151, 7, 9000, true));
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return !D::T::texts(d.handle, MF_STATUS_PLEA).empty(); }));
    // The payload type is in decimal, the SSRC in hex without a prefix.
    EXPECT_EQ(D::T::texts(d.handle, MF_STATUS_PLEA)[0], "Fir\nPayloadType 96\nSsrc 5151\n");
}
