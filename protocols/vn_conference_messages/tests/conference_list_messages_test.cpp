/*
 * Checks the XML writers, readers and answer handlers for conference list entries and for the
 * create, destroy, instantiate and deinstantiate exchanges. Writer output is compared as exact
 * text against templates that mcWithGuids expands, and in several tests goes back through readInto
 * into the matching reader. What a reader prints on the way is part of the expectation, and its
 * result is fetched only after the document has gone in. Readers are mostly reused from one
 * document to the next, so a value left over from the previous one would show up. The last test
 * sets the longest base URI and looks at buffer sizes instead of text.
 */
#include "protocols/vn_conference_messages/conference_list_messages.h"

#include <gtest/gtest.h>

#include "protocols/vn_conference_messages/tests/list_test_helpers.h"
#include "protocols/vn_messages_common/vn_message_writing.h"

using namespace VnManagementClientMessages;
using namespace TestHelpers;

namespace {

class ConferenceListMessages : public MessageTest {};

// Fills the attributes and the huddlet child that the exact-text test expects to see written, so
// none of them can be left out as a default. The name holds <, >, & and a double quote, which
// makes the writer produce four different escapes.
ConferenceListEntry sampleEntry() {
    ConferenceListEntry e{};
    setText(e.name, "Team <A> & \"B\"");
    e.configuredGuid = guidOf(kG1);
    e.instanceGuid = guidOf(kG2);
    e.type = CONFERENCE_TYPE_GROUP_MEETME;
    e.huddletGuid = guidOf(kG3);
    setText(e.pubsub, "pubsub.example&x");
    e.canAddRemove = true;
    e.canStartEnd = true;
    e.canDestroy = true;
    return e;
}

// Covers three things in turn: the full wrapper with one entry as exact text, the entry read back
// through the reader, and an entry with nearly nothing set.
TEST_F(ConferenceListMessages, ListEntryWritesExactTextAndReadsBack) {
    ConferenceListEntry e = sampleEntry();
    std::string item = written([&](TextWriter& w) {
        writeConferenceListStart(w, "srv\"1");
        writeConferenceListEntry(w, e);
        writeConferenceListEnd(w);
    });
    // The comparison is character for character, so attribute order and spacing count too. The
    // quote in the server name must come out as &quot;, as it does in the entry's name.
    EXPECT_EQ(mcWithGuids(
                  "<conferenceList xmlns=\"{ns}\" serverName=\"srv&quot;1\">"
                  "<conferenceListEntry name=\"Team &lt;A&gt; &amp; &quot;B&quot;\" "
                  "configuredGuid=\"{g1}\" instanceGuid=\"{g2}\" type=\"groupMeetme\" "
                  "canAddRemove=\"true\" canStartEnd=\"true\" canDestroy=\"true\" "
                  "pubsub=\"pubsub.example&amp;x\"><huddlet guid=\"{g3}\" /></conferenceListEntry>"
                  "</conferenceList>"),
              item);

    // The entry alone carries no xmlns: it inherits the wrapper's.
    std::string entry = written([&](TextWriter& w) { writeConferenceListEntry(w, e); });
    // The wrapper is typed by hand around the entry to give it the default namespace. Without that
    // xmlns the entry would have no namespace when parsed alone.
    std::string doc = mcWithGuids("<conferenceList xmlns=\"{ns}\">") + entry + "</conferenceList>";
    ConferenceListEntryReader reader;
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(doc));
    // Feed only the entry's events (skip the wrapper) by a small forwarding client.
    struct Skip : Xml::XmlParserClient {
        Xml::XmlParserClient& to;
        // Number of elements open at the moment, the wrapper included.
        int depth = 0;
        explicit Skip(Xml::XmlParserClient& t) : to(t) {}
        void startElement(const char* n, int nl, const char* name, int l,
                          const Xml::XmlAttribute* a, int c) override {
            // The test uses the depth before the increment: the wrapper start sees 0 and is
            // dropped, the entry start sees 1 and the huddlet start sees 2, so both are passed on.
            if (depth++ > 0) to.startElement(n, nl, name, l, a, c);
        }
        void endElement(const char* n, int nl, const char* name, int l) override {
            // Here the depth is tested after the decrement, which mirrors the starts: the huddlet
            // end gives 2 and the entry end gives 1, both passed on, while the wrapper end gives 0
            // and is dropped. Swapping either operator's position would unbalance what the reader
            // receives.
            if (--depth > 0) to.endElement(n, nl, name, l);
        }
        // Passed on so that the reader sees the end of input, although the wrapper's own tags were
        // withheld.
        void endDocument() override { to.endDocument(); }
        void parseAborted() override {}
    } skip(reader);
    EXPECT_EQ("", readInto(skip, doc));
    ConferenceListEntry back{};
    ASSERT_TRUE(reader.getEntry(&back));
    // Writing the read entry again and comparing texts checks the printed fields in one step; a
    // field lost in reading would change or drop an attribute.
    EXPECT_EQ(entry, written([&](TextWriter& w) { writeConferenceListEntry(w, back); }));

