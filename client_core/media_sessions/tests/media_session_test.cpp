// The media sessions against an in-memory stream and a media factory that
// only records: the worker's order, one outstanding request per kind, the
// bridge's requests through the media message handler, and the end of a
// session while its requests are in flight.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_core/media_sessions/media_message_handler.h"
#include "client_core/media_sessions/media_session.h"
#include "client_core/session_api/tests/fake_media_factory.h"
#include "common/session_description/jingle_description.h"
#include "common/text_utils/text_writer.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace {

using ClientCore::VnControl::MediaMessageHandler;
using ClientCore::VnControl::MediaSessionInterface;
using ClientCore::VnControl::MediaSessionModule;
using ClientCore::VnControl::MediaSessionParameters;
using ClientCore::VnControl::StreamRequest;
using MediaTesting::FakeMediaFactory;

const char kBridge[] = "bridge.vn.example";
const char kSession[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

vn_guid guidOf(const char* text) {
    vn_guid g{};
    vn_guid_from_string(&g, text);
    return g;
}

std::string guidText(const vn_guid& g) {
    char text[37] = {};
    vn_guid_format(text, &g);
    return std::string(text, 36);
}

// The root element of a sent payload ("sessionOffer", ...).
std::string elementOf(const XmppTesting::SentIq& iq) {
    // For a payload that begins with "<sessionOffer xmlns=", start is 0 and end is 13, so the 12
    // characters from index 1 are returned. A payload without any tag gives an empty name, which
    // matches no element a test asks for.
    const size_t start = iq.payload.find('<');
    if (start == std::string::npos) return std::string();
    const size_t end = iq.payload.find_first_of(" >/", start + 1);
    return iq.payload.substr(start + 1, end - start - 1);
}

// The GUID of the advertised media `type` in a streamAdvertisement payload.
std::string advertisedGuid(const std::string& payload, const char* type) {
    // The search relies on guid following type directly, with one space between them, as the
    // advertisement is written. A type that is not advertised gives an empty string, so tests
    // check for a size of 36 before using the GUID.
    const std::string marker = std::string("type=\"") + type + "\" guid=\"";
    const size_t at = payload.find(marker);
    return at == std::string::npos ? std::string() : payload.substr(at + marker.size(), 36);
}

// Records what the session reports to its owner as short strings, in order, so a test can compare
// the whole sequence. In the tests without a worker thread the events appear during runPass, on
// the test's own thread.
class RecordingOwner : public ClientCore::VnControl::MediaSessionEventHandler {
public:
    void sessionConnected() override { events.push_back("connected"); }
    bool streamsSelected(bool audio, bool mainVideo, bool extendedVideo) override {
        events.push_back(std::string("selected ") + (audio ? "a" : "-") + (mainVideo ? "m" : "-") +
                         (extendedVideo ? "e" : "-"));
        // Returning false refuses the bridge's selection, after the event has been recorded; the
        // transmitters must then be left as they were.
        return acceptSelection;
    }
    void sessionFailed(int32_t code) override {
        events.push_back("failed " + std::to_string(code));
    }
    void mediaFailed(bool) override { events.push_back("mediaFailed"); }
    std::vector<std::string> events;  // worker thread or test thread (manual passes)
    bool acceptSelection = true;
};

// Tells the session which stream GUIDs belong to the far end's audio, main video and extended
// video. Until a test sets present, lookups fail and the outputs are left untouched.
class FarEnd : public ClientCore::VnControl::FarEndStreamDirectory {
public:
    bool findResourceInfo(const vn_guid&, bool* hasInfo,
                          VnControlMessages::ResourceInfo* out) override {
        if (!present) return false;
        *hasInfo = true;
        *out = info;
        return true;
    }
    bool present = false;
    VnControlMessages::ResourceInfo info{};
};

// The fixture's module runs without a worker thread: nothing that waits for the worker happens
// until a test calls runPass. Tests can therefore place several events in one pass or check the
// state between two passes.
class MediaSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(VnMessages::setBaseUri("http://vn.example/s")); }
    // Requests a test left unanswered time out, so that change objects
    // waiting for them end.
    void TearDown() override {
        // The loop walks a copy, so whatever a handler does when its time-out is delivered cannot
        // disturb the iteration. IQs sent without a handler are skipped because nothing waits for
        // them.
        const std::vector<XmppTesting::SentIq> sent = stream.sent();
        for (size_t i = 0; i < sent.size(); ++i)
            if (sent[i].handler && !sent[i].answered) stream.deliverTimeout(i);
        // The handler is a member of the fixture, so it is taken off the stream here, before the
        // members are destroyed.
        if (registration) stream.unregisterIqRequestHandler(registration);
    }

    // Sessions made here share the same parameters, bridge address, owner and factory; the module,
    // stream and GUID can vary, which is what the lookup tests need.
    MediaSessionInterface* make(MediaSessionModule& m, XmppTesting::FakeStream* on = nullptr,
                                const char* guid = kSession) {
        MediaSessionParameters p;
        p.transmitBandwidth = 1000000;
        p.receiveBandwidth = 2000000;
        p.clientName = "desko";
        p.clientVersion = "1.0";
        return m.findOrCreateMediaSession(p, guidOf(guid), on ? on : &stream, kBridge, &farEnd,
                                          &owner, &factory, 0);
    }
    MediaSessionInterface* make() { return make(module); }

    // Reports the end of gathering for the audio and video RTP sessions numbered n in the factory.
    // It only queues the events; the offer is made by the next pass.
    void gatherBoth(size_t n = 0) {
        factory.audioRtp(n)->owner->candidateGatheringComplete(factory.audioRtp(n));
        factory.videoRtp(n)->owner->candidateGatheringComplete(factory.videoRtp(n));
    }
    std::vector<std::string> elements() {
        std::vector<std::string> names;
        for (const XmppTesting::SentIq& iq : stream.sent()) names.push_back(elementOf(iq));
        return names;
    }
    size_t countSent(const std::string& element) {
        size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const std::string& e : elements()) n += e == element;
        return n;
    }
    // Index of the last sent IQ of element, or -1.
    int lastSent(const std::string& element) {
        const std::vector<std::string> names = elements();
        // The index is tested before it is decremented, so the loop visits size - 1 down to 0 and
        // an empty list ends at once without wrapping the unsigned counter.
        for (size_t i = names.size(); i-- > 0;)
            if (names[i] == element) return static_cast<int>(i);
        return -1;
    }
    std::string answerPayload(const char* guid = kSession, bool withDescription = true) {
        // Without a description the answer is written with a null pointer, which is how the
        // bridge's answer lacking media is made. The description belongs to this function and is
        // destroyed after the text has been written.
        SessionDescription* d =
            withDescription ? factory.createSessionDescription(nullptr, 0, nullptr, 0) : nullptr;
        FixedTextBuffer<16384> text;
        VnMediaMessages::SessionAnswer answer{guidOf(guid), d};
        VnMediaMessages::writeSessionAnswer(text, answer);
        SessionDescription::destroy(d);
        return std::string(text.text(), text.usedLength());
    }
    // A request from the bridge (or from `from`); the answer the handler sent.
    XmppTesting::SentIq bridgeSays(const std::string& payload, const std::string& from = kBridge) {
        // The handler replies before deliverRequest returns, so exactly one more IQ is expected
        // and the last one is the reply. Do not use this while a worker thread may be sending on
        // the same stream, or the count and the last entry can belong to something else.
        const size_t before = stream.sent().size();
        EXPECT_TRUE(
            stream.deliverRequest(from, "alice@vn.example/desko", "req1", Xmpp::IQ_SET, payload));
        const std::vector<XmppTesting::SentIq> sent = stream.sent();
        EXPECT_EQ(before + 1, sent.size());
        return sent.empty() ? XmppTesting::SentIq{} : sent.back();
    }
    std::string dump() {
        FixedTextBuffer<32768> text;
        module.dumpMediaSessions(&text, &factory);
        return std::string(text.text(), text.usedLength());
    }
    // Offer answered by the bridge and the result of the offer delivered.
    void answered(MediaSessionInterface*) {
        // Brings a new session to the connected signalling state. The answer is delivered before
        // the offer's own result, and a single pass then handles both; anything already waiting,
        // such as an advertisement, may go out in that pass.
        gatherBoth();
        module.runPass();
        // A failed assertion here leaves only this helper, not the calling test. It also means
        // that the helper suits a session which has not made an offer yet.
        ASSERT_EQ(1u, countSent("sessionOffer"));
        bridgeSays(answerPayload());
        stream.deliverResult(static_cast<size_t>(lastSent("sessionOffer")));
        module.runPass();
    }

    // The order of these members matters: they are destroyed in reverse, so the handler goes
    // before the module, and the module before the owner, factory and stream it works with.
    XmppTesting::FakeStream stream;
    FakeMediaFactory factory;
    RecordingOwner owner;
    FarEnd farEnd;
    // The last argument is false so that no worker thread is started; the threaded test makes a
    // module of its own with true.
    MediaSessionModule module{true, true, false};
    MediaMessageHandler handler{&stream, &module};
    Xmpp::IqHandlerRegistration* registration =
        stream.registerIqRequestHandler(&handler, VnMessages::mediaNamespace().text);
};

