// The measures of the call check: the Goertzel figure of a tone, pictures
// found again by their code, RTP files and tshark lines read back, datagram
// kinds on the wire and the protection verdict.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "platform/camera/camera_fake.h"
#include "tools/media-peer/peer_analysis.h"
#include "tools/test_support/local_service.h"

namespace {

using namespace MediaPeer;

TEST(PeerAnalysisTone, GoertzelSeesTheToneAndNotItsNeighbour) {
    const int rate = 48000;
    // The samples cover 0.1 s at 4800 per window, which is 100 whole cycles of 1000 Hz and 150 of
    // 1500 Hz. Whole cycles keep the two tones from leaking into each other, so another window
    // length or frequency may break the bounds below.
    const std::vector<int16_t> kHz = sineTone(rate, 1.0, 1000, 8000);
    // A sine of amplitude A has power A²/2, here 32,000,000; the tolerance of 640,000 is 2% of it.
    EXPECT_NEAR(goertzelPower(kHz.data(), 4800, rate, 1000), 8000.0 * 8000.0 / 2, 8000.0 * 80);
    EXPECT_LT(goertzelPower(kHz.data(), 4800, rate, 1500), 8000.0 * 8000.0 / 2 / 1e4);
    EXPECT_GT(toneDominanceDb(kHz, rate, 1000, 0), 40);
    EXPECT_LT(toneDominanceDb(kHz, rate, 1500, 0), -20);
}

TEST(PeerAnalysisTone, MixAndNoiseAndSilence) {
    const int rate = 16000;
    std::vector<int16_t> mix = sineTone(rate, 1.0, 1500, 6000);
    const std::vector<int16_t> other = sineTone(rate, 1.0, 1000, 600);  // 20 dB below
    uint32_t seed = 1;
    // The shift leaves six bits, 0 to 63, so the noise runs from -32 to 31. The fixed seed repeats
    // the same noise in each run, and the sum stays below 6700, well inside int16_t.
    for (size_t i = 0; i < mix.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        mix[i] = static_cast<int16_t>(mix[i] + other[i] + static_cast<int>(seed >> 26) - 32);
    }
    // The noise is negligible beside the 1000 Hz tone, so the amplitude ratio 6000/600 sets the
    // figure: 20 log10(10) = 20 dB, give or take 2.
    const double figure = toneDominanceDb(mix, rate, 1500, 0);
    EXPECT_GT(figure, 18);
    EXPECT_LT(figure, 22);
    // -1000 stands for "no figure": it comes back for pure silence, and below for a start index
    // that leaves no samples.
    EXPECT_EQ(toneDominanceDb(std::vector<int16_t>(rate, 0), rate, 1500, 0), -1000);
    EXPECT_EQ(toneDominanceDb(mix, rate, 1500, mix.size()), -1000);
}

TEST(PeerAnalysisTone, SilentGapsAreLeftOutOfTheSoundingFigure) {
    const int rate = 16000;
    std::vector<int16_t> tap = sineTone(rate, 2.0, 1500, 6000);
    // Half a second of starvation in the middle, and a quiet other tone.
    std::fill(tap.begin() + rate / 2, tap.begin() + rate, 0);
    const std::vector<int16_t> other = sineTone(rate, 2.0, 1000, 60);
    // The quiet tone goes in after the gap is cut, so the gap holds amplitude 60 and not zeros.
    // The sounding figure must still skip it, and the 1000 Hz check further down needs it there.
    for (size_t i = 0; i < tap.size(); ++i) tap[i] = static_cast<int16_t>(tap[i] + other[i]);
    std::vector<int16_t> gappy = tap;
    std::fill(gappy.begin() + rate, gappy.end(), 0);  // most of it silent
    double seconds = 0;
    EXPECT_GT(soundingToneDominanceDb(tap, rate, 1500, 0, &seconds), 30);
    EXPECT_NEAR(seconds, 1.5, 0.11);
    // The tone fills only 8000 of gappy's 32000 samples. The plain figure counts the rest too and
    // falls below 0, while the sounding figure stays high over the 0.5 s that is left.
    EXPECT_LT(toneDominanceDb(gappy, rate, 1500, 0), 0);
    EXPECT_GT(soundingToneDominanceDb(gappy, rate, 1500, 0, &seconds), 30);
    EXPECT_NEAR(seconds, 0.5, 0.11);
    // Clean time counts the blocks where the tone stands 20 dB over the rest.
    EXPECT_NEAR(cleanToneSeconds(tap, rate, 1500, 0, 20), 1.5, 0.11);
    EXPECT_NEAR(cleanToneSeconds(gappy, rate, 1500, 0, 20), 0.5, 0.11);
    // The quiet 1000 Hz tone stands alone only in the half second without the other.
    EXPECT_NEAR(cleanToneSeconds(tap, rate, 1000, 0, 20), 0.5, 0.11);
    // The wrong tone stays wrong.
    EXPECT_LT(soundingToneDominanceDb(tap, rate, 1000, 0, nullptr), -20);
    EXPECT_EQ(soundingToneDominanceDb(std::vector<int16_t>(rate, 0), rate, 1500, 0, &seconds),
              -1000);
}

TEST(PeerAnalysisPicture, CodeIsFoundAndTheSamePictureMatchesExactly) {
    videosurface_ensure_init();
    // The code holds the low 16 bits of the frame number, so 65536 + 5 reads back as 5, and 65535
    // is the largest code.
    for (uint32_t frame : {0u, 1u, 77u, 65535u, 65536u + 5}) {
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 320, 240, 0);
        ASSERT_NE(s, nullptr);
        paintCodedPicture(s, frame);
        const PictureMatch m = matchPicture(s);
        EXPECT_EQ(m.code, static_cast<int>(frame & 0xFFFF));
        // 1000 is the figure for a picture identical to its reference, where the PSNR would
        // otherwise be infinite.
        EXPECT_EQ(m.psnrY, 1000);
        // A damaged copy still carries its code; its PSNR drops.
        for (int y = 100; y < 140; ++y) s->y[y * s->stride_y + 160] ^= 0x55;
        // Flipping 0x55 moves a pixel by 43 to 85 levels. Over 40 of 76800 pixels the mean squared
        // error is about 1 to 3.8, or roughly 42 to 48 dB at peak 255, inside both bounds.
        const PictureMatch damaged = matchPicture(s);
        EXPECT_EQ(damaged.code, m.code);
        EXPECT_LT(damaged.psnrY, 60);
        EXPECT_GT(damaged.psnrY, 30);
        videosurface_destroy(s);
    }
    // Codes run from 0 to 65535, so -1 cannot be mistaken for a real one.
    EXPECT_EQ(matchPicture(nullptr).code, -1);
}

