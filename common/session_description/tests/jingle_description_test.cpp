/*
 * Checks the Jingle form of a session description in both directions. Some tests write a
 * description and compare the XML, some read handmade XML and compare the fields, and the round
 * trips feed the writer's output to the reader. Descriptions come from a shared two-content sample
 * or are built by creating a media, setting its kind, filling it in and adding it to a session,
 * which then owns it. The reader's printed lines are often compared as a whole, so an extra
 * message fails a test just as a missing one does.
 */
#include "common/session_description/jingle_description.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/session_description/tests/sdesc_support.h"

namespace {

using SdescTest::readJingle;
using SdescTest::SessionPtr;
using SdescTest::writeJingle;

const char kFeedbackNs[] = "urn:xmpp:jingle:apps:rtp:rtcp-fb:0";

// Compares what a candidate keeps across a round trip. The transport is not compared here; the
// video part of the test below looks at it separately.
void expectSameCandidate(const IceCandidate& got, const IceCandidate& want) {
    EXPECT_STREQ(got.foundation, want.foundation);
    EXPECT_EQ(got.priority, want.priority);
    EXPECT_EQ(got.type, want.type);
    EXPECT_TRUE(ip_address_equal(&got.address, &want.address));
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.relatedPort, want.relatedPort);
    // A related port of 0 means there is no related address, so the address is not compared then.
    if (want.relatedPort) {
        EXPECT_TRUE(ip_address_equal(&got.relatedAddress, &want.relatedAddress));
    }
    EXPECT_EQ(got.maxBandwidth, want.maxBandwidth);
    // Every candidate is written with a generation, so it comes back marked present.
    EXPECT_EQ(got.generation, want.generationPresent ? want.generation : 0u);
    EXPECT_EQ(got.generationPresent, 1);
}

