// Call, resource and connection requests and the media messages between two
// of our clients on the local service, in both directions: the client's
// requests read by the service-side readers and answered with the
// service-side writers, and the service's own media requests (sessionAnswer,
// sessionMediaFailure, streamSelection) read by the client's readers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/session_description/jingle_description.h"
#include "protocols/vn_control_messages/media_messages.h"
#include "protocols/vn_management_client_messages/call_messages.h"
#include "protocols/vn_messages_interop/request_responder.h"
#include "protocols/vn_messages_interop/requester.h"
#include "protocols/vn_messages_interop/tests/interop_fixture.h"

namespace {

using namespace VnManagementClientMessages;
using namespace VnMediaMessages;
using InteropTest::kTricky;
using InteropTest::makeGuid;
using InteropTest::setText;
using InteropTest::written;
using VnInterop::NoData;
using VnInterop::Outcome;
using VnInterop::RequestResponder;

// Plays both ends of each exchange. ask() composes a payload, sends it and waits for the Outcome,
// while a RequestResponder at the receiving end picks a route by its predicate, lets the route's
// reader parse the element and copies the record into a local of the test. A test waits for the
// responder's log to reach the expected count before it reads those locals. It then compares them
// with what was sent, mostly by writing both records with the same writer.
class CallMediaInterop : public InteropTest::TwoClients {
protected:
    // Sends a composed request from `from` to `to` and waits for its answer.
    template <class Handler, class Result, uint32_t N, class Write>
    std::shared_ptr<Outcome<Result>> ask(XmppTest::TestClient& from, const std::string& to,
                                         uint32_t type, const char* element, Write&& write) {
        VnMessages::RequestBuffer<N> payload;
        // The cast lets the callbacks take a plain TextWriter&, the same shape as the lambdas
        // handed to written(), so one writer call serves for sending and for comparing.
        write(static_cast<TextWriter&>(payload));
        auto outcome =
            VnInterop::request<Handler, Result>(*from.client, to, type, payload, element);
        // EXPECT rather than ASSERT: the fatal macros return without a value, which does not
        // compile in a function that returns a pointer. Callers therefore test the returned
        // pointer with ASSERT_TRUE before they use it.
        EXPECT_TRUE(outcome) << element;
        if (outcome) {
            EXPECT_TRUE(outcome->wait()) << element;
        }
        return outcome;
    }
};

// Seven requests go out one after another, one for each route. The guids made for the two create
// answers are used again in the later modify, configure and destroy requests. The service end
// keeps no resources: a route just records what it read and answers.
TEST_F(CallMediaInterop, CallResourceAndConnectionRequestsCrossAndTheirAnswersComeBack) {
    RequestResponder responder(*service.client, VnMessages::managementClientNamespace());
    CallConferenceRequestReader callReader;
    // Both the create and the modify reader are built from this pair, since a resource request can
    // carry either SIP or RDP parameters. ask() waits for one answer before the next request goes
    // out, so the two readers take turns.
    SipConnectionParametersReader sip;
    RdpConnectParametersReader rdp;
    ResourceCreateRequestReader createReader(sip, rdp);
    ResourceModifyRequestReader modifyReader(sip, rdp);
    ResourceDestroyRequestReader destroyReader;
    ResourceConnectionParametersParser parameters;
    ResourceConnectionCreateRequestReader connectReader(parameters);
    ResourceConnectionDestroyRequestReader disconnectReader;
    ResourceConnectionConfigureRequestReader configureReader(parameters);

    // Zeroed first, so a field that a reader leaves unset shows up as zero or empty text when the
    // record is written again and compared.
    CallConferenceRequest callGot{};
    ResourceCreateRequest createGot{};
    ResourceModifyRequest modifyGot{};
    vn_guid destroyGot{}, disconnectGot{};
    ConnectionCreateRequest connectGot{};
    ConnectionConfigureRequest configureGot{};
    const vn_guid participant = makeGuid(), created = makeGuid(), connection = makeGuid();
    // A route holds the name used in the log, the predicate that recognises the element, the
    // reader that parses it, a callback that fetches the record and reports success, and a writer
    // for the answer. The reader is passed by address and the lambdas capture by reference, so
    // these locals have to stay alive while requests can arrive.
    responder.addRoute({"callConference", isCallConference, &callReader,
                        [&] { return callReader.getRequest(&callGot); },
                        [&](TextWriter& w) { writeCalling(w, participant); }});
    responder.addRoute({"resourceCreate", isResourceCreate, &createReader,
                        [&] { return createReader.getRequest(&createGot); },
                        [&](TextWriter& w) { writeCreating(w, created); }});
    // No answer writer: there is no data to bring back, which is why the client asks with NoData
    // and looks only at the code.
    responder.addRoute({"resourceModify", isResourceModify, &modifyReader,
                        [&] { return modifyReader.getRequest(&modifyGot); }, nullptr});
    responder.addRoute({"resourceDestroy", isResourceDestroy, &destroyReader,
                        [&] { return destroyReader.getRequest(&destroyGot); }, nullptr});
    responder.addRoute({"connectionCreate", isConnectionCreate, &connectReader,
                        [&] { return connectReader.getRequest(&connectGot); },
                        [&](TextWriter& w) { writeConnectionCreating(w, connection); }});
    responder.addRoute({"connectionDestroy", isConnectionDestroy, &disconnectReader,
                        [&] { return disconnectReader.getRequest(&disconnectGot); }, nullptr});
    responder.addRoute({"resourceConnectionConfigure", isResourceConnectionConfigure,
                        &configureReader, [&] { return configureReader.getRequest(&configureGot); },
                        nullptr});

    CallConferenceRequest call{};
    call.configuredGuid = makeGuid();
    // Both kinds of quote and an ampersand: the value survives only if the writer escapes it and
    // the reader undoes that.
    setText(call.passcode, "12'34&\"5\"");
    setText(call.uri, std::string("sip:") + kTricky + "@example.test");
    auto calling = ask<CallConferenceResponseHandler, vn_guid, kCallConferenceBufferSize>(
        client, serviceJid, Xmpp::IQ_GET, "callConference",
        [&](TextWriter& w) { writeCallConference(w, call); });
    ASSERT_TRUE(calling);
    EXPECT_EQ(0u, calling->code());
    vn_guid callingBack = calling->result();
    EXPECT_TRUE(vn_guid_equal(&participant, &callingBack));

    ResourceCreateRequest create{};
    // The type and the filled part of parameters have to agree: SIP here with parameters.sip, RDP
    // in the modify request with parameters.rdp.
    create.type = RESOURCE_TYPE_SIP;
    setText(create.name, std::string("Room ") + kTricky);
    setText(create.parameters.sip.uri, "sip:room&'1'@example.test;transport=\"tls\"");
    create.parameters.sip.numScreens = 3;
    auto creating = ask<ResourceCreateResponseHandler, vn_guid, kResourceRequestBufferSize>(
        client, serviceJid, Xmpp::IQ_SET, "resourceCreate",
        [&](TextWriter& w) { writeResourceCreate(w, create); });
    ASSERT_TRUE(creating);
    EXPECT_EQ(0u, creating->code());
    vn_guid createdBack = creating->result();
    EXPECT_TRUE(vn_guid_equal(&created, &createdBack));

    // The same guid comes back as an RDP resource, so that the RDP parameters are exercised by the
    // modify reader after the SIP ones by the create reader.
    ResourceModifyRequest modify{};
    modify.guid = created;
    modify.type = RESOURCE_TYPE_RDP;
    setText(modify.name, "Desk ☃");
    setText(modify.parameters.rdp.hostname, "rdp.example.test");
    setText(modify.parameters.rdp.username, "dom\\us'er&");
    // This password contains the five characters XML has predefined entities for: both quotes, the
    // ampersand, less-than and greater-than. Its raw text is checked again at the end.
    setText(modify.parameters.rdp.password, "<p\"w&d'>");
    auto modified = ask<ResourceModifyResponseHandler, NoData, kResourceRequestBufferSize>(
        client, serviceJid, Xmpp::IQ_SET, "resourceModify",
        [&](TextWriter& w) { writeResourceModify(w, modify); });
    ASSERT_TRUE(modified);
    EXPECT_EQ(0u, modified->code());

    auto destroyed = ask<ResourceDestroyResponseHandler, NoData, kResourceRequestBufferSize>(
        client, serviceJid, Xmpp::IQ_SET, "resourceDestroy",
        [&](TextWriter& w) { writeResourceDestroy(w, created); });
    ASSERT_TRUE(destroyed);
    EXPECT_EQ(0u, destroyed->code());

    ConnectionCreateRequest connect{};
    connect.sourceGuid = makeGuid();
    connect.sinkGuid = makeGuid();
    // The five flags alternate starting with true here and with false in the configure request
    // below, so each one crosses once set and once clear. A reader that never stores a flag, or
    // that swaps two neighbours, changes the rewritten text.
    connect.parameters = {VnMessages::LAYOUT_STACKED, true, false, true, false, true};
    auto connecting =
        ask<ResourceConnectionCreateResponseHandler, vn_guid, kConnectionRequestBufferSize>(
            client, serviceJid, Xmpp::IQ_SET, "connectionCreate",
            [&](TextWriter& w) { writeConnectionCreate(w, connect); });
    ASSERT_TRUE(connecting);
    EXPECT_EQ(0u, connecting->code());
    vn_guid connectionBack = connecting->result();
    EXPECT_TRUE(vn_guid_equal(&connection, &connectionBack));

    ConnectionConfigureRequest configure{};
    configure.connectionGuid = connection;
    configure.parameters = {VnMessages::LAYOUT_NONE, false, true, false, true, false};
    auto configured =
        ask<ResourceConnectionConfigureResponseHandler, NoData, kConnectionRequestBufferSize>(
            client, serviceJid, Xmpp::IQ_SET, "resourceConnectionConfigure",
            [&](TextWriter& w) { writeResourceConnectionConfigure(w, configure); });
    ASSERT_TRUE(configured);
    EXPECT_EQ(0u, configured->code());

    auto disconnected =
        ask<ResourceConnectionDestroyResponseHandler, NoData, kConnectionRequestBufferSize>(
            client, serviceJid, Xmpp::IQ_SET, "connectionDestroy",
            [&](TextWriter& w) { writeConnectionDestroy(w, connection); });
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(0u, disconnected->code());

    // The answers have already reached the client, but the log is kept at the other end, so the
    // test waits for its seven entries before it touches the Got records.
    ASSERT_TRUE(responder.log.waitForCount(7));
    for (const std::string& entry : responder.log.snapshot()) {
        EXPECT_NE(std::string::npos, entry.find(" answered")) << entry;
    }
    // callGot is written by the same function that produced the request. A field lost or altered
    // on the way changes that text; a field the writer leaves out would go unnoticed.
    EXPECT_EQ(written([&](TextWriter& w) { writeCallConference(w, call); }),
              written([&](TextWriter& w) { writeCallConference(w, callGot); }));
    EXPECT_EQ(written([&](TextWriter& w) { writeResourceCreate(w, create); }),
              written([&](TextWriter& w) { writeResourceCreate(w, createGot); }));
    EXPECT_EQ(written([&](TextWriter& w) { writeResourceModify(w, modify); }),
              written([&](TextWriter& w) { writeResourceModify(w, modifyGot); }));
    // Compared with the raw literal as well, which shows that the record holds plain characters
    // and not entities, independently of what the writer does.
    EXPECT_STREQ("<p\"w&d'>", modifyGot.parameters.rdp.password);
    EXPECT_TRUE(vn_guid_equal(&created, &destroyGot));
    EXPECT_EQ(written([&](TextWriter& w) { writeConnectionCreate(w, connect); }),
              written([&](TextWriter& w) { writeConnectionCreate(w, connectGot); }));
    EXPECT_EQ(written([&](TextWriter& w) { writeResourceConnectionConfigure(w, configure); }),
              written([&](TextWriter& w) { writeResourceConnectionConfigure(w, configureGot); }));
    EXPECT_TRUE(vn_guid_equal(&connection, &disconnectGot));
}

// An audio and a video content with texts that need escaping.
SessionDescription* trickyDescription() {
    // The caller owns the result and frees it with SessionDescription::destroy. The media and
    // codecs are attached to it and are not destroyed separately by either caller.
    SessionDescription* description = SessionDescription::create();
    description->bandwidth = 2048000;
    MediaDescription* audio = MediaDescription::create();
    audio->mediaType = MEDIA_TYPE_AUDIO;
    // The kind is set before any block.rtp field is filled, since that part of the block belongs
    // to the RTP kind. The video content below follows the same order.
    MediaDescription::setMediaKind(audio, MEDIA_KIND_RTP);
    // The last argument is the length of the text without its terminator, here 10 characters;
    // change both together.
    ip_address_parse(&audio->address, "192.0.2.10", 10);
    audio->port = 5004;
    // RTCP gets the port after the RTP one, 5004 and 5005 here and 5006 and 5007 for video, as is
    // usual for RTP.
    audio->block.rtp.rtcpPort = 5005;
    setText(audio->label, "a'&\"<b>");
    audio->block.rtp.ssrcCount = 1;
    audio->block.rtp.ssrc[0].ssrc = 0x1234;
    setText(audio->block.rtp.ssrc[0].cname, "c&n'ame\"ü");
    // Payload type 0 is statically assigned to PCMU at 8000 Hz, so the id, name and clock rate
    // agree. The 4 passed with the name is its length.
    MediaCodec* pcmu = MediaCodec::create(0);
    MediaCodec::setTypeByName(pcmu, "PCMU", 4);
    pcmu->clockRate = 8000;
    MediaDescription::addCodec(audio, pcmu);
    SessionDescription::addMedia(description, audio);

    MediaDescription* video = MediaDescription::create();
    video->mediaType = MEDIA_TYPE_VIDEO;
    MediaDescription::setMediaKind(video, MEDIA_KIND_RTP);
    ip_address_parse(&video->address, "2001:db8::10", 12);
    video->port = 5006;
    video->block.rtp.rtcpPort = 5007;
    // A codec of a static payload type: the server reorders attributes, and
    // a dynamic one is lost when its name comes before its id (see
    // jingle_attribute_order_test.cpp).
    MediaCodec* h261 = MediaCodec::create(31);
    MediaCodec::setTypeByName(h261, "H261", 4);
    // Payload type 31 is the static assignment for H261, with the 90 kHz clock that RTP uses for
    // video.
    h261->clockRate = 90000;
    MediaDescription::addCodec(video, h261);
    SessionDescription::addMedia(description, video);
    return description;
}

// Makes new guids on each call, so the client's selection and the service's later one are not
// mistaken for each other. Callers keep the returned copy, since a second call would not reproduce
// it.
StreamSelectionList selection() {
    StreamSelectionList list;
    list.clear();
    list.source = makeGuid();
    list.count = 2;
    list.streams[0] = {makeGuid(), 7, {1920, 1080, 16, 9, VnMessages::LAYOUT_OVERLAID, 3, 2}};
    list.streams[1] = {makeGuid(), 8, {640, 360, 0, 0, VnMessages::LAYOUT_NONE, 0, 0}};
    return list;
}

// Runs in two halves. The client first sends six requests that the service's routes read, then the
// service sends three that the client's routes read, and each half ends by waiting for the log and
// comparing the records. None of the routes has an answer writer, so answers are checked by code
// alone.
TEST_F(CallMediaInterop, MediaRequestsOfBothEndsCrossWithTheirDescriptions) {
    // The service's end reads the client's media requests.
    RequestResponder serviceEnd(*service.client, VnMessages::mediaNamespace());
    // Each end gets its own description and stream configuration readers, so the two ends do not
    // parse with the same reader objects.
    Xmpp::Jingle::SessionDescriptionReader serviceJingle;
    SessionOfferReader offerReader(serviceJingle);
    SelectedStreamConfigurationReader serviceConfiguration;
    StreamSelectionReader selectionReader(serviceConfiguration);
    StreamConfigurationReader configurationReader(serviceConfiguration);
    ClientStreamAdvertisementReader advertisementReader;
    MediaSessionStatusReader statusReader;
    DtmfDataReader dtmfReader;
    // The description pointer starts as null, and the check for a non-null one after the exchange
    // depends on that.
    SessionOffer offerGot{};
    StreamSelectionList selectionGot;
    StreamConfigurationList configurationGot;
    ClientStreamAdvertisement advertisementGot{};
    MediaSessionStatus statusGot{};
    DtmfData dtmfGot{};
    serviceEnd.addRoute({"sessionOffer", isSessionOffer, &offerReader,
                         [&] { return offerReader.getResult(&offerGot); }, nullptr});
    serviceEnd.addRoute({"streamSelection", isStreamSelection, &selectionReader,
                         [&] { return selectionReader.getResult(&selectionGot); }, nullptr});
    serviceEnd.addRoute({"streamConfiguration", isStreamConfiguration, &configurationReader,
                         [&] { return configurationReader.getResult(&configurationGot); },
                         nullptr});
    serviceEnd.addRoute({"streamAdvertisement", isStreamAdvertisement, &advertisementReader,
                         [&] { return advertisementReader.getResult(&advertisementGot); },
                         nullptr});
    serviceEnd.addRoute({"sessionStatus", isMediaSessionStatus, &statusReader,
                         [&] { return statusReader.getResult(&statusGot); }, nullptr});
    serviceEnd.addRoute({"dtmfData", isDtmfData, &dtmfReader,
                         [&] { return dtmfReader.getResult(&dtmfGot); }, nullptr});

    // The client's end reads the service's media requests.
    RequestResponder clientEnd(*client.client, VnMessages::mediaNamespace());
    Xmpp::Jingle::SessionDescriptionReader clientJingle;
    SessionAnswerReader answerReader(clientJingle);
    SessionMediaFailureReader failureReader;
    SelectedStreamConfigurationReader clientConfiguration;
    StreamSelectionReader serviceSelectionReader(clientConfiguration);
    SessionAnswer answerGot{};
    vn_guid failureGot{};
    StreamSelectionList serviceSelectionGot;
    clientEnd.addRoute({"sessionAnswer", isSessionAnswer, &answerReader,
                        [&] { return answerReader.getResult(&answerGot); }, nullptr});
    clientEnd.addRoute({"sessionMediaFailure", isSessionMediaFailure, &failureReader,
                        [&] { return failureReader.getResult(&failureGot); }, nullptr});
    clientEnd.addRoute({"streamSelection", isStreamSelection, &serviceSelectionReader,
                        [&] { return serviceSelectionReader.getResult(&serviceSelectionGot); },
                        nullptr});

    SessionOffer offer{};
    offer.resource = makeGuid();
    setText(offer.clientName, kTricky);
    setText(offer.clientVersion, "4.2 \"rc'1\" & more");
    offer.turnServerGuid = makeGuid();
    ip_address_parse(&offer.turnServerAddress, "2001:db8::5", 11);
    offer.latchVideoStreams = true;
    offer.description = trickyDescription();
    // The offer is turned into text once, and that text serves both as the payload and as the
    // expected value. The description can then be freed before a fatal check might leave the test
    // early.
    const std::string offerText = written([&](TextWriter& w) { writeSessionOffer(w, offer); });
    SessionDescription::destroy(offer.description);
    // offer is used again for its resource guid when the answer is built, so it should not keep a
    // pointer to the freed description.
    offer.description = nullptr;
    auto offered = ask<SessionOfferResponseHandler, NoData, kSessionOfferBufferSize>(
        client, serviceJid, Xmpp::IQ_SET, "sessionOffer",
        [&](TextWriter& w) { w.write(offerText.data(), offerText.size()); });
    ASSERT_TRUE(offered);
    EXPECT_EQ(0u, offered->code());

    const StreamSelectionList chosen = selection();
    auto selected = ask<StreamSelectionResponseHandler, NoData, kStreamSelectionBufferSize>(
        client, serviceJid, Xmpp::IQ_SET, "streamSelection",
        [&](TextWriter& w) { writeStreamSelection(w, chosen); });
    ASSERT_TRUE(selected);
    EXPECT_EQ(0u, selected->code());

    StreamConfigurationList configuration;
    configuration.clear();
    configuration.source = makeGuid();
    configuration.count = 1;
    // The size 1280 by 720 has a ratio of 16 to 9, yet 4 and 3 are sent: a reader that worked
    // these values out from the size, instead of reading them, would fail the comparison.
    configuration.streams[0] = {makeGuid(), {1280, 720, 4, 3, VnMessages::LAYOUT_COMBINED, 1, 9}};
    auto configured =
        ask<StreamConfigurationResponseHandler, NoData, kStreamConfigurationBufferSize>(
            client, serviceJid, Xmpp::IQ_SET, "streamConfiguration",
            [&](TextWriter& w) { writeStreamConfiguration(w, configuration); });
    ASSERT_TRUE(configured);
    EXPECT_EQ(0u, configured->code());

    ClientStreamAdvertisement advertisement{};
    advertisement.destination = makeGuid();
    advertisement.mainAudio = {makeGuid(), true, 11, 0};
    // Two layout bits are combined with OR, so one number stands for a set of layouts.
    advertisement.mainVideo = {makeGuid(), false, 0,
                               VnMessages::layoutBit(VnMessages::LAYOUT_ALL_EQUAL) |
                                   VnMessages::layoutBit(VnMessages::LAYOUT_PRESENTATION)};
    auto advertised =
        ask<ClientStreamAdvertisementResponseHandler, NoData, kStreamAdvertisementBufferSize>(
            client, serviceJid, Xmpp::IQ_SET, "streamAdvertisement",
            [&](TextWriter& w) { writeStreamAdvertisement(w, advertisement); });
    ASSERT_TRUE(advertised);
    EXPECT_EQ(0u, advertised->code());

    // Status and DTMF go out without a response handler.
    const MediaSessionStatus status{makeGuid(), SESSION_STATUS_SCREEN_SHARE, true, false, true};
    VnMessages::RequestBuffer<kSessionStatusBufferSize> statusPayload;
    writeSessionStatus(statusPayload, status);
    // With a null handler the answer is not reported to the test. VNMSG_OK tells only that the
    // request was sent; its arrival is shown by the service's log.
    EXPECT_EQ(VnMessages::VNMSG_OK,
              VnMessages::sendRequest(*client.client, serviceJid.data(), serviceJid.size(),
                                      Xmpp::IQ_SET, statusPayload, "sessionStatus", nullptr));
    DtmfData dtmf{makeGuid(), {}};
    setText(dtmf.digits, "12#*<&>'\"");
    VnMessages::RequestBuffer<kDtmfDataBufferSize> dtmfPayload;
    writeDtmfData(dtmfPayload, dtmf);
    EXPECT_EQ(VnMessages::VNMSG_OK,
              VnMessages::sendRequest(*client.client, serviceJid.data(), serviceJid.size(),
                                      Xmpp::IQ_SET, dtmfPayload, "dtmfData", nullptr));
    // Four of the six were already waited for by ask(); the status and DTMF requests were not, so
    // the wait matters most for them.
    ASSERT_TRUE(serviceEnd.log.waitForCount(6));
    // An exact order can be expected: the first four go out one at a time, and the last two follow
    // each other on the same XMPP stream, which delivers in order.
    EXPECT_EQ(
        (std::vector<std::string>{"sessionOffer answered", "streamSelection answered",
                                  "streamConfiguration answered", "streamAdvertisement answered",
                                  "sessionStatus answered", "dtmfData answered"}),
        serviceEnd.log.snapshot());

    ASSERT_NE(nullptr, offerGot.description);
    EXPECT_EQ(offerText, written([&](TextWriter& w) { writeSessionOffer(w, offerGot); }));
    // The description read from the request now belongs to the test, so it is freed here; after
    // this only a plain text field of offerGot is used.
    SessionDescription::destroy(offerGot.description);
    EXPECT_STREQ(kTricky, offerGot.clientName);
    EXPECT_EQ(written([&](TextWriter& w) { writeStreamSelection(w, chosen); }),
              written([&](TextWriter& w) { writeStreamSelection(w, selectionGot); }));
    EXPECT_EQ(written([&](TextWriter& w) { writeStreamConfiguration(w, configuration); }),
              written([&](TextWriter& w) { writeStreamConfiguration(w, configurationGot); }));
    // The service's reader does not read the layout children of a media element.
    ClientStreamAdvertisement advertisementRead = advertisement;
    // Only the expected copy loses its layout bits, so the remaining advertisement fields are
    // still compared with what was sent.
    advertisementRead.mainVideo.layouts = 0;
    EXPECT_EQ(written([&](TextWriter& w) { writeStreamAdvertisement(w, advertisementRead); }),
              written([&](TextWriter& w) { writeStreamAdvertisement(w, advertisementGot); }));
    EXPECT_EQ(written([&](TextWriter& w) { writeSessionStatus(w, status); }),
              written([&](TextWriter& w) { writeSessionStatus(w, statusGot); }));
    EXPECT_STREQ("12#*<&>'\"", dtmfGot.digits);

    // The service answers the offer and picks streams of its own.
    SessionAnswer answer{offer.resource, trickyDescription()};
    const std::string answerText = written([&](TextWriter& w) { writeSessionAnswer(w, answer); });
    SessionDescription::destroy(answer.description);
    // The direction is reversed from here on: the service sends to clientJid and the client's
    // routes do the reading.
    auto answered = ask<SessionAnswerResponseHandler, NoData, kSessionOfferBufferSize>(
        service, clientJid, Xmpp::IQ_SET, "sessionAnswer",
        [&](TextWriter& w) { w.write(answerText.data(), answerText.size()); });
    ASSERT_TRUE(answered);
    EXPECT_EQ(0u, answered->code());
    const StreamSelectionList serviceChoice = selection();
    auto serviceSelected = ask<StreamSelectionResponseHandler, NoData, kStreamSelectionBufferSize>(
        service, clientJid, Xmpp::IQ_SET, "streamSelection",
        [&](TextWriter& w) { writeStreamSelection(w, serviceChoice); });
    ASSERT_TRUE(serviceSelected);
    EXPECT_EQ(0u, serviceSelected->code());
    const vn_guid failed = makeGuid();
    auto failure = ask<SessionMediaFailureResponseHandler, NoData, kSessionStatusBufferSize>(
        service, clientJid, Xmpp::IQ_SET, "sessionMediaFailure",
        [&](TextWriter& w) { writeSessionMediaFailure(w, failed); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(0u, failure->code());

    // Answer, selection and failure make the three entries; they have to be there before the
    // client-side records are read.
    ASSERT_TRUE(clientEnd.log.waitForCount(3));
    ASSERT_NE(nullptr, answerGot.description);
    EXPECT_EQ(answerText, written([&](TextWriter& w) { writeSessionAnswer(w, answerGot); }));
    SessionDescription::destroy(answerGot.description);
    EXPECT_EQ(written([&](TextWriter& w) { writeStreamSelection(w, serviceChoice); }),
              written([&](TextWriter& w) { writeStreamSelection(w, serviceSelectionGot); }));
    EXPECT_TRUE(vn_guid_equal(&failed, &failureGot));
}

}  // namespace
