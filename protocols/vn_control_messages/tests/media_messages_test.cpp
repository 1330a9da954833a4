/*
 * Checks the media messages in both directions: each writer's exact text, and what the matching
 * reader accepts, rejects or quietly defaults. Most tests fill a struct, write it, read the text
 * into a second struct and write that again, so equal text shows that the written fields survived.
 * Session offers and answers also carry a heap-allocated description, read through a Jingle reader
 * and handed to the caller, who must destroy it. Stream selections and configurations similarly
 * rely on a separate configuration reader. Readers are reused across inputs on purpose, to show
 * that one message does not disturb the next.
 */
#include "protocols/vn_control_messages/media_messages.h"

#include <gtest/gtest.h>

#include "protocols/vn_messages_common/testing/vn_message_test_helpers.h"

using namespace VnMediaMessages;
using namespace TestHelpers;

namespace {

// Three different values, so that swapped GUID fields show up in the text. No byte repeats within
// the first one, which also exposes a wrong byte order.
const std::string kG1 = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
const std::string kG2 = "11111111-2222-3333-4444-555555555555";
const std::string kG3 = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

class MediaMessages : public MessageTest {};

TEST_F(MediaMessages, LayoutNames) {
    // Layout numbers start at 1, hence the n - 1 index: "Overlaid" is entry 2 but layout 3. Zero
    // is left to mean no recognised layout.
    const char* names[] = {"All equal", "Speaker only", "Overlaid",
                           "Stacked",   "Presentation", "Combined"};
    for (uint32_t n = 1; n <= 6; ++n) {
        EXPECT_EQ(n, VnMessages::parseLayoutName(names[n - 1], strlen(names[n - 1])));
        EXPECT_EQ(names[n - 1], written([&](TextWriter& w) { VnMessages::writeLayoutName(w, n); }));
    }
    // Matching is exact: a change of case or one trailing space, counted in the length of 10,
    // gives 0.
    EXPECT_EQ(0u, VnMessages::parseLayoutName("all equal", 9));
    EXPECT_EQ(0u, VnMessages::parseLayoutName("All equal ", 10));
    // For a number outside 1 to 6 the writer returns false and must leave the output untouched.
    EXPECT_EQ("", written([](TextWriter& w) { EXPECT_FALSE(VnMessages::writeLayoutName(w, 0)); }));
    EXPECT_EQ("", written([](TextWriter& w) { EXPECT_FALSE(VnMessages::writeLayoutName(w, 7)); }));
}

TEST_F(MediaMessages, SessionOfferWritesExactTextAndReadsBack) {
    SessionOffer offer{};
    offer.resource = guidOf(kG1.c_str());
    setText(offer.clientName, "Desk & Co");
    // The quote inside the version and the ampersand in the name force escaping, since both values
    // are written as attributes.
    setText(offer.clientVersion, "1.2\"3");
    offer.latchVideoStreams = true;
    offer.turnServerGuid = guidOf(kG2.c_str());
    ip_address_parse(&offer.turnServerAddress, "2001:db8::5", 11);
    std::string text = written([&](TextWriter& w) { writeSessionOffer(w, offer); });
    EXPECT_EQ(media("<sessionOffer xmlns=\"{ns}\" resource=\"" + kG1 +
                    "\"><client name=\"Desk &amp; Co\" version=\"1.2&quot;3\" "
                    "latchVideoStreams=\"true\"/><turn id=\"" +
                    kG2 + "\" ip=\"2001:db8::5\" /></sessionOffer>"),
              text);

    Xmpp::Jingle::SessionDescriptionReader jingle;
    SessionOfferReader reader(jingle);
    readInto(reader, text);
    SessionOffer back{};
    ASSERT_TRUE(reader.getResult(&back));
    EXPECT_EQ(nullptr, back.description);
    // Writing the struct that was read covers all the written fields at once, without comparing
    // them one by one.
    EXPECT_EQ(text, written([&](TextWriter& w) { writeSessionOffer(w, back); }));

    // Optional parts vanish when unset: a null GUID drops the turn id, an invalid address drops
    // ip, and a false flag is not written. The client and turn elements themselves stay, as do the
    // empty name and version.
    SessionOffer bare{};
    bare.resource = offer.resource;
    ip_address_set_invalid(&bare.turnServerAddress);
    bare.disableDtlsAes = true;
    EXPECT_EQ(media("<sessionOffer xmlns=\"{ns}\" resource=\"" + kG1 +
                    "\"><client name=\"\" version=\"\" disableDtlsAes=\"true\"/><turn />"
                    "</sessionOffer>"),
              written([&](TextWriter& w) { writeSessionOffer(w, bare); }));
}

TEST_F(MediaMessages, SessionOfferCarriesItsDescription) {
    SessionOffer offer{};
    offer.resource = guidOf(kG1.c_str());
    ip_address_set_invalid(&offer.turnServerAddress);
    // The offer only points at the description. Writing does not consume it, so the test destroys
    // it once the text has been made.
    offer.description = SessionDescription::create();
    offer.description->bandwidth = 64000;
    std::string text = written([&](TextWriter& w) { writeSessionOffer(w, offer); });
    EXPECT_NE(std::string::npos,
              text.find("<turn /><sessionDescription><bandwidth type=\"TIAS\">64000</bandwidth>"
                        "</sessionDescription></sessionOffer>"));
    SessionDescription::destroy(offer.description);

    Xmpp::Jingle::SessionDescriptionReader jingle;
    SessionOfferReader reader(jingle);
    // Recording the events allows the same offer to be replayed into the reader several times
    // below.
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(text));
    events.replay(reader);
    SessionOffer back{};
    ASSERT_TRUE(reader.getResult(&back));
    ASSERT_NE(nullptr, back.description);
    EXPECT_EQ(64000u, back.description->bandwidth);
    // getResult passes ownership of the description along with the pointer. A second call still
    // fills the struct but yields null, so two callers can never destroy the same object.
    SessionOffer again{};
    reader.getResult(&again);
    EXPECT_EQ(nullptr, again.description);  // handed over once
    SessionDescription::destroy(back.description);