// The fake camera's coded frame is its own reference; the painted pictures'
// reference is another picture, far from it.
TEST(PeerAnalysisPicture, FakeCameraFramesMatchTheCamerasOwnPicture) {
    videosurface_ensure_init();
    for (uint32_t frame : {0u, 10000u, 65535u}) {
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 320, 240, 0);
        ASSERT_NE(s, nullptr);
        camera_fake_paint_luma(frame, s->width, s->height, true, s->y,
                               static_cast<size_t>(s->stride_y));
        const PictureMatch m = matchCameraPicture(s);
        EXPECT_EQ(m.code, static_cast<int>(frame));
        EXPECT_EQ(m.psnrY, 1000);
        // Both matchers read the code the same way, but this one compares with the painted
        // picture, so the code agrees and the PSNR collapses.
        const PictureMatch painted = matchPicture(s);
        EXPECT_EQ(painted.code, m.code);
        EXPECT_LT(painted.psnrY, 20);
        videosurface_destroy(s);
    }
    EXPECT_EQ(matchCameraPicture(nullptr).code, -1);
}

// Builds an RTP packet: version 2, payload type 111, timestamp 9, with sequence and SSRC in
// network byte order. The fixed header is 12 bytes.
std::vector<uint8_t> packet(uint32_t ssrc, uint16_t sequence, bool extension,
                            const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> p = {0x80,
                              111,
                              static_cast<uint8_t>(sequence >> 8),
                              static_cast<uint8_t>(sequence),
                              0,
                              0,
                              0,
                              9,
                              static_cast<uint8_t>(ssrc >> 24),
                              static_cast<uint8_t>(ssrc >> 16),
                              static_cast<uint8_t>(ssrc >> 8),
                              static_cast<uint8_t>(ssrc)};
    if (extension) {
        // Sets the X bit and adds a one-byte-header extension of two words: 0x13 means id 1 with
        // four data bytes, then three bytes of padding, 8 in all. A reader has to skip 24 bytes to
        // reach the payload.
        p[0] |= 0x10;
        const uint8_t ext[] = {0xBE, 0xDE, 0, 2, 0x13, 1, 2, 3, 4, 0, 0, 0};
        p.insert(p.end(), ext, ext + sizeof ext);
    }
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

TEST(PeerAnalysisRtp, RecordFileAndTsharkLinesReadBack) {
    const std::string folder = TestSupport::makeTempFolder("media-peer-rtp");
    const std::string path = folder + "/a.rtp";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (uint16_t seq : {uint16_t{7}, uint16_t{8}}) {
        const std::vector<uint8_t> p =
            packet(0xCAFE0001, seq, seq == 8, {1, 2, 3, static_cast<uint8_t>(seq)});
        // The packet's length sits in byte 8 of the 12-byte record header. The packets are 16 and
        // 28 bytes long, so one byte holds it.
        const uint8_t record[12] = {1, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(p.size()),
                                    0, 0, 0};
        std::fwrite(record, 1, sizeof record, f);
        std::fwrite(p.data(), 1, p.size(), f);
    }
    std::fwrite("\x01\x02", 1, 2, f);  // a torn record ends the list
    // Closing flushes the buffered records; readRtpFile opens the path on its own and could miss
    // them before this.
    std::fclose(f);
    const std::vector<RtpFields> read = readRtpFile(path);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].ssrc, 0xCAFE0001u);
    EXPECT_EQ(read[1].sequence, 8);
    EXPECT_EQ(read[1].payload, (std::vector<uint8_t>{1, 2, 3, 8}));

    RtpFields wire;
    // Columns are tab-separated in the order the tshark call asks for: SSRC, sequence, payload.
    // The hex may come with colons, as here, or without.
    ASSERT_TRUE(parseTsharkRtpLine("0xcafe0001\t8\t0a:0b:0c", &wire));
    EXPECT_EQ(wire.ssrc, 0xCAFE0001u);
    EXPECT_EQ(wire.payload, (std::vector<uint8_t>{10, 11, 12}));
    ASSERT_TRUE(parseTsharkRtpLine("0x00000002\t65535\tff00", &wire));
    EXPECT_EQ(wire.sequence, 65535);
    // A DTLS-SRTP stream: no rtp.payload, the encrypted payload and the tag.
    ASSERT_TRUE(parseTsharkRtpLine("0x3\t9\t\t01:02\t0a0b\n", &wire));
    // The encrypted payload and the tag are joined, so the result has the full length seen on the
    // wire. It also replaces the payload of the earlier parse, as wire is reused.
    EXPECT_EQ(wire.payload, (std::vector<uint8_t>{1, 2, 10, 11}));
    // In turn: an empty line, no payload column, an SSRC that is not hex, a sequence above 65535,
    // a bad hex digit, an encrypted payload without its tag, and an SSRC beyond 32 bits.
    for (const char* bad : {"", "0x1\t2", "zz\t1\t00", "0x1\t70000\t00", "0x1\t1\t0g",
                            "0x1\t1\t00\t11", "0x100000000\t1\t00"}) {
        EXPECT_FALSE(parseTsharkRtpLine(bad, &wire)) << bad;
    }
}