    // An entry with only a GUID and a type shows what the writer leaves out: the empty name, the
    // unset instance and huddlet GUIDs and the false flags. The pubsub attribute is written even
    // when empty, and without a huddlet the element closes itself.
    ConferenceListEntry bare{};
    bare.configuredGuid = guidOf(kG1);
    bare.type = CONFERENCE_TYPE_AD_HOC;
    EXPECT_EQ(
        mcWithGuids("<conferenceListEntry configuredGuid=\"{g1}\" type=\"adHoc\" pubsub=\"\"/>"),
        written([&](TextWriter& w) { writeConferenceListEntry(w, bare); }));
}

// Each row is one document with the verdict and the printed text it must give. Unknown attributes
// are reported but tolerated, while an unknown child element makes the entry fail.
TEST_F(ConferenceListMessages, ListEntryReaderRows) {
    struct Row {
        std::string xml;
        bool ok;
        const char* printed;
        // Compared only for accepted rows, as is type; in refused rows the two values have no
        // effect. The first row spells the flag TRUE and still expects true, whereas the type name
        // AdHoc is refused for its case.
        bool canStartEnd;
        // Held as a plain number, so the rows also pin the numeric values: meetme reads as 1,
        // scheduled as 3 and configured as 4.
        uint32_t type;
    } rows[] = {
        {"<conferenceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\" type=\"meetme\" "
         "canStartEnd=\"TRUE\"/>",
         true, "", true, 1},
        {"<conferenceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\" type=\"scheduled\" "
         "canStartEnd=\"false\"/>",
         true, "", false, 3},
        {"<conferenceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\" type=\"configured\" "
         "bogus=\"1\"/>",
         true, "Unknown attribute bogus in conference list entry\n", false, 4},
        // Type missing or not one of the five names (exact case).
        {"<conferenceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\"/>", false, "", false, 0},
        {"<conferenceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\" type=\"AdHoc\"/>", false, "",
         false, 0},
        // configuredGuid missing, malformed, or a bad one repeated after a good one.
        {"<conferenceListEntry xmlns=\"{ns}\" type=\"adHoc\"/>", false, "", false, 5},
        {"<conferenceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}xy\" type=\"adHoc\"/>", false,
         "", false, 5},
        {"<conferenceListEntry xmlns=\"{ns}\" xmlns:p=\"urn:p\" configuredGuid=\"{g1}\" "
         "p:configuredGuid=\"nope\" type=\"adHoc\"/>",
         false, "", false, 5},
        // Wrong namespace and wrong case of the name.
        {"<conferenceListEntry xmlns=\"urn:other\" configuredGuid=\"{g1}\" type=\"adHoc\"/>", false,
         "Unexpected element when parsing ConferenceListEntry\n", false, 0},
        {"<conferencelistentry xmlns=\"{ns}\" configuredGuid=\"{g1}\" type=\"adHoc\"/>", false,
         "Unexpected element when parsing ConferenceListEntry\n", false, 0},
        // A huddlet without a parsable GUID, and an unknown child.
        {"<conferenceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\" type=\"adHoc\">"
         "<huddlet guid=\"x\"/></conferenceListEntry>",
         false, "", false, 5},
        {"<conferenceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\" type=\"adHoc\">"
         "<huddlet/></conferenceListEntry>",
         false, "", false, 5},
        {"<conferenceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\" type=\"adHoc\">"
         "<other/></conferenceListEntry>",
         false, "Unexpected element when parsing ConferenceListEntry\n", false, 5},
    };
    // Shared by the rows on purpose. The entry read before each row has canStartEnd set and is
    // acceptable, so a reader that kept old state would return true for a refused row, or a set
    // flag for the scheduled row, which expects false.
    ConferenceListEntryReader reader;
    for (const Row& row : rows) {
        // A valid entry first: each entry is judged by itself.
        readInto(reader, mcWithGuids("<conferenceListEntry xmlns=\"{ns}\" configuredGuid=\"{g2}\" "
                                     "type=\"meetme\" canStartEnd=\"true\"/>"));
        EXPECT_EQ(row.printed, readInto(reader, mcWithGuids(row.xml))) << row.xml;
        ConferenceListEntry e{};
        EXPECT_EQ(row.ok, reader.getEntry(&e)) << row.xml;
        if (row.ok) {
            EXPECT_EQ(row.canStartEnd, e.canStartEnd) << row.xml;
            EXPECT_EQ(row.type, e.type) << row.xml;
            // No row carries instanceGuid, so an accepted entry must report it as null.
            EXPECT_TRUE(vn_guid_null(&e.instanceGuid)) << row.xml;
        }
    }
    // Texts at their size - 1 and beyond are cut, not refused.
    readInto(reader,
             mcWithGuids("<conferenceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\" "
                         "type=\"meetme\" name=\"" +
                         std::string(255, 'n') + "\" pubsub=\"" + std::string(300, 'p') + "\"/>"));
    ConferenceListEntry e{};
    ASSERT_TRUE(reader.getEntry(&e));
    // 255 characters fit with the terminator in a field of 256, so this name comes back whole.
    EXPECT_EQ(std::string(255, 'n'), e.name);
    // Of the 300 characters given, the first 255 remain and the other 45 are lost without the
    // entry being refused.
    EXPECT_EQ(std::string(255, 'p'), e.pubsub);
}

