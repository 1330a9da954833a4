/*
 * Feeds documents to Xml::XmlParser in chosen chunks and checks the events, error codes, offsets
 * and limit failures that come back. RecordingClient turns the callbacks into strings, and the
 * tests compare two such logs or a log with literal text. Clients derived from it also act inside
 * a callback, by resetting the parser or changing its client, or check what they are given. A
 * failure or a finished document needs reset() before the next document, and the client stays set
 * across it. Where raw expat gives the expected position, it reads the whole document in one call.
 */
#include "common/xml/xml_parser.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Records every event as a line; consecutive character pieces are merged so
// that chunking differences in text do not show.
class RecordingClient : public Xml::XmlParserClient {
public:
    std::vector<std::string> events;
    // Counts the calls before they are merged, so a test can still see how finely the text was
    // split.
    int characterPieces = 0;
    // Counted apart from events, so logs can be compared whether or not the document was finished.
    int endDocuments = 0;

    // One element becomes one line, such as start {u}a {-}x=1, with the attributes in the order
    // delivered. A change in order, namespace or value therefore shows as a different string.
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override {
        std::string e = "start " + qualified(ns, nsLength, name, nameLength);
        for (int i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            e += " " + qualified(a.ns, a.nsLength, a.name, a.nameLength) + "=" +
                 std::string(a.value, a.valueLength);
        }
        events.push_back(e);
    }
    void characters(const char* text, int length) override {
        ++characterPieces;
        // With position 0, rfind tests for a prefix only. An end or start event in between keeps
        // two runs of text apart.
        if (!events.empty() && events.back().rfind("text ", 0) == 0)
            events.back().append(text, length);
        else
            events.push_back("text " + std::string(text, length));
    }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        events.push_back("end " + qualified(ns, nsLength, name, nameLength));
    }
    void endDocument() override { ++endDocuments; }
    void parseAborted() override {}

    // {-} stands for a null namespace, {} for an empty one. The lengths are used as given, not the
    // terminators.
    static std::string qualified(const char* ns, int nsLength, const char* name, int nameLength) {
        std::string s = ns ? "{" + std::string(ns, nsLength) + "}" : "{-}";
        return s + std::string(name, nameLength);
    }
};

// Has what a cut can fall into: a character of two bytes, entity references, a CDATA section right
// after an end tag, a prefixed root and a change of default namespace.
const char kStanzas[] =
    "<?xml version='1.0'?>"
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "to='example.com' version='1.0'>"
    "<message from='a@example.com/r' to='b@example.com' type='chat' xml:lang='en'>"
    "<body>caf\xc3\xa9 &amp; &lt;tea&gt;</body><![CDATA[raw <b>]]></message>"
    "<iq type='result' id='abc'><query xmlns='jabber:iq:roster'><item jid='c@d'/></query></iq>"
    "</stream:stream>";

TEST(XmlParser, ByteByByteFeedGivesSameEventsAsWholeFeed) {
    RecordingClient whole, bytes;
    Xml::XmlParser p1, p2;
    p1.setClient(&whole);
    p2.setClient(&bytes);
    // sizeof counts the terminating NUL of the literal, which is not part of the document.
    const int n = static_cast<int>(sizeof(kStanzas) - 1);
    ASSERT_TRUE(p1.parse(kStanzas, n, true));
    for (int i = 0; i < n; ++i) ASSERT_TRUE(p2.parse(kStanzas + i, 1, false)) << "at byte " << i;
    // The single bytes were all fed as not final, so an empty final call has to end the document.
    ASSERT_TRUE(p2.parse(nullptr, 0, true));
    EXPECT_EQ(whole.events, bytes.events);
    // Feeding by bytes may split text further but not join it, so its count cannot be the smaller
    // one. The merged events are equal all the same.
    EXPECT_GE(bytes.characterPieces, whole.characterPieces);
    EXPECT_EQ(1, whole.endDocuments);
    EXPECT_EQ(1, bytes.endDocuments);
    ASSERT_FALSE(whole.events.empty());
    // The two xmlns declarations are not delivered as attributes; only to and version remain.
    EXPECT_EQ("start {http://etherx.jabber.org/streams}stream {-}to=example.com {-}version=1.0",
              whole.events[0]);
    EXPECT_EQ(
        "start {jabber:client}message {-}from=a@example.com/r {-}to=b@example.com {-}type=chat "
        "{http://www.w3.org/XML/1998/namespace}lang=en",
        whole.events[1]);
    // Events 0 to 2 are the starts of stream, message and body. The entities arrive replaced,
    // within the same run of text.
    EXPECT_EQ("text caf\xc3\xa9 & <tea>", whole.events[3]);
    // CDATA content arrives as plain text, its bounds unreported.
    EXPECT_EQ("text raw <b>", whole.events[5]);
}

