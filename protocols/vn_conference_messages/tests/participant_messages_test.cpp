/*
 * Holds the participant messages to their exact wire text and parsing rules. Writers are compared
 * with literal XML, and much of that text is then fed to the matching reader and written again,
 * which must give the same text. Tables of incomplete, misspelled or foreign documents fix, row by
 * row, whether a reader yields a result and what it prints. The printed lines are compared whole,
 * so a reworded diagnostic or a changed order of checks fails a row. Placeholders such as {ns} and
 * {g1} are expanded before a text is compared or parsed.
 */
#include "protocols/vn_conference_messages/participant_messages.h"

#include <cctype>

#include "protocols/vn_conference_messages/conference_list_messages.h"

#include <gtest/gtest.h>

#include "protocols/vn_conference_messages/tests/list_test_helpers.h"
#include "protocols/vn_messages_common/vn_message_writing.h"

using namespace VnManagementClientMessages;
using namespace TestHelpers;

namespace {

// Adds nothing to the fixture; it only gives these tests a suite name of their own while they keep
// the inherited setup.
class ParticipantMessages : public MessageTest {};

TEST_F(ParticipantMessages, ContactMethodTypesAndMediaActions) {
    // 9 differs from the expected 3, so the check after the parse proves that the output was
    // written.
    uint32_t type = 9;
    EXPECT_TRUE(parseContactMethodTypeExact("phone", 5, &type));
    EXPECT_EQ(3u, type);
    // Two near misses: a different case, and a longer word that starts with a valid one. Both have
    // to leave the output alone, which is why type is still 3 afterwards.
    EXPECT_FALSE(parseContactMethodTypeExact("Phone", 5, &type));
    EXPECT_FALSE(parseContactMethodTypeExact("phones", 6, &type));
    EXPECT_EQ(3u, type);
    // Unlike the contact method above, media actions are matched without regard to case, but still
    // as whole words: "uNmUtE" gives 2 while "mutex" gives 0. Unknown and empty text share the
    // value 0 with "nothing", so a caller can't tell them apart from the result.
    struct Row {
        const char* text;
        uint32_t action;
    } rows[] = {{"mute", 1}, {"MUTE", 1}, {"uNmUtE", 2}, {"nothing", 0}, {"mutex", 0}, {"", 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(row.action, parseMediaBlockAction(row.text, strlen(row.text))) << row.text;
    }
    // 7 is outside the actions 0 to 2 used above; the name lookup falls back to "nothing" instead
    // of returning null.
    EXPECT_STREQ("nothing", mediaBlockActionName(7));
}

TEST_F(ParticipantMessages, AddAndRemoveWriteExactTextAndReadBack) {
    AddConferenceParticipant r{};
    r.instanceGuid = guidOf(kG1);
    // The & and the double quote would both break a double-quoted attribute, so the writer must
    // turn them into &amp; and &quot;.
    setText(r.uri, "sip:a&b@c\"d");
    r.type = CONTACT_METHOD_SIP;
    std::string text = written([&](TextWriter& w) { writeAddConferenceParticipant(w, r); });
    EXPECT_EQ(mcWithGuids("<addConferenceParticipant xmlns=\"{ns}\" instanceGuid=\"{g1}\" "
                          "uri=\"sip:a&amp;b@c&quot;d\" type=\"sip\"/>"),
              text);
    AddConferenceParticipantRequestReader reader;
    EXPECT_EQ("", readInto(reader, text));
    AddConferenceParticipant back{};
    ASSERT_TRUE(reader.getRequest(&back));
    // Comparing the rewritten text covers all written attributes at once. It also shows that the
    // reader decoded the escapes: a uri kept in its escaped form would come out here as &amp;amp;.
    EXPECT_EQ(text, written([&](TextWriter& w) { writeAddConferenceParticipant(w, back); }));

    // An unknown type is still written, as the word "unknown". That differs from a number with no
    // name, such as the 9 below, for which the whole attribute is left out.
    r.type = CONTACT_METHOD_UNKNOWN;
    EXPECT_NE(std::string::npos, written([&](TextWriter& w) {
                                     writeAddConferenceParticipant(w, r);
                                 }).find(" type=\"unknown\"/>"));
    r.type = 9;
    EXPECT_EQ(mcWithGuids("<addConferenceParticipant xmlns=\"{ns}\" instanceGuid=\"{g1}\" "
                          "uri=\"sip:a&amp;b@c&quot;d\"/>"),
              written([&](TextWriter& w) { writeAddConferenceParticipant(w, r); }));

    EXPECT_EQ(mcWithGuids("<adding xmlns=\"{ns}\" participantGuid=\"{g2}\"/>"),
              written([&](TextWriter& w) { writeAdding(w, guidOf(kG2)); }));
    // The attribute here is participationGuid, while the adding element above uses
    // participantGuid. The two spellings are part of the format and can't be merged.
    std::string remove =
        written([&](TextWriter& w) { writeRemoveConferenceParticipant(w, guidOf(kG3)); });
    EXPECT_EQ(
        mcWithGuids("<removeConferenceParticipant xmlns=\"{ns}\" participationGuid=\"{g3}\"/>"),
        remove);
    RemoveConferenceParticipantRequestReader removeReader;
    EXPECT_EQ("", readInto(removeReader, remove));
    vn_guid g;
    ASSERT_TRUE(removeReader.getRequest(&g));
    EXPECT_EQ(kG3, guidOrNull(g));
}

TEST_F(ParticipantMessages, RequestReaderRows) {
    // An empty printed means the reader must stay silent, even when it refuses: a missing
    // instanceGuid or a malformed participationGuid gives no line. The row with p:instanceGuid has
    // a good plain attribute followed by a malformed prefixed one and is refused, so the prefix is
    // disregarded and the second value counts. Unknown attributes are reported but don't spoil the
    // request.
    struct Row {
        std::string xml;
        bool ok;
        std::string printed;
    } rows[] = {
        {"<addConferenceParticipant xmlns=\"{ns}\" uri=\"u\"/>", false, ""},
        {"<addConferenceParticipant xmlns=\"{ns}\" instanceGuid=\"{g1}\" type=\"PHONE\" q=\"\"/>",
         true, "Unknown attribute q in add conference participant request\n"},
        {"<addConferenceParticipant xmlns=\"{ns}\" xmlns:p=\"urn:p\" instanceGuid=\"{g1}\" "
         "p:instanceGuid=\"{g1}--\"/>",
         false, ""},
        {"<addConferenceParticipant xmlns=\"urn:x\" instanceGuid=\"{g1}\"/>", false,
         "Unexpected element when parsing AddConferenceParticipantRequest\n"},
        {"<removeConferenceParticipant xmlns=\"{ns}\" participationGuid=\"nope\"/>", false, ""},
        {"<removeConferenceParticipant xmlns=\"{ns}\" participationGuid=\"{g1}\" a=\"\"/>", true,
         "Unknown attribute a in remove conference participant request\n"},
        {"<removeconferenceparticipant xmlns=\"{ns}\" participationGuid=\"{g1}\"/>", false,
         "Unexpected element when parsing RemoveConferenceParticipantRequest\n"},
    };
    for (const Row& row : rows) {
        std::string xml = mcWithGuids(row.xml);
        bool ok;
        std::string printed;
        // The element name picks the reader. The all-lowercase remove element also lands in the
        // else branch, where it has to be refused, since element names are compared with case.
        if (xml.find("<add") == 0) {
            AddConferenceParticipantRequestReader reader;
            printed = readInto(reader, xml);
            AddConferenceParticipant r{};
            ok = reader.getRequest(&r);
            if (ok) {
                // The one accepted add row carries type="PHONE", so 3 shows that the reader
                // ignores case where parseContactMethodTypeExact does not. A new accepted add row
                // with another type would need its own expected value.
                EXPECT_EQ(3u, r.type);
            }
        } else {
            RemoveConferenceParticipantRequestReader reader;
            printed = readInto(reader, xml);
            vn_guid g;
            ok = reader.getRequest(&g);
        }
        EXPECT_EQ(row.ok, ok) << xml;
        EXPECT_EQ(row.printed, printed) << xml;
    }
    // The uri at its size - 1 and beyond.
    AddConferenceParticipantRequestReader reader;
    // An overlong uri is shortened, not refused: 400 characters go in, 255 are kept and the
    // request still counts as good.
    readInto(reader,
             mcWithGuids("<addConferenceParticipant xmlns=\"{ns}\" instanceGuid=\"{g1}\" uri=\"" +
                         std::string(400, 'u') + "\"/>"));
    AddConferenceParticipant r{};
    ASSERT_TRUE(reader.getRequest(&r));
    EXPECT_EQ(std::string(255, 'u'), r.uri);
}

TEST_F(ParticipantMessages, MediaBlocksWriteExactTextAndReadBack) {
    ParticipantRxMediaBlockOther other{};
    // The two GUIDs differ so that a swap of conference and participant would show, both in the
    // text and after reading back.
    other.conferenceGuid = guidOf(kG1);
    other.participantGuid = guidOf(kG2);
    other.audio = MEDIA_BLOCK_MUTE;
    // The "nothing" action is written out as a value; it does not make the attribute disappear.
    other.video = MEDIA_BLOCK_NOTHING;
    std::string text = written([&](TextWriter& w) { writeParticipantRxMediaBlockOther(w, other); });
    EXPECT_EQ(mcWithGuids("<participantRxMediaBlockOther xmlns=\"{ns}\" participantGuid=\"{g2}\" "
                          "conferenceGuid=\"{g1}\" audio=\"mute\" video=\"nothing\"/>"),
              text);
    ParticipantRxMediaBlockOtherRequestReader otherReader;
    EXPECT_EQ("", readInto(otherReader, text));
    ParticipantRxMediaBlockOther otherBack{};
    ASSERT_TRUE(otherReader.getRequest(&otherBack));
    EXPECT_EQ(text,
              written([&](TextWriter& w) { writeParticipantRxMediaBlockOther(w, otherBack); }));

    // Audio and video get opposite actions, so exchanging them anywhere between writer and reader
    // changes the text.
    ParticipantRxMediaBlock self{guidOf(kG3), MEDIA_BLOCK_UNMUTE, MEDIA_BLOCK_MUTE};
    text = written([&](TextWriter& w) { writeParticipantRxMediaBlockSelf(w, self); });
    EXPECT_EQ(mcWithGuids("<participantRxMediaBlockSelf xmlns=\"{ns}\" conferenceGuid=\"{g3}\" "
                          "audio=\"unmute\" video=\"mute\"/>"),
              text);
    ParticipantRxMediaBlockSelfRequestReader selfReader;
    EXPECT_EQ("", readInto(selfReader, text));
    ParticipantRxMediaBlock selfBack{};
    ASSERT_TRUE(selfReader.getRequest(&selfBack));
    EXPECT_EQ(text, written([&](TextWriter& w) { writeParticipantRxMediaBlockSelf(w, selfBack); }));

    // The same struct serves the self and the all-except-self message; only the element name tells
    // the two apart, so a reader has to check it strictly.
    text = written([&](TextWriter& w) { writeParticipantRxMediaBlockAllExceptSelf(w, self); });
    EXPECT_EQ(
        mcWithGuids("<participantRxMediaBlockAllExceptSelf xmlns=\"{ns}\" conferenceGuid=\"{g3}\" "
                    "audio=\"unmute\" video=\"mute\"/>"),
        text);
    ParticipantRxMediaBlockAllExceptSelfRequestReader allReader;
    EXPECT_EQ("", readInto(allReader, text));
    ASSERT_TRUE(allReader.getRequest(&selfBack));
    // Self's reader does not take AllExceptSelf.
    EXPECT_EQ("Unexpected element when parsing participantRxMediaBlockSelf request\n",
              readInto(selfReader, text));
    // This reader accepted a request earlier in the test. Getting false now shows that a refused
    // document also does away with the older result, so a stale request can't be taken for a new
    // one.
    EXPECT_FALSE(selfReader.getRequest(&selfBack));
}

TEST_F(ParticipantMessages, MediaBlockReaderRows) {
    // The audio column is checked for refused rows too. In the first row participantGuid is
    // missing, yet audio must come out as 1, so getRequest fills the struct even when it returns
    // false. The value "off" is no known action and reads as 0 without a message. A malformed GUID
    // is refused silently, whereas an absent one is named.
    struct Row {
        std::string xml;
        bool ok;
        std::string printed;
        uint32_t audio;
    } rows[] = {
        {"<participantRxMediaBlockOther xmlns=\"{ns}\" conferenceGuid=\"{g1}\" audio=\"MuTe\"/>",
         false, "Missing participantGuid in participantRxMediaBlockOther message\n", 1},
        {"<participantRxMediaBlockOther xmlns=\"{ns}\" participantGuid=\"{g1}\"/>", false,
         "Missing conferenceGuid in participantRxMediaBlockOther message\n", 0},
        {"<participantRxMediaBlockOther xmlns=\"{ns}\" participantGuid=\"{g1}\" "
         "conferenceGuid=\"{g2}\" audio=\"off\" z=\"\"/>",
         true, "Unknown attribute z in participantRxMediaBlockOther request\n", 0},
        {"<participantRxMediaBlockOther xmlns=\"{ns}\" participantGuid=\"x\" "
         "conferenceGuid=\"{g2}\"/>",
         false, "", 0},
        {"<participantRxMediaBlockOther xmlns=\"urn:x\" participantGuid=\"{g1}\" "
         "conferenceGuid=\"{g2}\"/>",
         false, "Unexpected element when parsing participantRxMediaBlockOther request\n", 0},
    };
    // One reader takes all rows in turn, so state left from an earlier document would show. The
    // second row, for example, must report a missing conferenceGuid and audio 0 although the row
    // before it supplied a conferenceGuid and "MuTe".
    ParticipantRxMediaBlockOtherRequestReader reader;
    for (const Row& row : rows) {
        EXPECT_EQ(row.printed, readInto(reader, mcWithGuids(row.xml))) << row.xml;
        ParticipantRxMediaBlockOther r{};
        EXPECT_EQ(row.ok, reader.getRequest(&r)) << row.xml;
        EXPECT_EQ(row.audio, r.audio) << row.xml;
    }
    ParticipantRxMediaBlockAllExceptSelfRequestReader all;
    // The order of the two lines matters: the unknown attribute is reported first, the missing one
    // after it. This message has no participantGuid, so the name that is required in the "other"
    // message is unknown here.
    EXPECT_EQ(
        "Unknown attribute participantGuid in participantRxMediaBlockAllExceptSelf request\n"
        "Missing conferenceGuid in participantRxMediaBlockAllExceptSelf message\n",
        readInto(all, mcWithGuids("<participantRxMediaBlockAllExceptSelf xmlns=\"{ns}\" "
                                  "participantGuid=\"{g1}\"/>")));
}

TEST_F(ParticipantMessages, ParticipantListEntryWritesExactText) {
    ConferenceParticipantListEntry e{};
    e.clear();
    setText(e.name, "Ann & Bob");
    setText(e.uri, "sip:ann@x");
    setText(e.jid, "ann@x/<r>");
    e.guest = true;
    e.activeGuid = guidOf(kG1);
    e.state = PARTICIPANT_STATE_ON_HOLD;
    // The flags are independent. Even encrypted and unencrypted together are both written, with
    // neither suppressing the other, and their order in the text is the writer's, not the order of
    // assignment here.
    e.audioOnly = e.audioMuted = e.audioBad = e.unencrypted = e.encrypted = true;
    e.rxAudioRemoteMute = e.rxVideoRemoteMute = true;
    // The last argument decides whether the entry carries its own xmlns: true here, false for the
    // bare entry below, whose expected text has none.
    std::string text =
        written([&](TextWriter& w) { writeConferenceParticipantListEntry(w, e, true); });
    EXPECT_EQ(
        mcWithGuids("<conferenceParticipantListEntry xmlns=\"{ns}\" name=\"Ann &amp; Bob\" "
                    "uri=\"sip:ann@x\" jid=\"ann@x/&lt;r&gt;\" guest=\"true\" activeGuid=\"{g1}\" "
                    "state=\"onHold\" audioOnly=\"true\" audioBad=\"true\" audioMuted=\"true\" "
                    "encrypted=\"true\" unencrypted=\"true\" rxAudioRemoteMute=\"true\" "
                    "rxVideoRemoteMute=\"true\"/>"),
        text);
    ConferenceParticipantListEntryReader reader;
    EXPECT_EQ("", readInto(reader, text));
    ConferenceParticipantListEntry back{};
    ASSERT_TRUE(reader.getEntry(&back));
    EXPECT_EQ(text,
              written([&](TextWriter& w) { writeConferenceParticipantListEntry(w, back, true); }));

    // Shows what is left out: an empty name, an empty jid and flags that are false give no
    // attribute. The uri is written even when empty, and so are activeGuid and state.
    ConferenceParticipantListEntry bare{};
    bare.clear();
    bare.activeGuid = guidOf(kG2);
    bare.state = 9;
    // Here the writer itself prints, about the state value that has no name, so its output is
    // captured around the call. The entry is still written, with state="unknown".
    testing::internal::CaptureStdout();
    std::string bareText =
        written([&](TextWriter& w) { writeConferenceParticipantListEntry(w, bare, false); });
    EXPECT_EQ("Unknown participant state 9\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(mcWithGuids("<conferenceParticipantListEntry uri=\"\" activeGuid=\"{g2}\" "
                          "state=\"unknown\"/>"),
              bareText);
}

TEST_F(ParticipantMessages, ParticipantListEntryReaderRows) {
    // Presence of the state attribute decides validity, not its value: "away" prints a line and
    // leaves state 0, but the entry is valid. A missing activeGuid does no harm either. Flags take
    // only the lowercase words "true" and "false", so "1" and "TRUE" are reported. The message for
    // audioMuted spells the name audio_muted, and the expected text has to follow it.
    struct Row {
        std::string xml;
        bool valid;
        std::string printed;
        uint32_t state;
        bool audioBad;
        bool audioOnly;
    } rows[] = {
        // Any namespace is read; the state attribute makes the entry valid.
        {"<conferenceParticipantListEntry xmlns=\"urn:any\" activeGuid=\"{g1}\" "
         "state=\"ringing\"/>",
         true, "", 2, false, false},
        {"<conferenceParticipantListEntry activeGuid=\"{g1}\"/>", false, "", 0, false, false},
        {"<conferenceParticipantListEntry state=\"away\"/>", true,
         "Unknown attribute value away for state in conference participant list entry\n", 0, false,
         false},
        {"<conferenceParticipantListEntry state=\"connected\" audioBad=\"maybe\" "
         "audioOnly=\"false\"/>",
         true, "expecting attribute value true / false for audioBad but got maybe\n", 3, false,
         false},
        {"<conferenceParticipantListEntry state=\"connected\" audioBad=\"true\" "
         "audioMuted=\"1\" audioOnly=\"true\" who=\"\"/>",
         true,
         "expecting attribute value true / false for audio_muted but got 1\n"
         "Unknown attribute who in conference participant list entry\n",
         3, true, true},
        // A value neither true nor false leaves the flag as it was.
        {"<conferenceParticipantListEntry xmlns:p=\"urn:p\" state=\"initial\" "
         "audioBad=\"true\" p:audioBad=\"TRUE\"/>",
         true, "expecting attribute value true / false for audioBad but got TRUE\n", 1, true,
         false},
        {"<other state=\"connected\"/>", false,
         "Unexpected element other when parsing ConferenceParticipantListEntry\n", 0, false, false},
    };
    for (const Row& row : rows) {
        // Each row gets a new reader, so the zeros expected in the refused rows can't come from,
        // or be spoiled by, a neighbouring row.
        ConferenceParticipantListEntryReader reader;
        reader.clear();
        EXPECT_EQ(row.printed, readInto(reader, mcWithGuids(row.xml))) << row.xml;
        ConferenceParticipantListEntry e{};
        EXPECT_EQ(row.valid, reader.getEntry(&e)) << row.xml;
        EXPECT_EQ(row.state, e.state) << row.xml;
        EXPECT_EQ(row.audioBad, e.audioBad) << row.xml;
        EXPECT_EQ(row.audioOnly, e.audioOnly) << row.xml;
    }
    // The jid at its size - 1 and beyond.
    ConferenceParticipantListEntryReader reader;
    // An overlong jid is cut like the uri of the add request, but at its own limit: of 500
    // characters 256 are kept, one more than the uri's 255.
    readInto(reader, "<conferenceParticipantListEntry state=\"initial\" jid=\"" +
                         std::string(500, 'j') + "\"/>");
    ConferenceParticipantListEntry e{};
    ASSERT_TRUE(reader.getEntry(&e));
    EXPECT_EQ(std::string(256, 'j'), e.jid);
}

TEST_F(ParticipantMessages, ExtrasItemsWriteAndReadBack) {
    // A list takes three steps: start opens the element and escapes the server name, the entries
    // follow, and end closes it. Skipping the end call would leave the element open. The entries
    // have no xmlns because they inherit the default namespace of the list.
    std::string speaker = written([&](TextWriter& w) {
        writeConferenceActiveSpeakerListStart(w, "srv&1");
        writeConferenceActiveSpeaker(w, guidOf(kG1));
        writeConferenceActiveSpeakerListEnd(w);
    });
    EXPECT_EQ(mcWithGuids("<conferenceActiveSpeakerList xmlns=\"{ns}\" serverName=\"srv&amp;1\">"
                          "<conferenceActiveSpeaker activeSpeakerGuid=\"{g1}\"/>"
                          "</conferenceActiveSpeakerList>"),
              speaker);
    EXPECT_EQ(mcWithGuids("<conferenceActivePresenterList xmlns=\"{ns}\" serverName=\"s\">"
                          "<conferenceActivePresenter activePresenterGuid=\"{g2}\"/>"
                          "</conferenceActivePresenterList>"),
              written([&](TextWriter& w) {
                  writeConferenceActivePresenterListStart(w, "s");
                  writeConferenceActivePresenter(w, guidOf(kG2));
                  writeConferenceActivePresenterListEnd(w);
              }));
    // A null GUID leaves the entry out.
    EXPECT_EQ(mcWithGuids("<conferenceFocussedParticipantList xmlns=\"{ns}\" serverName=\"s\">"
                          "</conferenceFocussedParticipantList>"),
              written([&](TextWriter& w) {
                  writeConferenceFocussedParticipantListStart(w, "s");
                  writeFocussedParticipant(w, nullGuid());
                  writeConferenceFocussedParticipantListEnd(w);
              }));
    // Written alone, the entry shows no namespace at all. The plain name "participant" gets its
    // meaning only from the list around it, which is why the read test further down adds an xmlns
    // by hand.
    EXPECT_EQ("<participant guid=\"" + kG3 + "\"/>",
              written([&](TextWriter& w) { writeFocussedParticipant(w, guidOf(kG3)); }));

    // A missing or malformed GUID is not an error for these entries: getEntry returns true with a
    // null GUID, and the bad value isn't reported. Only the wrong element makes getEntry return
    // false. Callers therefore have to test the GUID as well as the result.
    struct Row {
        std::string xml;
        bool ok;
        std::string guid;
        std::string printed;
    } rows[] = {
        {"<conferenceActiveSpeaker xmlns=\"{ns}\" activeSpeakerGuid=\"{g1}\"/>", true, kG1, ""},
        {"<conferenceActiveSpeaker xmlns=\"{ns}\"/>", true, "null", ""},
        {"<conferenceActiveSpeaker xmlns=\"{ns}\" activeSpeakerGuid=\"bad\" x=\"\"/>", true, "null",
         "Unknown attribute x in conference active speaker list entry\n"},
        {"<conferenceActiveSpeaker xmlns=\"urn:x\" activeSpeakerGuid=\"{g1}\"/>", false, "null",
         "Unexpected element when parsing ConferenceActiveSpeaker\n"},
    };
    for (const Row& row : rows) {
        ConferenceActiveSpeakerReader reader;
        EXPECT_EQ(row.printed, readInto(reader, mcWithGuids(row.xml))) << row.xml;
        vn_guid g;
        EXPECT_EQ(row.ok, reader.getEntry(&g)) << row.xml;
        // Compared for the refused row too, where the GUID must be null and not the g1 that stood
        // in the foreign element.
        EXPECT_EQ(row.guid, guidOrNull(g)) << row.xml;
    }
    ConferenceFocussedParticipantReader focussed;
    EXPECT_EQ("", readInto(focussed, mcWithGuids("<participant xmlns=\"{ns}\" guid=\"{g2}\"/>")));
    vn_guid g;
    ASSERT_TRUE(focussed.getEntry(&g));
    EXPECT_EQ(kG2, guidOrNull(g));
    ConferenceActivePresenterReader presenter;
    // Each kind of entry knows only its own attribute name: guid, accepted just above for a
    // focussed participant, is unknown to the presenter reader.
    EXPECT_EQ("Unknown attribute guid in conference active presenter list entry\n",
              readInto(presenter,
                       mcWithGuids("<conferenceActivePresenter xmlns=\"{ns}\" guid=\"{g2}\"/>")));
}

TEST_F(ParticipantMessages, AddingAnswerGivesTheGuidOrNull) {
    Requester<AddConferenceParticipantResponseHandler> handler;
    // The result is announced before its payload is fed, the order in which the envelope and the
    // content of an iq result arrive on a stream.
    handler.resultReceived(0);
    // The extra attribute z is passed over without a line, unlike in the request readers, which
    // report unknown attributes.
    EXPECT_EQ(
        "",
        readInto(handler, mcWithGuids("<adding xmlns=\"{ns}\" participantGuid=\"{g1}\" z=\"\"/>")));
    vn_guid g;
    EXPECT_EQ(0u, handler.getResult(&g));
    EXPECT_EQ(kG1, guidOrNull(g));

    Requester<AddConferenceParticipantResponseHandler> bad;
    bad.resultReceived(0);
    readInto(bad, mcWithGuids("<adding xmlns=\"{ns}\" participantGuid=\"nope\"/>"));
    // g still holds g1 from the first handler, so reading null proves that getResult overwrote it.
    // The result code is 0 all the same: an answer with a malformed GUID counts as success, and
    // only the null GUID tells the caller that it was unusable.
    EXPECT_EQ(0u, bad.getResult(&g));
    EXPECT_EQ("null", guidOrNull(g));

    Requester<ParticipantRxMediaBlockSelfResponseHandler> error;
    // An error answer has no payload here: setError is followed directly by endDocument. The error
    // code must survive to the end of the document, and completion must be counted exactly once
    // over the two calls.
    error.setError(0, Xmpp::STANZA_ERROR_TYPE_CANCEL, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "x");
    error.endDocument();
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, error.getError());
    EXPECT_EQ(1, error.completions);
}