// A session is identified by its GUID together with its stream. The same pair returns the existing
// object, while the same GUID on another stream makes a second session with its own change object.
TEST_F(MediaSessionTest, FindOrCreateKeysByGuidAndStream) {
    MediaSessionInterface* first = make();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, make());
    XmppTesting::FakeStream other;
    MediaSessionInterface* second = make(module, &other);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    EXPECT_EQ(2u, module.sessionCount());
    EXPECT_EQ(2u, module.changeObjectCount());
    // Three objects per session plus two RTP sessions; the extended video
    // sends content, received video goes to bitmaps.
    EXPECT_EQ(10, factory.live);
    // The factory numbers video sessions in order of creation: index 0 is the main video and index
    // 1 the extended video.
    EXPECT_TRUE(factory.video[1]->sendContent);
    EXPECT_FALSE(factory.video[0]->directOutput);
    // No request is outstanding on either stream, so each change object can end together with its
    // session and the counts drop to zero at once.
    second->destroy(false);
    first->destroy(false);
    EXPECT_EQ(0, factory.live);
    EXPECT_EQ(0u, module.changeObjectCount());
}

// The video RTP session carries the session's bandwidths and probes the
// path; the audio one is made with the defaults.
TEST_F(MediaSessionTest, TheVideoRtpSessionIsMadeWithTheSessionsBandwidths) {
    ASSERT_NE(nullptr, make());
    // The parameters are read from what the factory was handed, so this checks the request for an
    // RTP session and not what a real one would do with it.
    const ClientCore::Media::RtpSessionParameters& audio = factory.audioRtp()->parameters;
    const ClientCore::Media::RtpSessionParameters& video = factory.videoRtp()->parameters;
    EXPECT_FALSE(audio.video);
    EXPECT_FALSE(audio.estimateBandwidth);
    EXPECT_EQ(0u, audio.transmitBandwidth);
    EXPECT_EQ(0u, audio.receiveBandwidth);
    EXPECT_TRUE(video.video);
    EXPECT_TRUE(video.estimateBandwidth);
    EXPECT_EQ(1000000u, video.transmitBandwidth);
    EXPECT_EQ(2000000u, video.receiveBandwidth);
    // Both RTP sessions ask for ICE and are given no socket.
    for (const ClientCore::Media::RtpSessionParameters* p : {&audio, &video}) {
        EXPECT_TRUE(p->useIce);
        EXPECT_EQ(nullptr, p->mediaSocket);
    }
}

// The failure comes in the middle of construction, so what was already made must be undone: no
// session may stay registered and the factory's count of live objects must return to zero.
TEST_F(MediaSessionTest, ConstructionFailureLeavesNothing) {
    factory.failRtpSessionAt = 1;
    EXPECT_EQ(nullptr, make());
    EXPECT_EQ(0u, module.sessionCount());
    EXPECT_EQ(0u, module.changeObjectCount());
    EXPECT_EQ(0, factory.live);
}

TEST_F(MediaSessionTest, BothGatheringsInOnePassMakeExactlyOneOffer) {
    MediaSessionInterface* session = make();
    // These calls only leave a note for the worker. The repeated audio event merges with the
    // first, and since both kinds are complete when the pass runs, one offer covers them.
    factory.audioRtp()->owner->candidateGatheringComplete(factory.audioRtp());
    factory.audioRtp()->owner->candidateGatheringComplete(factory.audioRtp());  // collapses
    factory.videoRtp()->owner->candidateGatheringComplete(factory.videoRtp());
    EXPECT_TRUE(module.runPass());
    // The first pass took everything that was waiting, so the second reports that it had nothing
    // to do.
    EXPECT_FALSE(module.runPass());
    ASSERT_EQ(std::vector<std::string>{"sessionOffer"}, elements());
    const XmppTesting::SentIq offer = stream.sent()[0];
    EXPECT_EQ(kBridge, offer.to);
    EXPECT_EQ(Xmpp::IQ_SET, offer.type);
    EXPECT_NE(std::string::npos, offer.payload.find("resource=\"" + std::string(kSession)));
    EXPECT_NE(std::string::npos, offer.payload.find("<sessionDescription>"));
    EXPECT_NE(std::string::npos, offer.payload.find("name=\"desko\" version=\"1.0\""));
    // The local description was applied once, to two RTP sessions: audio and video.
    EXPECT_EQ(1u, factory.log.count("applyLocal 2"));
    session->destroy(false);
    // The offer was still unanswered when the session was destroyed; its result lets the change
    // object that waited for it end.
    stream.deliverResult(0);
}

