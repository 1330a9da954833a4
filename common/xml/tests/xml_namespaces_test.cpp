// The reader resolves namespaces itself: every document must give the same
// events, and fail with the same code, as expat reading it with its own
// namespace processing (the oracle here).
#include <expat.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/xml/xml_parser.h"

namespace {

// Null and empty namespaces print differently, {-} and {}, so a reader that mixed them up would
// not match the oracle.
std::string expanded(const char* ns, int nsLength, const char* name, int nameLength) {
    std::string s = ns ? "{" + std::string(ns, static_cast<size_t>(nsLength)) + "}" : "{-}";
    return s + std::string(name, static_cast<size_t>(nameLength));
}

// expat's "uri local" names in the same form.
std::string expanded(const char* name) {
    // The first space is the separator: a namespace that itself contains a space is refused, as
    // the u v cases below show. The name "u b" becomes {u}b, and b alone becomes {-}b.
    const char* space = std::strchr(name, ' ');
    if (!space) return "{-}" + std::string(name);
    return "{" + std::string(name, static_cast<size_t>(space - name)) + "}" +
           std::string(space + 1);
}

// Shared by the reader's log and the oracle's, so both join text by one rule. They may break a run
// at different places, and only the joined text has to agree.
void addText(std::vector<std::string>* events, const char* text, int length) {
    if (!events->empty() && events->back().rfind("text ", 0) == 0)
        events->back().append(text, static_cast<size_t>(length));
    else
        events->push_back("text " + std::string(text, static_cast<size_t>(length)));
}

// The part of a reading that both sides can give: events, success and code. A code of 0 stands for
// success on either side.
struct Outcome {
    std::vector<std::string> events;
    bool ok = true;
    int code = 0;
};

class EventLog : public Xml::XmlParserClient {
public:
    std::vector<std::string> events;
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int count) override {
        std::string e = "start " + expanded(ns, nsLength, name, nameLength);
        for (int i = 0; i < count; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            e += " " + expanded(a.ns, a.nsLength, a.name, a.nameLength) + "=" +
                 std::string(a.value, static_cast<size_t>(a.valueLength));
        }
        events.push_back(e);
    }
    void characters(const char* text, int length) override { addText(&events, text, length); }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        events.push_back("end " + expanded(ns, nsLength, name, nameLength));
    }
    // Left out of the log because the oracle records no such event; logging it here would make
    // every sound document differ.
    void endDocument() override {}
    void parseAborted() override {}
};

// Feeds the document in pieces of chunk bytes, which must not be 0 or the loop would not advance.
// The events before a fault are returned as well, so they are compared along with the code.
Outcome ours(const std::string& doc, size_t chunk) {
    EventLog log;
    Xml::XmlParser parser;
    parser.setClient(&log);
    Outcome out;
    for (size_t at = 0; at < doc.size() && out.ok; at += chunk) {
        // The last piece is what remains: 10 bytes in chunks of 7 go in as 7 and 3.
        size_t n = doc.size() - at < chunk ? doc.size() - at : chunk;
        out.ok = parser.parse(doc.data() + at, static_cast<int>(n), false, &out.code);
    }
    // No piece above is marked final, so an unfinished document shows only here.
    if (out.ok) out.ok = parser.parse(nullptr, 0, true, &out.code);
    if (out.ok) out.code = 0;
    out.events = log.events;
    return out;
}

// The handlers are static because expat calls plain functions; the user pointer carries the object
// back to them.
struct Oracle {
    std::vector<std::string> events;
    // expat passes names and values alternately, ended by a null name, so i moves by 2 and the cap
    // is twice the number of attributes. The namespace declarations are not among them, since
    // expat takes them out when it resolves names.
    static void onStart(void* user, const char* name, const char** attributes) {
        auto* self = static_cast<Oracle*>(user);
        std::string e = "start " + expanded(name);
        // The reader passes at most kMaxXmlAttributes.
        for (int i = 0; attributes[i] && i < 2 * Xml::kMaxXmlAttributes; i += 2)
            e += " " + expanded(attributes[i]) + "=" + attributes[i + 1];
        self->events.push_back(e);
    }
    static void onEnd(void* user, const char* name) {
        static_cast<Oracle*>(user)->events.push_back("end " + expanded(name));
    }
    static void onText(void* user, const char* text, int length) {
        addText(&static_cast<Oracle*>(user)->events, text, length);
    }
};