    // A description never taken is destroyed by the next root (ASan checks).
    events.replay(reader);
    // Starting this replay discards the untaken description of the previous one. The one it
    // produces is not taken either, so it has to be released when the readers go out of scope.
    events.replay(reader);
}

// Builds a description with one RTP audio stream and one codec, PCMU at 8000 Hz, which is static
// payload type 0. The codec is added to the media and the media to the description, so callers
// destroy only the returned description.
SessionDescription* audioDescription() {
    SessionDescription* description = SessionDescription::create();
    MediaDescription* audio = MediaDescription::create();
    audio->mediaType = MEDIA_TYPE_AUDIO;
    MediaDescription::setMediaKind(audio, MEDIA_KIND_RTP);
    ip_address_parse(&audio->address, "192.0.2.10", 10);
    audio->port = 5004;
    MediaCodec* codec = MediaCodec::create(0);
    MediaCodec::setTypeByName(codec, "PCMU", 4);
    codec->clockRate = 8000;
    MediaDescription::addCodec(audio, codec);
    SessionDescription::addMedia(description, audio);
    return description;
}

TEST_F(MediaMessages, SessionAnswerHandsTheWholeDescriptionToTheJingleReader) {
    SessionAnswer answer{guidOf(kG1.c_str()), audioDescription()};
    std::string text = written([&](TextWriter& w) { writeSessionAnswer(w, answer); });
    // The expected inner text comes from the Jingle writer itself, so this test pins the wrapper
    // around the description and not the Jingle format. Both writes must happen before the
    // description is destroyed.
    std::string inner = written(
        [&](TextWriter& w) { Xmpp::Jingle::writeSessionDescription(&w, answer.description); });
    SessionDescription::destroy(answer.description);
    // Guards the premise of the test: without nested elements, the reader would never have to tell
    // an inner closing tag from the one that ends sessionDescription.
    ASSERT_NE(std::string::npos, inner.find("<content"));  // nested elements inside
    EXPECT_EQ(media("<sessionAnswer xmlns=\"{ns}\" resource=\"" + kG1 + "\"><sessionDescription>" +
                    inner + "</sessionDescription></sessionAnswer>"),
              text);

    Xmpp::Jingle::SessionDescriptionReader jingle;
    SessionAnswerReader reader(jingle);
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(text));
    events.replay(reader);
    SessionAnswer back{};
    ASSERT_TRUE(reader.getResult(&back));
    ASSERT_NE(nullptr, back.description);
    ASSERT_NE(nullptr, back.description->media);
    EXPECT_EQ(5004, back.description->media->port);
    EXPECT_EQ(text, written([&](TextWriter& w) { writeSessionAnswer(w, back); }));
    SessionDescription::destroy(back.description);

    // Cut off inside the description: nothing is handed over, nothing leaks,
    // and the next answer reads cleanly.
    events.replayAborted(reader, events.eventCount() - 3);
    events.replay(reader);
    // Until this call succeeds, back still holds the pointer destroyed above, so the result is
    // asserted before the description is touched.
    ASSERT_TRUE(reader.getResult(&back));
    ASSERT_NE(nullptr, back.description);
    SessionDescription::destroy(back.description);
}