// The sample goes out as XML and comes back, then both lists are walked side by side. Fields that
// the form does not carry are checked against the value the reader leaves instead of the original
// one.
TEST(JingleDescription, TwoContentsRoundTripLosingOnlyWhatTheFormLacks) {
    SessionPtr original = SdescTest::makeTwoContentDescription();
    std::string xml = writeJingle(original.get());
    std::string log;
    SessionPtr back = readJingle(xml, &log);
    ASSERT_NE(back, nullptr);
    // Session parameters are traced; TCP is not a Jingle ICE-UDP protocol and comes back as UDP.
    EXPECT_EQ(log,
              "Reading parameter 'UNENCRYPTED_SRTCP'\nReading parameter 'UNAUTHENTICATED_SRTP'\n"
              "Bad protocol tcp\n")
        << xml;

    EXPECT_EQ(back->bandwidth, 2048000u);
    EXPECT_EQ(back->bundle, 1);
    // The origin is expected to be the first media's address.
    EXPECT_TRUE(ip_address_equal(&back->originAddress, &original->media->address));
    // This must stop the test on a mismatch: the loop below ends on the original list only and
    // would follow a null pointer if fewer contents came back.
    ASSERT_EQ(SessionDescription::visitMedia(back.get(), nullptr), 2u);

    for (const MediaDescription *want = original->media, *got = back->media; want;
         want = want->next, got = got->next) {
        SCOPED_TRACE(want->label);
        EXPECT_EQ(got->mediaType, want->mediaType);
        EXPECT_EQ(got->protocolKind, MEDIA_KIND_RTP);
        EXPECT_EQ(got->creator, want->creator);
        EXPECT_STREQ(got->label, want->label);
        EXPECT_STREQ(got->mid, want->mid);
        EXPECT_STREQ(got->iceUfrag, want->iceUfrag);
        EXPECT_STREQ(got->icePwd, want->icePwd);
        EXPECT_TRUE(ip_address_equal(&got->address, &want->address));
        EXPECT_EQ(got->port, want->port);
        const RtpBlock& g = got->block.rtp;
        const RtpBlock& w = want->block.rtp;
        EXPECT_EQ(g.feedback, w.feedback);
        EXPECT_EQ(g.rtcpMux, w.rtcpMux);
        EXPECT_EQ(g.rtcpReducedSize, w.rtcpReducedSize);
        EXPECT_EQ(g.bandwidth, w.bandwidth);
        // Checked against 1 rather than the sample: media read back are both sending and
        // receiving, the state setMediaKind gives RTP.
        EXPECT_EQ(g.send, 1);
        EXPECT_EQ(g.receive, 1);
        EXPECT_EQ(g.secure, w.secure);
        // An ASSERT, because the loop indexes both arrays with the same counter.
        ASSERT_EQ(g.cryptoCount, w.cryptoCount);
        for (uint32_t i = 0; i < g.cryptoCount; ++i) {
            // equals() covers the key bytes too, so this shows that the key survives its text
            // form.
            EXPECT_TRUE(CryptoAttribute::equals(&g.crypto[i], &w.crypto[i])) << i;
        }
        ASSERT_EQ(g.ssrcCount, w.ssrcCount);
        for (uint32_t i = 0; i < g.ssrcCount; ++i) {
            EXPECT_EQ(g.ssrc[i].ssrc, w.ssrc[i].ssrc);
            EXPECT_STREQ(g.ssrc[i].cname, w.ssrc[i].cname);
            EXPECT_STREQ(g.ssrc[i].msid, w.ssrc[i].msid);
            EXPECT_STREQ(g.ssrc[i].label, w.ssrc[i].label);
            EXPECT_STREQ(g.ssrc[i].msidTrack, "");  // not carried
        }
        ASSERT_EQ(g.headerExtensionCount, w.headerExtensionCount);
        for (uint32_t i = 0; i < g.headerExtensionCount; ++i) {
            EXPECT_EQ(g.headerExtensions[i].id, w.headerExtensions[i].id);
            EXPECT_EQ(g.headerExtensions[i].type, w.headerExtensions[i].type);
            EXPECT_EQ(g.headerExtensions[i].directionPresent,
                      w.headerExtensions[i].directionPresent);
            EXPECT_EQ(g.headerExtensions[i].send, w.headerExtensions[i].send);
            EXPECT_EQ(g.headerExtensions[i].receive, w.headerExtensions[i].receive);
        }
        EXPECT_EQ(g.fingerprintHash, w.fingerprintHash);
        // 32 bytes is the full length of a SHA-256 digest.
        EXPECT_EQ(std::memcmp(g.fingerprint, w.fingerprint, 32), 0);
        EXPECT_EQ(g.setupRole, w.setupRole);

        const MediaCodec* gc = got->codecs;
        // The check inside the loop catches a codec list that came back too short; the null check
        // after the loop catches one that is too long.
        for (const MediaCodec* wc = want->codecs; wc; wc = wc->next, gc = gc->next) {
            ASSERT_NE(gc, nullptr);
            EXPECT_EQ(gc->payloadType, wc->payloadType);
            EXPECT_EQ(gc->kind, wc->kind);
            EXPECT_EQ(gc->clockRate, wc->clockRate);
            // 0 and 1 channels both mean mono and compare equal here, while 2 against 1 still
            // fails, as 2 against 0.
            EXPECT_EQ(gc->channels > 1 ? gc->channels : 0, wc->channels > 1 ? wc->channels : 0);
            // Includes feedback that the writer moved to the description level, which the reader
            // has to hand back to each codec.
            EXPECT_EQ(gc->feedbackFlags, wc->feedbackFlags) << unsigned(wc->payloadType);
            EXPECT_EQ(gc->xCapsCount, 0u);  // not carried
        }
        EXPECT_EQ(gc, nullptr);
    }
    // Audio: both ICE components; the RTCP port from the component-2 host.
    const MediaDescription* audio = back->media;
    ASSERT_EQ(audio->rtpCandidateCount, 2u);
    expectSameCandidate(audio->rtpCandidates[0], original->media->rtpCandidates[0]);
    expectSameCandidate(audio->rtpCandidates[1], original->media->rtpCandidates[1]);
    ASSERT_EQ(audio->rtcpCandidateCount, 1u);
    EXPECT_EQ(audio->block.rtp.rtcpPort, 40001);
    const MediaCodec* dtmf = MediaDescription::findCodecByPayloadType(audio, 101);
    // 0x2FFF has bits 0 to 11 and bit 13 set; the clear bit 12 shows that a gap survives the trip.
    EXPECT_EQ(dtmf->params.dtmf.events, 0x2FFF);
    // Video: the TCP candidate comes back as UDP, the TCP-PASS one is not written,
    // and without an RTCP candidate the RTCP port stays 0.
    const MediaDescription* video = back->media->next;
    ASSERT_EQ(video->rtpCandidateCount, 1u);
    EXPECT_EQ(video->rtpCandidates[0].transport, CANDIDATE_UDP);
    EXPECT_EQ(video->block.rtp.rtcpPort, 0);
    const MediaCodec* h264 = MediaDescription::findCodecByPayloadType(video, 97);
    EXPECT_EQ(h264->params.h264.profile, 1u);
    EXPECT_EQ(h264->params.h264.packetizationMode, 1u);
    // The parameters are checked one by one because the loop above compares only the common codec
    // fields.
    EXPECT_EQ(h264->params.h264.maxMbps, 108000u);
}

