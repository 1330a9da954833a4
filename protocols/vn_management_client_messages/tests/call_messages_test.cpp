/*
 * Checks the writers and readers for call, resource and connection messages in both directions.
 * Writer output is compared with exact XML, fed to the matching reader, and the parsed struct is
 * written again so that the two texts can be compared. Tables of rows give the readers faulty or
 * unusual XML and check both the success flag and the text printed meanwhile. Several readers are
 * reused from one message to the next, so values left over from an earlier message would show up
 * as failures.
 */
#include "protocols/vn_management_client_messages/call_messages.h"

#include <gtest/gtest.h>

#include "protocols/vn_management_client_messages/tests/guid_texts.h"
#include "protocols/vn_messages_common/testing/vn_message_test_helpers.h"

using namespace VnManagementClientMessages;
using namespace TestHelpers;

namespace {

class CallMessages : public MessageTest {};

TEST_F(CallMessages, CallConferenceWritesAndReadsBack) {
    CallConferenceRequest r{};
    r.configuredGuid = guidOf(kG1.c_str());
    // The ampersand here and the quote in the uri must come out as entities, or the text wouldn't
    // be well-formed XML.
    setText(r.passcode, "12&3");
    setText(r.uri, "room\"1");
    std::string text = written([&](TextWriter& w) { writeCallConference(w, r); });
    EXPECT_EQ(mc("<callConference xmlns=\"{ns}\" configuredGuid=\"" + kG1 +
                 "\" passcode=\"12&amp;3\" uri=\"room&quot;1\"/>"),
              text);
    CallConferenceRequestReader reader;
    EXPECT_EQ("", readInto(reader, text));
    CallConferenceRequest back{};
    ASSERT_TRUE(reader.getRequest(&back));
    // Writing the parsed request again compares all written fields at once. It leans on the exact
    // text check above, since a field dropped by the writer would be missing from both texts.
    EXPECT_EQ(text, written([&](TextWriter& w) { writeCallConference(w, back); }));

    // The text fields left empty must produce no attributes at all.
    CallConferenceRequest bare{};
    bare.configuredGuid = guidOf(kG1.c_str());
    EXPECT_EQ(mc("<callConference xmlns=\"{ns}\" configuredGuid=\"" + kG1 + "\"/>"),
              written([&](TextWriter& w) { writeCallConference(w, bare); }));
    EXPECT_EQ(mc("<calling xmlns=\"{ns}\" participantGuid=\"" + kG1 + "\"/>"),
              written([&](TextWriter& w) { writeCalling(w, bare.configuredGuid); }));
}

TEST_F(CallMessages, CallConferenceReaderRows) {
    // A configuredGuid that is missing or one character short fails silently, while an unknown
    // attribute is printed and tolerated. In the fourth row two attributes share a local name: the
    // first, with value x, counts, and the well-formed prefixed one doesn't rescue the request.
    // Element names are case-sensitive.
    struct Row {
        std::string xml;
        bool ok;
        const char* printed;
    } rows[] = {
        {"<callConference xmlns=\"{ns}\" uri=\"x\"/>", false, ""},
        {"<callConference xmlns=\"{ns}\" configuredGuid=\"" + kG1.substr(1) + "\" uri=\"x\"/>",
         false, ""},
        {"<callConference xmlns=\"{ns}\" configuredGuid=\"" + kG1 + "\" numericId=\"5\" q=\"\"/>",
         true, "Unknown attribute q in call conference request\n"},
        {"<callConference xmlns=\"{ns}\" xmlns:p=\"urn:p\" configuredGuid=\"x\" "
         "p:configuredGuid=\"" +
             kG1 + "\"/>",
         false, ""},
        {"<callconference xmlns=\"{ns}\" configuredGuid=\"" + kG1 + "\"/>", false,
         "Unexpected element when parsing callConferenceRequest\n"},
    };
    for (const Row& row : rows) {
        CallConferenceRequestReader reader;
        EXPECT_EQ(row.printed, readInto(reader, mc(row.xml))) << row.xml;
        CallConferenceRequest r{};
        EXPECT_EQ(row.ok, reader.getRequest(&r)) << row.xml;
    }
    // Passcode at its field's size - 1 and beyond.
    CallConferenceRequestReader reader;
    CallConferenceRequest r{};
    // An overlong passcode is cut, not refused: of 250 characters 199 remain, which leaves one
    // place in the field for the closing zero.
    readInto(reader, mc("<callConference xmlns=\"{ns}\" configuredGuid=\"" + kG1 +
                        "\" passcode=\"" + std::string(250, 'p') + "\"/>"));
    ASSERT_TRUE(reader.getRequest(&r));
    EXPECT_EQ(std::string(199, 'p'), r.passcode);
}

TEST_F(CallMessages, ResourceCreateAndModifyWriteAndReadBack) {
    ResourceCreateRequest create{};
    create.type = RESOURCE_TYPE_SIP;
    setText(create.name, "Room \"A\" & B");
    setText(create.parameters.sip.uri, "sip:a@b");
    create.parameters.sip.numScreens = 2;
    std::string text = written([&](TextWriter& w) { writeResourceCreate(w, create); });
    EXPECT_EQ(mc("<resourceCreate xmlns=\"{ns}\" type=\"sip\" name=\"Room &quot;A&quot; &amp; B\">"
                 "<sip uri=\"sip:a@b\" numScreens=\"2\" /></resourceCreate>"),
              text);
    SipConnectionParametersReader sip;
    RdpConnectParametersReader rdp;
    // The child element is read by one of the two parameter readers passed in, chosen by type. The
    // modify reader below takes the same pair, so they are used by two request readers in turn.
    ResourceCreateRequestReader createReader(sip, rdp);
    readInto(createReader, text);
    ResourceCreateRequest back{};
    ASSERT_TRUE(createReader.getRequest(&back));
    EXPECT_EQ(text, written([&](TextWriter& w) { writeResourceCreate(w, back); }));

    ResourceModifyRequest modify{};
    modify.guid = guidOf(kG2.c_str());
    modify.type = RESOURCE_TYPE_RDP;
    setText(modify.name, "Desk & co");
    setText(modify.parameters.rdp.hostname, "h");
    setText(modify.parameters.rdp.username, "u");
    setText(modify.parameters.rdp.password, "p<w");
    text = written([&](TextWriter& w) { writeResourceModify(w, modify); });
    EXPECT_EQ(mc("<resourceModify xmlns=\"{ns}\" guid=\"" + kG2 +
                 "\" type=\"rdp\" name=\"Desk &amp; co\"><rdp hostname=\"h\" username=\"u\" "
                 "password=\"p&lt;w\" /></resourceModify>"),
              text);
    ResourceModifyRequestReader modifyReader(sip, rdp);
    readInto(modifyReader, text);
    ResourceModifyRequest modifyBack{};
    ASSERT_TRUE(modifyReader.getRequest(&modifyBack));
    EXPECT_EQ(text, written([&](TextWriter& w) { writeResourceModify(w, modifyBack); }));

    // With the last argument false the password is left out, though modify still holds one.
    EXPECT_EQ("<rdp hostname=\"h\" username=\"u\" />",
              written([&](TextWriter& w) { writeRdpParameters(w, modify.parameters.rdp, false); }));
}

TEST_F(CallMessages, ResourceRequestParameterRows) {
    // numScreens is compared only when the parsed type is sip. A missing count, or one written as
    // +3, gives 1 without failing the request, while a missing uri does fail it. The child goes to
    // the reader that type names, which is why a sip child under type rdp is reported as
    // unexpected among RDP parameters.
    struct Row {
        const char* xml;
        bool ok;
        uint32_t numScreens;
        const char* printed;
    } rows[] = {
        {"<resourceCreate xmlns=\"{ns}\" type=\"sip\"><sip numScreens=\"2\"/></resourceCreate>",
         false, 2, ""},
        {"<resourceCreate xmlns=\"{ns}\" type=\"sip\"><sip uri=\"u\"/></resourceCreate>", true, 1,
         ""},
        {"<resourceCreate xmlns=\"{ns}\" type=\"sip\"><sip uri=\"u\" numScreens=\"+3\" x=\"\"/>"
         "</resourceCreate>",
         true, 1, "Unknown attribute x in SIP connection parameters\n"},
        // The type names the sip reader but the request has no sip child.
        {"<resourceCreate xmlns=\"{ns}\" type=\"sip\"/>", false, 1, ""},
        {"<resourceCreate xmlns=\"{ns}\" type=\"rdp\"><sip uri=\"u\"/></resourceCreate>", false, 1,
         "Unexpected element when parsing RDP connection parameters\n"},
        {"<resourceCreate xmlns=\"{ns}\" type=\"rdp\"><rdp username=\"u\" "
         "y=\"\"/></resourceCreate>",
         false, 1, "Unknown attribute y in RDP connection parameters\n"},
        // An unknown type (the names are exact) carries no parameters.
        {"<resourceCreate xmlns=\"{ns}\" type=\"SIP\"><sip uri=\"u\"/></resourceCreate>", true, 0,
         ""},
    };
    // Declared outside the loop so that state could carry over. If it did, the old uri would let
    // the first row pass, and 9 would replace the 1 expected in the second.
    SipConnectionParametersReader sip;
    RdpConnectParametersReader rdp;
    ResourceCreateRequestReader reader(sip, rdp);
    for (const Row& row : rows) {
        // Each row follows a successful request on the same readers.
        readInto(reader, mc("<resourceCreate xmlns=\"{ns}\" type=\"sip\"><sip uri=\"old\" "
                            "numScreens=\"9\"/></resourceCreate>"));
        EXPECT_EQ(row.printed, readInto(reader, mc(row.xml))) << row.xml;
        ResourceCreateRequest r{};
        EXPECT_EQ(row.ok, reader.getRequest(&r)) << row.xml;
        if (r.type == RESOURCE_TYPE_SIP) {
            EXPECT_EQ(row.numScreens, r.parameters.sip.numScreens) << row.xml;
        }
    }
}

TEST_F(CallMessages, SimpleGuidElements) {
    vn_guid g = guidOf(kG1.c_str());
    // The attribute name differs by message: configuredGuid for creating and resourceDestroy, guid
    // for the two connection messages.
    EXPECT_EQ(mc("<creating xmlns=\"{ns}\" configuredGuid=\"" + kG1 + "\" />"),
              written([&](TextWriter& w) { writeCreating(w, g); }));
    EXPECT_EQ(mc("<resourceDestroy xmlns=\"{ns}\" configuredGuid=\"" + kG1 + "\" />"),
              written([&](TextWriter& w) { writeResourceDestroy(w, g); }));
    EXPECT_EQ(mc("<connectionCreating xmlns=\"{ns}\" guid=\"" + kG1 + "\" />"),
              written([&](TextWriter& w) { writeConnectionCreating(w, g); }));
    EXPECT_EQ(mc("<connectionDestroy xmlns=\"{ns}\" guid=\"" + kG1 + "\" />"),
              written([&](TextWriter& w) { writeConnectionDestroy(w, g); }));

    vn_guid out;
    ResourceDestroyRequestReader destroy;
    readInto(destroy, written([&](TextWriter& w) { writeResourceDestroy(w, g); }));
    ASSERT_TRUE(destroy.getRequest(&out));
    EXPECT_EQ(kG1, guidText(out));
    // Unlike callConference, a malformed guid doesn't fail this request: it succeeds with a null
    // guid, the only sign of the bad value. out still held kG1, so the null also proves it was
    // overwritten.
    readInto(destroy, mc("<resourceDestroy xmlns=\"{ns}\" configuredGuid=\"bad\"/>"));
    ASSERT_TRUE(destroy.getRequest(&out));
    EXPECT_TRUE(vn_guid_null(&out));
    ResourceConnectionDestroyRequestReader connectionDestroy;
    readInto(connectionDestroy, written([&](TextWriter& w) { writeConnectionDestroy(w, g); }));
    ASSERT_TRUE(connectionDestroy.getRequest(&out));
    EXPECT_EQ(kG1, guidText(out));

    CallConferenceResponseReader calling;
    readInto(calling, written([&](TextWriter& w) { writeCalling(w, g); }));
    // Responses are checked through record(), so an answer that is passed over shows up as the
    // earlier guid staying in place.
    EXPECT_EQ(kG1, guidText(calling.record()));
    readInto(calling, "<calling xmlns=\"urn:x\" participantGuid=\"" + kG2 + "\"/>");
    EXPECT_EQ(kG1, guidText(calling.record()));  // other namespace: not this answer
    ResourceCreateResponseReader creating;
    readInto(creating, "<creating configuredGuid=\"" + kG2 + "\"/>");  // local name suffices
    EXPECT_EQ(kG2, guidText(creating.record()));
    ResourceConnectionCreateResponseReader connectionCreating;
    readInto(connectionCreating, written([&](TextWriter& w) { writeConnectionCreating(w, g); }));
    EXPECT_EQ(kG1, guidText(connectionCreating.record()));
}

TEST_F(CallMessages, ConnectionParametersWriteAndRead) {
    // The values are positional, with layout first and main second, which isn't the attribute
    // order in the XML. Reordering the struct's fields would change what is built here.
    ResourceConnectionParameters p{VnMessages::LAYOUT_STACKED, true, false, true, false, true};
    EXPECT_EQ(
        "<connectionParameters><video mute=\"false\" main=\"true\" layout=\"Stacked\" "
        "presentation=\"false\" alwaysCombineStreams=\"true\"/><audio mute=\"true\"/>"
        "</connectionParameters>",
        written([&](TextWriter& w) { writeConnectionParameters(w, p); }));
    // Only main differs from p. The layout is still stacked, yet its attribute must vanish,
    // because it is written just for a main video.
    ResourceConnectionParameters notMain = p;
    notMain.main = false;
    EXPECT_EQ(
        "<connectionParameters><video mute=\"false\" main=\"false\" presentation=\"false\" "
        "alwaysCombineStreams=\"true\"/><audio mute=\"true\"/></connectionParameters>",
        written([&](TextWriter& w) { writeConnectionParameters(w, notMain); }));

    ResourceConnectionParametersParser parser;
    ResourceConnectionParameters out{};
    // Used alone, the parser needs a target struct bound before it reads. In the other tests it is
    // handed to a request reader and the test calls no bind.
    parser.bind(&out);
    // Flags ignore case, so TRUE and True count as true, while yes doesn't. Layout names are
    // exact: stacked isn't Stacked and gives LAYOUT_NONE. The unknown child is reported, and the
    // values read around it survive.
    std::string printed =
        readInto(parser,
                 "<connectionParameters><video main=\"TRUE\" layout=\"stacked\" mute=\"yes\"/>"
                 "<audio mute=\"True\"/><extra/></connectionParameters>");
    EXPECT_EQ("ResourceConnectionParametersParser: failed to handle element extra\n", printed);
    EXPECT_TRUE(out.main);
    EXPECT_EQ(VnMessages::LAYOUT_NONE, out.layout);
    EXPECT_FALSE(out.videoMute);
    EXPECT_TRUE(out.audioMute);
}

TEST_F(CallMessages, ConnectionRequestsWriteAndReadBack) {
    // Source and sink have different guids, so a writer or reader that swapped them would change
    // the text.
    ConnectionCreateRequest create{guidOf(kG1.c_str()),
                                   guidOf(kG2.c_str()),
                                   {VnMessages::LAYOUT_ALL_EQUAL, true, true, false, true, false}};
    std::string text = written([&](TextWriter& w) { writeConnectionCreate(w, create); });
    EXPECT_EQ(mc("<connectionCreate xmlns=\"{ns}\" sourceGuid=\"" + kG1 + "\" sinkGuid=\"" + kG2 +
                 "\" ><connectionParameters><video mute=\"true\" main=\"true\" layout=\"All "
                 "equal\" presentation=\"true\" alwaysCombineStreams=\"false\"/><audio "
                 "mute=\"false\"/></connectionParameters></connectionCreate>"),
              text);
    ResourceConnectionParametersParser parser;
    ResourceConnectionCreateRequestReader createReader(parser);
    readInto(createReader, text);
    ConnectionCreateRequest back{};
    ASSERT_TRUE(createReader.getRequest(&back));
    EXPECT_EQ(text, written([&](TextWriter& w) { writeConnectionCreate(w, back); }));

    // One message checks two things: the unknown child is printed, and the request fails although
    // the same reader has just accepted a complete one.
    EXPECT_EQ("ResourceConnectionCreateRequestReader: failed to handle element x\n",
              readInto(createReader, mc("<connectionCreate xmlns=\"{ns}\" sourceGuid=\"" + kG1 +
                                        "\"><x/></connectionCreate>")));
    EXPECT_FALSE(createReader.getRequest(&back));  // sinkGuid missing

    ConnectionConfigureRequest configure{guidOf(kG3.c_str()), create.parameters};
    text = written([&](TextWriter& w) { writeResourceConnectionConfigure(w, configure); });
    // A find result of 0 means the text begins with this prefix. The round trip below covers the
    // parameters after it, whose exact form the connectionCreate check pins.
    EXPECT_EQ(0u, text.find(mc("<resourceConnectionConfigure xmlns=\"{ns}\" connectionGuid=\"" +
                               kG3 + "\"><connectionParameters>")));
    ResourceConnectionConfigureRequestReader configureReader(parser);
    readInto(configureReader, text);
    ConnectionConfigureRequest configureBack{};
    ASSERT_TRUE(configureReader.getRequest(&configureBack));
    EXPECT_EQ(text,
              written([&](TextWriter& w) { writeResourceConnectionConfigure(w, configureBack); }));
}

TEST_F(CallMessages, ConnectionListEntryRows) {
    ConnectionListEntry entry{guidOf(kG1.c_str()),
                              guidOf(kG2.c_str()),
                              guidOf(kG3.c_str()),
                              {VnMessages::LAYOUT_COMBINED, true, false, false, false, false}};
    // Entries go between the start and end calls, and the server name needs escaping like other
    // attribute text.
    std::string item = written([&](TextWriter& w) {
        writeConnectionsStart(w, "cb&1");
        writeConnection(w, entry);
        writeConnectionsEnd(w);
    });
    EXPECT_EQ(0u, item.find(mc("<connections xmlns=\"{ns}\" serverName=\"cb&amp;1\"><connection "
                               "guid=\"" +
                               kG1 + "\" sourceActiveGuid=\"" + kG2 + "\" sinkActiveGuid=\"" + kG3 +
                               "\"><connectionParameters>")));
    std::string one = written([&](TextWriter& w) { writeConnection(w, entry); });
    std::string withNs = one;
    // A single entry is written without a namespace, but the reader insists on the right one. It
    // is inserted straight after the element name, at offset 11, ahead of the first attribute.
    withNs.insert(strlen("<connection"), mc(" xmlns=\"{ns}\""));

    ResourceConnectionParametersParser parser;
    ConnectionListEntryReader reader(parser);
    readInto(reader, withNs);
    ConnectionListEntry back{};
    ASSERT_TRUE(reader.getEntry(&back));
    EXPECT_EQ(one, written([&](TextWriter& w) { writeConnection(w, back); }));

    // All three guids must be present and well formed. The bad prefixed guid does no harm because
    // the first attribute with that local name counts; the second row's guid is two characters
    // short.
    struct Row {
        std::string xml;
        bool ok;
        const char* printed;
    } rows[] = {
        // A second guid attribute is ignored.
        {"<connection xmlns=\"{ns}\" xmlns:p=\"urn:p\" guid=\"" + kG1 +
             "\" p:guid=\"bad\" "
             "sourceActiveGuid=\"" +
             kG2 + "\" sinkActiveGuid=\"" + kG3 + "\"/>",
         true, ""},
        {"<connection xmlns=\"{ns}\" guid=\"" + kG1.substr(2) + "\" sourceActiveGuid=\"" + kG2 +
             "\" sinkActiveGuid=\"" + kG3 + "\"/>",
         false, ""},
        {"<connection xmlns=\"{ns}\" guid=\"" + kG1 + "\" sourceActiveGuid=\"" + kG2 + "\"/>",
         false, ""},
        {"<connection xmlns=\"urn:x\" guid=\"" + kG1 + "\" sourceActiveGuid=\"" + kG2 +
             "\" sinkActiveGuid=\"" + kG3 + "\"/>",
         false, "Unexpected element when parsing connection list\n"},
    };
    // The first row succeeds on this same reader, so the failures after it also show that an
    // earlier success isn't kept.
    for (const Row& row : rows) {
        EXPECT_EQ(row.printed, readInto(reader, mc(row.xml))) << row.xml;
        EXPECT_EQ(row.ok, reader.getEntry(&back)) << row.xml;
    }
}

}  // namespace