// With one offer in flight, a new gathering is remembered and not sent. The restart followed by a
// completion asks for a second offer, which leaves only after the first has its result.
TEST_F(MediaSessionTest, AGatheringWhileAnOfferIsOutstandingWaitsForItsResult) {
    MediaSessionInterface* session = make();
    gatherBoth();
    module.runPass();
    factory.videoRtp()->owner->candidateGatheringRestart(factory.videoRtp());
    module.runPass();
    factory.videoRtp()->owner->candidateGatheringComplete(factory.videoRtp());
    module.runPass();
    EXPECT_EQ(1u, countSent("sessionOffer"));
    // The dump shows the state between the two offers: one sent, no response yet and one waiting
    // to follow.
    EXPECT_NE(std::string::npos, dump().find("Session offers sent 1 response 0, pending 1"));
    stream.deliverResult(0);
    module.runPass();
    EXPECT_EQ(2u, countSent("sessionOffer"));
    // The second offer has index 1 because nothing else has been sent on this stream.
    stream.deliverResult(1);
    module.runPass();
    session->destroy(false);
}

// The error and the bridge's answer are both waiting when the pass runs. The answer proves that
// the offer arrived, so it is applied and the failure is not passed to the owner.
TEST_F(MediaSessionTest, AnAnswerOutranksAnOfferFailureInOneSnapshot) {
    MediaSessionInterface* session = make();
    gatherBoth();
    module.runPass();
    // The error is delivered first on purpose: the outcome must follow from priority within the
    // pass and not from the order of arrival.
    stream.deliverError(0, Xmpp::STANZA_ERROR_INTERNAL_SERVER_ERROR);
    EXPECT_EQ(Xmpp::IQ_RESULT, bridgeSays(answerPayload()).type);
    module.runPass();
    EXPECT_TRUE(owner.events.empty());
    EXPECT_EQ(1u, factory.log.count("applyRemote 2"));
    EXPECT_NE(std::string::npos, dump().find("Session answers received 1"));
    session->destroy(false);
}

// Advertised content is held back until the bridge has answered the offer. After that one
// advertisement may be in flight, and a change made meanwhile is kept until its result comes in.
TEST_F(MediaSessionTest, PendingAdvertisementGoesOutWithTheAnswerAndAfterEachResult) {
    MediaSessionInterface* session = make();
    EXPECT_TRUE(session->advertiseStreams(true, true, false));
    EXPECT_TRUE(session->advertiseStreams(true, true, false));  // no change
    answered(session);
    // Two identical calls were made before the answer, yet one advertisement goes out: the second
    // call changed nothing.
    ASSERT_EQ(1u, countSent("streamAdvertisement"));
    const int first = lastSent("streamAdvertisement");
    // Outstanding: a new content waits as pending.
    session->advertiseStreams(true, true, true);
    EXPECT_EQ(1u, countSent("streamAdvertisement"));
    stream.deliverResult(static_cast<size_t>(first));
    // The result alone sends nothing; the pass that handles it sees the waiting content and sends
    // it.
    module.runPass();
    ASSERT_EQ(2u, countSent("streamAdvertisement"));
    const std::string latest =
        stream.sent()[static_cast<size_t>(lastSent("streamAdvertisement"))].payload;
    // The second advertisement carries the latest content, so the extended video added while the
    // first was in flight must appear in it.
    EXPECT_FALSE(advertisedGuid(latest, "extendedVideo").empty());
    stream.deliverResult(static_cast<size_t>(lastSent("streamAdvertisement")));
    module.runPass();
    session->destroy(false);
}

// An answer that lacks a description is still applied, as none, to both RTP sessions. It does not
// open the way for the advertisement, which stays unsent.
TEST_F(MediaSessionTest, AnAnswerWithoutADescriptionLeavesPendingContentWaiting) {
    MediaSessionInterface* session = make();
    session->advertiseStreams(true, false, false);
    gatherBoth();
    module.runPass();
    bridgeSays(answerPayload(kSession, false));
    module.runPass();
    EXPECT_EQ(0u, countSent("streamAdvertisement"));
    EXPECT_EQ(1u, factory.log.count("applyRemote none 2"));
    // Index 0 is the offer; the reply to the bridge's request took index 1.
    stream.deliverResult(0);
    module.runPass();
    session->destroy(false);
}

TEST_F(MediaSessionTest, DestroyWithTwoRequestsOutstandingKeepsTheChangeObjectForTheirResults) {
    MediaSessionInterface* session = make();
    session->advertiseStreams(true, true, false);
    answered(session);
    const int advertisement = lastSent("streamAdvertisement");
    // The session knows nothing of this GUID from the far end, as the directory is empty, and
    // still sends the selection.
    const StreamRequest wanted{guidOf("11111111-2222-3333-4444-555555555555"), 640, 360, 1};
    // The selection leaves during this call, with no pass needed, so it is outstanding together
    // with the advertisement sent by answered. No display handles are asked for here.
    session->selectStreams(&wanted, nullptr, 1);
    const int selection = lastSent("streamSelection");
    ASSERT_GE(advertisement, 0);
    ASSERT_GE(selection, 0);
    EXPECT_NE(std::string::npos, dump().find("Change object awaiting 2 responses"));
    // With true the session says goodbye to the bridge. It is gone when the call returns, although
    // two requests still await their replies.
    session->destroy(true);
    // The close is an offer without a description.
    const XmppTesting::SentIq close = stream.sent().back();
    EXPECT_EQ("sessionOffer", elementOf(close));
    EXPECT_EQ(std::string::npos, close.payload.find("sessionDescription"));
    // The session and its media objects are no longer counted, even though the change object lives
    // on by itself until both results are in.
    EXPECT_NE(std::string::npos, dump().find("Num media sessions 0; num changes objects 0"));
    EXPECT_EQ(0, factory.live);
    // A bridge request no longer finds the session.
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, bridgeSays(answerPayload()).errorCondition);
    // The first result leaves it waiting, the time-out of the second ends it
    // (the sanitizer reports a leak or a use after free otherwise).
    EXPECT_TRUE(stream.deliverResult(static_cast<size_t>(advertisement)));
    EXPECT_TRUE(stream.deliverTimeout(static_cast<size_t>(selection)));
    // The late replies must not queue any work for the session that no longer exists.
    EXPECT_FALSE(module.runPass());
}