// Compares the complete text of the small elements. Creating, destroying and instantiating name
// the conference by configuredGuid, while instantiating answers and deinstantiate requests use
// instanceGuid. The requests that carry only a GUID end in a space and a slash, the two answers in
// a slash alone, and the comparison notices the difference.
TEST_F(ConferenceListMessages, LifecycleElementsWriteExactText) {
    vn_guid g = guidOf(kG1);
    ConferenceParameters p{};
    setText(p.name, "New & call");
    struct Row {
        std::string text;
        std::string expected;
    } rows[] = {
        {written([&](TextWriter& w) { writeConferenceCreating(w, g); }),
         "<creating xmlns=\"{ns}\" configuredGuid=\"{g1}\"/>"},
        {written([&](TextWriter& w) { writeConferenceDestroy(w, g); }),
         "<conferenceDestroy xmlns=\"{ns}\" configuredGuid=\"{g1}\" />"},
        {written([&](TextWriter& w) { writeInstantiate(w, g); }),
         "<instantiate xmlns=\"{ns}\" configuredGuid=\"{g1}\" />"},
        {written([&](TextWriter& w) { writeInstantiating(w, g); }),
         "<instantiating xmlns=\"{ns}\" instanceGuid=\"{g1}\"/>"},
        {written([&](TextWriter& w) { writeDeinstantiate(w, g); }),
         "<deinstantiate xmlns=\"{ns}\" instanceGuid=\"{g1}\" />"},
        {written([&](TextWriter& w) { writeConferenceCreate(w, p); }),
         "<conferenceCreate xmlns=\"{ns}\">" + written([&](TextWriter& w) {
             // The inner part comes from the parameter writer itself, so this row checks only the
             // surrounding conferenceCreate element and would not notice a change in the
             // parameters' own text.
             writeConferenceParameters(w, p);
         }) + "</conferenceCreate>"},
    };
    // Placeholders are expanded only here, so the rows can be written as templates.
    for (const Row& row : rows) EXPECT_EQ(mcWithGuids(row.expected), row.text);
}

