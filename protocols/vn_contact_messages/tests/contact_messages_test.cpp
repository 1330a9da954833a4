/*
 * Tests the contact messages in both directions: writers are compared with exact XML, and readers
 * are fed through a fake stream, a real parser, recorded events or direct calls. sampleDetails
 * supplies the shared contact, written turns a writer call into a string, and readInto feeds text
 * to a reader and returns what it printed. The list receiver needs itemStart before a payload,
 * because the item id given there becomes the contact's guid. Readers are often judged by writing
 * their result out again and comparing the texts, so a writer change can fail reader tests too.
 */
#include "protocols/vn_contact_messages/contact_messages.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "protocols/vn_huddlet_messages/tests/guid_texts.h"
#include "protocols/xmpp/testing/fake_stream.h"

using namespace VnManagementClientMessages;
using namespace TestHelpers;

namespace {

// Guid text expected when the guid attribute is absent or malformed, or when the root element is
// not one the reader accepts.
const std::string kNull = "00000000-0000-0000-0000-000000000000";

class ContactMessages : public MessageTest {};

// Most texts hold a character that XML must escape (apostrophe, angle bracket, ampersand or
// quote), in element text and in the label attribute alike, so a writer that skips escaping one of
// them changes the expected output. There is just one XMPP method, because the list receiver keeps
// only the first and a second would spoil the round trip tests.
ContactDetails sampleDetails() {
    ContactDetails d{};
    setText(d.first, "Ann");
    setText(d.last, "O'Neil");
    setText(d.display, "Ann <O'Neil>");
    setText(d.jobTitle, "R&D");
    setText(d.organisation, "Acme \"Ltd\"");
    d.methods[0] = ContactMethodEntry{CONTACT_METHOD_XMPP, "work\"", "ann@x"};
    d.methods[1] = ContactMethodEntry{CONTACT_METHOD_PHONE, "<home>", "+1 555 & 1"};
    d.methodCount = 2;
    return d;
}

TEST_F(ContactMessages, WritersGiveExactText) {
    ContactDetails d = sampleDetails();
    // Apostrophes and quotes are expected as entities in element text as well, although XML
    // requires that only inside attribute values. The expected strings are therefore stricter than
    // well-formedness.
    const std::string body =
        "<name><first>Ann</first><last>O&apos;Neil</last><display>Ann &lt;O&apos;Neil&gt;"
        "</display></name>";
    const std::string methods =
        "<method type=\"xmpp\" label=\"work&quot;\">ann@x</method><method type=\"phone\" "
        "label=\"&lt;home&gt;\">+1 555 &amp; 1</method>";
    EXPECT_EQ(mcWithGuids(
                  "<addContact xmlns=\"{ns}\">" + body +
                  "<organisation>Acme &quot;Ltd&quot;</organisation><jobTitle>R&amp;D</jobTitle>" +
                  methods + "</addContact>"),
              written([&](TextWriter& w) { writeAddContact(w, d, false); }));
    // With the last argument true the root is a plain contact element without a namespace
    // declaration. That is the form which modifyContact nests, where it inherits the namespace of
    // its parent.
    EXPECT_EQ("<contact>" + body +
                  "<organisation>Acme &quot;Ltd&quot;</organisation><jobTitle>R&amp;D</jobTitle>" +
                  methods + "</contact>",
              written([&](TextWriter& w) { writeAddContact(w, d, true); }));
    EXPECT_EQ(mcWithGuids(
                  "<modifyContact xmlns=\"{ns}\" guid=\"{g1}\"><contact>" + body +
                  "<organisation>Acme &quot;Ltd&quot;</organisation><jobTitle>R&amp;D</jobTitle>" +
                  methods + "</contact></modifyContact>"),
              written([&](TextWriter& w) { writeModifyContact(w, guidOf(kG1), d); }));
    EXPECT_EQ(mcWithGuids("<removeContact xmlns=\"{ns}\" guid=\"{g2}\" />"),
              written([](TextWriter& w) { writeRemoveContact(w, guidOf(kG2)); }));
    EXPECT_EQ(mcWithGuids("<addingContact xmlns=\"{ns}\" guid=\"{g3}\" />"),
              written([](TextWriter& w) { writeAddingContact(w, guidOf(kG3)); }));
    ContactEntry entry{guidOf(kG1), d};
    // A contact item writes jobTitle before organisation.
    EXPECT_EQ(mcWithGuids(
                  "<contact xmlns=\"{ns}\" guid=\"{g1}\">" + body +
                  "<jobTitle>R&amp;D</jobTitle><organisation>Acme &quot;Ltd&quot;</organisation>" +
                  methods + "</contact>"),
              written([&](TextWriter& w) { writeContact(w, entry); }));

    // Empty organisation and job title: always written by addContact, left
    // out of a contact item. A type above 4 is written as "unknown".
    ContactDetails bare{};
    // contactMethodTypeName returns nullptr for 9, so the writer has to supply the fallback name
    // itself. The empty label and address are still written, since the method element is not
    // optional once it is counted.
    bare.methods[0] = ContactMethodEntry{9, "", ""};
    bare.methodCount = 1;
    EXPECT_EQ(mcWithGuids("<addContact xmlns=\"{ns}\"><name><first></first><last></last><display>"
                          "</display></name><organisation></organisation><jobTitle></jobTitle>"
                          "<method type=\"unknown\" label=\"\"></method></addContact>"),
              written([&](TextWriter& w) { writeAddContact(w, bare, false); }));
    ContactEntry bareEntry{guidOf(kG2), bare};
    bareEntry.details.methodCount = 99;  // never past the eight slots
    std::string item = written([&](TextWriter& w) { writeContact(w, bareEntry); });
    // Compares only the part up to the end of the first method; 9 is the length of "</method>".
    // The remaining slots are zeroed entries and are covered by the count below.
    EXPECT_EQ(
        mcWithGuids("<contact xmlns=\"{ns}\" guid=\"{g2}\"><name><first></first><last></last>"
                    "<display></display></name><method type=\"unknown\" label=\"\"></method>"),
        item.substr(0, item.find("</method>") + 9));
    size_t methodTags = 0;
    // Searching for "<method" finds opening tags only, because a closing tag has a slash after the
    // bracket. A methodCount of 99 must still give 8 elements.
    for (size_t at = item.find("<method"); at != std::string::npos;
         at = item.find("<method", at + 1)) {
        ++methodTags;
    }
    EXPECT_EQ(8u, methodTags);
}

// Puts all three kinds of callback into one list, so a test can compare their order relative to
// each other and not just how often each one came.
class RecordingContacts : public ContactListReceiver {
public:
    explicit RecordingContacts(Xmpp::CommonInterface& xmpp) : ContactListReceiver(xmpp) {}
    RecordingContacts() = default;
    void contactReceived(const ContactEntry& entry) override {
        events.push_back("contact " + guidText(entry.guid) + " " + entry.details.display);
        last = entry;
    }
    void contactRetracted(const vn_guid& guid) override {
        events.push_back("retracted " + guidText(guid));
    }
    void contactsCleared() override { events.push_back("cleared"); }
    std::vector<std::string> events;
    ContactEntry last{};
};

// Builds a payload whose guid attribute is the given guid and whose only filled text is the
// display name. Callers pass the item id separately, which lets a test make the two disagree.
std::string item(const char* guid, const char* display) {
    ContactEntry e{guidOf(guid), {}};
    setText(e.details.display, display);
    return written([&](TextWriter& w) { writeContact(w, e); });
}

// The inner blocks end the receiver's life while the fake stream lives on, so what the destructor
// did can still be read from the stream afterwards.
TEST_F(ContactMessages, ReceiverSubscribesAndAnnouncesItsFeature) {
    XmppTesting::FakeStream xmpp;
    {
        RecordingContacts contacts(xmpp);
        // Constructing the receiver with a stream is enough to subscribe; no further call is
        // needed.
        EXPECT_TRUE(contacts.subscribed());
        ASSERT_EQ(1u, xmpp.subscriptionCount());
        const XmppTesting::Subscription& s = xmpp.subscription(0);
        EXPECT_EQ(std::string(kBase) + "/client/contacts", s.node);
        EXPECT_EQ("", s.server);  // the user's own account
        EXPECT_EQ(-1, s.maximumItems);
        ASSERT_EQ(1u, xmpp.providerCount());
        EXPECT_EQ(&contacts, xmpp.provider(0));
        // The feature is the node name with "+notify" added, which is how an XMPP client tells the
        // server that it wants that node's changes pushed to it.
        EXPECT_EQ(std::vector<std::string>{std::string(kBase) + "/client/contacts+notify"},
                  xmpp.features());
    }
    // The destructor unsubscribes and withdraws the feature, once each.
    EXPECT_FALSE(xmpp.subscription(0).active());
    EXPECT_EQ(1, xmpp.subscription(0).unsubscribes);
    EXPECT_TRUE(xmpp.subscription(0).sentUnsubscribe);
    EXPECT_EQ(1u, xmpp.providerRemovals());
    EXPECT_EQ(0u, xmpp.providerCount());

    // A derived list that unsubscribes first is not unsubscribed twice.
    {
        // The stream keeps the ended subscription at index 0, so this receiver's is index 1. The
        // removal counter also runs on: it was 1 after the first block, becomes 2 with the first
        // unsubscribe, and must stay 2 through the second call and the destructor.
        RecordingContacts contacts(xmpp);
        contacts.unsubscribe();
        EXPECT_FALSE(contacts.subscribed());
        EXPECT_FALSE(xmpp.subscription(1).active());
        EXPECT_EQ(2u, xmpp.providerRemovals());
        contacts.unsubscribe();
    }
    EXPECT_EQ(1, xmpp.subscription(1).unsubscribes);
    EXPECT_EQ(2u, xmpp.providerRemovals());
    EXPECT_EQ(0u, xmpp.providerCount());
}

TEST_F(ContactMessages, ReceiverReportsChangesInOrder) {
    XmppTesting::FakeStream xmpp;
    {
        RecordingContacts contacts(xmpp);
        XmppTesting::Subscription& s = xmpp.subscription(0);
        EXPECT_TRUE(xmpp.deliverItem(s, kG1, item(kG1, "Ann")));
        EXPECT_TRUE(xmpp.deliverItem(s, kG2, item(kG2, "Bob")));
        EXPECT_TRUE(xmpp.deliverItem(s, kG1, item(kG1, "Ann B.")));  // same id: a change
        EXPECT_TRUE(xmpp.deliverRetraction(s, kG2));
        // Capturing starts just before the deliveries that must be ignored, so the four expected
        // lines match the four calls below in the same order.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(xmpp.deliverRetraction(s, "not-a-guid"));  // ignored
        // A cut item and one in another namespace are dropped with a line each.
        std::string cut = item(kG3, "Cut");
        // The deliver calls return true for dropped items too, so the return value does not show
        // whether a contact was reported; the events list does.
        EXPECT_TRUE(xmpp.deliverCutItem(s, kG3, cut, cut.size() / 2));
        EXPECT_TRUE(xmpp.deliverItem(s, kG3, replaced(item(kG3, "Other"), kMc, "urn:other")));
        // The payload is a complete contact with a valid guid attribute, yet it is dropped. The
        // receiver does not fall back to the attribute when the item id is not a GUID.
        EXPECT_TRUE(xmpp.deliverItem(s, "bad-id", item(kG3, "Bad id")));
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(
            "Ignoring retraction of a contact item whose id is not a GUID\n"
            "Dropping contact item cut off\n"
            "Ignoring contact item without a contact element\n"
            "Ignoring contact item whose id is not a GUID\n",
            printed);
        EXPECT_EQ(ContactListReceiver::PARSE_STATE_IDLE, contacts.state());
        // A purge gives one "cleared" event and no retraction for the contact still listed, so a
        // derived list has to empty itself on that callback.
        EXPECT_TRUE(xmpp.deliverPurge(s));
        EXPECT_TRUE(xmpp.deliverItem(s, kG3, item(kG3, "Cy")));
        // Nothing stands between "retracted" and "cleared", which shows that the bad retraction
        // and the three dropped items reached no callback.
        std::vector<std::string> expected = {
            "contact " + std::string(kG1) + " Ann",
            "contact " + std::string(kG2) + " Bob",
            "contact " + std::string(kG1) + " Ann B.",
            "retracted " + std::string(kG2),
            "cleared",
            "contact " + std::string(kG3) + " Cy",
        };
        EXPECT_EQ(expected, contacts.events);
    }
    // The destructor ends the subscription and withdraws the feature, once each.
    EXPECT_EQ(1, xmpp.subscription(0).unsubscribes);
    EXPECT_EQ(1u, xmpp.providerRemovals());
}

// Feeds one item payload to the receiver without the XML parser (so the
// reader's own allocations are what is counted); returns what it printed.
std::string feedItem(ContactListReceiver& receiver, const char* id, const std::string& payload) {
    // Plays the part of the stream: itemStart opens the item with its id, then the payload events
    // follow. Without this call the receiver ignores the payload.
    receiver.itemStart(nullptr, nullptr, 0, id, strlen(id));
    return readInto(receiver, payload);
}

// The guid attribute is g2 while the rows below are fed with the id kG1. Expecting kG1 in the
// reported entry proves that the item id wins over the attribute.
std::string contactXml(const std::string& inside) {
    return mcWithGuids("<contact xmlns=\"{ns}\" guid=\"{g2}\">" + inside + "</contact>");
}

// Counts the contacts reported and keeps the last, without allocating
// callbacks, so that the reader itself is measured.
struct LastContact : ContactListReceiver {
    void contactReceived(const ContactEntry& entry) override {
        ++received;
        last = entry;
    }
    void contactRetracted(const vn_guid&) override {}
    void contactsCleared() override {}
    int received = 0;
    ContactEntry last{};
};

TEST_F(ContactMessages, ReceiverItemRows) {
    // Builds one method more than the eight slots. The ninth, "l8" with "s8", is dropped, so the
    // count stays at 8 and slot 7 holds "s7". All nine are SIP, which also shows that the limit of
    // one method per contact applies to XMPP and not to every type.
    std::string nine;
    for (int i = 0; i < 9; ++i) {
        nine += "<method type=\"sip\" label=\"l" + std::to_string(i) + "\">s" + std::to_string(i) +
                "</method>";
    }
    // Accepted rows cover the reader's limits: a second XMPP method is skipped whatever its case,
    // so "c" moves up to slot 1; a label of 40 characters keeps 31, a display name of 300 keeps
    // 255 and a first name of 200 keeps 127. Text inside a nested element is left out while the
    // text around it is joined, so "a", "b", "c" gives "ac". The last three rows are refused for a
    // missing namespace, a capital letter in the root name, and a contact that is not the root.
    struct Row {
        std::string payload;
        bool reported;
        int methods;
        std::string check;  // field=value checked on the reported entry
    } rows[] = {
        {contactXml(nine), true, 8, "address7=s7"},
        {contactXml("<method type=\"xmpp\">a@x</method><method type=\"XMPP\">b@x</method>"
                    "<method type=\"sip\">c</method>"),
         true, 2, "address1=c"},
        {contactXml("<method type=\"fax\" label=\"" + std::string(40, 'l') + "\">1</method>"), true,
         1, "label0=" + std::string(31, 'l')},
        {contactXml("<name><display>" + std::string(300, 'd') + "</display><first>" +
                    std::string(200, 'f') + "</first></name>"),
         true, 0, "display=" + std::string(255, 'd')},
        {contactXml("<name><first>" + std::string(200, 'f') + "</first></name>"), true, 0,
         "first=" + std::string(127, 'f')},
        {contactXml("<extra><name><first>X</first></name></extra><jobTitle>J<b>bold</b>T"
                    "</jobTitle>"),
         true, 0, "jobTitle=JT"},
        {contactXml("<method type=\"sip\">a<sub>b</sub>c</method>"), true, 1, "address0=ac"},
        {contactXml(""), true, 0, "first="},
        {"<contact guid=\"x\"><name><first>F</first></name></contact>", false, 0, ""},
        {mcWithGuids("<Contact xmlns=\"{ns}\"/>"), false, 0, ""},
        {mcWithGuids("<wrapper xmlns=\"{ns}\"><contact xmlns=\"{ns}\"/></wrapper>"), false, 0, ""},
    };
    LastContact counting;
    for (const Row& row : rows) {
        // The same receiver serves all rows, so its counter is compared with the value before the
        // row. Reuse also checks that nothing carries over: the empty contact must report no
        // methods although the row before it had one.
        int before = counting.received;
        std::string printed = feedItem(counting, kG1, row.payload);
        EXPECT_EQ(row.reported ? before + 1 : before, counting.received) << row.payload;
        if (!row.reported) {
            EXPECT_EQ("Ignoring contact item without a contact element\n", printed) << row.payload;
            continue;
        }
        EXPECT_EQ("", printed) << row.payload;
        const ContactDetails& d = counting.last.details;
        EXPECT_EQ(kG1, guidText(counting.last.guid));
        EXPECT_EQ(row.methods, d.methodCount) << row.payload;
        std::string field = row.check.substr(0, row.check.find('='));
        std::string value = row.check.substr(row.check.find('=') + 1);
        // A field name that is not listed here falls through to jobTitle, so a row that checks a
        // new field needs its own branch or it compares the wrong text.
        std::string got = field == "address7"   ? d.methods[7].address
                          : field == "address1" ? d.methods[1].address
                          : field == "address0" ? d.methods[0].address
                          : field == "label0"   ? d.methods[0].label
                          : field == "display"  ? d.display
                          : field == "first"    ? d.first
                                                : d.jobTitle;
        EXPECT_EQ(value, got) << row.payload;
        EXPECT_EQ(ContactListReceiver::PARSE_STATE_IDLE, counting.state());
    }
    // The surviving XMPP method is the first; an unknown type reads as 0 and
    // is written back as "unknown".
    feedItem(counting, kG1,
             contactXml("<method type=\"xmpp\">a@x</method><method type=\"Xmpp\">b@x</method>"
                        "<method type=\"fax\">f</method>"));
    ASSERT_EQ(2, counting.last.details.methodCount);
    EXPECT_STREQ("a@x", counting.last.details.methods[0].address);
    EXPECT_EQ(0u, counting.last.details.methods[1].type);
    EXPECT_NE(std::string::npos, written([&](TextWriter& w) {
                                     writeContact(w, counting.last);
                                 }).find("<method type=\"unknown\" label=\"\">f</method>"));

    // Text split over several calls is joined.
    counting.itemStart(nullptr, nullptr, 0, kG2, strlen(kG2));
    int nl = static_cast<int>(strlen(kMc));
    counting.startElement(kMc, nl, "contact", 7, nullptr, 0);
    counting.startElement(kMc, nl, "organisation", 12, nullptr, 0);
    counting.characters("Ac", 2);
    counting.characters("me", 2);
    counting.endElement(kMc, nl, "organisation", 12);
    counting.endElement(kMc, nl, "contact", 7);
    counting.endDocument();
    EXPECT_STREQ("Acme", counting.last.details.organisation);
    EXPECT_EQ(kG2, guidText(counting.last.guid));
    // Events outside an item are ignored.
    int before = counting.received;
    // This is a complete, valid contact, but no itemStart came before it, so the counter must not
    // move.
    readInto(counting, contactXml(""));
    EXPECT_EQ(before, counting.received);
}

TEST_F(ContactMessages, ContactItemRoundTrip) {
    LastContact receiver;
    // The sent guid and the id used for feeding must be the same, because the reported guid is
    // taken from the id. The texts are also short enough that the reader trims none of them;
    // otherwise the comparison would fail.
    ContactEntry sent{guidOf(kG3), sampleDetails()};
    std::string text = written([&](TextWriter& w) { writeContact(w, sent); });
    feedItem(receiver, kG3, text);
    EXPECT_EQ(text, written([&](TextWriter& w) { writeContact(w, receiver.last); }));
}

TEST_F(ContactMessages, ReceiverRecoversFromEveryCut) {
    LastContact receiver;
    ContactEntry sent{guidOf(kG3), sampleDetails()};
    std::string text = written([&](TextWriter& w) { writeContact(w, sent); });
    // Adds an element nested in the display name and an unknown element that contains a name. Cuts
    // then also fall inside content the reader is skipping, where a depth count left over would
    // spoil the next item.
    text = replaced(text, "</display>", "<i>x</i></display><odd><name/></odd>");
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(text)) << text;
    // Cut 0 stops before any payload event has been replayed, and even then the open item must be
    // reported as cut off.
    for (size_t cut = 0; cut < events.eventCount(); ++cut) {
        receiver.itemStart(nullptr, nullptr, 0, kG1, strlen(kG1));
        testing::internal::CaptureStdout();
        events.replayAborted(receiver, cut);
        EXPECT_EQ("Dropping contact item cut off\n", testing::internal::GetCapturedStdout());
        EXPECT_EQ(ContactListReceiver::PARSE_STATE_IDLE, receiver.state()) << cut;
        EXPECT_EQ(0, receiver.received) << cut;  // nothing half-read is reported
        // A stray end of document after the cut reports nothing either.
        receiver.endDocument();
        EXPECT_EQ(0, receiver.received) << cut;
    }
    // The receiver that went through all the cuts reads a whole item, and its total becomes 1. The
    // result is compared with the text written from the sent entry, not with the fed text, because
    // the added elements are not kept.
    feedItem(receiver, kG3, text);
    EXPECT_EQ(1, receiver.received);
    EXPECT_EQ(written([&](TextWriter& w) { writeContact(w, sent); }),
              written([&](TextWriter& w) { writeContact(w, receiver.last); }));
}