TEST_F(MediaMessages, SessionOfferBadTurnValuesFail) {
    // An invalid turn id or address and a missing resource fail the whole offer, whereas a turn
    // without an address is fine. Odd flag values do not fail: they only decide whether the flag
    // is set.
    struct Row {
        std::string xml;
        bool ok;
    } rows[] = {
        {"<sessionOffer xmlns=\"{ns}\" resource=\"" + kG1 + "\"><turn id=\"" + kG2 +
             "\"/></sessionOffer>",
         true},
        {"<sessionOffer xmlns=\"{ns}\" resource=\"" + kG1 +
             "\"><turn ip=\"1.2.3\"/></sessionOffer>",
         false},
        // A later good turn does not clear the earlier failure.
        {"<sessionOffer xmlns=\"{ns}\" resource=\"" + kG1 + "\"><turn id=\"x\"/><turn id=\"" + kG2 +
             "\"/></sessionOffer>",
         false},
        {"<sessionOffer xmlns=\"{ns}\"/>", false},
        {"<sessionOffer xmlns=\"{ns}\" resource=\"" + kG1 +
             "\"><client latchVideoStreams=\"TRUE\" disableDtlsAes=\"TRUE\"/></sessionOffer>",
         true},
    };
    Xmpp::Jingle::SessionDescriptionReader jingle;
    // One reader serves all rows, so the last row, which follows three failures, also shows that a
    // new root clears an earlier failure.
    SessionOfferReader reader(jingle);
    for (const Row& row : rows) {
        readInto(reader, media(row.xml));
        SessionOffer r{};
        EXPECT_EQ(row.ok, reader.getResult(&r)) << row.xml;
    }
    // The reader still holds the last row, so its flags can be fetched again without another read.
    SessionOffer r{};
    reader.getResult(&r);
    EXPECT_TRUE(r.latchVideoStreams);  // any case
    EXPECT_FALSE(r.disableDtlsAes);    // exact
}

TEST_F(MediaMessages, SessionAnswerAndFailure) {
    // With a null description the sessionDescription element is left out altogether, and reading
    // the answer still succeeds.
    SessionAnswer answer{guidOf(kG3.c_str()), nullptr};
    std::string text = written([&](TextWriter& w) { writeSessionAnswer(w, answer); });
    EXPECT_EQ(media("<sessionAnswer xmlns=\"{ns}\" resource=\"" + kG3 + "\"></sessionAnswer>"),
              text);
    Xmpp::Jingle::SessionDescriptionReader jingle;
    SessionAnswerReader reader(jingle);
    readInto(reader, text);
    SessionAnswer back{};
    ASSERT_TRUE(reader.getResult(&back));
    EXPECT_EQ(kG3, guidText(back.resource));
    // Without a resource it fails, also right after a good one.
    readInto(reader, media("<sessionAnswer xmlns=\"{ns}\"/>"));
    EXPECT_FALSE(reader.getResult(&back));
    readInto(reader, "<sessionAnswer xmlns=\"urn:x\" resource=\"" + kG3 + "\"/>");
    EXPECT_FALSE(reader.getResult(&back));

    EXPECT_EQ(media("<sessionMediaFailure xmlns=\"{ns}\" guid=\"" + kG1 + "\" />"),
              written([&](TextWriter& w) { writeSessionMediaFailure(w, guidOf(kG1.c_str())); }));
    SessionMediaFailureReader failure;
    vn_guid g;
    readInto(failure, media("<sessionMediaFailure xmlns=\"{ns}\" guid=\"" + kG1 + "\" />"));
    ASSERT_TRUE(failure.getResult(&g));
    EXPECT_EQ(kG1, guidText(g));
    // Unlike a bad resource in an offer, a malformed guid here is no failure: getResult succeeds
    // with a null GUID, which callers have to check for themselves.
    readInto(failure, media("<sessionMediaFailure xmlns=\"{ns}\" guid=\"nope\" />"));
    ASSERT_TRUE(failure.getResult(&g));
    EXPECT_TRUE(vn_guid_null(&g));
}