TEST_F(ConferenceListMessages, ConferenceCreateReadsBackItsConference) {
    ConferenceParameters p{};
    setText(p.name, "Board & \"room\"");
    p.uriRequired = true;
    p.huddletGuid = guidOf(kG2);
    std::string text = written([&](TextWriter& w) { writeConferenceCreate(w, p); });
    ConferenceCreateRequestReader reader;
    // The name is passed with its length, and 16 is the number of characters in conferenceCreate;
    // a different name needs its own count.
    EXPECT_TRUE(isConferenceCreate(kMc, static_cast<int>(strlen(kMc)), "conferenceCreate", 16));
    EXPECT_EQ("", readInto(reader, text));
    ConferenceParameters back{};
    ASSERT_TRUE(reader.getRequest(&back));
    EXPECT_EQ(text, written([&](TextWriter& w) { writeConferenceCreate(w, back); }));

    EXPECT_EQ(
        "Unexpected element when parsing ConferenceCreateRequest\n",
        readInto(reader,
                 mcWithGuids("<conferenceCreate xmlns=\"{ns}\"><bogus/></conferenceCreate>")));
    // The request read just before was good, so a false result shows that a failed document
    // replaces the earlier success.
    EXPECT_FALSE(reader.getRequest(&back));
    // A cut request leaves the reader ready for the next one.
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(text));
    // Two events go in before the abort, which leaves the reader inside the request element when
    // the input breaks off.
    events.replayAborted(reader, 2);
    readInto(reader, text);
    EXPECT_TRUE(reader.getRequest(&back));
}

// Rows for the requests that carry one GUID. In the fourth row the placeholder {g1} is replaced
// and two braces stay behind it, so a valid GUID with trailing characters must be refused. In the
// fifth the prefixed attribute counts as configuredGuid too, and its bad value spoils the good one
// before it.
TEST_F(ConferenceListMessages, GuidRequestReaderRows) {
    struct Row {
        std::string xml;
        bool ok;
        std::string printed;
    } rows[] = {
        {"<conferenceDestroy xmlns=\"{ns}\" configuredGuid=\"{g1}\" />", true, ""},
        {"<conferenceDestroy xmlns=\"{ns}\" configuredGuid=\"{g1}\" x=\"1\"/>", true,
         "Unknown attribute x in destroy request\n"},
        {"<conferenceDestroy xmlns=\"{ns}\"/>", false, ""},
        {"<conferenceDestroy xmlns=\"{ns}\" configuredGuid=\"{g1}}}\"/>", false, ""},
        {"<conferenceDestroy xmlns=\"{ns}\" xmlns:p=\"urn:p\" configuredGuid=\"{g1}\" "
         "p:configuredGuid=\"zz\"/>",
         false, ""},
        {"<conferenceDestroy xmlns=\"urn:x\" configuredGuid=\"{g1}\"/>", false,
         "Unexpected element when parsing conference destroy request\n"},
        {"<ConferenceDestroy xmlns=\"{ns}\" configuredGuid=\"{g1}\"/>", false,
         "Unexpected element when parsing conference destroy request\n"},
    };
    // Reused without a reset: the row with no GUID follows two accepted ones, so a GUID kept from
    // them would wrongly make it succeed.
    ConferenceDestroyRequestReader reader;
    for (const Row& row : rows) {
        EXPECT_EQ(row.printed, readInto(reader, mcWithGuids(row.xml))) << row.xml;
        vn_guid g;
        EXPECT_EQ(row.ok, reader.getRequest(&g)) << row.xml;
        // g has no initial value, so it is looked at only when the reader said it filled it in.
        if (row.ok) {
            EXPECT_EQ(kG1, guidOrNull(g));
        }
    }
    // An instantiate request names its conference by configuredGuid. An instanceGuid is therefore
    // only an unknown attribute, and the request fails for want of the GUID it needs.
    InstantiateConferenceRequestReader instantiate;
    EXPECT_EQ(
        "Unknown attribute instanceGuid in instantiate request\n",
        readInto(instantiate, mcWithGuids("<instantiate xmlns=\"{ns}\" instanceGuid=\"{g1}\"/>")));
    vn_guid g;
    EXPECT_FALSE(instantiate.getRequest(&g));
    DeinstantiateConferenceRequestReader deinstantiate;
    EXPECT_EQ("", readInto(deinstantiate,
                           written([&](TextWriter& w) { writeDeinstantiate(w, guidOf(kG2)); })));
    ASSERT_TRUE(deinstantiate.getRequest(&g));
    EXPECT_EQ(kG2, guidOrNull(g));
    EXPECT_EQ("Unexpected element when parsing DeinstantiateConferenceRequest\n",
              readInto(deinstantiate,
                       mcWithGuids("<instantiate xmlns=\"{ns}\" configuredGuid=\"{g1}\"/>")));
}