TEST(XmlParser, SplitsNamespaceFromLocalNameWithExactLengths) {
    struct Client : RecordingClient {
        int nsLength = -1;
        // A value that no parse would deliver. Finding null afterwards proves the parser wrote it,
        // which a null start value could not show.
        const char* attrNs = reinterpret_cast<const char*>(1);
        int attrNsLength = -1;
        void startElement(const char* ns, int nsLen, const char* name, int nameLen,
                          const Xml::XmlAttribute* a, int count) override {
            nsLength = nsLen;
            if (count > 0) {
                attrNs = a[0].ns;
                attrNsLength = a[0].nsLength;
                // Names and values are terminated as well as measured; the byte at the given
                // length must be the NUL.
                EXPECT_EQ('\0', a[0].name[a[0].nameLength]);
                EXPECT_EQ('\0', a[0].value[a[0].valueLength]);
            }
            EXPECT_EQ('\0', name[nameLen]);
            RecordingClient::startElement(ns, nsLen, name, nameLen, a, count);
        }
    } client;
    Xml::XmlParser parser;
    parser.setClient(&client);
    const std::string doc = "<presence xmlns='jabber:client' type='unavailable'/>";
    ASSERT_TRUE(parser.parse(doc.data(), static_cast<int>(doc.size()), true));
    // jabber:client has 13 characters, so the length covers neither a separator nor a terminator.
    EXPECT_EQ(13, client.nsLength);
    // The default namespace applies to elements, not to unprefixed attributes, so type has none.
    // It is a[0] because the declaration before it is not delivered.
    EXPECT_EQ(nullptr, client.attrNs);
    EXPECT_EQ(0, client.attrNsLength);
    EXPECT_EQ("start {jabber:client}presence {-}type=unavailable", client.events[0]);
}

// Resets the parser at the end of a chosen element, as the stream does after
// STARTTLS.
class ResettingClient : public RecordingClient {
public:
    // Must be set before a parse that can reach the element named in resetAt.
    Xml::XmlParser* parser = nullptr;
    std::string resetAt;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        RecordingClient::endElement(ns, nsLength, name, nameLength);
        // Only the local name is compared, so the element matches in any namespace. The end is
        // already logged when the reset is asked for.
        if (std::string(name, nameLength) == resetAt) parser->reset();
    }
};

TEST(XmlParser, ResetInsideCallbackTakesEffectAfterParseReturns) {
    ResettingClient client;
    Xml::XmlParser parser;
    client.parser = &parser;
    client.resetAt = "proceed";
    parser.setClient(&client);
    const std::string first = "<?xml version='1.0'?><stream><proceed/><after/>";
    ASSERT_TRUE(parser.parse(first.data(), static_cast<int>(first.size()), false));
    // The rest of the chunk was still read by the old document.
    ASSERT_EQ(5u, client.events.size());
    EXPECT_EQ("end {-}after", client.events.back());
    // A new XML declaration is only legal at the start of a new document.
    const std::string second = "<?xml version='1.0'?><stream><features/>";
    int code = -1;
    ASSERT_TRUE(parser.parse(second.data(), static_cast<int>(second.size()), false, &code));
    // The value put in above is still there: a successful parse does not write the code.
    EXPECT_EQ(-1, code);
    EXPECT_EQ("end {-}features", client.events.back());
}