TEST_F(MediaMessages, StreamAdvertisementWritesAndReads) {
    // With all stream GUIDs null, no media element is written, only the destination.
    ClientStreamAdvertisement a{};
    a.destination = guidOf(kG1.c_str());
    EXPECT_EQ(media("<streamAdvertisement xmlns=\"{ns}\" destination=\"" + kG1 +
                    "\"></streamAdvertisement>"),
              written([&](TextWriter& w) { writeStreamAdvertisement(w, a); }));
    // Layouts are a bit mask in which bit n stands for layout n. 0x06 sets bits 1 and 2, giving
    // "All equal" and "Speaker only"; 0x01 and 0x80 set bits 0 and 7, which have no layout name
    // and are skipped.
    a.mainVideo = AdvertisedMedia{guidOf(kG2.c_str()), true, 7, 0x06 | 0x01 | 0x80};
    // Without a mux id or layouts, the attribute is omitted and the element closes itself.
    a.extendedVideo = AdvertisedMedia{guidOf(kG3.c_str()), false, 0, 0};
    std::string text = written([&](TextWriter& w) { writeStreamAdvertisement(w, a); });
    EXPECT_EQ(media("<streamAdvertisement xmlns=\"{ns}\" destination=\"" + kG1 +
                    "\"><media type=\"mainVideo\" guid=\"" + kG2 +
                    "\" controlMuxId=\"7\"><layout type=\"All equal\" /><layout type=\"Speaker "
                    "only\" /></media><media type=\"extendedVideo\" guid=\"" +
                    kG3 + "\" /></streamAdvertisement>"),
              text);
    ClientStreamAdvertisementReader reader;
    readInto(reader, text);
    ClientStreamAdvertisement back{};
    ASSERT_TRUE(reader.getResult(&back));
    EXPECT_EQ(kG2, guidText(back.mainVideo.streamGuid));
    EXPECT_TRUE(back.mainVideo.controlMuxIdPresent);
    EXPECT_EQ(7u, back.mainVideo.controlMuxId);
    EXPECT_EQ(0u, back.mainVideo.layouts);  // layout children are not read
    EXPECT_FALSE(back.extendedVideo.controlMuxIdPresent);
    EXPECT_TRUE(vn_guid_null(&back.mainAudio.streamGuid));

    // A type in the wrong case is not taken for mainAudio. In the second element the bad guid
    // reads as null and "-1" counts as no mux id, yet the message as a whole still succeeds.
    readInto(reader, media("<streamAdvertisement xmlns=\"{ns}\" destination=\"" + kG1 +
                           "\"><media type=\"mainaudio\" guid=\"" + kG2 +
                           "\"/><media type=\"mainAudio\" guid=\"bad\" controlMuxId=\"-1\"/>"
                           "</streamAdvertisement>"));
    ASSERT_TRUE(reader.getResult(&back));
    EXPECT_TRUE(vn_guid_null(&back.mainAudio.streamGuid));
    EXPECT_FALSE(back.mainAudio.controlMuxIdPresent);
    // The destination is the part that must be valid: a malformed one fails the message.
    readInto(reader, media("<streamAdvertisement xmlns=\"{ns}\" destination=\"z\"/>"));
    EXPECT_FALSE(reader.getResult(&back));
}