// The rows run in turn against one live session. A request is accepted only when its GUID and its
// sender both match the session; a wrong sender gets the same "item not found" as an unknown GUID.
TEST_F(MediaSessionTest, HandlerAnswersEachKindOfRequest) {
    MediaSessionInterface* session = make();
    const std::string ns = VnMessages::mediaNamespace().text;
    struct Row {
        const char* name;
        std::string payload;
        std::string from;
        uint32_t type;
        uint32_t condition;
    } rows[] = {
        {"answer for a live session", answerPayload(), kBridge, Xmpp::IQ_RESULT, 0},
        {"answer from another address", answerPayload(), "mallory@vn.example/x", Xmpp::IQ_ERROR,
         Xmpp::STANZA_ERROR_ITEM_NOT_FOUND},
        {"answer for an unknown session", answerPayload("99999999-8888-7777-6666-555555555555"),
         kBridge, Xmpp::IQ_ERROR, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND},
        {"answer whose resource is not a GUID",
         "<sessionAnswer xmlns=\"" + ns + "\" resource=\"nope\"/>", kBridge, Xmpp::IQ_ERROR,
         Xmpp::STANZA_ERROR_BAD_REQUEST},
        {"media failure", "<sessionMediaFailure xmlns=\"" + ns + "\" guid=\"" + kSession + "\"/>",
         kBridge, Xmpp::IQ_RESULT, 0},
        {"media failure from another address",
         "<sessionMediaFailure xmlns=\"" + ns + "\" guid=\"" + kSession + "\"/>",
         "bridge.elsewhere.example", Xmpp::IQ_ERROR, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND},
        {"selection", "<streamSelection xmlns=\"" + ns + "\" source=\"" + kSession + "\"/>",
         kBridge, Xmpp::IQ_RESULT, 0},
        {"selection from another address",
         "<streamSelection xmlns=\"" + ns + "\" source=\"" + kSession + "\"/>",
         "alice@vn.example/other", Xmpp::IQ_ERROR, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND},
        {"configuration", "<streamConfiguration xmlns=\"" + ns + "\" source=\"" + kSession + "\"/>",
         kBridge, Xmpp::IQ_ERROR, Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED},
        {"advertisement",
         "<streamAdvertisement xmlns=\"" + ns + "\" destination=\"" + kSession + "\"/>", kBridge,
         Xmpp::IQ_ERROR, Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED},
    };
    for (const Row& row : rows) {
        const XmppTesting::SentIq reply = bridgeSays(row.payload, row.from);
        EXPECT_EQ(row.type, reply.type) << row.name;
        // Replies of type result carry no error, which the rows express as condition 0.
        EXPECT_EQ(row.condition, reply.errorCondition) << row.name;
        // The reply goes back to whoever asked, with the ID of the request, even when the sender
        // is not the bridge.
        EXPECT_EQ(row.from, reply.to) << row.name;
        EXPECT_EQ("req1", reply.id) << row.name;
    }
    // Only the bridge's answer was applied; the bridge's media failure comes
    // after it in priority and waits for its own pass.
    module.runPass();
    EXPECT_EQ(1u, factory.log.count("applyRemote 2"));
    session->destroy(false);
}

// The selection names streams by the GUIDs from the session's own advertisement, so that
// advertisement must have been sent before a selection can be built.
TEST_F(MediaSessionTest, BridgeSelectionProgramsTheTransmitters) {
    MediaSessionInterface* session = make();
    // All three streams are offered, so that a transmitter left off in a row is off because the
    // bridge did not select it.
    session->advertiseStreams(true, true, true);
    answered(session);
    const std::string advertisement =
        stream.sent()[static_cast<size_t>(lastSent("streamAdvertisement"))].payload;
    const std::string audio = advertisedGuid(advertisement, "mainAudio");
    const std::string video = advertisedGuid(advertisement, "mainVideo");
    // Guards against an advertisement in which the type was not found, since an empty GUID would
    // make the rows below meaningless.
    ASSERT_EQ(36u, audio.size());
    const std::string ns = VnMessages::mediaNamespace().text;
    auto selection = [&](const std::string& streams) {
        return "<streamSelection xmlns=\"" + ns + "\" source=\"" + kSession + "\"><streams>" +
               streams + "</streams></streamSelection>";
    };
    struct Row {
        const char* name;
        std::string streams;
        bool accept;
        // A selected stream with multiplex ID 0 is simply switched on, one with another ID is
        // switched on with that ID, and a stream that was not selected is switched off.
        std::vector<std::string> expected;  // transmitter calls, in order
    } rows[] = {
        {"audio with multiplex ID 0",
         "<stream guid=\"" + audio + "\" multiplexId=\"0\"/>",
         true,
         {"audioTx setSend 1", "mainVideoTx setSend 0", "extendedVideoTx setSend 0"}},
        {"audio with 7, video with 8",
         "<stream guid=\"" + audio + "\" multiplexId=\"7\"/><stream guid=\"" + video +
             "\" multiplexId=\"8\"/>",
         true,
         {"audioTx sendWithMultiplexId 7", "mainVideoTx sendWithMultiplexId 8",
          "extendedVideoTx setSend 0"}},
        {"refused by the owner", "<stream guid=\"" + audio + "\" multiplexId=\"3\"/>", false, {}},
    };
    // Counts the refused selection too: the session received it, though it did not act on it.
    uint32_t received = 0;
    for (const Row& row : rows) {
        owner.acceptSelection = row.accept;
        // Each row must see its own calls only, so what the previous selection left in the log is
        // dropped.
        factory.log.clear();
        EXPECT_EQ(Xmpp::IQ_RESULT, bridgeSays(selection(row.streams)).type) << row.name;
        module.runPass();
        ++received;
        std::vector<std::string> tx;
        // Keeps the transmitter calls and leaves out the other lines of the log; the order is kept
        // because the rows compare whole sequences.
        for (const std::string& line : factory.log.lines())
            if (line.find("Tx ") != std::string::npos) tx.push_back(line);
        EXPECT_EQ(row.expected, tx) << row.name;
        // The line break at the end of the searched text keeps a count such as 1 from matching 10
        // or 12.
        EXPECT_NE(std::string::npos,
                  dump().find("Selections received " + std::to_string(received) + "\n"))
            << row.name;
    }
    // The letters stand for audio, main video and extended video, so "a--" is the first row and
    // "am-" the second.
    EXPECT_EQ("selected a--", owner.events[0]);
    EXPECT_EQ("selected am-", owner.events[1]);
    session->destroy(false);
}