TEST(XmlParser, ResetOutsideParseStartsNewDocumentAndKeepsClient) {
    RecordingClient client;
    Xml::XmlParser parser;
    parser.setClient(&client);
    const std::string bad = "<a></b>";
    // The end tag does not match the open element, so the document fails in its first chunk.
    ASSERT_FALSE(parser.parse(bad.data(), static_cast<int>(bad.size()), false));
    // Stays failed until reset.
    const std::string more = "<c/>";
    EXPECT_FALSE(parser.parse(more.data(), static_cast<int>(more.size()), false));
    parser.reset();
    const std::string good = "<x/>";
    // No second setClient was made, so the event checked next shows that the client outlived the
    // reset.
    EXPECT_TRUE(parser.parse(good.data(), static_cast<int>(good.size()), true));
    EXPECT_EQ("end {-}x", client.events.back());
}

TEST(XmlParser, MalformedFinalChunkReportsErrorOffsetInChunkAndEndsDocument) {
    const std::string chunk1 = "<root><a>text";
    const std::string chunk2 = "</a><b></c></root>";
    // Oracle: raw expat on the whole document gives the absolute position.
    const std::string whole = chunk1 + chunk2;
    // The same separator and namespace mode as a plain expat reading gives, with the document in
    // one piece so that its index is absolute.
    XML_Parser raw = XML_ParserCreateNS(nullptr, ' ');
    ASSERT_EQ(XML_STATUS_ERROR, XML_Parse(raw, whole.data(), static_cast<int>(whole.size()), 1));
    const int expectedCode = XML_GetErrorCode(raw);
    const long expectedIndex = XML_GetCurrentByteIndex(raw);
    XML_ParserFree(raw);

    RecordingClient client;
    Xml::XmlParser parser;
    parser.setClient(&client);
    int code = -1, offset = -1;
    ASSERT_TRUE(
        parser.parse(chunk1.data(), static_cast<int>(chunk1.size()), false, &code, &offset));
    EXPECT_EQ(-1, code);  // untouched on success
    EXPECT_EQ(-1, offset);
    EXPECT_FALSE(
        parser.parse(chunk2.data(), static_cast<int>(chunk2.size()), true, &code, &offset));
    EXPECT_EQ(XML_ERROR_TAG_MISMATCH, code);
    EXPECT_EQ(expectedCode, code);
    // The first chunk is 13 bytes long, so byte 20 of the document is byte 7 of the second chunk.
    EXPECT_EQ(expectedIndex - static_cast<long>(chunk1.size()), offset);
    // </a> takes bytes 0 to 3 of the chunk and <b> bytes 4 to 6, which puts </c> at 7 to 10.
    EXPECT_GE(offset, 7);  // inside "</c>", the mismatched end tag
    EXPECT_LT(offset, 11);
    // The failed chunk was marked final, and the client is still told once that the document has
    // ended.
    EXPECT_EQ(1, client.endDocuments);
}

// Names are numbered because a repeated attribute would make the document fail. For n = 2 the
// result is <e a0='v0' a1='v1'/>.
std::string elementWithAttributes(int n) {
    std::string doc = "<e";
    for (int i = 0; i < n; ++i) doc += " a" + std::to_string(i) + "='v" + std::to_string(i) + "'";
    return doc + "/>";
}

TEST(XmlParser, AttributeCountsUpToTheArraySizeAndBeyond) {
    struct Case {
        int given;
        int delivered;
    };
    // 32 is the most that is delivered. From 33 on the parse still succeeds and the surplus is
    // dropped.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{32, 32}, Case{33, 32}, Case{100, 32}}) {
        struct Client : RecordingClient {
            // Starts at -1, so a start that was not delivered cannot pass for an element with no
            // attributes.
            int count = -1;
            std::string last;
            void startElement(const char*, int, const char*, int, const Xml::XmlAttribute* a,
                              int n) override {
                count = n;
                if (n > 0) last = std::string(a[n - 1].name, a[n - 1].nameLength);
            }
        } client;
        Xml::XmlParser parser;
        parser.setClient(&client);
        const std::string doc = elementWithAttributes(c.given);
        ASSERT_TRUE(parser.parse(doc.data(), static_cast<int>(doc.size()), true)) << c.given;
        EXPECT_EQ(c.delivered, client.count) << c.given;
        if (c.delivered > 0) {
            // The last one delivered is a31 for 33 and for 100 given, so it is the first 32 in
            // document order that are kept.
            EXPECT_EQ("a" + std::to_string(c.delivered - 1), client.last);
        }
    }
}

