/*
 * Checks the XML for managing huddlets: URI queries, the lists of huddlets and members, and the
 * create, edit, destroy and member requests with their answers. The first test fixes the exact
 * text of the writers. The rest feed rows of good and bad XML to the readers and response
 * handlers, comparing the printed lines, the return value and the fields. Several readers are used
 * for many documents in a row, so the rows also prove that nothing is carried from one document to
 * the next. Node names and the limits of the request buffers come last.
 */
#include "protocols/vn_huddlet_messages/huddlet_messages.h"

#include <gtest/gtest.h>

#include "protocols/vn_huddlet_messages/tests/guid_texts.h"

using namespace VnHuddletMessages;
using namespace TestHelpers;

namespace {

// What guidText() gives for the null GUID, which is the expected value wherever a GUID is missing
// or malformed.
const std::string kNull = "00000000-0000-0000-0000-000000000000";

class HuddletMessages : public MessageTest {};

// Makes a handler of the given kind usable in a test and counts its completions, so that a test
// can require exactly one for each answer.
template <class Handler>
class Requester : public Handler {
public:
    void responseComplete() override { ++completions; }
    int completions = 0;
};

// An entry with values away from the defaults: the board is switched off, where a fresh entry has
// it on, and both texts need escaping. Three permissions are set and the rest left alone, so a
// mix-up between them would show.
HuddletListEntry sampleEntry() {
    HuddletListEntry e;
    setText(e.name, "Team \"A\" & B");
    e.guid = guidOf(kG1);
    setText(e.pubsub, "pubsub.<x>");
    e.member = true;
    e.administrator = true;
    e.permissionsPresent = true;
    e.permissions.destroy = true;
    e.permissions.changeUri = true;
    e.permissions.deleteAllMessages = true;
    e.brandingPresent = true;
    e.brandingId = guidOf(kG2);
    e.messageBoardEnabled = false;
    return e;
}

// Byte-for-byte texts again, odd spacing included. They also fix which empty values are written
// and which are left out, and this differs from one element to the next.
TEST_F(HuddletMessages, WritersGiveExactText) {
    UriQuery q{};
    q.huddlet = guidOf(kG1);
    setText(q.entries[0].uri, "a&b@x");
    q.entries[0].uriIsHint = true;
    setText(q.entries[1].uri, "c\"d");
    q.count = 2;
    EXPECT_EQ(hu("<uriQuery xmlns=\"{ns}\" huddletGuid=\"{g1}\"><uri uri=\"a&amp;b@x\" "
                 "uriIsHint=\"true\" /><uri uri=\"c&quot;d\" uriIsHint=\"false\" /></uriQuery>"),
              written([&](TextWriter& w) { writeUriQuery(w, q); }));
    // Setting the huddlet to null removes huddletGuid from the text; the uri elements are
    // unaffected.
    vn_guid_set_null(&q.huddlet);
    q.count = 7;  // never more than the two entries
    EXPECT_EQ(hu("<uriQuery xmlns=\"{ns}\"><uri uri=\"a&amp;b@x\" uriIsHint=\"true\" /><uri "
                 "uri=\"c&quot;d\" uriIsHint=\"false\" /></uriQuery>"),
              written([&](TextWriter& w) { writeUriQuery(w, q); }));

    // An answer entry writes the attributes that have a value, so the second one, with no status
    // name and empty texts, shrinks to a bare uri element.
    UriQueryResult r{};
    r.entries[0].status = URI_STATUS_CLASH_OTHER_HUDDLET;
    setText(r.entries[0].hyperlink, "http://h/?a=1&b=2");
    setText(r.entries[0].sipAddress, "sip:x@y");
    setText(r.entries[0].snippet, "<b>x</b>");
    setText(r.entries[0].snippetBase, "base");
    r.entries[1].status = 9;  // no name: no status attribute
    r.count = 2;
    EXPECT_EQ(hu("<uriQuery xmlns=\"{ns}\"><uri status=\"clashOtherHuddlet\" "
                 "hyperlink=\"http://h/?a=1&amp;b=2\" sipAddress=\"sip:x@y\" "
                 "snippet=\"&lt;b&gt;x&lt;/b&gt;\" snippetBase=\"base\" /><uri /></uriQuery>"),
              written([&](TextWriter& w) { writeUriQueryResult(w, r); }));

    HuddletListEntry e = sampleEntry();
    // Both flags: two spaces before message_board_enabled.
    EXPECT_EQ(hu("<huddletList xmlns=\"{ns}\" serverName=\"srv&amp;1\"><huddletListEntry "
                 "name=\"Team &quot;A&quot; &amp; B\" guid=\"{g1}\" member=\"true\"  "
                 "administrator=\"true\"  message_board_enabled=\"false\" "
                 "pubsub=\"pubsub.&lt;x&gt;\"><permissions destroy=\"true\" change_uri=\"true\" "
                 "delete_all_messages=\"true\"/><branding call_branding_id=\"{g2}\"/>"
                 "</huddletListEntry></huddletList>"),
              written([&](TextWriter& w) {
                  writeHuddletListStart(w, "srv&1");
                  writeHuddletListEntry(w, e);
                  writeHuddletListEnd(w);
              }));
    // A fresh entry shows the fixed parts: guid, message_board_enabled, pubsub and a permissions
    // element are written even when there is nothing to tell. The name, both flags and branding
    // are left out.
    HuddletListEntry empty;
    EXPECT_EQ(hu("<huddletListEntry guid=\"" + kNull +
                 "\" message_board_enabled=\"true\" pubsub=\"\"><permissions/>"
                 "</huddletListEntry>"),
              written([&](TextWriter& w) { writeHuddletListEntry(w, empty); }));

    // An empty name is left out, but an empty jid is written, as the second entry shows. The list
    // reader further down needs the jid attribute to be there.
    HuddletMemberListEntry m{};
    setText(m.name, "Ann & Bob");
    setText(m.jid, "ann\"@x");
    m.member = true;
    EXPECT_EQ(hu("<memberList xmlns=\"{ns}\"><memberListEntry name=\"Ann &amp; Bob\" "
                 "jid=\"ann&quot;@x\" member=\"true\"/><memberListEntry jid=\"\" "
                 "administrator=\"true\"/></memberList>"),
              written([&](TextWriter& w) {
                  writeMemberListStart(w);
                  writeMemberListEntry(w, m);
                  HuddletMemberListEntry admin{};
                  admin.administrator = true;
                  writeMemberListEntry(w, admin);
                  writeMemberListEnd(w);
              }));

    // Four kinds of escapes are covered across these texts; the apostrophe in the passcode becomes
    // "&apos;".
    HuddletCreate c{};
    setText(c.name, "N<1>");
    c.uriPresent = true;  // an empty uri is still written
    c.uriExact = true;
    setText(c.passcode, "12'34");
    c.assignDialIn = true;
    EXPECT_EQ(hu("<huddletCreate xmlns=\"{ns}\"><huddlet name=\"N&lt;1&gt;\" uri=\"\" "
                 "uriExact=\"true\" passcode=\"12&apos;34\" assignDialIn=\"true\" />"
                 "</huddletCreate>"),
              written([&](TextWriter& w) { writeHuddletCreate(w, c); }));
    HuddletCreate bare{};
    bare.uriExact = true;  // without uriPresent it is not written
    EXPECT_EQ(hu("<huddletCreate xmlns=\"{ns}\"><huddlet /></huddletCreate>"),
              written([&](TextWriter& w) { writeHuddletCreate(w, bare); }));
    EXPECT_EQ(hu("<creating xmlns=\"{ns}\" guid=\"{g3}\"/>"),
              written([](TextWriter& w) { writeCreating(w, guidOf(kG3)); }));

    // Edit does not treat an empty uri as create does: create writes it when uriPresent is set,
    // edit leaves it out. uriExact depends on uriPresent and is written here even though the uri
    // itself is not.
    HuddletEdit ed{};
    ed.guid = guidOf(kG2);
    ed.uriPresent = true;  // an empty uri is not written
    ed.uriExact = true;
    ed.passcodePresent = true;  // an empty passcode removes it
    EXPECT_EQ(hu("<huddletEdit xmlns=\"{ns}\"><huddlet guid=\"{g2}\" uriExact=\"true\" "
                 "passcode=\"\" /></huddletEdit>"),
              written([&](TextWriter& w) { writeHuddletEdit(w, ed); }));
    setText(ed.name, "n");
    setText(ed.uri, "room&1");
    // Without passcodePresent the passcode attribute is absent, which is different from the empty
    // one above that removes the passcode.
    ed.passcodePresent = false;
    ed.assignDialIn = true;
    EXPECT_EQ(hu("<huddletEdit xmlns=\"{ns}\"><huddlet guid=\"{g2}\" name=\"n\" "
                 "uri=\"room&amp;1\" uriExact=\"true\" assignDialIn=\"true\" /></huddletEdit>"),
              written([&](TextWriter& w) { writeHuddletEdit(w, ed); }));
    EXPECT_EQ(hu("<huddletDestroy xmlns=\"{ns}\" guid=\"{g1}\" />"),
              written([](TextWriter& w) { writeHuddletDestroy(w, guidOf(kG1)); }));

    // One structure serves both requests; they differ in the element name alone.
    HuddletMemberChange change{guidOf(kG1), {}};
    setText(change.jid, "a<b>@x");
    EXPECT_EQ(hu("<addMember xmlns=\"{ns}\" huddletGuid=\"{g1}\" jid=\"a&lt;b&gt;@x\"/>"),
              written([&](TextWriter& w) { writeAddMember(w, change); }));
    EXPECT_EQ(hu("<removeMember xmlns=\"{ns}\" huddletGuid=\"{g1}\" jid=\"a&lt;b&gt;@x\"/>"),
              written([&](TextWriter& w) { writeRemoveMember(w, change); }));

    // The last argument tells whether an empty value is skipped. The space is written after the
    // attribute, not before it, and a skipped attribute leaves no space behind.
    EXPECT_EQ("k=\"&amp;\" ", written([](TextWriter& w) { writeAttribute(w, "k", "&", true); }));
    EXPECT_EQ("", written([](TextWriter& w) { writeAttribute(w, "k", "", true); }));
    EXPECT_EQ("k=\"\" ", written([](TextWriter& w) { writeAttribute(w, "k", "", false); }));
}

// Reads answers with zero to three uri elements. Code 2 stands for an answer that could not be
// used, and even then the entries read before the trouble are available.
TEST_F(HuddletMessages, UriQueryAnswerRows) {
    // The status columns hold the codes: 0 for available, 1 for reserved, 2 for clashSameHuddlet.
    // A missing status, or one with another letter case such as "Available", reads as 1, so an
    // unclear answer does not pass for a free URI. A column past the row's count is not compared.
    struct Row {
        const char* xml;
        uint32_t code;
        uint32_t count;
        uint32_t status0, status1;
        const char* printed;
    } rows[] = {
        {"<uriQuery xmlns=\"{ns}\"><uri status=\"available\" hyperlink=\"h\"/>"
         "<uri status=\"clashSameHuddlet\"/></uriQuery>",
         0, 2, 0, 2, ""},
        {"<uriQuery xmlns=\"{ns}\"><uri status=\"reserved\"/><uri/></uriQuery>", 0, 2, 1, 1, ""},
        {"<uriQuery xmlns=\"{ns}\"><uri status=\"Available\"/></uriQuery>", 0, 1, 1, 1, ""},
        // A third uri keeps the first two and fails.
        {"<uriQuery xmlns=\"{ns}\"><uri status=\"available\"/><uri status=\"available\"/>"
         "<uri status=\"clashOtherHuddlet\"/></uriQuery>",
         2, 2, 0, 0, ""},
        {"<uriQuery xmlns=\"urn:x\"><uri status=\"available\"/></uriQuery>", 2, 0, 1, 1,
         "Unexpected element when parsing URI query response\n"},
        {"<uriquery xmlns=\"{ns}\"/>", 2, 0, 1, 1,
         "Unexpected element when parsing URI query response\n"},
        // Deeper uri elements are not entries.
        {"<uriQuery xmlns=\"{ns}\"><x><uri status=\"available\"/></x></uriQuery>", 0, 0, 1, 1, ""},
    };
    for (const Row& row : rows) {
        // Each row has its own handler; the next test covers using one again.
        Requester<UriQueryResponseHandler> handler;
        handler.resultReceived(0);
        std::string xml = hu(row.xml);
        EXPECT_EQ(row.printed, readInto(handler, xml)) << xml;
        UriQueryResult r{};
        EXPECT_EQ(row.code, handler.getResult(&r)) << xml;
        EXPECT_EQ(row.count, r.count) << xml;
        if (r.count > 0) {
            EXPECT_EQ(row.status0, r.entries[0].status) << xml;
        }
        if (r.count > 1) {
            EXPECT_EQ(row.status1, r.entries[1].status) << xml;
        }
        EXPECT_EQ(1, handler.completions);
    }
}

// One handler goes through four answers: a failed one, a good one, a stanza error and a timeout.
TEST_F(HuddletMessages, UriQueryHandlerServesQueriesInTurn) {
    UriQueryResult sent{};
    sent.entries[0].status = URI_STATUS_AVAILABLE;
    // setText cuts the 300 characters to the field's 255 before anything is written, so the text
    // already holds 255 and can be compared unchanged after the round trip.
    setText(sent.entries[0].snippet, std::string(300, 's'));
    setText(sent.entries[0].hyperlink, "h&1");
    sent.count = 1;
    std::string text = written([&](TextWriter& w) { writeUriQueryResult(w, sent); });
    Requester<UriQueryResponseHandler> handler;
    handler.resultReceived(0);
    // Three uri elements are one too many, which leaves the handler with an error and two entries
    // for the next answer to clear.
    readInto(handler, hu("<uriQuery xmlns=\"{ns}\"><uri/><uri/><uri/></uriQuery>"));
    UriQueryResult r{};
    EXPECT_EQ(2u, handler.getResult(&r));
    // The next answer starts clean: no error and no entries from before.
    handler.resultReceived(0);
    readInto(handler, text);
    EXPECT_EQ(0u, handler.getResult(&r));
    ASSERT_EQ(1u, r.count);
    EXPECT_EQ(std::string(255, 's'), r.entries[0].snippet);
    EXPECT_EQ(text, written([&](TextWriter& w) { writeUriQueryResult(w, r); }));
    // A stanza error followed by the end of the document returns the error and a count of 0, so
    // entries from the good answer before it are not handed out again.
    handler.setError(0, 1, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "");
    handler.endDocument();
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, handler.getResult(&r));
    EXPECT_EQ(0u, r.count);
    handler.timedOut(0);
    EXPECT_EQ(Xmpp::STANZA_ERROR_NO_RESPONSE, handler.getResult(&r));
    // One completion for each of the two documents, one for setError with endDocument, and one for
    // timedOut, which needs no endDocument.
    EXPECT_EQ(4, handler.completions);
}

