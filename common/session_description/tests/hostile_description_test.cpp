// Descriptions from a hostile peer: bounded in what they make us hold, and
// whatever they carry comes out of our writers as well-formed XML and as SDP
// without extra lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/session_description/jingle_description.h"
#include "common/session_description/sdp.h"
#include "common/session_description/tests/sdesc_support.h"
#include "common/xml/xml_parser.h"

namespace {

using SdescTest::SessionPtr;

// The description can be set even when ok is false: the cap tests look at what was kept from a
// refused text.
struct SdpResult {
    bool ok;
    std::string log;
    SessionPtr description;
};

// Feeds the text in one piece and captures stdout, since that is where the parser's complaints
// appear.
SdpResult parseHostileSdp(const std::string& text) {
    std::string scratch(8192, '\0');
    // The parser works in this buffer, so the buffer is declared first and outlives it.
    SdpParser parser(&scratch[0], scratch.size());
    testing::internal::CaptureStdout();
    // finish() is skipped when feed() already failed.
    bool ok = parser.feed(text.data(), text.size()) && parser.finish();
    std::string log = testing::internal::GetCapturedStdout();
    return {ok, log, SessionPtr(parser.take())};
}

// The session lines before the first media section; each test appends its own m= lines.
const char kHead[] = "v=0\r\no=- 1 2 IN IP4 10.0.0.1\r\ns=x\r\nt=0 0\r\n";

// N is deduced from the field, so the length check follows the real array size and a pointer
// cannot be passed by mistake.
template <size_t N>
void SdUtilCopy(char (&field)[N], const std::string& text) {
    // Strictly less, to leave room for the terminator copied below. A failure here leaves only
    // this helper, not the calling test.
    ASSERT_LT(text.size(), N);
    std::memcpy(field, text.c_str(), text.size() + 1);
}

// Walks the list, which makes it an independent check on the stored counter.
uint32_t mediaCount(const SessionDescription* d) {
    return SessionDescription::visitMedia(d, nullptr);
}

TEST(HostileSdp, MediaSectionsAreCapped) {
    std::string sdp = kHead;
    for (int i = 0; i < 20000; ++i) sdp += "m=audio 5004 RTP/AVP 0\r\n";
    SdpResult r = parseHostileSdp(sdp);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.description);
    EXPECT_EQ(mediaCount(r.description.get()), SESSION_MAX_MEDIA);
    // The counter has to agree with the walk above, so a refused section may not have raised it.
    EXPECT_EQ(r.description->mediaCount, SESSION_MAX_MEDIA);
    // Thousands of sections are over the cap, yet the log gets a single line for them.
    EXPECT_EQ(SdescTest::occurrences(r.log, "Too many media lines in received SDP\n"), 1u)
        << r.log.substr(0, 300);
}

TEST(HostileSdp, PayloadTypesPerMediaAreCapped) {
    std::string line = "m=audio 5004 RTP/AVP";
    // The numbers wrap at 128 because an RTP payload type has seven bits; 1000 entries therefore
    // repeat types.
    for (int i = 0; i < 1000; ++i) line += " " + std::to_string(i % 128);
    SdpResult r = parseHostileSdp(std::string(kHead) + line + "\r\n");
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.description && r.description->media);
    EXPECT_EQ(MediaDescription::visitCodecs(r.description->media, nullptr), MEDIA_MAX_CODECS);
    EXPECT_EQ(SdescTest::occurrences(r.log, "Too many payload types in received SDP media line\n"),
              1u);
    // Exactly the cap still parses.
    line = "m=audio 5004 RTP/AVP";
    // Exactly as many types as the cap allows, each different, must pass; one off in the limit
    // would show here.
    for (uint32_t i = 0; i < MEDIA_MAX_CODECS; ++i) line += " " + std::to_string(i);
    r = parseHostileSdp(std::string(kHead) + line + "\r\n");
    EXPECT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.description->media->codecCount, MEDIA_MAX_CODECS);
}