TEST(XmlParser, SetClientInsideCallbackRoutesNextEventToNewClient) {
    struct Switching : RecordingClient {
        Xml::XmlParser* parser = nullptr;
        Xml::XmlParserClient* next = nullptr;
        void startElement(const char* ns, int nsl, const char* n, int nl,
                          const Xml::XmlAttribute* a, int c) override {
            RecordingClient::startElement(ns, nsl, n, nl, a, c);
            // Runs after the start has been logged, so the first client keeps the start of iq and
            // the next event goes to the other one.
            parser->setClient(next);
        }
    } first;
    RecordingClient second;
    Xml::XmlParser parser;
    first.parser = &parser;
    first.next = &second;
    parser.setClient(&first);
    const std::string doc = "<iq><query/></iq>";
    ASSERT_TRUE(parser.parse(doc.data(), static_cast<int>(doc.size()), false));
    EXPECT_EQ(std::vector<std::string>{"start {-}iq"}, first.events);
    // The second client receives the end of iq without having seen its start: events go to
    // whichever client is set at that moment.
    EXPECT_EQ((std::vector<std::string>{"start {-}query", "end {-}query", "end {-}iq"}),
              second.events);
}

// Checks every end against the start it closes, kept on a stack.
class NestingClient : public RecordingClient {
public:
    // The qualified names of the elements now open, innermost last.
    std::vector<std::string> open;
    int mismatches = 0;
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override {
        EXPECT_EQ('\0', name[nameLength]);
        open.push_back(qualified(ns, nsLength, name, nameLength));
        RecordingClient::startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
    }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        EXPECT_EQ('\0', name[nameLength]);
        std::string q = qualified(ns, nsLength, name, nameLength);
        // Compared before the pop, since the innermost open element is the one this end must name.
        // An end with nothing open counts as a mismatch too.
        if (open.empty() || open.back() != q) ++mismatches;
        // pop_back on an empty vector is undefined, so a surplus end is only counted.
        if (!open.empty()) open.pop_back();
        RecordingClient::endElement(ns, nsLength, name, nameLength);
    }
};

// Elements deeper than the reader remembers, siblings of one namespace with
// names of growing length (expat rebuilds them in one buffer that it
// enlarges), no namespace, an empty default namespace and prefixes.
std::string nestedDocument() {
    std::string doc = "<r xmlns='urn:a' xmlns:p='urn:long:second:namespace'>";
    for (int i = 0; i < 40; ++i) {
        // Every third name has the prefix, and the run of n changes length irregularly between 1
        // and 23. For i = 5 it is 1 + 35 % 23 = 13 letters followed by 5; for i = 0 the name is
        // p:n0.
        std::string name =
            (i % 3 == 0 ? "p:" : "") + std::string(1 + (i * 7) % 23, 'n') + std::to_string(i);
        // The default namespace is first emptied at i = 4. Nothing deeper declares one again, so
        // unprefixed names from there down have none, while p keeps its URI.
        doc += "<" + name + (i % 5 == 4 ? " xmlns=''" : "") + " k='" + std::to_string(i) + "'>";
        // Siblings at growing depth with names from 1 to 40 letters, each followed by a short
        // prefixed one.
        doc += "<s" + std::string(static_cast<size_t>(i), 'x') + "/><p:t/>";
    }
    for (int i = 39; i >= 0; --i) {
        // Must give the same name as the expression in the loop above, or the end tags would not
        // match. i runs downward because the innermost element closes first.
        std::string name =
            (i % 3 == 0 ? "p:" : "") + std::string(1 + (i * 7) % 23, 'n') + std::to_string(i);
        // These names grow from 22 to 61 letters on the way out, so later ends follow names longer
        // than those read before.
        doc += "<u" + std::string(static_cast<size_t>(60 - i), 'y') + "></u" +
               std::string(static_cast<size_t>(60 - i), 'y') + ">";
        doc += "</" + name + ">";
    }
    return doc + "</r>";
}

