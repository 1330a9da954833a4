/*
 * Checks the lookup and directory messages in both directions: writer output is compared with
 * exact XML text, and readers are fed freshly written or hand-made XML and then asked for their
 * struct. Round-trip tests go struct, text, reader, struct and then text again, comparing the two
 * texts. Readers keep state between documents, so several tests feed one reader repeatedly to
 * prove that an earlier document leaves nothing behind. readInto returns the diagnostics printed
 * while reading, and many cases compare that text whole, including its line ends. Directory
 * results differ from the rest: they arrive through callbacks, which a small subclass collects.
 */
#include "protocols/vn_management_client_messages/lookup_messages.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocols/vn_management_client_messages/tests/guid_texts.h"
#include "protocols/vn_messages_common/testing/vn_message_test_helpers.h"

using namespace VnManagementClientMessages;
using namespace TestHelpers;

namespace {

class LookupMessages : public MessageTest {};

// Texts are compared whole, so attribute order and spacing count: the branding writers close with
// a space before the slash and the others do not.
TEST_F(LookupMessages, WritersGiveExactText) {
    vn_guid g1 = guidOf(kG1.c_str());
    // The search term has two written forms under the same element name: as element text here,
    // where the ampersand is escaped, and as a term attribute in the next check, where the double
    // quote is escaped as well.
    EXPECT_EQ(mc("<directorySearch xmlns=\"{ns}\">a&amp;b</directorySearch>"),
              written([](TextWriter& w) { writeDirectorySearch(w, "a&b"); }));
    EXPECT_EQ(mc("<directorySearch xmlns=\"{ns}\" term=\"&quot;x\"/>"),
              written([](TextWriter& w) { writeDirectorySearchTerm(w, "\"x"); }));
    EXPECT_EQ(mc("<searching xmlns=\"{ns}\" sessionId=\"" + kG1 + "\"/>"),
              written([&](TextWriter& w) { writeSearching(w, g1); }));
    EXPECT_EQ(mc("<lookingUp xmlns=\"{ns}\" sessionId=\"" + kG1 + "\"/>"),
              written([&](TextWriter& w) { writeLookingUp(w, g1); }));
    EXPECT_EQ(mc("<brandingResourceLookupResponse xmlns=\"{ns}\" session=\"" + kG1 + "\" />"),
              written([&](TextWriter& w) { writeBrandingResourceLookupResponse(w, g1); }));
    BrandingResourceLocationLookupRequest branding{g1, BRANDING_RESOURCE_HUDDLET};
    EXPECT_EQ(mc("<brandingResourceLookup xmlns=\"{ns}\" type=\"huddlet\" id=\"" + kG1 + "\" />"),
              written([&](TextWriter& w) { writeBrandingResourceLookup(w, branding); }));

    // The array index is the numeric lookup type: 0 gives all, 1 gives uri, 2 gives meetingId.
    // Type 3 has no word, and the whole attribute is then left out instead of being written empty.
    const char* types[] = {" type=\"all\"", " type=\"uri\"", " type=\"meetingId\"", ""};
    for (uint32_t type = 0; type < 4; ++type) {
        ConferenceUriLookupRequest r{};
        setText(r.term, "room<1>");
        r.type = type;
        EXPECT_EQ(mc("<uriLookup xmlns=\"{ns}\" term=\"room&lt;1&gt;\"" + std::string(types[type]) +
                     "/>"),
                  written([&](TextWriter& w) { writeUriLookup(w, r); }));
    }
}

// The result has three written shapes, chosen by the failed flag and by whether configuredGuid is
// null. All start from the same filled struct, so whatever is absent from a shape was withheld by
// the writer and not simply unset.
TEST_F(LookupMessages, UriLookupResultWriterChoosesPieces) {
    ConferenceUriLookupResultRequest r{};
    r.sessionId = guidOf(kG1.c_str());
    r.configuredGuid = guidOf(kG2.c_str());
    setText(r.name, "Team & Co");
    r.passcodeProtected = true;
    // The tag is left open here so that each expectation adds only the part that differs.
    std::string head = mc("<uriLookupResult xmlns=\"{ns}\" sessionId=\"" + kG1 + "\"");
    EXPECT_EQ(head + " configuredGuid=\"" + kG2 +
                  "\" name=\"Team &amp; Co\" passcodeProtected=\"true\"/>",
              written([&](TextWriter& w) { writeUriLookupResult(w, r); }));
    // The failed flag wins: the copy still holds the GUID, the name and the passcode flag, yet
    // only failed is written after the session ID.
    ConferenceUriLookupResultRequest failed = r;
    failed.failed = true;
    EXPECT_EQ(head + " failed=\"true\"/>",
              written([&](TextWriter& w) { writeUriLookupResult(w, failed); }));
    // Without a configured GUID the name and passcode flag are dropped too, although the copy
    // still holds "Team & Co" and true. Only the session ID is left.
    ConferenceUriLookupResultRequest noGuid = r;
    vn_guid_set_null(&noGuid.configuredGuid);
    EXPECT_EQ(head + "/>", written([&](TextWriter& w) { writeUriLookupResult(w, noGuid); }));

    ConferenceUriLookupResultRequestReader reader;
    readInto(reader, written([&](TextWriter& w) { writeUriLookupResult(w, r); }));
    ConferenceUriLookupResultRequest back{};
    ASSERT_TRUE(reader.getResult(&back));
    // Comparing written forms spares a check of each field, but a field that the writer leaves out
    // would not be noticed here.
    EXPECT_EQ(written([&](TextWriter& w) { writeUriLookupResult(w, r); }),
              written([&](TextWriter& w) { writeUriLookupResult(w, back); }));
}

// The failed and passcode columns are checked on refused rows too. A result without a session ID
// gives ok false but failed true, so getResult has to fill the struct even when it returns false.
// The rows also fix that failed accepts "TRUE", that trailing characters such as "xy" spoil a
// GUID, that an unknown attribute refuses the result, and that element names are case-sensitive.
TEST_F(LookupMessages, UriLookupResultReaderRows) {
    struct Row {
        std::string xml;
        bool ok, failed, passcode;
        const char* printed;
    } rows[] = {
        {"<uriLookupResult xmlns=\"{ns}\" sessionId=\"" + kG1 + "\" failed=\"TRUE\"/>", true, true,
         false, ""},
        {"<uriLookupResult xmlns=\"{ns}\" failed=\"true\"/>", false, true, false,
         "uri lookup -- no session ID\n"},
        {"<uriLookupResult xmlns=\"{ns}\" sessionId=\"" + kG1 + "xy\" passcodeProtected=\"True\"/>",
         false, false, false, "uri lookup -- no session ID\n"},
        {"<uriLookupResult xmlns=\"{ns}\" sessionId=\"" + kG1 + "\" configuredGuid=\"{" + kG2 +
             "}\" passcodeProtected=\"true\" odd=\"1\"/>",
         false, false, true, "Unknown attribute odd in uri lookup request\n"},
        // An earlier bad session GUID stays reported after a later good one.
        {"<uriLookupResult xmlns=\"{ns}\" xmlns:p=\"urn:p\" sessionId=\"bad\" p:sessionId=\"" +
             kG1 + "\"/>",
         false, false, false, "uri lookup -- no session ID\n"},
        {"<uriLookupresult xmlns=\"{ns}\" sessionId=\"" + kG1 + "\"/>", false, false, false,
         "unexpected element when parsing ConferenceUriLookupResultRequest\n"},
    };
    for (const Row& row : rows) {
        // A new reader for each row keeps one row's bad GUID or flags from affecting the next.
        ConferenceUriLookupResultRequestReader reader;
        std::string printed = readInto(reader, mc(row.xml));
        // The struct starts with its flags false, so a true found after a refusal must have come
        // from the reader.
        ConferenceUriLookupResultRequest r{};
        EXPECT_EQ(row.ok, reader.getResult(&r)) << row.xml;
        EXPECT_EQ(row.failed, r.failed) << row.xml;
        EXPECT_EQ(row.passcode, r.passcodeProtected) << row.xml;
        EXPECT_EQ(row.printed, printed) << row.xml;
    }
}

// A type word the reader does not know is reported but does not refuse the request: "URI" in
// capitals falls back to type 0 and ok stays true. A missing term does refuse it, while the type
// already read, 1 for uri, is still handed back. An element in the wrong namespace prints only the
// unexpected-element line, without a second complaint about the missing term.
TEST_F(LookupMessages, UriLookupRequestReaderRows) {
    struct Row {
        const char* xml;
        bool ok;
        uint32_t type;
        const char* term;
        const char* printed;
    } rows[] = {
        {"<uriLookup xmlns=\"{ns}\" term=\"abc\" type=\"meetingId\"/>", true, 2, "abc", ""},
        {"<uriLookup xmlns=\"{ns}\" term=\"abc\" type=\"URI\"/>", true, 0, "abc",
         "Unknown lookup type URI in uri lookup request\n"},
        {"<uriLookup xmlns=\"{ns}\" type=\"uri\" q=\"1\"/>", false, 1, "",
         "Unknown attribute q in uri lookup request\nuri lookup -- missing search term\n"},
        {"<uriLookup xmlns=\"urn:x\" term=\"abc\"/>", false, 0, "",
         "unexpected element when parsing ConferenceUriLookupRequest\n"},
    };
    for (const Row& row : rows) {
        ConferenceUriLookupRequestReader reader;
        std::string printed = readInto(reader, mc(row.xml));
        ConferenceUriLookupRequest r{};
        EXPECT_EQ(row.ok, reader.getRequest(&r)) << row.xml;
        EXPECT_EQ(row.type, r.type) << row.xml;
        EXPECT_STREQ(row.term, r.term) << row.xml;
        EXPECT_EQ(row.printed, printed) << row.xml;
    }
}

// One reader goes through the whole test, so each step also shows that a term taken, refused or
// replaced earlier does not come back later.
TEST_F(LookupMessages, SearchTermLimitsAndTakeOnce) {
    DirectoryServiceSearchRequestReader reader;
    // 100 bytes hold the longest accepted term, 99 characters, plus the terminating zero.
    char term[100];
    EXPECT_FALSE(reader.takeTerm(term, sizeof term));  // nothing read yet
    std::string t99(99, 'x');
    readInto(reader, written([&](TextWriter& w) { writeDirectorySearch(w, t99.c_str()); }));
    ASSERT_TRUE(reader.takeTerm(term, sizeof term));
    EXPECT_EQ(t99, term);
    EXPECT_FALSE(reader.takeTerm(term, sizeof term));  // once per element

    // One character over the limit. The message is printed while reading, before takeTerm is
    // called, so the limit belongs to the reader and does not depend on the size of the caller's
    // buffer. The term is dropped whole, not shortened to 99.
    std::string t100(100, 'x');
    EXPECT_EQ(
        "directory service search term too long",
        readInto(reader, written([&](TextWriter& w) { writeDirectorySearch(w, t100.c_str()); })));
    EXPECT_FALSE(reader.takeTerm(term, sizeof term));

    // Text replaces the attribute's value.
    readInto(reader, mc("<directorySearch xmlns=\"{ns}\" term=\"old\">new</directorySearch>"));
    ASSERT_TRUE(reader.takeTerm(term, sizeof term));
    EXPECT_STREQ("new", term);
    // With no element text the attribute alone supplies the term, and the "new" taken just before
    // does not linger.
    readInto(reader, mc("<directorySearch xmlns=\"{ns}\" term=\"only\"/>"));
    ASSERT_TRUE(reader.takeTerm(term, sizeof term));
    EXPECT_STREQ("only", term);

    // The lower-case s makes this a different element. Both its start and its end are reported,
    // the second message without a line end, and its text "a" does not become a term.
    EXPECT_EQ(
        "unexpected element when parsing DirectoryServiceSearchRequest\n"
        "unexpected element end directorysearch",
        readInto(reader, mc("<directorysearch xmlns=\"{ns}\">a</directorysearch>")));
    EXPECT_FALSE(reader.takeTerm(term, sizeof term));

    // This reader takes the same element but answers through getRequest with a struct, in place of
    // handing over the term once.
    DirectoryServiceLookupRequestReader lookup;
    DirectoryServiceLookupRequest request{};
    readInto(lookup, written([](TextWriter& w) { writeDirectorySearchTerm(w, "bob"); }));
    ASSERT_TRUE(lookup.getRequest(&request));
    EXPECT_STREQ("bob", request.term);
    // An empty term attribute counts as missing. The unknown attribute is reported first because
    // it comes first in the tag, and the "bob" read before does not fill the gap.
    EXPECT_EQ("Unknown attribute x in search request\nmissing search term\n",
              readInto(lookup, mc("<directorySearch xmlns=\"{ns}\" x=\"1\" term=\"\"/>")));
    EXPECT_FALSE(lookup.getRequest(&request));
}

// Results reach a subclass through callbacks, one for the header and one for each record, and are
// not fetched at the end. The vectors hold copies, so a test can look at them after parsing has
// finished.
class CollectingResults : public DirectoryServiceSetResultsRequestReader {
public:
    // Eight is more than the tests here deliver, at most one header and two records, so push_back
    // does not have to grow the vectors during a parse.
    CollectingResults() {  // room made up front: only the reader is measured
        headers.reserve(8);
        records.reserve(8);
    }
    void resultsHeader(const DirectoryResultsHeader& header) override { headers.push_back(header); }
    void recordReceived(const DirectoryServiceRecord& record) override {
        records.push_back(record);
    }
    // A normal end and an abort both reset the parsing state. The collected vectors are left
    // alone, since the tests read them after the document has ended.
    void endDocument() override { resetState(); }
    void parseAborted() override { resetState(); }
    std::vector<DirectoryResultsHeader> headers;
    std::vector<DirectoryServiceRecord> records;
};

// The texts all differ, so two swapped fields would show up in the exact comparison. The display
// name needs escaping, and the second conference has only a GUID, which shows what the writer does
// with empty name, uri and number.
DirectoryServiceRecord sampleRecord() {
    DirectoryServiceRecord r{};
    setText(r.name, "n");
    setText(r.key, "k");
    setText(r.jid, "j@x");
    setText(r.first, "F");
    setText(r.last, "L");
    setText(r.display, "F & L");
    setText(r.jobTitle, "jt");
    setText(r.organisation, "org");
    setText(r.phone, "1");
    setText(r.mobile, "2");
    setText(r.email, "e@x");
    setText(r.sip, "s@x");
    setText(r.dirId, "id");
    setText(r.dirName, "dn");
    r.dirType = DIRECTORY_LDAP;
    // The count has to match the entries filled in below, because it tells how much of the
    // conferences array is in use.
    r.conferenceCount = 2;
    r.conferences[0].guid = guidOf(kG1.c_str());
    setText(r.conferences[0].name, "c1");
    setText(r.conferences[0].uri, "u1");
    setText(r.conferences[0].number, "99");
    r.conferences[1].guid = guidOf(kG2.c_str());
    return r;
}

TEST_F(LookupMessages, DirectoryResultsWriteAndReadBack) {
    DirectoryResultsHeader header{guidOf(kG1.c_str()), false, true, false};
    DirectoryServiceRecord record = sampleRecord();
    // The order of calls matters: the start writer leaves the directoryResults element open, each
    // record is written inside it, and the end writer closes it. An empty record becomes a bare
    // record element with no empty children and no dirType.
    std::string text = written([&](TextWriter& w) {
        writeDirectoryResultsStart(w, header);
        writeDirectoryRecord(w, record);
        writeDirectoryRecord(w, DirectoryServiceRecord{});
        writeDirectoryResultsEnd(w);
    });
    EXPECT_EQ(mc("<directoryResults xmlns=\"{ns}\" sessionId=\"" + kG1 +
                 "\" moreRecords=\"true\"><record><dirType>ldap</dirType><dirName>dn</dirName>"
                 "<dirId>id</dirId><name>n</name><key>k</key><jid>j@x</jid><first>F</first>"
                 "<last>L</last><display>F &amp; L</display><jobTitle>jt</jobTitle>"
                 "<organisation>org</organisation><phone>1</phone><mobile>2</mobile>"
                 "<email>e@x</email><sip>s@x</sip><conferences><conference guid=\"" +
                 kG1 +
                 "\"><name>c1</name><uri>u1</uri><number>99</number></conference>"
                 "<conference guid=\"" +
                 kG2 +
                 "\"></conference></conferences></record><record></record>"
                 "</directoryResults>"),
              text);
    CollectingResults reader;
    readInto(reader, text);
    ASSERT_EQ(1u, reader.headers.size());
    EXPECT_TRUE(reader.headers[0].moreRecords);
    EXPECT_FALSE(reader.headers[0].failure);
    // The empty record is delivered as well, so a record needs no content to count.
    ASSERT_EQ(2u, reader.records.size());
    EXPECT_EQ(written([&](TextWriter& w) { writeDirectoryRecord(w, record); }),
              written([&](TextWriter& w) { writeDirectoryRecord(w, reader.records[0]); }));
}

TEST_F(LookupMessages, DirectoryResultsEdgeCases) {
    // Only the last flag is set, yet the tag carries both failure and sessionComplete: a failed
    // search is also announced as finished.
    DirectoryResultsHeader failed{guidOf(kG1.c_str()), false, false, true};
    EXPECT_EQ(mc("<directoryResults xmlns=\"{ns}\" sessionId=\"" + kG1 +
                 "\" failure=\"true\" sessionComplete=\"true\">"),
              written([&](TextWriter& w) { writeDirectoryResultsStart(w, failed); }));

    CollectingResults reader;
    // Six conferences, c0 to c5, are more than a record keeps. The first four stay, so the count
    // is 4 and the last name is c3.
    std::string conferences;
    for (int i = 0; i < 6; ++i) {
        conferences +=
            "<conference guid=\"" + kG1 + "\"><name>c" + std::to_string(i) + "</name></conference>";
    }
    // The header has no sessionId and a moreRecords value that is not true, and it is still
    // delivered with that flag false. The jid placed after the surplus conferences shows that the
    // rest of the record is still read once the array is full.
    readInto(reader, mc("<directoryResults xmlns=\"{ns}\" failure=\"false\" moreRecords=\"x\">"
                        "<record><dirType>LDAP</dirType><name>a<b/>b</name><conferences>" +
                        conferences +
                        "</conferences><jid>j</jid></record><record><dirType>tav<![CDATA[rin]]>"
                        "</dirType></record></directoryResults>"));
    ASSERT_EQ(1u, reader.headers.size());
    EXPECT_FALSE(reader.headers[0].failure);  // "false" means no failure
    EXPECT_FALSE(reader.headers[0].moreRecords);
    ASSERT_EQ(2u, reader.records.size());
    const DirectoryServiceRecord& r = reader.records[0];
    // The directory type word must match in case: "LDAP" is not the "ldap" that the writer
    // produces, so it becomes DIRECTORY_OTHER.
    EXPECT_EQ(DIRECTORY_OTHER, r.dirType);
    // The nested element is skipped and the text on both sides of it is joined, a and b giving
    // "ab".
    EXPECT_STREQ("ab", r.name);
    ASSERT_EQ(4u, r.conferenceCount);
    EXPECT_STREQ("c3", r.conferences[3].name);
    EXPECT_STREQ("j", r.jid);
    // The type word arrives in two pieces, plain text and then CDATA, so the pieces must be joined
    // before the word is matched.
    EXPECT_EQ(DIRECTORY_TAVRIN, reader.records[1].dirType);
}

// These answers carry nothing but a session GUID, which record() returns directly. The readers
// differ in strictness: the search response reports unknown attributes, while the URI lookup
// response passes over x without a message.
TEST_F(LookupMessages, SessionGuidAnswers) {
    vn_guid g;
    DirectoryServiceSearchResponseReader searching;
    EXPECT_EQ("", readInto(searching, written([&](TextWriter& w) {
                               writeSearching(w, guidOf(kG1.c_str()));
                           })));
    EXPECT_EQ(kG1, guidText(searching.record()));
    // Attribute a is reported and then the bad GUID, but b is not, because nothing after the bad
    // GUID is reported.
    EXPECT_EQ(
        "Unknown attribute a in search response\nInvalid guid 123 in search response\n",
        readInto(searching, mc("<searching xmlns=\"{ns}\" a=\"\" sessionId=\"123\" b=\"\"/>")));
    // The GUID from the previous document has been cleared, so a caller cannot mistake an old
    // session for this answer.
    EXPECT_TRUE(vn_guid_null(&searching.record()));
    EXPECT_EQ("unexpected element when parsing DirectoryServiceSearchResponse\n",
              readInto(searching, mc("<Searching xmlns=\"{ns}\"/>")));
    // After two refused documents the same reader accepts a good one, and the child element is
    // ignored without a message.
    EXPECT_EQ("", readInto(searching, mc("<searching xmlns=\"{ns}\" sessionId=\"" + kG1 +
                                         "\"><child/></searching>")));
    EXPECT_EQ(kG1, guidText(searching.record()));
    // This reader refuses lookingUp, which the URI lookup reader below accepts. The two lookup
    // answers are not interchangeable.
    DirectoryServiceLookupResponseReader lookupTwin;
    EXPECT_EQ("unexpected element when parsing DirectoryServiceLookupResponse\n",
              readInto(lookupTwin, mc("<lookingUp xmlns=\"{ns}\"/>")));

    ConferenceUriLookupResponseReader lookingUp;
    EXPECT_EQ("", readInto(lookingUp,
                           mc("<lookingUp xmlns=\"{ns}\" sessionId=\"" + kG2 + "\" x=\"1\"/>")));
    EXPECT_EQ(kG2, guidText(lookingUp.record()));
    // The branding answer names its attribute session, not sessionId, so the round trip also
    // proves that the writer and reader agree on that name.
    BrandingResourceLocationLookupResponseReader branding;
    readInto(branding, written([&](TextWriter& w) {
                 writeBrandingResourceLookupResponse(w, guidOf(kG1.c_str()));
             }));
    g = branding.record();
    EXPECT_EQ(kG1, guidText(g));
}

// The type word is matched without regard to case, unlike dirType in directory results, and a
// child element does no harm. The struct is reused, so BRANDING_RESOURCE_NONE after the second
// document proves that getRequest overwrites the earlier type even when it returns false.
TEST_F(LookupMessages, BrandingLookupRequestRows) {
    BrandingResourceLocationLookupRequestReader reader;
    BrandingResourceLocationLookupRequest r{};
    readInto(reader, mc("<brandingResourceLookup xmlns=\"{ns}\" type=\"HUDDLET\" id=\"" + kG1 +
                        "\"><x/></brandingResourceLookup>"));
    ASSERT_TRUE(reader.getRequest(&r));
    EXPECT_EQ(BRANDING_RESOURCE_HUDDLET, r.type);
    EXPECT_EQ(kG1, guidText(r.id));
    readInto(reader, mc("<brandingResourceLookup xmlns=\"{ns}\" type=\"room\" id=\"zz\"/>"));
    EXPECT_FALSE(reader.getRequest(&r));
    EXPECT_EQ(BRANDING_RESOURCE_NONE, r.type);
    readInto(reader, mc("<brandingResourceLookup xmlns=\"urn:x\"/>"));
    EXPECT_FALSE(reader.getRequest(&r));
}

TEST_F(LookupMessages, BrandingLookupResultWritesReadsAndRecovers) {
    // The fields in order are the session, the found flag, the resource ID and the location, which
    // is filled in on the next line with characters that need escaping.
    BrandingResourceLocationLookupResult found{guidOf(kG1.c_str()), true, guidOf(kG2.c_str()), {}};
    setText(found.location, "https://x/a?b=1&c=<2>");
    std::string text = written([&](TextWriter& w) { writeBrandingResourceLookupResult(w, found); });
    EXPECT_EQ(
        mc("<brandingResourceLookupResult xmlns=\"{ns}\" session=\"" + kG1 + "\"><resource id=\"" +
           kG2 + "\">https://x/a?b=1&amp;c=&lt;2&gt;</resource></brandingResourceLookupResult>"),
        text);
    BrandingResourceLocationLookupResultRequestReader reader;
    readInto(reader, text);
    BrandingResourceLocationLookupResult back{};
    ASSERT_TRUE(reader.getResult(&back));
    EXPECT_TRUE(back.found);
    EXPECT_STREQ(found.location, back.location);

    // When found is false the writer puts an empty failure element where the resource would stand.
    // The struct read back still says found from the step before, so the check below also proves
    // that getResult overwrites it.
    BrandingResourceLocationLookupResult missing{guidOf(kG1.c_str()), false, {}, {}};
    text = written([&](TextWriter& w) { writeBrandingResourceLookupResult(w, missing); });
    EXPECT_EQ(mc("<brandingResourceLookupResult xmlns=\"{ns}\" session=\"" + kG1 +
                 "\"><failure/></brandingResourceLookupResult>"),
              text);
    readInto(reader, text);
    ASSERT_TRUE(reader.getResult(&back));
    EXPECT_FALSE(back.found);

    // A child that is neither resource nor failure refuses the result, even though the session is
    // good.
    readInto(reader, mc("<brandingResourceLookupResult xmlns=\"{ns}\" session=\"" + kG1 +
                        "\"><other/></brandingResourceLookupResult>"));
    EXPECT_FALSE(reader.getResult(&back));
    readInto(reader, mc("<brandingResourceLookupResult xmlns=\"{ns}\" session=\"" + kG1 +
                        "\"><failure/></brandingResourceLookupResult>"));
    EXPECT_TRUE(reader.getResult(&back));  // the next result starts clean
    readInto(reader, mc("<brandingResourceLookupResult xmlns=\"{ns}\" session=\"x\"/>"));
    EXPECT_FALSE(reader.getResult(&back));
}

}  // namespace
