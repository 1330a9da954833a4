/*
 * Checks the resource control messages in both directions: structs are written as XML and compared
 * with exact text, and XML is fed to the readers and response handlers to see what they accept,
 * refuse or print. In the round trips the struct read back is written again and the two texts are
 * compared, so a field that the writer leaves out is not covered by them. Many tests reuse one
 * reader or output struct on purpose, so that values left over from an earlier input would show.
 * The last tests drive a device list receiver with whole, foreign and cut items and compare its
 * callbacks, in order, through a text log. Placeholders such as {g1} and {ctl} in the payloads are
 * filled in by mcWithGuids.
 */
#include "protocols/vn_resource_control_messages/resource_control_messages.h"

#include <gtest/gtest.h>

#include "protocols/vn_conference_messages/tests/list_test_helpers.h"
#include "protocols/vn_messages_common/vn_message_writing.h"

using namespace TestHelpers;

// The tests live in the namespace of the messages they test.
namespace VnControlMessages {

namespace {

class ResourceControlMessages : public MessageTest {};

// Sets each attribute that the exact-text test below expects, so a flag lost by the writer shows
// up there. The three texts carry an ampersand, angle brackets and quotes to force escaping in
// attribute values. The list test uses the same values for its round trip.
ConferenceParticipationParameters participation() {
    ConferenceParticipationParameters p{};
    p.conferenceGuid = guidOf(kG1);
    p.huddletGuid = guidOf(kG2);
    setText(p.pubSubServer, "pubsub.a&b");
    setText(p.inviterJid, "ann@x/<r>");
    setText(p.inviterName, "Ann \"A\"");
    p.ringing = true;
    p.callType = CALL_TYPE_INVITATION_TRANSIENT;
    p.disconnectWillEndConference = p.canAudioMuteOthers = p.canVideoMuteOthers = true;
    p.canAudioMuteSelf = p.canVideoMuteSelf = p.canAddRemoveParticipants = true;
    p.canEndConference = p.cannotPresent = p.mutedAudioRx = p.mutedAudioTx = true;
    p.mutedVideoRx = p.mutedVideoTx = p.showEncryption = p.deactivated = true;
    return p;
}

TEST_F(ResourceControlMessages, ParameterElementsWriteExactText) {
    RdpConnectParameters rdp{};
    setText(rdp.hostname, "h&1");
    setText(rdp.username, "u<");
    setText(rdp.password, "s3\"cret");
    rdp.connected = true;
    // The last argument of writeRdpConnectParameters decides whether the password is written. With
    // true it appears, escaped like the other texts.
    EXPECT_EQ(
        "<rdp hostname=\"h&amp;1\" username=\"u&lt;\" password=\"s3&quot;cret\" "
        "connected=\"true\" />",
        written([&](TextWriter& w) { writeRdpConnectParameters(w, rdp, true); }));
    // The password is still set in the struct, yet passing false leaves the attribute out
    // altogether instead of writing it empty. A false connected, by contrast, is written out as
    // "false".
    rdp.connected = false;
    EXPECT_EQ("<rdp hostname=\"h&amp;1\" username=\"u&lt;\" connected=\"false\" />",
              written([&](TextWriter& w) { writeRdpConnectParameters(w, rdp, false); }));
    SipConnectionParameters sip{};
    setText(sip.uri, "sip:a'b");
    EXPECT_EQ("<sip uri=\"sip:a&apos;b\" connected=\"false\" />",
              written([&](TextWriter& w) { writeSipConnectionParameters(w, sip); }));

    EXPECT_EQ(mcWithGuids("<conferenceParticipation conferenceGuid=\"{g1}\" huddletGuid=\"{g2}\" "
                          "pubSubServer=\"pubsub.a&amp;b\" inviterJid=\"ann@x/&lt;r&gt;\" "
                          "inviterName=\"Ann &quot;A&quot;\" ringing=\"true\" "
                          "callType=\"invitationTransient\" disconnectWillEndConference=\"true\" "
                          "canAudioMuteOthers=\"true\" canVideoMuteOthers=\"true\" "
                          "canAudioMuteSelf=\"true\" canVideoMuteSelf=\"true\" "
                          "canAddRemoveParticipants=\"true\" canEndConference=\"true\" "
                          "cannotPresent=\"true\" mutedAudioRx=\"true\" mutedAudioTx=\"true\" "
                          "mutedVideoRx=\"true\" mutedVideoTx=\"true\" showEncryption=\"true\" "
                          "deactivated=\"true\" />"),
              written([&](TextWriter& w) {
                  writeConferenceParticipationParameters(w, participation());
              }));
    // Null guids, empty texts and false flags are left out, so just conferenceGuid and callType
    // remain. The number 7 is written as invitationPersistent, the same fallback that the reader
    // applies to an unknown callType text further down.
    ConferenceParticipationParameters bare{};
    bare.conferenceGuid = guidOf(kG3);
    bare.callType = 7;
    EXPECT_EQ(mcWithGuids("<conferenceParticipation conferenceGuid=\"{g3}\" "
                          "callType=\"invitationPersistent\" />"),
              written([&](TextWriter& w) { writeConferenceParticipationParameters(w, bare); }));
}

TEST_F(ResourceControlMessages, DeviceListWritesExactTextWithoutPasswordAndReadsBack) {
    ResourceListEntry rdp{};
    rdp.type = RESOURCE_TYPE_RDP;
    rdp.guid = guidOf(kG1);
    setText(rdp.name, "Desk & co");
    setText(rdp.parameters.rdp.hostname, "host");
    setText(rdp.parameters.rdp.username, "me");
    setText(rdp.parameters.rdp.password, "TopSecret");
    rdp.parameters.rdp.connected = true;
    ResourceListEntry cp{};
    cp.type = RESOURCE_TYPE_CONFERENCE_PARTICIPATION;
    cp.guid = guidOf(kG2);
    // Set for this entry alone: the expected text has mediaDescriptionGuid on the second resource
    // and not on the other two, whose guid is null. The name attribute is likewise left out where
    // the name is empty.
    cp.mediaDescriptionGuid = guidOf(kG3);
    cp.parameters.conferenceParticipation = participation();
    ResourceListEntry sip{};
    sip.type = RESOURCE_TYPE_SIP;
    sip.guid = guidOf(kG3);
    setText(sip.parameters.sip.uri, "sip:x");

    // The caller supplies the frame: the start call opens the resources element with its namespace
    // and server name, and the end call closes it. Entries have to be written between the two.
    std::string item = written([&](TextWriter& w) {
        writeResourcesStart(w, "srv\"<");
        writeResourceListEntry(w, rdp);
        writeResourceListEntry(w, cp);
        writeResourceListEntry(w, sip);
        writeResourcesEnd(w);
    });
    // The list writer takes no password flag, so this guards against the password of the rdp entry
    // slipping into a published item.
    EXPECT_EQ(std::string::npos, item.find("TopSecret"));
    // A result of 0 means that the item begins with this text. The comparison stops inside the
    // conferenceParticipation element because its full attribute list is checked in the test
    // above.
    EXPECT_EQ(
        0u, item.find(mcWithGuids("<resources xmlns=\"{ctl}\" serverName=\"srv&quot;&lt;\">"
                                  "<resource guid=\"{g1}\" type=\"rdp\" name=\"Desk &amp; co\">"
                                  "<rdp hostname=\"host\" username=\"me\" connected=\"true\" />"
                                  "</resource><resource guid=\"{g2}\" "
                                  "type=\"conferenceParticipation\" mediaDescriptionGuid=\"{g3}\">"
                                  "<conferenceParticipation conferenceGuid=\"{g1}\"")));
    EXPECT_NE(std::string::npos,
              item.find(mcWithGuids("<resource guid=\"{g3}\" type=\"sip\"><sip uri=\"sip:x\" "
                                    "connected=\"false\" /></resource></resources>")));

    // Each entry read back writes the same text.
    SipConnectionParametersReader sipReader;
    RdpConnectParametersReader rdpReader;
    ConferenceParticipationParametersReader cpReader;
    // The entry reader works through the three parameter readers, one for each kind of child
    // element. They are declared first and therefore outlive it.
    ResourceListEntryReader reader(sipReader, rdpReader, cpReader);
    // One reader takes all three kinds in turn, so a value kept from the previous entry would
    // change the text written from the next. The password cannot be checked this way, since the
    // text does not contain it.
    for (const ResourceListEntry* e : {&rdp, &cp, &sip}) {
        std::string text = written([&](TextWriter& w) { writeResourceListEntry(w, *e); });
        // readInto gives back what was printed while reading; an empty string means that the
        // reader had nothing to complain about.
        EXPECT_EQ("", readInto(reader, text)) << text;
        ResourceListEntry back{};
        ASSERT_TRUE(reader.getEntry(&back)) << text;
        EXPECT_EQ(text, written([&](TextWriter& w) { writeResourceListEntry(w, back); }));
    }
}

TEST_F(ResourceControlMessages, ResourceEntryReaderRows) {
    // The flag ok is what getEntry must return and printed is the complete diagnostic output. The
    // two are independent: an unknown attribute such as port prints a line but keeps the entry,
    // while an rdp element without hostname is refused without a word.
    struct Row {
        std::string xml;
        bool ok;
        std::string printed;
    } rows[] = {
        // Any namespace.
        {"<resource xmlns=\"urn:any\" guid=\"{g1}\" type=\"sip\"><sip uri=\"u\" "
         "connected=\"TRUE\"/></resource>",
         true, ""},
        // rdp with a username but no hostname.
        {"<resource guid=\"{g1}\" type=\"rdp\"><rdp username=\"u\"/></resource>", false, ""},
        // sip type whose child is rdp.
        {"<resource guid=\"{g1}\" type=\"sip\"><rdp hostname=\"h\"/></resource>", false,
         "Unexpected element when parsing SIP connection parameters\n"},
        // The type names a child the entry lacks.
        {"<resource guid=\"{g1}\" type=\"rdp\"/>", false, ""},
        // Unknown type.
        {"<resource guid=\"{g1}\" type=\"h323\"><sip uri=\"u\"/></resource>", false, ""},
        {"<resource guid=\"{g1}\" type=\"conferenceParticipation\"><conferenceParticipation "
         "conferenceGuid=\"{g2}\" huddletGuid=\"bad\"/></resource>",
         false, ""},
        {"<resource guid=\"{g1}\" type=\"conferenceParticipation\"><conferenceParticipation "
         "conferenceGuid=\"{g2}\" ringing=\"false\" callType=\"weird\" q=\"\"/></resource>",
         true, "Unknown attribute q in conference participation parameters\n"},
        {"<resource guid=\"{g1}\" type=\"conferenceParticipation\"><conferenceParticipation "
         "xmlns:p=\"urn:p\" conferenceGuid=\"{g2}\" p:conferenceGuid=\"x\"/></resource>",
         false, ""},
        {"<resource guid=\"{g1}\" type=\"sip\"><sip uri=\"u\" port=\"1\"/></resource>", true,
         "Unknown attribute port in SIP connection parameters\n"},
        {"<resources guid=\"{g1}\" type=\"sip\"><sip uri=\"u\"/></resources>", false, ""},
    };
    SipConnectionParametersReader sip;
    RdpConnectParametersReader rdp;
    ConferenceParticipationParametersReader cp;
    ResourceListEntryReader reader(sip, rdp, cp);
    // Attributes are matched by local name: in the row with p:conferenceGuid="x" the prefixed
    // attribute is taken for conferenceGuid as well, and its bad value makes the entry fail
    // although the plain one is valid.
    for (const Row& row : rows) {
        // An earlier valid entry of each kind does not leak into the row.
        readInto(
            reader,
            mcWithGuids("<resource guid=\"{g2}\" type=\"rdp\"><rdp hostname=\"h\"/></resource>"));
        // The reader has just held a valid rdp entry, so a refused row must also make getEntry
        // stop returning that one.
        EXPECT_EQ(row.printed, readInto(reader, mcWithGuids(row.xml))) << row.xml;
        ResourceListEntry e{};
        EXPECT_EQ(row.ok, reader.getEntry(&e)) << row.xml;
    }
    // Values read: exact connected, ringing whatever its value, unknown callType.
    readInto(reader, mcWithGuids(rows[0].xml));
    ResourceListEntry e{};
    ASSERT_TRUE(reader.getEntry(&e));
    // The first row says connected="TRUE". The comparison is case-sensitive, so this reads as
    // false, and the entry is still accepted.
    EXPECT_FALSE(e.parameters.sip.connected);
    // Rows are picked by index here: 6 is the one with ringing="false", callType="weird" and the
    // unknown attribute q. Inserting a row above it shifts the index.
    readInto(reader, mcWithGuids(rows[6].xml));
    ASSERT_TRUE(reader.getEntry(&e));
    // The presence of ringing is what counts, so even ringing="false" sets the flag. This fits the
    // writer, which leaves the attribute out when the flag is false.
    EXPECT_TRUE(e.parameters.conferenceParticipation.ringing);
    EXPECT_EQ(CALL_TYPE_INVITATION_PERSISTENT, e.parameters.conferenceParticipation.callType);
    EXPECT_TRUE(vn_guid_null(&e.parameters.conferenceParticipation.huddletGuid));
    // Texts at their size - 1 and beyond.
    readInto(reader,
             mcWithGuids("<resource guid=\"{g1}\" type=\"rdp\" name=\"" + std::string(300, 'n') +
                         "\"><rdp hostname=\"" + std::string(64, 'h') + "\" password=\"" +
                         std::string(63, 'p') + "\"/></resource>"));
    // Overlong texts are cut and do not fail the entry: a name of 300 characters keeps 255 and a
    // hostname of 64 keeps 63. The password of 63 characters just fits and comes back whole.
    ASSERT_TRUE(reader.getEntry(&e));
    EXPECT_EQ(std::string(255, 'n'), e.name);
    EXPECT_EQ(std::string(63, 'h'), e.parameters.rdp.hostname);
    EXPECT_EQ(std::string(63, 'p'), e.parameters.rdp.password);
    // A cut entry leaves the reader ready for the next.
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(mcWithGuids(rows[0].xml)));
    events.replayAborted(reader, 1);
    // The entry read just before was valid, so a false here also shows that the aborted replay
    // does not leave the old entry available.
    EXPECT_FALSE(reader.getEntry(&e));
    readInto(reader, mcWithGuids(rows[0].xml));
    EXPECT_TRUE(reader.getEntry(&e));
}

TEST_F(ResourceControlMessages, DumpMasksTheRdpPassword) {
    ResourceListEntry e{};
    e.type = RESOURCE_TYPE_RDP;
    setText(e.parameters.rdp.hostname, "host");
    setText(e.parameters.rdp.password, "TopSecret");
    std::string dump = written([&](TextWriter& w) { dumpResourceListEntry(w, e); });
    EXPECT_EQ(std::string::npos, dump.find("TopSecret"));
    // The mask keeps the fact that a password is set visible in the dump without showing its text.
    EXPECT_NE(std::string::npos, dump.find("password ****"));
}

// The four requests have the same form, an element with a namespace and one guid, and differ in
// the element name. One loop therefore covers them all.
TEST_F(ResourceControlMessages, GuidRequestsWriteExactTextAndReadBack) {
    vn_guid g = guidOf(kG1);
    struct Row {
        std::string text;
        const char* element;
    } rows[] = {
        {written([&](TextWriter& w) { writeResourceQuery(w, g); }), "resourceQuery"},
        {written([&](TextWriter& w) { writeResourceCancel(w, g); }), "resourceCancel"},
        {written([&](TextWriter& w) { writeResourceRinging(w, g); }), "resourceRinging"},
        {written([&](TextWriter& w) { writeResourceIgnore(w, g); }), "resourceIgnore"},
    };
    ResourceQueryRequestReader query;
    ResourceCancelRequestReader cancel;
    ResourceRingingReader ringing;
    ResourceIgnoreReader ignore;
    // The order must match the rows above, because the loop pairs text and reader by index. The
    // common base class lets it call getRequest on any of the four.
    ResourceGuidRequestReader* readers[] = {&query, &cancel, &ringing, &ignore};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(
            mcWithGuids(std::string("<") + rows[i].element + " xmlns=\"{ctl}\" guid=\"{g1}\" />"),
            rows[i].text);
        EXPECT_EQ("", readInto(*readers[i], rows[i].text));
        vn_guid back;
        // An assertion that ends the test, since back has no initial value and must not be looked
        // at after a failed read.
        ASSERT_TRUE(readers[i]->getRequest(&back));
        EXPECT_EQ(kG1, guidOrNull(back));
    }
    std::string ctl = kControl;
    // Namespace and name are passed with explicit lengths; 14 is the length of "resourceCancel".
    // Both have to match, and the name is case-sensitive, as the two refusals below show.
    EXPECT_TRUE(isResourceCancel(ctl.data(), static_cast<int>(ctl.size()), "resourceCancel", 14));
    EXPECT_FALSE(isResourceCancel("urn:x", 5, "resourceCancel", 14));
    EXPECT_FALSE(isResourceCancel(ctl.data(), static_cast<int>(ctl.size()), "resourcecancel", 14));