TEST(XmlParser, EveryEndNamesItsStartAtAnyDepthAndChunking) {
    const std::string doc = nestedDocument();
    std::vector<std::string> reference;
    // The whole document comes first and supplies the reference for the other piece sizes.
    for (size_t piece : {doc.size(), size_t(1), size_t(3), size_t(7), size_t(64)}) {
        SCOPED_TRACE(piece);
        NestingClient client;
        Xml::XmlParser parser;
        parser.setClient(&client);
        for (size_t at = 0; at < doc.size(); at += piece) {
            // The last piece is whatever remains, so no read goes past the document.
            int n = static_cast<int>(std::min(piece, doc.size() - at));
            ASSERT_TRUE(parser.parse(doc.data() + at, n, false)) << "at " << at;
        }
        // Checked for each piece size: every end matched the innermost start, and with the stack
        // empty none was left unclosed.
        EXPECT_EQ(0, client.mismatches);
        EXPECT_TRUE(client.open.empty());
        if (reference.empty()) {
            reference = client.events;
            // Each of the 40 levels gives a start and an end for four elements: itself, s, p:t and
            // u. That is 320, and the root adds 2.
            ASSERT_EQ(8u * 40 + 2, reference.size());
            EXPECT_EQ("end {urn:a}r", reference.back());
            // Level 0 is the last to close before the root, and its prefix resolves to the URI
            // declared there.
            EXPECT_EQ("end {urn:long:second:namespace}n0", reference[reference.size() - 2]);
        } else {
            EXPECT_EQ(reference, client.events);
        }
    }
}

// Elements started while no client was set end at a client that splits
// their names itself, even where an earlier element of the same namespace
// and depth had a split remembered.
TEST(XmlParser, ElementsStartedWithoutClientEndWithTheirOwnNames) {
    struct Late : NestingClient {
        Xml::XmlParser* parser = nullptr;
        // The first quiet runs normally, with a child at the depth where x1 will come; only the
        // second one takes the client away.
        int quiets = 0;
        void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                          const Xml::XmlAttribute* a, int n) override {
            NestingClient::startElement(ns, nsLength, name, nameLength, a, n);
            if (std::string(name, nameLength) == "quiet" && ++quiets == 2)
                parser->setClient(nullptr);
        }
    } client;
    Xml::XmlParser parser;
    client.parser = &parser;
    parser.setClient(&client);
    // Stops with x1 open. Its start was not delivered, but its end comes in the next chunk.
    const std::string head = "<r xmlns='urn:a'><quiet><first/></quiet><quiet><x1><longername/>";
    const std::string tail = "</x1></quiet><after/></r>";
    ASSERT_TRUE(parser.parse(head.data(), static_cast<int>(head.size()), false));
    // Set between the two chunks, so the first event after the pause is the end of x1.
    parser.setClient(&client);
    ASSERT_TRUE(parser.parse(tail.data(), static_cast<int>(tail.size()), false));
    // The end of x1 has no start before it in this list, and must not be reported as first, the
    // element that stood at its depth earlier. The nesting counters are not checked, since a
    // missing start upsets them by design.
    EXPECT_EQ((std::vector<std::string>{
                  "start {urn:a}r", "start {urn:a}quiet", "start {urn:a}first", "end {urn:a}first",
                  "end {urn:a}quiet", "start {urn:a}quiet", "end {urn:a}x1", "end {urn:a}quiet",
                  "start {urn:a}after", "end {urn:a}after", "end {urn:a}r"}),
              client.events);
}

TEST(XmlParser, EventsWithoutClientAreDropped) {
    Xml::XmlParser parser;
    const std::string doc = "<a x='1'>t<b/></a>";
    // Without any setClient the document is still parsed to its end and its soundness reported.
    EXPECT_TRUE(parser.parse(doc.data(), static_cast<int>(doc.size()), true));
}

TEST(XmlParserClient, BaseIgnoresTextAndEnds) {
    // Overrides neither characters nor endElement, so the document's text and ends run through the
    // versions of the base class.
    struct Minimal : Xml::XmlParserClient {
        int starts = 0, ends = 0;
        void startElement(const char*, int, const char*, int, const Xml::XmlAttribute*,
                          int) override {
            ++starts;
        }
        // Counts the end of the document, not of elements, which is why 1 is expected for two
        // elements.
        void endDocument() override { ++ends; }
        void parseAborted() override {}
    } client;
    Xml::XmlParser parser;
    parser.setClient(&client);
    const std::string doc = "<a>text<b/></a>";
    EXPECT_TRUE(parser.parse(doc.data(), static_cast<int>(doc.size()), true));
    EXPECT_EQ(2, client.starts);
    EXPECT_EQ(1, client.ends);
}

}  // namespace

