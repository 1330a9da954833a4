// The root's children whose tags the reader reads itself (setReadsChildTags):
// every document, in any chunking, must give the events, the failure, its
// code and its place in the document that the reader gives without it.
#include <expat.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/xml_parser.h"

// Named: the tests of the module are compiled together.
namespace xml_child_tags_test {

// A null ns gives {-} and an empty one gives {}, so the log tells an element without a namespace
// from one whose namespace has no text. The given lengths decide where both parts end, so a wrong
// length shows in the string.
std::string expanded(const char* ns, int nsLength, const char* name, int nameLength) {
    std::string s = ns ? "{" + std::string(ns, static_cast<size_t>(nsLength)) + "}" : "{-}";
    return s + std::string(name, static_cast<size_t>(nameLength));
}

// Names and values must end with a NUL, as expat's do.
std::string terminated(const char* text, int length) {
    // Reads the byte just past the text, which the caller may do only because a terminator is
    // promised there. The marker goes into the event string, so a terminator missing in one mode
    // alone makes the two logs differ.
    return text[length] == '\0' ? "" : "(no NUL)";
}

class EventLog : public Xml::XmlParserClient {
public:
    std::vector<std::string> events;
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int count) override {
        std::string e =
            "start " + expanded(ns, nsLength, name, nameLength) + terminated(name, nameLength);
        for (int i = 0; i < count; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            e += " " + expanded(a.ns, a.nsLength, a.name, a.nameLength) +
                 terminated(a.name, a.nameLength) + "=" +
                 std::string(a.value, static_cast<size_t>(a.valueLength)) +
                 terminated(a.value, a.valueLength);
        }
        events.push_back(e);
    }
    // Runs of text are compared whole: they may be split differently.
    void characters(const char* text, int length) override {
        // rfind with position 0 can match only at the start, so it is a prefix test. Two calls
        // with he and llo become one event, text hello; an element event between them ends the
        // run.
        if (!events.empty() && events.back().rfind("text ", 0) == 0)
            events.back().append(text, static_cast<size_t>(length));
        else
            events.push_back("text " + std::string(text, static_cast<size_t>(length)));
    }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        events.push_back("end " + expanded(ns, nsLength, name, nameLength));
    }
    // Logged like the other events, so that its place among them is compared too.
    void endDocument() override { events.push_back("end of document"); }
    void parseAborted() override {}
};

struct Outcome {
    std::vector<std::string> events;
    bool ok = true;
    int code = 0;
    // Set when a chunk with bytes fails. It stays -1 for a sound document and also when only the
    // final empty chunk fails, since no offset is asked for there.
    long index = -1;  // of the fault, in the document
    Xml::XmlLimitFailure limit = Xml::XmlLimitFailure::None;
};

// The document fed in the chunks that end at cuts (ascending), then a final
// empty chunk.
Outcome read(const std::string& doc, const std::vector<size_t>& cuts, bool childTags,
             const Xml::XmlLimits& limits) {
    // Declared before the parser and so destroyed after it: the client pointer the parser holds
    // stays valid for as long as the parser lives.
    EventLog log;
    Xml::XmlParser parser;
    parser.setClient(&log);
    parser.setLimits(limits);
    parser.setReadsChildTags(childTags);
    Outcome out;
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    // The end of the document closes the last piece. Without cuts it is the only end, and the
    // document goes in whole.
    ends.push_back(doc.size());
    for (size_t end : ends) {
        // A cut that goes backwards or past the end is passed over, as it would give a negative
        // length or read outside the document. A cut equal to at feeds an empty chunk.
        if (end < at || end > doc.size()) continue;
        int offset = 0;
        out.ok =
            parser.parse(doc.data() + at, static_cast<int>(end - at), false, &out.code, &offset);
        if (!out.ok) {
            // The reader counts the offset from the start of the chunk. A fault 4 bytes into a
            // chunk that began at byte 10 is at index 14.
            out.index = static_cast<long>(at) + offset;
            break;
        }
        at = end;
    }
    // Ends the document in a call of its own, so an element still open is reported here. A
    // document that has already failed is not continued, which keeps the code of its first fault.
    if (out.ok) out.ok = parser.parse(nullptr, 0, true, &out.code);
    if (out.ok) out.code = 0;
    out.limit = parser.limitFailure();
    out.events = log.events;
    return out;
}