// Builds an entry that stands alone, with the namespace on the entry itself. hu() runs over the
// whole text, so attributes and children may use the placeholders, and a child without its own
// xmlns inherits this one.
std::string entryText(const std::string& attributes, const std::string& children = "") {
    return hu("<huddletListEntry xmlns=\"{ns}\" " + attributes + ">" + children +
              "</huddletListEntry>");
}

// The writer leaves the namespace to the list's root, while the reader takes an entry as a
// document of its own. The test therefore cuts the entry out of a list and adds the namespace
// before reading it.
TEST_F(HuddletMessages, HuddletListEntryRoundTrip) {
    HuddletListEntry e = sampleEntry();
    // The entry as it sits in its list (the namespace comes from the root).
    std::string list = written([&](TextWriter& w) {
        writeHuddletListStart(w, "s");
        writeHuddletListEntry(w, e);
        writeHuddletListEnd(w);
    });
    size_t start = list.find("<huddletListEntry");
    size_t end = list.find("</huddletList>");
    std::string entry = list.substr(start, end - start);
    // Inserted right after the element name, ahead of the first attribute.
    entry.insert(strlen("<huddletListEntry"), hu(" xmlns=\"{ns}\""));
    HuddletListEntryReader reader;
    EXPECT_EQ("", readInto(reader, entry));
    HuddletListEntry back;
    ASSERT_TRUE(reader.getEntry(&back));
    EXPECT_TRUE(back.permissionsPresent);
    // Compared through the written text, so names, flags, permissions and branding are covered in
    // one step.
    EXPECT_EQ(written([&](TextWriter& w) { writeHuddletListEntry(w, e); }),
              written([&](TextWriter& w) { writeHuddletListEntry(w, back); }));
}