namespace {

// A document that breaks one limit, with the failure it must be reported as; name labels the case
// in a failure message.
struct LimitCase {
    const char* name;
    std::string document;
    Xml::XmlLimitFailure failure;
};

TEST(XmlParser, LimitsStopTheParseAndResetClearsThem) {
    Xml::XmlLimits limits;
    limits.maxDepth = 8;
    limits.maxOpenTokenBytes = 4096;
    limits.refuseDoctype = true;
    std::string deep;
    // One element more than the depth allowed: eight starts are delivered and the ninth stops the
    // parse.
    for (int i = 0; i < 9; ++i) deep += "<a>";
    // The open tag is 6 + 8192 bytes and does not end. After four chunks of 1024 it holds exactly
    // 4096 and passes; the fifth makes it 5120 and fails. The two doctype cases differ in whether
    // an element follows.
    const LimitCase cases[] = {
        {"depth", deep, Xml::XmlLimitFailure::TooDeep},
        {"open token", "<a b='" + std::string(8192, 'x'), Xml::XmlLimitFailure::OpenTokenTooLarge},
        {"doctype", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>",
         Xml::XmlLimitFailure::DoctypeRefused},
        {"entity only", "<!DOCTYPE a [<!ENTITY e 'x'>]>", Xml::XmlLimitFailure::DoctypeRefused},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClient client;
        Xml::XmlParser parser;
        parser.setClient(&client);
        parser.setLimits(limits);
        bool ok = true;
        // In 1 KB chunks, as a stream would arrive.
        for (size_t at = 0; at < c.document.size() && ok; at += 1024)
            ok = parser.parse(c.document.data() + at,
                              static_cast<int>(std::min<size_t>(1024, c.document.size() - at)),
                              false);
        EXPECT_FALSE(ok);
        EXPECT_EQ(parser.limitFailure(), c.failure);
        // Nothing past the limit reached the client.
        EXPECT_LE(client.events.size(), 8u);
        EXPECT_FALSE(parser.parse("<b/>", 4, false));  // stays stopped
        parser.reset();
        // The failure belongs to the stopped document, and reset clears it before anything new is
        // parsed.
        EXPECT_EQ(parser.limitFailure(), Xml::XmlLimitFailure::None);
        client.events.clear();
        EXPECT_TRUE(parser.parse("<c><d/></c>", 11, true));
        // A start and an end for each of c and d; the list was emptied above, so nothing of the
        // failed document counts.
        EXPECT_EQ(client.events.size(), 4u);
    }
}

// The open-token limit counts the bytes of the token expat holds back after
// a chunk, whatever came before it: exactly the limit passes, one byte more
// fails, however the bytes were cut into chunks.
TEST(XmlParser, OpenTokenLimitHoldsExactlyAtItsBoundaryAcrossChunks) {
    // Larger than any complete token in the prefixes, which reach about 160 bytes. Fed byte by
    // byte they stay below the limit themselves, yet would exceed it if they were added to the
    // open token.
    const size_t kLimit = 200;
    const std::string prefixes[] = {
        "<a>",
        "<a><c/>",
        "<a><c x='1'/>",
        "<a><c></c>",
        "<a xmlns='urn:x'><c/><d></d>",
        "<a>text",
        "<?xml version='1.0'?><!-- a comment --><a>",
        // Complete tokens do not count, though a comment makes no event and
        // an element's event is where its tag begins.
        "<a><!--" + std::string(150, 'c') + "-->",
        "<a><c x='" + std::string(150, 'y') + "'>",
    };
    for (const std::string& prefix : prefixes) {
        // 0 makes the open token exactly 200 bytes, 1 makes it 201.
        for (size_t extra : {size_t(0), size_t(1)}) {
            for (size_t piece : {size_t(1), size_t(5), size_t(64), size_t(100000)}) {
                SCOPED_TRACE(prefix.substr(0, 40) + " extra " + std::to_string(extra) + " piece " +
                             std::to_string(piece));
                // An attribute value left open, ending the stream when the
                // open token is the limit long (or one byte more).
                std::string doc = prefix + "<b v='";
                // The opening <b v=' takes 6 bytes, so this adds 194 + extra and the token is 200
                // + extra long, whatever the length of the prefix.
                doc += std::string(prefix.size() + kLimit + extra - doc.size(), 'x');
                RecordingClient client;
                Xml::XmlParser parser;
                parser.setClient(&client);
                Xml::XmlLimits limits;
                limits.maxOpenTokenBytes = kLimit;
                parser.setLimits(limits);
                bool ok = true;
                // Stops at the first failure. The largest piece exceeds the whole document, which
                // then goes in as one chunk.
                for (size_t at = 0; at < doc.size() && ok; at += piece)
                    ok = parser.parse(doc.data() + at,
                                      static_cast<int>(std::min(piece, doc.size() - at)), false);
                EXPECT_EQ(extra == 0, ok);
                EXPECT_EQ(extra == 0 ? Xml::XmlLimitFailure::None
                                     : Xml::XmlLimitFailure::OpenTokenTooLarge,
                          parser.limitFailure());
            }
        }
    }
}

// A limit set in the middle of a document counts the bytes fed from then on,
// exactly, even within a token that was already open.
TEST(XmlParser, OpenTokenLimitSetMidDocumentCountsFromThen) {
    const size_t kLimit = 100;
    for (size_t extra : {size_t(0), size_t(1)}) {
        for (size_t piece : {size_t(1), size_t(7), size_t(1000)}) {
            SCOPED_TRACE("extra " + std::to_string(extra) + " piece " + std::to_string(piece));
            RecordingClient client;
            Xml::XmlParser parser;
            parser.setClient(&client);
            // Events, and a token already open, before the limit.
            const std::string before = "<a><c/>text<b v='" + std::string(500, 'x');
            // Without a limit the tag may already hold 506 bytes open, more than is allowed from
            // now on.
            ASSERT_TRUE(parser.parse(before.data(), static_cast<int>(before.size()), false));
            Xml::XmlLimits limits;
            limits.maxOpenTokenBytes = kLimit;
            parser.setLimits(limits);
            // More of the same attribute value, so no token ends here. 100 bytes pass and 101
            // fail; the 506 fed before are not counted.
            const std::string after(kLimit + extra, 'y');
            bool ok = true;
            for (size_t at = 0; at < after.size() && ok; at += piece)
                ok = parser.parse(after.data() + at,
                                  static_cast<int>(std::min(piece, after.size() - at)), false);
            EXPECT_EQ(extra == 0, ok);
            EXPECT_EQ(
                extra == 0 ? Xml::XmlLimitFailure::None : Xml::XmlLimitFailure::OpenTokenTooLarge,
                parser.limitFailure());
        }
    }
}

TEST(XmlParser, WithoutLimitsDeepAndLongDocumentsStillParse) {
    RecordingClient client;
    Xml::XmlParser parser;
    parser.setClient(&client);
    std::string doc;
    // With the b inside them this makes 1001 levels, and b alone holds a value of 100000 bytes.
    for (int i = 0; i < 1000; ++i) doc += "<a>";
    doc += "<b v='" + std::string(100000, 'x') + "'/>";
    for (int i = 0; i < 1000; ++i) doc += "</a>";
    EXPECT_TRUE(parser.parse(doc.data(), static_cast<int>(doc.size()), true));
    EXPECT_EQ(parser.limitFailure(), Xml::XmlLimitFailure::None);
}

TEST(XmlParser, OneParserServesManyDocumentsAcrossResets) {
    RecordingClient client;
    Xml::XmlParser parser;
    parser.setClient(&client);
    for (int round = 0; round < 3; ++round) {
        // The client is the same in each round, so the events of the last one must go before the
        // comparison.
        client.events.clear();
        const std::string doc = "<r xmlns='urn:x'><s a='1'>t</s></r>";
        ASSERT_TRUE(parser.parse(doc.data(), static_cast<int>(doc.size()), true));
        EXPECT_EQ(client.events,
                  (std::vector<std::string>{"start {urn:x}r", "start {urn:x}s {-}a=1", "text t",
                                            "end {urn:x}s", "end {urn:x}r"}));
        // The parse above was final. A further document needs a fresh start, also with regard to
        // the namespace that the last root declared.
        parser.reset();
    }
}

}  // namespace