// The run with the setting off is the reference; the expected result is not written down anywhere.
// Both runs use the same cuts and limits, so the setting is the only difference between them.
void expectSame(const std::string& doc, const std::vector<size_t>& cuts,
                const Xml::XmlLimits& limits, const std::string& how) {
    Outcome expected = read(doc, cuts, false, limits);
    Outcome got = read(doc, cuts, true, limits);
    EXPECT_EQ(got.events, expected.events) << how << "\n" << doc;
    EXPECT_EQ(got.ok, expected.ok) << how << "\n" << doc;
    EXPECT_EQ(got.code, expected.code) << how << "\n" << doc;
    EXPECT_EQ(got.index, expected.index) << how << "\n" << doc;
    EXPECT_EQ(got.limit, expected.limit) << how << "\n" << doc;
}

// The default namespace makes an unprefixed child {jabber:client}iq and so on. The root is left
// open here: unless the children close it, the final empty chunk fails, and that failure has to
// agree in both modes too.
const char kOpen[] =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";

// Children of a stream: plain ones, ones left to expat, and faults in
// either.
const char* const kChildren[] = {
    // Plain.
    ("<iq type='result' id='r1' from='svc@example.com'><query xmlns='urn:q'><v n='1'>text</v>"
     "</query></iq>"),
    "<iq/><iq type='get' id=\"x\"/><iq a='1' /><presence\n\tfrom='a@b/c'\r\n></presence >",
    "<message to = 'a@b' type= \"chat\"><body>hi &amp; bye</body><x y='1'/></message>",
    "<iq a=\"it's\" b='say \"hi\"' c='x>y' d='' e='/'><q z='>'>more > text</q></iq>",
    "<a_b-c.d e_f-g.h='1'><x><y><z/></y></x></a_b-c.d><Z9 _='_'></Z9>",
    "<iq id='1'></iq>\n <iq id='2'><p/></iq>\r\n<iq id='3'><p>t</p></iq> ",
    // Left to expat: references, prefixes, declarations, other text.
    "<iq v='&amp;'/><iq xml:lang='en'/><iq xmlns='jabber:client'/><m:iq xmlns:m='u'/>",
    "<message from='j\xc3\xbclia@x'><body>\xc3\xa9</body></message><iq v='\t'/>",
    "<iq>only text</iq><iq><p/>tail</iq><iq>\r</iq><iq><p/>]]</iq>",
    "<iq><![CDATA[</iq><iq>]]></iq><iq><!-- </iq> --></iq><iq><?pi </iq>?></iq>",
    "<!-- between --><?pi x?><iq><p xmlns:q='u' q:a='1'/></iq>",
    "text <![CDATA[x>y<iq a='1'/>z>]]> more<iq/><!-- <iq> --><?p <iq/>?>",
    "<iq xmlnsx='1' xml='2'/><iq xmlns:p='u' p:a='1'/>",
    // Faults.
    "<iq a='1' a='2'/>",
    "<iq a='1'b='2'/>",
    "<iq a=1/>",
    "<iq a='<'/>",
    "<1iq/>",
    "<iq a/>",
    "<iq/ >",
    "<iq></message>",
    "<iq><a></b></iq>",
    "<iq><a></iq></iq>",
    "<iq><a></iq>",
    "<iq><p:x/></iq>",
    "<iq><x xmlns:p=''/></iq>",
    "<iq><x a='1' a='1'/></iq>",
    "<iq>]]></iq>",
    "<iq><x>&bad;</x></iq>",
    "<iq>\xff</iq>",
    "<iq a='\xc3'/>",
    "<iq><a b='x' c></a></iq>",
    "</stream:stream>",
    "</stream:stream><iq/>",
    "<iq></iq></stream:stream>",
};

// For a document of 4 bytes this makes 5 comparisons: whole, cut at 1, at 2 and at 3, then all
// three cuts at once. Each comparison reads the document twice, so the cost grows with the square
// of the length; keep the documents short.
void expectSameInEveryChunking(const std::string& doc, const Xml::XmlLimits& limits) {
    expectSame(doc, {}, limits, "whole");
    for (size_t cut = 1; cut < doc.size(); ++cut) expectSame(doc, {cut}, limits, "two chunks");
    std::vector<size_t> bytes;
    for (size_t cut = 1; cut < doc.size(); ++cut) bytes.push_back(cut);
    expectSame(doc, bytes, limits, "byte by byte");
}

TEST(XmlChildTags, EveryChildReadsAsTheReaderReadsItWithoutThem) {
    for (const char* children : kChildren) {
        // The extra child after the tested ones shows whether the reader is in the right state
        // once they are read. After a fault it must stay out of both logs alike.
        std::string doc = std::string(kOpen) + children + "<iq id='after'><p/></iq>";
        expectSameInEveryChunking(doc, Xml::XmlLimits());
    }
}