Outcome expatWithNamespaces(const std::string& doc) {
    Oracle oracle;
    // The space becomes the separator between namespace and local name that expanded looks for;
    // the two must change together.
    XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
    XML_SetUserData(parser, &oracle);
    XML_SetElementHandler(parser, &Oracle::onStart, &Oracle::onEnd);
    XML_SetCharacterDataHandler(parser, &Oracle::onText);
    Outcome out;
    out.ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
    // The code belongs to the parser and has to be read before the parser is freed.
    out.code = out.ok ? 0 : static_cast<int>(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    out.events = oracle.events;
    return out;
}

struct Case {
    const char* doc;
    int code;  // expat's, 0 when the document is sound
};

// The first 13 documents are sound, the rest fail. Prefixes p and q bound to u and v keep p:x and
// q:x apart, but both bound to u they are {u}x twice, a duplicate. xmlnsx and xmlns5 are ordinary
// attributes, as only xmlns itself or the prefix xmlns: declares. The last case has text and an
// element before its fault, so those events must come out first.
const Case kCases[] = {
    {"<a xmlns='u'><b/><c xmlns='v'><d/></c><e/></a>", 0},
    {"<p:a xmlns:p='u' p:x='1' y='2'><p:b/></p:a>", 0},
    {"<a xmlns:p='u'><p:b p:c='1'>t</p:b><b xmlns:p='v' p:c='2'/><p:b/></a>", 0},
    {"<a xmlns='u'><b xmlns=''><c/></b><d/></a>", 0},
    {"<a xmlns=''/>", 0},
    {"<a xml:lang='en'><xml:b/></a>", 0},
    {"<a xmlns:xml='http://www.w3.org/XML/1998/namespace' xml:lang='en'/>", 0},
    {"<a xmlns:p='u' xmlns:q='v' p:x='1' q:x='2'/>", 0},
    {"<a xmlns='u&amp;v'/>", 0},
    {"<a xmlnsx='1' xmlns5='2'/>", 0},
    {"<a xmlns:p='u'><p:b-c.d_e/><?pi data?></a>", 0},
    {"<a xmlns:p='u' p:\xc3\xa9='1'/>", 0},
    {"<!DOCTYPE a [<!ATTLIST a xmlns CDATA 'urn:d'>]><a><b/></a>", 0},
    {"<p:a/>", XML_ERROR_UNBOUND_PREFIX},
    {"<a p:x='1'/>", XML_ERROR_UNBOUND_PREFIX},
    {"<a><b xmlns:p='u'/><p:c/></a>", XML_ERROR_UNBOUND_PREFIX},
    {"<xmlns:a/>", XML_ERROR_UNBOUND_PREFIX},
    {"<a xmlns:p=''/>", XML_ERROR_UNDECLARING_PREFIX},
    {"<a xmlns:xml='u'/>", XML_ERROR_RESERVED_PREFIX_XML},
    {"<a xmlns:xmlns='u'/>", XML_ERROR_RESERVED_PREFIX_XMLNS},
    {"<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>", XML_ERROR_RESERVED_NAMESPACE_URI},
    {"<a xmlns='http://www.w3.org/XML/1998/namespace'/>", XML_ERROR_RESERVED_NAMESPACE_URI},
    {"<a xmlns:p='http://www.w3.org/2000/xmlns/'/>", XML_ERROR_RESERVED_NAMESPACE_URI},
    {"<a xmlns='http://www.w3.org/2000/xmlns/'/>", XML_ERROR_RESERVED_NAMESPACE_URI},
    {"<a xmlns='u v'/>", XML_ERROR_SYNTAX},
    {"<a xmlns:p='u&#32;v'/>", XML_ERROR_SYNTAX},
    {"<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>", XML_ERROR_DUPLICATE_ATTRIBUTE},
    {"<a:b:c xmlns:a='u'/>", XML_ERROR_INVALID_TOKEN},
    {"<a xmlns:a='u' a:b:c='1'/>", XML_ERROR_INVALID_TOKEN},
    {"<:a/>", XML_ERROR_INVALID_TOKEN},
    {"<a :b='1'/>", XML_ERROR_INVALID_TOKEN},
    {"<a: xmlns:a='u'/>", XML_ERROR_INVALID_TOKEN},
    {"<a xmlns:a='u' a:1b='x'/>", XML_ERROR_INVALID_TOKEN},
    {"<a xmlns:a='u' a:-b='x'/>", XML_ERROR_INVALID_TOKEN},
    {"<a xmlns:p='u' p:\xcc\x80x='1'/>", XML_ERROR_INVALID_TOKEN},
    {"<a>t<b/><?p:i data?></a>", XML_ERROR_INVALID_TOKEN},
};

TEST(XmlNamespaces, EveryCaseReadsAsExpatWithNamespacesReadsIt) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.doc);
        Outcome expected = expatWithNamespaces(c.doc);
        // Checks the table against the expat linked in before the reader is judged by it. A
        // mismatch ends the whole test, not just this case.
        ASSERT_EQ(c.code, expected.code);
        // One byte at a time puts a chunk boundary at each possible place; the large size takes
        // any of these documents whole.
        for (size_t chunk : {static_cast<size_t>(1), static_cast<size_t>(1) << 20}) {
            Outcome got = ours(c.doc, chunk);
            EXPECT_EQ(expected.ok, got.ok) << "chunk " << chunk;
            EXPECT_EQ(expected.code, got.code) << "chunk " << chunk;
            EXPECT_EQ(expected.events, got.events) << "chunk " << chunk;
        }
    }
}