namespace {

// Keeps plain copies of what the lengths cut out, and of the attributes only the last, so a wrong
// length shows as a longer or shorter string.
struct LengthClient : Xml::XmlParserClient {
    struct Seen {
        std::string ns, name, attrNs, attrName, value;
    };
    std::vector<Seen> seen;
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int count) override {
        Seen s;
        // A null namespace leaves the string empty, so an absent one and an empty one look alike
        // here.
        if (ns) s.ns.assign(ns, static_cast<size_t>(nsLength));
        s.name.assign(name, static_cast<size_t>(nameLength));
        if (count > 0) {
            // With one or more attributes this is the last. The test below puts the attribute it
            // wants to measure at the end of the tag.
            const Xml::XmlAttribute& a = attributes[count - 1];
            if (a.ns) s.attrNs.assign(a.ns, static_cast<size_t>(a.nsLength));
            s.attrName.assign(a.name, static_cast<size_t>(a.nameLength));
            s.value.assign(a.value, static_cast<size_t>(a.valueLength));
        }
        seen.push_back(s);
    }
    void endDocument() override {}
    void parseAborted() override {}
};

}  // namespace

// Names, namespaces and values of every length from empty to a few 16-byte
// blocks, at every offset the reader's buffers give them: each length is
// the text's own, up to its terminator or the namespace's separator.
TEST(XmlParser, LengthsOfNamesAndValuesHoldAcrossBlockBoundaries) {
    // Up to 50 passes three blocks of 16 bytes by two, so lengths just below, at and above 16, 32
    // and 48 all occur.
    for (size_t length = 1; length <= 50; ++length) {
        SCOPED_TRACE(length);
        std::string doc = "<root>";
        std::vector<LengthClient::Seen> expected;
        // Adding 0 to 16 bytes moves what follows through all positions within a block of 16.
        for (size_t shift = 0; shift < 17; ++shift) {
            std::string name = std::string(shift + 1, 'p') + std::string(length, 'n');
            std::string uri = "u:" + std::string(length + shift, 'x');
            std::string attr = std::string(length, 'a');
            // length is at least 1, so the subtraction cannot wrap. With length 1 and shift 0 the
            // value is empty.
            std::string value = std::string(length + shift - 1, 'v');
            // q is bound to a URI one letter longer than the default one, so taking the wrong
            // namespace for the element shows. The empty q attribute precedes the unprefixed one,
            // which is the last and is expected without a namespace.
            doc += "<" + name + " xmlns='" + uri + "' xmlns:q='" + uri + "q' q:" + attr +
                   "='' " + attr + "='" + value + "'/>";
            expected.push_back({uri, name, "", attr, value});
            // The same names again with the element and its attribute both prefixed, so this time
            // the namespace has to be found for the two of them.
            doc += "<q:" + name + " xmlns:q='" + uri + "' q:" + attr + "='" + value + "'/>";
            expected.push_back({uri, name, uri, attr, value});
        }
        doc += "</root>";
        LengthClient client;
        Xml::XmlParser parser;
        parser.setClient(&client);
        ASSERT_TRUE(parser.parse(doc.data(), static_cast<int>(doc.size()), true));
        // 17 shifts with two elements each give 34, and the root is one more.
        ASSERT_EQ(client.seen.size(), expected.size() + 1);
        for (size_t i = 0; i < expected.size(); ++i) {
            // Entry 0 is the root, for which nothing is expected, so the elements are shifted by
            // one.
            const LengthClient::Seen& s = client.seen[i + 1];
            EXPECT_EQ(s.ns, expected[i].ns) << i;
            EXPECT_EQ(s.name, expected[i].name) << i;
            EXPECT_EQ(s.attrNs, expected[i].attrNs) << i;
            EXPECT_EQ(s.attrName, expected[i].attrName) << i;
            EXPECT_EQ(s.value, expected[i].value) << i;
        }
    }
}