// A session asked for the content's sound makes a third RTP session with
// an audio session on it that sends the machine's sound (never the
// microphone, and with no handler for the microphone's state); the offer
// waits for all three gatherings, names both audio sessions, main first,
// and applies descriptions to the three RTP sessions; the content's sound
// goes out exactly while the bridge selects the presentation. A content-only
// session never makes it.
TEST_F(MediaSessionTest, TheContentsSoundHasAStreamOfItsOwnSentWithThePresentation) {
    MediaSessionParameters p;
    p.contentSound = true;
    p.contentOnly = true;
    // The content-only session gets its own factory, so the indexes in the fixture's factory still
    // start at the session tested afterwards.
    FakeMediaFactory device;
    MediaSessionInterface* contentOnly =
        module.findOrCreateMediaSession(p, guidOf("11111111-2222-4333-8444-555555555555"), &stream,
                                        kBridge, &farEnd, &owner, &device, 0);
    ASSERT_NE(nullptr, contentOnly);
    // Two RTP sessions and one audio session: contentSound was asked for as well, but contentOnly
    // prevails.
    EXPECT_EQ(2u, device.rtp.size());
    EXPECT_EQ(1u, device.audio.size());
    contentOnly->destroy(false);

    p.contentOnly = false;
    MediaSessionInterface* session = module.findOrCreateMediaSession(
        p, guidOf(kSession), &stream, kBridge, &farEnd, &owner, &factory, 0);
    ASSERT_NE(nullptr, session);
    // The third RTP session carries the content's sound, and its audio session is the one at index
    // 1.
    ASSERT_EQ(3u, factory.rtp.size());
    ASSERT_EQ(2u, factory.audio.size());
    EXPECT_FALSE(factory.contentAudioRtp()->parameters.video);
    // Mute reports from this audio session would say nothing about the microphone, so nobody
    // listens to them.
    EXPECT_EQ(nullptr, factory.audio[1]->handler);
    EXPECT_EQ(1u, factory.log.count("contentAudioTx sendShareSound"));
    EXPECT_EQ(0u, factory.log.count("audioTx sendShareSound"));

    session->advertiseStreams(true, true, true);
    // This helper completes the audio and main video RTP sessions only; the third is left open to
    // show that the offer waits for it.
    gatherBoth();
    module.runPass();
    EXPECT_EQ(0u, countSent("sessionOffer")) << "the content sound's candidates are missing";
    factory.contentAudioRtp()->owner->candidateGatheringComplete(factory.contentAudioRtp());
    module.runPass();
    ASSERT_EQ(1u, countSent("sessionOffer"));
    EXPECT_EQ(1u, factory.log.count("applyLocal 3"));
    bridgeSays(answerPayload());
    stream.deliverResult(static_cast<size_t>(lastSent("sessionOffer")));
    module.runPass();
    // The answer's description reaches all three RTP sessions, just as the local one did.
    EXPECT_EQ(1u, factory.log.count("applyRemote 3"));

    const std::string advertisement =
        stream.sent()[static_cast<size_t>(lastSent("streamAdvertisement"))].payload;
    const std::string audio = advertisedGuid(advertisement, "mainAudio");
    const std::string presentation = advertisedGuid(advertisement, "extendedVideo");
    ASSERT_EQ(36u, presentation.size());
    const std::string ns = VnMessages::mediaNamespace().text;
    auto selection = [&](const std::string& streams) {
        return "<streamSelection xmlns=\"" + ns + "\" source=\"" + kSession + "\"><streams>" +
               streams + "</streams></streamSelection>";
    };
    // Only lines that begin with the prefix are taken, so the calls of the main audio and video
    // transmitters do not get in the way of the comparison.
    auto contentSoundSends = [&]() {
        std::vector<std::string> sends;
        for (const std::string& line : factory.log.lines())
            if (line.rfind("contentAudioTx setSend", 0) == 0) sends.push_back(line);
        return sends;
    };
    // The order of the rows matters: the second shows that sound which is already going out stops
    // when the bridge drops the presentation from its selection.
    struct Row {
        const char* name;
        std::string streams;
        std::vector<std::string> expected;
    } rows[] = {
        {"the presentation selected",
         "<stream guid=\"" + audio + "\" multiplexId=\"7\"/><stream guid=\"" + presentation +
             "\" multiplexId=\"9\"/>",
         {"contentAudioTx setSend 1"}},
        {"audio alone",
         "<stream guid=\"" + audio + "\" multiplexId=\"7\"/>",
         {"contentAudioTx setSend 0"}},
    };
    for (const Row& row : rows) {
        factory.log.clear();
        EXPECT_EQ(Xmpp::IQ_RESULT, bridgeSays(selection(row.streams)).type) << row.name;
        module.runPass();
        EXPECT_EQ(row.expected, contentSoundSends()) << row.name;
    }
    factory.log.clear();
    // Withdrawing the presentation stops its sound during this call; no pass and no new selection
    // from the bridge is needed.
    session->advertiseStreams(true, true, false);  // the share ends
    EXPECT_EQ(std::vector<std::string>{"contentAudioTx setSend 0"}, contentSoundSends());
    EXPECT_NE(std::string::npos, dump().find("Content sound session\n"));
    factory.log.clear();
    session->destroy(false);
    EXPECT_EQ(1u, factory.log.count("contentAudio destroyed"));
    EXPECT_EQ(0, factory.live);
}