// Covers the five characters that XML reserves, in attributes and in element text. The quotes
// matter most in attributes, where a bare apostrophe would end the value.
TEST(JingleDescription, WrittenTextsAreEscaped) {
    SessionPtr d = SdescTest::makeTwoContentDescription();
    std::string xml = writeJingle(d.get());
    EXPECT_NE(xml.find("name='audio&lt;1&gt;' mid='a&amp;0'"), std::string::npos) << xml;
    EXPECT_NE(xml.find("pwd='pw&quot;1' ufrag='uf&apos;1'"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<cname>cname&lt;a&gt;</cname>"), std::string::npos) << xml;
}

// Feedback that the video codecs have in common is written once, ahead of the payload types; what
// only one codec has stays inside its own element.
TEST(JingleDescription, SharedFeedbackGoesToDescriptionLevelOnce) {
    SessionPtr d = SdescTest::makeTwoContentDescription();
    std::string xml = writeJingle(d.get());
    size_t video = xml.find("media='video'");
    ASSERT_NE(video, std::string::npos);
    // Cut off everything before the video part, so that nothing in the audio content can satisfy
    // the searches below.
    std::string videoXml = xml.substr(video);
    size_t firstPayload = videoXml.find("<payload-type");
    std::string descriptionLevel = videoXml.substr(0, firstPayload);
    // The closing "/>" directly after nack keeps this from also counting the nack element with the
    // pli subtype.
    EXPECT_EQ(SdescTest::occurrences(descriptionLevel, "type=\"nack\"/>"), 1u);
    EXPECT_EQ(SdescTest::occurrences(descriptionLevel, "type=\"nack\" subtype=\"pli\"/>"), 1u);
    EXPECT_EQ(SdescTest::occurrences(videoXml, "<rtcp-fb"), 5u)
        << videoXml;  // 2 shared + fir, remb, tmmbr
    // The fir element follows the H264 payload type directly, which shows that shared feedback is
    // not repeated there.
    EXPECT_NE(
        videoXml.find("<payload-type id='97' name='H264' clockrate='90000'><rtcp-fb xmlns=\"" +
                      std::string(kFeedbackNs) + "\" type=\"ccm\" subtype=\"fir\"/>"),
        std::string::npos);
}

// Compares the entire output, so attribute order, quoting and the absence of optional parts are
// all fixed by this test.
TEST(JingleDescription, WriterProducesTheExactAudioContent) {
    SessionPtr d(SessionDescription::create());
    MediaDescription* m = MediaDescription::create();
    m->mediaType = MEDIA_TYPE_AUDIO;
    // Must come before the RTCP port and the crypto entry, since it clears the block that holds
    // them.
    MediaDescription::setMediaKind(m, MEDIA_KIND_RTP);
    std::strcpy(m->label, "audio");
    m->address = SdescTest::address("10.1.2.3");
    m->port = 5004;
    m->block.rtp.rtcpPort = 5005;
    m->block.rtp.cryptoCount = 1;
    m->block.rtp.crypto[0] = SdescTest::crypto(1, CRYPTO_AES_CM_128_HMAC_SHA1_80, 0);
    MediaDescription::addCodec(m, SdescTest::codec(0, "PCMU"));
    MediaDescription::addCodec(m, SdescTest::codec(101, "telephone-event"));
    // From here on the session frees the media together with both codecs.
    SessionDescription::addMedia(d.get(), m);
    // No ICE candidates were added, so the transport is raw UDP: the media address is written
    // twice, as component 1 with port 5004 and as component 2 with the RTCP port 5005.
    EXPECT_EQ(writeJingle(d.get()),
              "<content name='audio'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
              "<payload-type id='0' name='PCMU' clockrate='8000'/>"
              "<payload-type id='101' name='telephone-event' clockrate='8000'>"
              "<parameter value='0-15'/></payload-type>"
              "<encryption><crypto tag=\"1\" crypto-suite=\"AES_CM_128_HMAC_SHA1_80\" "
              "key-params=\"inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd\" /></encryption>"
              "</description><transport xmlns='urn:xmpp:jingle:transports:raw-udp:1'>"
              "<candidate component='1' generation='0' id='dummy' ip='10.1.2.3' port='5004'/>"
              "<candidate component='2' generation='0' id='dummy' ip='10.1.2.3' port='5005'/>"
              "</transport></content>");
}

TEST(JingleDescription, RawUdpRestoresAddressAndPorts) {
    SessionPtr d(SessionDescription::create());
    MediaDescription* m = MediaDescription::create();
    m->mediaType = MEDIA_TYPE_VIDEO;
    MediaDescription::setMediaKind(m, MEDIA_KIND_RTP);
    m->address = SdescTest::address("2001:db8::5");
    m->port = 6000;
    // Deliberately not 6001: a reader that took the RTP port plus one would fail the check below.
    m->block.rtp.rtcpPort = 6003;
    SessionDescription::addMedia(d.get(), m);
    SessionPtr back = readJingle(writeJingle(d.get()));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(ip_address_equal(&back->media->address, &m->address));
    EXPECT_EQ(back->media->port, 6000);
    EXPECT_EQ(back->media->block.rtp.rtcpPort, 6003);
    // Raw UDP entries set the address and ports only and are not stored as ICE candidates.
    EXPECT_EQ(back->media->rtpCandidateCount, 0u);
}

// First half: media that cannot be written leave no trace in the XML. Second half: a codec the
// reader does not know is kept in memory but dropped on writing.
TEST(JingleDescription, NonRtpAndUnknownCodecsAreNotWritten) {
    SessionPtr d(SessionDescription::create());
    MediaDescription* bfcp = MediaDescription::create();
    bfcp->mediaType = MEDIA_TYPE_APPLICATION;
    MediaDescription::setMediaKind(bfcp, MEDIA_KIND_BFCP);
    SessionDescription::addMedia(d.get(), bfcp);
    MediaDescription* slides = MediaDescription::create();
    slides->mediaType = MEDIA_TYPE_SLIDES;
    MediaDescription::setMediaKind(slides, MEDIA_KIND_RTP);
    SessionDescription::addMedia(d.get(), slides);
    testing::internal::CaptureStdout();
    std::string xml = writeJingle(d.get());
    // Only the slides media is reported, with its numeric type 3; the BFCP media is skipped
    // without a message.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unhandled media type 3\n");
    EXPECT_EQ(xml, "");

    std::string log;
    SessionPtr back = readJingle(
        "<content name='a'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
        "<payload-type id='96' name='red' clockrate='8000'/>"
        "<payload-type id='0' name='PCMU' clockrate='8000'/></description></content>",
        &log);
    ASSERT_NE(back, nullptr);
    // The unknown codec takes its place in the list like any other, ahead of PCMU.
    ASSERT_EQ(MediaDescription::visitCodecs(back->media, nullptr), 2u);
    EXPECT_EQ(back->media->codecs->kind, CODEC_UNKNOWN);
    std::string again = writeJingle(back.get());
    // The round trip loses just the unknown payload type; its neighbour with id 0 is still
    // written.
    EXPECT_EQ(again.find("id='96'"), std::string::npos);
    EXPECT_NE(again.find("id='0'"), std::string::npos);
}

// Feedback given ahead of the payload types has to reach codecs that are read after it. A nack
// with the pli subtype sets the plain nack flag as well.
TEST(JingleReader, NackWithPliSetsBothFlagsOnEveryCodec) {
    SessionPtr back = readJingle(
        "<content name='v'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
        "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack' subtype='pli'/>"
        "<payload-type id='96' name='VP8' clockrate='90000'/>"
        "<payload-type id='97' name='H264' clockrate='90000'>"
        "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='goog-remb'/></payload-type>"
        "</description></content>");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->media->codecs->feedbackFlags, uint32_t(RTCP_FB_NACK | RTCP_FB_NACK_PLI));
    // Feedback inside a payload type is added to the shared flags for that codec alone; the VP8
    // codec above does not get it.
    EXPECT_EQ(back->media->codecs->next->feedbackFlags,
              uint32_t(RTCP_FB_NACK | RTCP_FB_NACK_PLI | RTCP_FB_GOOG_REMB));
}

// Four SSRCs are kept; the fifth is refused with its cname child.
TEST(JingleReader, FifthSsrcIsIgnoredWithItsChildren) {
    std::string ssrcs;
    for (int i = 1; i <= 5; ++i) {
        ssrcs +=
            "<ssrc id='" + std::to_string(i) + "'><cname>c" + std::to_string(i) + "</cname></ssrc>";
    }
    std::string log;
    SessionPtr back = readJingle(
        "<content name='a'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>" + ssrcs +
            "</description></content>",
        &log);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->media->block.rtp.ssrcCount, 4);
    // The fifth cname must not land in the last accepted entry, so that one still reads c4.
    EXPECT_STREQ(back->media->block.rtp.ssrc[3].cname, "c4");
    // The refusal is followed by a line about the refused element's id attribute, which is not
    // read as an SSRC.
    EXPECT_EQ(log, "Too many SSRCs received\nUnexpected attribute at state 4 id\n");
}

