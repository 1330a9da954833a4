/*
 * Checks the SDP parser by feeding it text and comparing its result, its stdout log and the
 * description it built. Nearly all cases go through parseSdp, which returns these three together
 * as a Parsed, and many start from the minimal session lines in kSessionHead. The tests cover line
 * states, the inheritance of session-level values by media sections, table limits, refused lines
 * and their masked echo, and number overflow. The last group reads complete SDP, made by running
 * ffmpeg or written out as a SIP offer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/session_description/sdp.h"
#include "common/session_description/tests/sdesc_support.h"
#include "tools/test_support/local_service.h"

namespace {

using SdescTest::SessionPtr;

// Outcome of one parser run. The description is taken even when ok is false, so tests can look at
// what had been stored before the refusal. It is owned here, which makes Parsed movable but not
// copyable.
struct Parsed {
    bool ok;
    std::string log;
    SessionPtr description;
};

// Feeds the text in pieces of pieceSize bytes, with 0 meaning all at once. The scratch buffer is
// lent to the parser and limits what it can collect, so it is declared first and outlives the
// parser.
Parsed parseSdp(const std::string& text, size_t scratchSize = 1024, size_t pieceSize = 0) {
    std::string scratch(scratchSize, '\0');
    SdpParser parser(&scratch[0], scratch.size());
    testing::internal::CaptureStdout();
    bool ok = true;
    if (pieceSize == 0) pieceSize = text.size() ? text.size() : 1;
    for (size_t pos = 0; ok && pos < text.size(); pos += pieceSize) {
        // The last piece is cut to what remains: 10 bytes in pieces of 7 are fed as 7 and 3. The
        // loop ends at the first refusal, and nothing more is fed.
        ok = parser.feed(text.data() + pos, std::min(pieceSize, text.size() - pos));
    }
    // finish() runs only after all text was accepted. It is what completes a last line that has no
    // line end, a case LineStates includes.
    if (ok) ok = parser.finish();
    std::string log = testing::internal::GetCapturedStdout();
    return {ok, log, SessionPtr(parser.take())};
}

// Has no c= line, so media sections added after it get no address unless a test supplies one. It
// ends at session level just after t=, where an r= line is accepted.
const char kSessionHead[] = "v=0\r\no=- 1 2 IN IP4 10.0.0.1\r\ns=x\r\nt=0 0\r\n";

// The log is compared exactly, so accepted input must print nothing. A letter not valid at media
// level is tried again at session level: e= after a media section is accepted, while x= is refused
// with the session-level message. The NUL case passes its length, 7, because building the string
// from a plain literal would stop at the NUL.
TEST(SdpParser, LineStates) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        const char* log;
    } const cases[] = {
        {"LF only", "v=0\no=- 1 2 IN IP4 10.0.0.1\ns=x\nt=0 0\n", true, ""},
        {"CR LF", kSessionHead, true, ""},
        {"CR then other", "v=0\rx", false, "Bad character x (120) following carriage return\n"},
        {"version 1", "v=1\r\n", false, "Bad protocol version\n"},
        {"no equals", "v:0\r\n", false, "Failed to get '=' after type\n"},
        {"bad type", "q=0\r\n", false, "Bad type q (113) at session level\n"},
        {"NUL in value", std::string("s=a\0b\r\n", 7), false, "Received Nul in SDP value\n"},
        {"scratch full", "s=" + std::string(40, 'x') + "\r\n", false,
         "Reached end of scratch buffer!\n"},
        {"r after t stays", std::string(kSessionHead) + "r=7d 1h 0 25h\r\n", true, ""},
        {"r at session level", "r=1\r\n", false, "Bad type r (114) at session level\n"},
        {"unknown media letter returns to session level",
         std::string(kSessionHead) + "m=audio 1 RTP/AVP 0\r\ne=me@example.com\r\n", true, ""},
        {"last line without line end", std::string(kSessionHead) + "m=audio 1 RTP/AVP 0", true, ""},
        {"media level x", std::string(kSessionHead) + "m=audio 1 RTP/AVP 0\r\nx=1\r\n", false,
         "Bad type x (120) at session level\n"},
    };
    for (const Case& c : cases) {
        // Texts over 60 characters get 96 bytes of scratch, shorter ones 32. The "scratch full"
        // text is 44 characters long, so it gets 32 bytes and its value of 40 cannot fit.
        Parsed p = parseSdp(c.text, 32 + (c.text.size() > 60 ? 64 : 0));
        EXPECT_EQ(p.ok, c.ok) << c.what;
        EXPECT_EQ(p.log, c.log) << c.what;
    }
}

TEST(SdpParser, PiecesOfAnySizeGiveTheSameDescription) {
    SessionPtr original = SdescTest::makeTwoContentDescription();
    // The builder leaves the origin address unset; it is filled in here before the o= line is
    // written.
    original->originAddress = SdescTest::address("192.0.2.10");
    // Unmasked keys are needed to read crypto lines back: give the parser a
    // real key text in place of the writer's mask.
    std::string sdp = SdescTest::writeSdp(original.get());
    const std::string mask(40, '*');
    // Each pass searches from the start again. The loop ends because the replacement contains no
    // asterisk, and being 40 characters long like the mask, it leaves the rest of the text in
    // place.
    for (size_t pos; (pos = sdp.find(mask)) != std::string::npos;) {
        sdp.replace(pos, mask.size(), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd");
    }
    // The reference is the text written from a one-piece parse, not the input itself. Both sides
    // of the comparison thus pass through the same parser and writer, and only the piece size
    // differs.
    std::string whole = SdescTest::writeSdp(parseSdp(sdp).description.get());
    // Size 1 splits between all characters, including CR and LF; 2 and 7 cut lines at shifting
    // places, and 64 can cover several short lines in one call.
    for (size_t piece : {1u, 2u, 7u, 64u}) {
        Parsed p = parseSdp(sdp, 1024, piece);
        ASSERT_TRUE(p.ok) << piece << p.log;
        EXPECT_EQ(SdescTest::writeSdp(p.description.get()), whole) << piece;
    }
}

// The first text shows that an attribute after an m= line stays with that section. The second
// returns to session level, where ICE values fill gaps in existing sections and serve as defaults
// for later ones, without replacing a value a section already has.
TEST(SdpParser, SessionLevelIceFillsEarlierAndLaterMedia) {
    std::string text = std::string(kSessionHead) +
                       "m=audio 5004 RTP/AVP 0\r\n"
                       "a=ice-ufrag:own\r\n"
                       "m=video 5006 RTP/AVP 96\r\n"
                       "a=ice-ufrag:sess\r\n"  // media level: belongs to the video section
        ;
    Parsed p = parseSdp(text);
    ASSERT_TRUE(p.ok) << p.log;
    EXPECT_STREQ(p.description->media->iceUfrag, "own");
    EXPECT_STREQ(p.description->media->next->iceUfrag, "sess");

    // Placed after two media sections (a session letter returns to session level).
    std::string after = std::string(kSessionHead) +
                        "m=audio 5004 RTP/AVP 0\r\n"
                        "m=video 5006 RTP/AVP 96\r\n"
                        "a=ice-pwd:mediapwd\r\n"
                        "t=0 0\r\n"  // a session letter after t= is at session level again
                        "c=IN IP4 10.9.9.9\r\n"
                        "a=ice-ufrag:late\r\n"
                        "a=ice-pwd:latepwd\r\n"
                        "m=audio 5008 RTP/AVP 8\r\n";
    p = parseSdp(after);
    ASSERT_TRUE(p.ok) << p.log;
    const MediaDescription* a = p.description->media;
    const MediaDescription* v = a->next;
    const MediaDescription* late = v->next;
    EXPECT_STREQ(a->iceUfrag, "late");
    EXPECT_STREQ(v->iceUfrag, "late");
    EXPECT_STREQ(a->icePwd, "latepwd");
    EXPECT_STREQ(v->icePwd, "mediapwd");  // its own value stays
    EXPECT_STREQ(late->iceUfrag, "late");
    // The session contact address only reaches media lines created after it.
    EXPECT_FALSE(ip_address_is_valid(&a->address));
    // Addresses are compared as text, using the returned length rather than relying on a
    // terminator.
    char late_address[64];
    size_t n = ip_address_to_string(late_address, sizeof(late_address), &late->address);
    EXPECT_EQ(std::string(late_address, n), "10.9.9.9");
}

TEST(SdpParser, SessionDefaultsOfSetupAndFingerprint) {
    std::string fp = "sha-256 ";
    // Builds 32 hex pairs joined by colons, one for each byte of a SHA-256 digest, so index 31
    // checked below is the last one.
    for (int i = 0; i < 32; ++i) fp += (i ? ":" : "") + std::string("7F");
    std::string text = std::string(kSessionHead) +
                       "m=audio 5004 RTP/AVP 0\r\n"
                       "t=0 0\r\n"  // back to session level through the time line
                       "a=setup:passive\r\n"
                       "a=fingerprint:" +
                       fp +
                       "\r\n"
                       "m=video 5006 RTP/AVP 96\r\n";
    Parsed p = parseSdp(text);
    ASSERT_TRUE(p.ok) << p.log;
    const MediaDescription* a = p.description->media;
    const MediaDescription* v = a->next;
    EXPECT_EQ(a->block.rtp.fingerprintHash, FINGERPRINT_SHA256);  // copied into existing media
    EXPECT_EQ(a->block.rtp.fingerprint[31], 0x7F);
    EXPECT_EQ(a->block.rtp.setupRole, SETUP_UNSET);  // setup only for later media
    EXPECT_EQ(v->block.rtp.setupRole, SETUP_PASSIVE);
    EXPECT_EQ(v->block.rtp.fingerprintHash, FINGERPRINT_SHA256);
}

TEST(SdpParser, MediaLineAndRtpmap) {
    Parsed p = parseSdp(std::string(kSessionHead) +
                        "m=audio 5004 RTP/SAVPF 111 0\r\n"
                        "a=rtpmap:111 opus/48000/2\r\n"
                        "a=rtcp-fb:* nack pli\r\n"
                        "a=rtcp-fb:111 x-message app send:dsh recv:dsh\r\n"
                        "a=rtcp-fb:0 ccm foo\r\n"
                        "a=extmap:3/sendrecv urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n");
    ASSERT_TRUE(p.ok) << p.log;
    // A feedback method that is not known is logged but does not refuse the line. The 7 in the
    // message is the length of "ccm foo".
    EXPECT_EQ(p.log, "Unhandled RTCP feedback method (7)'ccm foo'\n");
    const MediaDescription* m = p.description->media;
    EXPECT_EQ(m->protocolKind, MEDIA_KIND_RTP);
    EXPECT_EQ(m->block.rtp.secure, 1);
    EXPECT_EQ(m->block.rtp.feedback, 1);
    // There is no a=rtcp line, so the RTCP port is the media port plus one: 5004 gives 5005.
    EXPECT_EQ(m->block.rtp.rtcpPort, 5005);
    const MediaCodec* opus = m->codecs;
    EXPECT_EQ(opus->kind, CODEC_OPUS);
    EXPECT_EQ(opus->clockRate, 48000u);
    EXPECT_EQ(opus->channels, 2u);
    // The "*" line reaches both codecs, so PLI appears on opus and on PCMU, while the x-message
    // flag goes only to payload type 111, which its line names.
    EXPECT_EQ(opus->feedbackFlags, uint32_t(RTCP_FB_NACK_PLI | RTCP_FB_XMSG_DSH));
    // Payload type 0 has no rtpmap here; the parser knows it as PCMU because it is a static
    // assignment.
    EXPECT_EQ(opus->next->kind, CODEC_PCMU);
    EXPECT_EQ(opus->next->feedbackFlags, uint32_t(RTCP_FB_NACK_PLI));
    const HeaderExtension& e = m->block.rtp.headerExtensions[0];
    EXPECT_EQ(e.id, 3u);
    EXPECT_EQ(e.type, HDREXT_AUDIO_LEVEL);
    EXPECT_EQ(e.directionPresent, 1);
    EXPECT_EQ(e.send, 0);
    EXPECT_EQ(e.receive, 0);
}

TEST(SdpParser, OtherTransportKeepsItsText) {
    Parsed p = parseSdp(std::string(kSessionHead) + "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n");
    ASSERT_TRUE(p.ok) << p.log;
    // protocolKind tells which member of block to read. For a transport not handled as RTP, the
    // profile and format list are kept as plain text, without the port.
    EXPECT_EQ(p.description->media->protocolKind, MEDIA_KIND_OTHER);
    EXPECT_STREQ(p.description->media->block.other.text, "UDP/TLS/RTP/SAVPF 96 97");
}

// Mixes two kinds of limit. A fifth crypto or ssrc line and a 33rd fingerprint byte refuse the
// whole description, whereas a seventeenth candidate is logged and dropped and parsing goes on. In
// the fmtp case, the rtpmap first turns payload type 0 into H264, so that the H264 parameter check
// is the one that refuses the value 7.
TEST(SdpParser, RefusesBadLinesAndFullTables) {
    std::string key = "inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";
    std::string crypto;
    for (int i = 1; i <= 5; ++i)
        crypto += "a=crypto:" + std::to_string(i) + " AES_CM_128_HMAC_SHA1_80 " + key + "\r\n";
    std::string candidates;
    for (int i = 0; i < 17; ++i) {
        // The port numbers rise with the index, so a stored candidate can be traced to its line:
        // the first is 3000 and the seventeenth 3016.
        candidates +=
            "a=candidate:f 1 UDP 1 10.0.0.1 " + std::to_string(3000 + i) + " typ host\r\n";
    }
    std::string ssrcs;
    for (int i = 1; i <= 5; ++i) ssrcs += "a=ssrc:" + std::to_string(i) + " cname:x\r\n";
    std::string longFingerprint = "a=fingerprint:sha-256 ";
    for (int i = 0; i < 33; ++i) longFingerprint += (i ? ":" : "") + std::string("AA");
    const std::string m = std::string(kSessionHead) + "m=audio 5004 RTP/AVP 0\r\n";
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        const char* logEnd;  // the last line of the log
    } const cases[] = {
        {"fifth crypto", m + crypto, false,
         "Too many crypto lines received\nBad media level attribute 'crypto:5"},
        {"bad base64 key",
         m + "a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
             "inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaG!wd\r\n",
         false, "Bad media level attribute 'crypto:1"},
        {"short key",
         m + "a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
             "inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBka|2^20\r\n",
         false, "Bad media level attribute 'crypto:1"},
        {"unknown suite", m + "a=crypto:1 NULL " + key + "\r\n", false,
         "Bad media level attribute 'crypto:1"},
        {"seventeenth candidate", m + candidates, true,
         "Too many RTP candidate lines in received SDP"},
        {"over-long fingerprint", m + longFingerprint + "\r\n", false,
         "Bad media level attribute 'fingerprint:"},
        {"fifth ssrc", m + ssrcs, false, "Bad media level attribute 'ssrc:5"},
        {"rtpmap for a missing payload type", m + "a=rtpmap:96 VP8/90000\r\n", false,
         "Bad media level attribute 'rtpmap:96"},
        {"refused fmtp", m + "a=rtpmap:0 H264/90000\r\na=fmtp:0 packetization-mode=7\r\n", false,
         "Bad media level attribute 'fmtp:0"},
        {"rtcp-fb for payload 128", m + "a=rtcp-fb:128 nack\r\n", false,
         "Bad media level attribute 'rtcp-fb:128"},
        {"x-ms-message", std::string(kSessionHead) + "m=x-ms-message 5060 sip null\r\n", false,
         "Bad media level media line"},
        {"unknown media", std::string(kSessionHead) + "m=chat 5060 sip null\r\n", false,
         "Bad media level media line"},
        {"bad port", std::string(kSessionHead) + "m=audio 70000 RTP/AVP 0\r\n", false,
         "Bad media level media line"},
        {"BFCP attribute on RTP", m + "a=floorctrl:c-s\r\n", false,
         "Bad media level attribute 'floorctrl:c-s'"},
        {"bad originator", "v=0\r\no=- x 2 IN IP4 10.0.0.1\r\n", false, "Bad originator"},
        {"bad connection", "v=0\r\nc=ATM NSAP 47.0005\r\n", false,
         "Bad session level connection data"},
        {"bad setup", "v=0\r\na=setup:sometimes\r\n", false,
         "Bad session level attribute (setup:sometimes)"},
        {"candidate without value",
         m + "a=candidate:f 1 UDP 1 10.0.0.1 3000 typ host generation\r\n", false,
         "Bad media level attribute 'candidate:f"},
        {"TCP candidate on RTP is skipped", m + "a=candidate:f 1 TCP 1 10.0.0.1 3000 typ host\r\n",
         true, ""},
    };
    for (const Case& c : cases) {
        Parsed p = parseSdp(c.text);
        EXPECT_EQ(p.ok, c.ok) << c.what << "\n" << p.log;
        // The expected text may stand anywhere in the log. This lets a row give just the beginning
        // of an echoed line, such as 'crypto:5, without the masked rest.
        EXPECT_NE(p.log.find(c.logEnd), std::string::npos) << c.what << "\n" << p.log;
        ASSERT_NE(p.description, nullptr) << c.what;
        const MediaDescription* media = p.description->media;
        // The description may have no media when a session line or the m= line itself was refused,
        // and the RTP counters have meaning only for the RTP kind.
        if (media && media->protocolKind == MEDIA_KIND_RTP) {
            EXPECT_LE(media->block.rtp.cryptoCount, 4) << c.what;
            EXPECT_LE(media->rtpCandidateCount, 16u) << c.what;
        }
    }
    // The loop above checks upper bounds only. These runs pin the exact contents: four crypto
    // entries survive the refusal of the fifth, and slot 15 holds port 3015, so the candidate with
    // port 3016 is the one dropped.
    Parsed crypto5 = parseSdp(m + crypto);
    EXPECT_EQ(crypto5.description->media->block.rtp.cryptoCount, 4);
    Parsed cand17 = parseSdp(m + candidates);
    EXPECT_EQ(cand17.description->media->rtpCandidateCount, 16u);
    EXPECT_EQ(cand17.description->media->rtpCandidates[15].port, 3015);
    EXPECT_EQ(cand17.description->media->block.rtp.cryptoCount, 0);
}

// A refused line is echoed in the log; a crypto line's key and salt must not be.
TEST(SdpParser, RefusedCryptoLinesAreEchoedWithoutTheirKey) {
    const std::string keyText = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";
    const std::string line = " AES_CM_128_HMAC_SHA1_80 inline:" + keyText;
    std::string fourCrypto;
    // Fills the crypto table with four valid lines, so the fifth line in the first case is refused
    // for lack of room and not for its contents.
    for (int i = 1; i <= 4; ++i) fourCrypto += "a=crypto:" + std::to_string(i) + line + "\r\n";
    const std::string m = std::string(kSessionHead) + "m=audio 5004 RTP/SAVP 0\r\n";
    struct Case {
        const char* what;
        std::string text;
    } const cases[] = {
        {"fifth crypto", m + fourCrypto + "a=crypto:5" + line + "\r\n"},
        {"bad master key identifier", m + "a=crypto:1" + line + "|2^20|x:4\r\n"},
        {"bad cryptoscale direction", m + "a=cryptoscale:1 sideways" + line + "\r\n"},
        {"bad session flag after key", m + "a=crypto:1" + line + "|2^x UNENCRYPTED_SRTP\r\n"},
    };
    // The refusals happen at different points: with the table full, at a direction word before the
    // key, and in the fields after the key. The echo has to mask the key in all of them, whether
    // or not the parser had reached it.
    for (const Case& c : cases) {
        Parsed p = parseSdp(c.text);
        EXPECT_FALSE(p.ok) << c.what;
        EXPECT_NE(p.log.find("Bad media level attribute '"), std::string::npos) << c.what;
        // The mask has one asterisk per key character, 40 here. The check for the mask proves that
        // the line was echoed at all; the one after it proves that the key text is absent.
        EXPECT_NE(p.log.find("inline:" + std::string(keyText.size(), '*')), std::string::npos)
            << c.what << "\n"
            << p.log;
        EXPECT_EQ(p.log.find(keyText), std::string::npos) << c.what << "\n" << p.log;
    }
}

// Kilobit types are stored in bit/s: a number whose product does not fit is
// refused like a number that does not fit, not wrapped to a tiny rate.
TEST(SdpParser, BandwidthThatOverflowsInBitsIsRefused) {
    // The AS rows sit on both sides of the 32-bit limit: 4194303 * 1024 is 4294966272 and fits,
    // while 4194304 * 1024 is exactly 2^32 and would wrap to 0. TIAS is already in bit/s and is
    // not multiplied, so the largest 32-bit number is accepted.
    struct Case {
        std::string text;
        bool ok;
        uint32_t bandwidth;
        const char* log;
    } const cases[] = {
        {"b=AS:4194303\r\n", true, 4194303u * 1024u, ""},
        {"b=AS:4194304\r\n", false, 0, "Bad session level bandwidth\n"},
        {"b=CT:4294967295\r\n", false, 0, "Bad session level bandwidth\n"},
        {"b=TIAS:4294967295\r\n", true, 4294967295u, ""},
        {"m=audio 5004 RTP/AVP 0\r\nb=RR:5000000\r\n", false, 0, "Bad media level bandwidth\n"},
    };
    for (const Case& c : cases) {
        Parsed p = parseSdp(std::string(kSessionHead) + c.text);
        EXPECT_EQ(p.ok, c.ok) << c.text;
        EXPECT_EQ(p.log, c.log) << c.text;
        ASSERT_NE(p.description, nullptr);
        // Only accepted rows compare the bandwidth; the 0 in refused rows is not checked.
        if (c.ok) {
            EXPECT_EQ(p.description->bandwidth, c.bandwidth) << c.text;
        }
    }
}

TEST(SdpParser, ReadsCryptoCandidatesAndBandwidth) {
    Parsed p = parseSdp(
        std::string(kSessionHead) +
        "b=AS:64\r\n"
        "m=audio 5004 RTP/SAVP 0\r\n"
        "b=TIAS:64000\r\n"
        "a=crypto:2 AES_CM_128_HMAC_SHA1_32 "
        "inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd|2^20|1:4 "
        "UNENCRYPTED_SRTCP\r\n"
        "a=cryptoscale:1 client AES_CM_128_HMAC_SHA1_80 "
        "inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd\r\n"
        "a=candidate:1 1 udp 2130706431 192.0.2.1 5004 typ host generation 0\r\n"
        "a=candidate:2 2 UDP 1694498815 198.51.100.2 5005 typ srflx raddr 192.0.2.1 rport 5005\r\n"
        "a=remote-candidates:1 203.0.113.1 7000 2 203.0.113.1 7001\r\n"
        "a=x-ssrc-range:100-200\r\n"
        "a=ssrc:5 msid:stream track\r\n"
        "a=label:main\r\na=mid:0\r\na=sendonly\r\n");
    ASSERT_TRUE(p.ok) << p.log;
    // The b= line before the first m= line belongs to the session and AS is scaled, so 64 becomes
    // 64 * 1024 = 65536. The TIAS value inside the audio section is stored unchanged, as 64000.
    EXPECT_EQ(p.description->bandwidth, 65536u);
    const MediaDescription* m = p.description->media;
    const RtpBlock& rtp = m->block.rtp;
    EXPECT_EQ(rtp.bandwidth, 64000u);
    // The cryptoscale line is kept in its own field with a direction and does not count as a
    // crypto entry.
    ASSERT_EQ(rtp.cryptoCount, 1);
    EXPECT_EQ(rtp.crypto[0].tag, 2u);
    // "2^20" is stored as its exponent. The following "1:4" is the master key identifier, value 1
    // with a length of 4 bytes.
    EXPECT_EQ(rtp.crypto[0].lifetime, 20);
    EXPECT_EQ(rtp.crypto[0].mkiValue, 1u);
    EXPECT_EQ(rtp.crypto[0].mkiLength, 4);
    EXPECT_EQ(rtp.crypto[0].unencryptedSrtcp, 1);
    // 40 base64 characters carry 30 bytes, so index 29 is the last byte of key and salt, and
    // checking it shows that decoding ran to the end.
    EXPECT_EQ(rtp.crypto[0].keySalt[29], 29);
    EXPECT_EQ(rtp.cryptoScaleDirection, CRYPTOSCALE_CLIENT);
    EXPECT_EQ(rtp.cryptoScale.suite, CRYPTO_AES_CM_128_HMAC_SHA1_80);
    // The component number, the second field of a candidate line, chooses the list: 1 goes to the
    // RTP candidates and 2 to the RTCP ones. The transport is accepted in either case, "udp" or
    // "UDP".
    ASSERT_EQ(m->rtpCandidateCount, 1u);
    EXPECT_EQ(m->rtpCandidates[0].generationPresent, 1);
    ASSERT_EQ(m->rtcpCandidateCount, 1u);
    EXPECT_EQ(m->rtcpCandidates[0].type, CANDIDATE_SRFLX);
    EXPECT_EQ(m->rtcpCandidates[0].relatedPort, 5005);
    // One remote-candidates line holds groups of component, address and port; index 1 is the
    // second group.
    EXPECT_EQ(m->remoteCandidates[1].port, 7001);
    EXPECT_EQ(rtp.ssrcRangeFirst, 100u);
    EXPECT_STREQ(rtp.ssrc[0].msid, "stream");
    EXPECT_STREQ(rtp.ssrc[0].msidTrack, "track");
    EXPECT_STREQ(m->label, "main");
    EXPECT_EQ(rtp.send, 1);
    EXPECT_EQ(rtp.receive, 0);
}

// Binary mode keeps CR LF pairs as they are in the file. A file that cannot be opened gives an
// empty string and no error, so the caller's checks have to notice it.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Turns an address into text so that a failed comparison prints something readable.
std::string addressText(const IpAddress& a) {
    char text[64];
    size_t n = ip_address_to_string(text, sizeof(text), &a);
    return std::string(text, n);
}

// SDP written by ffmpeg's RTP muxer, made in the test.
TEST(SdpParserRealWorld, ReadsFfmpegVideoAndOpusSdp) {
    // A missing program fails the test instead of skipping it, so a machine without ffmpeg cannot
    // pass unnoticed.
    ASSERT_TRUE(TestSupport::haveProgram("ffmpeg")) << "ffmpeg is needed for this test";
    ASSERT_TRUE(TestSupport::haveProgram("timeout")) << "timeout (coreutils) is needed";
    std::string folder = TestSupport::makeTempFolder("sdesc-ffmpeg");
    int port = TestSupport::freeLoopbackPort(true);
    int audioPort = TestSupport::freeLoopbackPort(true);
    // Port 0 is treated as "no free port found" and stops the test before ffmpeg is started.
    ASSERT_NE(port, 0);
    ASSERT_NE(audioPort, 0);
    std::string video = folder + "/video.sdp";
    std::string audio = folder + "/audio.sdp";
    // Bounded: a stuck ffmpeg is killed (and reaped by the pipe's close)
    // instead of hanging the suite.
    std::string common = "timeout -k 5 60 ffmpeg -hide_banner -loglevel error -nostdin -y ";
    std::string output;
    // Streams one second of test video and has ffmpeg write the matching SDP file. The
    // global_header flag puts the H264 parameter sets into the stream's header data, from which
    // ffmpeg fills the fmtp line that the profile checks below depend on. Error output is merged
    // in so that a failure can show it.
    ASSERT_EQ(TestSupport::runCommand(
                  common +
                      "-re -f lavfi -i testsrc -t 1 -c:v libx264 -pix_fmt yuv420p "
                      "-profile:v baseline -flags +global_header -f rtp rtp://127.0.0.1:" +
                      std::to_string(port) + " -sdp_file " + video + " 2>&1",
                  &output),
              0)
        << output;
    // Audio needs a run of its own, since ffmpeg's RTP muxer carries a single stream per output.
    ASSERT_EQ(TestSupport::runCommand(
                  common + "-f lavfi -i sine -t 0.5 -c:a libopus -f rtp rtp://127.0.0.1:" +
                      std::to_string(audioPort) + " -sdp_file " + audio + " 2>&1",
                  &output),
              0)
        << output;

    Parsed v = parseSdp(slurp(video));
    ASSERT_TRUE(v.ok) << v.log;
    const MediaDescription* vm = v.description->media;
    // Stops here if no media section was read, as the checks below dereference the pointer.
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->mediaType, MEDIA_TYPE_VIDEO);
    EXPECT_EQ(vm->port, port);
    EXPECT_EQ(addressText(vm->address), "127.0.0.1");
    EXPECT_EQ(addressText(v.description->originAddress), "127.0.0.1");
    const MediaCodec* h264 = vm->codecs;
    ASSERT_NE(h264, nullptr);
    EXPECT_EQ(h264->payloadType, 96);
    EXPECT_EQ(h264->kind, CODEC_H264);
    EXPECT_EQ(h264->clockRate, 90000u);
    EXPECT_EQ(h264->params.h264.packetizationMode, 1u);
    EXPECT_EQ(h264->params.h264.profile, 1u);  // baseline, "42"
    // 320x240 is 20 by 15 macroblocks of 16x16 pixels, 300 per frame, which is within the 396 that
    // this level allows.
    EXPECT_EQ(h264->params.h264.maxFs, 396u);  // level 1.3 for 320x240 at 25 fps

    Parsed a = parseSdp(slurp(audio));
    ASSERT_TRUE(a.ok) << a.log;
    const MediaDescription* am = a.description->media;
    ASSERT_NE(am, nullptr);
    EXPECT_EQ(am->mediaType, MEDIA_TYPE_AUDIO);
    EXPECT_EQ(am->port, audioPort);
    EXPECT_EQ(addressText(am->address), "127.0.0.1");
    ASSERT_NE(am->codecs, nullptr);
    EXPECT_EQ(am->codecs->kind, CODEC_OPUS);
    EXPECT_EQ(am->codecs->clockRate, 48000u);
    // The sine source is mono, but the RTP mapping of Opus is declared as 48000/2 whatever the
    // real channel count.
    EXPECT_EQ(am->codecs->channels, 2u);
    EXPECT_EQ(am->block.rtp.bandwidth, 64u * 1024u);  // b=AS:64
}

// The offer body a typical SIP user agent sends (written here: no SIP load
// generator is packaged for the test machines).
TEST(SdpParserRealWorld, ReadsSipUserAgentOffer) {
    // The single c= line comes before both m= lines, so the sections take their address from the
    // session. The literal ends in a NUL, which the conversion to std::string leaves out.
    const char offer[] =
        "v=0\r\n"
        "o=user1 53655765 2353687637 IN IP4 192.168.1.20\r\n"
        "s=-\r\n"
        "c=IN IP4 192.168.1.20\r\n"
        "t=0 0\r\n"
        "m=audio 6000 RTP/AVP 0 8 18 101\r\n"
        "a=rtpmap:0 PCMU/8000\r\n"
        "a=rtpmap:8 PCMA/8000\r\n"
        "a=rtpmap:18 G729/8000\r\n"
        "a=fmtp:18 annexb=no\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n"
        "a=fmtp:101 0-15\r\n"
        "a=ptime:20\r\n"
        "a=sendrecv\r\n"
        "m=video 6002 RTP/AVP 34 96\r\n"
        "b=AS:384\r\n"
        "a=rtpmap:34 H263/90000\r\n"
        "a=fmtp:34 CIF=1;QCIF=1\r\n"
        "a=rtpmap:96 H264/90000\r\n"
        "a=fmtp:96 profile-level-id=42801E; packetization-mode=0\r\n";
    Parsed p = parseSdp(offer);
    ASSERT_TRUE(p.ok) << p.log;
    EXPECT_STREQ(p.description->originUserName, "user1");
    EXPECT_EQ(p.description->originSessionId, 53655765u);
    // The version is above 2147483647, the largest signed 32-bit number, so it would not survive
    // being read as a signed int.
    EXPECT_EQ(p.description->originSessionVersion, 2353687637u);
    const MediaDescription* a = p.description->media;
    EXPECT_EQ(addressText(a->address), "192.168.1.20");
    EXPECT_EQ(a->port, 6000);
    const uint32_t kinds[] = {CODEC_PCMU, CODEC_PCMA, CODEC_G729, CODEC_TELEPHONE_EVENT};
    const MediaCodec* c = a->codecs;
    // The codec list keeps the order of the payload types on the m= line: 0, 8, 18, 101. The null
    // check in each round stops the test if the list is too short.
    for (uint32_t kind : kinds) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->kind, kind);
        c = c->next;
    }
    EXPECT_EQ(MediaDescription::findCodecByPayloadType(a, 18)->params.g729.annexb, 0);
    // Events 0-15 set the sixteen lowest bits, one per event, which gives 0xFFFF.
    EXPECT_EQ(MediaDescription::findCodecByPayloadType(a, 101)->params.dtmf.events, 0xFFFF);
    const MediaDescription* v = a->next;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->block.rtp.bandwidth, 384u * 1024u);  // AS counts in units of 1024 bit/s
    const MediaCodec* h263 = MediaDescription::findCodecByPayloadType(v, 34);
    EXPECT_EQ(h263->params.h263.cifMpi, 1);
    EXPECT_EQ(h263->params.h263.qcifMpi, 1);
    const MediaCodec* h264 = MediaDescription::findCodecByPayloadType(v, 96);
    // The profile-level-id 42801E is three hex bytes: profile 42, constraint flags 80 and level
    // 1E. The last is 30 in decimal, meaning level 3.0, from which the macroblock rate checked
    // next is derived.
    EXPECT_EQ(h264->params.h264.constraint, 0x80);
    EXPECT_EQ(h264->params.h264.maxMbps, 40500u);  // level 3.0
    EXPECT_EQ(h264->params.h264.packetizationMode, 0u);
}

}  // namespace

namespace {

// Unlike a fifth crypto or ssrc line, an extmap line beyond the fourth neither refuses the
// description nor prints anything. The ids equal the line order, so id 4 in the last slot shows
// that the first four were kept.
TEST(SdpParser, FifthExtmapIsDroppedSilently) {
    std::string text = std::string(kSessionHead) + "m=audio 5004 RTP/AVP 0\r\n";
    for (int i = 1; i <= 5; ++i) {
        text += "a=extmap:" + std::to_string(i) +
                " http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n";
    }
    Parsed p = parseSdp(text);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.log, "");
    EXPECT_EQ(p.description->media->block.rtp.headerExtensionCount, 4);
    EXPECT_EQ(p.description->media->block.rtp.headerExtensions[3].id, 4u);
    // The extmap lines have no "/direction" after the id, so the parser records that none was
    // given.
    EXPECT_EQ(p.description->media->block.rtp.headerExtensions[0].directionPresent, 0);
}

}  // namespace
