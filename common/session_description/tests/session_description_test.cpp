/*
 * Checks the data model behind the SDP code: media with their candidate tables, codec lists and
 * per-kind blocks, whole sessions, and crypto attributes. Most tests build objects through the
 * static create, add and clone functions and then read the fields directly. Objects linked into a
 * session are left to its SessionPtr, while a media or codec that stands alone is destroyed by the
 * test that made it.
 */
#include "common/session_description/session_description.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/session_description/tests/sdesc_support.h"

namespace {

using SdescTest::SessionPtr;

// A session without media counts as enabled, since no media lacks a candidate. The first argument
// of addCandidate after the media is the component: 2 is not enough for the media to pass, 1 is.
TEST(SessionDescription, IceEnabledNeedsRtpCandidatesOnEveryMedia) {
    SessionPtr d(SessionDescription::create());
    EXPECT_TRUE(SessionDescription::isIceEnabled(d.get()));
    MediaDescription* m = MediaDescription::create();
    SessionDescription::addMedia(d.get(), m);
    IceCandidate c = SdescTest::candidate("1", "10.0.0.1", 1000, CANDIDATE_HOST, 1);
    ASSERT_TRUE(MediaDescription::addCandidate(m, 2, &c));
    EXPECT_FALSE(SessionDescription::isIceEnabled(d.get()));
    ASSERT_TRUE(MediaDescription::addCandidate(m, 1, &c));
    EXPECT_TRUE(SessionDescription::isIceEnabled(d.get()));
}

// Fills the RTP table to its limit of 16, then tries one more. Component 3 is refused as well.
TEST(SessionDescription, CandidateTablesRefuseTheSeventeenth) {
    MediaDescription* m = MediaDescription::create();
    IceCandidate c = SdescTest::candidate("f", "10.0.0.1", 1000, CANDIDATE_HOST, 1);
    for (uint32_t i = 0; i < MEDIA_MAX_CANDIDATES; ++i) {
        // Each entry gets its own port, 1000 to 1015. The candidate is stored by value, so the one
        // local can be reused.
        c.port = uint16_t(1000 + i);
        ASSERT_TRUE(MediaDescription::addCandidate(m, 1, &c));
    }
    c.port = 9999;
    EXPECT_FALSE(MediaDescription::addCandidate(m, 1, &c));
    EXPECT_FALSE(MediaDescription::addCandidate(m, 3, &c));
    EXPECT_EQ(m->rtpCandidateCount, 16u);
    // The last slot still holds 1015, so the refused candidate with port 9999 did not overwrite
    // it.
    EXPECT_EQ(m->rtpCandidates[15].port, 1015);
    MediaDescription::destroy(m);
}

TEST(MediaDescription, SetMediaKindAppliesDefaultsAndKeepsTheMid) {
    MediaDescription* m = MediaDescription::create();
    EXPECT_EQ(m->m_canary, 0xBEEFu);
    MediaDescription::setMediaKind(m, MEDIA_KIND_APPLICATION_SHARING);
    EXPECT_STREQ(m->mid, "1");
    // Changes the block before the switch, so the checks that follow see defaults written by
    // setMediaKind and not leftovers of a fresh media.
    m->block.appSharing.role = 1;
    MediaDescription::setMediaKind(m, MEDIA_KIND_RTP);
    EXPECT_STREQ(m->mid, "1");
    EXPECT_EQ(m->block.rtp.send, 1);
    EXPECT_EQ(m->block.rtp.receive, 1);
    EXPECT_EQ(m->block.rtp.cryptoCount, 0);
    // The number is stored in protocolKind exactly as given.
    MediaDescription::setMediaKind(m, 42);
    EXPECT_EQ(m->protocolKind, 42u);
    MediaDescription::destroy(m);
}

// The first half checks that an RTP media is copied in depth, the second that only the part of the
// block used by the kind is copied.
TEST(MediaDescription, CloneCopiesTheBlockOfItsKindOnly) {
    SessionPtr d = SdescTest::makeTwoContentDescription();
    const MediaDescription* audio = d->media;
    MediaDescription* copy = MediaDescription::clone(audio, false);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->block.rtp.cryptoCount, 2);
    EXPECT_TRUE(CryptoAttribute::equals(&copy->block.rtp.crypto[1], &audio->block.rtp.crypto[1]));
    EXPECT_STREQ(copy->block.rtp.ssrc[0].cname, "cname<a>");
    EXPECT_EQ(copy->block.rtp.headerExtensions[1].type, HDREXT_ABS_SEND_TIME);
    EXPECT_EQ(std::memcmp(copy->block.rtp.fingerprint, audio->block.rtp.fingerprint, 32), 0);
    // With a null visitor, visitCodecs only counts the codecs.
    EXPECT_EQ(MediaDescription::visitCodecs(copy, nullptr), 3u);
    EXPECT_NE(copy->codecs, audio->codecs);
    // The source is followed by a video media, but the copy stands alone and therefore has to be
    // destroyed here.
    EXPECT_EQ(copy->next, nullptr);
    MediaDescription::destroy(copy);