TEST_F(ParticipantMessages, MatchersNeedNameAndNamespaceExactly) {
    // The matchers share one signature, namespace with length and then name with length, so a
    // single table can drive them all.
    typedef bool (*Matcher)(const char*, int, const char*, int);
    struct Row {
        Matcher matcher;
        std::string name;
    } rows[] = {
        {isAddConferenceParticipant, "addConferenceParticipant"},
        {isRemoveConferenceParticipant, "removeConferenceParticipant"},
        {isParticipantRxMediaBlockOther, "participantRxMediaBlockOther"},
        {isParticipantRxMediaBlockSelf, "participantRxMediaBlockSelf"},
        {isParticipantRxMediaBlockAllExceptSelf, "participantRxMediaBlockAllExceptSelf"},
        {isConferenceCreate, "conferenceCreate"},
        {isConferenceDestroy, "conferenceDestroy"},
        {isInstantiate, "instantiate"},
        {isDeinstantiate, "deinstantiate"},
    };
    std::string ns = kMc;
    // The right namespace with one character added, which a matcher that compared only the
    // beginning would let through.
    std::string other = std::string(kMc) + "x";
    for (const Row& row : rows) {
        // Only the first letter changes and the length stays equal, so a refusal can come from
        // nothing but the case.
        std::string upper = row.name;
        upper[0] = static_cast<char>(toupper(upper[0]));
        int length = static_cast<int>(row.name.size());
        EXPECT_TRUE(row.matcher(ns.data(), static_cast<int>(ns.size()), row.name.data(), length))
            << row.name;
        EXPECT_FALSE(
            row.matcher(other.data(), static_cast<int>(other.size()), row.name.data(), length))
            << row.name;
        EXPECT_FALSE(row.matcher(ns.data(), static_cast<int>(ns.size()), upper.data(), length))
            << row.name;
        // The pointer still leads to the full name and only the length is one short. A matcher
        // that read up to the terminator instead of honouring the length would accept this.
        EXPECT_FALSE(
            row.matcher(ns.data(), static_cast<int>(ns.size()), row.name.data(), length - 1))
            << row.name;
    }
    // g is filled again before each call; otherwise the null left by one init function would hide
    // that the next one did nothing.
    vn_guid g = guidOf(kG1);
    initActiveSpeakerEntry(&g);
    EXPECT_TRUE(vn_guid_null(&g));
    g = guidOf(kG1);
    initActivePresenterEntry(&g);
    EXPECT_TRUE(vn_guid_null(&g));
    g = guidOf(kG1);
    initFocussedParticipantEntry(&g);
    EXPECT_TRUE(vn_guid_null(&g));
}

}  // namespace
