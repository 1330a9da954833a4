/*
 * Builds session descriptions by hand and checks the SDP text written for them, either whole
 * against a golden list of lines or by searching for fragments. Descriptions come from session()
 * and rtpMedia() or from a ready-made SdescTest helper, and each media is passed to
 * SessionDescription::addMedia before anything is written. The order of the addCodec and addMedia
 * calls decides the order of payload types and of m= sections in the text. Keys and ICE passwords
 * are expected only in masked form.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/session_description/sdp.h"
#include "common/session_description/tests/sdesc_support.h"

namespace {

using SdescTest::SessionPtr;
using SdescTest::writeSdp;

// The RTCP port starts as the next port up, so 5004 gives 5005, and for that pairing the writer
// prints no a=rtcp line. Tests that want another result overwrite it: 5010 next to port 5006 gives
// a=rtcp:5010. The caller holds the media until addMedia links it into a session.
MediaDescription* rtpMedia(uint32_t type, const char* ip, uint16_t port) {
    MediaDescription* m = MediaDescription::create();
    m->mediaType = type;
    // This fills the block with the defaults of the kind, so it has to come before any write to
    // block.rtp. Calling it later would reset fields such as send, receive and cryptoCount.
    MediaDescription::setMediaKind(m, MEDIA_KIND_RTP);
    m->address = SdescTest::address(ip);
    m->port = port;
    m->block.rtp.rtcpPort = uint16_t(port + 1);
    return m;
}

// The session name is left as created and is expected as "s= " with one space, because SDP does
// not allow an empty s= value. The origin address equals the address most media here use,
// 10.0.0.1.
SessionPtr session() {
    SessionPtr d(SessionDescription::create());
    std::strcpy(d->originUserName, "ClientCore");
    d->originSessionId = 1234;
    d->originSessionVersion = 1;
    d->originAddress = SdescTest::address("10.0.0.1");
    return d;
}

// Adds CRLF after every entry, the last one included, so the golden lists carry no line ends of
// their own and still match the complete text.
std::string lines(std::initializer_list<const char*> list) {
    std::string text;
    for (const char* line : list) text += std::string(line) + "\r\n";
    return text;
}

// One secure audio stream. The comparison is exact, so it also pins the order of the lines and the
// absence of extra ones, such as an a=rtcp line for port 5005.
TEST(SdpWriter, AudioOnlyGolden) {
    SessionPtr d = session();
    MediaDescription* audio = rtpMedia(MEDIA_TYPE_AUDIO, "10.0.0.1", 5004);
    std::strcpy(audio->label, "main-audio");
    MediaDescription::addCodec(audio, SdescTest::codec(0, "PCMU"));
    MediaDescription::addCodec(audio, SdescTest::codec(8, "PCMA"));
    MediaDescription::addCodec(audio, SdescTest::codec(101, "telephone-event"));
    MediaDescription::addCodec(audio,
                               SdescTest::codec(96, "red", 8000));  // listed, never described
    // Turns the profile in the m= line from RTP/AVP into RTP/SAVP. The a=crypto lines depend on
    // cryptoCount instead, which has to cover the slots filled below.
    audio->block.rtp.secure = 1;
    audio->block.rtp.crypto[0] = SdescTest::crypto(1, CRYPTO_AES_CM_128_HMAC_SHA1_80, 0x41);
    audio->block.rtp.crypto[1] = SdescTest::crypto(2, CRYPTO_AES_CM_128_HMAC_SHA1_32, 0x42);
    // The lifetime is an exponent of two: 31 is written as |2^31, while the first slot keeps the
    // value that gives |2^48.
    audio->block.rtp.crypto[1].lifetime = 31;
    audio->block.rtp.crypto[1].unencryptedSrtcp = 1;
    audio->block.rtp.cryptoCount = 2;
    audio->block.rtp.encryptionPolicy = ENCRYPTION_REQUIRED;
    SessionDescription::addMedia(d.get(), audio);
    std::string sdp = writeSdp(d.get());
    EXPECT_EQ(sdp, lines({"v=0", "o=ClientCore 1234 1 IN IP4 10.0.0.1", "s= ", "c=IN IP4 10.0.0.1",
                          "t=0 0", "m=audio 5004 RTP/SAVP 0 8 101 96",
                          "a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                          "inline:****************************************|2^48",
                          "a=crypto:2 AES_CM_128_HMAC_SHA1_32 "
                          "inline:****************************************|2^31 UNENCRYPTED_SRTCP",
                          "a=sendrecv", "a=encryption:required", "a=rtpmap:0 PCMU/8000",
                          "a=rtpmap:8 PCMA/8000", "a=rtpmap:101 telephone-event/8000",
                          "a=fmtp:101 0-15", "a=label:main-audio"}));
}

// Both media carry the same setup role, ICE credentials and fingerprint, so these lines are
// expected once, ahead of the first m= line, and not in the sections.
TEST(SdpWriter, AudioAndVideoGoldenShareSessionLevelLines) {
    SessionPtr d = session();
    d->bundle = 1;
    // The session bandwidth is divided by 1024 for b=CT, so 2048000 becomes 2000. The media
    // bandwidth set further down is written unscaled as b=TIAS:1500000.
    d->bandwidth = 2048000;
    d->deviceCapabilities = DEVCAPS_AUDIO_SEND | DEVCAPS_AUDIO_RECV | DEVCAPS_VIDEO_RECV;
    MediaDescription* audio = rtpMedia(MEDIA_TYPE_AUDIO, "10.0.0.1", 5004);
    MediaDescription* video = rtpMedia(MEDIA_TYPE_VIDEO, "10.0.0.1", 5006);
    for (MediaDescription* m : {audio, video}) {
        std::strcpy(m->iceUfrag, "ufrag1");
        std::strcpy(m->icePwd, "password1");
        m->block.rtp.setupRole = SETUP_ACTPASS;
        m->block.rtp.fingerprintHash = FINGERPRINT_SHA256;
        // Bytes 0 to 31 should appear as 00 to 1F in order, so a dropped or swapped byte is easy
        // to spot in the fingerprint line.
        for (size_t i = 0; i < 32; ++i) m->block.rtp.fingerprint[i] = uint8_t(i);
    }
    std::strcpy(audio->mid, "audio");
    std::strcpy(video->mid, "video");
    // The flag is enough for a=rtcp-mux, even though rtcpPort still holds 5005.
    audio->block.rtp.rtcpMux = 1;
    MediaDescription::addCodec(audio, SdescTest::codec(111, "opus", 48000, 2));
    // This one entry leads to three a=ssrc lines, for cname, msid with its track, and mslabel. Its
    // msid s1 also appears at session level in a=msid-semantic.
    audio->block.rtp.ssrc[0].ssrc = 42;
    std::strcpy(audio->block.rtp.ssrc[0].cname, "me");
    std::strcpy(audio->block.rtp.ssrc[0].msid, "s1");
    std::strcpy(audio->block.rtp.ssrc[0].msidTrack, "a1");
    audio->block.rtp.ssrcCount = 1;
    audio->block.rtp.headerExtensions[0] = {1, 1, 1, 0, HDREXT_AUDIO_LEVEL};
    audio->block.rtp.headerExtensionCount = 1;
    IceCandidate host = SdescTest::candidate("1", "10.0.0.1", 5004, CANDIDATE_HOST, 2130706431);
    // The flag decides whether a generation is written, not the number, so a generation of 0 still
    // appears in the candidate line.
    host.generationPresent = 1;
    MediaDescription::addCandidate(audio, 1, &host);
    // Selects RTP/AVPF for the video section alone; the audio section stays RTP/AVP.
    video->block.rtp.feedback = 1;
    video->block.rtp.bandwidth = 1500000;
    video->block.rtp.rtcpPort = 5010;
    MediaCodec* h264 = SdescTest::codec(97, "H264");
    const char plid[] = "42e01f";
    // The two lengths leave out the terminating zero: 16 for the name and 6 for the value. The
    // same 42e01f must come back in the a=fmtp:97 line.
    MediaCodec::parseFmtpParameter(h264, "profile-level-id", 16, plid, 6);
    h264->params.h264.packetizationMode = 1;
    // NACK and NACK PLI are set on all three video codecs, so they are expected once under
    // a=rtcp-fb:*. REMB is set on H264 alone and stays in a line of its own for payload type 97.
    h264->feedbackFlags = RTCP_FB_NACK | RTCP_FB_NACK_PLI | RTCP_FB_GOOG_REMB;
    h264->xCapsCount = 1;
    // These values open the a=x-caps entry as 1:1280:720:30.0. The two numbers that follow them in
    // the expected line are not set by this test.
    h264->xCaps[0] = {1, 1280, 720, 30.0f};
    MediaDescription::addCodec(video, h264);
    MediaCodec* vp8 = SdescTest::codec(100, "VP8");
    // The x-message flags are set on this codec only, yet their line is expected under the
    // wildcard, before the first a=rtpmap of the section.
    vp8->feedbackFlags = RTCP_FB_NACK | RTCP_FB_NACK_PLI | RTCP_FB_XMSG_SRC | RTCP_FB_XMSG_XPLI;
    MediaDescription::addCodec(video, vp8);
    MediaCodec* h265 = SdescTest::codec(98, "H265");
    h265->feedbackFlags = RTCP_FB_NACK | RTCP_FB_NACK_PLI;
    MediaDescription::addCodec(video, h265);
    SessionDescription::addMedia(d.get(), audio);
    SessionDescription::addMedia(d.get(), video);
    std::string sdp = writeSdp(d.get());
    const std::string expected = lines({
        "v=0",
        "o=ClientCore 1234 1 IN IP4 10.0.0.1",
        "s= ",
        "c=IN IP4 10.0.0.1",
        "b=CT:2000",
        "t=0 0",
        "a=setup:actpass",
        "a=msid-semantic: WMS s1",
        "a=x-devicecaps:audio:send,recv;video:recv",
        "a=ice-ufrag:ufrag1",
        "a=ice-pwd:********",
        "a=fingerprint:sha-256 "
        "00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:"
        "1E:1F",
        "a=group:BUNDLE audio video",
        "m=audio 5004 RTP/AVP 111",
        "a=rtcp-mux",
        "a=sendrecv",
        "a=extmap:1/sendonly urn:ietf:params:rtp-hdrext:ssrc-audio-level",
        "a=candidate:1 1 udp 2130706431 10.0.0.1 5004 typ host generation 0 ",
        "a=rtpmap:111 opus/48000/2",
        "a=ssrc:42 cname:me",
        "a=ssrc:42 msid:s1 a1",
        "a=ssrc:42 mslabel:s1",
        "a=mid:audio",
        "m=video 5006 RTP/AVPF 97 100 98",
        "b=TIAS:1500000",
        "a=rtcp:5010",
        "a=sendrecv",
        "a=rtcp-fb:* nack",
        "a=rtcp-fb:* nack pli",
        "a=rtcp-fb:* x-message app send:src,x-pli recv:src,x-pli",
        "a=rtpmap:97 H264/90000",
        "a=x-caps:97 1:1280:720:30.0:2000000:1",
        "a=fmtp:97 profile-level-id=42e01f;packetization-mode=1",
        "a=rtcp-fb:97 goog-remb",
        "a=rtpmap:100 VP8/90000",
        "a=rtpmap:98 H265/90000",
        "a=fmtp:98 profile-space=0;profile-id=1;level-id=93;max-fps=3000;",
        "a=mid:video",
    });
    EXPECT_EQ(sdp, expected);
}

// Covers a one-way slides stream, the BFCP channel that controls it, and a rejected audio stream
// in one description.
TEST(SdpWriter, ContentSharingGolden) {
    SessionPtr d = session();
    std::strcpy(d->sessionName, "share");
    MediaDescription* slides = rtpMedia(MEDIA_TYPE_VIDEO, "10.0.0.1", 6000);
    slides->block.rtp.contentFlags = CONTENT_SLIDES | CONTENT_MAIN;
    // Send without receive gives a=sendonly; with both set, as after setMediaKind, the line is
    // a=sendrecv.
    slides->block.rtp.send = 1;
    slides->block.rtp.receive = 0;
    // Equal RTP and RTCP ports are expected to give a=rtcp-mux although the test never sets the
    // rtcpMux flag.
    slides->block.rtp.rtcpPort = 6000;
    // The label ties the slides to the floor: mediaStream 3 below is written as mstrm:3 and refers
    // to a=label:3.
    std::strcpy(slides->label, "3");
    MediaDescription::addCodec(slides, SdescTest::codec(34, "H263"));
    SessionDescription::addMedia(d.get(), slides);
    MediaDescription* bfcp = MediaDescription::create();
    bfcp->mediaType = MEDIA_TYPE_APPLICATION;
    MediaDescription::setMediaKind(bfcp, MEDIA_KIND_BFCP);
    bfcp->address = SdescTest::address("10.0.0.1");
    bfcp->port = 6100;
    BfcpBlock& b = bfcp->block.bfcp;
    // The two transport flags combine in the m= line as TCP/TLS/BFCP.
    b.tcp = 1;
    b.tls = 1;
    b.setupRole = SETUP_ACTIVE;
    b.connection = CONNECTION_NEW;
    b.floorControl = FLOORCTRL_C_ONLY | FLOORCTRL_C_S;
    b.conferenceId = 4321;
    b.userId = 7;
    b.floorId = 1;
    b.mediaStream = 3;
    SessionDescription::addMedia(d.get(), bfcp);
    MediaDescription* rejected = rtpMedia(MEDIA_TYPE_AUDIO, "10.0.0.9", 0);
    MediaDescription::addCodec(rejected, SdescTest::codec(0, "PCMU"));
    std::strcpy(rejected->mid, "9");
    SessionDescription::addMedia(d.get(), rejected);
    EXPECT_EQ(writeSdp(d.get()), lines({"v=0",
                                        "o=ClientCore 1234 1 IN IP4 10.0.0.1",
                                        "s=share",
                                        "c=IN IP4 10.0.0.1",
                                        "t=0 0",
                                        "m=video 6000 RTP/AVP 34",
                                        "a=rtcp-mux",
                                        "a=content:slides,main",
                                        "a=sendonly",
                                        "a=rtpmap:34 H263/90000",
                                        "a=label:3",
                                        "m=application 6100 TCP/TLS/BFCP *",
                                        "c=IN IP4 10.0.0.1",
                                        "a=setup:active",
                                        "a=connection:new",
                                        "a=floorctrl:c-only c-s",
                                        "a=confid:4321",
                                        "a=userid:7",
                                        "a=floorid:1 mstrm:3",
                                        "m=audio 0 RTP/AVP 0",
                                        "a=mid:9"}));
}

// The two media differ in address and ufrag but share the password, so the first two belong to the
// sections and the password to the session level.
TEST(SdpWriter, DifferentUfragsStayInTheMediaSections) {
    SessionPtr d = session();
    MediaDescription* a = rtpMedia(MEDIA_TYPE_AUDIO, "10.0.0.1", 5004);
    MediaDescription* v = rtpMedia(MEDIA_TYPE_VIDEO, "10.0.0.2", 5006);
    std::strcpy(a->iceUfrag, "one");
    std::strcpy(v->iceUfrag, "two");
    std::strcpy(a->icePwd, "pw");
    std::strcpy(v->icePwd, "pw");
    SessionDescription::addMedia(d.get(), a);
    SessionDescription::addMedia(d.get(), v);
    std::string sdp = writeSdp(d.get());
    // A session-level c= line would stand directly before t=, which is why the search includes the
    // start of the next line.
    EXPECT_EQ(sdp.find("\r\nc=IN IP4 10.0.0.1\r\nt="), std::string::npos);
    EXPECT_NE(sdp.find("m=audio 5004 RTP/AVP\r\nc=IN IP4 10.0.0.1\r\n"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("m=video 5006 RTP/AVP\r\nc=IN IP4 10.0.0.2\r\n"), std::string::npos) << sdp;
    // The masked password directly before the first m= line shows that it was written at session
    // level.
    EXPECT_NE(sdp.find("a=ice-pwd:********\r\nm=audio"), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find("pw\r\n"), std::string::npos) << "the password is never shown";
    EXPECT_NE(sdp.find("a=ice-ufrag:one\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("a=ice-ufrag:two\r\n"), std::string::npos);
}

// Writes one description twice, first with every option on and then through writeSdp, so the
// differences come from the options and not from the data.
TEST(SdpWriter, OptionsChangeLineEndsNameAndCandidates) {
    SessionPtr d = session();
    MediaDescription* a = rtpMedia(MEDIA_TYPE_AUDIO, "10.0.0.1", 5004);
    MediaDescription::addCodec(a, SdescTest::codec(0, "PCMU"));
    a->codecs->feedbackFlags = RTCP_FB_NACK;
    // Gives the writer a crypto line, without which the later check for a missing lifetime would
    // pass for no reason.
    a->block.rtp.crypto[0] = SdescTest::crypto(1, CRYPTO_AES_CM_128_HMAC_SHA1_80, 1);
    a->block.rtp.cryptoCount = 1;
    IceCandidate rtp = SdescTest::candidate("7", "10.0.0.1", 5004, CANDIDATE_HOST, 1);
    rtp.transport = CANDIDATE_TCP_ACT;
    rtp.generationPresent = 1;
    rtp.generation = 3;
    IceCandidate rtcp = SdescTest::candidate("7", "10.0.0.1", 5005, CANDIDATE_HOST, 1);
    MediaDescription::addCandidate(a, 1, &rtp);
    MediaDescription::addCandidate(a, 2, &rtcp);
    SessionDescription::addMedia(d.get(), a);
    FixedTextBuffer<4096> text;
    SdpWriteOptions browser = {1, 1, 1, 1, 1};
    sdpWriteSession(&text, d.get(), browser);
    std::string sdp = text.text();
    // With the options on, a line end is the four visible characters backslash, r, backslash, n,
    // so no real CR or LF may be left.
    EXPECT_EQ(sdp.find('\r'), std::string::npos);
    EXPECT_EQ(sdp.find('\n'), std::string::npos);
    EXPECT_NE(sdp.find("v=0\\r\\no="), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("\\r\\ns=\\r\\n"), std::string::npos) << sdp;
    // The transport turns lower case and the generation is dropped although generationPresent is
    // set. The space after the candidate type remains.
    EXPECT_NE(sdp.find("a=candidate:7 1 tcp-act 1 10.0.0.1 5004 typ host \\r\\n"),
              std::string::npos)
        << sdp;
    // A candidate for RTCP would show its component number 2 between spaces, so this proves that
    // the second candidate was left out.
    EXPECT_EQ(sdp.find(" 2 "), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find("rtcp-fb:*"), std::string::npos);
    EXPECT_NE(sdp.find("a=rtcp-fb:0 nack\\r\\n"), std::string::npos);
    EXPECT_EQ(sdp.find("|2^"), std::string::npos);

    std::string plain = writeSdp(d.get());
    // Here both components appear, in upper case, and only the first has a generation because only
    // it has generationPresent set.
    EXPECT_NE(plain.find("a=candidate:7 1 TCP-ACT 1 10.0.0.1 5004 typ host generation 3 \r\n"
                         "a=candidate:7 2 UDP 1 10.0.0.1 5005 typ host \r\n"),
              std::string::npos)
        << plain;
}

TEST(SdpWriter, NeverWritesKeyMaterial) {
    SessionPtr d = SdescTest::makeTwoContentDescription();
    std::string sdp = writeSdp(d.get());
    // The base64 of the test keys starts with these.
    EXPECT_EQ(sdp.find("AQIDBAUG"), std::string::npos);
    EXPECT_EQ(sdp.find("ZGVmZ2hp"), std::string::npos);
    // Finding a masked crypto line shows that the two searches above ran on text that really has
    // such lines.
    EXPECT_NE(sdp.find("inline:****************************************|2^48"), std::string::npos);
}

// The slot is counted but its suite is 0 after init. The secure flag is not set, so cryptoCount
// alone brings the writer to the slot.
TEST(SdpWriter, NullSuiteIsSkippedWithItsLine) {
    SessionPtr d = session();
    MediaDescription* a = rtpMedia(MEDIA_TYPE_AUDIO, "10.0.0.1", 5004);
    a->block.rtp.cryptoCount = 1;
    CryptoAttribute::init(&a->block.rtp.crypto[0]);
    SessionDescription::addMedia(d.get(), a);
    // Capturing has to start before the write. The comparison is exact, so any other output to
    // stdout during the write fails the test too.
    testing::internal::CaptureStdout();
    std::string sdp = writeSdp(d.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Trying to write out null crypto suite line\n");
    EXPECT_EQ(sdp.find("a=crypto"), std::string::npos);
}

TEST(SdpWriter, TruncatesIntoASmallBuffer) {
    SessionPtr d = SdescTest::makeTwoContentDescription();
    char small[32];
    size_t n = sdpWriteSessionDescription(small, sizeof(small), d.get());
    // The result is the number of characters stored, 32 minus the terminator, and not the length
    // the full text would need.
    EXPECT_EQ(n, 31u);
    EXPECT_EQ(std::strlen(small), 31u);
}

}  // namespace