// Scopes deeper than the remembered splits, long URIs that fill more than
// one block of kept text, many prefixed attributes (compared by sorting).
TEST(XmlNamespaces, DeepScopesLongUrisAndManyAttributesReadAsExpatReadsThem) {
    std::string doc;
    for (int depth = 0; depth < 48; ++depth) {
        // The run of u is 0 to 1800 bytes long in steps of 300, and the depth at the end keeps the
        // URIs distinct. Depth 13 binds p1 to a URI with 1800 of them.
        std::string uri = "urn:" + std::string(static_cast<size_t>(300 * (depth % 7)), 'u') +
                          std::to_string(depth);
        // Only p0, p1 and p2 are used, so a prefix is bound again three levels further down and
        // hides the outer binding. At depth 3, p0 hides the p0 of depth 0.
        doc += "<p" + std::to_string(depth % 3) + ":e" + std::to_string(depth) + " xmlns:p" +
               std::to_string(depth % 3) + "='" + uri + "'";
        // The default namespace changes at depths 0, 5, 10 and so on; plain and after inherit it
        // in between.
        if (depth % 5 == 0) doc += " xmlns='" + uri + "d'";
        for (int i = 0; i < (depth % 4 == 0 ? 40 : 2); ++i)
            doc += " p" + std::to_string(depth % 3) + ":a" + std::to_string(i) + "='" +
                   std::to_string(i) + "'";
        doc += "><plain/>";
    }
    // Closing from the inside out makes each outer binding come back. The after at depth 44 must
    // have the default namespace of depth 40 again, since that of 45 has ended, and the last end
    // tag needs the first p0.
    for (int depth = 47; depth >= 0; --depth)
        doc += "<after/></p" + std::to_string(depth % 3) + ":e" + std::to_string(depth) + ">";
    Outcome expected = expatWithNamespaces(doc);
    ASSERT_TRUE(expected.ok);
    // Chunks of 7 bytes cut through names and the long URIs.
    for (size_t chunk : {static_cast<size_t>(7), static_cast<size_t>(1) << 20}) {
        Outcome got = ours(doc, chunk);
        EXPECT_TRUE(got.ok);
        EXPECT_EQ(expected.events, got.events);
    }
    // The same with two of the forty attributes of one expanded name.
    std::string twice = "<e xmlns:p='u' xmlns:q='u'";
    // p and q are bound to one URI, so p:a39 and q:a39 are both {u}a39 although their raw names
    // differ. They are the 40th and 41st prefixed attributes, so the search for duplicates must
    // reach that far.
    for (int i = 0; i < 40; ++i) twice += " p:a" + std::to_string(i) + "='1'";
    twice += " q:a39='2'/>";
    EXPECT_EQ(XML_ERROR_DUPLICATE_ATTRIBUTE, expatWithNamespaces(twice).code);
    EXPECT_EQ(XML_ERROR_DUPLICATE_ATTRIBUTE, ours(twice, 1 << 20).code);
}