TEST(XmlChildTags, LimitsAndDocumentsWithoutTheChildLevelReadTheSame) {
    Xml::XmlLimits shallow;
    // The root is at depth 1 and iq at 2, so both fit; the p inside the first iq is at 3 and stops
    // the parse.
    shallow.maxDepth = 2;
    Xml::XmlLimits rootOnly;
    // Here the first child itself is already too deep, so the limit strikes on a tag of the child
    // level.
    rootOnly.maxDepth = 1;
    Xml::XmlLimits shortTokens;
    // Shorter than the root's start tag and than the second stanza, which has 37 bytes. A document
    // may therefore pass whole and fail when a cut leaves one of those tags open; the two modes
    // must agree at each cut.
    shortTokens.maxOpenTokenBytes = 24;
    shortTokens.refuseDoctype = true;
    const std::string stanzas = "<iq id='1'><p/></iq><iq id='2' v='0123456789abcdefghij'/>";
    // The documents vary what surrounds the children: an XML declaration, a byte order mark, a
    // refused doctype, a root without children, elements after the root has closed, and no common
    // root at all. The ATTLIST one gives iq an attribute that its tag does not contain, which must
    // be reported either way.
    struct Case {
        std::string doc;
        Xml::XmlLimits limits;
    } cases[] = {
        {std::string(kOpen) + stanzas, shallow},
        {std::string(kOpen) + stanzas, rootOnly},
        {std::string(kOpen) + stanzas + "<iq v='" + std::string(40, 'x') + "'/>", shortTokens},
        {"<?xml version='1.0' encoding='UTF-8'?>" + std::string(kOpen) + stanzas, shortTokens},
        {"\xef\xbb\xbf<r>" + stanzas + "</r>", Xml::XmlLimits()},
        {"<!DOCTYPE r><r>" + stanzas + "</r>", shortTokens},
        {"<!DOCTYPE r [<!ATTLIST iq d CDATA 'default'>]><r>" + stanzas + "</r>", Xml::XmlLimits()},
        {"<r>" + stanzas + "</r>" + stanzas, Xml::XmlLimits()},
        {"<r/>", Xml::XmlLimits()},
        {"<r><iq v='" + std::string(300, 'x') + "' w='1'>" + stanzas + "</iq>" + stanzas + "</r>",
         Xml::XmlLimits()},
        {stanzas, Xml::XmlLimits()},
    };
    for (const Case& c : cases) expectSameInEveryChunking(c.doc, c.limits);
}

// A reset inside a callback takes effect when the chunk is parsed, with
// the children read here as without them; the next document starts fresh.
class ResettingLog : public EventLog {
public:
    // Must be set before the first parse, because startElement uses it without a test when it
    // meets success.
    Xml::XmlParser* parser = nullptr;
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int count) override {
        EventLog::startElement(ns, nsLength, name, nameLength, attributes, count);
        // The start is logged before the reset, so success is in the log whichever way the reset
        // works.
        if (Xml::nameIs(name, nameLength, "success")) parser->reset();
    }
};

TEST(XmlChildTags, ResetInsideAChildTakesEffectAfterTheChunk) {
    const std::string first = std::string(kOpen) + "<success/><iq id='1'/>";
    const std::string second = std::string(kOpen) + "<iq id='2'><p/></iq>";
    // Indexed by the setting: logs[0] without the children's tags read here, logs[1] with them.
    std::vector<std::string> logs[2];
    for (int childTags = 0; childTags < 2; ++childTags) {
        Xml::XmlParser parser;
        ResettingLog log;
        log.parser = &parser;
        parser.setClient(&log);
        parser.setReadsChildTags(childTags == 1);
        // The chunk goes on after success, so the iq behind it still belongs to the document being
        // left.
        EXPECT_TRUE(parser.parse(first.data(), static_cast<int>(first.size()), false));
        EXPECT_TRUE(parser.parse(second.data(), static_cast<int>(second.size()), false));
        logs[childTags] = log.events;
    }
    EXPECT_EQ(logs[1], logs[0]);
    // back() on an empty vector is undefined, so the test stops here if nothing was logged.
    ASSERT_FALSE(logs[0].empty());
    // The second document leaves its root open, so its last event is the end of its iq, named by
    // the default namespace of its own root.
    EXPECT_EQ(logs[0].back(), "end {jabber:client}iq");
}

}  // namespace xml_child_tags_test