StreamSelectionList sampleSelection() {
    StreamSelectionList list;
    // The list is declared without an initialiser, so it is cleared before fields are set. This is
    // also what leaves the second stream with an empty configuration.
    list.clear();
    list.source = guidOf(kG1.c_str());
    list.count = 2;
    list.streams[0].streamGuid = guidOf(kG2.c_str());
    list.streams[0].multiplexId = 4;
    // In order: display size 1280 by 720, aspect ratio 16 to 9, layout 3, flags 5 and layout
    // version 2.
    list.streams[0].configuration = SelectedStreamConfiguration{1280, 720, 16, 9, 3, 5, 2};
    list.streams[1].streamGuid = guidOf(kG3.c_str());
    list.streams[1].multiplexId = 0;
    return list;
}

TEST_F(MediaMessages, ConfigurationWriterPieces) {
    EXPECT_EQ("<configuration></configuration>",
              written([](TextWriter& w) { writeConfiguration(w, SelectedStreamConfiguration{}); }));
    // A size or ratio with one zero side is dropped whole, so 0 by 720 and 4 to 0 write nothing.
    // Layout 0 is omitted, as the case above shows, but an unknown non-zero layout such as 9 is
    // written as a visible marker.
    EXPECT_EQ("<configuration><layout type=\"BAAAAAAD\" /></configuration>",
              written([](TextWriter& w) {
                  writeConfiguration(w, SelectedStreamConfiguration{0, 720, 4, 0, 9, 0, 0});
              }));
    EXPECT_EQ(
        "<configuration><displaySize width=\"1280\" height=\"720\" /><displayAspectRatio "
        "width=\"16\" height=\"9\" /><layout type=\"Overlaid\" /><mediaInfo flags=\"5\" "
        "layoutVersion=\"2\"/></configuration>",
        written([](TextWriter& w) {
            writeConfiguration(w, SelectedStreamConfiguration{1280, 720, 16, 9, 3, 5, 2});
        }));
}

TEST_F(MediaMessages, StreamSelectionWritesAndReadsBack) {
    StreamSelectionList list = sampleSelection();
    std::string text = written([&](TextWriter& w) { writeStreamSelection(w, list); });
    // The inner configuration is taken from its own writer, whose exact text is pinned in the test
    // above. The second stream shows that an empty configuration and a multiplex id of 0 are still
    // written.
    EXPECT_EQ(
        media("<streamSelection xmlns=\"{ns}\" source=\"" + kG1 + "\"><streams><stream guid=\"" +
              kG2 + "\" multiplexId=\"4\">" + written([&](TextWriter& w) {
                  writeConfiguration(w, list.streams[0].configuration);
              }) +
              "</stream><stream guid=\"" + kG3 +
              "\" multiplexId=\"0\"><configuration></configuration></stream></streams>"
              "</streamSelection>"),
        text);
    SelectedStreamConfigurationReader configuration;
    StreamSelectionReader reader(configuration);
    readInto(reader, text);
    StreamSelectionList back;
    ASSERT_TRUE(reader.getResult(&back));
    EXPECT_EQ(text, written([&](TextWriter& w) { writeStreamSelection(w, back); }));

    // An empty list drops the streams wrapper, but a null source is still written out in full.
    StreamSelectionList empty;
    empty.clear();
    EXPECT_EQ(
        media("<streamSelection xmlns=\"{ns}\" source=\"00000000-0000-0000-0000-000000000000\">"
              "</streamSelection>"),
        written([&](TextWriter& w) { writeStreamSelection(w, empty); }));
}