    // Unlike isResourceCancel, the reader accepts its element without the namespace. A missing
    // guid, extra characters after a guid, or a second guid attribute under a prefix makes the
    // request fail.
    struct BadRow {
        std::string xml;
        bool ok;
    } bad[] = {
        {"<resourceQuery guid=\"{g1}\"/>", true},  // local name alone
        {"<resourceQuery/>", false},
        {"<resourceQuery guid=\"{g1}!!\"/>", false},
        {"<resourceQuery xmlns:p=\"urn:p\" guid=\"{g1}\" p:guid=\"no\"/>", false},
    };
    for (const BadRow& row : bad) {
        // A new reader for each row, so that no guid from the accepted first row can reach the
        // rows that must fail.
        ResourceQueryRequestReader reader;
        EXPECT_EQ("", readInto(reader, mcWithGuids(row.xml)));
        vn_guid back;
        EXPECT_EQ(row.ok, reader.getRequest(&back)) << row.xml;
    }
    // Another root is passed over: the reader stays in error.
    ResourceQueryRequestReader reader;
    readInto(reader, mcWithGuids("<resourceCancel guid=\"{g1}\"/>"));
    vn_guid back;
    EXPECT_FALSE(reader.getRequest(&back));
}

TEST_F(ResourceControlMessages, SetFocusWritesExactTextAndReadRows) {
    ResourceSetFocus f{};
    f.guid = guidOf(kG1);
    f.unsetFocus = true;
    f.setFocusUidPresent = true;
    // The largest value that fits 32 unsigned bits, to show that it is written without a sign.
    // Whether a uid or participant guid is written depends on the separate Present flags.
    f.setFocusUid = 4294967295u;
    f.setFocusParticipantGuidPresent = true;
    f.setFocusParticipantGuid = guidOf(kG2);
    std::string text = written([&](TextWriter& w) { writeResourceSetFocus(w, f); });
    EXPECT_EQ(mcWithGuids("<resourceSetFocus xmlns=\"{ctl}\" guid=\"{g1}\" unsetFocus=\"true\" "
                          "setFocusUid=\"4294967295\" setFocusParticipantGuid=\"{g2}\" />"),
              text);
    ResourceSetFocusReader reader;
    readInto(reader, text);
    ResourceSetFocus back{};
    ASSERT_TRUE(reader.getRequest(&back));
    // Equal text covers the two Present flags as well, because a flag lost while reading would
    // drop its attribute here.
    EXPECT_EQ(text, written([&](TextWriter& w) { writeResourceSetFocus(w, back); }));
    ResourceSetFocus bare{};
    bare.guid = guidOf(kG3);
    EXPECT_EQ(mcWithGuids("<resourceSetFocus xmlns=\"{ctl}\" guid=\"{g3}\" />"),
              written([&](TextWriter& w) { writeResourceSetFocus(w, bare); }));

    // A uid has to be plain decimal digits within 32 bits: 4294967295 is accepted, while
    // 4294967296, a leading plus sign and a trailing space each refuse the whole request. An
    // optional attribute with a bad value is thus an error, not treated as absent.
    struct Row {
        std::string xml;
        bool ok;
        bool uidPresent;
    } rows[] = {
        {"<resourceSetFocus guid=\"{g1}\" unsetFocus=\"no\"/>", true, false},
        {"<resourceSetFocus guid=\"{g1}\" setFocusUid=\"+1\"/>", false, false},
        {"<resourceSetFocus guid=\"{g1}\" setFocusUid=\"1 \"/>", false, false},
        {"<resourceSetFocus guid=\"{g1}\" setFocusUid=\"4294967296\"/>", false, false},
        {"<resourceSetFocus guid=\"{g1}\" setFocusUid=\"4294967295\"/>", true, true},
        {"<resourceSetFocus guid=\"{g1}\" setFocusParticipantGuid=\"x\"/>", false, false},
        {"<resourceSetFocus unsetFocus=\"true\"/>", false, false},
    };
    for (const Row& row : rows) {
        ResourceSetFocusReader r;
        readInto(r, mcWithGuids(row.xml));
        ResourceSetFocus got{};
        EXPECT_EQ(row.ok, r.getRequest(&got)) << row.xml;
        // Checked for refused rows too: a request that fails must not leave a uid marked as
        // present in the output.
        EXPECT_EQ(row.uidPresent, got.setFocusUidPresent) << row.xml;
        // For the row with unsetFocus="no" there is no uid, so this holds just if unsetFocus was
        // read as true. As with ringing, the presence of the attribute decides, not its value.
        if (row.ok) {
            EXPECT_TRUE(got.unsetFocus || got.setFocusUidPresent) << row.xml;
        }
    }
}

