/*
 * Checks the resource list, activate and deactivate messages in both directions: the exact XML the
 * writers produce, and what the readers accept, refuse and report. Text made by a writer is often
 * fed straight back into the matching reader, so the two sides are held to the same format.
 * Readers are reused from one input to the next, which also shows that nothing from an earlier
 * message survives into a later one. The list receiver is tested through a log of its callbacks,
 * and the element matchers are called directly with names and namespaces that differ slightly.
 */
#include "protocols/vn_resource_control_messages/resource_list_messages.h"
#include "protocols/vn_resource_control_messages/resource_control_messages.h"

#include <gtest/gtest.h>

#include "protocols/vn_conference_messages/tests/list_test_helpers.h"
#include "protocols/vn_messages_common/vn_message_writing.h"

using namespace TestHelpers;

// The tests live in the namespace of the messages they test.
namespace VnManagementClientMessages {

namespace {

class ResourceListMessages : public MessageTest {};

// Builds an entry whose values are awkward to write: the name and password contain characters that
// XML must escape.
ResourceListEntry rdpEntry() {
    ResourceListEntry e{};
    setText(e.name, "Desk <1>");
    e.configuredGuid = guidOf(kG1);
    e.activeGuids[0] = guidOf(kG2);
    e.activeGuids[1] = guidOf(kG3);
    e.activeCount = 2;
    e.type = RESOURCE_TYPE_RDP;
    setText(e.parameters.rdp.hostname, "h");
    setText(e.parameters.rdp.username, "u");
    setText(e.parameters.rdp.password, "p&w");
    // Negative and far outside the 32-bit range, so a narrower or unsigned conversion on the way
    // out or back would change the digits.
    e.lastUsed = -1234567890123;
    return e;
}

TEST_F(ResourceListMessages, EntryWritesExactTextWithPasswordAndReadsBack) {
    ResourceListEntry e = rdpEntry();
    std::string item = written([&](TextWriter& w) {
        writeResourceListStart(w, "srv&");
        writeResourceListEntry(w, e);
        writeResourceListEnd(w);
    });
    EXPECT_EQ(mcWithGuids("<resourceList xmlns=\"{ns}\" serverName=\"srv&amp;\">"
                          "<resourceListEntry name=\"Desk &lt;1&gt;\" configuredGuid=\"{g1}\" "
                          "type=\"rdp\" lastUsed=\"-1234567890123\"><active guid=\"{g2}\"/>"
                          "<active guid=\"{g3}\"/><rdp hostname=\"h\" username=\"u\" "
                          "password=\"p&amp;w\" /></resourceListEntry></resourceList>"),
              item);
    // The entry reader is constructed on these two parameter readers, so they are declared first
    // and destroyed after it.
    SipConnectionParametersReader sip;
    RdpConnectParametersReader rdp;
    ResourceListEntryReader reader(sip, rdp);
    std::string entry = written([&](TextWriter& w) { writeResourceListEntry(w, e); });
    // The entry in its namespace, as the wrapper gives it.
    std::string doc = entry;
    // A lone entry carries no xmlns, because inside a list it inherits the one on resourceList.
    // The insertion point is the length of "<resourceListEntry", 18 characters, so the attribute
    // lands directly after the tag name and before name=.
    doc.insert(std::string("<resourceListEntry").size(), mcWithGuids(" xmlns=\"{ns}\""));
    // readInto returns what was printed while reading, so an empty string means that nothing was
    // reported.
    EXPECT_EQ("", readInto(reader, doc));
    ResourceListEntry back{};
    ASSERT_TRUE(reader.getEntry(&back));
    // Writing the entry that was read and comparing texts covers all the written fields at once,
    // including both active GUIDs and their order.
    EXPECT_EQ(entry, written([&](TextWriter& w) { writeResourceListEntry(w, back); }));
    // Unlike the written message, which must carry the password, the dump shows it masked.
    std::string dump = written([&](TextWriter& w) { dumpResourceListEntry(w, back); });
    EXPECT_EQ(std::string::npos, dump.find("p&w"));
    EXPECT_NE(std::string::npos, dump.find("password ****"));

    ResourceListEntry s{};
    s.configuredGuid = guidOf(kG2);
    s.type = RESOURCE_TYPE_SIP;
    setText(s.parameters.sip.uri, "sip:a");
    s.parameters.sip.numScreens = 2;
    s.activeCount = 1;  // a null active GUID is left out
    // The empty name drops its attribute entirely, while a lastUsed of zero is still written.
    EXPECT_EQ(mcWithGuids("<resourceListEntry configuredGuid=\"{g2}\" type=\"sip\" lastUsed=\"0\">"
                          "<sip uri=\"sip:a\" numScreens=\"2\" /></resourceListEntry>"),
              written([&](TextWriter& w) { writeResourceListEntry(w, s); }));
}

TEST_F(ResourceListMessages, EntryReaderRows) {
    // ok is what getEntry must return, and printed is the exact diagnostic text, empty for several
    // refused entries too. lastUsed is compared only for accepted rows.
    struct Row {
        std::string xml;
        bool ok;
        std::string printed;
        int64_t lastUsed;
    } rows[] = {
        {"<resourceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\" type=\"sip\" "
         "lastUsed=\"-5\"/>",
         true, "", -5},
        // A malformed lastUsed is neither reported nor an error.
        {"<resourceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\" type=\"sip\" "
         "lastUsed=\"+5\"/>",
         true, "", 0},
        {"<resourceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\" type=\"sip\" "
         "lastUsed=\"99999999999999999999\"/>",
         true, "", 0},
        {"<resourceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\" type=\"SIP\"/>", false, "", 0},
        {"<resourceListEntry xmlns=\"{ns}\" type=\"rdp\"/>", false, "", 0},
        {"<resourceListEntry xmlns=\"{ns}\" xmlns:p=\"urn:p\" configuredGuid=\"{g1}\" "
         "p:configuredGuid=\"x\" type=\"rdp\"/>",
         false, "", 0},
        {"<resourceListEntry xmlns=\"urn:x\" configuredGuid=\"{g1}\" type=\"sip\"/>", false,
         "Unexpected element when parsing ResourceListEntry\n", 0},
        {"<resourceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\" type=\"sip\">"
         "<active guid=\"bad\"/></resourceListEntry>",
         false, "", 0},
        // A malformed parameters child does not invalidate the entry.
        {"<resourceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\" type=\"rdp\">"
         "<rdp username=\"u\" z=\"\"/></resourceListEntry>",
         true, "Unknown attribute z in RDP connection parameters\n", 0},
        // A child the type does not name.
        {"<resourceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\" type=\"rdp\">"
         "<sip uri=\"u\"/></resourceListEntry>",
         false, "Unexpected element when parsing ResourceListEntry\n", 0},
    };
    SipConnectionParametersReader sip;
    RdpConnectParametersReader rdp;
    ResourceListEntryReader reader(sip, rdp);
    for (const Row& row : rows) {
        // A valid entry with GUID g2 and lastUsed 77 is read before each row. If the reader kept
        // old state, the row without configuredGuid would pass with g2, and the malformed lastUsed
        // rows would give 77 instead of 0.
        readInto(reader, mcWithGuids("<resourceListEntry xmlns=\"{ns}\" configuredGuid=\"{g2}\" "
                                     "type=\"sip\" lastUsed=\"77\"/>"));
        EXPECT_EQ(row.printed, readInto(reader, mcWithGuids(row.xml))) << row.xml;
        ResourceListEntry e{};
        EXPECT_EQ(row.ok, reader.getEntry(&e)) << row.xml;
        if (row.ok) {
            EXPECT_EQ(row.lastUsed, e.lastUsed) << row.xml;
        }
    }
    // 41 active children keep 40.
    std::string many =
        mcWithGuids("<resourceListEntry xmlns=\"{ns}\" configuredGuid=\"{g1}\" type=\"sip\">");
    // One child more than the entry keeps: the surplus GUID is dropped and the entry stays valid.
    for (int i = 0; i < 41; ++i) many += mcWithGuids("<active guid=\"{g2}\"/>");
    many += "</resourceListEntry>";
    readInto(reader, many);
    ResourceListEntry e{};
    ASSERT_TRUE(reader.getEntry(&e));
    EXPECT_EQ(40u, e.activeCount);
}

TEST_F(ResourceListMessages, ActivateAndDeactivate) {
    vn_guid g = guidOf(kG1);
    std::string activate = written([&](TextWriter& w) { writeActivate(w, g); });
    EXPECT_EQ(mcWithGuids("<activate xmlns=\"{ns}\" configuredGuid=\"{g1}\" />"), activate);
    // The reply names the resource by activeGuid, as deactivate does, whereas activate uses
    // configuredGuid.
    std::string activating = written([&](TextWriter& w) { writeActivating(w, g); });
    EXPECT_EQ(mcWithGuids("<activating xmlns=\"{ns}\" activeGuid=\"{g1}\"/>"), activating);
    std::string deactivate = written([&](TextWriter& w) { writeDeactivate(w, g); });
    EXPECT_EQ(mcWithGuids("<deactivate xmlns=\"{ns}\" activeGuid=\"{g1}\" />"), deactivate);

    ActivateResourceRequestReader a;
    EXPECT_EQ("", readInto(a, activate));
    vn_guid back;
    ASSERT_TRUE(a.getRequest(&back));
    EXPECT_EQ(kG1, guidOrNull(back));
    // This request has an unknown attribute and also lacks configuredGuid, yet only the attribute
    // is reported.
    EXPECT_EQ("Unknown attribute x in activate request\n",
              readInto(a, mcWithGuids("<activate xmlns=\"{ns}\" x=\"1\"/>")));
    // The same reader returned a valid request just before, so a refusal here also shows that the
    // earlier GUID is no longer offered.
    EXPECT_FALSE(a.getRequest(&back));
    EXPECT_EQ("Unexpected element when parsing ActivateResourceRequest\n",
              readInto(a, mcWithGuids("<Activate xmlns=\"{ns}\" configuredGuid=\"{g1}\"/>")));
    EXPECT_FALSE(a.getRequest(&back));

    DeactivateResourceRequestReader d;
    EXPECT_EQ("", readInto(d, deactivate));
    ASSERT_TRUE(d.getRequest(&back));
    EXPECT_EQ("Unexpected element when parsing DeactivateResourceRequest\n",
              readInto(d, mcWithGuids("<deactivate xmlns=\"urn:x\" activeGuid=\"{g1}\"/>")));
    EXPECT_FALSE(d.getRequest(&back));

    // code is the expected return of getResult: 0 with a GUID, or 2 when the payload yields none.
    // "null" is how guidOrNull prints a null GUID.
    struct Row {
        std::string xml;
        uint32_t code;
        std::string guid;
    } rows[] = {
        {activating, 0, kG1},
        {mcWithGuids("<activating xmlns=\"{ns}\"/>"), 2, "null"},
        {mcWithGuids("<activating xmlns=\"{ns}\" xmlns:p=\"urn:p\" activeGuid=\"{g1}\" "
                     "p:activeGuid=\"x\"/>"),
         2, "null"},
        {mcWithGuids("<activating xmlns=\"urn:x\" activeGuid=\"{g1}\"/>"), 2, "null"},
    };
    for (const Row& row : rows) {
        Requester<ActivateResourceResponseHandler> handler;
        // The request itself is reported as successful first, so a code of 2 can only come from
        // reading the payload.
        handler.resultReceived(0);
        readInto(handler, row.xml);
        // Left uninitialized on purpose of the check below: getResult has to store a null GUID
        // even when it returns an error.
        vn_guid got;
        EXPECT_EQ(row.code, handler.getResult(&got)) << row.xml;
        EXPECT_EQ(row.guid, guidOrNull(got)) << row.xml;
    }
    // A deactivate response needs no payload: the end of the document alone completes it, exactly
    // once and without error.
    Requester<DeactivateResourceResponseHandler> none;
    none.resultReceived(0);
    none.endDocument();
    EXPECT_EQ(0u, none.getError());
    EXPECT_EQ(1, none.completions);

    // With a base URI of the greatest permitted length, the request must still fit in
    // kActivateBufferSize.
    ASSERT_TRUE(VnMessages::setBaseUri(std::string(VnMessages::kMaxBaseUriLength, 'u').c_str()));
    VnMessages::RequestBuffer<kActivateBufferSize> buffer;
    writeActivate(buffer, g);
    EXPECT_EQ(VnMessages::VNMSG_OK, buffer.check("activate"));
}

// Records the callbacks as one string, E with the GUID for an entry, C for a complete item and P
// for a purge, so a single comparison checks their number, order and content.
class ResourceListLog : public ResourceListReceiver {
public:
    void entryReceived(const ResourceListEntry& e) override {
        char guid[VN_GUID_STRING_SIZE];
        VN_GUID_TO_STRING(guid, &e.configuredGuid);
        // Appends at the current terminator and passes only the room that is left, so an overlong
        // log is cut off instead of overrunning the array.
        size_t used = strlen(m_log);
        snprintf(m_log + used, sizeof m_log - used, "E%s;", guid);
    }
    // strncat adds its terminator beyond the given count, hence the extra byte subtracted.
    void itemComplete() override { strncat(m_log, "C;", sizeof m_log - strlen(m_log) - 1); }
    void listPurged() override { strncat(m_log, "P;", sizeof m_log - strlen(m_log) - 1); }
    std::string log() const { return m_log; }

private:
    // Zero-filled because the first append already looks for a terminator.
    char m_log[1024] = {};
};

TEST_F(ResourceListMessages, ReceiverDropsInvalidEntriesAlone) {
    ResourceListLog list;
    std::string item = mcWithGuids(
        "<resourceList xmlns=\"{ns}\" serverName=\"s\">"
        "<resourceListEntry configuredGuid=\"{g1}\" type=\"sip\"/>"
        "<resourceListEntry configuredGuid=\"{g2}\" type=\"h323\"/>"
        "<resourceListEntry configuredGuid=\"{g3}\" type=\"rdp\">"
        "<rdp hostname=\"h\"/></resourceListEntry></resourceList>");
    // The middle entry has the type h323, which the reader does not accept; the entries on either
    // side must still arrive, followed by one completion for the item.
    std::string printed = deliverItem(list, "i", item);
    EXPECT_NE(std::string::npos, printed.find("Dropped an invalid list entry\n"));
    // Removing the node is what adds the final P to the log.
    list.nodeRemoved(nullptr);
    EXPECT_EQ("E" + kG1 + ";E" + kG3 + ";C;P;", list.log());
}

TEST_F(ResourceListMessages, MatchersNeedNameAndNamespaceExactly) {
    std::string ns = kMc;
    std::string ctl = kControl;
    // The matchers take explicit lengths, so a string can be shortened without copying it.
    int n = static_cast<int>(ns.size());
    int c = static_cast<int>(ctl.size());
    EXPECT_TRUE(isActivate(ns.data(), n, "activate", 8));
    EXPECT_FALSE(isActivate(ctl.data(), c, "activate", 8));
    EXPECT_FALSE(isActivate(ns.data(), n, "Activate", 8));
    EXPECT_TRUE(isDeactivate(ns.data(), n, "deactivate", 10));
    // One character short of the full namespace: a matching prefix must not be enough.
    EXPECT_FALSE(isDeactivate(ns.data(), n - 1, "deactivate", 10));
    EXPECT_TRUE(VnControlMessages::isResourceQuery(ctl.data(), c, "resourceQuery", 13));
    EXPECT_TRUE(VnControlMessages::isResourceSetFocus(ctl.data(), c, "resourceSetFocus", 16));
    EXPECT_TRUE(VnControlMessages::isResourceRinging(ctl.data(), c, "resourceRinging", 15));
    EXPECT_TRUE(VnControlMessages::isResourceIgnore(ctl.data(), c, "resourceIgnore", 14));
    EXPECT_FALSE(VnControlMessages::isResourceIgnore(ns.data(), n, "resourceIgnore", 14));
    // Only the case of the f differs and the length is still 16, so the characters themselves have
    // to be compared.
    EXPECT_FALSE(VnControlMessages::isResourceSetFocus(ctl.data(), c, "resourceSetfocus", 16));
}

}  // namespace

}  // namespace VnManagementClientMessages