TEST_F(MediaMessages, StreamSelectionBadInputRows) {
    auto stream = [](const std::string& guid, const std::string& mux, const std::string& inner) {
        return "<stream guid=\"" + guid + "\" multiplexId=\"" + mux + "\">" + inner + "</stream>";
    };
    const std::string head = "<streamSelection xmlns=\"{ns}\" source=\"" + kG1 + "\"><streams>";
    const std::string tail = "</streams></streamSelection>";
    // Numbers must be plain digits within 32 bits: a sign, a trailing space and 4294967296, one
    // above the maximum, all fail. Repeated GUIDs are accepted, and at most three streams are
    // kept. A bad layout version fails only the nested configuration, not the selection. The last
    // source is one character short of a full GUID.
    struct Row {
        std::string xml;
        bool ok;
        // Checked for failing rows too: a stream with a bad value still takes up a slot.
        uint32_t count;
        // Text that must be printed during the read. Only the row with four streams expects a
        // message.
        const char* printed;
    } rows[] = {
        {head + stream(kG2, "+1", "") + tail, false, 1, ""},
        {head + stream(kG2, "1 ", "") + tail, false, 1, ""},
        {head + stream(kG2, "4294967296", "") + tail, false, 1, ""},
        // A bad GUID early stays reported after a good stream later.
        {head + stream("bad", "1", "") + stream(kG3, "2", "") + tail, false, 2, ""},
        {head +
             stream(kG2, "1",
                    "<configuration><mediaInfo flags=\"1\" layoutVersion=\"256\"/>"
                    "</configuration>") +
             tail,
         true, 1, ""},
        {head + stream(kG2, "1", "") + stream(kG2, "2", "") + stream(kG2, "3", "") +
             stream(kG3, "4", "<configuration><layout type=\"Combined\"/></configuration>") + tail,
         true, 3, "Rx too many streams in stream selection\n"},
        {"<streamSelection xmlns=\"{ns}\" source=\"" + kG1.substr(0, 35) + "\"/>", false, 0, ""},
    };
    SelectedStreamConfigurationReader configuration;
    StreamSelectionReader reader(configuration);
    for (const Row& row : rows) {
        EXPECT_EQ(row.printed, readInto(reader, media(row.xml))) << row.xml;
        StreamSelectionList list;
        EXPECT_EQ(row.ok, reader.getResult(&list)) << row.xml;
        EXPECT_EQ(row.count, list.count) << row.xml;
        // The fourth stream is the only one with a layout, "Combined", so a non-zero value here
        // would mean that it had overwritten one of the three stored streams.
        for (uint32_t i = 0; i < list.count; ++i) {
            EXPECT_EQ(0u, list.streams[i].configuration.layout) << row.xml;  // 4th ignored
        }
    }
    // The configuration reader itself flags the bad layout version.
    configuration.clear();
    readInto(configuration,
             "<configuration><mediaInfo flags=\"1\" layoutVersion=\"256\"/></configuration>");
    SelectedStreamConfiguration c;
    EXPECT_FALSE(configuration.getResult(&c));
    // The wrong case is not recognised, which leaves the layout at 0.
    readInto(configuration, "<configuration><layout type=\"all equal\"/></configuration>");
    configuration.getResult(&c);
    EXPECT_EQ(0u, c.layout);
}

TEST_F(MediaMessages, StreamConfigurationWritesAndReadsBack) {
    StreamConfigurationList list;
    list.clear();
    list.source = guidOf(kG1.c_str());
    list.count = 1;
    list.streams[0].streamGuid = guidOf(kG2.c_str());
    // Only the size and layout are set, so the aspect ratio and mediaInfo elements are missing
    // from the text. Streams in this message carry no multiplex id either.
    list.streams[0].configuration = SelectedStreamConfiguration{640, 360, 0, 0, 5, 0, 0};
    std::string text = written([&](TextWriter& w) { writeStreamConfiguration(w, list); });
    EXPECT_EQ(media("<streamConfiguration xmlns=\"{ns}\" source=\"" + kG1 +
                    "\"><streams><stream guid=\"" + kG2 +
                    "\"><configuration><displaySize width=\"640\" height=\"360\" /><layout "
                    "type=\"Presentation\" /></configuration></stream></streams>"
                    "</streamConfiguration>"),
              text);
    SelectedStreamConfigurationReader configuration;
    StreamConfigurationReader reader(configuration);
    readInto(reader, text);
    StreamConfigurationList back;
    ASSERT_TRUE(reader.getResult(&back));
    EXPECT_EQ(text, written([&](TextWriter& w) { writeStreamConfiguration(w, back); }));

    std::string many = "<streamConfiguration xmlns=\"{ns}\" source=\"" + kG1 + "\"><streams>";
    // The widths run from 1 to 4 so that each stream can be recognised. Three are kept, and width
    // 3 in the last slot shows that the fourth was dropped and did not replace it.
    for (int i = 0; i < 4; ++i) {
        many += "<stream guid=\"" + kG2 + "\"><configuration><displaySize width=\"" +
                std::to_string(i + 1) + "\" height=\"1\"/></configuration></stream>";
    }
    many += "</streams></streamConfiguration>";
    EXPECT_EQ("Rx too many streams in stream configuration\n", readInto(reader, media(many)));
    ASSERT_TRUE(reader.getResult(&back));
    EXPECT_EQ(3u, back.count);
    EXPECT_EQ(3u, back.streams[2].configuration.displayWidth);
}

