/*
 * Builds session description fixtures and moves them between the in-memory form, Jingle XML and
 * SDP text. Small builders return addresses, codecs, candidates and crypto entries, and
 * makeTwoContentDescription combines them into an audio and a video section held by a SessionPtr,
 * which destroys the description when it goes out of scope. readJingle feeds XML through the
 * parser into the reader and takes the resulting description, while writeJingle and writeSdp go
 * the other way into fixed-size buffers. Tests compare the written text or count pieces of it with
 * occurrences.
 */
#include "common/session_description/tests/sdesc_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/session_description/jingle_description.h"
#include "common/session_description/sdp.h"
#include "common/xml/xml_parser.h"

namespace SdescTest {

IpAddress address(const char* text) {
    IpAddress a;
    // Text that does not parse yields an explicitly invalid address rather than a test failure, so
    // a mistyped literal shows up only later, in the values a test compares.
    if (!ip_address_parse(&a, text, std::strlen(text))) ip_address_set_invalid(&a);
    return a;
}

// Returns a raw pointer that the caller must pass on; makeTwoContentDescription hands each one to
// MediaDescription::addCodec.
MediaCodec* codec(uint8_t payloadType, const char* name, uint32_t clockRate, uint32_t channels) {
    MediaCodec* c = MediaCodec::create(payloadType);
    MediaCodec::setTypeByName(c, name, std::strlen(name));
    // Zero means "not given" for both numbers. The overrides run after setTypeByName, so a given
    // value wins over whatever that call has put there.
    if (clockRate) c->clockRate = clockRate;
    if (channels) c->channels = channels;
    return c;
}

IceCandidate candidate(const char* foundation, const char* ip, uint16_t port, uint32_t type,
                       uint32_t priority) {
    IceCandidate c;
    std::memset(&c, 0, sizeof(c));
    // strncpy adds no terminator when the source fills the count. Copying one byte less than the
    // field holds, into memory just zeroed, leaves the last byte as the terminator; a longer
    // foundation is cut.
    std::strncpy(c.foundation, foundation, sizeof(c.foundation) - 1);
    c.address = address(ip);
    c.port = port;
    c.type = type;
    c.priority = priority;
    // Host candidates have no related address, so it starts out marked invalid; a caller building
    // a reflexive candidate sets relatedAddress and relatedPort afterwards.
    ip_address_set_invalid(&c.relatedAddress);
    return c;
}

CryptoAttribute crypto(uint32_t tag, uint32_t suite, uint8_t firstKeyByte) {
    CryptoAttribute c;
    CryptoAttribute::init(&c);
    c.tag = tag;
    c.suite = suite;
    // Key bytes count upwards from firstKeyByte, so two entries with different starts are easy to
    // tell apart: 100 gives 100, 101, 102 and so on. The cast wraps past 255 to 0.
    for (size_t i = 0; i < CRYPTO_KEY_SALT_SIZE; ++i) c.keySalt[i] = uint8_t(firstKeyByte + i);
    return c;
}

// Gives the two sections different settings on purpose, so that a writer or reader mixing them up
// changes the output. The raw section pointers are filled in first and then passed to
// SessionDescription::addMedia.
SessionPtr makeTwoContentDescription() {
    SessionPtr d(SessionDescription::create());
    d->bandwidth = 2048000;
    d->bundle = 1;

    MediaDescription* audio = MediaDescription::create();
    audio->mediaType = MEDIA_TYPE_AUDIO;
    MediaDescription::setMediaKind(audio, MEDIA_KIND_RTP);
    audio->creator = CREATOR_INITIATOR;
    // These four strings contain <, >, &, an apostrophe and a double quote, the characters XML has
    // predefined entities for. Written without escaping they would break the XML or change its
    // meaning.
    std::strcpy(audio->label, "audio<1>");
    std::strcpy(audio->mid, "a&0");
    std::strcpy(audio->iceUfrag, "uf'1");
    std::strcpy(audio->icePwd, "pw\"1");
    RtpBlock& ar = audio->block.rtp;
    ar.feedback = 1;
    ar.rtcpMux = 1;
    ar.rtcpReducedSize = 1;
    ar.bandwidth = 64000;
    ar.secure = 1;
    ar.crypto[0] = crypto(1, CRYPTO_AES_CM_128_HMAC_SHA1_80, 1);
    ar.crypto[1] = crypto(2, CRYPTO_AES_CM_128_HMAC_SHA1_32, 100);
    // The lifetime is an exponent: 31 stands for 2^31 packets, just as the SDP text "2^20" is read
    // back as 20. Only the second entry carries a lifetime and session flags, so both forms get
    // written.
    ar.crypto[1].lifetime = 31;
    ar.crypto[1].unencryptedSrtcp = 1;
    ar.crypto[1].unauthenticatedSrtp = 1;
    ar.cryptoCount = 2;
    ar.ssrc[0].ssrc = 1111;
    std::strcpy(ar.ssrc[0].cname, "cname<a>");
    std::strcpy(ar.ssrc[0].msid, "stream1");
    std::strcpy(ar.ssrc[0].msidTrack, "track1");
    std::strcpy(ar.ssrc[0].label, "lab");
    ar.ssrcCount = 1;
    // The initialisers are positional, so reordering the fields of HeaderExtension would silently
    // change these values.
    ar.headerExtensions[0] = {1, 1, 1, 0, HDREXT_AUDIO_LEVEL};
    ar.headerExtensions[1] = {3, 0, 0, 0, HDREXT_ABS_SEND_TIME};
    ar.headerExtensionCount = 2;
    ar.fingerprintHash = FINGERPRINT_SHA256;
    for (size_t i = 0; i < FINGERPRINT_DIGEST_SIZE; ++i) ar.fingerprint[i] = uint8_t(0xA0 + i);
    ar.setupRole = SETUP_ACTPASS;
    MediaDescription::addCodec(audio, codec(0, "PCMU"));
    MediaDescription::addCodec(audio, codec(111, "opus", 48000, 2));
    MediaCodec* dtmf = codec(101, "telephone-event");
    // Bit n stands for event n. 0x2FFF is 0x0FFF plus 0x2000, which leaves bit 12 clear, so the
    // set needs both a range and a single number when written as a list.
    dtmf->params.dtmf.events = 0x2FFF;  // 0-11, 13
    MediaDescription::addCodec(audio, dtmf);
    IceCandidate host = candidate("1", "192.0.2.10", 40000, CANDIDATE_HOST, 2130706431);
    host.generation = 2;
    // A separate flag is needed because 0 is a valid generation and cannot also mean "absent".
    host.generationPresent = 1;
    MediaDescription::addCandidate(audio, 1, &host);
    IceCandidate srflx = candidate("2", "198.51.100.7", 50000, CANDIDATE_SRFLX, 1694498815);
    srflx.relatedAddress = address("192.0.2.10");
    srflx.relatedPort = 40000;
    srflx.maxBandwidth = 512;
    MediaDescription::addCandidate(audio, 1, &srflx);
    // Component 2 is RTCP. Its priority is one below that of the RTP host candidate, since ICE
    // puts 256 minus the component number in the lowest byte: 255 for RTP, 254 here.
    IceCandidate rtcpHost = candidate("1", "192.0.2.10", 40001, CANDIDATE_HOST, 2130706430);
    MediaDescription::addCandidate(audio, 2, &rtcpHost);
    audio->address = host.address;
    audio->port = host.port;
    ar.rtcpPort = 40001;
    SessionDescription::addMedia(d.get(), audio);

    MediaDescription* video = MediaDescription::create();
    video->mediaType = MEDIA_TYPE_VIDEO;
    MediaDescription::setMediaKind(video, MEDIA_KIND_RTP);
    video->creator = CREATOR_RESPONDER;
    std::strcpy(video->label, "video");
    std::strcpy(video->mid, "v1");
    std::strcpy(video->iceUfrag, "ufv");
    std::strcpy(video->icePwd, "pwv");
    RtpBlock& vr = video->block.rtp;
    vr.bandwidth = 1500000;
    MediaCodec* h264 = codec(97, "H264");
    const char plid[] = "42e01f";
    // Lengths are passed explicitly: 16 for "profile-level-id" and 6 for the value, which leaves
    // out the terminating NUL of plid.
    MediaCodec::parseFmtpParameter(h264, "profile-level-id", 16, plid, 6);
    h264->params.h264.packetizationMode = 1;
    h264->feedbackFlags = RTCP_FB_NACK | RTCP_FB_NACK_PLI | RTCP_FB_CCM_FIR | RTCP_FB_GOOG_REMB;
    h264->xCapsCount = 1;
    h264->xCaps[0] = {1, 1280, 720, 30.0f};
    MediaDescription::addCodec(video, h264);
    MediaCodec* vp8 = codec(100, "VP8");
    // NACK and PLI are common to both video codecs, FIR and REMB belong to H264 alone and TMMBR to
    // VP8 alone, so feedback has to be handled per codec.
    vp8->feedbackFlags = RTCP_FB_NACK | RTCP_FB_NACK_PLI | RTCP_FB_CCM_TMMBR;
    MediaDescription::addCodec(video, vp8);
    IceCandidate vhost = candidate("3", "192.0.2.10", 40002, CANDIDATE_HOST, 2130706431);
    vhost.transport = CANDIDATE_TCP;
    MediaDescription::addCandidate(video, 1, &vhost);
    IceCandidate passive = candidate("4", "192.0.2.10", 9, CANDIDATE_HOST, 1);
    passive.transport = CANDIDATE_TCP_PASS;
    MediaDescription::addCandidate(video, 1, &passive);
    video->address = vhost.address;
    video->port = vhost.port;
    vr.rtcpPort = 40003;
    // Only the kind of hash is chosen here; unlike in the audio section, the digest bytes stay as
    // create() left them.
    vr.fingerprintHash = FINGERPRINT_SHA256;
    vr.setupRole = SETUP_PASSIVE;
    SessionDescription::addMedia(d.get(), video);
    return d;
}

SessionPtr readJingle(const std::string& inner, std::string* log) {
    std::string xml = "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s1'>" +
                      inner + "</jingle>";
    Xmpp::Jingle::SessionDescriptionReader reader;
    Xml::XmlParser parser;
    parser.setClient(&reader);
    // Google Test allows one stdout capture at a time, so readJingle must not be called while the
    // caller is capturing stdout itself.
    testing::internal::CaptureStdout();
    bool ok = parser.parse(xml.data(), int(xml.size()), true);
    std::string out = testing::internal::GetCapturedStdout();
    if (log) *log = out;
    // A failed parse marks the test as failed but does not stop it; the caller still receives
    // whatever the reader hands over.
    EXPECT_TRUE(ok) << xml;
    return SessionPtr(reader.takeSessionDescription());
}

std::string writeJingle(const SessionDescription* d) {
    std::vector<char> buffer(16384);
    // The string is built from the returned length, not up to a NUL. The buffer never grows, so a
    // much larger fixture needs a larger size here, and likewise in writeSdp.
    size_t n = Xmpp::Jingle::writeSessionDescriptionToBuffer(buffer.data(), buffer.size(), d);
    return std::string(buffer.data(), n);
}

std::string writeSdp(const SessionDescription* d) {
    std::vector<char> buffer(8192);
    size_t n = sdpWriteSessionDescription(buffer.data(), buffer.size(), d);
    return std::string(buffer.data(), n);
}

size_t occurrences(const std::string& text, const std::string& piece) {
    size_t n = 0;
    // The search resumes one character after the last match, so "aa" is found twice in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

}  // namespace SdescTest