// An answer yields code 0 with its GUID, or code 2 with the null GUID when the GUID is absent,
// malformed or in a foreign element. An unknown attribute alone leaves the code at 0.
TEST_F(ConferenceListMessages, AnswersGiveTheirGuidOrCodeTwo) {
    struct Row {
        std::string xml;
        uint32_t code;
        std::string guid;
        std::string printed;
    } rows[] = {
        {"<creating xmlns=\"{ns}\" configuredGuid=\"{g1}\"/>", 0, kG1, ""},
        {"<creating xmlns=\"{ns}\"/>", 2, "null", ""},
        {"<creating xmlns=\"{ns}\" xmlns:p=\"urn:p\" configuredGuid=\"{g1}\" "
         "p:configuredGuid=\"bad\"/>",
         2, "null", ""},
        {"<creating xmlns=\"{ns}\" configuredGuid=\"{g1}\" extra=\"\"/>", 0, kG1,
         "Unknown attribute extra in conference create response\n"},
        {"<creating xmlns=\"urn:x\" configuredGuid=\"{g1}\"/>", 2, "null",
         "Unexpected element when parsing ConferenceCreateResponse\n"},
    };
    for (const Row& row : rows) {
        // A new handler for each row, so that its completion count starts from 0.
        Requester<ConferenceCreateResponseHandler> handler;
        // The result is announced first and its payload follows; the handler is driven in that
        // order throughout this test.
        handler.resultReceived(0);
        EXPECT_EQ(row.printed, readInto(handler, mcWithGuids(row.xml))) << row.xml;
        vn_guid g;
        EXPECT_EQ(row.code, handler.getResult(&g)) << row.xml;
        // g is declared without a value and compared for failing rows too, so getResult has to set
        // it to null itself when it returns 2.
        EXPECT_EQ(row.guid, guidOrNull(g)) << row.xml;
        // Exactly one completion is due, for failed answers as well; a requester waiting for it
        // would otherwise hang or be told twice.
        EXPECT_EQ(1, handler.completions);
    }
    Requester<InstantiateConferenceResponseHandler> instantiating;
    instantiating.resultReceived(0);
    readInto(instantiating, written([&](TextWriter& w) { writeInstantiating(w, guidOf(kG3)); }));
    vn_guid g;
    EXPECT_EQ(0u, instantiating.getResult(&g));
    EXPECT_EQ(kG3, guidOrNull(g));

    // With no answer there is no payload to read, and the outcome is taken from getError.
    Requester<DeinstantiateConferenceResponseHandler> timeout;
    timeout.timedOut(0);
    EXPECT_EQ(Xmpp::STANZA_ERROR_NO_RESPONSE, timeout.getError());
}

TEST_F(ConferenceListMessages, RequestsFitTheirBuffersWithTheLongestBase) {
    // The longest permitted base URI is the worst case for a buffer that must hold a whole
    // request.
    ASSERT_TRUE(VnMessages::setBaseUri(std::string(VnMessages::kMaxBaseUriLength, 'u').c_str()));
    VnMessages::RequestBuffer<kConferenceLifecycleBufferSize> buffer;
    writeDeinstantiate(buffer, guidOf(kG1));
    EXPECT_EQ(VnMessages::VNMSG_OK, buffer.check("deinstantiate"));
    ConferenceParameters p{};
    // Each & is written as &amp;, so 255 characters become 1275 for the name alone.
    setText(p.name, std::string(255, '&'));  // escapes grow five-fold
    VnMessages::RequestBuffer<kConferenceCreateBufferSize> create;
    writeConferenceCreate(create, p);
    // The capture keeps whatever the failing check prints out of the test output; the text is
    // discarded, not compared.
    testing::internal::CaptureStdout();
    // Writing past the end is not reported by the write call but by check afterwards, so a caller
    // has to check before sending.
    EXPECT_EQ(VnMessages::VNMSG_E_TOO_LONG, create.check("conferenceCreate"));
    testing::internal::GetCapturedStdout();
}

}  // namespace