TEST_F(ResourceControlMessages, ResourceInfoWritesAndReadsBack) {
    ResourceInfo info{};
    info.version = guidOf(kG1);
    info.mainVideo.streamGuid = guidOf(kG2);
    info.mainVideo.controlMuxIdPresent = true;
    info.mainVideo.controlMuxId = 7;
    info.mainVideo.layouts = VnMessages::layoutBit(VnMessages::LAYOUT_SPEAKER_ONLY);
    info.mainAudio.streamGuid = guidOf(kG3);
    // A stream with a null guid counts as absent, and the writer then leaves out its media
    // element, as the search for extendedVideo confirms.
    vn_guid_set_null(&info.extendedVideo.streamGuid);
    std::string text = written([&](TextWriter& w) { writeResourceInfo(w, info); });
    EXPECT_EQ(0u, text.find(mcWithGuids("<resourceInfo xmlns=\"{ctl}\" version=\"{g1}\">")));
    EXPECT_EQ(std::string::npos, text.find("extendedVideo"));
    EXPECT_LT(text.find("mainVideo"), text.find("mainAudio"));

    Requester<ResourceQueryResponseHandler> handler;
    // The handler is told of the result first and is then fed the payload. An argument of 0 stands
    // for no error, and getResult returns 0 in turn.
    handler.resultReceived(0);
    EXPECT_EQ("", readInto(handler, text));
    ResourceInfo back{};
    EXPECT_EQ(0u, handler.getResult(&back));
    EXPECT_EQ(text, written([&](TextWriter& w) { writeResourceInfo(w, back); }));
    // The result and its payload together must report completion once, not once for each step.
    EXPECT_EQ(1, handler.completions);

    // Two mainAudio media: the second replaces the first; a Speaker only
    // layout in mainVideo sets bit 2; an unknown media type is ignored with
    // its layouts.
    Requester<ResourceQueryResponseHandler> second;
    second.resultReceived(0);
    readInto(second,
             mcWithGuids("<resourceInfo xmlns=\"{ctl}\" version=\"bad\">"
                         "<media type=\"mainAudio\" guid=\"{g1}\" controlMuxId=\"3\"/>"
                         "<media type=\"mainAudio\" guid=\"{g2}\"/>"
                         "<media type=\"mainVideo\" guid=\"{g3}\" controlMuxId=\"+1\">"
                         "<layout type=\"Speaker only\"/></media>"
                         "<media type=\"other\" guid=\"{g1}\"><layout type=\"Overlaid\"/></media>"
                         "<layout type=\"Stacked\"/></resourceInfo>"));
    EXPECT_EQ(0u, second.getResult(&back));
    // The output struct still holds the first result, whose version was {g1}. A null guid here
    // shows that getResult overwrites it, and that a malformed version does not fail the response.
    EXPECT_TRUE(vn_guid_null(&back.version));
    EXPECT_EQ(kG2, guidOrNull(back.mainAudio.streamGuid));
    // The first mainAudio had controlMuxId 3 and the second has none. The value must be gone, so
    // the later media element replaces the earlier one as a whole and is not merged into it.
    EXPECT_FALSE(back.mainAudio.controlMuxIdPresent);
    EXPECT_EQ(kG3, guidOrNull(back.mainVideo.streamGuid));
    // The value "+1" is treated as if the attribute were absent, and the media is kept. This is
    // more lenient than setFocusUid, where the same text refuses the request.
    EXPECT_FALSE(back.mainVideo.controlMuxIdPresent);
    // The mask is exactly 4: neither the Overlaid layout under the unknown media type nor the
    // Stacked layout outside any media element may add a bit to mainVideo.
    EXPECT_EQ(1u << 2, back.mainVideo.layouts);
    EXPECT_TRUE(vn_guid_null(&back.extendedVideo.streamGuid));

    Requester<ResourceSetFocusResponseHandler> focus;
    // A timeout without any result must still leave an error that the caller can read.
    focus.timedOut(0);
    EXPECT_EQ(Xmpp::STANZA_ERROR_NO_RESPONSE, focus.getError());
}