// The three RTP sessions of a session with the content's sound may all
// finish gathering before the worker's pass: none of the events is lost.
TEST_F(MediaSessionTest, ThreeGatheringsInOnePassMakeExactlyOneOffer) {
    // The remaining parameters keep their defaults, as this test looks only at the number of
    // offers.
    MediaSessionParameters p;
    p.contentSound = true;
    MediaSessionInterface* session = module.findOrCreateMediaSession(
        p, guidOf(kSession), &stream, kBridge, &farEnd, &owner, &factory, 0);
    ASSERT_NE(nullptr, session);
    // The three events differ only in the RTP session they name, and they must be kept apart until
    // the pass. Losing one would leave the session waiting for candidates, with no offer sent.
    for (MediaTesting::FakeRtp* rtp :
         {factory.audioRtp(), factory.videoRtp(), factory.contentAudioRtp()})
        rtp->owner->candidateGatheringComplete(rtp);
    EXPECT_TRUE(module.runPass());
    EXPECT_EQ(1u, countSent("sessionOffer"));
    EXPECT_EQ(1u, factory.log.count("applyLocal 3"));
    session->destroy(false);
    stream.deliverResult(0);
}

// The audio transmitter is tried first, and when it accepts the digits nothing goes to the bridge.
// When it refuses them, the same digits travel in an IQ.
TEST_F(MediaSessionTest, DtmfFallsBackToTheBridgeWhenTheMediaCannotCarryIt) {
    MediaSessionInterface* session = make();
    session->sendDtmf("123#");
    EXPECT_EQ(1u, factory.log.count("audioTx sendDtmf 123#"));
    EXPECT_TRUE(stream.sent().empty());
    factory.audio[0]->tx.acceptDtmf = false;
    // The text is made longer than a DTMF message holds: of the 200 digits 127 are sent.
    const std::string many(200, '5');
    session->sendDtmf(many.c_str());
    ASSERT_EQ(std::vector<std::string>{"dtmfData"}, elements());
    const XmppTesting::SentIq dtmf = stream.sent()[0];
    EXPECT_EQ(nullptr, dtmf.handler);
    // The closing bracket before the digits and the end tag after them pin the length to exactly
    // 127; a longer run would not match.
    EXPECT_NE(std::string::npos, dtmf.payload.find(">" + std::string(127, '5') + "</dtmfData>"));
    // Whatever lock was taken on the media factory must have been released on both routes.
    EXPECT_EQ(0, factory.locks);
    session->destroy(false);
}

TEST_F(MediaSessionTest, SelectionKeepsThreeStreamsAndHandsEachDisplayItsHandle) {
    const vn_guid audio = guidOf("aaaaaaaa-0000-0000-0000-000000000001");
    const vn_guid main = guidOf("aaaaaaaa-0000-0000-0000-000000000002");
    const vn_guid extended = guidOf("aaaaaaaa-0000-0000-0000-000000000003");
    // From here on the session can tell from the directory which GUID is audio, main video or
    // extended video, and so which receiver a request belongs to.
    farEnd.present = true;
    farEnd.info.mainAudio.streamGuid = audio;
    farEnd.info.mainVideo.streamGuid = main;
    farEnd.info.mainVideo.controlMuxIdPresent = true;
    farEnd.info.mainVideo.controlMuxId = 9;
    farEnd.info.extendedVideo.streamGuid = extended;
    MediaSessionInterface* session = make();
    // Sixteen displays showing the two video streams, then the audio.
    std::vector<StreamRequest> requests;
    // Even positions ask for the main video and odd ones for the extended video, eight displays
    // each. The seventeen requests thus name just three streams.
    for (int i = 0; i < 16; ++i)
        requests.push_back(StreamRequest{i % 2 ? extended : main, 320, 180, 1});
    requests.push_back(StreamRequest{audio, 0, 0, 0});
    // Filled with 77 so that the 0 expected for the audio entry shows that the call wrote it.
    std::vector<uint32_t> handles(requests.size(), 77);
    factory.log.clear();
    EXPECT_TRUE(session->selectStreams(requests.data(), handles.data(),
                                       static_cast<uint32_t>(requests.size())));
    EXPECT_EQ(100u, handles[0]);  // main video session's handle
    EXPECT_EQ(101u, handles[1]);  // extended video session's
    // Position 14 is even, so a later display of the main video gets the same handle as position
    // 0.
    EXPECT_EQ(100u, handles[14]);
    EXPECT_EQ(0u, handles[16]);  // audio has no display handle
    // Each receiver is programmed once, however many displays show its stream. The multiplex IDs
    // follow the kind of stream: 1 for audio, 2 for main video and 3 for extended video.
    EXPECT_EQ(1u, factory.log.count("mainVideoRx setMultiplexId 2"));
    // The control ID comes from the far end's information, where it is marked as present for the
    // main video.
    EXPECT_EQ(1u, factory.log.count("mainVideoRx setControlMuxId 9"));
    EXPECT_EQ(1u, factory.log.count("extendedVideoRx setMultiplexId 3"));
    EXPECT_EQ(1u, factory.log.count("audioRx setMultiplexId 1"));
    EXPECT_TRUE(session->isKnownStream(extended));
    const std::string text = dump();
    // Video streams are listed with the size that was asked for, while the audio entry ends right
    // after its multiplex ID.
    EXPECT_NE(std::string::npos, text.find(guidText(main) + " with multiplexId 2 @ 320x180"));
    EXPECT_NE(std::string::npos, text.find(guidText(audio) + " with multiplexId 1\n"));
    session->destroy(false);
}

// A time-out must free its kind of request. If the kind still counted as outstanding, later
// content would wait for a reply that never comes.
TEST_F(MediaSessionTest, TimedOutRequestsAreRetriedNotFrozen) {
    MediaSessionInterface* session = make();
    session->advertiseStreams(true, false, false);
    answered(session);
    ASSERT_EQ(1u, countSent("streamAdvertisement"));
    stream.deliverTimeout(static_cast<size_t>(lastSent("streamAdvertisement")));
    module.runPass();
    // The content has not changed since the first advertisement; the second one is the retry.
    EXPECT_EQ(2u, countSent("streamAdvertisement"));
    // The retries stop after a few time-outs in a row.
    for (int i = 0; i < 5; ++i) {
        // Together with the time-out above, six are delivered. The loop must go on past
        // kMaxTimeoutRetries for the check below to show that the retries stop, so lengthen it if
        // that limit is raised to six or more.
        stream.deliverTimeout(static_cast<size_t>(lastSent("streamAdvertisement")));
        module.runPass();
    }
    // The first advertisement plus its retries; the time-outs delivered after the limit added
    // none.
    EXPECT_EQ(1u + ClientCore::VnControl::kMaxTimeoutRetries, countSent("streamAdvertisement"));
    // A new content still goes out at once: the kind is idle.
    session->advertiseStreams(true, true, false);
    // One more than before, sent during the call itself and without a pass.
    EXPECT_EQ(2u + ClientCore::VnControl::kMaxTimeoutRetries, countSent("streamAdvertisement"));
    stream.deliverResult(static_cast<size_t>(lastSent("streamAdvertisement")));

    // An offer that timed out is reported and does not block the next one
    // or the status.
    session->reoffer();
    stream.deliverTimeout(static_cast<size_t>(lastSent("sessionOffer")));
    module.runPass();
    // A time-out reaches the owner as code 1. Unlike an advertisement, the offer is not repeated
    // by itself; reoffer makes the next one.
    EXPECT_EQ("failed 1", owner.events.back());
    // The count is taken as a starting point because the test is concerned with the one status
    // that follows the failed offer.
    const size_t statuses = countSent("sessionStatus");
    factory.audio[0]->handler->microphoneMuted(true);
    module.runPass();
    EXPECT_EQ(statuses + 1, countSent("sessionStatus"));
    session->reoffer();
    // The three are the offer made by answered, the one that timed out and this one.
    EXPECT_EQ(3u, countSent("sessionOffer"));
    stream.deliverResult(static_cast<size_t>(lastSent("sessionOffer")));
    module.runPass();
    session->destroy(false);
}