// Unknown attributes and children are reported with a printed line and otherwise ignored; a wrong
// root, or a guid that is missing or malformed, makes getEntry return false. A branding id that is
// malformed does not fail the entry, it merely leaves it without branding.
TEST_F(HuddletMessages, HuddletListEntryRows) {
    // The board flag is on when its attribute is absent, but a value other than true, such as
    // "no", turns it off. The flags here accept "TRUE" and "True". The depth in the printed lines
    // counts open elements: a child of the entry is at 2, while the permissions reader counts for
    // itself, so its child is at 1.
    struct Row {
        std::string xml;
        bool ok;
        const char* printed;
        bool member, administrator, board, permissionsPresent, postMessages, branding;
    } rows[] = {
        {entryText("guid=\"{g1}\""), true, "", false, false, true, false, false, false},
        {entryText("guid=\"{g1}\" message_board_enabled=\"no\""), true, "", false, false, false,
         false, false, false},
        {entryText("guid=\"{g1}\" message_board_enabled=\"TRUE\" member=\"false\" "
                   "administrator=\"True\""),
         true, "", false, true, true, false, false, false},
        {entryText("guid=\"{g1}\" member=\"TRUE\""), true, "", true, false, true, false, false,
         false},
        {entryText("guid=\"{g1}\"", hu("<permissions xmlns=\"{ns}\" post_messages=\"TRUE\" "
                                       "destroy=\"yes\" other=\"true\"/>")),
         true, "", false, false, true, true, true, false},
        {entryText("guid=\"{g1}\"", hu("<branding xmlns=\"{ns}\" call_branding_id=\"{g2}\"/>")),
         true, "", false, false, true, false, false, true},
        {entryText("guid=\"{g1}\"", hu("<branding xmlns=\"{ns}\" call_branding_id=\"{g2}0\"/>")),
         true, "", false, false, true, false, false, false},
        {entryText("guid=\"{g1}\"", hu("<permissions xmlns=\"urn:x\" post_messages=\"true\"/>")),
         true,
         "Ignoring unknown child element permissions when parsing HuddletListEntry (depth = 2)\n",
         false, false, true, false, false, false},
        {entryText("guid=\"{g1}\"",
                   hu("<permissions xmlns=\"{ns}\" post_messages=\"true\"><deep/></permissions>"
                      "<x><permissions xmlns=\"{ns}\"/></x>")),
         true,
         "Ignoring unknown child element deep when parsing permissions (depth = 1)\n"
         "Ignoring unknown child element x when parsing HuddletListEntry (depth = 2)\n"
         "Ignoring unknown child element permissions when parsing HuddletListEntry (depth = 3)\n",
         false, false, true, true, true, false},
        {entryText("guid=\"{g1}\" colour=\"red\""), true,
         "Ignoring unknown attribute colour in huddlet list entry\n", false, false, true, false,
         false, false},
        // The GUID is required and must be well formed.
        {entryText("name=\"n\""), false, "", false, false, true, false, false, false},
        {entryText("guid=\"{g1}0\""), false, "", false, false, true, false, false, false},
        {entryText("guid=\"\""), false, "", false, false, true, false, false, false},
        // An earlier malformed GUID stays reported after a later good one.
        {entryText("guid=\"x\" p:guid=\"{g1}\" xmlns:p=\"urn:p\""), false, "", false, false, true,
         false, false, false},
        {hu("<huddletListEntry xmlns=\"urn:x\" guid=\"{g1}\"/>"), false,
         "Unexpected element when parsing HuddletListEntry\n"
         "Unexpected element closure when parsing HuddletListEntry\n",
         false, false, true, false, false, false},
        {hu("<HuddletListEntry xmlns=\"{ns}\" guid=\"{g1}\"/>"), false,
         "Unexpected element when parsing HuddletListEntry\n"
         "Unexpected element closure when parsing HuddletListEntry\n",
         false, false, true, false, false, false},
    };
    HuddletListEntryReader reader;  // reused for every entry, as the receiver does
    for (const Row& row : rows) {
        EXPECT_EQ(row.printed, readInto(reader, row.xml)) << row.xml;
        // A new entry for each row. Rows that fail still compare the fields, so these must show
        // the defaults: board on, the other flags off.
        HuddletListEntry e;
        EXPECT_EQ(row.ok, reader.getEntry(&e)) << row.xml;
        EXPECT_EQ(row.member, e.member) << row.xml;
        EXPECT_EQ(row.administrator, e.administrator) << row.xml;
        EXPECT_EQ(row.board, e.messageBoardEnabled) << row.xml;
        EXPECT_EQ(row.permissionsPresent, e.permissionsPresent) << row.xml;
        EXPECT_EQ(row.postMessages, e.permissions.postMessages) << row.xml;
        // Holds for all the rows: the one that mentions destroy gives it the value "yes", which
        // does not count as true.
        EXPECT_FALSE(e.permissions.destroy) << row.xml;
        EXPECT_EQ(row.branding, e.brandingPresent) << row.xml;
        // Without branding the id has to be the null GUID, also where the XML had a malformed one.
        if (!row.branding) {
            EXPECT_EQ(kNull, guidText(e.brandingId)) << row.xml;
        }
    }
}