// Turns each callback into a letter, its text and a semicolon, all in one string, so that a single
// comparison checks the order, the arguments and the absence of further calls. An item with id
// "current" from server "srv" starts as "Icurrent;Ssrv;".
class DeviceListLog : public DeviceListReceiver {
public:
    void itemReceived(const char* id, size_t length, const char* server) override {
        add('I', id, length);
        add('S', server, strlen(server));
    }
    void entryReceived(const ResourceListEntry& e) override {
        char guid[VN_GUID_STRING_SIZE];
        VN_GUID_TO_STRING(guid, &e.guid);
        add('E', guid, strlen(guid));
    }
    void itemComplete() override { add('C', "", 0); }
    void itemRemoved(const char* id, size_t length) override { add('R', id, length); }
    void listPurged() override { add('P', "", 0); }
    std::string log() const { return m_log; }

private:
    void add(char kind, const char* text, size_t length) {
        // Appends at the current end of the text and bounds the write by the space left. When the
        // buffer is full, later records are cut off without notice, so a much longer test needs a
        // larger buffer.
        size_t used = strlen(m_log);
        snprintf(m_log + used, sizeof m_log - used, "%c%.*s;", kind, static_cast<int>(length),
                 text);
    }
    // Zeroed at the start, because add finds the end of the log with strlen.
    char m_log[4096] = {};
};