// A table of bad inputs: each is refused with its line and leaves the rest intact.
TEST(JingleReader, RefusesBadEntries) {
    // "inline:" is 7 characters and the encoded key 40, together 47, the shortest text that is
    // examined as a key. 40 base64 characters decode to the 30 bytes of key and salt.
    const std::string key = "inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";
    auto cryptoElement = [&](int tag, const std::string& keyParams) {
        return "<crypto tag='" + std::to_string(tag) +
               "' crypto-suite='AES_CM_128_HMAC_SHA1_80' key-params='" + keyParams + "'/>";
    };
    // Two digits per part, joined by colons: 33 parts are one more than the 32 bytes of a SHA-256
    // digest.
    std::string fingerprint33;
    for (int i = 0; i < 33; ++i) fingerprint33 += (i ? ":" : "") + std::string("AB");
    // Long enough to overrun the reader's text buffer, which is reported by a message of its own.
    std::string fingerprintLong(250, 'A');
    // Each row gives the XML, the exact log and what must be left afterwards. The short key has 36
    // characters, so 27 bytes; its "|2^20" brings the text to 48 characters, enough to reach the
    // decoder. The 46-character text and the one starting with "srtp:" are dropped without a
    // message. In the last row the bad component is reported twice: once for the attribute, and
    // once as 0 when the candidate is refused.
    struct Case {
        const char* what;
        std::string description;  // inside <description>
        std::string transport;    // inside <content>, after the description
        const char* expectedLog;
        uint32_t cryptoCount;
        uint32_t candidates;
        uint32_t fingerprintHash;
    } const cases[] = {
        {"fifth crypto",
         "<encryption>" + cryptoElement(1, key) + cryptoElement(2, key) + cryptoElement(3, key) +
             cryptoElement(4, key) + cryptoElement(5, key) + "</encryption>",
         "",
         "Too many crypto lines received\nUnexpected attribute at state 11 tag\n"
         "Unexpected attribute at state 11 crypto-suite\nUnexpected attribute at state 11 "
         "key-params\n",
         4, 0, 0},
        {"bad base64 key",
         "<encryption>" + cryptoElement(1, "inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaG!wd") +
             "</encryption>",
         "", "Bad key||salt length 0\n", 0, 0, 0},
        {"short key",
         "<encryption>" + cryptoElement(1, "inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBka|2^20") +
             "</encryption>",
         "", "Bad key||salt length 27\n", 0, 0, 0},
        {"unknown suite",
         "<encryption><crypto tag='1' crypto-suite='NULL' key-params='" + key + "'/></encryption>",
         "", "Unknown crypto suite NULL\n", 0, 0, 0},
        // Without a key read the attribute would carry an all-zero key.
        {"no key-params",
         "<encryption><crypto tag='1' crypto-suite='AES_CM_128_HMAC_SHA1_80'/></encryption>", "",
         "", 0, 0, 0},
        {"key-params shorter than 47 characters",
         "<encryption>" + cryptoElement(1, key.substr(0, 46)) + "</encryption>", "", "", 0, 0, 0},
        {"key-params not inline",
         "<encryption>" + cryptoElement(1, "srtp:" + key.substr(7) + "|2^20") + "</encryption>", "",
         "", 0, 0, 0},
        {"seventeenth candidate", "",
         [] {
             std::string t =
                 "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd='p' ufrag='u'>";
             // One candidate more than the 16 that are kept; the ports run from 2000 to 2016 so
             // that each can be told apart.
             for (int i = 0; i < 17; ++i) {
                 t += "<candidate component='1' foundation='f' ip='10.0.0.1' port='" +
                      std::to_string(2000 + i) + "' priority='1' protocol='udp' type='host'/>";
             }
             return t + "</transport>";
         }(),
         "Too many RTP candidates received\n", 0, 16, 0},
        {"fingerprint with 33 parts", "",
         "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'><fingerprint "
         "xmlns='urn:xmpp:tmp:jingle:apps:dtls:0' hash='sha-256' setup='active'>" +
             fingerprint33 + "</fingerprint></transport>",
         "failed to parse jingle fingerprint\n", 0, 0, 0},
        {"fingerprint part of one digit", "",
         "<transport xmlns='urn:xmpp:jingle:transports:raw-udp:1'><fingerprint "
         "xmlns='urn:xmpp:tmp:jingle:apps:dtls:0' hash='sha-256'>AB:C:DE</fingerprint></transport>",
         "failed to parse jingle fingerprint\n", 0, 0, 0},
        {"fingerprint beyond the text buffer", "",
         "<transport xmlns='urn:xmpp:jingle:transports:raw-udp:1'><fingerprint "
         "xmlns='urn:xmpp:tmp:jingle:apps:dtls:0' hash='sha-256'>" +
             fingerprintLong + "</fingerprint></transport>",
         "failed to parse jingle fingerprint - scratch buffer exceeded\n", 0, 0, 0},
        {"good fingerprint of fewer parts", "",
         "<transport xmlns='urn:xmpp:jingle:transports:raw-udp:1'><fingerprint "
         "xmlns='urn:xmpp:tmp:jingle:apps:dtls:0' hash='sha-256'>AB:CD</fingerprint></transport>",
         "", 0, 0, FINGERPRINT_SHA256},
        {"unknown transport namespace", "", "<transport xmlns='urn:example:t'/>",
         "Unexpected namespace for transport element urn:example:t\n", 0, 0, 0},
        {"bad candidate values", "",
         "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'><candidate component='x' "
         "ip='10.0.0.300' port='70000' protocol='tcp' type='relayed' generation='-1'/></transport>",
         "Bad component x\nBad address 10.0.0.300\nBad port 70000\nBad protocol tcp\nBad type "
         "relayed\n"
         "Bad generation -1\nBad component 0\n",
         0, 0, 0},
    };
    // Every row is read into a new description, so the counts and the log belong to that row
    // alone.
    for (const Case& c : cases) {
        std::string log;
        SessionPtr back = readJingle(
            "<content name='a'><description xmlns='urn:xmpp:jingle:apps:rtp:1' "
            "media='audio'>" +
                c.description + "</description>" + c.transport + "</content>",
            &log);
        // Even bad input yields a description: a bad entry costs only itself, not the whole
        // content.
        ASSERT_NE(back, nullptr) << c.what;
        const MediaDescription* m = back->media;
        EXPECT_EQ(log, c.expectedLog) << c.what;
        EXPECT_EQ(m->block.rtp.cryptoCount, c.cryptoCount) << c.what;
        EXPECT_EQ(m->rtpCandidateCount, c.candidates) << c.what;
        EXPECT_EQ(m->block.rtp.fingerprintHash, c.fingerprintHash) << c.what;
        if (c.candidates == 16) {
            // The sixteenth candidate is the last one in, with port 2000 + 15; 2016 was refused
            // and may not have replaced it.
            EXPECT_EQ(m->rtpCandidates[15].port, 2015);
        }
    }
}