// Builds one audio content. Each payload type has a parameter child, so refusing a payload type
// also has to deal with the element nested in it.
std::string jingleContent(int payloadTypes) {
    std::string c =
        "<content creator='initiator' name='audio'>"
        "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>";
    for (int i = 0; i < payloadTypes; ++i) {
        c += "<payload-type id='" + std::to_string(i % 128) +
             "' name='PCMU' clockrate='8000'><parameter name='a' value='b'/></payload-type>";
    }
    return c + "</description></content>";
}

TEST(HostileJingle, ContentsAreCappedWithOneLine) {
    std::string inner;
    // Even an empty content takes up a place, so the cap is reached before the one with a codec.
    for (int i = 0; i < 50000; ++i) inner += "<content/>";
    inner += jingleContent(1);  // beyond the cap: not read at all
    std::string log;
    SessionPtr d = SdescTest::readJingle(inner, &log);
    ASSERT_TRUE(d);
    EXPECT_EQ(mediaCount(d.get()), SESSION_MAX_MEDIA);
    EXPECT_EQ(SdescTest::occurrences(log, "Too many contents received\n"), 1u);
    EXPECT_EQ(SdescTest::occurrences(log, "\n"), 1u)
        << "nothing else is printed for the refused contents";
    // The only payload type was in the last content, so a codec anywhere would mean that a refused
    // content had been read.
    for (const MediaDescription* m = d->media; m; m = m->next) EXPECT_EQ(m->codecCount, 0u);
}

TEST(HostileJingle, PayloadTypesAreCappedWithOneLine) {
    std::string log;
    SessionPtr d = SdescTest::readJingle(jingleContent(5000), &log);
    ASSERT_TRUE(d && d->media);
    EXPECT_EQ(MediaDescription::visitCodecs(d->media, nullptr), MEDIA_MAX_CODECS);
    EXPECT_EQ(SdescTest::occurrences(log, "Too many payload types received\n"), 1u);
    // Counting line ends shows that the parameter children of refused payload types print nothing
    // either.
    EXPECT_EQ(SdescTest::occurrences(log, "\n"), 1u) << log.substr(0, 400);
}

// Collects nothing; a parse only has to succeed.
class NullClient : public Xml::XmlParserClient {
public:
    void startElement(const char*, int, const char*, int, const Xml::XmlAttribute*, int) override {}
    void characters(const char*, int) override {}
    void endElement(const char*, int, const char*, int) override {}
    void endDocument() override {}
    void parseAborted() override {}
};

// Puts the contents under one root element, since two contents side by side are not a document on
// their own.
bool wellFormed(const std::string& inner) {
    const std::string xml = "<jingle xmlns='urn:xmpp:jingle:1'>" + inner + "</jingle>";
    NullClient client;
    Xml::XmlParser parser;
    parser.setClient(&client);
    return parser.parse(xml.data(), int(xml.size()), true);
}

struct TextCase {
    const char* what;
    std::string text;     // put into label, mid, cname, msid and a parameter
    std::string written;  // how the writers render it
};