    MediaDescription* message = MediaDescription::create();
    MediaDescription::setMediaKind(message, MEDIA_KIND_MESSAGE_SESSION);
    // Bytes beyond the kind's block must not travel.
    std::memset(&message->block, 0x5A, sizeof(message->block));
    message->block.message.acceptTypes = ACCEPT_TEXT_PLAIN | ACCEPT_TEXT_HTML;
    MediaDescription* messageCopy = MediaDescription::clone(message, false);
    EXPECT_EQ(messageCopy->block.message.acceptTypes, ACCEPT_TEXT_PLAIN | ACCEPT_TEXT_HTML);
    EXPECT_EQ(messageCopy->block.rtp.rtcpPort, 0);
    MediaDescription::destroy(message);
    MediaDescription::destroy(messageCopy);
}

// Returning true from visit asks removeCodecs to unlink that codec.
class RemoveFirstAndLast : public ModifyingMediaCodecVisitor {
public:
    bool visit(MediaCodec* codec) override {
        return codec->payloadType == 0 || codec->payloadType == 101;
    }
};

TEST(MediaDescription, RemoveCodecsUnlinksWhatTheVisitorNames) {
    SessionPtr d = SdescTest::makeTwoContentDescription();
    MediaDescription* audio = d->media;
    RemoveFirstAndLast visitor;
    // The result counts the codecs visited, not those removed: three are visited, two are
    // unlinked, and payload type 111 is left as the only entry.
    EXPECT_EQ(MediaDescription::removeCodecs(audio, &visitor), 3u);
    ASSERT_NE(audio->codecs, nullptr);
    EXPECT_EQ(audio->codecs->payloadType, 111);
    EXPECT_EQ(audio->codecs->next, nullptr);
}

TEST(MediaDescription, FindersReturnTheFirstMatch) {
    SessionPtr d = SdescTest::makeTwoContentDescription();
    const MediaDescription* video = d->media->next;
    EXPECT_EQ(MediaDescription::findCodec(video, CODEC_VP8, 90000)->payloadType, 100);
    // The clock rate is part of the match, so VP8 at 8000 finds nothing although VP8 at 90000
    // exists.
    EXPECT_EQ(MediaDescription::findCodec(video, CODEC_VP8, 8000), nullptr);
    EXPECT_EQ(MediaDescription::findCodecByPayloadType(video, 97)->kind, CODEC_H264);
    EXPECT_EQ(MediaDescription::findCodecByPayloadType(video, 98), nullptr);
    // Serves only as a pattern. Its payload type 120 differs from the 97 that is found, so payload
    // types are not compared, while the packetization mode is. It never joins a media, so the test
    // destroys it.
    MediaCodec* wanted = SdescTest::codec(120, "H264");
    wanted->params.h264.profile = 1;
    wanted->params.h264.packetizationMode = 1;
    EXPECT_EQ(MediaDescription::findMatchingCodec(video, wanted)->payloadType, 97);
    wanted->params.h264.packetizationMode = 0;
    EXPECT_EQ(MediaDescription::findMatchingCodec(video, wanted), nullptr);
    MediaCodec::destroy(wanted);
    EXPECT_EQ(MediaDescription::findHeaderExtension(d->media, HDREXT_ABS_SEND_TIME)->id, 3u);
    EXPECT_EQ(MediaDescription::findHeaderExtension(d->media, HDREXT_MULTIPLEX_ID), nullptr);
}