// Damaged items (bytes flipped, dropped, documents cut) never crash the
// receiver, and the next good item is read whole. Fixed seed.
TEST_F(ContactMessages, ReceiverSurvivesDamagedItems) {
    LastContact receiver;
    ContactEntry sent{guidOf(kG3), sampleDetails()};
    std::string good = written([&](TextWriter& w) { writeContact(w, sent); });
    std::mt19937 random(1214);
    AddContactRequestReader inner;
    // The modify reader hands the contact body to the reader it is given, so the state checked
    // after a cut is that of inner.
    ModifyContactRequestReader modify(inner);
    std::string modifyText =
        written([&](TextWriter& w) { writeModifyContact(w, sent.guid, sent.details); });
    testing::internal::CaptureStdout();
    for (int round = 0; round < 500; ++round) {
        std::string bad = good;
        for (int edit = 0; edit < 3; ++edit) {
            // The index is taken modulo the length, so the text must not be empty here. An erase
            // may remove everything, and the refill with "<" at the end of the loop keeps the next
            // division valid.
            size_t at = random() % bad.size();
            if (random() % 2) {
                bad[at] = static_cast<char>(random() % 256);
            } else {
                // Removes 1 to 12 bytes; std::string::erase stops at the end of the text if fewer
                // remain.
                bad.erase(at, 1 + random() % 12);
            }
            if (bad.empty()) bad = "<";
        }
        Xml::XmlParser parser;
        parser.setClient(&receiver);
        receiver.itemStart(nullptr, nullptr, 0, kG1, strlen(kG1));
        // A damaged item may still be well-formed, for example when one letter in a name changed,
        // and then it ends normally. When parsing fails, the caller has to tell the receiver
        // through parseAborted, or it would stay in the middle of the item.
        if (!parser.parse(bad.data(), static_cast<int>(bad.size()), true)) receiver.parseAborted();
        ASSERT_EQ(ContactListReceiver::PARSE_STATE_IDLE, receiver.state()) << round;
        Xml::XmlParser again;
        again.setClient(&receiver);
        // The good item uses a different id from the damaged one. Since the guid is part of the
        // written text, the comparison also fails if the damaged item's id lingers.
        receiver.itemStart(nullptr, nullptr, 0, kG3, strlen(kG3));
        ASSERT_TRUE(again.parse(good.data(), static_cast<int>(good.size()), true));
        ASSERT_EQ(good, written([&](TextWriter& w) { writeContact(w, receiver.last); })) << round;

        // The length lies between 0 and one less than the full size, so at least the final ">" is
        // missing and the request is never complete.
        std::string badModify = modifyText.substr(0, random() % modifyText.size());
        Xml::XmlParser third;
        third.setClient(&modify);
        if (!third.parse(badModify.data(), static_cast<int>(badModify.size()), true)) {
            modify.parseAborted();
        }
        ASSERT_EQ(AddContactRequestReader::PARSE_STATE_IDLE, inner.state()) << round;
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(ContactMessages, RequestReadersReadBack) {
    ContactDetails d = sampleDetails();
    d.methods[2] = ContactMethodEntry{CONTACT_METHOD_XMPP, "second", "b@x"};
    d.methodCount = 3;  // the service side keeps every XMPP method
    std::string add = written([&](TextWriter& w) { writeAddContact(w, d, false); });
    AddContactRequestReader addReader;
    // Empty output means that the reader had nothing to complain about.
    EXPECT_EQ("", readInto(addReader, add));
    ContactDetails back{};
    EXPECT_TRUE(addReader.getRequest(&back));
    EXPECT_EQ(add, written([&](TextWriter& w) { writeAddContact(w, back, false); }));
    EXPECT_EQ(AddContactRequestReader::PARSE_STATE_IDLE, addReader.state());
    // The plain contact form reads the same by name alone.
    readInto(addReader, written([&](TextWriter& w) { writeAddContact(w, d, true); }));
    addReader.getRequest(&back);
    EXPECT_EQ(add, written([&](TextWriter& w) { writeAddContact(w, back, false); }));
    // A root in another namespace is passed over.
    readInto(addReader, "<addContact xmlns=\"urn:x\"><name><first>Z</first></name></addContact>");
    addReader.getRequest(&back);
    EXPECT_STREQ("Ann", back.first);

    std::string modify = written([&](TextWriter& w) { writeModifyContact(w, guidOf(kG2), d); });
    // inner is declared before the reader that is given it, so it is destroyed after it.
    AddContactRequestReader inner;
    ModifyContactRequestReader modifyReader(inner);
    EXPECT_EQ("", readInto(modifyReader, modify));
    vn_guid guid;
    ContactDetails modified{};
    EXPECT_TRUE(modifyReader.getRequest(&guid, &modified));
    EXPECT_EQ(kG2, guidText(guid));
    EXPECT_EQ(modify, written([&](TextWriter& w) { writeModifyContact(w, guid, modified); }));
    // The trailing "x" makes the guid attribute one character too long, and it is refused as a
    // whole instead of being shortened to the valid part. Both outputs were filled by the previous
    // read, so the null guid and the empty name also show that old values do not remain.
    readInto(modifyReader,
             mcWithGuids("<modifyContact xmlns=\"{ns}\" guid=\"{g2}x\"><other><contact>"
                         "<name><first>Q</first></name></contact></other></modifyContact>"));
    modifyReader.getRequest(&guid, &modified);
    EXPECT_EQ(kNull, guidText(guid));
    EXPECT_STREQ("", modified.first);  // a contact deeper down is not the body
    // A modification cut inside its contact leaves both readers idle.
    VnMessages::RecordedXml cut;
    ASSERT_TRUE(cut.parse(modify));
    cut.replayAborted(modifyReader, 4);
    EXPECT_EQ(AddContactRequestReader::PARSE_STATE_IDLE, inner.state());

    RemoveContactRequestReader removeReader;
    readInto(removeReader, written([](TextWriter& w) { writeRemoveContact(w, guidOf(kG1)); }));
    EXPECT_TRUE(removeReader.getRequest(&guid));
    EXPECT_EQ(kG1, guidText(guid));
    // After the placeholder is replaced, the guid stands in braces. That form is not accepted, and
    // the valid guid from the previous read is replaced by the null one.
    readInto(removeReader, mcWithGuids("<removeContact xmlns=\"{ns}\" guid=\"{{g1}}\" x=\"1\"/>"));
    removeReader.getRequest(&guid);
    EXPECT_EQ(kNull, guidText(guid));
    readInto(removeReader, "<removeContact xmlns=\"urn:x\" guid=\"" + std::string(kG1) + "\"/>");
    removeReader.getRequest(&guid);
    EXPECT_EQ(kNull, guidText(guid));  // another root: unchanged

    // A root matches only if namespace and name both agree, and the name is compared with case,
    // unlike method types, where "XMPP" and "xmpp" are the same.
    int nl = static_cast<int>(strlen(kMc));
    EXPECT_TRUE(isAddContact(kMc, nl, "addContact", 10));
    EXPECT_TRUE(isModifyContact(kMc, nl, "modifyContact", 13));
    EXPECT_TRUE(isRemoveContact(kMc, nl, "removeContact", 13));
    EXPECT_FALSE(isRemoveContact(kMc, nl, "removecontact", 13));
    EXPECT_FALSE(isAddContact("urn:x", 5, "addContact", 10));
}

TEST_F(ContactMessages, AddingContactHandlerGivesTheGuid) {
    struct Row {
        const char* xml;
        std::string guid;
    } rows[] = {
        {"<addingContact xmlns=\"{ns}\" guid=\"{g3}\" />", kG3},
        {"<addingContact xmlns=\"{ns}\" guid=\"{g3}0\" />", kNull},
        {"<addingContact xmlns=\"{ns}\" />", kNull},
        {"<addingContact xmlns=\"urn:x\" guid=\"{g3}\" />", kNull},
    };
    // A new handler is made for each row, so one completion per answer can be expected without
    // subtracting earlier ones.
    for (const Row& row : rows) {
        struct Requester : AddContactResponseHandler {
            void responseComplete() override { ++completions; }
            int completions = 0;
        } handler;
        handler.resultReceived(0);
        std::string xml = mcWithGuids(row.xml);
        EXPECT_EQ("", readInto(handler, xml));
        vn_guid g;
        // The result is 0 even when the guid is missing, too long or in a foreign element. A
        // caller therefore has to look at the guid as well to know whether the answer named one.
        EXPECT_EQ(0u, handler.getResult(&g)) << xml;
        EXPECT_EQ(row.guid, guidText(g)) << xml;
        EXPECT_EQ(1, handler.completions);
    }
}

TEST_F(ContactMessages, ComposedRequestsFitOrAreRefused) {
    ContactDetails d{};
    // Uses the longest display name the receiver keeps and all eight method slots. With plain
    // letters that makes 255 + 8 * 100 = 1055 characters of text, which must fit.
    setText(d.display, std::string(255, 'd'));
    for (int i = 0; i < 8; ++i) {
        d.methods[i] = ContactMethodEntry{CONTACT_METHOD_SIP, "", ""};
        setText(d.methods[i].address, std::string(100, 'a'));
    }
    d.methodCount = 8;
    VnMessages::RequestBuffer<kAddContactBufferSize> add;
    // Whether the text fitted is learned from check after writing, so a request has to be checked
    // before it is sent.
    writeAddContact(add, d, false);
    EXPECT_EQ(VnMessages::VNMSG_OK, add.check("addContact"));
    // Escaping grows the same texts past the buffer: refused, never cut.
    for (int i = 0; i < 8; ++i) setText(d.methods[i].address, std::string(100, '&'));
    VnMessages::RequestBuffer<kModifyContactBufferSize> modify;
    writeModifyContact(modify, guidOf(kG1), d);
    testing::internal::CaptureStdout();
    EXPECT_EQ(VnMessages::VNMSG_E_TOO_LONG, modify.check("modifyContact"));
    testing::internal::GetCapturedStdout();
    VnMessages::RequestBuffer<kRemoveContactBufferSize> remove;
    writeRemoveContact(remove, guidOf(kG1));
    EXPECT_EQ(VnMessages::VNMSG_OK, remove.check("removeContact"));
}

}  // namespace