TEST(PeerAnalysisRtp, ProtectionVerdict) {
    const std::vector<uint8_t> plain = {1, 2, 3, 4};
    std::vector<RtpFields> recorded(2);
    recorded[0].ssrc = recorded[1].ssrc = 5;
    recorded[0].sequence = 1;
    recorded[1].sequence = 2;
    recorded[0].payload = recorded[1].payload = plain;
    std::vector<RtpFields> wire(3);
    wire[0] = recorded[0];
    // A sealed payload is the plain length plus a 10-byte tag, here 4 + 10 = 14. Packets are
    // paired by SSRC and sequence.
    wire[0].payload = {9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // sealed
    wire[1] = recorded[1];
    wire[1].payload = plain;  // in the clear
    // Padded to the sealed length, so the length is right and only the readable first four bytes
    // give this packet away.
    wire[1].payload.resize(14, 0);
    wire[2].ssrc = 6;  // never recorded: not compared
    const ProtectionCheck c = checkProtection(recorded, wire);
    EXPECT_EQ(c.compared, 2u);
    EXPECT_EQ(c.plainOnWire, 1u);
    EXPECT_EQ(c.wrongLength, 0u);
    // 13 bytes instead of 14 now counts as a wrong length.
    wire[0].payload.pop_back();
    EXPECT_EQ(checkProtection(recorded, wire).wrongLength, 1u);
}

TEST(PeerAnalysisCapture, DatagramKinds) {
    struct Case {
        std::vector<uint8_t> bytes;
        DatagramKind kind;
    };
    // A binding request with length 0 and the magic cookie in bytes 4 to 7, filled up to the
    // 20-byte STUN header.
    std::vector<uint8_t> stun = {0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42};
    stun.resize(20, 7);
    // A bare 13-byte record header: handshake type 22, DTLS 1.2, epoch 0, sequence 1, length 0.
    std::vector<uint8_t> dtls = {22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
    const std::vector<uint8_t> rtp = packet(1, 1, false, {1, 2, 3});
    // A receiver report alone, then the same followed by E|index and a tag.
    std::vector<uint8_t> rtcp = {0x80, 201, 0, 1, 0, 0, 0, 1};
    std::vector<uint8_t> srtcp = rtcp;
    const uint8_t trailer[] = {0x80, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // RTCP's own length field covers 8 bytes; the 14 after it, a 4-byte index word and a 10-byte
    // tag, are what tell SRTCP from plain RTCP.
    srtcp.insert(srtcp.end(), trailer, trailer + sizeof trailer);
    // Channel number 0x4001, then the length of the framed data in two bytes.
    std::vector<uint8_t> channel = {0x40, 0x01, 0, static_cast<uint8_t>(rtp.size())};
    channel.insert(channel.end(), rtp.begin(), rtp.end());
    // Prefix (0xC0, key), FEC header, level header (length 3, mask), payload.
    const std::vector<uint8_t> fec = {0xC0, 0,    0, 0,    7, 0x00, 0xE0, 0x2D, 4,    2, 5,
                                      6,    0x3B, 0, 0x24, 0, 3,    0xE0, 0,    0x80, 1, 2};
    std::vector<uint8_t> fecWithE = fec;
    // Byte 5 is the first of the FEC header, after the 5-byte prefix. Its top bit is E, and with
    // that set the datagram no longer counts as FEC.
    fecWithE[5] = 0x80;
    // Several entries are near misses: a ChannelData length of 200 with one byte behind it, FEC
    // cut at 18 bytes inside its level header (which ends at 19), and five bytes where the local
    // wake has four.
    const Case cases[] = {
        {stun, DatagramKind::Stun},
        {dtls, DatagramKind::Dtls},
        {rtp, DatagramKind::Rtp},
        {rtcp, DatagramKind::PlainRtcp},
        {srtcp, DatagramKind::Srtcp},
        {channel, DatagramKind::ChannelData},
        {{0x40, 0x01, 0, 200, 1}, DatagramKind::Other},
        {fec, DatagramKind::Fec},
        {fecWithE, DatagramKind::Other},
        {std::vector<uint8_t>(fec.begin(), fec.begin() + 18), DatagramKind::Other},
        {{0xFF, 1, 2}, DatagramKind::Other},
        {{1, 2, 3, 4}, DatagramKind::LocalWake},
        {{1, 2, 3, 4, 5}, DatagramKind::Other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classifyDatagram(c.bytes.data(), c.bytes.size()), c.kind)
            << datagramKindName(c.kind);
    }
    // The 4-byte channel header is stripped and the inner packet comes back whole, ready to be
    // classified again.
    EXPECT_EQ(channelDataContent(channel.data(), channel.size()), rtp);
}

}  // namespace