// The part after the key may be a lifetime, a master key identifier or both. "1:4" has no "2^" and
// so is not taken as a lifetime, which leaves the default of 48 from CryptoAttribute::init.
TEST(JingleReader, KeyParamsLifetimeAndMasterKeyIdentifier) {
    struct Case {
        const char* keyParams;
        uint8_t lifetime;
    } const cases[] = {
        {"inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd", 48},
        {"inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd|2^20", 20},
        {"inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd|2^31|1:4", 31},
        {"inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd|1:4", 48},
    };
    for (const Case& c : cases) {
        SessionPtr back = readJingle(
            std::string(
                "<content name='a'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
                "<encryption required='1'><crypto tag='7' crypto-suite='F8_128_HMAC_SHA1_80' "
                "key-params='") +
            c.keyParams +
            "' session-params='UNENCRYPTED_SRTP KDR=1'/></encryption></description></content>");
        ASSERT_NE(back, nullptr);
        const RtpBlock& rtp = back->media->block.rtp;
        ASSERT_EQ(rtp.cryptoCount, 1) << c.keyParams;
        // Comes from required='1' on the encryption element.
        EXPECT_EQ(rtp.secure, 1);
        EXPECT_EQ(rtp.crypto[0].tag, 7u);
        EXPECT_EQ(rtp.crypto[0].suite, CRYPTO_F8_128_HMAC_SHA1_80);
        EXPECT_EQ(rtp.crypto[0].lifetime, c.lifetime) << c.keyParams;
        // Index 29 is the last of the 30 bytes, so the key was decoded to its end.
        EXPECT_EQ(rtp.crypto[0].keySalt[29], 29);
        // The session parameters are split at the space; the KDR entry next to this one does not
        // stop it from being read.
        EXPECT_EQ(rtp.crypto[0].unencryptedSrtp, 1);
        // The identifier is accepted in the text but not stored, so its length is 0 in all four
        // cases.
        EXPECT_EQ(rtp.crypto[0].mkiLength, 0);
    }
}