TEST_F(HuddletMessages, HuddletListEntryTextsAndCuts) {
    HuddletListEntryReader reader;
    // The name is at the limit and the pubsub one over it, so one comes back whole and the other
    // loses its last character.
    readInto(reader, entryText("guid=\"{g1}\" name=\"" + std::string(255, 'n') + "\" pubsub=\"" +
                               std::string(256, 'p') + "\""));
    HuddletListEntry e;
    ASSERT_TRUE(reader.getEntry(&e));
    EXPECT_EQ(std::string(255, 'n'), e.name);
    EXPECT_EQ(std::string(255, 'p'), e.pubsub);  // cut at size - 1

    // An entry cut by a disconnect is not an entry, and the next one reads.
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(entryText(
        "guid=\"{g1}\"", hu("<permissions xmlns=\"{ns}\" destroy=\"true\"><a/></permissions>"))));
    // The capture is done by hand, since the replay does not go through readInto().
    testing::internal::CaptureStdout();
    events.replayAborted(reader, 3);
    std::string printed = testing::internal::GetCapturedStdout();
    // Searched for, not compared whole, because the unknown child inside permissions may print a
    // line of its own before the cut.
    EXPECT_NE(std::string::npos, printed.find("Dropping huddlet list entry cut off\n"));
    EXPECT_FALSE(reader.getEntry(&e));
    readInto(reader, entryText("guid=\"{g2}\""));
    ASSERT_TRUE(reader.getEntry(&e));
    EXPECT_EQ(kG2, guidText(e.guid));
    // The cut entry had destroy set to true. Finding it false here shows that permissions already
    // read are dropped with the entry.
    EXPECT_FALSE(e.permissionsPresent);
    EXPECT_FALSE(e.permissions.destroy);

    // An unbalanced end (only a broken stream gives one) is reported.
    HuddletListEntryReader unbalanced;
    testing::internal::CaptureStdout();
    // An end tag without a start. The reader must report it and stay without an entry.
    unbalanced.endElement("", 0, "x", 1);
    EXPECT_EQ("HuddletListEntryReader parse error\n", testing::internal::GetCapturedStdout());
    EXPECT_FALSE(unbalanced.getEntry(&e));

    HuddletMemberPermissionsReader permissions;
    HuddletMemberPermissions target{};
    // The permissions reader keeps no result of its own but writes into the structure it is
    // pointed at, so the target must be set before reading and must outlive it.
    permissions.setTarget(&target);
    EXPECT_EQ(
        "Unexpected element when parsing permissions\n"
        "Unexpected element closure when parsing permissions\n",
        readInto(permissions, "<permissions xmlns=\"urn:x\" destroy=\"true\"/>"));
    EXPECT_TRUE(permissions.failed());
    EXPECT_FALSE(target.destroy);
    // The same reader after a failure: failed() is false again, and the flags go to the target set
    // earlier. "True" counts as true, "1" does not.
    readInto(permissions, hu("<permissions xmlns=\"{ns}\" destroy=\"True\" remove_self=\"true\" "
                             "change_name=\"1\"/>"));
    EXPECT_FALSE(permissions.failed());
    EXPECT_TRUE(target.destroy && target.removeSelf);
    EXPECT_FALSE(target.changeName);
    testing::internal::CaptureStdout();
    permissions.endElement("", 0, "x", 1);
    EXPECT_EQ("permissions parse error\n", testing::internal::GetCapturedStdout());
}