// A payload that does not fit must not leave as cut-off XML. The send is dropped, the message
// names the element, and the failure takes the same way to the owner as that of an offer which was
// sent.
TEST_F(MediaSessionTest, AnOfferTooLongForItsBufferIsRefusedNotCut) {
    factory.descriptionMedia = 64;
    MediaSessionInterface* session = make();
    gatherBoth();
    ::testing::internal::CaptureStdout();
    // The offer is written during this pass, so the message about its length is printed here and
    // the capture has to be open around it.
    module.runPass();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(stream.sent().empty());
    EXPECT_NE(std::string::npos, printed.find("sessionOffer"));
    // The failure found in the previous pass is queued like any other change, so the owner hears
    // of it in this one.
    module.runPass();
    EXPECT_EQ(std::vector<std::string>{"failed 1"}, owner.events);
    // Nothing is outstanding: a smaller offer goes out at once.
    EXPECT_NE(std::string::npos, dump().find("Session offers sent 0 response 0, pending 0"));
    // With two media the description fits again, and the offer that follows shows that the refused
    // one left nothing marked as outstanding.
    factory.descriptionMedia = 2;
    session->reoffer();
    EXPECT_EQ(1u, countSent("sessionOffer"));
    stream.deliverResult(0);
    module.runPass();
    session->destroy(false);
}

TEST_F(MediaSessionTest, StatusGoesOutOnlyWhenEveryOfferIsAnswered) {
    MediaSessionInterface* session = make();
    // Mute changes made before any offer exists are not sent on their own, as the bridge has not
    // heard of the session yet.
    factory.audio[0]->handler->microphoneMuted(true);
    factory.audio[0]->handler->microphoneMuted(false);
    module.runPass();
    gatherBoth();
    module.runPass();
    // The offer is now in flight, so this change waits too and must not be lost.
    factory.audio[0]->handler->microphoneMuted(true);
    module.runPass();
    EXPECT_EQ(0u, countSent("sessionStatus"));
    stream.deliverResult(0);
    module.runPass();
    // The offer's result sends the status that waited.
    ASSERT_EQ(1u, countSent("sessionStatus"));
    EXPECT_NE(std::string::npos,
              stream.sent()[static_cast<size_t>(lastSent("sessionStatus"))].payload.find(
                  "<audioMuted />"));
    // Video unmute asks for one intra frame; a second unmute does nothing.
    factory.video[0]->handler->cameraMuted(true);
    // The camera's mute change is sent as the second status, because no offer is outstanding any
    // more.
    module.runPass();
    factory.video[0]->handler->cameraMuted(false);
    module.runPass();
    factory.video[0]->handler->cameraMuted(false);
    module.runPass();
    // The one request belongs to the change from muted to unmuted; repeating the unmuted state is
    // not a change.
    EXPECT_EQ(1u, factory.log.count("mainVideoTx requestIntraFrame"));
    // One status for the microphone, one for the camera going off and one for it coming back; the
    // repeated unmute adds none.
    EXPECT_EQ(3u, countSent("sessionStatus"));
    session->destroy(false);
}

// Lip sync data of one RTP session is handed to the other one by the next pass. Data that comes in
// before the pass has to be held, and the room for it is limited.
TEST_F(MediaSessionTest, LipSyncCrossesToTheSiblingAndAThirdDatumIsDropped) {
    MediaSessionInterface* session = make();
    // The content does not matter here: the lengths 10, 4 and 6 tell the three data apart in the
    // log.
    const uint8_t data[10] = {};
    factory.audioRtp()->owner->lipSyncData(factory.audioRtp(), data, 10);
    // The RTP session passed as argument names the source, so this datum counts as the video's and
    // must arrive at the audio.
    factory.audioRtp()->owner->lipSyncData(factory.videoRtp(), data, 4);
    // The first two are still waiting for a pass when this one arrives, so it is dropped and they
    // are kept.
    factory.audioRtp()->owner->lipSyncData(factory.audioRtp(), data, 6);
    module.runPass();
    EXPECT_EQ(1u, factory.log.count("videoRtp lipSync 10"));
    EXPECT_EQ(1u, factory.log.count("audioRtp lipSync 4"));
    EXPECT_EQ(0u, factory.log.count("videoRtp lipSync 6"));
    // The owner is told once, when both audio and video have finished ICE; the repeated video
    // event must not produce a second "connected".
    factory.audioRtp()->owner->iceComplete(factory.audioRtp());
    factory.videoRtp()->owner->iceComplete(factory.videoRtp());
    factory.videoRtp()->owner->iceComplete(factory.videoRtp());
    module.runPass();
    EXPECT_EQ(std::vector<std::string>{"connected"}, owner.events);
    session->destroy(false);
}

// Stream b was never selected, so it is left out of the message while a is still configured.
TEST_F(MediaSessionTest, ConfigurationCarriesOnlySelectedStreams) {
    MediaSessionInterface* session = make();
    const vn_guid a = guidOf("bbbbbbbb-0000-0000-0000-000000000001");
    const vn_guid b = guidOf("bbbbbbbb-0000-0000-0000-000000000002");
    const StreamRequest selected{a, 320, 240, 1};
    session->selectStreams(&selected, nullptr, 1);
    answered(session);
    ASSERT_EQ(1u, countSent("streamSelection"));
    stream.deliverResult(static_cast<size_t>(lastSent("streamSelection")));
    module.runPass();
    const StreamRequest configure[2] = {{a, 1280, 720, 2}, {b, 640, 480, 1}};
    // False tells the caller that not all the streams were taken; the request for a has gone out
    // nevertheless.
    EXPECT_FALSE(session->configureStreams(configure, 2));
    ASSERT_EQ(1u, countSent("streamConfiguration"));
    const std::string payload =
        stream.sent()[static_cast<size_t>(lastSent("streamConfiguration"))].payload;
    EXPECT_NE(std::string::npos, payload.find(guidText(a)));
    EXPECT_EQ(std::string::npos, payload.find(guidText(b)));
    stream.deliverResult(static_cast<size_t>(lastSent("streamConfiguration")));
    module.runPass();
    session->destroy(false);
}