TEST_F(ResourceControlMessages, DeviceListReceiverReportsEntriesInOrder) {
    DeviceListLog list;
    std::string item = mcWithGuids(
        "<resources xmlns=\"{ctl}\" serverName=\"srv\">"
        "<resource guid=\"{g1}\" type=\"sip\"><sip uri=\"a\"/></resource>"
        "<resource guid=\"{g2}\" type=\"rdp\"><rdp username=\"u\"/></resource>"
        "<resource guid=\"{g3}\" type=\"rdp\"><rdp hostname=\"h\" "
        "password=\"pw\"/></resource></resources>");
    // The second resource has a username but no hostname. It is dropped with a printed line, and
    // the third is still reported, so one bad entry does not cost the rest of the item.
    std::string printed = deliverItem(list, "current", item);
    EXPECT_NE(std::string::npos, printed.find("Dropped an invalid list entry\n"));
    // The diagnostics must not repeat the password of the third entry.
    EXPECT_EQ(std::string::npos, printed.find("pw"));
    // A root in another namespace: dropped with a line, nothing reported.
    printed = deliverItem(list, "x", "<resources xmlns=\"urn:x\"><resource/></resources>");
    EXPECT_NE(std::string::npos,
              printed.find("Unexpected element resources when parsing device list\n"));
    // Cut inside the second entry: what came before stays reported, no complete.
    deliverCutItem(list, "cut", item, 5);
    // The length 7 is that of "current". The retraction and the node removal add "Rcurrent;" and
    // "P;" to the log.
    list.itemRetracted(nullptr, "current", 7);
    list.nodeRemoved(nullptr);
    // The log has no "Ix;" because an item with a foreign root is not even announced. The part for
    // "cut" ends after {g1} without a "C;", so a consumer has to be ready for an item that starts
    // and does not complete.
    EXPECT_EQ("Icurrent;Ssrv;E" + kG1 + ";E" + kG3 + ";C;Icut;Ssrv;E" + kG1 + ";Rcurrent;P;",
              list.log());
    // Afterwards a whole item is read as usual.
    deliverItem(list, "again", item);
    EXPECT_NE(std::string::npos, list.log().find("Iagain;Ssrv;E" + kG1 + ";E" + kG3 + ";C;"));
}