// The jid must be present but may be empty; a name alone is not enough. Child elements are passed
// over without a printed line, unlike those of a huddlet list entry.
TEST_F(HuddletMessages, MemberListEntryRows) {
    // The flags are stricter than in the huddlet list: the row with member="TRUE" reads as not a
    // member.
    struct Row {
        const char* xml;
        bool ok;
        bool member, administrator;
        const char* jid;
        const char* printed;
    } rows[] = {
        {"<memberListEntry xmlns=\"{ns}\" name=\"n\" jid=\"a@b\" member=\"true\" "
         "administrator=\"true\"/>",
         true, true, true, "a@b", ""},
        {"<memberListEntry xmlns=\"{ns}\" jid=\"a@b\" member=\"TRUE\"/>", true, false, false, "a@b",
         ""},
        {"<memberListEntry xmlns=\"{ns}\" jid=\"\"/>", true, false, false, "", ""},
        {"<memberListEntry xmlns=\"{ns}\" name=\"n\" role=\"x\"/>", false, false, false, "",
         "Unknown attribute role in huddlet member list entry\n"},
        {"<memberListEntry xmlns=\"urn:x\" jid=\"a@b\"/>", false, false, false, "",
         "Unexpected element memberListEntry when parsing HuddletMemberListEntry\n"},
        {"<memberlistentry xmlns=\"{ns}\" jid=\"a@b\"/>", false, false, false, "",
         "Unexpected element memberlistentry when parsing HuddletMemberListEntry\n"},
        {"<memberListEntry xmlns=\"{ns}\" jid=\"a@b\"><x/></memberListEntry>", true, false, false,
         "a@b", ""},
    };
    HuddletMemberListEntryReader reader;
    for (const Row& row : rows) {
        std::string xml = hu(row.xml);
        EXPECT_EQ(row.printed, readInto(reader, xml)) << xml;
        // Zeroed before each row, and the failing rows expect it to stay that way, with an empty
        // jid and both flags off.
        HuddletMemberListEntry e{};
        EXPECT_EQ(row.ok, reader.getEntry(&e)) << xml;
        EXPECT_EQ(row.member, e.member) << xml;
        EXPECT_EQ(row.administrator, e.administrator) << xml;
        EXPECT_STREQ(row.jid, e.jid) << xml;
    }
    HuddletMemberListEntry m{};
    // Cut to 255 characters by setText, so the name that is written is the longest the field
    // holds.
    setText(m.name, std::string(300, 'n'));
    setText(m.jid, "x&y@z");
    m.administrator = true;
    std::string text = written([&](TextWriter& w) { writeMemberListEntry(w, m); });
    // The written entry relies on its list for the namespace, so it is added here before the entry
    // is read alone.
    text.insert(strlen("<memberListEntry"), hu(" xmlns=\"{ns}\""));
    readInto(reader, text);
    HuddletMemberListEntry back{};
    ASSERT_TRUE(reader.getEntry(&back));
    EXPECT_EQ(std::string(255, 'n'), back.name);
    EXPECT_STREQ("x&y@z", back.jid);
    EXPECT_TRUE(back.administrator);
}