// The stop for a namespace fault holds: later chunks fail with the same
// code until reset, and the offset is where the faulty element began.
TEST(XmlNamespaces, FaultStopsTheParseUntilReset) {
    Xml::XmlParser parser;
    EventLog log;
    parser.setClient(&log);
    const std::string first = "<r><ok/>";
    const std::string bad = "<x/><p:a/><late/>";
    // Leaves r open, so the next chunk continues inside it.
    ASSERT_TRUE(parser.parse(first.data(), static_cast<int>(first.size()), false));
    int code = 0, offset = -1;
    EXPECT_FALSE(parser.parse(bad.data(), static_cast<int>(bad.size()), false, &code, &offset));
    EXPECT_EQ(XML_ERROR_UNBOUND_PREFIX, code);
    // The offset counts from the start of this chunk: <x/> takes bytes 0 to 3, and p:a begins at
    // 4.
    EXPECT_EQ(4, offset);
    EXPECT_EQ(Xml::XmlLimitFailure::None, parser.limitFailure());
    // x came before the fault and was delivered; p:a and late were not.
    EXPECT_EQ("end {-}x", log.events.back());
    // This element is sound by itself, so the failure can only come from the earlier fault.
    EXPECT_FALSE(parser.parse("<b/>", 4, false, &code, &offset));
    EXPECT_EQ(XML_ERROR_UNBOUND_PREFIX, code);
    parser.reset();
    const std::string again = "<p:a xmlns:p='u'/>";
    // The same element name, now with p declared, is read as a new document.
    EXPECT_TRUE(parser.parse(again.data(), static_cast<int>(again.size()), true));
    EXPECT_EQ("end {u}a", log.events.back());
}

// An element declaring many prefixes (more binding texts than one block
// holds) reads as expat reads it, and a reset parser reads the next
// document with none of them left in scope.
TEST(XmlNamespaces, ManyDeclarationsOnOneElementThenResetLeaveNothingInScope) {
    std::string doc = "<r";
    // The numbers make both the prefixes and the URIs distinct, so a lookup that finds the wrong
    // binding shows in the events.
    for (int i = 0; i < 300; ++i)
        doc += " xmlns:p" + std::to_string(i) + "='urn:" + std::string(20, 'x') +
               std::to_string(i) + "'";
    // Uses the last prefix declared, an early one and the first, to reach both ends of the 300
    // bindings.
    doc += "><p299:a p7:x='1'/><p0:b/></r>";
    Outcome expected = expatWithNamespaces(doc);
    ASSERT_TRUE(expected.ok);
    EventLog log;
    Xml::XmlParser parser;
    parser.setClient(&log);
    ASSERT_TRUE(parser.parse(doc.data(), static_cast<int>(doc.size()), true));
    EXPECT_EQ(expected.events, log.events);
    parser.reset();
    // p0 was bound in the document before. If the reset left that binding in scope, this would
    // parse.
    const std::string next = "<p0:b/>";
    int code = 0;
    EXPECT_FALSE(parser.parse(next.data(), static_cast<int>(next.size()), true, &code));
    EXPECT_EQ(XML_ERROR_UNBOUND_PREFIX, code);
}

}  // namespace