// The dump is compared piece by piece, and several pieces span more than one line, so the order of
// those lines is checked as well.
TEST_F(MediaSessionTest, DumpShowsTheStatisticsOfEachMediaObject) {
    MediaSessionInterface* session = make();
    MediaTesting::FakeTxAudio& audio = factory.audio[0]->tx;
    audio.hasStatistics = true;
    audio.statistics.enabled = true;
    audio.statistics.hasMultiplexId = true;
    audio.statistics.multiplexId = 7;
    // Shown in hexadecimal and padded with zeros to eight digits: 00000abc.
    audio.statistics.ssrc = 0xabc;
    std::strcpy(audio.statistics.codecName, "PCMU");
    audio.statistics.encryption = 1;
    // Shown in Kbps with one decimal that is cut and not rounded: 64250 gives 64.2.
    audio.statistics.bitRate = 64250;
    audio.statistics.packets = 999;
    // Counts the packets still missing after recovery; together with the 5 recovered ones they
    // make the 15 shown as dropped. The percentages are cut as well: 15 of 1010 is 1.48 and shows
    // as 1.4.
    audio.statistics.lost = 10;
    audio.statistics.recovered = 5;
    // The current loss is held in tenths of a percent, so 12 shows as 1.2%.
    audio.statistics.currentLoss = 12;
    MediaTesting::FakeTxVideo& video = factory.video[0]->tx;
    video.hasStatistics = true;  // disabled: one line, no video block
    const std::string text = dump();
    const char* expected[] = {
        "\tTx statistics:\n\t\tMultiplex ID\t\t7\n\t\tSSRC\t\t00000abc\n",
        "\t\tCodec\t\tPCMU\n",
        "\t\tEncryption\t\tOn\n",
        "\t\tBitrate\t\t64.2 Kbps\n",
        // dropped 15 of 999 + 10 + 1: 1.4 %; 10 lost after FEC: 0.9 %
        "\t\t\tDropped\t15\tLossPreFEC\tAvg  1.4%\tCur  1.2%\n",
        "\t\t\tRecovered\t5\tLossPostFEC\tAvg  0.9%\tCur  1.2%\n",
        "Video session: ",
        "\tTx statistics:\n\t\tDisabled\n\tRx statistics:\n",
        "Waiting for audio candidates\nWaiting for video candidates\n",
    };
    for (const char* line : expected) EXPECT_NE(std::string::npos, text.find(line)) << line;
    // The video transmitter is disabled, so its block stops after that one line and no resolution
    // is printed.
    EXPECT_EQ(std::string::npos, text.find("Resolution"));
    session->destroy(false);
}

TEST_F(MediaSessionTest, TheWorkerThreadAppliesChangesOnItsOwn) {
    // This module starts its own worker, so the test never calls runPass and has to wait for what
    // the worker sends.
    MediaSessionModule threaded(true, true, true);
    MediaMessageHandler threadedHandler(&stream, &threaded);
    // The fixture's handler leads to the fixture's module, which does not know this session. It is
    // taken off before the new handler registers for the same namespace.
    stream.unregisterIqRequestHandler(registration);
    registration =
        stream.registerIqRequestHandler(&threadedHandler, VnMessages::mediaNamespace().text);
    MediaSessionInterface* session = make(threaded);
    session->advertiseStreams(true, true, false);
    gatherBoth();
    // The predicate asks for exactly one IQ, which also shows that the worker kept the
    // advertisement back until the answer.
    ASSERT_TRUE(stream.waitSent([](const std::vector<XmppTesting::SentIq>& sent) {
        return sent.size() == 1 && elementOf(sent[0]) == "sessionOffer";
    }));
    stream.deliverResult(0);
    // The worker may send the advertisement before the handler's answer is
    // counted, so the answer is not checked to be the only IQ sent.
    EXPECT_TRUE(stream.deliverRequest(kBridge, "alice@vn.example/desko", "req1", Xmpp::IQ_SET,
                                      answerPayload()));
    ASSERT_TRUE(stream.waitSent([](const std::vector<XmppTesting::SentIq>& sent) {
        for (const XmppTesting::SentIq& iq : sent)
            if (elementOf(iq) == "streamAdvertisement") return true;
        return false;
    }));
    // The advertisement is still unanswered here. TearDown times it out after the threaded module
    // is gone, which the change object has to survive.
    session->destroy(false);
    // The handler is local to this test, so it must leave the stream before the test returns.
    // Clearing the pointer keeps TearDown from unregistering it a second time.
    stream.unregisterIqRequestHandler(registration);
    registration = nullptr;
}

// Ending all sessions first takes back what is advertised and then closes, so the bridge gets an
// empty advertisement followed by an offer.
TEST_F(MediaSessionTest, DestroyAllWithdrawsAndCloses) {
    MediaSessionInterface* session = make();
    session->advertiseStreams(true, true, false);
    answered(session);
    // The advertisement is settled first; with one outstanding, the withdrawal could not be sent
    // at once.
    stream.deliverResult(static_cast<size_t>(lastSent("streamAdvertisement")));
    module.runPass();
    // No request awaits a reply any more, yet the session still has streams advertised and does
    // not count as idle.
    EXPECT_FALSE(session->isIdle());
    const size_t before = stream.sent().size();
    module.destroyAllMediaSessions();
    const std::vector<std::string> names = elements();
    // Exactly two more IQs, checked by position because their order matters.
    ASSERT_EQ(before + 2, names.size());
    EXPECT_EQ("streamAdvertisement", names[before]);
    EXPECT_EQ("sessionOffer", names[before + 1]);
    // An advertisement without any media element is what withdraws the streams.
    EXPECT_EQ(std::string::npos, stream.sent()[before].payload.find("<media"));
    EXPECT_EQ(0u, module.sessionCount());
    stream.deliverResult(before);  // the withdrawal's answer ends the change object
}

}  // namespace