// An answer without a usable guid gives code 2, whether the guid is missing, malformed or on the
// wrong element. An unknown attribute is printed and does not spoil the answer.
TEST_F(HuddletMessages, CreateResponseRows) {
    struct Row {
        const char* xml;
        uint32_t code;
        std::string guid;
        const char* printed;
    } rows[] = {
        {"<creating xmlns=\"{ns}\" guid=\"{g3}\"/>", 0, kG3, ""},
        {"<creating xmlns=\"{ns}\" guid=\"{g3}\" extra=\"1\"/>", 0, kG3,
         "Unknown attribute extra in huddlet create response\n"},
        {"<creating xmlns=\"{ns}\" guid=\"{g3}-\"/>", 2, kNull, ""},
        {"<creating xmlns=\"{ns}\"/>", 2, kNull, ""},
        {"<creating xmlns=\"urn:x\" guid=\"{g3}\"/>", 2, kNull,
         "Unexpected element when parsing HuddletCreateResponse\n"},
        {"<Creating xmlns=\"{ns}\" guid=\"{g3}\"/>", 2, kNull,
         "Unexpected element when parsing HuddletCreateResponse\n"},
    };
    for (const Row& row : rows) {
        Requester<HuddletCreateResponseHandler> handler;
        handler.resultReceived(0);
        std::string xml = hu(row.xml);
        EXPECT_EQ(row.printed, readInto(handler, xml)) << xml;
        // Not initialised on purpose of the check below: the failing rows expect the null GUID, so
        // getResult has to set it even when it returns an error.
        vn_guid g;
        EXPECT_EQ(row.code, handler.getResult(&g)) << xml;
        EXPECT_EQ(row.guid, guidText(g)) << xml;
        EXPECT_EQ(1, handler.completions);
    }
    // Edit and member answers carry no data, so these handlers offer getError and no result
    // structure.
    Requester<HuddletEditResponseHandler> edit;
    edit.setError(0, 1, Xmpp::STANZA_ERROR_FORBIDDEN, "");
    edit.endDocument();
    EXPECT_EQ(Xmpp::STANZA_ERROR_FORBIDDEN, edit.getError());
    Requester<RemoveHuddletMemberResponseHandler> remove;
    remove.resultReceived(0);
    // The payload's element does not matter for this answer: a result is a success whatever it
    // holds.
    readInto(remove, hu("<anything xmlns=\"{ns}\"/>"));
    EXPECT_EQ(0u, remove.getError());
}

// The service's side of the query. Unlike the answer handler it prints nothing for a foreign root,
// and it reports trouble through the return value.
TEST_F(HuddletMessages, UriQueryRequestReaderRows) {
    // The count tells how many entries were stored even when ok is false: two of the three uri
    // elements, one beside a malformed huddletGuid, none under a foreign root. The return value
    // must therefore be looked at before the entries. uriIsHint accepts "TRUE", and "maybe" counts
    // as false.
    struct Row {
        const char* xml;
        bool ok;
        uint32_t count;
        bool hint0;
        std::string huddlet;
    } rows[] = {
        {"<uriQuery xmlns=\"{ns}\" huddletGuid=\"{g1}\"><uri uri=\"a\" uriIsHint=\"TRUE\"/>"
         "<uri uri=\"b\" uriIsHint=\"false\"/></uriQuery>",
         true, 2, true, kG1},
        {"<uriQuery xmlns=\"{ns}\"><uri uri=\"a\" uriIsHint=\"maybe\"/></uriQuery>", true, 1, false,
         kNull},
        {"<uriQuery xmlns=\"{ns}\"><uri/><uri/><uri/></uriQuery>", false, 2, false, kNull},
        {"<uriQuery xmlns=\"{ns}\" huddletGuid=\"nope\"><uri/></uriQuery>", false, 1, false, kNull},
        {"<uriQuery xmlns=\"urn:x\"><uri/></uriQuery>", false, 0, false, kNull},
    };
    for (const Row& row : rows) {
        UriQueryRequestReader reader;
        std::string xml = hu(row.xml);
        EXPECT_EQ("", readInto(reader, xml));
        UriQuery q{};
        EXPECT_EQ(row.ok, reader.getResult(&q)) << xml;
        EXPECT_EQ(row.count, q.count) << xml;
        EXPECT_EQ(row.hint0, q.entries[0].uriIsHint) << xml;
        EXPECT_EQ(row.huddlet, guidText(q.huddlet)) << xml;
    }
    UriQuery sent{};
    sent.huddlet = guidOf(kG2);
    // 255 characters is the longest uri the field holds, so a limit that is off by one in the
    // reader would shorten the text compared below.
    setText(sent.entries[0].uri, std::string(255, 'u'));
    sent.entries[0].uriIsHint = true;
    sent.count = 1;
    std::string text = written([&](TextWriter& w) { writeUriQuery(w, sent); });
    UriQueryRequestReader reader;
    readInto(reader, text);
    UriQuery back{};
    ASSERT_TRUE(reader.getResult(&back));
    EXPECT_EQ(text, written([&](TextWriter& w) { writeUriQuery(w, back); }));
}