TEST(SessionDescription, CloneIsDeepAndKeepsOrder) {
    SessionPtr d = SdescTest::makeTwoContentDescription();
    SessionPtr copy(SessionDescription::clone(d.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(SessionDescription::visitMedia(copy.get(), nullptr), 2u);
    EXPECT_NE(copy->media, d->media);
    EXPECT_EQ(copy->media->mediaType, MEDIA_TYPE_AUDIO);
    EXPECT_EQ(copy->media->next->mediaType, MEDIA_TYPE_VIDEO);
    EXPECT_EQ(copy->bandwidth, 2048000u);
    // Comparing the written text covers many fields at once. Keys and passwords are masked in that
    // text, so a difference in them would not show here.
    EXPECT_EQ(SdescTest::writeSdp(copy.get()), SdescTest::writeSdp(d.get()));
}

TEST(CryptoAttribute, EqualsLooksAtEverySaltByte) {
    CryptoAttribute a = SdescTest::crypto(1, CRYPTO_AES_CM_128_HMAC_SHA1_80, 7);
    CryptoAttribute b = a;
    EXPECT_TRUE(CryptoAttribute::equals(&a, &b));
    // Flipping one bit of byte 29 must be enough to make the attributes unequal.
    b.keySalt[29] ^= 1;
    EXPECT_FALSE(CryptoAttribute::equals(&a, &b));
    CryptoAttribute c;
    CryptoAttribute::init(&c);
    // The default lifetime of 48 is the exponent that SDP shows as |2^48, and suite 0 is the null
    // suite.
    EXPECT_EQ(c.lifetime, 48);
    EXPECT_EQ(c.suite, 0u);
}

// The table pairs a suite and the withSuite flag with the full expected text. An unknown suite is
// named by its number, and without the suite the text is empty and the length 0.
TEST(CryptoAttribute, FormatNamesTheSuiteAndNeverTheKey) {
    struct Case {
        uint32_t suite;
        bool withSuite;
        const char* expected;
    } const cases[] = {
        {CRYPTO_AES_CM_128_HMAC_SHA1_80, true, "SRTP_AES_128_CM_SHA1_80"},
        {CRYPTO_AES_CM_128_HMAC_SHA1_32, true, "SRTP_AES_128_CM_SHA1_32"},
        {CRYPTO_F8_128_HMAC_SHA1_80, true, "SRTP_F8_128_HMAC_SHA1_80"},
        {9, true, "unknown suite 9"},
        {CRYPTO_AES_CM_128_HMAC_SHA1_80, false, ""},
    };
    for (const Case& c : cases) {
        CryptoAttribute a = SdescTest::crypto(1, c.suite, 'A');
        char text[64];
        size_t n = CryptoAttribute::format(text, sizeof(text), &a, c.withSuite);
        EXPECT_STREQ(text, c.expected);
        EXPECT_EQ(n, std::strlen(c.expected));
    }
    char small[5];
    CryptoAttribute a = SdescTest::crypto(1, CRYPTO_AES_CM_128_HMAC_SHA1_80, 'A');
    // Five bytes hold four characters and the terminator, and the result counts the characters
    // stored.
    EXPECT_EQ(CryptoAttribute::format(small, sizeof(small), &a, true), 4u);
    EXPECT_STREQ(small, "SRTP");
}

}  // namespace