TEST_F(ResourceControlMessages, DeviceListSurvivesAnItemCutAtAnyPoint) {
    DeviceListLog list;
    // The unknown x element with text inside the parameters adds cut points at a greater depth,
    // where the receiver is in the middle of skipping content.
    std::string item = mcWithGuids(
        "<resources xmlns=\"{ctl}\" serverName=\"srv\">"
        "<resource guid=\"{g1}\" type=\"conferenceParticipation\">"
        "<conferenceParticipation conferenceGuid=\"{g2}\"><x>t</x>"
        "</conferenceParticipation></resource>"
        "<resource guid=\"{g3}\" type=\"rdp\"><rdp hostname=\"h\"/></resource>"
        "</resources>");
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(item));
    // The lambda counts how often the last entry was directly followed by completion, which a cut
    // item cannot produce. The expected total is the number of recorded events, so a cut after
    // which the next whole item was not read properly makes the two differ.
    EXPECT_EQ(events.eventCount(), survivesEveryCut(list, item, [&] {
                  std::string log = list.log();
                  size_t n = 0;
                  for (size_t at = log.find("E" + kG3 + ";C;"); at != std::string::npos;
                       at = log.find("E" + kG3 + ";C;", at + 1)) {
                      ++n;
                  }
                  return n;
              }));
}

}  // namespace

}  // namespace VnControlMessages