// Drives the reader by hand, without a parser, to see its state between calls.
TEST(JingleReader, TakeHandsOverOnceAndAbortResetsState) {
    Xmpp::Jingle::SessionDescriptionReader reader;
    EXPECT_EQ(reader.takeSessionDescription(), nullptr);
    // An array cannot have zero elements, so one is declared and a count of 0 is passed with it.
    Xml::XmlAttribute none[1];
    // Names come with explicit lengths; 17 is the length of the namespace text.
    reader.startElement("urn:xmpp:jingle:1", 17, "jingle", 6, none, 0);
    reader.startElement(nullptr, 0, "content", 7, none, 0);
    EXPECT_EQ(reader.state(), 3u);
    reader.parseAborted();
    // Aborting resets the parse state but keeps what was read so far, as the one media below
    // shows.
    EXPECT_EQ(reader.state(), 0u);
    SessionPtr taken(reader.takeSessionDescription());
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(SessionDescription::visitMedia(taken.get(), nullptr), 1u);
    // The first take handed over ownership, so a second one has nothing to give and the
    // description is freed once, by the SessionPtr.
    EXPECT_EQ(reader.takeSessionDescription(), nullptr);
}

}  // namespace

namespace {

TEST(JingleDescription, MaskingForPrintingHidesEveryKey) {
    SessionPtr d = SdescTest::makeTwoContentDescription();
    std::string xml = writeJingle(d.get());
    // Both secrets have to be in the text beforehand, or their absence after masking would prove
    // nothing.
    ASSERT_NE(xml.find("AQIDBAUG"), std::string::npos);
    ASSERT_NE(xml.find("pwd='pwv'"), std::string::npos);
    // Two keys and the two ICE passwords.
    EXPECT_EQ(Xmpp::Jingle::maskKeysForPrinting(&xml[0], xml.size()), 4u);
    EXPECT_NE(xml.find("pwd='***'"), std::string::npos);
    EXPECT_EQ(xml.find("AQIDBAUG"), std::string::npos);
    EXPECT_EQ(xml.find("ZGVmZ2hp"), std::string::npos);
    // 40 asterisks stand for the 40 characters of the key, so the length is unchanged, and the
    // lifetime after the bar stays readable. The key without a lifetime is masked up to its
    // closing quote.
    EXPECT_NE(xml.find("inline:****************************************|2^31\""),
              std::string::npos);
    EXPECT_NE(xml.find("inline:****************************************\""), std::string::npos);
}

}  // namespace