// Both requests are written, read and written again first, then the same reader objects go through
// rows of odd input.
TEST_F(HuddletMessages, CreateAndEditRequestReaders) {
    HuddletCreate c{};
    setText(c.name, "n&1");
    c.uriPresent = true;
    c.uriExact = true;
    // The passcode is at its limit of 99 characters.
    setText(c.passcode, std::string(99, '9'));
    c.assignDialIn = true;
    std::string text = written([&](TextWriter& w) { writeHuddletCreate(w, c); });
    HuddletCreateRequestReader create;
    EXPECT_EQ("", readInto(create, text));
    HuddletCreate back{};
    ASSERT_TRUE(create.getResult(&back));
    EXPECT_EQ(text, written([&](TextWriter& w) { writeHuddletCreate(w, back); }));

    // uriPresent follows from the attribute being there, whatever its value. uriExact is strict
    // about letter case, so "TRUE" is false. An unexpected element ahead of huddlet fails the
    // request, and the uri after it does not reach the result.
    struct CreateRow {
        const char* xml;
        bool ok;
        bool uriPresent, uriExact;
        const char* printed;
    } createRows[] = {
        {"<huddletCreate xmlns=\"{ns}\"><huddlet uri=\"r\" uriExact=\"TRUE\"/></huddletCreate>",
         true, true, false, ""},
        {"<huddletCreate xmlns=\"{ns}\"><huddlet name=\"x\"/></huddletCreate>", true, false, false,
         ""},
        {"<huddletCreate xmlns=\"{ns}\"><room/><huddlet uri=\"r\"/></huddletCreate>", false, false,
         false, "Unexpected element when parsing HuddletCreateRequest\n"},
        {"<huddletCreate xmlns=\"urn:x\"><huddlet/></huddletCreate>", false, false, false,
         "Unexpected element when parsing HuddletCreateRequest\n"},
    };
    for (const CreateRow& row : createRows) {
        std::string xml = hu(row.xml);
        // The reader still has the round trip behind it, where uriPresent and uriExact were true.
        // Rows expecting false show that these were cleared.
        EXPECT_EQ(row.printed, readInto(create, xml)) << xml;
        HuddletCreate got{};
        EXPECT_EQ(row.ok, create.getResult(&got)) << xml;
        EXPECT_EQ(row.uriPresent, got.uriPresent) << xml;
        EXPECT_EQ(row.uriExact, got.uriExact) << xml;
    }

    HuddletEdit e{};
    e.guid = guidOf(kG3);
    // An empty passcode that is present means removal. The flag has to survive the trip, or the
    // request would read as one that leaves the passcode alone.
    e.passcodePresent = true;
    e.uriPresent = true;
    setText(e.uri, "u\"1");
    std::string editText = written([&](TextWriter& w) { writeHuddletEdit(w, e); });
    HuddletEditRequestReader edit;
    EXPECT_EQ("", readInto(edit, editText));
    HuddletEdit editBack{};
    ASSERT_TRUE(edit.getResult(&editBack));
    EXPECT_TRUE(editBack.passcodePresent);
    EXPECT_STREQ("", editBack.passcode);
    EXPECT_EQ(editText, written([&](TextWriter& w) { writeHuddletEdit(w, editBack); }));
    // A malformed guid fails the edit without a printed line, while a wrong element prints one.
    // "yes" for assignDialIn is false and does not fail the request.
    struct EditRow {
        const char* xml;
        bool ok;
        const char* printed;
    } editRows[] = {
        {"<huddletEdit xmlns=\"{ns}\"><huddlet guid=\"{g1}x\"/></huddletEdit>", false, ""},
        {"<huddletEdit xmlns=\"{ns}\"><huddlet guid=\"{g1}\" assignDialIn=\"yes\"/></huddletEdit>",
         true, ""},
        {"<huddletEdit xmlns=\"{ns}\"><other/></huddletEdit>", false,
         "Unexpected element when parsing HuddletEditRequest\n"},
        {"<huddletedit xmlns=\"{ns}\"/>", false,
         "Unexpected element when parsing HuddletEditRequest\n"},
    };
    for (const EditRow& row : editRows) {
        std::string xml = hu(row.xml);
        EXPECT_EQ(row.printed, readInto(edit, xml)) << xml;
        HuddletEdit got{};
        EXPECT_EQ(row.ok, edit.getResult(&got)) << xml;
        EXPECT_FALSE(got.assignDialIn) << xml;
    }
}