TEST_F(MediaMessages, SessionStatusAndDtmf) {
    // The first and third flags are set and become the audioEcho and videoMuted elements; the
    // false one between them writes nothing.
    MediaSessionStatus s{guidOf(kG1.c_str()), SESSION_STATUS_SCREEN_SHARE, true, false, true};
    std::string text = written([&](TextWriter& w) { writeSessionStatus(w, s); });
    EXPECT_EQ(media("<sessionStatus xmlns=\"{ns}\" guid=\"" + kG1 +
                    "\" type=\"screenshare\"><audioEcho /><videoMuted /></sessionStatus>"),
              text);
    MediaSessionStatusReader reader;
    readInto(reader, text);
    MediaSessionStatus back{};
    ASSERT_TRUE(reader.getResult(&back));
    EXPECT_EQ(text, written([&](TextWriter& w) { writeSessionStatus(w, back); }));
    // A type without a name is written as an empty attribute, not left out.
    s.type = 2;
    EXPECT_NE(std::string::npos,
              written([&](TextWriter& w) { writeSessionStatus(w, s); }).find("type=\"\">"));
    // An unrecognised type reads as 0 and a bad guid as null, and neither makes the read fail.
    readInto(reader, media("<sessionStatus xmlns=\"{ns}\" guid=\"x\" type=\"Full\"/>"));
    ASSERT_TRUE(reader.getResult(&back));
    EXPECT_EQ(0u, back.type);
    EXPECT_TRUE(vn_guid_null(&back.session));

    DtmfData d{guidOf(kG2.c_str()), {}};
    setText(d.digits, "12*#");
    text = written([&](TextWriter& w) { writeDtmfData(w, d); });
    EXPECT_EQ(media("<dtmfData xmlns=\"{ns}\" guid=\"" + kG2 + "\">12*#</dtmfData>"), text);
    DtmfDataReader dtmf;
    readInto(dtmf, text);
    DtmfData dBack{};
    ASSERT_TRUE(dtmf.getResult(&dBack));
    EXPECT_STREQ("12*#", dBack.digits);
    // Digits arrive in two pieces, plain text and then CDATA, and are appended until the buffer is
    // full. Of the 200 characters 127 are kept, 100 ones and 27 twos, followed by the terminator;
    // the rest is dropped.
    readInto(dtmf, media("<dtmfData xmlns=\"{ns}\">" + std::string(100, '1') + "<![CDATA[" +
                         std::string(100, '2') + "]]></dtmfData>"));
    dtmf.getResult(&dBack);
    EXPECT_EQ(std::string(100, '1') + std::string(27, '2'), dBack.digits);
}

// A matcher needs both the namespace and the element name to be right. Lengths are passed
// explicitly, so each number must equal the length of the name beside it.
TEST_F(MediaMessages, MatchersCompareExactly) {
    EXPECT_TRUE(isSessionAnswer(kMedia, strlen(kMedia), "sessionAnswer", 13));
    EXPECT_FALSE(isSessionAnswer(kMedia, strlen(kMedia), "sessionanswer", 13));
    EXPECT_FALSE(isSessionAnswer(kMc, strlen(kMc), "sessionAnswer", 13));
    EXPECT_TRUE(isStreamSelection(kMedia, strlen(kMedia), "streamSelection", 15));
    EXPECT_TRUE(isSessionMediaFailure(kMedia, strlen(kMedia), "sessionMediaFailure", 19));
    EXPECT_TRUE(isMediaSessionStatus(kMedia, strlen(kMedia), "sessionStatus", 13));
    EXPECT_TRUE(isDtmfData(kMedia, strlen(kMedia), "dtmfData", 8));
}

}  // namespace