// Each byte of a bad sequence becomes its own U+FFFD: the three bytes ED A0 80 give three, the two
// left of a truncated sequence give two. U+FFFE is correctly encoded but not an XML character, so
// its three bytes go the same way. Valid text passes unchanged.
TEST(HostileTexts, WritersEmitOnlyXmlCharactersAndValidUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    // The literals below are split after \x1b because a following b would be read as another hex
    // digit.
    const TextCase cases[] = {
        {"escape character",
         "a\x1b"
         "b",
         "a" + fffd + "b"},
        {"unpaired surrogate", "x\xED\xA0\x80y", "x" + fffd + fffd + fffd + "y"},
        {"overlong slash", "\xC0\xAF", fffd + fffd},
        {"truncated sequence", "ok\xE2\x82", "ok" + fffd + fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"U+FFFE", "\xEF\xBF\xBE", fffd + fffd + fffd},
        {"valid non-ASCII", "caf\xC3\xA9 \xF0\x9F\x8E\xA5", "caf\xC3\xA9 \xF0\x9F\x8E\xA5"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        SessionPtr d = SdescTest::makeTwoContentDescription();
        MediaDescription* m = d->media;
        // One text takes three routes: label and mid end up in attributes, cname in element text,
        // and the label is also written as an SDP line.
        SdUtilCopy(m->label, c.text);
        SdUtilCopy(m->mid, c.text);
        SdUtilCopy(m->block.rtp.ssrc[0].cname, c.text);
        const std::string xml = SdescTest::writeJingle(d.get());
        EXPECT_TRUE(wellFormed(xml)) << xml;
        EXPECT_NE(xml.find("name='" + c.written + "'"), std::string::npos) << xml;
        EXPECT_NE(xml.find("mid='" + c.written + "'"), std::string::npos);
        EXPECT_NE(xml.find("<cname>" + c.written + "</cname>"), std::string::npos);
        const std::string sdp = SdescTest::writeSdp(d.get());
        EXPECT_NE(sdp.find("a=label:" + c.written + "\r\n"), std::string::npos) << sdp;
    }
}

TEST(HostileTexts, LineEndsFromXmlDoNotStartSdpLines) {
    SessionPtr d = SdescTest::makeTwoContentDescription();
    // CR and LF are replaced one by one, hence the two U+FFFD expected below; the rest of the text
    // stays on the label's own line.
    std::strcpy(d->media->label, "x\r\na=ice-pwd:evil");
    const std::string sdp = SdescTest::writeSdp(d.get());
    EXPECT_EQ(sdp.find("\r\na=ice-pwd:evil"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=label:x\xEF\xBF\xBD\xEF\xBF\xBD"
                       "a=ice-pwd:evil\r\n"),
              std::string::npos);
}

// A credential is refused rather than repaired; one that XML can carry as it
// is (quotes included) is written escaped.
TEST(HostileTexts, IceCredentialsThatXmlCannotCarryAreLeftOut) {
    SessionPtr d = SdescTest::makeTwoContentDescription();
    std::strcpy(d->media->icePwd,
                "pw\x01"
                "d");
    std::strcpy(d->media->iceUfrag, "u'f");
    const std::string xml = SdescTest::writeJingle(d.get());
    EXPECT_TRUE(wellFormed(xml));
    // The password is left empty as a whole, while the apostrophe in ufrag is escaped because the
    // attribute is quoted with apostrophes.
    EXPECT_NE(xml.find("pwd='' ufrag='u&apos;f'"), std::string::npos) << xml;
}

TEST(HostileTexts, DumpsMaskIcePasswordsAndKeys) {
    SessionPtr d = SdescTest::makeTwoContentDescription();
    std::strcpy(d->media->icePwd, "SecretPassword1234567890");
    // The SDP writer masks the password itself. The Jingle text carries the real one and has to go
    // through maskKeysForPrinting before it is shown.
    std::string sdp = SdescTest::writeSdp(d.get());
    EXPECT_EQ(sdp.find("SecretPassword"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=ice-pwd:********\r\n"), std::string::npos) << sdp;
    // A refused SDP line is echoed after masking; so is a Jingle dump.
    std::string echo = "Bad media level attribute 'ice-pwd:SecretPassword'";
    // The return value is the number of secrets masked.
    EXPECT_EQ(Xmpp::Jingle::maskKeysForPrinting(&echo[0], echo.size()), 1u);
    EXPECT_EQ(echo.find("Secret"), std::string::npos) << echo;
    std::string xml = SdescTest::writeJingle(d.get());
    Xmpp::Jingle::maskKeysForPrinting(&xml[0], xml.size());
    EXPECT_EQ(xml.find("SecretPassword"), std::string::npos) << xml;
    std::string quoted = "<transport pwd=\"abc\" ufrag=\"u\"/>";
    EXPECT_EQ(Xmpp::Jingle::maskKeysForPrinting(&quoted[0], quoted.size()), 1u);
    // Masking works in place and keeps the length, so "abc" becomes three asterisks; double quotes
    // are recognised as well as single ones.
    EXPECT_EQ(quoted, "<transport pwd=\"***\" ufrag=\"u\"/>");
}

}  // namespace