// Three readers share one table. Each turns down the element of another, and each prints unknown
// attributes without failing for them. The huddlet's guid is required; a removal without a jid is
// still accepted, so its user has to check for an empty one.
TEST_F(HuddletMessages, DestroyAndMemberRequestReaders) {
    struct Row {
        int reader;  // 0 destroy, 1 add, 2 remove
        const char* xml;
        bool ok;
        const char* printed;
    } rows[] = {
        {0, "<huddletDestroy xmlns=\"{ns}\" guid=\"{g1}\" />", true, ""},
        {0, "<huddletDestroy xmlns=\"{ns}\" guid=\"{g1}\" why=\"x\"><c/></huddletDestroy>", true,
         "Unknown attribute why in destroy request\n"},
        {0, "<huddletDestroy xmlns=\"{ns}\"/>", false, ""},
        {0, "<huddletDestroy xmlns=\"{ns}\" guid=\"{g1}{g1}\"/>", false, ""},
        {0, "<huddletDestroy xmlns=\"urn:x\" guid=\"{g1}\"/>", false,
         "Unexpected element when parsing huddlet destroy request\n"},
        {1, "<addMember xmlns=\"{ns}\" huddletGuid=\"{g1}\" jid=\"a@b\"/>", true, ""},
        {1, "<addMember xmlns=\"{ns}\" jid=\"a@b\" x=\"1\"/>", false,
         "Unknown attribute x in add huddlet member request\n"},
        {1, "<removeMember xmlns=\"{ns}\" huddletGuid=\"{g1}\"/>", false,
         "Unexpected element when parsing AddHuddletMemberRequest\n"},
        {2, "<removeMember xmlns=\"{ns}\" huddletGuid=\"{g1}\" jid=\"a@b\"/>", true, ""},
        {2, "<removeMember xmlns=\"{ns}\" huddletGuid=\"{g1}\" y=\"\"/>", true,
         "Unknown attribute y in remove huddlet member request\n"},
        {2, "<addMember xmlns=\"{ns}\" huddletGuid=\"{g1}\"/>", false,
         "Unexpected element when parsing RemoveHuddletMemberRequest\n"},
    };
    HuddletDestroyRequestReader destroy;
    AddHuddletMemberRequestReader add;
    RemoveHuddletMemberRequestReader remove;
    // The order must match the numbers in the rows' first column, since the row indexes straight
    // into this array.
    Xml::XmlParserClient* readers[] = {&destroy, &add, &remove};
    for (const Row& row : rows) {
        std::string xml = hu(row.xml);
        EXPECT_EQ(row.printed, readInto(*readers[row.reader], xml)) << xml;
        vn_guid g;
        HuddletMemberChange change{};
        // Asks the reader that was just fed; the other two still hold whatever an earlier row left
        // in them.
        bool ok = row.reader == 0   ? destroy.getResult(&g)
                  : row.reader == 1 ? add.getResult(&change)
                                    : remove.getResult(&change);
        EXPECT_EQ(row.ok, ok) << xml;
    }
    HuddletMemberChange sent{guidOf(kG2), {}};
    // The quote has to be escaped in the attribute and come back as a plain character.
    setText(sent.jid, "x\"y@z");
    AddHuddletMemberRequestReader back;
    readInto(back, written([&](TextWriter& w) { writeAddMember(w, sent); }));
    HuddletMemberChange got{};
    ASSERT_TRUE(back.getResult(&got));
    EXPECT_EQ(kG2, guidText(got.huddlet));
    EXPECT_STREQ("x\"y@z", got.jid);

    // The element tests compare by length. Passing nl - 1 leaves off the namespace's last
    // character, and such a prefix must not be accepted.
    int nl = static_cast<int>(strlen(kHuddlet));
    EXPECT_TRUE(isUriQuery(kHuddlet, nl, "uriQuery", 8));
    EXPECT_TRUE(isHuddletCreate(kHuddlet, nl, "huddletCreate", 13));
    EXPECT_TRUE(isHuddletEdit(kHuddlet, nl, "huddletEdit", 11));
    EXPECT_TRUE(isHuddletDestroy(kHuddlet, nl, "huddletDestroy", 14));
    EXPECT_TRUE(isAddMember(kHuddlet, nl, "addMember", 9));
    EXPECT_TRUE(isRemoveMember(kHuddlet, nl, "removeMember", 12));
    EXPECT_FALSE(isRemoveMember(kHuddlet, nl - 1, "removeMember", 12));
    EXPECT_FALSE(isAddMember(kHuddlet, nl, "addmember", 9));
}

TEST_F(HuddletMessages, NodeNames) {
    char node[300];
    // The return value is the length of the name without the terminator: the namespace plus the
    // five characters of "/list".
    EXPECT_EQ(strlen(kHuddlet) + 5, huddletListNodeName(node, sizeof node));
    EXPECT_EQ(hu("{ns}/list"), node);
    EXPECT_EQ(hu("{ns}/{g1}/members").size(), memberListNodeName(node, sizeof node, guidOf(kG1)));
    EXPECT_EQ(hu("{ns}/{g1}/members"), node);
    char small[10];
    // As with snprintf, the full length is returned even when the buffer is too small. A result of
    // at least the buffer's size means the name was cut: here nine characters and the terminator
    // are stored.
    EXPECT_LE(sizeof small, memberListNodeName(small, sizeof small, guidOf(kG1)));
    EXPECT_EQ(hu("{ns}/{g1}/members").substr(0, 9), small);  // cut, terminated
}

TEST_F(HuddletMessages, ComposedRequestsAreRefusedWhenTooLong) {
    // Texts at their field's limit, escaped five-fold, overflow the buffers:
    // the request is refused, never cut.
    HuddletCreate c{};
    // Each "&" becomes the five characters "&amp;", so 99 of them take 495, and the three fields
    // together 1485.
    setText(c.name, std::string(99, '&'));
    c.uriPresent = true;
    setText(c.uri, std::string(99, '&'));
    setText(c.passcode, std::string(99, '&'));
    VnMessages::RequestBuffer<kHuddletCreateBufferSize> create;
    writeHuddletCreate(create, c);
    // One capture spans both refused requests, because check() prints when it refuses and that
    // output does not belong in the test log.
    testing::internal::CaptureStdout();
    EXPECT_EQ(VnMessages::VNMSG_E_TOO_LONG, create.check("huddletCreate"));
    HuddletMemberChange m{guidOf(kG1), {}};
    // 255 times "<" turns into 1020 characters of "&lt;" for the jid alone.
    setText(m.jid, std::string(255, '<'));
    VnMessages::RequestBuffer<kAddMemberBufferSize> add;
    writeAddMember(add, m);
    EXPECT_EQ(VnMessages::VNMSG_E_TOO_LONG, add.check("addMember"));
    testing::internal::GetCapturedStdout();
    // Plain texts at their limits fit.
    setText(c.name, std::string(99, 'n'));
    setText(c.uri, std::string(99, 'u'));
    setText(c.passcode, std::string(99, 'p'));
    // A new buffer, since the first one has already overflowed.
    VnMessages::RequestBuffer<kHuddletCreateBufferSize> fits;
    writeHuddletCreate(fits, c);
    EXPECT_EQ(VnMessages::VNMSG_OK, fits.check("huddletCreate"));
    UriQuery q{};
    // One entry at the field's limit, with nothing that needs escaping, has to fit the query
    // buffer.
    setText(q.entries[0].uri, std::string(255, 'u'));
    q.count = 1;
    VnMessages::RequestBuffer<kUriQueryBufferSize> uri;
    writeUriQuery(uri, q);
    EXPECT_EQ(VnMessages::VNMSG_OK, uri.check("uriQuery"));
}

}  // namespace
